/*
** xml_transform.cpp -- the serializer: a node's subtree out as XML text or as a file.
**
** The text is compact and fixed: no declaration, no indentation, a line feed after every start
** tag of an element with children, after every element written whole on one line, and after every
** end tag. Values are escaped; an ampersand that already begins a reference is left alone. Names
** and prefixes are written unchanged, so a name that would not read back as the same single name
** (whitespace, markup characters, a comment, section or document-type opener) fails the call
** instead.
**
** One walk serves two passes. The first measures the exact length of the text and checks every
** name; the second writes into a buffer that was reserved once for that length. So a successful
** ZEP_XML_Transform makes one allocation, and a failure of either kind allocates nothing. The walk
** follows the links (ZEP_XML_Iterator and a climb over finished parents), never recursion; the
** start node is cut off from its parent and siblings for the call so that the walk ends with it.
**
** ZEP_XML_TransformFile builds the same text, then has support/adapter/kel_path check the path
** (KEL_PATH_MAX) and make it the path the platform opens, and replace the file there, keeping the
** old file on failure; the layer's results become FILE, FILE_OPEN and FILE_WRITE.
*/
#include "xml_transform.h"

#include <string.h>

#include "kel_path.h"

namespace {

// ---- Byte classes ----
// XML_WC_ESCAPE: the bytes that end a run of value bytes written unchanged: 0 (the end),
//   '<', '>', '"', '\'' and '&'.
// XML_WC_NAME_STOP: the bytes a written name or prefix may not hold: space, tab, CR, LF, '<',
//   '>', '=', '&', '"' and '\''. Every forbidden sequence ("/>", "]]>", "-->") holds '>'.
enum : uint8_t { XML_WC_ESCAPE = 1, XML_WC_NAME_STOP = 2 };

struct XmlWriteClassTable {
    uint8_t flags[256];
};

constexpr XmlWriteClassTable MakeWriteClassTable() {
    XmlWriteClassTable t{};
    const char escape[] = {'\0', '<', '>', '"', '\'', '&'};
    const char stop[] = {' ', '\t', '\r', '\n', '<', '>', '=', '&', '"', '\''};
    for (char c : escape) t.flags[static_cast<unsigned char>(c)] |= XML_WC_ESCAPE;
    for (char c : stop) t.flags[static_cast<unsigned char>(c)] |= XML_WC_NAME_STOP;
    return t;
}

constexpr XmlWriteClassTable kWriteClass = MakeWriteClassTable();

inline bool XmlIsWriteClass(unsigned char c, uint8_t flag) { return (kWriteClass.flags[c] & flag) != 0; }

// ---- Output of one pass ----
// While `buf` is null the pass only counts; afterwards it appends. The first failure stays set and
// every later put does nothing, so the walk only has to look at `status` once per node.
struct XmlOut {
    XmlStrBuf *buf;
    uint64_t size;
    uint32_t status;
};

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
    out->status = XmlStrBufInsert(out->buf, s, static_cast<uint32_t>(n), out->buf->length);
}

template <size_t N>
void PutLit(XmlOut *out, const char (&lit)[N]) { Put(out, lit, N - 1); }

void Fail(XmlOut *out, uint32_t status) {
    if (!out->status) out->status = status;
}

// Appends prefix ":" name, or fails the pass with ZEP_XML_ERR_INVALID_PARAM for a null name or a
// name or prefix that would not read back.
void PutQName(XmlOut *out, const ZEP_XML_NODE *node) {
    if (!node->name || !XmlIsWritableName(node->name) ||
        (node->prefix && !XmlIsWritableName(node->prefix))) {
        Fail(out, ZEP_XML_ERR_INVALID_PARAM);
        return;
    }
    if (node->prefix) {
        Put(out, node->prefix, strlen(node->prefix));
        PutLit(out, ":");
    }
    Put(out, node->name, strlen(node->name));
}

// Appends s escaped: unchanged runs whole, entities for the five special bytes.
void PutEscaped(XmlOut *out, const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *end = p + strlen(s);  // the reference test reads no further than this
    for (;;) {
        const unsigned char *run = p;
        while (!XmlIsWriteClass(*p, XML_WC_ESCAPE)) ++p;
        Put(out, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        switch (*p) {
            case '\0': return;
            case '<': PutLit(out, "&lt;"); break;
            case '>': PutLit(out, "&gt;"); break;
            case '"': PutLit(out, "&quot;"); break;
            case '\'': PutLit(out, "&apos;"); break;
            default: {  // '&'
                size_t rest = static_cast<size_t>(end - p) + 1;
                uint32_t size = rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest);
                if (XmlIsReference(reinterpret_cast<const char *>(p), size)) PutLit(out, "&");
                else PutLit(out, "&amp;");
                break;
            }
        }
        if (out->status) return;
        ++p;
    }
}

