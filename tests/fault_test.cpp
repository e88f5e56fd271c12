// SPDX-License-Identifier: MIT
// fault_test.cpp -- allocation and file faults across every exported function that allocates.
//
// Each row names one call on a small fixture tree. The sweep fails the 1st, 2nd, ... allocation
// until the call succeeds; every failing trial must give the documented status, leak nothing,
// leave the fixture tree exactly as it was and leave the out parameter as documented, and the
// sweep must have made at least one allocation fail. A call that succeeds undoes what it made, so
// that the next trial starts from the same state. The file rows do the same with the parser's
// file hooks: open, seek, tell and read failing or reading short.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "kel_xml_ext.h"
#include "test_hooks.h"
#include "xml_internal.h"

namespace {

// A printed form of a tree: prefix:name=value, attributes in braces, children in parentheses.
std::string Dump(const ZEP_XML_NODE *n) {
    // Prints null as ~, so a null string and an empty one give different dumps. A call that leaves
    // "" where null stood therefore counts as a change to the tree.
    std::string s;
    auto str = [&](const char *t) { s += t ? t : "~"; };
    auto node = [&](const ZEP_XML_NODE *x) {
        str(x->prefix);
        s += ':';
        str(x->name);
        s += '=';
        str(x->value);
    };
    // Walks the tree with its own parent links instead of recursion. top marks where the walk
    // started, so siblings of n are never printed, even when n sits inside a larger tree.
    const ZEP_XML_NODE *top = n;
    const ZEP_XML_NODE *cur = n;
    while (cur) {
        node(cur);
        s += '{';
        // The comma operator keeps both steps in the loop body, so each attribute is followed by
        // one space, as in {ns:version=2 }.
        for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) node(a), s += ' ';
        s += '}';
        if (cur->firstChild) {
            s += '(';
            cur = cur->firstChild;
            continue;
        }
        // Climbs until a node has a next sibling, closing one parenthesis per level left. In the
        // fixture, leaf is the last child of item, item of list and list of net, so the walk
        // prints ")))" there and goes on with "," and the node called name.
        while (cur != top && !cur->next) {
            cur = cur->parent;
            s += ')';
        }
        if (cur == top) break;
        s += ',';
        cur = cur->next;
    }
    return s;
}

// Creates the element from its parent's pool, so that a child comes from the same source of memory
// as the tree it joins, and appends it as the last child. Without a parent the caller owns the
// result. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
ZEP_XML_NODE *Element(ZEP_XML_NODE *parent, const char *prefix, const char *name, const char *value) {
    ZEP_XML_NODE *e = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(parent ? parent->pool : nullptr, ZEP_XML_NODE_ELEMENT, prefix, name, value, &e), 0u);
    if (parent) {
        EXPECT_EQ(ZEP_XML_AppendChildNode(parent, e), 0u);
    }
    return e;
}

// A document (through the hooks, or with an arena) with a few levels, attributes and values.
ZEP_XML_NODE *Fixture(bool arena) {
    ZEP_XML_NODE *doc = nullptr;
    EXPECT_EQ(arena ? ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "cfg", nullptr, &doc)
                    : ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "cfg", nullptr, &doc),
              0u);
    ZEP_XML_AddAttr(doc, "ns", "version", "2");
    // net has to be added first: the sweep passes doc->firstChild to every row as the element to
    // work on, and the SetNodeValueEx row uses net's own first child, host.
    ZEP_XML_NODE *net = Element(doc, nullptr, "net", nullptr);
    ZEP_XML_AddAttr(net, nullptr, "port", "80");
    // The < in the value has to be escaped on output, so the Transform rows pass through the
    // escaping of attribute values as well.
    ZEP_XML_AddAttr(net, "p", "a-name-longer-than-eleven", "x<y");
    Element(net, "ns", "host", "example");
    ZEP_XML_NODE *deep = Element(net, nullptr, "list", nullptr);
    // The inner call returns item, which becomes the parent of leaf. This gives the deepest path
    // of the tree, cfg, net, list, item, leaf.
    Element(Element(deep, nullptr, "item", "1"), nullptr, "leaf", "v");
    Element(doc, nullptr, "name", "kel");
    return doc;
}

// Exhausts the first block of an arena, so that the next request needs a new block.
void FillArena(ZEP_XML_POOL *pool) { ASSERT_NE(XmlPoolAlloc(pool, pool->left), nullptr); }

