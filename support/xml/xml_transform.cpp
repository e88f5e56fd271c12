// SPDX-License-Identifier: MIT
/*
** xml_transform.cpp -- the serializer: a node's subtree out as XML text or as a file.
**
** The text is compact and fixed: no declaration, no indentation, a line feed after every start
** tag of an element with children, after every element written whole on one line, and after every
** end tag. Whatever the writer accepts reads back through the parser as the same tree (names
** compared as qualified names, split at their first colon):
**  - values are escaped; an ampersand is left alone only when it begins a reference the parser
**    accepts, so a value that holds "&lt;" keeps it as a reference (hosts rely on that) and any
**    other ampersand becomes "&amp;";
**  - the bytes the parser would change are written as character references: a carriage return
**    always (the parser turns raw line ends into line feeds), tab and line feed in attribute values
**    (readers turn them into spaces), and tab, line feed and carriage return among the whitespace
**    that begins an element's text (the parser keeps only the spaces right before its first token);
**  - names and prefixes are written unchanged, so a name that would not read back as the same
**    qualified name fails the call with ZEP_XML_ERR_INVALID_PARAM instead, as do two attributes of
**    one element that would read back as one.
**
** One walk writes the text: each name is checked in the scan that finds its length, and values
** are copied in runs between the bytes that need escaping (found 16 at a time with SSE2 where the
** target has it, else through the byte class table). The text goes into scratch chunks from the
** malloc hook that grow from 4 KB to 1 MB; at the end the chunks are copied into the caller's
** buffer in one growth (so ZEP_XML_Transform returns one allocation of at most the text + 1024
** bytes) and released. A text that fills its first chunk far enough is handed over as it is.
** Every failure releases every chunk and leaves the buffer as it was. The walk follows the links
** (first child, next sibling, a climb over finished parents), never recursion; the start node is
** cut off from its parent and siblings for the call so that the walk ends with it.
**
** ZEP_XML_TransformFile builds the same text, then has support/adapter/kel_path check the path
** (KEL_PATH_MAX) and make it the path the platform opens, and replace the file there, keeping the
** old file on failure; the layer's results become FILE, FILE_OPEN and FILE_WRITE.
*/
#include "xml_transform.h"

#include <string.h>

#include "kel_path.h"
#include "kel_xml_ext.h"

// The pieces of the walk are inlined into it (its room stays in registers only then), and the
// slow paths kept out of it: XML_ALWAYS_INLINE and XML_NOINLINE (xml_internal.h).