// Appends one attribute: prefix ":" name "=\"" escaped value "\"".
void PutAttr(XmlOut *out, const ZEP_XML_NODE *attr) {
    PutQName(out, attr);
    PutLit(out, "=\"");
    if (attr->value) PutEscaped(out, attr->value);
    PutLit(out, "\"");
}

void PutAttrList(XmlOut *out, const ZEP_XML_NODE *attr) {
    for (; attr && !out->status; attr = attr->next) {
        PutAttr(out, attr);
        if (attr->next) PutLit(out, " ");
    }
}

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
        PutAttr(out, start);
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
            PutEscaped(out, cur->value);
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

void Restore(const XmlDetached &d) {
    d.node->parent = d.parent;
    d.node->next = d.next;
    if (!XmlIsAttr(d.node)) d.node->prev = d.prev;
}

}  // namespace

// ---- Names and references ----

int XmlIsWritableName(const char *s) {
    if (!s || !s[0]) return 0;  // an empty name would make "</>" or "<:a"
    if (s[0] == '/' || s[0] == '?') return 0;
    if (strncmp(s, "!--", 3) == 0 || strncmp(s, "![CDATA[", 8) == 0) return 0;
    if (strncmp(s, "!DOCTYPE", 8) == 0) return 0;  // as the first tag it would read as a prolog
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p && !XmlIsWriteClass(*p, XML_WC_NAME_STOP)) ++p;
    if (*p) return 0;
    return p[-1] != '/';  // "<a/" and ">" would read as an empty element
}

int XmlIsReference(const char *t, uint32_t size) {
    if (!t || size < 2 || t[0] != '&') return 0;
    if (t[1] == '#') {
        bool hex = size > 2 && t[2] == 'x';  // an upper-case X is no hexadecimal reference
        uint32_t base = hex ? 16 : 10;
        uint32_t value = 0;
        for (uint32_t i = hex ? 3 : 2; i < size; ++i) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == ';') return 1;  // also with no digit at all
            uint32_t d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return 0;  // any other byte, the end of the text and a further '&' included
            value = value * base + d;
            if (value > 0x10FFFF) return 0;
        }
        return 0;
    }
    // A named reference is at most "&apos;" or "&quot;" long: look no further than six bytes.
    static const char *const kNames[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
    uint32_t limit = size < 6 ? size : 6;
    for (uint32_t i = 1; i < limit; ++i) {
        char c = t[i];
        if (c == '\0' || c == '&') return 0;
        if (c != ';') continue;
        uint32_t n = i + 1;
        for (const char *name : kNames)
            if (strlen(name) == n && KORA_MemCmp(t, name, n) == 0) return 1;
        return 0;
    }
    return 0;
}

// ---- Writers ----

uint32_t XmlAppendEscaped(XmlStrBuf *buf, const char *s) {
    if (!buf || !s) return ZEP_XML_ERR_INVALID_PARAM;
    XmlOut out = {buf, 0, 0};
    PutEscaped(&out, s);
    return out.status;
}

uint32_t XmlWriteAttrList(const ZEP_XML_NODE *attr, XmlStrBuf *buf) {
    if (!attr || !buf) return ZEP_XML_ERR_INVALID_PARAM;
    XmlOut out = {buf, 0, 0};
    PutAttrList(&out, attr);
    return out.status;
}

uint32_t XmlWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf) {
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

// ---- Exported functions ----

extern "C" uint32_t ZEP_XML_Transform(ZEP_XML_NODE *node, char **outText) {
    if (!node || !outText) return ZEP_XML_ERR_INVALID_PARAM;
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    uint32_t status = XmlWriteTree(node, &buf);
    if (status) {
        XmlRelease(nullptr, buf.data);
        return status;
    }
    *outText = buf.data;
    return 0;
}

// The status code of a file replacement's result.
static uint32_t FileStatus(KelFileResult result) {
    switch (result) {
    case KEL_FILE_DONE: return 0;
    case KEL_FILE_NOT_OPENED: return ZEP_XML_ERR_FILE_OPEN;
    case KEL_FILE_NOT_WRITTEN: break;
    }
    return ZEP_XML_ERR_FILE_WRITE;
}

extern "C" uint32_t ZEP_XML_TransformFile(ZEP_XML_NODE *node, const char *path) {
    char canonical[KEL_PATH_DEST_SIZE];
    kel_memset_s(canonical, sizeof canonical, 0, sizeof canonical);
    if (!node || !path) return ZEP_XML_ERR_INVALID_PARAM;
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    uint32_t status = XmlWriteTree(node, &buf);  // the whole text exists before the path is looked at
    if (!status && !KelPathCanonicalize(canonical, sizeof canonical, path)) status = ZEP_XML_ERR_FILE;
    if (!status) status = FileStatus(KelFileReplace(canonical, buf.data, buf.length));
    XmlRelease(nullptr, buf.data);
    return status;
}
