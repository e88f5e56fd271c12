// SPDX-License-Identifier: MIT
// parse_model.cpp -- a slow, direct model of the parser's grammar (see parse_model.h).
//
// Written for clarity over speed: every search is strstr/strchr from the position at hand, every
// comparison strncmp against the literal, the tree a set of plain structs. It follows the
// library's rules as they are meant, including: every element closed at the end, names are
// words, a name is decoded once and split at the first colon of its decoded text, end tags
// match on decoded names, a UTF-8 byte order mark at the very start is passed over.
#include "parse_model.h"

#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

namespace {

// The grammar steps of the scanner below return 0 for success and a nonzero code to stop the run.
// NextToken instead returns a length, and the helpers CharRef and PutUtf8 give 0 for failure, so
// the sense has to be checked at each call.
const uint32_t kErr = 1;
const uint32_t kEnd = 2;  // a step that starts at the end of the input

// The flags keep an absent prefix or value apart from an empty one, as a null pointer does in the
// library's tree. An attribute written k="" has hasValue false, but one whose non-empty source
// decodes to nothing has it true and prints as ="".
struct MAttr {
    std::string prefix, name, value;
    bool hasPrefix = false, hasValue = false;
};

// Until its element is closed, name holds the whole decoded name, colon included, because the end
// tag is matched against that. Only then is it split into prefix and name.
struct MNode {
    std::string prefix, name, value;
    bool hasPrefix = false, hasValue = false;
    std::vector<MAttr> attrs;
    MNode *parent = nullptr, *next = nullptr, *prev = nullptr, *firstChild = nullptr, *lastChild = nullptr;
};

bool Starts(const char *p, const char *lit) { return strncmp(p, lit, strlen(lit)) == 0; }

bool IsSpace(char c) { return c == '\n' || c == '\t' || c == '\r' || c == ' '; }

// Takes a pointer, not a character, because three of the delimiters are longer: the slash in "a/b"
// belongs to the word, the one in "a/>" ends it. The zero test is needed since strchr also finds
// the terminator.
bool IsDelim(const char *p) {
    if (*p != 0 && strchr("<>=\"' \r\n\t", *p) != nullptr) return true;
    return Starts(p, "]]>") || Starts(p, "-->") || Starts(p, "/>");
}

// ---- Decoding ----

uint32_t PutUtf8(std::string &out, uint32_t cp) {
    // The lead byte carries the top bits and each further byte six more: 0xE9 gives 0xC0 | 3 and
    // 0x80 | 0x29, that is C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        return 0;
    }
    return 1;
}

// Reads a numeric reference within the n bytes at s and returns its code point, or 0 when it is
// none; 0 is free for this because it is not an allowed character. For "&#x41;" v goes 4, then 4 *
// 16 + 1 = 65, and consumed is 6.
uint32_t CharRef(const char *s, long *consumed, long n) {
    long i;
    uint32_t base;
    if (n >= 4 && Starts(s, "&#x")) {
        base = 16;
        i = 3;
    } else if (n >= 3 && Starts(s, "&#")) {
        base = 10;
        i = 2;
    } else {
        return 0;
    }
    uint32_t v = 0;
    if (s[i] == ';') return 0;
    for (;;) {
        int d = -1;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return 0;
        v = v * base + static_cast<uint32_t>(d);
        // Tested after every digit, so v stays small enough that the next multiplication cannot
        // wrap, however many digits follow.
        if (v > 0x10FFFF) return 0;
        ++i;
        // The end of the range closes a reference as a semicolon does, so "&#65" as the last four
        // bytes still gives 65.
        if (i == n) {
            *consumed = i;
            break;
        }
        if (s[i] == ';') {
            *consumed = i + 1;
            break;
        }
    }
    // The characters XML 1.0 allows: surrogates, 0xFFFE, 0xFFFF and the control characters other
    // than tab, LF and CR are refused even when written as references.
    bool ok = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
              (v >= 0x10000 && v <= 0x10FFFF);
    return ok ? v : 0;
}

// Appends the n bytes at p with each CRLF pair and each lone CR made one LF.
void AppendLines(std::string &out, const char *p, long n) {
    for (long i = 0; i < n; ++i) {
        if (p[i] != '\r') {
            out += p[i];
            continue;
        }
        out += '\n';
        // The bound comes first so that an LF just past the range is not taken as part of the
        // pair.
        if (i + 1 < n && p[i + 1] == '\n') ++i;
    }
}

