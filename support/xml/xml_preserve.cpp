// SPDX-License-Identifier: MIT
/*
** xml_preserve.cpp -- saving an edited document so that only the edited bytes change.
**
** The writer walks the edited tree and, for every element and attribute whose record the original
** parse made, copies the bytes it came from, piece by piece: the start tag up to the name, each
** attribute with the whitespace before it, the rest of the tag, the bytes between children
** (comments, processing instructions, line ends), the end tag. A piece is written anew only where
** the record now differs from what its bytes decode to; that is decided by comparing its fields
** with a second, private parse of the original text, not by trusting that nobody wrote to it.
** A removed node takes the whitespace before it along; a new node is placed after the line end
** and indentation of a neighbouring original sibling and written in the quotes and line ends the
** file uses. The result is parsed again and compared with the edited tree before it is handed out.
**
** Identity is the record's address: an arena document frees nothing piece by piece, so the node
** pointers of the spans name the same records for the document's life. Everything walks the links
** with a stack of frames on the heap; nothing recurses with the depth of the document. The file
** functions (KEL_XML_LoadFile, KEL_XML_SaveFile) take UTF-8 paths and reach the platform through
** kel_path.h.
*/
#include "xml_preserve.h"

#include "kel_path.h"
#include "xml_internal.h"
#include "xml_transform.h"

namespace {

const size_t kNone = static_cast<size_t>(-1);
const size_t kMaxNewIndent = 512;  // bytes of indentation beyond which new levels stop indenting

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlankStr(const char *s) {
    if (s)
        for (; *s; ++s)
            if (!IsBlankByte(*s)) return false;
    return true;
}

bool NonEmpty(const char *s) { return s && s[0]; }

// Values compare as the writer writes them: null and "" are both no text.
bool ValuesSame(const char *a, const char *b) {
    if (!NonEmpty(a) || !NonEmpty(b)) return NonEmpty(a) == NonEmpty(b);
    return strcmp(a, b) == 0;
}

bool NamesSame(const ZEP_XML_NODE *a, const ZEP_XML_NODE *b) {
    return XmlStrCmp(XmlPrefixOrNull(a->prefix), XmlPrefixOrNull(b->prefix)) == 0 && XmlStrCmp(a->name, b->name) == 0;
}

void PutStr(XmlOutText *out, const char *s) { XmlOutPut(out, s, strlen(s)); }

void PutQName(XmlOutText *out, const ZEP_XML_NODE *node) {
    if (NonEmpty(node->prefix)) {
        PutStr(out, node->prefix);
        XmlOutPut(out, ":", 1);
    }
    PutStr(out, node->name);
}

// Writes a new attribute, with the space before it, in the given quotes.
void PutNewAttr(XmlOutText *out, const ZEP_XML_NODE *a, char quote) {
    XmlOutPut(out, " ", 1);
    PutQName(out, a);
    XmlOutPut(out, "=", 1);
    XmlOutPut(out, &quote, 1);
    if (a->value) XmlPutPreservedAttr(out, a->value, quote);
    XmlOutPut(out, &quote, 1);
}

// Writes "</" qualified name ">" from the record.
void PutNewEndTag(XmlOutText *out, const ZEP_XML_NODE *node) {
    XmlOutPut(out, "</", 2);
    PutQName(out, node);
    XmlOutPut(out, ">", 1);
}

}  // namespace

// ---- Output text ----

void XmlOutPut(XmlOutText *out, const char *s, size_t n) {
    if (out->failed || n == 0) return;
    if (n > SIZE_MAX - out->len - 1) {
        out->failed = true;
        return;
    }
    if (out->len + n + 1 > out->cap) {
        size_t cap = out->cap ? out->cap : 4096;
        while (cap < out->len + n + 1) {
            if (cap > SIZE_MAX / 2) {
                out->failed = true;
                return;
            }
            cap *= 2;
        }
        char *bigger = static_cast<char *>(XmlHookMalloc(cap));
        if (!bigger) {
            out->failed = true;
            return;
        }
        if (out->len) kel_memcpy_s(bigger, cap, out->p, out->len);
        XmlHookFree(out->p);
        out->p = bigger;
        out->cap = cap;
    }
    kel_memcpy_s(out->p + out->len, out->cap - out->len, s, n);
    out->len += n;
    out->p[out->len] = '\0';
}

