// SPDX-License-Identifier: MIT
// tree_fuzz.cpp -- libFuzzer target: structural programs over the whole editing interface.
//
// The input is a program: each step picks an operation (create, link, remove, attributes, set,
// typed values, clone, iterate, path lookup, transform, parse, free) and its arguments from a
// small pool of live nodes, made through the hooks or in arenas, sometimes with an attribute
// record, a null or a node of another memory source where a node is expected. Some steps run
// with one allocation made to fail. After every step every live node's links are checked (each
// points at a live record and agrees with its neighbours, one memory source per tree, no
// cycle); a step whose injected failure fired must report it and, where the interface promises
// it, leave the tree as it was. At the end everything is freed and no allocation may be live.
//
// The harness knows which records a free releases (a subtree; a document's sibling chain; an
// arena with everything in it) so that it never touches a released record itself. Names interned
// in a document that is about to go are given back to their nodes first (ZEP_XML_SetNode), since
// reading them afterwards is a documented misuse.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <set>
#include <string>
#include <vector>

#include "fuzz_hooks.h"
#include "zep_xml.h"

namespace {

// Stops the run at a failed check, naming its line.
#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
    if (ok) return;
    fprintf(stderr, "tree_fuzz: check failed at line %d\n", line);
    __builtin_trap();
}

// ---- Inputs ----

const char *const kNames[] = {"a", "b", "item", "x", "name-of-twelve", "a-name-longer-than-eleven",
                              "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "a:b",
                              "--", "a]]", "", nullptr};
const char *const kPrefixes[] = {nullptr, "", "p", "ns", "a"};
const char *const kValues[] = {nullptr, "", "v", "x<y&z", "&lt;", "\tx", "42", "-7", "true", "&#0;",
                               "a long value that will not fit anywhere short"};
const char *const kTexts[] = {"<r/>", "<r a='1'><c>t</c><c/></r>", "<d><e x='1' y='2'/><e>v</e></d><t/>",
                              "<a:b p:q='v'><c/></a:b>", "<r>", "<x><y><z/></y></x>"};
const char *const kPaths[] = {"a", "a.b", "r.c.2", "item.item", "a.b.1", "x", "d.e", "r"};

