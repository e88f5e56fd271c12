// SPDX-License-Identifier: MIT
// bench_docs.h -- the documents every benchmark program parses and writes.
//
// Two kinds of generated documents, all within kel_xml's grammar (no mixed content):
//  - the long-standing shapes: "config" (records of three attributes with short texts, one
//    "&amp;" per record), "attrs" (rows of 12 attributes), "text" (1.5 KB paragraphs), "deep"
//    (100,000 nested elements) and "2kb";
//  - shapes whose densities were measured on this machine's own XML files (bench/DENSITIES.md
//    gives the figures and the command that measured them): "cfg-real" (the configuration and
//    catalogue files of mime, xkb, fontconfig and maven), "attr-real" (the iso-codes tables) and
//    "text-real" (dbus, polkit and glib schema files, with their CDATA sections).
// Every generator is deterministic (a fixed seed), so callgrind counts repeat exactly.
#ifndef KEL_BENCH_DOCS_H
#define KEL_BENCH_DOCS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zep_xml.h"

namespace bench {

inline std::string MakeConfig(size_t bytes) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "  <item id=\"" + std::to_string(i) + "\" kind=\"part\" enabled=\"true\">\n";
        s += "    <name>Item number " + std::to_string(i) + "</name>\n";
        s += "    <price currency=\"EUR\">" + std::to_string(i * 3 % 1000) + ".50</price>\n";
        s += "    <tags><tag>a</tag><tag>b&amp;c</tag><empty/></tags>\n";
        s += "  </item>\n";
    }
    return s + "</catalog>\n";
}

// Elements of 12 attributes each, past the size where a short list is compared pair by pair.
inline std::string MakeAttrs(size_t bytes) {
    std::string s = "<table>\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "<row";
        for (int k = 0; k < 12; ++k) s += " col" + std::to_string(k) + "=\"" + std::to_string(i * 12 + k) + "\"";
        s += "/>\n";
    }
    return s + "</table>\n";
}

inline std::string MakeText(size_t bytes) {
    std::string para;
    const char *words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    for (int i = 0; para.size() < 1500; ++i) para += std::string(words[i % 8]) + (i % 13 == 12 ? ".\n" : " ");
    std::string s = "<book>\n";
    for (int i = 0; s.size() < bytes; ++i)
        s += "  <p n=\"" + std::to_string(i) + "\">" + para + "&lt;end&gt; &amp; more</p>\n";
    return s + "</book>\n";
}

inline std::string MakeDeep(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<d i=\"" + std::to_string(i % 100) + "\">";
    s += "leaf";
    for (int i = 0; i < depth; ++i) s += "</d>";
    return s + "\n";
}

// ---- Shapes with measured densities ----

// The figures a generated document is built to; DENSITIES.md lists the measured ones they come
// from. A record is a container element (with its attributes) holding `leaves` elements, each
// with attributes and a text; containers nest `depth - 2` deep below the root.
struct Shape {
    const char *name;
    int depth;              // levels from the root to a leaf, the root counted
    int leaves;             // leaf elements per record
    double containerAttrs;  // attributes per container element
    double leafAttrs;       // attributes per leaf element
    int valueBytes;         // mean length of an attribute value
    double textFraction;    // share of the leaves that hold a text
    int textBytes;          // mean length of a text
    double refsPerKB;       // references (entities and numeric ones) per KB of document
    double cdataPerKB;      // texts written as a CDATA section, per KB of document
};

// Configuration files (mime, xkb, fontconfig, maven): 18.8 elements/KB, 0.66 attributes per
// element, texts of 17.9 bytes in 0.76 of the elements, mean depth 3.75, 0.06 references/KB.
inline constexpr Shape kCfgReal = {"cfg-real", 4, 8, 1.6, 0.425, 14, 0.95, 17, 0.06, 0.0};
// Attribute tables (iso-codes): 8.1 elements/KB, 5.87 attributes per element, no text, depth 2.
inline constexpr Shape kAttrReal = {"attr-real", 2, 1, 0.0, 5.87, 13, 0.0, 0, 0.0, 0.0};
// Descriptions (dbus, polkit, glib schemas): 11.6 elements/KB, 0.75 attributes per element,
// texts of 51.5 bytes in 0.66 of the elements, mean depth 3.9, 0.01 references/KB, 0.086 CDATA/KB.
inline constexpr Shape kTextReal = {"text-real", 4, 6, 1.5, 0.5, 24, 0.88, 50, 0.01, 0.086};

// A small deterministic generator (xorshift), so that every run builds the same bytes.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // A count whose mean is `mean`: its whole part, plus one with the chance of its fraction.
    int Count(double mean) {
        int whole = static_cast<int>(mean);
        double frac = mean - whole;
        return whole + (static_cast<double>(Next() % 1000) < frac * 1000 ? 1 : 0);
    }
    // A length in [mean/2, 3*mean/2].
    int Around(int mean) { return mean <= 1 ? mean : mean / 2 + static_cast<int>(Next() % static_cast<uint64_t>(mean + 1)); }
};