void XmlOutFree(XmlOutText *out) {
    XmlHookFree(out->p);
    out->p = nullptr;
    out->len = out->cap = 0;
    out->failed = false;
}

// ---- Escaping ----

void XmlPutPreservedText(XmlOutText *out, const char *value, bool crlf) {
    bool leading = true;  // the parser drops tabs and line ends before the first other byte
    for (const char *p = value; *p; ++p) {
        switch (*p) {
        case '&': PutStr(out, "&amp;"); break;
        case '<': PutStr(out, "&lt;"); break;
        case '>': PutStr(out, "&gt;"); break;
        case '\r': PutStr(out, "&#13;"); break;  // a literal CR would merge with a following LF
        case '\t': leading ? PutStr(out, "&#9;") : XmlOutPut(out, p, 1); break;
        case '\n': leading ? PutStr(out, "&#10;") : PutStr(out, crlf ? "\r\n" : "\n"); break;
        default: XmlOutPut(out, p, 1); break;
        }
        if (!IsBlankByte(*p)) leading = false;
    }
}

void XmlPutPreservedAttr(XmlOutText *out, const char *value, char quote) {
    for (const char *p = value; *p; ++p) {
        switch (*p) {
        case '&': PutStr(out, "&amp;"); break;
        case '<': PutStr(out, "&lt;"); break;
        case '>': PutStr(out, "&gt;"); break;
        case '"': quote == '"' ? PutStr(out, "&quot;") : XmlOutPut(out, p, 1); break;
        case '\'': quote == '\'' ? PutStr(out, "&apos;") : XmlOutPut(out, p, 1); break;
        case '\t': PutStr(out, "&#9;"); break;  // the parser would read whitespace as a space
        case '\n': PutStr(out, "&#10;"); break;
        case '\r': PutStr(out, "&#13;"); break;
        default: XmlOutPut(out, p, 1); break;
        }
    }
}

// ---- Tree comparison ----

bool XmlSameTree(const ZEP_XML_NODE *a, const ZEP_XML_NODE *b, bool (*loose)(const ZEP_XML_NODE *, void *),
                 void *ctx) {
    const ZEP_XML_NODE *topA = a;
    while (a && b) {
        if (!NamesSame(a, b)) return false;
        const ZEP_XML_NODE *x = a->firstAttr, *y = b->firstAttr;
        for (; x && y; x = x->next, y = y->next)
            if (!NamesSame(x, y) || !ValuesSame(x->value, y->value)) return false;
        if (x || y) return false;
        if (!a->firstChild != !b->firstChild) return false;
        if (!a->firstChild && !ValuesSame(a->value, b->value) &&
            !(loose && loose(a, ctx) && IsBlankStr(a->value) && IsBlankStr(b->value)))
            return false;
        if (a->firstChild) {
            a = a->firstChild;
            b = b->firstChild;
            continue;
        }
        // Climb out of finished elements; a top-level element's next is the next top-level one.
        while (!a->next) {
            if (b->next) return false;
            if (!a->parent || a == topA) return !b->parent;
            a = a->parent;
            b = b->parent;
            if (!b) return false;
        }
        if (!b->next) return false;
        a = a->next;
        b = b->next;
    }
    return !a && !b;
}