// One row of the sweep. The call runs once per trial, so it must set its out variables afresh each
// time and free whatever it made on success, or the block count at the end of the row is not zero.
struct AllocCase {
    const char *label;
    bool arena;  // the fixture has an arena
    // One call on the fixture (doc) and, in its first child, an element; undoes on success.
    std::function<uint32_t(ZEP_XML_NODE *doc, ZEP_XML_NODE *net)> call;
    uint32_t failure;         // the documented status of a failed allocation
    bool persistent = false;  // sweep with every allocation from the n-th on failing
};

// Checks an out parameter that must still hold the sentinel, and releases a result otherwise.
// (out is read after the call: the status argument is evaluated first.)
uint32_t Made(uint32_t rc, ZEP_XML_NODE *const *out, ZEP_XML_NODE *sentinel) {
    // A result is freed at once. On failure only the address is compared, so the sentinel is never
    // read as a node.
    if (rc == 0) ZEP_XML_FreeNode(*out);
    else EXPECT_EQ(*out, sentinel) << "out written on failure";
    return rc;
}

// Small, but it makes the parser handle attributes, entities in an attribute and in text, an empty
// element, a prefixed name and a character reference. It is an array, not a pointer, so that
// sizeof kText - 1 gives its length without the closing null.
const char kText[] = "<cfg v='1'><a x='&lt;' y='2'><b>t&amp;u</b><c/></a><n:d>&#65;</n:d></cfg>";

// Builds 11897 bytes: 10 items of 28 bytes, 90 of 29 and 300 of 30, plus 7 for the outer tags. The
// parse of it needs more memory than the short text, so the sweep also reaches failures late in a
// parse.
std::string BigText() {
    std::string t = "<r>";
    for (int i = 0; i < 400; ++i) t += "<item k='" + std::to_string(i) + "'>some text</item>";
    return t + "</r>";
}

// The counterpart of Made for functions that clear their out parameter on failure. The callers
// start with the sentinel in it, so a null afterwards proves that the function wrote it.
uint32_t Parsed(uint32_t rc, ZEP_XML_NODE *const *out) {
    if (rc == 0) ZEP_XML_FreeNode(*out);
    else EXPECT_EQ(*out, nullptr) << "a failed parse sets *outDoc to null";
    return rc;
}

// Plain concatenation is enough because testing::TempDir() ends in a separator.
std::string TempPath(const char *name) { return testing::TempDir() + name; }