// Decodes n bytes into out, which is cleared first and may hold a partial result on failure. The
// text must be zero-terminated, since the searches may look past n. A reference or section that
// crosses the end drives n below zero, and the last line turns that into a failure: "&lt;" with n
// = 3 leaves -1.
bool Decode(const char *src, long n, std::string &out) {
    static const char *const refs[5] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
    static const char chars[5] = {'&', '<', '>', '\'', '"'};
    out.clear();
    while (n > 0) {
        // Section content is copied without decoding references, though its line ends are still
        // normalized. For "<![CDATA[a&b]]>" c is 3 and 9 + 3 + 3 = 15 bytes are used up.
        if (Starts(src, "<![CDATA[")) {
            const char *e = strstr(src, "]]>");
            if (!e) return false;
            long c = e - (src + 9);
            if (c > n) return false;
            AppendLines(out, src + 9, c);
            src = e + 3;
            n -= 9 + c + 3;
            continue;
        }
        // Only a CR written directly is changed here. One written as "&#13;" takes the reference
        // path below and stays a CR.
        if (*src == '\r') {  // CRLF or a lone CR: one LF
            out += '\n';
            long k = n >= 2 && src[1] == '\n' ? 2 : 1;
            src += k;
            n -= k;
            continue;
        }
        if (*src != '&') {
            out += *src++;
            --n;
            continue;
        }
        int k = 0;
        for (; k < 5; ++k)
            if (Starts(src, refs[k])) break;
        if (k < 5) {
            out += chars[k];
            long len = static_cast<long>(strlen(refs[k]));
            src += len;
            n -= len;
            continue;
        }
        // What is left is a numeric reference or an error: a bare '&' and an unknown entity name
        // both make CharRef return 0.
        long consumed = 0;
        uint32_t cp = CharRef(src, &consumed, n);
        if (cp == 0 || !PutUtf8(out, cp)) return false;
        src += consumed;
        n -= consumed;
    }
    return n >= 0;
}

// ---- The scanner ----

struct Model {
    // cursor is the next unread byte, while tokenStart and tokenLen describe the last token and
    // keep their old values when NextToken stops before reading one.
    const char *cursor = nullptr;
    const char *tokenStart = nullptr;
    long tokenLen = 0;
    bool tokenSeen = false;
    // current is the element linked or closed last, and open tells which: if true, the next
    // element becomes its first child, otherwise its next sibling. pending is a node still waiting
    // for its start tag.
    MNode *current = nullptr, *pending = nullptr;
    bool open = false;
    int state = 0;  // 0 idle, 1 content, 2 attributes
    // A deque, because growing it at the end leaves the existing nodes in place and the raw links
    // between them stay valid.
    std::deque<MNode> nodes;
    MNode *doc = nullptr;

    void SkipSpace() {
        while (IsSpace(*cursor)) ++cursor;
    }

    uint32_t SkipPast(const char *lit) {
        const char *e = strstr(cursor, lit);
        if (!e) {
            cursor += strlen(cursor);
            return kErr;
        }
        cursor = e + strlen(lit);
        return 0;
    }

    // Skips any run of comments and processing instructions with the white space after each. White
    // space is skipped even when neither is found, so on success the cursor stands on a non-space
    // byte or the end.
    uint32_t SkipMisc() {
        for (;;) {
            bool done = false;
            if (Starts(cursor, "<!--")) {
                const char *e = strstr(cursor, "-->");
                // The end mark may not share dashes with the opening, so "<!-->" and "<!--->"
                // fail, and a dash may not stand right before it, as in "a--->". The empty comment
                // "<!---->" is exempt, because there e[-1] is the opening's own dash.
                if (!e || e < cursor + 4 || (e != cursor + 4 && e[-1] == '-')) return kErr;
                cursor = e + 3;
            } else if (Starts(cursor, "<?")) {
                if (SkipPast("?>")) return kErr;
            } else {
                done = true;
            }
            SkipSpace();
            if (done) return 0;
        }
    }

    // Finds the closing '>' by counting nested angle brackets, starting at 1 for the '<' already
    // passed. A double-quoted string is jumped over whole, so a bracket inside it does not count.
    // The cursor moves only on success.
    uint32_t SkipDoctype() {
        const char *p = cursor + 1;
        int depth = 1;
        for (;;) {
            if (depth == 0) {
                cursor = p;
                return 0;
            }
            if (*p == 0) return kErr;
            if (*p == '<') ++depth;
            else if (*p == '>') --depth;
            else if (*p == '"') {
                p = strchr(p + 1, '"');
                if (!p) return kErr;
            }
            ++p;
        }
    }