namespace {

// ---- The original text's structure ----

// What the private parse says about the node of span i (index `count` is the text itself, whose
// children are the top-level elements).
struct XmlSpanInfo {
    ZEP_XML_NODE *pristine;  // the record of the private parse: the fields as the bytes decode
    size_t parent;           // span index of the enclosing element; count for a top-level one
    size_t firstChild, next; // original children, in order; kNone at the end
    size_t ordinal;          // 1-based place among the original siblings
    size_t attrCount;        // attributes follow the element's span directly
    size_t lead;             // where the whitespace right before the element begins
    size_t prevEnd;          // end of the previous sibling, or where the parent's content begins
    size_t contentStart, contentEnd;  // between the tags; contentEnd = contentStart for "<a/>"
    size_t lastChildEnd;     // end of the last original child, or contentStart
};

// Node address to span index, open addressing over a power-of-two table.
struct XmlNodeMap {
    const ZEP_XML_NODE **keys;
    size_t *values;
    size_t mask;
};

size_t HashPointer(const void *p) {
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<size_t>(v);
}

size_t MapFind(const XmlNodeMap *map, const ZEP_XML_NODE *node) {
    for (size_t i = HashPointer(node) & map->mask;; i = (i + 1) & map->mask) {
        if (map->keys[i] == node) return map->values[i];
        if (!map->keys[i]) return kNone;
    }
}

// The state of one writer call.
struct XmlPreserver {
    const char *text;
    size_t n;
    const KEL_XML_SPAN *spans;  // of the private parse; offsets equal the caller's
    size_t count;
    XmlSpanInfo *info;          // count + 1 entries
    XmlNodeMap map;             // the caller's records
    bool crlf;                  // the file's line end is CR LF
    XmlOutText *out;
    uint32_t status;            // the first failure of the walk
};

// One element being written: its children are being walked.
struct XmlFrame {
    ZEP_XML_NODE *node;
    size_t idx;         // span index; kNone for a node the original text does not hold
    size_t gapCursor;   // original child whose preceding gap is still to be written; kNone: none
    size_t lastOrig;    // last original child written in its original order; kNone: none yet
    const char *sep;    // line end and indentation of this element's own new children
    size_t sepLen;
    const char *placeSep;  // what this element was placed after (new elements: before the end tag)
    size_t placeSepLen;
    char *ownSep;       // storage of sep when built here
};

// Where the end tag of an element begins: the first "</" at or after `from` (where its last child
// or its text ends) that no comment, processing instruction or CDATA section holds; before `end`.
size_t EndTagStart(const char *text, size_t from, size_t end) {
    static const struct {
        const char *open, *close;
    } kSkipped[] = {{"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
    size_t p = from;
    while (p + 1 < end) {
        if (text[p] != '<') {
            ++p;
            continue;
        }
        if (text[p + 1] == '/') return p;
        size_t next = p + 1;
        for (const auto &k : kSkipped) {
            size_t n = strlen(k.open);
            if (end - p < n || memcmp(text + p, k.open, n) != 0) continue;
            size_t c = strlen(k.close), q = p + n;
            while (q + c <= end && memcmp(text + q, k.close, c) != 0) ++q;
            next = q + c;
            break;
        }
        p = next;
    }
    size_t at = end;  // not reached for a text the parser took: the last '<' then
    while (at > from && text[at - 1] != '<') --at;
    return at > from ? at - 1 : from;
}

// Fills the info table from the private parse; false when its records and spans disagree.
bool Describe(XmlPreserver *w, ZEP_XML_NODE *pdoc) {
    XmlSpanInfo *info = w->info;
    const size_t root = w->count;
    info[root] = XmlSpanInfo{nullptr, kNone, kNone, kNone, 0, 0, 0, 0, 0, w->n, 0};
    size_t k = 0, cur = root, prev = kNone;  // prev: the last child placed under cur
    ZEP_XML_NODE *node = pdoc;
    while (node) {
        if (k >= w->count || w->spans[k].node != node || XmlIsAttr(node)) return false;
        size_t idx = k++;
        const KEL_XML_SPAN &s = w->spans[idx];
        XmlSpanInfo &e = info[idx];
        e = XmlSpanInfo{node, cur, kNone, kNone, 1, 0, 0, 0, 0, 0, 0};
        e.prevEnd = prev != kNone ? w->spans[prev].end : info[cur].contentStart;
        if (prev != kNone) {
            info[prev].next = idx;
            e.ordinal = info[prev].ordinal + 1;
        } else {
            info[cur].firstChild = idx;
        }
        e.lead = s.start;
        while (e.lead > e.prevEnd && IsBlankByte(w->text[e.lead - 1])) --e.lead;
        e.contentStart = s.startTagEnd;
        size_t textEnd = s.valueEnd > s.startTagEnd ? s.valueEnd : s.startTagEnd;
        e.contentEnd = s.selfClosing || node->firstChild ? s.startTagEnd : EndTagStart(w->text, textEnd, s.end);
        e.lastChildEnd = e.contentStart;
        for (ZEP_XML_NODE *a = node->firstAttr; a; a = a->next) {
            if (k >= w->count || w->spans[k].node != a) return false;
            ++k;
            ++e.attrCount;
        }
        info[cur].lastChildEnd = s.end;
        if (node->firstChild) {
            cur = idx;
            prev = kNone;
            node = node->firstChild;
            continue;
        }
        prev = idx;
        while (!node->next) {  // climb out of finished elements
            if (cur == root) return k == w->count;
            prev = cur;  // closed: its end tag follows its last child
            info[prev].contentEnd = EndTagStart(w->text, info[prev].lastChildEnd, w->spans[prev].end);
            cur = info[cur].parent;
            node = info[prev].pristine;
        }
        node = node->next;
    }
    return k == w->count;
}

void Put(XmlPreserver *w, size_t from, size_t to) {
    if (to > from) XmlOutPut(w->out, w->text + from, to - from);
}

// The line end and indentation right before original element c (all of its leading whitespace
// when that holds no line end).
void SepOf(const XmlPreserver *w, size_t c, const char **sep, size_t *len) {
    size_t lead = w->info[c].lead, start = w->spans[c].start, lf = start;
    while (lf > lead && w->text[lf - 1] != '\n' && w->text[lf - 1] != '\r') --lf;
    if (lf > lead) {  // LF, CR LF or a lone CR
        --lf;
        if (w->text[lf] == '\n' && lf > lead && w->text[lf - 1] == '\r') --lf;
    }
    *sep = w->text + lf;
    *len = start - lf;
}

// The separator a new child of the frame is written after: that of the original child written
// last, else of the element's first original child, else the frame's own.
void ChildSep(const XmlPreserver *w, const XmlFrame *f, const char **sep, size_t *len) {
    if (f->lastOrig != kNone) return SepOf(w, f->lastOrig, sep, len);
    if (f->idx != kNone && w->info[f->idx].firstChild != kNone) return SepOf(w, w->info[f->idx].firstChild, sep, len);
    *sep = f->sep;
    *len = f->sepLen;
}

enum XmlValueMode { XML_VALUE_KEEP, XML_VALUE_REPLACE, XML_VALUE_DROP_TEXT };

// Writes the bytes [from, to) of element e's content; where they hold the element's original
// text, that text is kept, replaced by `value`, or (beside children) kept only when it is plain
// whitespace.
void PutContent(XmlPreserver *w, size_t e, size_t from, size_t to, XmlValueMode mode, const char *value) {
    if (e == w->count) return Put(w, from, to);
    const KEL_XML_SPAN &s = w->spans[e];
    size_t vs = s.valueStart, ve = s.valueEnd;
    bool holds = !s.selfClosing && from <= vs && ve <= to && (ve > vs || mode == XML_VALUE_REPLACE);
    if (!holds || mode == XML_VALUE_KEEP) return Put(w, from, to);
    if (mode == XML_VALUE_DROP_TEXT) {
        bool blank = true;
        for (size_t i = vs; i < ve && blank; ++i) blank = IsBlankByte(w->text[i]);
        Put(w, from, blank ? ve : vs);  // a reference or CDATA would be text beside the children
        return Put(w, ve, to);
    }
    // The parser drops tabs and line ends before a text; a text that is empty or blank must not
    // leave them behind, where they would become the text.
    if (IsBlankStr(value))
        while (vs > from && IsBlankByte(w->text[vs - 1])) --vs;
    Put(w, from, vs);
    if (value) XmlPutPreservedText(w->out, value, w->crlf);
    Put(w, ve, to);
}

// Writes the gaps of frame-less element e (or of frame f) from original child `cursor` on, and
// the content after the last original child.
void PutRemainingGaps(XmlPreserver *w, size_t e, size_t cursor, XmlValueMode mode, const char *value) {
    for (; cursor != kNone; cursor = w->info[cursor].next)
        PutContent(w, e, w->info[cursor].prevEnd, w->info[cursor].lead, mode, value);
    PutContent(w, e, w->info[e].lastChildEnd, w->info[e].contentEnd, mode, value);
}

void Fail(XmlPreserver *w, uint32_t status) {
    if (!w->status) w->status = status;
}

// Writes the start tag of original element k, now the record node.
void PutStartTag(XmlPreserver *w, size_t k, ZEP_XML_NODE *node, bool content) {
    const KEL_XML_SPAN &s = w->spans[k];
    const XmlSpanInfo &e = w->info[k];
    if (NamesSame(node, e.pristine)) {
        Put(w, s.start, s.nameEnd);
    } else {
        XmlOutPut(w->out, "<", 1);
        PutQName(w->out, node);
    }
    size_t first = k + 1, last = k + e.attrCount, cursor = first;
    char quote = '"';
    for (ZEP_XML_NODE *a = node->firstAttr; a; a = a->next) {
        if (!XmlIsAttr(a) || !a->name) return Fail(w, ZEP_XML_ERR_INVALID_PARAM);
        size_t ai = MapFind(&w->map, a);
        if (ai != kNone && ai >= cursor && ai <= last) {  // an original attribute, in its order
            const KEL_XML_SPAN &as = w->spans[ai];
            Put(w, ai == first ? s.nameEnd : w->spans[ai - 1].end, as.start);
            const ZEP_XML_NODE *pa = as.node;
            if (NamesSame(a, pa)) Put(w, as.start, as.nameEnd);
            else PutQName(w->out, a);
            if (ValuesSame(a->value, pa->value)) {
                Put(w, as.nameEnd, as.end);
            } else {
                Put(w, as.nameEnd, as.valueStart);
                if (a->value) XmlPutPreservedAttr(w->out, a->value, static_cast<char>(as.quote));
                Put(w, as.valueEnd, as.end);
            }
            quote = static_cast<char>(as.quote);
            cursor = ai + 1;
            continue;
        }
        PutNewAttr(w->out, a, quote);
    }
    size_t tail = e.attrCount ? w->spans[last].end : s.nameEnd;
    if (s.selfClosing && content) {  // "<a/>" that gains content becomes "<a>...</a>"
        Put(w, tail, s.valueStart);
        XmlOutPut(w->out, ">", 1);
    } else {
        Put(w, tail, s.startTagEnd);
    }
}

// Writes the end tag of original element k, now the record node.
void PutEndTag(XmlPreserver *w, size_t k, const ZEP_XML_NODE *node) {
    const KEL_XML_SPAN &s = w->spans[k];
    bool same = NamesSame(node, w->info[k].pristine);
    if (!s.selfClosing && same) return Put(w, w->info[k].contentEnd, s.end);
    if (!same) return PutNewEndTag(w->out, node);
    XmlOutPut(w->out, "</", 2);
    Put(w, s.nameStart, s.nameEnd);
    XmlOutPut(w->out, ">", 1);
}

// Writes the content and end tag of original element k, which now has no children.
void PutChildless(XmlPreserver *w, size_t k, ZEP_XML_NODE *node) {
    const KEL_XML_SPAN &s = w->spans[k];
    const XmlSpanInfo &e = w->info[k];
    if (s.selfClosing) {
        if (!NonEmpty(node->value)) return;
        XmlPutPreservedText(w->out, node->value, w->crlf);
        return PutEndTag(w, k, node);
    }
    bool same = ValuesSame(node->value, e.pristine->value);
    bool plain = true;  // nothing but whitespace around the text: no comment or PI to keep
    for (size_t i = e.contentStart; plain && i < e.contentEnd; ++i)
        plain = (i >= s.valueStart && i < s.valueEnd) || IsBlankByte(w->text[i]);
    if (!same && (e.firstChild != kNone || !plain)) {
        // The text is written whole: whitespace beside children that are gone, or beside a
        // comment or processing instruction, would join it.
        if (node->value) XmlPutPreservedText(w->out, node->value, w->crlf);
    } else {
        PutRemainingGaps(w, k, e.firstChild, same ? XML_VALUE_KEEP : XML_VALUE_REPLACE, node->value);
    }
    PutEndTag(w, k, node);
}

// Writes a start tag of a node the original text does not hold; with no children, the element
// whole.
void PutNewElement(XmlPreserver *w, ZEP_XML_NODE *node, bool children) {
    XmlOutPut(w->out, "<", 1);
    PutQName(w->out, node);
    for (ZEP_XML_NODE *a = node->firstAttr; a; a = a->next) {
        if (!XmlIsAttr(a) || !a->name) return Fail(w, ZEP_XML_ERR_INVALID_PARAM);
        PutNewAttr(w->out, a, '"');
    }
    if (children) return XmlOutPut(w->out, ">", 1);
    if (!NonEmpty(node->value)) return XmlOutPut(w->out, "/>", 2);
    XmlOutPut(w->out, ">", 1);
    XmlPutPreservedText(w->out, node->value, w->crlf);
    PutNewEndTag(w->out, node);
}

// Gives a new element's frame the separator of its own new children: its placement's one
// indentation step deeper (a tab where the file indents with tabs, else two spaces); none where
// it was placed without a line end.
void IndentNew(XmlPreserver *w, XmlFrame *f) {
    f->sep = "";
    f->sepLen = 0;
    if (f->placeSepLen == 0 || f->placeSepLen > kMaxNewIndent) {
        f->sep = f->placeSep;
        f->sepLen = f->placeSepLen;
        return;
    }
    bool tab = memchr(f->placeSep, '\t', f->placeSepLen) != nullptr;
    size_t n = f->placeSepLen + (tab ? 1 : 2);
    f->ownSep = static_cast<char *>(XmlHookMalloc(n));
    if (!f->ownSep) return Fail(w, ZEP_XML_ERR_NO_MEMORY);
    kel_memcpy_s(f->ownSep, n, f->placeSep, f->placeSepLen);
    kel_memcpy_s(f->ownSep + f->placeSepLen, n - f->placeSepLen, "  ", tab ? 0 : 2);
    if (tab) f->ownSep[n - 1] = '\t';
    f->sep = f->ownSep;
    f->sepLen = n;
}

// Makes room for one more frame on the hook-allocated stack. False (status set) when it cannot.
bool GrowFrames(XmlPreserver *w, XmlFrame **frames, size_t used, size_t *cap) {
    if (used < *cap) return true;
    size_t grown = *cap * 2;
    XmlFrame *fresh = grown < SIZE_MAX / sizeof(XmlFrame) ? static_cast<XmlFrame *>(XmlHookMalloc(grown * sizeof(XmlFrame))) : nullptr;
    if (!fresh) {
        Fail(w, ZEP_XML_ERR_NO_MEMORY);
        return false;
    }
    kel_memcpy_s(fresh, grown * sizeof(XmlFrame), *frames, used * sizeof(XmlFrame));
    XmlHookFree(*frames);
    *frames = fresh;
    *cap = grown;
    return true;
}

// Ends the element of frame f: the rest of its original content and its end tag.
void CloseFrame(XmlPreserver *w, XmlFrame *f) {
    if (f->idx != kNone) {
        if (!w->spans[f->idx].selfClosing) PutRemainingGaps(w, f->idx, f->gapCursor, XML_VALUE_DROP_TEXT, nullptr);
        PutEndTag(w, f->idx, f->node);
    } else {
        if (f->placeSepLen) XmlOutPut(w->out, f->placeSep, f->placeSepLen);
        PutNewEndTag(w->out, f->node);
    }
    XmlHookFree(f->ownSep);
    f->ownSep = nullptr;
}

// Writes the edited tree whose first top-level element is doc. Sets w->status on failure.
void WriteTree(XmlPreserver *w, ZEP_XML_NODE *doc) {
    size_t cap = 64, depth = 0;
    XmlFrame *frames = static_cast<XmlFrame *>(XmlHookMalloc(cap * sizeof(XmlFrame)));
    if (!frames) return Fail(w, ZEP_XML_ERR_NO_MEMORY);
    const size_t root = w->count;
    frames[0] = XmlFrame{nullptr, root, w->info[root].firstChild, kNone, "\n", 1, "", 0, nullptr};
    ZEP_XML_NODE *node = doc;
    while (node && !w->status) {
        XmlFrame *top = &frames[depth];
        if (XmlIsAttr(node) || !node->name) {
            Fail(w, ZEP_XML_ERR_INVALID_PARAM);
            break;
        }
        size_t k = MapFind(&w->map, node);
        size_t f = top->idx == kNone ? kNone : top->idx;
        const char *place = "";
        size_t placeLen = 0;
        if (k != kNone) {
            const XmlSpanInfo &e = w->info[k];
            if (f != kNone && e.parent == f && top->gapCursor != kNone && e.ordinal >= w->info[top->gapCursor].ordinal) {
                for (; top->gapCursor != k; top->gapCursor = w->info[top->gapCursor].next)  // removed children
                    PutContent(w, f, w->info[top->gapCursor].prevEnd, w->info[top->gapCursor].lead, XML_VALUE_DROP_TEXT,
                               nullptr);
                PutContent(w, f, e.prevEnd, e.lead, XML_VALUE_DROP_TEXT, nullptr);
                top->gapCursor = e.next;
                top->lastOrig = k;
            }
            Put(w, e.lead, w->spans[k].start);  // an element takes the whitespace before it along
        } else {
            ChildSep(w, top, &place, &placeLen);
            XmlOutPut(w->out, place, placeLen);
        }
        bool children = node->firstChild != nullptr;
        if (k != kNone) PutStartTag(w, k, node, children || NonEmpty(node->value));
        else PutNewElement(w, node, children);
        if (w->status) break;
        if (children) {
            if (!GrowFrames(w, &frames, depth + 1, &cap)) break;
            XmlFrame *child = &frames[++depth];
            *child = XmlFrame{node, k, k != kNone ? w->info[k].firstChild : kNone, kNone, "", 0, place, placeLen, nullptr};
            if (k == kNone) IndentNew(w, child);
            node = node->firstChild;
            continue;
        }
        if (k != kNone) PutChildless(w, k, node);
        // The next node: a sibling, or the sibling of the innermost element that has one.
        while (!node->next && depth > 0) {
            CloseFrame(w, &frames[depth]);
            node = frames[depth--].node;
        }
        node = node->next;
    }
    if (!w->status) PutRemainingGaps(w, root, frames[0].gapCursor, XML_VALUE_KEEP, nullptr);  // after the last one
    if (w->status)
        for (; depth > 0; --depth) XmlHookFree(frames[depth].ownSep);
    XmlHookFree(frames);
}

bool HadChildren(const ZEP_XML_NODE *node, void *ctx) {
    const XmlPreserver *w = static_cast<const XmlPreserver *>(ctx);
    size_t k = MapFind(&w->map, node);
    return k != kNone && w->info[k].firstChild != kNone;
}

bool SameSpan(const KEL_XML_SPAN &a, const KEL_XML_SPAN &b) {
    return a.start == b.start && a.end == b.end && a.nameStart == b.nameStart && a.nameEnd == b.nameEnd &&
           a.valueStart == b.valueStart && a.valueEnd == b.valueEnd && a.startTagEnd == b.startTagEnd &&
           a.quote == b.quote && a.selfClosing == b.selfClosing;
}

}  // namespace

uint32_t XmlWritePreserved(const char *text, size_t n, const KEL_XML_SPAN *spans, size_t count, ZEP_XML_NODE *doc,
                           XmlOutText *out) {
    *out = XmlOutText{nullptr, 0, 0, false};
    if (!text || !spans || !doc || count == 0) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *pdoc = nullptr, *check = nullptr;
    KEL_XML_SPAN *pspans = nullptr;
    size_t pcount = 0;
    uint32_t rc = KEL_XML_ParseSpans(text, n, &pdoc, &pspans, &pcount);
    if (rc) return rc;
    XmlPreserver w = {};
    w.text = text;
    w.n = n;
    w.spans = pspans;
    w.count = pcount;
    w.out = out;
    if (pcount != count) rc = ZEP_XML_ERR_INVALID_PARAM;
    for (size_t i = 0; !rc && i < count; ++i)
        if (!spans[i].node || !SameSpan(spans[i], pspans[i])) rc = ZEP_XML_ERR_INVALID_PARAM;
    size_t slots = 16;
    while (!rc && slots < 2 * count) {
        if (slots > SIZE_MAX / 2 / sizeof(size_t)) rc = ZEP_XML_ERR_NO_MEMORY;
        slots *= 2;
    }
    if (!rc) {
        w.info = count < SIZE_MAX / sizeof(XmlSpanInfo) - 1
                     ? static_cast<XmlSpanInfo *>(XmlHookMalloc((count + 1) * sizeof(XmlSpanInfo)))
                     : nullptr;
        w.map.keys = static_cast<const ZEP_XML_NODE **>(XmlHookMalloc(slots * sizeof(ZEP_XML_NODE *)));
        w.map.values = static_cast<size_t *>(XmlHookMalloc(slots * sizeof(size_t)));
        w.map.mask = slots - 1;
        if (!w.info || !w.map.keys || !w.map.values) rc = ZEP_XML_ERR_NO_MEMORY;
    }
    if (!rc) {
        kel_memset_s(w.map.keys, slots * sizeof(ZEP_XML_NODE *), 0, slots * sizeof(ZEP_XML_NODE *));
        for (size_t i = 0; i < count; ++i) {
            size_t at = HashPointer(spans[i].node) & w.map.mask;
            while (w.map.keys[at] && w.map.keys[at] != spans[i].node) at = (at + 1) & w.map.mask;
            w.map.keys[at] = spans[i].node;
            w.map.values[at] = i;
        }
        if (!Describe(&w, pdoc)) rc = ZEP_XML_ERR_INVALID_PARAM;
    }
    if (!rc) {
        const char *lf = static_cast<const char *>(memchr(text, '\n', n));
        w.crlf = lf && lf > text && lf[-1] == '\r';
        WriteTree(&w, doc);
        rc = w.status ? w.status : out->failed ? ZEP_XML_ERR_NO_MEMORY : 0;
    }
    // What was written must read back, with this parser, as the edited tree.
    if (!rc) {
        uint32_t back = out->p ? ZEP_XML_ParseEx(out->p, &check) : ZEP_XML_ERR_PARSE;
        if (back == ZEP_XML_ERR_NO_MEMORY) rc = back;
        else if (back || !XmlSameTree(doc, check, HadChildren, &w)) rc = ZEP_XML_ERR_INVALID_PARAM;
    }
    ZEP_XML_FreeNode(check);
    XmlHookFree(w.info);
    XmlHookFree(w.map.keys);
    XmlHookFree(w.map.values);
    ZEP_XML_FreeMem(pspans);
    ZEP_XML_FreeNode(pdoc);
    if (rc) XmlOutFree(out);
    return rc;
}

// ---- Exported functions ----

extern "C" uint32_t KEL_XML_WritePreserved(const char *text, size_t length, const KEL_XML_SPAN *spans, size_t count,
                                           ZEP_XML_NODE *doc, char **outText, size_t *outLength) {
    if (!text || !spans || !doc || !outText || !outLength) return ZEP_XML_ERR_INVALID_PARAM;
    XmlOutText out;
    uint32_t rc = XmlWritePreserved(text, length, spans, count, doc, &out);
    if (rc) return rc;
    *outText = out.p;
    *outLength = out.len;
    return 0;
}

extern "C" uint32_t KEL_XML_LoadFile(const char *path, char **outText, size_t *outLength, ZEP_XML_NODE **outDoc,
                                     KEL_XML_SPAN **outSpans, size_t *outCount, KEL_XML_DIAG *diag) {
    if (!path || !outText || !outLength || !outDoc || !outSpans || !outCount) return ZEP_XML_ERR_INVALID_PARAM;
    *outDoc = nullptr;
    if (diag) kel_memset_s(diag, sizeof *diag, 0, sizeof *diag);
    FILE *f = KelFileOpenUtf8(path, "rb");
    if (!f) return ZEP_XML_ERR_FILE_OPEN;
    XmlOutText text = {nullptr, 0, 0, false};
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) XmlOutPut(&text, chunk, got);
    bool readFailed = ferror(f) != 0;
    fclose(f);
    uint32_t rc = readFailed ? ZEP_XML_ERR_FILE : text.failed ? ZEP_XML_ERR_NO_MEMORY : 0;
    if (!rc) rc = KEL_XML_ParseSpans(text.p ? text.p : "", text.len, outDoc, outSpans, outCount);
    if (rc == ZEP_XML_ERR_PARSE && diag) {
        if (KEL_XML_Diagnose(text.p ? text.p : "", text.len, diag) == ZEP_XML_ERR_NO_MEMORY) rc = ZEP_XML_ERR_NO_MEMORY;
    }
    if (rc) {
        XmlOutFree(&text);
        return rc;
    }
    *outText = text.p;
    *outLength = text.len;
    return 0;
}

extern "C" uint32_t KEL_XML_SaveFile(const char *path, const char *text, size_t length, const KEL_XML_SPAN *spans,
                                     size_t count, ZEP_XML_NODE *doc, const char *onDisk, size_t onDiskLength) {
    if (!path || !path[0] || !text || !spans || !doc) return ZEP_XML_ERR_INVALID_PARAM;
    XmlOutText out;
    uint32_t rc = XmlWritePreserved(text, length, spans, count, doc, &out);
    if (rc) return rc;
    if (!onDisk) {
        onDisk = text;
        onDiskLength = length;
    }
    rc = XmlFileStatus(KelFileReplaceUtf8(path, out.p, out.len, onDisk, onDiskLength));
    XmlOutFree(&out);
    return rc;
}