// Binary mode keeps the bytes equal to the string on every platform. A failed ASSERT returns from
// this helper only, so the calling test carries on.
void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(AllocationFaults, EveryAllocatingFunction) {
    // Only the address of this node matters, as a value that no library call could return by
    // itself.
    static ZEP_XML_NODE sentinelNode;
    ZEP_XML_NODE *const S = &sentinelNode;
    const std::string file = TempPath("kel_xml_fault_test.xml");
    WriteFile(file, kText);
    const std::string out = TempPath("kel_xml_fault_out.xml");
    const std::string big = BigText();
    // The typed setters get a pointer to this number. It needs six characters as text, so the
    // value they store is a new string rather than one of the old ones.
    int32_t number = -12345;

    const AllocCase cases[] = {
        {"CreateNode element", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Made(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, "p", "n", "v", &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CreateNode document", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Made(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, "p", "d", "v", &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CreateNodeEx arena document", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Made(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, "p", "d", "v", &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CreateNodeEx element in a full arena", true, [&](ZEP_XML_NODE *doc, ZEP_XML_NODE *) {
             // a document of its own, so that the block the call adds goes with it
             ZEP_XML_NODE *d = S;
             uint32_t rc = ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &d);
             // The first trials fail here, while the private document is being made, and count as
             // failures of the row. Later trials get past this point and fail the block that the
             // element itself needs once the arena is full.
             if (rc != 0) return Made(rc, &d, S);
             FillArena(d->pool);
             ZEP_XML_NODE *n = S;
             rc = ZEP_XML_CreateNodeEx(d->pool, ZEP_XML_NODE_ELEMENT, "p", "n", "v", &n);
             if (rc != 0) {
                 EXPECT_EQ(n, S);
             }
             EXPECT_NE(doc, nullptr);
             ZEP_XML_FreeNode(d);
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY},
        {"SetNode", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             // Two strings are set in one call. If the second allocation fails after the prefix
             // was already replaced, the sweep's dump shows q: in place of ~: and the trial fails.
             uint32_t rc = ZEP_XML_SetNode(net, "q", nullptr, "value");
             if (rc == 0) {
                 EXPECT_EQ(ZEP_XML_SetNode(net, "", nullptr, ""), 0u);  // clears both again
             }
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY},
        {"AddAttr", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             uint32_t rc = ZEP_XML_AddAttr(net, "p", "fresh", "value");
             if (rc == 0) {
                 EXPECT_EQ(ZEP_XML_RemoveAttr(net, "p", "fresh"), 0u);
             }
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY},
        {"AddAttr in a full arena", true, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *d = S;
             uint32_t rc = ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &d);
             if (rc != 0) return Made(rc, &d, S);
             FillArena(d->pool);
             rc = ZEP_XML_AddAttr(d, "p", "fresh", "value");
             if (rc != 0) {
                 EXPECT_EQ(d->firstAttr, nullptr);
             }
             ZEP_XML_FreeNode(d);
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY},
        {"SetAttr", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             return ZEP_XML_SetAttr(net, "", "port", "8080");
         }, ZEP_XML_ERR_NO_MEMORY},
        {"SetNodeValueEx", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             return ZEP_XML_SetNodeValueEx(net->firstChild, ZEP_XML_TYPE_INT32, &number);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"SetAttrValueEx existing", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             return ZEP_XML_SetAttrValueEx(net, nullptr, "port", ZEP_XML_TYPE_INT32, &number);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"SetAttrValueEx new", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             // The empty prefix used here and the null prefix used for the removal below have to
             // name the same attribute, or RemoveAttr would not find it.
             uint32_t rc = ZEP_XML_SetAttrValueEx(net, "", "timeout", ZEP_XML_TYPE_INT32, &number);
             if (rc == 0) {
                 EXPECT_EQ(ZEP_XML_RemoveAttr(net, nullptr, "timeout"), 0u);
             }
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CloneNode", false, [&](ZEP_XML_NODE *doc, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             // A deep copy makes many allocations, so most trials stop with part of the copy
             // built. Whatever the function does not free itself stays in the block count, since
             // the caller gets no pointer to it.
             return Made(ZEP_XML_CloneNode(doc, &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CloneNodeSelf", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *net) {
             ZEP_XML_NODE *n = S;
             return Made(ZEP_XML_CloneNodeSelf(net, &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"CloneNode of an arena document", true, [&](ZEP_XML_NODE *doc, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Made(ZEP_XML_CloneNode(doc, &n), &n, S);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"Parse", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Parsed(ZEP_XML_Parse(kText, &n), &n);
         }, ZEP_XML_ERR_PARSE},
        {"ParseEx of many blocks", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Parsed(ZEP_XML_ParseEx(big.c_str(), &n), &n);
         }, ZEP_XML_ERR_PARSE},
        {"ParseFile", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             uint32_t rc = ZEP_XML_ParseFile(file.c_str(), &n);
             return Made(rc, &n, S);  // the plain file variant keeps the caller's value
         }, ZEP_XML_ERR_PARSE},
        {"ParseFileEx", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             return Parsed(ZEP_XML_ParseFileEx(file.c_str(), &n), &n);
         }, ZEP_XML_ERR_PARSE},
        {"KEL_XML_Diagnose", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             KEL_XML_DIAG diag;
             // Only a diagnosis is asked for, so there is no tree to release and no out pointer to
             // compare.
             return KEL_XML_Diagnose(kText, sizeof kText - 1, &diag);
         }, ZEP_XML_ERR_NO_MEMORY},
        {"KEL_XML_ParseSpans", false, [&](ZEP_XML_NODE *, ZEP_XML_NODE *) {
             ZEP_XML_NODE *n = S;
             // The three out parameters follow two rules on failure: the tree pointer becomes
             // null, while the span pointer and the count keep what the caller had. The cast
             // sentinel is compared and never dereferenced.
             KEL_XML_SPAN *spans = reinterpret_cast<KEL_XML_SPAN *>(S);
             size_t count = 12345;
             uint32_t rc = KEL_XML_ParseSpans(kText, sizeof kText - 1, &n, &spans, &count);
             if (rc == 0) {
                 // The spans are a block of their own, apart from the tree that Parsed frees, so
                 // leaving out either release would be a leak.
                 ZEP_XML_FreeMem(spans);
             } else {
                 EXPECT_EQ(spans, reinterpret_cast<KEL_XML_SPAN *>(S));
                 EXPECT_EQ(count, 12345u);
             }
             return Parsed(rc, &n);
         }, ZEP_XML_ERR_PARSE},
        {"Transform", false, [&](ZEP_XML_NODE *doc, ZEP_XML_NODE *) {
             char *text = reinterpret_cast<char *>(S);
             uint32_t rc = ZEP_XML_Transform(doc, &text);
             if (rc == 0) ZEP_XML_FreeMem(text);
             else EXPECT_EQ(text, reinterpret_cast<char *>(S));
             return rc;
         }, ZEP_XML_ERR_NO_MEMORY, true},
        {"TransformFile", true, [&](ZEP_XML_NODE *doc, ZEP_XML_NODE *) {
             return ZEP_XML_TransformFile(doc, out.c_str());
         }, ZEP_XML_ERR_NO_MEMORY, true},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The hooks are installed before the fixture is built and anew for each row. The fixture's
        // own blocks are thus counted, and a row that leaks cannot upset the count of the next.
        CountingHooks hooks;
        ZEP_XML_NODE *doc = Fixture(c.arena);
        ZEP_XML_NODE *net = doc->firstChild;
        const std::string before = Dump(doc);
        auto call = [&] { return c.call(doc, net); };
        auto check = [&](uint32_t status, long trial) {
            // Rows that document ZEP_XML_ERR_PARSE may also answer ZEP_XML_ERR_NO_MEMORY. For the
            // other rows both sides name the same status.
            EXPECT_TRUE(status == c.failure || status == ZEP_XML_ERR_NO_MEMORY)
                << "allocation " << trial << ": status " << std::hex << status;
            EXPECT_EQ(Dump(doc), before) << "allocation " << trial << " changed the tree";
        };
        // The writer can get by without some allocations, so a single failure may still end in
        // success and would stop the sweep early. The persistent rows therefore fail every
        // allocation from the n-th on, which leaves the writer no way round.
        long failures = c.persistent ? FailEachAllocationFrom(hooks, call, check) : FailEachAllocation(hooks, call, check);
        // Guards against an empty sweep: a call that never allocated through the hooks would
        // otherwise pass without having tested anything.
        EXPECT_GT(failures, 0) << "no allocation was made to fail";
        ZEP_XML_FreeNode(doc);
        EXPECT_EQ(hooks.LiveBlocks(), 0);
    }
    remove(file.c_str());
    remove(out.c_str());
}