    // A return of 0 has two meanings. At the end of input, or on a bad comment or unterminated
    // section, the old token stays. At a lone '/', "]]>" or "-->", the token is set to that place
    // with length 0, which Step relies on for text that begins so.
    long NextToken() {
        if (!*cursor) return 0;
        if (SkipMisc()) return 0;
        if (!*cursor) return 0;
        long L = 0;
        char c = *cursor;
        if (c == '"' || c == '\'' || c == '=' || c == '>') {
            L = 1;
        } else if (c == '<' && !Starts(cursor, "<![CDATA[")) {
            L = cursor[1] == '/' ? 2 : 1;
        } else if (c == '/') {
            L = cursor[1] == '>' ? 2 : 0;
        } else {
            for (;;) {
                // Must come before the delimiter test, which would stop at the section's '<'. A
                // section is part of the word around it, so "a<![CDATA[>]]>b" is one token.
                if (Starts(cursor + L, "<![CDATA[")) {
                    const char *e = strstr(cursor + L, "]]>");
                    if (!e) return 0;
                    L = e + 3 - cursor;
                } else if (IsDelim(cursor + L) || cursor[L] == 0) {
                    break;
                } else {
                    ++L;
                }
            }
        }
        tokenStart = cursor;
        tokenLen = L;
        cursor += L;
        tokenSeen = true;
        return L;
    }

    bool TokenIsWord() const {
        if (tokenLen == 0) return false;
        if (Starts(tokenStart, "<![CDATA[")) return true;
        return strchr("\"'<=>", *tokenStart) == nullptr && !Starts(tokenStart, "/>");
    }

    bool Token(const char *lit) const {
        return tokenLen == static_cast<long>(strlen(lit)) && Starts(tokenStart, lit);
    }

    // Splits a decoded qualified name at its first colon.
    static bool Split(const std::string &q, std::string &prefix, bool &hasPrefix, std::string &name) {
        size_t k = q.find(':');
        if (k == std::string::npos) {
            name = q;
            return true;
        }
        // A colon at either end of the name is an error, but later colons belong to the name:
        // "a:b:c" gives prefix "a" and name "b:c".
        if (k == 0 || k == q.size() - 1) return false;
        prefix = q.substr(0, k);
        hasPrefix = true;
        name = q.substr(k + 1);
        return true;
    }

    // Compares with the unsplit name, so it has to run before Split is applied to n.
    bool EndNameMatches(const MNode *n) const {
        std::string decoded;
        return Decode(tokenStart, tokenLen, decoded) && decoded == n->name;
    }

    void LinkPending(bool openMode) {
        MNode *n = pending;
        // The very first element has nothing to be linked to. In <a><b/><c/></a>, b is linked
        // while a is open and becomes its child; b is self-closing, so c then becomes b's sibling
        // and a's new lastChild.
        if (!current) {
        } else if (open) {
            n->parent = current;
            current->firstChild = current->lastChild = n;
        } else {
            n->parent = current->parent;
            current->next = n;
            n->prev = current;
            if (current->parent && current->parent->lastChild == current) current->parent->lastChild = n;
        }
        current = n;
        pending = nullptr;
        open = openMode;
    }

    uint32_t StartTag() {
        if (NextToken() == 0 || !TokenIsWord()) return kErr;
        if (!Decode(tokenStart, tokenLen, pending->name)) return kErr;  // the whole name for now
        if (pending->name.empty()) return kErr;  // a name that decodes to nothing
        if (NextToken() == 0) return kErr;
        if (Token("/>")) {
            std::string q = pending->name;
            if (!Split(q, pending->prefix, pending->hasPrefix, pending->name)) return kErr;
            LinkPending(false);
            state = 0;
            return 0;
        }
        LinkPending(true);
        // Any token other than ">" is left for Attrs, which begins with the token already read and
        // rejects it if it is not a word.
        state = Token(">") ? 1 : 2;
        return 0;
    }