namespace {

// ---- Byte classes ----
// XML_WC_TEXT: the bytes that end a run of element text written unchanged: 0 (the end), '<',
//   '>', '"', '\'', '&' and CR.
// XML_WC_ATTR: the same for attribute values, with tab and LF besides.
// XML_WC_SPACE: the parser's whitespace: space, tab, LF and CR.
// XML_WC_NAME_END: the bytes that end a written name or prefix: 0, and those it may not hold:
//   space, tab, CR, LF, '<', '>', '=', '&', '"' and '\''. Every forbidden sequence ("/>", "]]>",
//   "-->") holds '>'.
enum : uint8_t { XML_WC_TEXT = 1, XML_WC_ATTR = 2, XML_WC_SPACE = 4, XML_WC_NAME_END = 8 };

struct XmlWriteClassTable {
    uint8_t flags[256];
};

constexpr XmlWriteClassTable MakeWriteClassTable() {
    XmlWriteClassTable t{};
    const char escape[] = {'\0', '<', '>', '"', '\'', '&', '\r'};
    const char space[] = {' ', '\t', '\n', '\r'};
    const char stop[] = {'\0', ' ', '\t', '\r', '\n', '<', '>', '=', '&', '"', '\''};
    for (char c : escape) t.flags[static_cast<unsigned char>(c)] |= XML_WC_TEXT | XML_WC_ATTR;
    t.flags[static_cast<unsigned char>('\t')] |= XML_WC_ATTR;
    t.flags[static_cast<unsigned char>('\n')] |= XML_WC_ATTR;
    for (char c : space) t.flags[static_cast<unsigned char>(c)] |= XML_WC_SPACE;
    for (char c : stop) t.flags[static_cast<unsigned char>(c)] |= XML_WC_NAME_END;
    return t;
}

constexpr XmlWriteClassTable kWriteClass = MakeWriteClassTable();

inline bool XmlIsWriteClass(unsigned char c, uint8_t flag) { return (kWriteClass.flags[c] & flag) != 0; }

// The text written for a byte of a value that is not written as it is; an empty text for every
// other byte (the ampersand included, whose text depends on what follows it).
struct XmlReplacement {
    const char *text;
    uint8_t length;
};

XmlReplacement Replacement(unsigned char c) {
    switch (c) {
        case '<': return {"&lt;", 4};
        case '>': return {"&gt;", 4};
        case '"': return {"&quot;", 6};
        case '\'': return {"&apos;", 6};
        case '\t': return {"&#9;", 4};
        case '\n': return {"&#10;", 5};
        case '\r': return {"&#13;", 5};
        default: return {"", 0};
    }
}

// ---- Scratch chunks ----
// Each chunk is one malloc-hook allocation: this header, then its text bytes.

struct XmlChunk {
    XmlChunk *next;
    uint32_t size;  // of the whole allocation, header included
    uint32_t used;  // text bytes written after the header
};

const uint32_t kFirstChunk = 4096;
const uint32_t kLargestChunk = 1u << 20;

inline char *ChunkText(XmlChunk *c) { return reinterpret_cast<char *>(c + 1); }

// The free room of the chunk in use, cur..end. The walk keeps it in a local (the text bytes it
// stores may alias anything reached through a pointer, so a cursor kept in memory would be loaded
// again after every store); the functions outside the walk take its cur, give back the new one
// and leave the new end in the writer.
struct XmlRoom {
    char *cur;
    char *end;
};

// The rest of the state of one walk (there is always a chunk in use once it starts). The first
// failure stays in `status`, and it empties the room so that every later put takes the slow path
// and does nothing; the walk only has to look at `status` once per node.
struct XmlWriter {
    XmlChunk *first;
    XmlChunk *last;
    char *end;          // of the room, as the last call outside the walk left it
    uint32_t nextSize;  // allocation size of the next chunk
    uint32_t status;
    uint64_t total;     // text bytes in the chunks before `last`
};

// Ends the walk with status unless it has failed already (the first failure is the one kept).
XML_ALWAYS_INLINE void Fail(XmlWriter *w, XmlRoom &r, uint32_t status) {
    if (!w->status) w->status = status;
    r.end = w->end = r.cur;
}

// Closes the chunk in use (cur is in it; none before the first) and opens one with room for at
// least n bytes. Returns the start of the new room; fails the walk with ZEP_XML_ERR_NO_MEMORY
// (room emptied, cur returned) when the malloc hook refuses it or n cannot be held.
XML_NOINLINE char *NewChunk(XmlWriter *w, char *cur, size_t n) {
    if (w->last) {
        w->last->used = static_cast<uint32_t>(cur - ChunkText(w->last));
        w->total += w->last->used;
    }
    size_t size = w->nextSize;
    if (n > size - sizeof(XmlChunk)) size = n + sizeof(XmlChunk);
    XmlChunk *c = n > UINT32_MAX - sizeof(XmlChunk) - 1 ? nullptr : static_cast<XmlChunk *>(XmlAlloc(nullptr, size));
    if (!c) {
        if (!w->status) w->status = ZEP_XML_ERR_NO_MEMORY;
        w->end = cur;
        return cur;
    }
    c->next = nullptr;
    c->size = static_cast<uint32_t>(size);
    c->used = 0;
    if (w->last) w->last->next = c;
    else w->first = c;
    w->last = c;
    if (w->nextSize < kLargestChunk) w->nextSize *= 2;
    w->end = reinterpret_cast<char *>(c) + size;
    return ChunkText(c);
}

// Copies what Put could not fit: the rest of the room (up to w->end), then a new chunk. Returns
// the cursor after it.
XML_NOINLINE char *PutSlow(XmlWriter *w, char *cur, const char *s, size_t n) {
    if (w->status) return cur;
    size_t room = static_cast<size_t>(w->end - cur);
    if (room) {
        memcpy(cur, s, room);  // within the room just measured
        cur += room;
        s += room;
        n -= room;
    }
    cur = NewChunk(w, cur, n);
    if (w->status) return cur;
    memcpy(cur, s, n);  // the new chunk holds at least n bytes
    return cur + n;
}

// Appends the n bytes at s; does nothing once the walk has failed.
XML_ALWAYS_INLINE void Put(XmlWriter *w, XmlRoom &r, const char *s, size_t n) {
    if (n <= static_cast<size_t>(r.end - r.cur)) {
        XmlCopyShort(r.cur, s, n);  // within the room of the chunk
        r.cur += n;
        return;
    }
    w->end = r.end;
    r.cur = PutSlow(w, r.cur, s, n);
    r.end = w->end;
}

// Put of a literal, without its zero.
template <size_t N>
XML_ALWAYS_INLINE void PutLit(XmlWriter *w, XmlRoom &r, const char (&lit)[N]) { Put(w, r, lit, N - 1); }

// Releases every chunk of the walk.
void ReleaseChunks(XmlWriter *w) {
    for (XmlChunk *c = w->first; c;) {
        XmlChunk *next = c->next;
        XmlRelease(nullptr, c);
        c = next;
    }
    w->first = w->last = nullptr;
}

// Moves the text of a successful walk (cur: the end of its text in the last chunk) to the end of buf and
// releases the chunks. Returns 0, or ZEP_XML_ERR_NO_MEMORY with buf unchanged and the chunks
// released.
uint32_t Finish(XmlWriter *w, char *cur, XmlStrBuf *buf) {
    w->last->used = static_cast<uint32_t>(cur - ChunkText(w->last));
    uint64_t total = w->total + w->last->used;
    if (total >= static_cast<uint64_t>(UINT32_MAX) - buf->length) {  // beyond the 32-bit length
        ReleaseChunks(w);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    XmlChunk *only = w->first;
    if (!buf->data && only == w->last && only->size <= only->used + XML_STRBUF_GROW_STEP) {
        // One chunk with little room left: it becomes the buffer's storage, the text moved down
        // over the header (the room after the text holds its zero).
        char *storage = reinterpret_cast<char *>(only);
        uint32_t used = only->used, size = only->size;
        memmove(storage, storage + sizeof(XmlChunk), used);  // within the chunk
        storage[used] = '\0';
        buf->data = storage;
        buf->length = used;
        buf->capacity = size - 1;
        w->first = w->last = nullptr;
        return 0;
    }
    uint32_t status = XmlStrBufReserve(buf, buf->length + static_cast<uint32_t>(total));
    for (XmlChunk *c = w->first; c && !status; c = c->next) status = XmlStrBufAppend(buf, ChunkText(c), c->used);
    ReleaseChunks(w);
    return status;
}

// ---- Qualified names ----

// Scans the name or prefix s: 1 when it holds nothing that would break the markup around it,
// with its length in *len; else 0. See XmlIsWritableName.
XML_ALWAYS_INLINE int ScanName(const char *s, size_t *len) {
    if (!s) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    switch (p[0]) {
        case '\0': case '/': case '?': return 0;  // "</>", "<:a", an end tag, a declaration
        case '!':
            if (strncmp(s, "!--", 3) == 0 || strncmp(s, "![CDATA[", 8) == 0) return 0;
            if (strncmp(s, "!DOCTYPE", 8) == 0) return 0;  // as the first tag it would read as a prolog
            break;
        default: break;
    }
    while (!XmlIsWriteClass(*p, XML_WC_NAME_END)) ++p;
    if (*p) return 0;
    if (p[-1] == '/') return 0;  // "<a/" and ">" would read as an empty element
    *len = static_cast<size_t>(p - reinterpret_cast<const unsigned char *>(s));
    return 1;
}

// The lengths of a record's prefix (0 when it has none) and name, once checked.
struct XmlQNameLengths {
    size_t prefix;
    size_t name;
};

// Checks the record's prefix and name as XmlIsWritableQName does; 1 with their lengths, else 0.
// closedByGt: the name is followed by '>' in an end tag.
XML_ALWAYS_INLINE int CheckQName(const ZEP_XML_NODE *node, bool closedByGt, XmlQNameLengths *len) {
    const char *name = node->name;
    const char *prefix = node->prefix;
    len->prefix = 0;
    if (!ScanName(name, &len->name) || (prefix && !ScanName(prefix, &len->prefix))) return 0;
    // The parser splits the text at its first colon and refuses an empty part on either side.
    if ((prefix ? prefix : name)[0] == ':') return 0;
    if (!prefix && name[len->name - 1] == ':' && memchr(name, ':', len->name) == name + len->name - 1) return 0;
    // Followed by ">", the last two bytes of the name must not make "-->" or "]]>" with it.
    size_t n = len->name;
    if (closedByGt && n >= 2 && name[n - 1] == name[n - 2] && (name[n - 1] == '-' || name[n - 1] == ']'))
        return 0;
    return 1;
}

// Appends prefix ":" name of lengths len.
XML_ALWAYS_INLINE void PutQNameBytes(XmlWriter *w, XmlRoom &r, const ZEP_XML_NODE *node, const XmlQNameLengths &len) {
    if (node->prefix) {
        Put(w, r, node->prefix, len.prefix);
        PutLit(w, r, ":");
    }
    Put(w, r, node->name, len.name);
}

// Appends prefix ":" name after checking it; a null name or a qualified name that would not read
// back fails the walk with ZEP_XML_ERR_INVALID_PARAM instead. Gives the lengths.
XML_ALWAYS_INLINE XmlQNameLengths PutQName(XmlWriter *w, XmlRoom &r, const ZEP_XML_NODE *node, bool closedByGt) {
    XmlQNameLengths len;
    if (!CheckQName(node, closedByGt, &len)) {
        Fail(w, r, ZEP_XML_ERR_INVALID_PARAM);
        return {0, 0};
    }
    PutQNameBytes(w, r, node, len);
    return len;
}

// The signature of a checked qualified name (xml_internal.h, "Duplicate attributes"), from the
// lengths that the check measured: the first, middle and last byte of its text.
uint32_t QNameSig(const ZEP_XML_NODE *node, const XmlQNameLengths &len) {
    size_t total = node->prefix ? len.prefix + 1 + len.name : len.name;
    const char *tail = node->name + len.name;  // the last byte of the text is the name's
    const char *head = node->prefix ? node->prefix : node->name;
    size_t mid = total / 2;
    unsigned char m;
    if (!node->prefix) m = static_cast<unsigned char>(node->name[mid]);
    else if (mid < len.prefix) m = static_cast<unsigned char>(node->prefix[mid]);
    else if (mid == len.prefix) m = ':';
    else m = static_cast<unsigned char>(node->name[mid - len.prefix - 1]);
    return XmlNameSig(total, static_cast<unsigned char>(head[0]), m, static_cast<unsigned char>(tail[-1]));
}

// Up to this many attributes an element's names are compared pair by pair (on their signatures),
// those of an attribute only when the filter of the signatures before it holds its bit.
const uint32_t kAttrPairwise = 16;
// Up to this many attributes the hash set of a longer list lives on the stack.
const uint32_t kAttrStackSet = 64;

struct XmlQNameSlot {
    uint64_t hash;
    const ZEP_XML_NODE *attr;  // null: empty slot
};

// Checks that no two attributes of the list from first on read back as one qualified name,
// through a hash set (on the stack for up to kAttrStackSet of them). Returns 0,
// ZEP_XML_ERR_INVALID_PARAM, or ZEP_XML_ERR_NO_MEMORY (the set of a long list could not be made);
// allocates nothing that outlives the call.
uint32_t CheckAttrNames(const ZEP_XML_NODE *first) {
    size_t count = 0;
    for (const ZEP_XML_NODE *a = first; a; a = a->next) {
        if (!a->name) return ZEP_XML_ERR_INVALID_PARAM;  // refused as a name anyway
        ++count;
    }
    XmlQNameSlot local[2 * kAttrStackSet];
    XmlQNameSlot *set = local;
    size_t cap = 2 * kAttrStackSet;
    while (cap < count * 2) {
        if (cap > SIZE_MAX / (4 * sizeof(XmlQNameSlot))) return ZEP_XML_ERR_NO_MEMORY;
        cap *= 2;
    }
    size_t bytes = cap * sizeof(XmlQNameSlot);
    if (count > kAttrStackSet) {
        set = static_cast<XmlQNameSlot *>(XmlAlloc(nullptr, bytes));
        if (!set) return ZEP_XML_ERR_NO_MEMORY;
    }
    kel_memset_s(set, bytes, 0, bytes);
    uint64_t seed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(set));
    uint32_t status = 0;
    for (const ZEP_XML_NODE *a = first; a && !status; a = a->next) {
        uint64_t h = XmlQNameHash(a, seed);
        for (size_t i = static_cast<size_t>(h) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            XmlQNameSlot &slot = set[i];
            if (!slot.attr) {
                slot.hash = h;
                slot.attr = a;
                break;
            }
            if (slot.hash == h && XmlSameQName(slot.attr, a)) {
                status = ZEP_XML_ERR_INVALID_PARAM;
                break;
            }
        }
    }
    if (set != local) XmlRelease(nullptr, set);
    return status;
}

// ---- Values ----

// The first byte of p..e of class Stop (XML_WC_TEXT or XML_WC_ATTR), else e.
template <uint8_t Stop>
inline const unsigned char *FindStop(const unsigned char *p, const unsigned char *e) {
#if XML_SIMD
    if (e - p >= 16) {
        const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), quot = _mm_set1_epi8('"');
        const __m128i apos = _mm_set1_epi8('\''), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
        const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
        do {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, apos)));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, cr)));
            if (Stop == XML_WC_ATTR) hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)));
            int mask = _mm_movemask_epi8(hit);
            if (mask) return p + XmlLowBit(static_cast<unsigned>(mask));
            p += 16;
        } while (e - p >= 16);
    }
