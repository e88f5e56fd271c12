// SPDX-License-Identifier: MIT
/*
** reference_writer.cpp -- oracle: the plain two-pass writer, kept as the reference that
** writer_diff_fuzz compares ZEP_XML_Transform with. It measures the text and checks every name in
** a first walk, reserves the buffer once, and writes the text in a second walk through
** XmlStrBufAppend, one small piece at a time. Started from support/xml/xml_transform.cpp of
** commit beb4df1 (the writer before the one-walk writer).
** Slow and simple on purpose: change it only together with the writer's rules, in the same
** commit as the library and its tests, never for speed. CONTRIBUTING.md says the same.
*/
#include "reference_writer.h"

#include <string.h>

namespace {

int RefIsWritableName(const char *s);
int RefIsWritableQName(const ZEP_XML_NODE *node);

// ---- Byte classes ----
// XML_WC_TEXT: the bytes that end a run of element text written unchanged: 0 (the end), '<',
//   '>', '"', '\'', '&' and CR.
// XML_WC_ATTR: the same for attribute values, with tab and LF besides.
// XML_WC_SPACE: the parser's whitespace: space, tab, LF and CR.
// XML_WC_NAME_STOP: the bytes a written name or prefix may not hold: space, tab, CR, LF, '<',
//   '>', '=', '&', '"' and '\''. Every forbidden sequence ("/>", "]]>", "-->") holds '>'.
enum : uint8_t { XML_WC_TEXT = 1, XML_WC_ATTR = 2, XML_WC_SPACE = 4, XML_WC_NAME_STOP = 8 };

struct XmlWriteClassTable {
    uint8_t flags[256];
};

constexpr XmlWriteClassTable MakeWriteClassTable() {
    XmlWriteClassTable t{};
    const char escape[] = {'\0', '<', '>', '"', '\'', '&', '\r'};
    const char space[] = {' ', '\t', '\n', '\r'};
    const char stop[] = {' ', '\t', '\r', '\n', '<', '>', '=', '&', '"', '\''};
    for (char c : escape) t.flags[static_cast<unsigned char>(c)] |= XML_WC_TEXT | XML_WC_ATTR;
    t.flags[static_cast<unsigned char>('\t')] |= XML_WC_ATTR;
    t.flags[static_cast<unsigned char>('\n')] |= XML_WC_ATTR;
    for (char c : space) t.flags[static_cast<unsigned char>(c)] |= XML_WC_SPACE;
    for (char c : stop) t.flags[static_cast<unsigned char>(c)] |= XML_WC_NAME_STOP;
    return t;
}

constexpr XmlWriteClassTable kWriteClass = MakeWriteClassTable();

inline bool XmlIsWriteClass(unsigned char c, uint8_t flag) { return (kWriteClass.flags[c] & flag) != 0; }

// The text written for a byte of a value that is not written as it is; null for every other byte
// (the ampersand included, whose text depends on what follows it).
const char *Replacement(unsigned char c) {
    switch (c) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        default: return nullptr;
    }
}

// ---- Output of one pass ----
// While `buf` is null the pass only counts and checks names; afterwards it appends. The first
// failure stays set and every later put does nothing, so the walk only has to look at `status`
// once per node.
struct XmlOut {
    XmlStrBuf *buf;
    uint64_t size;
    uint32_t status;
};

// Counts or appends the n bytes at s; does nothing once the pass has failed.
void Put(XmlOut *out, const char *s, size_t n) {
    if (out->status || n == 0) return;
    if (!out->buf) {
        out->size += n;
        return;
    }
    if (n > UINT32_MAX) {
        out->status = ZEP_XML_ERR_NO_MEMORY;
        return;
    }
    out->status = XmlStrBufAppend(out->buf, s, static_cast<uint32_t>(n));
}

// Put of a literal, without its zero.
template <size_t N>
void PutLit(XmlOut *out, const char (&lit)[N]) { Put(out, lit, N - 1); }