    uint32_t EndTag() {
        const char *endTag = tokenStart;
        if (NextToken() == 0 || !TokenIsWord()) return kErr;
        // With no element open, the tag closes the parent of the last closed one: after <a><b/>,
        // current is b and "</a>" moves up to a. With no parent left, the tag has nothing to
        // close.
        if (!open) {
            if (!current) return kErr;
            current = current->parent;
        }
        open = false;
        if (!current) return kErr;
        if (!EndNameMatches(current)) return kErr;
        std::string q = current->name;
        if (!Split(q, current->prefix, current->hasPrefix, current->name)) return kErr;
        // Non-blank content goes to Text, so only white space can stand between the last '>' and
        // this tag, and it becomes the value: "<a> </a>" gives " ", "<a></a>" no value.
        if (state == 1 && endTag[-1] != '>') {
            const char *gt = tokenStart - 1;
            while (*gt != '>') --gt;
            // A '>' found after the start of the end tag means that something such as a comment
            // stood before the name.
            if (gt > endTag) return kErr;
            if (!Decode(gt + 1, endTag - (gt + 1), current->value)) return kErr;
            current->hasValue = true;
        }
        SkipSpace();
        if (NextToken() == 0 || !Token(">")) return kErr;
        return 0;
    }

    uint32_t Attrs() {
        if (!TokenIsWord()) return kErr;
        for (;;) {
            // Each attribute needs white space before its name, so a="1"b="2" is refused.
            if (!IsSpace(tokenStart[-1])) return kErr;
            MAttr a;
            std::string q;
            if (!Decode(tokenStart, tokenLen, q) || q.empty() || !Split(q, a.prefix, a.hasPrefix, a.name)) return kErr;
            if (NextToken() == 0 || !Token("=")) return kErr;
            if (NextToken() == 0 || !(Token("\"") || Token("'"))) return kErr;
            // The value ends at the next quote of the kind that opened it and is searched as raw
            // text, so '>' and the other quote may stand inside.
            const char *close = strchr(cursor, *tokenStart);
            if (!close) return kErr;
            if (close > cursor) {
                if (!Decode(cursor, close - cursor, a.value)) return kErr;
                a.hasValue = true;
            }
            // Duplicates are compared after decoding and splitting, so two spellings of one name
            // still clash.
            for (const MAttr &b : current->attrs)
                if (b.hasPrefix == a.hasPrefix && b.prefix == a.prefix && b.name == a.name) return kErr;
            current->attrs.push_back(a);
            cursor = close + 1;
            if (NextToken() == 0) return kErr;
            if (*tokenStart == '<') return kErr;
            if (!IsDelim(tokenStart)) continue;
            break;
        }
        state = 1;
        if (Token("/>")) {
            std::string q = current->name;
            if (!Split(q, current->prefix, current->hasPrefix, current->name)) return kErr;
            // StartTag linked the element as open before its attributes were known, so a "/>"
            // found here has to close it.
            open = false;
            state = 0;
            return 0;
        }
        return Token(">") ? 0 : kErr;
    }

    // Reads an element's text together with its end tag, so EndTag does not run for it. Text after
    // a child fails on the open test: <a><b></b>x</a> is refused.
    uint32_t Text() {
        if (!open) return kErr;
        // Reading the token skipped the white space before it. Blanks are taken back, but the walk
        // stops at any other byte, so a line end followed by two blanks and "x" gives two blanks
        // and "x".
        const char *start = tokenStart;
        while (start[-1] == ' ') --start;
        const char *p = start;
        for (;;) {
            p = strchr(p, '<');
            if (!p) return kErr;
            if (!Starts(p, "<![CDATA[")) break;
            const char *e = strstr(p, "]]>");
            if (!e) return kErr;
            p = e + 3;
        }
        cursor = p;
        if (!Decode(start, p - start, current->value)) return kErr;
        current->hasValue = true;
        // Comments may stand between the text and its end tag, but a child element or more text
        // there is an error.
        if (NextToken() == 0 || !Starts(tokenStart, "</")) return kErr;
        if (NextToken() == 0 || !TokenIsWord()) return kErr;
        if (!EndNameMatches(current)) return kErr;
        std::string q = current->name;
        if (!Split(q, current->prefix, current->hasPrefix, current->name)) return kErr;
        if (NextToken() == 0 || !Token(">")) return kErr;
        open = false;
        state = 0;
        return 0;
    }