#endif
    while (p < e && !XmlIsWriteClass(*p, Stop)) ++p;
    return p;
}

// Appends the value s escaped for element text (stop XML_WC_TEXT) or an attribute value
// (XML_WC_ATTR): unchanged runs whole, a reference kept as it is, the replacement of every other
// stop byte. Takes and returns the cursor (the room ends at w->end).
template <uint8_t Stop>
char *PutEscapedRuns(XmlWriter *w, char *cur, const char *s) {
    XmlRoom r = {cur, w->end};
    const uint8_t stop = Stop;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *e = nullptr;  // the end of s, once a long run made it worth finding
    if (stop == XML_WC_TEXT) {
        // The parser passes over the whitespace before the first token of an element's text and
        // keeps only the spaces right before it: the other whitespace there goes as references.
        for (; XmlIsWriteClass(*p, XML_WC_SPACE); ++p) {
            XmlReplacement rep = Replacement(*p);
            if (*p == ' ') PutLit(w, r, " ");
            else Put(w, r, rep.text, rep.length);
        }
    }
    for (;;) {
        const unsigned char *run = p;
        if (!e) {  // short runs through the table, which stops at the zero too
            size_t i = 0;
            while (i < 16 && !XmlIsWriteClass(p[i], stop)) ++i;
            p += i;
            if (i == 16) {  // a long run: find the end once, then 16 bytes at a time
                e = p + strlen(reinterpret_cast<const char *>(p));
                p = FindStop<Stop>(p, e);
            }
        } else {
            p = FindStop<Stop>(p, e);
        }
        Put(w, r, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (*p == '\0' || w->status) {
            w->end = r.end;
            return r.cur;
        }
        if (*p == '&') {
            uint32_t len = XmlReadReference(reinterpret_cast<const char *>(p), nullptr);
            if (len) {
                Put(w, r, reinterpret_cast<const char *>(p), len);  // its bytes need no escaping
                p += len;
            } else {
                PutLit(w, r, "&amp;");
                ++p;
            }
            continue;
        }
        XmlReplacement rep = Replacement(*p);
        Put(w, r, rep.text, rep.length);
        ++p;
    }
}

// PutEscapedRuns for the common short value that needs no escaping at all (no leading
// whitespace in a text, no stop byte in its first 16 bytes, and its end there), without a call.
XML_ALWAYS_INLINE void PutEscaped(XmlWriter *w, XmlRoom &r, const char *s, uint8_t stop) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    if (stop != XML_WC_TEXT || !XmlIsWriteClass(p[0], XML_WC_SPACE)) {
        size_t i = 0;
        while (i < 16 && !XmlIsWriteClass(p[i], stop)) ++i;
        if (p[i] == '\0') {  // i < 16, or 16 bytes without a zero and p[16] inside the string
            Put(w, r, s, i);
            return;
        }
    }
    w->end = r.end;
    if (stop == XML_WC_TEXT) r.cur = PutEscapedRuns<XML_WC_TEXT>(w, r.cur, s);
    else r.cur = PutEscapedRuns<XML_WC_ATTR>(w, r.cur, s);
    r.end = w->end;
}