// Put of the zero-terminated s, without its zero.
void PutStr(XmlOut *out, const char *s) { Put(out, s, strlen(s)); }

// Ends the pass with status unless it has failed already (the first failure is the one kept).
void Fail(XmlOut *out, uint32_t status) {
    if (!out->status) out->status = status;
}

// ---- Qualified names ----

// Walks the bytes of a record's qualified name as the text holds it: prefix, ':' and name, or
// the name alone. Next() gives one byte after the other (as unsigned values), then -1.
struct XmlQNameBytes {
    const char *at;
    const char *name;  // the name still to come after the prefix and its colon, else null

    explicit XmlQNameBytes(const ZEP_XML_NODE *node)
        : at(node->prefix ? node->prefix : node->name), name(node->prefix ? node->name : nullptr) {}
    int Next() {
        if (*at) return static_cast<unsigned char>(*at++);
        if (!name) return -1;
        at = name;
        name = nullptr;
        return ':';
    }
};

// True when the two records' qualified names are the same text.
bool SameQName(const ZEP_XML_NODE *a, const ZEP_XML_NODE *b) {
    XmlQNameBytes x(a), y(b);
    for (;;) {
        int c = x.Next();
        if (c != y.Next()) return false;
        if (c < 0) return true;
    }
}

// Hash of a record's qualified name; the seed comes from an address, so that a tree cannot be
// built to collide on purpose.
uint64_t HashQName(const ZEP_XML_NODE *node, uint64_t seed) {
    XmlQNameBytes q(node);
    uint64_t h = seed ^ 0xcbf29ce484222325ull;
    for (int c = q.Next(); c >= 0; c = q.Next()) h = (h ^ static_cast<uint64_t>(c)) * 0x100000001b3ull;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return h ^ (h >> 32);
}

// Up to this many attributes an element's names are compared pair by pair.
const uint32_t kAttrPairwise = 8;

struct XmlQNameSlot {
    uint64_t hash;
    const ZEP_XML_NODE *attr;  // null: empty slot
};

// Checks that no two attributes of the list from first on read back as one qualified name.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM, or ZEP_XML_ERR_NO_MEMORY (the scratch set of a long list
// could not be made); allocates nothing that outlives the call.
uint32_t CheckAttrNames(const ZEP_XML_NODE *first) {
    size_t count = 0;
    for (const ZEP_XML_NODE *a = first; a; a = a->next) {
        if (!a->name) return ZEP_XML_ERR_INVALID_PARAM;  // refused as a name anyway
        ++count;
    }
    if (count <= kAttrPairwise) {
        for (const ZEP_XML_NODE *a = first; a; a = a->next)
            for (const ZEP_XML_NODE *b = a->next; b; b = b->next)
                if (SameQName(a, b)) return ZEP_XML_ERR_INVALID_PARAM;
        return 0;
    }
    size_t cap = 64;
    while (cap < count * 2) {
        if (cap > SIZE_MAX / (4 * sizeof(XmlQNameSlot))) return ZEP_XML_ERR_NO_MEMORY;
        cap *= 2;
    }
    size_t bytes = cap * sizeof(XmlQNameSlot);
    XmlQNameSlot *set = static_cast<XmlQNameSlot *>(XmlAlloc(nullptr, bytes));
    if (!set) return ZEP_XML_ERR_NO_MEMORY;
    kel_memset_s(set, bytes, 0, bytes);
    uint64_t seed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(set));
    uint32_t status = 0;
    for (const ZEP_XML_NODE *a = first; a && !status; a = a->next) {
        uint64_t h = HashQName(a, seed);
        for (size_t i = static_cast<size_t>(h) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            XmlQNameSlot &slot = set[i];
            if (!slot.attr) {
                slot.hash = h;
                slot.attr = a;
                break;
            }
            if (slot.hash == h && SameQName(slot.attr, a)) {
                status = ZEP_XML_ERR_INVALID_PARAM;
                break;
            }
        }
    }
    XmlRelease(nullptr, set);
    return status;
}