template <class T, size_t N>
const T &Pick(FuzzedDataProvider &in, const T (&table)[N]) {
    return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// ---- The harness's view of what is alive ----

// Calls visit on top, everything below it and, when withChain, on the records after top in its
// sibling chain and everything below them, in document order, without recursion.
template <class Node, class Visit>
void EachInTree(Node *top, bool withChain, Visit visit) {
    for (; top; top = withChain ? top->next : nullptr) {
        Node *cur = top;
        for (;;) {
            visit(cur);
            if (cur->firstChild) {
                cur = cur->firstChild;
                continue;
            }
            while (cur != top && !cur->next) cur = cur->parent;
            if (cur == top) break;
            cur = cur->next;
        }
    }
}

struct World {
    std::vector<ZEP_XML_NODE *> nodes;  // live element and document records
    std::set<const ZEP_XML_NODE *> live;

    void Add(ZEP_XML_NODE *n) {
        if (live.insert(n).second) nodes.push_back(n);
    }
    // Adds n, everything below it and, when withChain, the records after it in its sibling chain.
    void AddTree(ZEP_XML_NODE *n, bool withChain) {
        EachInTree(n, withChain, [this](ZEP_XML_NODE *cur) { Add(cur); });
    }
    void Remove(const std::set<const ZEP_XML_NODE *> &gone) {
        std::vector<ZEP_XML_NODE *> keep;
        for (ZEP_XML_NODE *n : nodes)
            if (!gone.count(n)) keep.push_back(n);
        nodes.swap(keep);
        for (const ZEP_XML_NODE *n : gone) live.erase(n);
    }
};

// The records that ZEP_XML_FreeNode(x) releases.
std::set<const ZEP_XML_NODE *> Released(const World &w, const ZEP_XML_NODE *x) {
    std::set<const ZEP_XML_NODE *> gone;
    if (!x || x->kind == ZEP_XML_NODE_ATTR) return gone;
    if (x->pool) {
        if (x->isDocument)
            for (const ZEP_XML_NODE *n : w.nodes)
                if (n->pool == x->pool) gone.insert(n);
        return gone;  // an arena element only leaves its tree
    }
    bool chain = x->isDocument && !x->parent;
    EachInTree(x, chain, [&gone](const ZEP_XML_NODE *cur) { gone.insert(cur); });
    return gone;
}

bool InCacheOf(const ZEP_XML_NODE *doc, const char *p) {
    const char *lo = doc->nameCache[0];
    return p >= lo && p < lo + sizeof doc->nameCache;
}

// Gives every surviving record whose name lies in the cache of a document in `gone` a copy of its
// own, so that nothing reads a released cache.
void Unintern(World &w, const std::set<const ZEP_XML_NODE *> &gone) {
    std::vector<const ZEP_XML_NODE *> docs;
    for (const ZEP_XML_NODE *n : gone)
        if (n->isDocument) docs.push_back(n);
    if (docs.empty()) return;
    ArmHooks(0);
    auto fix = [&](ZEP_XML_NODE *n) {
        if (n->ownsName || !n->name) return;
        for (const ZEP_XML_NODE *d : docs) {
            if (!InCacheOf(d, n->name)) continue;
            std::string own = n->name;
            Check(ZEP_XML_SetNode(n, nullptr, own.c_str(), nullptr) == 0);
            Check(n->ownsName == 1 && own == n->name);
            return;
        }
    };
    for (ZEP_XML_NODE *n : w.nodes) {
        if (gone.count(n)) continue;
        fix(n);
        for (ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) fix(a);
    }
}

// Frees x as the host would, keeping the harness's view in step.
void Free(World &w, ZEP_XML_NODE *x) {
    std::set<const ZEP_XML_NODE *> gone = Released(w, x);
    Unintern(w, gone);
    ZEP_XML_FreeNode(x);
    w.Remove(gone);
}

// ---- Checks ----

// Every live record's links point at live records and agree with each other.
void CheckWorld(const World &w) {
    size_t bound = w.nodes.size() + 1;
    auto isLive = [&](const ZEP_XML_NODE *n) { return !n || w.live.count(n) > 0; };
    for (const ZEP_XML_NODE *n : w.nodes) {
        Check(n->kind == ZEP_XML_NODE_ELEMENT || n->kind == ZEP_XML_NODE_DOCUMENT);
        Check(n->isDocument == (n->kind == ZEP_XML_NODE_DOCUMENT));
        Check(isLive(n->parent) && isLive(n->next) && isLive(n->prev) && isLive(n->firstChild) &&
              isLive(n->lastChild));
        if (n->prev) Check(n->prev->next == n && n->prev->parent == n->parent);
        if (n->next) Check(n->next->prev == n && n->next->parent == n->parent);
        if (n->parent) {
            Check(n->parent->pool == n->pool);  // one memory source per tree
            if (!n->prev) Check(n->parent->firstChild == n);
            if (!n->next) Check(n->parent->lastChild == n);
        }
        Check(!n->firstChild == !n->lastChild);
        if (n->firstChild) Check(n->firstChild->parent == n && !n->firstChild->prev);
        if (n->lastChild) Check(n->lastChild->parent == n && !n->lastChild->next);
        if (n->isDocument && n->pool) Check(!n->parent && !n->prev);  // an arena document stays on top
        size_t attrs = 0;
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) {
            Check(++attrs <= 64);
            Check(a->kind == ZEP_XML_NODE_ATTR && !a->isDocument && a->parent == n && a->pool == n->pool);
            if (a->name) Check(strlen(a->name) > 0);  // ZEP_XML_SetNode can clear it
            if (a->value) (void)strlen(a->value);
            if (a->prefix) Check(strlen(a->prefix) > 0);
        }
        if (n->name) Check(strlen(n->name) > 0);
        if (n->value) (void)strlen(n->value);
        size_t depth = 0;
        for (const ZEP_XML_NODE *up = n; up; up = up->parent) Check(++depth <= bound);  // no cycle
        size_t before = 0;
        for (const ZEP_XML_NODE *up = n; up; up = up->prev) Check(++before <= bound);
    }
}

// A printed form of the whole tree that n lies in (from its top, with the top's sibling chain).
std::string Dump(const ZEP_XML_NODE *n) {
    if (!n) return "";
    if (n->kind == ZEP_XML_NODE_ATTR) n = n->parent;
    while (n->parent) n = n->parent;
    while (n->prev) n = n->prev;
    std::string s;
    auto put = [&](const char *t) { s += t ? t : "~"; s += '|'; };
    const ZEP_XML_NODE *cur = n;
    while (cur) {
        s += '<';
        put(cur->prefix), put(cur->name), put(cur->value);
        for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) put(a->prefix), put(a->name), put(a->value);
        if (cur->firstChild) {
            cur = cur->firstChild;
            continue;
        }
        s += '>';
        while (cur && !cur->next) {
            cur = cur->parent;
            s += '>';
        }
        if (cur) cur = cur->next;
    }
    return s;
}