// ---- Markup ----

// Appends one attribute: prefix ":" name "=\"" escaped value "\"", and the space before the next
// one when more follow. Gives its name's lengths.
XML_ALWAYS_INLINE XmlQNameLengths PutAttribute(XmlWriter *w, XmlRoom &r, const ZEP_XML_NODE *attr, bool more) {
    XmlQNameLengths len = PutQName(w, r, attr, false);
    PutLit(w, r, "=\"");
    if (attr->value) PutEscaped(w, r, attr->value, XML_WC_ATTR);
    if (more)
        PutLit(w, r, "\" ");
    else
        PutLit(w, r, "\"");
    return len;
}

// Appends the attribute list from first on, separated by single spaces, and checks that no two
// of them read back as one name.
XML_ALWAYS_INLINE void PutAttrList(XmlWriter *w, XmlRoom &r, const ZEP_XML_NODE *first) {
    if (!first->next) {  // a single attribute has nothing to be compared with
        PutAttribute(w, r, first, false);
        return;
    }
    uint32_t sigs[kAttrPairwise];
    const ZEP_XML_NODE *attrs[kAttrPairwise];
    uint32_t count = 0;
    uint64_t seen = 0;   // the filter bit of each signature so far
    uint32_t again = 0;  // the attributes whose bit was set before: only they are compared
    for (const ZEP_XML_NODE *a = first; a && !w->status; a = a->next) {
        XmlQNameLengths len = PutAttribute(w, r, a, a->next != nullptr);
        if (w->status) return;
        if (count < kAttrPairwise) {
            uint32_t sig = QNameSig(a, len);
            uint64_t bit = XmlSigBit(sig);
            if (seen & bit) again |= 1u << count;
            seen |= bit;
            sigs[count] = sig;
            attrs[count] = a;
        }
        ++count;
    }
    if (w->status) return;
    if (count > kAttrPairwise) {
        if (uint32_t rc = CheckAttrNames(first)) Fail(w, r, rc);
        return;
    }
    for (; again; again &= again - 1) {
        uint32_t j = XmlLowBit(again);
        for (uint32_t i = 0; i < j; ++i)
            if (sigs[i] == sigs[j] && XmlSameQName(attrs[i], attrs[j])) {
                Fail(w, r, ZEP_XML_ERR_INVALID_PARAM);
                return;
            }
    }
}