// Appends prefix ":" name. The measuring pass fails with ZEP_XML_ERR_INVALID_PARAM instead for a
// null name or a qualified name that would not read back.
void PutQName(XmlOut *out, const ZEP_XML_NODE *node) {
    if (!out->buf && !RefIsWritableQName(node)) {
        Fail(out, ZEP_XML_ERR_INVALID_PARAM);
        return;
    }
    if (node->prefix) {
        PutStr(out, node->prefix);
        PutLit(out, ":");
    }
    PutStr(out, node->name);
}

// ---- Values ----

// Appends the value s escaped for element text (stop XML_WC_TEXT) or an attribute value
// (XML_WC_ATTR): unchanged runs whole, a reference kept as it is, the replacement of every other
// stop byte.
void PutEscaped(XmlOut *out, const char *s, uint8_t stop) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    if (stop == XML_WC_TEXT) {
        // The parser passes over the whitespace before the first token of an element's text and
        // keeps only the spaces right before it: the other whitespace there goes as references.
        for (; XmlIsWriteClass(*p, XML_WC_SPACE); ++p) {
            if (*p == ' ') PutLit(out, " ");
            else PutStr(out, Replacement(*p));
        }
    }
    for (;;) {
        const unsigned char *run = p;
        while (!XmlIsWriteClass(*p, stop)) ++p;
        Put(out, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (*p == '\0' || out->status) return;
        if (*p == '&') {
            uint32_t len = XmlReadReference(reinterpret_cast<const char *>(p), nullptr);
            if (len) {
                Put(out, reinterpret_cast<const char *>(p), len);  // its bytes need no escaping
                p += len;
            } else {
                PutLit(out, "&amp;");
                ++p;
            }
            continue;
        }
        PutStr(out, Replacement(*p));
        ++p;
    }
}

// ---- Markup ----

// Appends one attribute: prefix ":" name "=\"" escaped value "\"".
void PutAttribute(XmlOut *out, const ZEP_XML_NODE *attr) {
    PutQName(out, attr);
    PutLit(out, "=\"");
    if (attr->value) PutEscaped(out, attr->value, XML_WC_ATTR);
    PutLit(out, "\"");
}

// Appends the attribute list from attr on, separated by single spaces; the measuring pass also
// checks that no two of them read back as one name.
void PutAttrList(XmlOut *out, const ZEP_XML_NODE *attr) {
    if (!out->buf) Fail(out, CheckAttrNames(attr));
    for (; attr && !out->status; attr = attr->next) {
        PutAttribute(out, attr);
        if (attr->next) PutLit(out, " ");
    }
}

// Appends "</" prefix ":" name ">\n".
void PutEndTag(XmlOut *out, const ZEP_XML_NODE *node) {
    PutLit(out, "</");
    PutQName(out, node);
    PutLit(out, ">\n");
}

// One pass over the detached start node and its subtree, in document order. Each element's end
// tag is written when the walk leaves its last descendant: after a leaf, climb while the node is
// its parent's last child.
void PutTree(XmlOut *out, ZEP_XML_NODE *start) {
    if (XmlIsAttr(start)) {  // written alone; its cleared `next` keeps the rest of the list out
        PutAttribute(out, start);
        return;
    }
    for (ZEP_XML_NODE *cur = start; cur && !out->status; cur = ZEP_XML_Iterator(cur)) {
        if (XmlIsAttr(cur)) {  // an attribute record among the children has no child-tree layout
            Fail(out, ZEP_XML_ERR_INVALID_PARAM);
            return;
        }
        PutLit(out, "<");
        PutQName(out, cur);
        if (cur->firstAttr) {
            PutLit(out, " ");
            PutAttrList(out, cur->firstAttr);
        }
        if (cur->firstChild) {  // its value, if any, is not written beside children
            PutLit(out, ">\n");
            continue;
        }
        if (cur->value) {
            PutLit(out, ">");
            PutEscaped(out, cur->value, XML_WC_TEXT);
            PutEndTag(out, cur);
        } else {
            PutLit(out, "/>\n");
        }
        const ZEP_XML_NODE *c = cur;
        for (const ZEP_XML_NODE *p = cur->parent; p && p->lastChild == c && !out->status; p = p->parent) {
            PutEndTag(out, p);
            c = p;
        }
    }
}