// ---- Picking arguments ----

ZEP_XML_NODE *PickNode(FuzzedDataProvider &in, const World &w) {
    int how = in.ConsumeIntegralInRange<int>(0, 15);
    if (w.nodes.empty() || how == 0) return nullptr;
    ZEP_XML_NODE *n = w.nodes[in.ConsumeIntegralInRange<size_t>(0, w.nodes.size() - 1)];
    if (how == 1 && n->firstAttr) return n->firstAttr;  // an attribute where a node is expected
    return n;
}

ZEP_XML_NODE *PickAttr(FuzzedDataProvider &in, ZEP_XML_NODE *n) {
    if (!n || n->kind == ZEP_XML_NODE_ATTR) return n;
    ZEP_XML_NODE *a = n->firstAttr;
    for (int k = in.ConsumeIntegralInRange<int>(0, 3); a && a->next && k > 0; --k) a = a->next;
    return a ? a : n;
}

const size_t kMaxNodes = 160;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool hooked = ZEP_XML_RegMemFunc(FuzzMalloc, FuzzCalloc, FuzzFree) == 0;
    Check(hooked);
    ArmHooks(0);
    long liveBefore = g_live;
    static const bool trace = getenv("TREE_FUZZ_TRACE") != nullptr;  // prints each step
    FuzzedDataProvider in(data, size);
    World w;
    int steps = 0;
    while (in.remaining_bytes() > 0 && ++steps <= 120) {
        int op = in.ConsumeIntegralInRange<int>(0, 19);
        long failAt = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<long>(1, 6) : 0;
        ZEP_XML_NODE *a = PickNode(in, w);
        ZEP_XML_NODE *b = PickNode(in, w);
        const char *prefix = Pick(in, kPrefixes);
        const char *name = Pick(in, kNames);
        const char *value = Pick(in, kValues);
        ZEP_XML_NODE *sentinel = reinterpret_cast<ZEP_XML_NODE *>(&w);
        ZEP_XML_NODE *out = sentinel;
        std::string before = Dump(a);
        bool keepsTree = false;  // whether a failed step must leave a's tree as it was
        uint32_t rc = 0;
        bool full = w.nodes.size() >= kMaxNodes;
        ArmHooks(failAt);
        switch (op) {
        case 0:
        case 1:
            if (full) break;
            rc = ZEP_XML_CreateNode(op == 0 ? ZEP_XML_NODE_ELEMENT : ZEP_XML_NODE_DOCUMENT, prefix, name, value, &out);
            break;
        case 2:
            if (full) break;
            rc = ZEP_XML_CreateNodeEx(a && a->kind != ZEP_XML_NODE_ATTR ? a->pool : nullptr,
                                      in.ConsumeBool() ? ZEP_XML_NODE_ELEMENT : ZEP_XML_NODE_DOCUMENT, prefix, name,
                                      value, &out);
            break;
        case 3: rc = ZEP_XML_AppendChildNode(a, b); break;
        case 4: rc = ZEP_XML_AddFirstChildNode(a, b); break;
        case 5: rc = ZEP_XML_AddNextSiblingNode(a, b); break;
        case 6: rc = ZEP_XML_AddPrevSiblingNode(a, b); break;
        case 7: rc = ZEP_XML_RemoveNode(a); break;
        case 8:
            keepsTree = true;
            rc = ZEP_XML_AddAttr(a, prefix, name, value);
            break;
        case 9: {
            ZEP_XML_NODE *attr = PickAttr(in, a);
            keepsTree = true;
            rc = ZEP_XML_SetAttr(a, attr && attr != a ? attr->prefix : prefix, attr && attr != a ? attr->name : name,
                                 value);
            break;
        }
        case 10: {
            ZEP_XML_NODE *attr = PickAttr(in, a);
            rc = ZEP_XML_RemoveAttr(a, attr && attr != a ? attr->prefix : prefix, attr && attr != a ? attr->name : name);
            break;
        }
        case 11: rc = ZEP_XML_SetNode(a, prefix, name, value); break;
        case 12:
            if (full) break;
            keepsTree = true;
            rc = in.ConsumeBool() ? ZEP_XML_CloneNode(a, &out) : ZEP_XML_CloneNodeSelf(a, &out);
            break;
        case 13: {
            size_t seen = 0;
            for (ZEP_XML_NODE *it = ZEP_XML_Iterator(a); it; it = ZEP_XML_Iterator(it)) {
                Check(w.live.count(it) && ++seen <= w.nodes.size());
            }
            break;
        }
        case 14: {
            char *text = reinterpret_cast<char *>(sentinel);
            keepsTree = true;
            rc = ZEP_XML_Transform(a, &text);
            if (rc == 0) {
                Check(text && text != reinterpret_cast<char *>(sentinel));
                ZEP_XML_FreeMem(text);
            } else {
                Check(text == reinterpret_cast<char *>(sentinel));
            }
            break;
        }
        case 15:
            ArmHooks(0);
            Free(w, a);
            break;
        case 16: {
            uint32_t var = in.ConsumeIntegral<uint32_t>();
            int type = in.ConsumeIntegralInRange<int>(-1, 7);
            keepsTree = true;  // a failed copy keeps the old value
            if (in.ConsumeBool()) {
                rc = ZEP_XML_SetNodeValueEx(PickAttr(in, a), type, &var);
            } else {
                rc = ZEP_XML_SetAttrValueEx(a, prefix, name, type, &var);
                uint32_t back = 0;
                if (rc == 0) Check(ZEP_XML_GetAttrValueEx(a, prefix, name, type, &back) == 0);
            }
            break;
        }
        case 17: {
            if (full) break;
            const char *text = Pick(in, kTexts);
            rc = in.ConsumeBool() ? ZEP_XML_ParseEx(text, &out) : ZEP_XML_Parse(text, &out);
            if (rc != 0) Check(out == nullptr);  // the parse functions clear *outDoc on failure
            break;
        }
        case 18: {
            ZEP_XML_NODE *cursor = nullptr;
            const char *p = nullptr, *nm = nullptr, *v = nullptr;
            size_t count = 0;
            if (a && a->kind != ZEP_XML_NODE_ATTR) {
                while (ZEP_XML_GetNextSiblingAttrEx(a, &p, &nm, &v, &cursor) == 0) {
                    Check(cursor && cursor->parent == a && nm == cursor->name && ++count <= 64);
                }
                Check(cursor == nullptr);
            }
            break;
        }
        default: {
            ZEP_XML_NODE *found = sentinel;
            rc = ZEP_XML_GetNodeByUrl(a, Pick(in, kPaths), &found);
            if (rc == 0) Check(w.live.count(found) > 0);
            else Check(found == sentinel);
            break;
        }
        }
        bool fired = g_fired;
        ArmHooks(0);
        if (trace) fprintf(stderr, "step %d: op %d fail-at %ld fired %d status %#x\n", steps, op, failAt, fired, rc);
        if (fired && op == 14 && rc != ZEP_XML_ERR_NO_MEMORY) {
            // The writer's buffer retries a failed allocation at the exact size, so the call may
            // go on to its own answer: the one it gives with no fault.
            char *text = nullptr;
            uint32_t plain = ZEP_XML_Transform(a, &text);
            if (plain == 0) ZEP_XML_FreeMem(text);
            Check(rc == plain);
        }
        if (op == 14) {
            Check(Dump(a) == before);  // the writer never changes the tree
        } else if (fired) {
            Check(rc == ZEP_XML_ERR_NO_MEMORY || (op == 17 && rc == ZEP_XML_ERR_PARSE));
            if (keepsTree) Check(Dump(a) == before);
        }
        if (out != sentinel && out) {
            Check(rc == 0);
            w.AddTree(out, op == 17);
        } else if (rc == 0 && (op <= 2 || op == 12 || op == 17) && !full) {
            Check(false);  // a creating step that succeeded must hand out its node
        }
        CheckWorld(w);
    }
    // Release everything: hooks records and documents first (an arena element goes with its
    // arena's document).
    for (;;) {
        ZEP_XML_NODE *pick = nullptr;
        for (ZEP_XML_NODE *n : w.nodes) {
            if (n->parent || n->prev) continue;
            if (!n->pool || n->isDocument) {
                pick = n;
                break;
            }
        }
        if (!pick) break;
        Free(w, pick);
        CheckWorld(w);
    }
    Check(w.nodes.empty());
    Check(g_live == liveBefore);
    return 0;
}