// The length of a name, without a call for the short ones that most names are.
XML_ALWAYS_INLINE size_t NameLength(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The name lengths of the open elements of the last kOpenKept levels, by depth, so that most end
// tags need no second look at their names; deeper ones are measured again.
const uint32_t kOpenKept = 64;

struct XmlOpenLengths {
    const ZEP_XML_NODE *node;
    XmlQNameLengths len;
};

// Appends "</" prefix ":" name ">\n" of an element whose start tag was written; kept holds its
// lengths when kept->node is node.
XML_ALWAYS_INLINE void PutEndTag(XmlWriter *w, XmlRoom &r, const ZEP_XML_NODE *node, const XmlOpenLengths *kept) {
    PutLit(w, r, "</");
    if (kept->node == node) {
        PutQNameBytes(w, r, node, kept->len);
    } else {
        if (node->prefix) {
            Put(w, r, node->prefix, NameLength(node->prefix));
            PutLit(w, r, ":");
        }
        Put(w, r, node->name, NameLength(node->name));
    }
    PutLit(w, r, ">\n");
}

// One walk over the detached start node and its subtree, in document order. Each element's end
// tag is written when the walk leaves its last descendant: after a leaf, climb while the node is
// its parent's last child; then go on with the next sibling of the nearest node that has one.
// Takes and returns the cursor (the room ends at w->end).
char *PutTree(XmlWriter *w, char *cur, ZEP_XML_NODE *start) {
    XmlRoom r = {cur, w->end};
    if (XmlIsAttr(start)) {  // written alone; its cleared `next` keeps the rest of the list out
        PutAttribute(w, r, start, false);
        w->end = r.end;
        return r.cur;
    }
    XmlOpenLengths open[kOpenKept];
    for (XmlOpenLengths &o : open) o.node = nullptr;
    size_t depth = 0;  // of node below start
    ZEP_XML_NODE *node = start;
    for (;;) {
        if (XmlIsAttr(node)) {  // an attribute record among the children has no child-tree layout
            Fail(w, r, ZEP_XML_ERR_INVALID_PARAM);
            break;
        }
        PutLit(w, r, "<");
        XmlQNameLengths len = PutQName(w, r, node, node->firstChild || node->value);
        if (node->firstAttr) {
            PutLit(w, r, " ");
            PutAttrList(w, r, node->firstAttr);
        }
        if (w->status) break;
        if (node->firstChild) {  // its value, if any, is not written beside children
            PutLit(w, r, ">\n");
            open[depth % kOpenKept] = {node, len};
            ++depth;
            node = node->firstChild;
            continue;
        }
        if (node->value) {
            PutLit(w, r, ">");
            PutEscaped(w, r, node->value, XML_WC_TEXT);
            PutLit(w, r, "</");
            PutQNameBytes(w, r, node, len);
            PutLit(w, r, ">\n");
        } else {
            PutLit(w, r, "/>\n");
        }
        // The climb closes every parent whose last child it leaves; the walk goes on with the
        // next sibling of the first node on the way up that has one (the climb notes it as it
        // passes, so that the chain is read once; past the last end tag it reads on as needed).
        ZEP_XML_NODE *c = node;
        ZEP_XML_NODE *succ = c->next;
        for (ZEP_XML_NODE *p = c->parent; p && p->lastChild == c; p = p->parent) {
            --depth;  // p is an open element above node
            PutEndTag(w, r, p, &open[depth % kOpenKept]);
            c = p;
            if (!succ) succ = c->next;
        }
        if (w->status) break;
        for (c = c->parent; !succ && c; c = c->parent) succ = c->next;
        if (!succ) break;
        node = succ;
    }
    w->end = r.end;
    return r.cur;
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

}  // namespace

// ---- Names ----

int XmlIsWritableName(const char *s) {
    size_t len;
    return ScanName(s, &len);
}

int XmlIsWritableQName(const ZEP_XML_NODE *node) {
    XmlQNameLengths len;
    return CheckQName(node, !XmlIsAttr(node) && (node->firstChild || node->value), &len);
}

// ---- Writers ----

uint32_t XmlWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf) {
    if (!start || !buf) return ZEP_XML_ERR_INVALID_PARAM;
    XmlWriter w = {nullptr, nullptr, nullptr, kFirstChunk, 0, 0};
    char *cur = NewChunk(&w, nullptr, 0);
    if (w.status) return w.status;
    XmlDetached links = Detach(start);
    cur = PutTree(&w, cur, start);
    Restore(links);
    if (w.status) {
        ReleaseChunks(&w);
        return w.status;
    }
    return Finish(&w, cur, buf);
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

uint32_t XmlFileStatus(KelFileResult result) {
    switch (result) {
    case KEL_FILE_DONE: return 0;
    case KEL_FILE_NOT_OPENED: return ZEP_XML_ERR_FILE_OPEN;
    case KEL_FILE_CHANGED: return KEL_XML_ERR_FILE_CHANGED;  // only a guarded replacement compares
    case KEL_FILE_NOT_WRITTEN: break;
    }
    return ZEP_XML_ERR_FILE_WRITE;
}

// Writes the compact text of node's subtree into the file at path through replace. The whole text
// exists before the path is looked at; a path canonicalize refuses is ZEP_XML_ERR_FILE.
static uint32_t TransformToFile(ZEP_XML_NODE *node, const char *path, bool canonicalize,
                                KelFileResult (*replace)(const char *, const char *, size_t)) {
    char canonical[KEL_PATH_DEST_SIZE];
    kel_memset_s(canonical, sizeof canonical, 0, sizeof canonical);
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    uint32_t status = XmlWriteTree(node, &buf);
    if (!status && canonicalize && !KelPathCanonicalize(canonical, sizeof canonical, path)) status = ZEP_XML_ERR_FILE;
    if (!status) status = XmlFileStatus(replace(canonicalize ? canonical : path, buf.data, buf.length));
    XmlRelease(nullptr, buf.data);
    return status;
}

extern "C" uint32_t ZEP_XML_TransformFile(ZEP_XML_NODE *node, const char *path) {
    if (!node || !path) return ZEP_XML_ERR_INVALID_PARAM;
    return TransformToFile(node, path, true, KelFileReplace);
}

// True when the last part of a UTF-8 path is longer than any file system takes: 255 bytes on
// POSIX systems, 255 UTF-16 units on Windows.
static bool NameTooLong(const char *path) {
    size_t units = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
#if defined(_WIN32)
        if (*p == '/' || *p == '\\') units = 0;
        else if ((*p & 0xC0) != 0x80) units += *p >= 0xF0 ? 2 : 1;  // four bytes: a surrogate pair
#else
        units = *p == '/' ? 0 : units + 1;
#endif
    }
    return units > 255;
}

extern "C" uint32_t KEL_XML_TransformFileUtf8(ZEP_XML_NODE *node, const char *path) {
    if (!node || !path) return ZEP_XML_ERR_INVALID_PARAM;
    if (NameTooLong(path)) return ZEP_XML_ERR_FILE;
    return TransformToFile(node, path, false, KelFileReplaceTextUtf8);
}