// The links of the start node that the walk cuts for its duration.
struct XmlDetached {
    ZEP_XML_NODE *node;
    ZEP_XML_NODE *parent;
    ZEP_XML_NODE *next;
    ZEP_XML_NODE *prev;  // unused for an attribute record, whose layout ends at `next`
};

// Clears node's parent and sibling links and returns them for Restore.
XmlDetached Detach(ZEP_XML_NODE *node) {
    XmlDetached d = {node, node->parent, node->next, nullptr};
    node->parent = nullptr;
    node->next = nullptr;
    if (!XmlIsAttr(node)) {
        d.prev = node->prev;
        node->prev = nullptr;
    }
    return d;
}

// Puts back the links that Detach cleared.
void Restore(const XmlDetached &d) {
    d.node->parent = d.parent;
    d.node->next = d.next;
    if (!XmlIsAttr(d.node)) d.node->prev = d.prev;
}

// ---- Names ----

int RefIsWritableName(const char *s) {
    if (!s || !s[0]) return 0;  // an empty name would make "</>" or "<:a"
    if (s[0] == '/' || s[0] == '?') return 0;
    if (strncmp(s, "!--", 3) == 0 || strncmp(s, "![CDATA[", 8) == 0) return 0;
    if (strncmp(s, "!DOCTYPE", 8) == 0) return 0;  // as the first tag it would read as a prolog
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p && !XmlIsWriteClass(*p, XML_WC_NAME_STOP)) ++p;
    if (*p) return 0;
    return p[-1] != '/';  // "<a/" and ">" would read as an empty element
}

int RefIsWritableQName(const ZEP_XML_NODE *node) {
    const char *name = node->name;
    const char *prefix = node->prefix;
    if (!RefIsWritableName(name) || (prefix && !RefIsWritableName(prefix))) return 0;
    // The parser splits the text at its first colon and refuses an empty part on either side.
    if ((prefix ? prefix : name)[0] == ':') return 0;
    if (!prefix) {
        const char *colon = strchr(name, ':');
        if (colon && colon[1] == '\0') return 0;
    }
    // The name of an element with a value or children is followed by ">" in its end tag: its last
    // two bytes must not make "-->" or "]]>" with it. Other names are followed by "/>", " " or "=".
    size_t n = strlen(name);
    bool closedByGt = !XmlIsAttr(node) && (node->firstChild || node->value);
    if (closedByGt && n >= 2 && name[n - 1] == name[n - 2] && (name[n - 1] == '-' || name[n - 1] == ']'))
        return 0;
    return 1;
}

}  // namespace

// ---- Writers ----

uint32_t RefWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf) {
    if (!start || !buf) return ZEP_XML_ERR_INVALID_PARAM;
    XmlDetached links = Detach(start);
    XmlOut measure = {nullptr, 0, 0};
    PutTree(&measure, start);
    uint32_t status = measure.status;
    if (!status) {
        if (measure.size >= static_cast<uint64_t>(UINT32_MAX) - buf->length)
            status = ZEP_XML_ERR_NO_MEMORY;  // beyond what the 32-bit length can hold
        else
            status = XmlStrBufReserve(buf, buf->length + static_cast<uint32_t>(measure.size));
    }
    if (!status) {
        XmlOut write = {buf, 0, 0};
        PutTree(&write, start);
        status = write.status;
    }
    Restore(links);
    return status;
}


uint32_t RefTransform(ZEP_XML_NODE *node, char **outText) {
    if (!node || !outText) return ZEP_XML_ERR_INVALID_PARAM;
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    uint32_t status = RefWriteTree(node, &buf);
    if (status) {
        XmlRelease(nullptr, buf.data);
        return status;
    }
    *outText = buf.data;
    return 0;
}
