/* SPDX-License-Identifier: MIT */
// roundtrip_check.h -- what a written text must read back as, shared by the writer's round-trip
// tests and its fuzz target.
//
// A tree is printed in a compact form, one line per element in document order: depth, qualified
// name, attributes (qualified name and value), and the value of an element without children
// (no value and an empty one print alike: the text cannot tell them apart). The form of the tree
// given to the writer, with the references its values hold decoded (the writer keeps them as
// references), must equal the form of the tree the parser reads back from the text, and the form
// libxml2 reads from it.
#ifndef KEL_XML_ROUNDTRIP_CHECK_H
#define KEL_XML_ROUNDTRIP_CHECK_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "xml_internal.h"
#include "xml_parse.h"

#ifdef KEL_XML_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace roundtrip {

// The value as the parser reads it back once the writer has kept its references.
inline std::string Decoded(const char *v) {
    std::string out;
    if (!v) return out;
    for (const char *p = v; *p;) {
        uint32_t code = 0;
        uint32_t len = *p == '&' ? XmlReadReference(p, &code) : 0;
        if (len == 0) {
            out += *p++;
            continue;
        }
        char utf8[4];
        out.append(utf8, XmlPutUtf8(utf8, code));
        p += len;
    }
    return out;
}

// s with every byte outside printable ASCII, '\\' and '|' written as \xHH.
inline std::string Quoted(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '|') {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Element {
    int depth;
    std::string qname;
    std::vector<std::pair<std::string, std::string>> attrs;
    bool leaf;
    std::string value;
};

inline std::string Print(std::vector<Element> elements, bool sortAttrs) {
    std::string out;
    for (Element &e : elements) {
        if (sortAttrs) std::sort(e.attrs.begin(), e.attrs.end());
        out += std::to_string(e.depth) + " <" + Quoted(e.qname) + ">";
        for (const auto &a : e.attrs) out += " " + Quoted(a.first) + "=|" + Quoted(a.second) + "|";
        if (e.leaf) out += " |" + Quoted(e.value) + "|";
        out += "\n";
    }
    return out;
}

inline std::string QName(const ZEP_XML_NODE *n) {
    std::string q = n->prefix ? std::string(n->prefix) + ":" : std::string();
    return q + (n->name ? n->name : "");
}

// Calls visit(element, depth) for start and each element below it in document order (start's
// siblings left out) until visit gives false; gives false then, else true.
template <class Visit>
bool WalkSubtree(const ZEP_XML_NODE *start, Visit visit) {
    const ZEP_XML_NODE *n = start;
    int depth = 0;
    while (n) {
        if (!visit(n, depth)) return false;
        if (n->firstChild) {
            n = n->firstChild;
            ++depth;
            continue;
        }
        while (n != start && !n->next) {
            n = n->parent;
            --depth;
        }
        n = n == start ? nullptr : n->next;
    }
    return true;
}

// Form of the subtree of start; with decode, values read as the writer's text gives them back.
inline std::string Form(const ZEP_XML_NODE *start, bool decode, bool sortAttrs = false) {
    auto value = [&](const char *v) { return decode ? Decoded(v) : std::string(v ? v : ""); };
    std::vector<Element> elements;
    WalkSubtree(start, [&](const ZEP_XML_NODE *n, int depth) {
        Element e{depth, QName(n), {}, n->firstChild == nullptr, n->firstChild ? "" : value(n->value)};
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) e.attrs.emplace_back(QName(a), value(a->value));
        elements.push_back(std::move(e));
        return true;
    });
    return Print(std::move(elements), sortAttrs);
}

// True when a name is one that libxml2 takes as it is: ASCII name characters, and nothing of the
// reserved "xml" names, whose attributes it reads as namespace declarations.
inline bool PlainXmlName(const char *s) {
    if (!s || !*s) return false;
    if ((s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'm' && (s[2] | 0x20) == 'l') return false;
    for (const char *p = s; *p; ++p) {
        char c = *p;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool more = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!letter && !(p != s && more)) return false;
        if (c == ':' && (p[1] == '\0' || p[1] == ':' || !((p[1] | 0x20) >= 'a' && (p[1] | 0x20) <= 'z')))
            return false;  // each part after a colon starts with a letter too
    }
    return true;
}

// True when the bytes are UTF-8 of characters that XML 1.0 text may hold.
inline bool XmlCharacters(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n]) return false;  // an overlong form
        bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                  (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok) return false;
        i += n;
    }
    return true;
}

// True when XML itself can carry the subtree of start: names that libxml2 takes as they are and
// values (as read back) of XML characters. Only such trees are compared with libxml2.
inline bool FitsXml(const ZEP_XML_NODE *start) {
    return WalkSubtree(start, [](const ZEP_XML_NODE *n, int) {
        if (!PlainXmlName(n->name) || (n->prefix && !PlainXmlName(n->prefix))) return false;
        if (!n->firstChild && !XmlCharacters(Decoded(n->value))) return false;
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next)
            if (!PlainXmlName(a->name) || (a->prefix && !PlainXmlName(a->prefix)) ||
                !XmlCharacters(Decoded(a->value)))
                return false;
        return true;
    });
}

#ifdef KEL_XML_HAVE_LIBXML2
// The form libxml2 reads from text (attributes sorted: it keeps namespace declarations apart), or
// false when it refuses the text.
inline bool LibxmlForm(const std::string &text, std::string *form) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "written.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) return false;
    auto qname = [](xmlNsPtr ns, const xmlChar *name) {
        std::string q = ns && ns->prefix ? std::string(reinterpret_cast<const char *>(ns->prefix)) + ":" : "";
        return q + reinterpret_cast<const char *>(name);
    };
    auto content = [](xmlNodePtr node) {
        xmlChar *c = xmlNodeGetContent(node);
        std::string s = c ? reinterpret_cast<const char *>(c) : "";
        xmlFree(c);
        return s;
    };
    std::vector<Element> elements;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr n = root;
    int depth = 0;
    while (n) {
        xmlNodePtr child = n->children;
        while (child && child->type != XML_ELEMENT_NODE) child = child->next;
        Element e{depth, qname(n->ns, n->name), {}, child == nullptr, child ? "" : content(n)};
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            e.attrs.emplace_back(qname(a->ns, a->name), content(reinterpret_cast<xmlNodePtr>(a)));
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            e.attrs.emplace_back(ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char *>(ns->prefix)) : "xmlns",
                                 reinterpret_cast<const char *>(ns->href));
        elements.push_back(std::move(e));
        if (child) {
            n = child;
            ++depth;
            continue;
        }
        for (;;) {
            if (n == root) {
                n = nullptr;
                break;
            }
            xmlNodePtr next = n->next;
            while (next && next->type != XML_ELEMENT_NODE) next = next->next;
            if (next) {
                n = next;
                break;
            }
            n = n->parent;
            --depth;
        }
    }
    xmlFreeDoc(doc);
    *form = Print(std::move(elements), true);
    return true;
}
#endif

}  // namespace roundtrip

#endif  // KEL_XML_ROUNDTRIP_CHECK_H