    uint32_t Step() {
        if (!*cursor) return kEnd;
        // Attrs works on the token StartTag read last, so no new one may be read first.
        if (state == 2) return Attrs();
        SkipSpace();
        long L = NextToken();
        // Only white space, comments or instructions were left, which is a normal end. A zero
        // length before the end is not yet an error: in "<a>/x</a>" the token is empty but
        // tokenStart is at the slash, and Text takes "/x" from there.
        if (L == 0 && !*cursor) return 0;
        if (!tokenSeen) return kErr;
        const char *p = tokenStart;
        // Besides a stray '>', this stops a bad comment after a finished tag: no token was read,
        // so p still points at that tag's '>'. The "/>" test below does the same after a
        // self-closing tag.
        if (*p == '>') return kErr;
        if (Starts(p, "</")) return EndTag();
        if (*p == '<' && !Starts(p, "<![CDATA[")) return StartTag();
        if (Starts(p, "/>")) return kErr;
        if (state != 1) return kErr;
        return Text();
    }

    // Accepts, in this order, a declaration, comments and instructions, one document type, and
    // comments and instructions again.
    uint32_t Prolog() {
        SkipSpace();
        if (Starts(cursor, "<?xml ")) {
            uint32_t rc = SkipPast("?>");
            SkipSpace();
            if (rc) return rc;
        }
        if (SkipMisc()) return kErr;
        if (Starts(cursor, "<!DOCTYPE") && SkipDoctype()) return kErr;
        SkipSpace();
        return SkipMisc();
    }

    bool Run(const char *text) {
        cursor = text;
        nodes.emplace_back();
        doc = pending = &nodes.back();
        uint32_t rc = Prolog();
        if (rc || !*cursor) return false;
        rc = Step();
        while (rc == 0 && *cursor) {
            // A node is made ahead of each step outside an attribute list and kept until a start
            // tag uses it. One may be left unlinked at the end, which does no harm as the tree is
            // read through links from doc.
            if (state != 2 && !pending) {
                nodes.emplace_back();
                pending = &nodes.back();
            }
            rc = Step();
        }
        if (rc == kEnd) rc = 0;
        // Both tests are needed: after "<a><b/>" nothing is open, but current is b, whose parent
        // was never closed. Several top-level elements are accepted.
        return rc == 0 && !open && current && !current->parent;
    }
};

// The bar keeps the split visible: "a:b:c" prints as "a|b:c", which a colon would hide.
void PrintName(std::string &out, bool hasPrefix, const std::string &prefix, const char *name) {
    if (hasPrefix) out += prefix + "|";
    out += name;
}

}  // namespace

bool ModelParse(const char *text, std::string *tree) {
    if (Starts(text, "\xEF\xBB\xBF")) text += 3;  // a UTF-8 byte order mark opens the text, if any
    if (!*text) return false;
    Model m;
    if (!m.Run(text)) return false;
    std::string &out = *tree;
    out.clear();
    const MNode *cur = m.doc;
    while (cur) {
        PrintName(out, cur->hasPrefix, cur->prefix, cur->name.c_str());
        if (!cur->attrs.empty()) {
            out += "{";
            for (size_t i = 0; i < cur->attrs.size(); ++i) {
                const MAttr &a = cur->attrs[i];
                if (i) out += " ";
                PrintName(out, a.hasPrefix, a.prefix, a.name.c_str());
                if (a.hasValue) out += "=\"" + a.value + "\"";
            }
            out += "}";
        }
        if (cur->hasValue) out += "=\"" + cur->value + "\"";
        if (cur->firstChild) {
            out += "(";
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) {
            cur = cur->parent;
            if (cur) out += ")";
        }
        if (cur) {
            out += cur->parent ? " " : " + ";
            cur = cur->next;
        }
    }
    return true;
}

// Must write exactly the format of ModelParse, since the two strings are compared whole; null
// pointers here take the part of the flags there. Parent links are followed on the way up, so they
// have to be intact.
std::string PrintTree(const ZEP_XML_NODE *doc) {
    std::string out;
    const ZEP_XML_NODE *cur = doc;
    while (cur) {
        PrintName(out, cur->prefix != nullptr, cur->prefix ? cur->prefix : "", cur->name);
        if (cur->firstAttr) {
            out += "{";
            for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) {
                if (a != cur->firstAttr) out += " ";
                PrintName(out, a->prefix != nullptr, a->prefix ? a->prefix : "", a->name);
                if (a->value) out += std::string("=\"") + a->value + "\"";
            }
            out += "}";
        }
        if (cur->value) out += std::string("=\"") + cur->value + "\"";
        if (cur->firstChild) {
            out += "(";
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) {
            cur = cur->parent;
            if (cur) out += ")";
        }
        if (cur) {
            out += cur->parent ? " " : " + ";
            cur = cur->next;
        }
    }
    return out;
}