// Writes `n` bytes of word-like text; a reference replaces a word whenever the document's
// reference budget (*refDebt) has reached one.
inline void Words(std::string &s, Rng &rng, int n, double *refDebt, bool attr) {
    static const char *const words[] = {"name", "value", "system", "default", "mode", "user", "the", "of",
                                        "service", "type", "file", "access", "and", "to", "data", "path"};
    static const char *const refs[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#233;", "&#x2014;"};
    size_t stop = s.size() + static_cast<size_t>(n);
    bool first = true;
    while (s.size() < stop) {
        if (!first) s += ' ';
        first = false;
        if (*refDebt >= 1.0) {
            const char *r = refs[rng.Next() % 7];
            if (attr && (r[1] == 'q' || r[1] == 'a')) r = "&amp;";  // the quote is a value's own
            s += r;
            *refDebt -= 1.0;
        } else {
            s += words[rng.Next() % 16];
        }
    }
}

inline std::string MakeShape(const Shape &sh, size_t bytes) {
    Rng rng;
    double refDebt = 0, cdataDebt = 0;
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(sh.name) + ">\n";
    auto attrs = [&](double mean) {
        int n = rng.Count(mean);
        for (int k = 0; k < n; ++k) {
            s += " a" + std::to_string(k) + "=\"";
            Words(s, rng, rng.Around(sh.valueBytes), &refDebt, true);
            s += '"';
        }
    };
    for (int rec = 0; s.size() < bytes; ++rec) {
        size_t before = s.size();
        std::string indent = "  ";
        for (int d = 2; d < sh.depth; ++d) {  // the containers of this record
            s += indent + "<group";
            attrs(sh.containerAttrs);
            s += ">\n";
            indent += "  ";
        }
        for (int l = 0; l < sh.leaves; ++l) {
            s += indent + "<entry";
            attrs(sh.leafAttrs);
            if (static_cast<double>(rng.Next() % 1000) >= sh.textFraction * 1000) {
                s += "/>\n";
                continue;
            }
            s += '>';
            bool cdata = cdataDebt >= 1.0;
            if (cdata) {
                s += "<![CDATA[";
                cdataDebt -= 1.0;
                double none = 0;
                Words(s, rng, rng.Around(sh.textBytes), &none, false);
                s += " <b>&</b>]]>";
            } else {
                Words(s, rng, rng.Around(sh.textBytes), &refDebt, false);
            }
            s += "</entry>\n";
        }
        for (int d = sh.depth - 1; d >= 2; --d) {
            indent.resize(indent.size() - 2);
            s += indent + "</group>\n";
        }
        double kb = static_cast<double>(s.size() - before) / 1024.0;
        refDebt += kb * sh.refsPerKB;
        cdataDebt += kb * sh.cdataPerKB;
    }
    return s + "</" + sh.name + ">\n";
}

inline std::string ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Document {
    std::string name;
    std::string text;
    bool deep;  // too deep for the recursive peers (RapidXML, tinyxml2, libxml2)
};

// Real files of a Debian machine that the tables include when present.
inline const char *const kRealFiles[] = {"/usr/share/mime/packages/freedesktop.org.xml", "/etc/fonts/fonts.conf",
                                         "/usr/share/xml/iso-codes/iso_639-3.xml",
                                         "/usr/share/X11/xkb/rules/evdev.xml"};

// Appends the real files of kRealFiles that exist and that ZEP_XML_ParseEx accepts, each named
// by its file name.
inline void AddRealFiles(std::vector<Document> &docs) {
    for (const char *path : kRealFiles) {
        std::string text = ReadFile(path);
        ZEP_XML_NODE *doc = nullptr;
        if (text.empty() || ZEP_XML_ParseEx(text.c_str(), &doc) != 0) continue;
        ZEP_XML_FreeNode(doc);
        docs.push_back({strrchr(path, '/') + 1, text, false});
    }
}

// The generated documents of the tables, each about `bytes` long (deep: `depth` levels).
inline std::vector<Document> GeneratedDocuments(size_t bytes, int depth) {
    return {{"config", MakeConfig(bytes), false},        {"attrs", MakeAttrs(bytes), false},
            {"text", MakeText(bytes), false},            {"cfg-real", MakeShape(kCfgReal, bytes), false},
            {"attr-real", MakeShape(kAttrReal, bytes), false}, {"text-real", MakeShape(kTextReal, bytes), false},
            {"deep", MakeDeep(depth), true},             {"2kb", MakeConfig(2048), false}};
}

}  // namespace bench

#endif  // KEL_BENCH_DOCS_H