// A failed allocation of the writer either ends the call with ZEP_XML_ERR_NO_MEMORY or, where
// the writer can do without it, leaves its answer as it is: never another status, never a leak
// (found by the structural fuzzer).
TEST(AllocationFaults, WriterFailureKeepsItsAnswerOrRunsOutOfMemory) {
    CountingHooks hooks;
    ZEP_XML_NODE *good = Fixture(false);
    ZEP_XML_NODE *bad = Fixture(false);
    // The tree functions accept this name, but < cannot stand in an XML name, so the fault-free
    // answer for this tree is a refusal. That gives the loop one tree that succeeds and one that
    // fails.
    ZEP_XML_NODE *odd = Element(bad->firstChild, nullptr, "a<b", nullptr);  // cannot be written
    ASSERT_NE(odd, nullptr);
    for (ZEP_XML_NODE *tree : {good, bad}) {
        char *text = nullptr;
        // The run without faults gives the answer that the faulty run is measured against.
        uint32_t plain = ZEP_XML_Transform(tree, &text);
        EXPECT_EQ(plain, tree == good ? 0u : ZEP_XML_ERR_INVALID_PARAM);
        ZEP_XML_FreeMem(text);
        // Taken after the plain text is freed, so it covers just the two trees. The faulty run has
        // to come back to this number whether it succeeds or not.
        long live = hooks.LiveBlocks();
        // The address of hooks serves as a non-null marker that the writer could not produce. It
        // is replaced on success and must be unchanged on failure.
        char *again = reinterpret_cast<char *>(&hooks);
        hooks.FailAt(1);
        uint32_t rc = ZEP_XML_Transform(tree, &again);
        EXPECT_GT(hooks.stats().failed, 0);
        // Ends the faults before anything else allocates. Otherwise the plain run of the second
        // tree would no longer show its true answer.
        hooks.FailAt(0);
        EXPECT_TRUE(rc == plain || rc == ZEP_XML_ERR_NO_MEMORY) << rc;
        if (rc == 0) {
            ZEP_XML_FreeMem(again);
        } else {
            EXPECT_EQ(again, reinterpret_cast<char *>(&hooks));
        }
        EXPECT_EQ(hooks.LiveBlocks(), live);
    }
    ZEP_XML_FreeNode(good);
    ZEP_XML_FreeNode(bad);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- File hooks ----

struct FileFaults {
    // Selects the one hook that misbehaves. Seeking has two points because the same hook is called
    // with different origins, and each of those calls needs its own failure.
    enum Point { kNone, kOpen, kSeekEnd, kTell, kSeekStart, kRead, kShortRead } point = kNone;
    int opens = 0;
    int closes = 0;
};
// The parser's hooks are plain function pointers with no context argument, so they reach the
// test's state through this global. They read it without a null check, so it must be set whenever
// they are registered.
FileFaults *g_files = nullptr;

FILE *FaultOpen(const char *path, const char *mode) {
    // A refused open is not counted. opens holds successful opens only and can be compared
    // directly with closes.
    if (g_files->point == FileFaults::kOpen) return nullptr;
    FILE *f = fopen(path, mode);
    if (f) ++g_files->opens;
    return f;
}
int FaultSeek(FILE *f, long off, int whence) {
    if (g_files->point == FileFaults::kSeekEnd && whence == SEEK_END) return -1;
    if (g_files->point == FileFaults::kSeekStart && whence == SEEK_SET) return -1;
    return fseek(f, off, whence);
}
int FaultClose(FILE *f) {
    // Counted before the real close, so a close that reports an error still balances its open.
    ++g_files->closes;
    return fclose(f);
}
size_t FaultRead(void *buf, size_t size, size_t count, FILE *f) {
    if (g_files->point == FileFaults::kRead) return 0;
    size_t n = fread(buf, size, count, f);
    // The data is really read and only the count is lowered: 73 items read are reported as 72. The
    // test for n > 0 is needed because 0 - 1 in size_t would wrap to a huge count.
    return g_files->point == FileFaults::kShortRead && n > 0 ? n - 1 : n;
}
// -1L is what ftell itself returns on an error.
long FaultTell(FILE *f) { return g_files->point == FileFaults::kTell ? -1L : ftell(f); }

TEST(FileFaults, EveryFileHookFailing) {
    const std::string file = TempPath("kel_xml_fault_file.xml");
    WriteFile(file, kText);
    FileFaults faults;
    // Has to come before the registration, since the hooks use the pointer from their first call
    // on.
    g_files = &faults;
    ASSERT_EQ(ZEP_XML_RegFileFunc(FaultOpen, FaultSeek, FaultClose, FaultRead, FaultTell), 0u);
    struct Row {
        FileFaults::Point point;
        uint32_t status;
    };
    const Row rows[] = {
        {FileFaults::kOpen, ZEP_XML_ERR_FILE_OPEN}, {FileFaults::kSeekEnd, ZEP_XML_ERR_FILE},
        {FileFaults::kTell, ZEP_XML_ERR_FILE},      {FileFaults::kSeekStart, ZEP_XML_ERR_FILE},
        {FileFaults::kRead, ZEP_XML_ERR_FILE},      {FileFaults::kShortRead, ZEP_XML_ERR_FILE},
        {FileFaults::kNone, 0},
    };
    // Each point is tried with both file functions. The kNone rows come last and show that the
    // same hooks let a parse succeed, so the earlier failures come from the injected faults.
    for (const Row &r : rows) {
        for (bool ex : {false, true}) {
            SCOPED_TRACE(std::to_string(r.point) + (ex ? " ParseFileEx" : " ParseFile"));
            CountingHooks hooks;
            faults.point = r.point;
            static ZEP_XML_NODE sentinel;
            ZEP_XML_NODE *doc = &sentinel;
            uint32_t rc = ex ? ZEP_XML_ParseFileEx(file.c_str(), &doc) : ZEP_XML_ParseFile(file.c_str(), &doc);
            EXPECT_EQ(rc, r.status);
            if (rc == 0) ZEP_XML_FreeNode(doc);
            else EXPECT_EQ(doc, ex ? nullptr : &sentinel);
            EXPECT_EQ(hooks.LiveBlocks(), 0);
            // The counters run on through all rounds and are not reset, so a file left open in one
            // round fails this check in each later round too.
            EXPECT_EQ(faults.opens, faults.closes) << "a file was left open";
        }
    }
    // The standard functions go back in before g_files is cleared, because a fault hook called
    // after that would dereference null.
    ZEP_XML_RegFileFunc(fopen, fseek, fclose, fread, ftell);
    g_files = nullptr;
    remove(file.c_str());
}

}  // namespace
