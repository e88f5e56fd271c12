// SPDX-License-Identifier: MIT
// insn_probe.cpp -- the operations whose instructions bench/instructions.sh counts under callgrind.
//
// Run under `valgrind --tool=callgrind --collect-atstart=no`, the program collects only the
// operation being measured: for every document it runs each operation once uncollected (lazy
// binding, the first growth of the heap), then `reps` times collected, and dumps the counts with
// a label "op|document|reps|units" that the script reads back:
//   kel.parse / kel.free           ZEP_XML_ParseEx and the FreeNode of its document
//   kel0.parse / kel0.free         the same with the arena's blocks taken from memory zeroed
//                                  beforehand, so that calloc's clearing is not counted
//   kel.write                      ZEP_XML_Transform (the release of the text not counted)
//   pugi.parse / pugi.free         pugixml load_buffer into an empty document, and its release
//   pugi.write                     save(format_raw) into a string (its release not counted)
// The statically linked probe also counts the decoders alone on the pairs of unit documents:
//   dec.complete / dec.fast        XmlDecode / XmlDecodeSpan of the whole text as one span
// Besides the documents of the tables it measures pairs of documents that differ in one thing
// (twice the elements, six attributes more per element, references in place of plain bytes of
// the same length, 64 more bytes of text per element), from which the script derives the cost of
// one element, one attribute, one reference and one byte of text.
//
//   insn_probe [--size BYTES] [--depth N] [--reps N] [--units N] [--only kel|pugi] [--write DIR]
// --write DIR stores the generated documents there and exits (for bench/densities.py).
#include <sys/mman.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench_docs.h"
#include "zep_xml.h"
#if defined(KEL_BENCH_INTERNAL)
#include "xml_decode_fast.h"
#endif

namespace {

// ---- Arena blocks from zeroed memory ----
// A bump region of fresh anonymous pages (zero without any clearing); it is cleared again,
// uncollected, before each collected round. The free hook leaves its blocks alone.
char *g_zone = nullptr;
size_t g_zoneSize = 0;
size_t g_zoneUsed = 0;

void *ZoneCalloc(size_t count, size_t size) {
    size_t n = (count * size + 15) & ~static_cast<size_t>(15);
    if (size && count > SIZE_MAX / size) return nullptr;
    if (n > g_zoneSize - g_zoneUsed) return calloc(count, size);
    void *p = g_zone + g_zoneUsed;
    g_zoneUsed += n;
    return p;
}

void ZoneFree(void *p) {
    if (static_cast<char *>(p) >= g_zone && static_cast<char *>(p) < g_zone + g_zoneSize) return;
    free(p);
}

void ZoneReset() {
    memset(g_zone, 0, g_zoneUsed);
    g_zoneUsed = 0;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

// Collects the instructions of fn() run `reps` times and dumps them under `label`; `before` runs
// uncollected ahead of every round, `after` behind it.
template <class Before, class Fn, class After>
void Collect(const std::string &label, int reps, Before before, Fn fn, After after) {
    before();  // the uncollected first round
    fn();
    after();
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < reps; ++i) {
        before();
        CALLGRIND_TOGGLE_COLLECT;
        fn();
        CALLGRIND_TOGGLE_COLLECT;
        after();
    }
    CALLGRIND_DUMP_STATS_AT(label.c_str());
}

void Nothing() {}

void MeasureKel(const bench::Document &d, int reps, const std::string &tail, bool zeroed) {
    const char *p = zeroed ? "kel0." : "kel.";
    if (zeroed) ZEP_XML_RegMemFunc(malloc, ZoneCalloc, ZoneFree);
    ZEP_XML_NODE *doc = nullptr;
    auto reset = [&] {
        if (zeroed) ZoneReset();
    };
    auto release = [&] {
        ZEP_XML_FreeNode(doc);
        doc = nullptr;
    };
    auto parse = [&] {
        if (ZEP_XML_ParseEx(d.text.c_str(), &doc) != 0) {
            fprintf(stderr, "ParseEx refused %s\n", d.name.c_str());
            exit(1);
        }
    };
    Collect(std::string(p) + "parse|" + tail, reps, reset, parse, release);
    Collect(std::string(p) + "free|" + tail, reps, [&] { reset(); parse(); }, release, Nothing);
    if (!zeroed) {
        parse();
        char *out = nullptr;
        Collect(std::string(p) + "write|" + tail, reps, Nothing, [&] { ZEP_XML_Transform(doc, &out); },
                [&] {
                    ZEP_XML_FreeMem(out);
                    out = nullptr;
                });
        release();
    }
    if (zeroed) ZEP_XML_RegMemFunc(malloc, calloc, free);
}

void MeasurePugi(const bench::Document &d, int reps, const std::string &tail) {
    pugi::xml_document *doc = nullptr;
    Collect("pugi.parse|" + tail, reps, [&] { doc = new pugi::xml_document; },
            [&] { doc->load_buffer(d.text.data(), d.text.size()); }, [&] { delete doc; });
    Collect("pugi.free|" + tail, reps,
            [&] {
                doc = new pugi::xml_document;
                doc->load_buffer(d.text.data(), d.text.size());
            },
            [&] { delete doc; }, Nothing);
    pugi::xml_document keep;
    keep.load_buffer(d.text.data(), d.text.size());
    StringWriter *w = nullptr;
    Collect("pugi.write|" + tail, reps, [&] { w = new StringWriter; }, [&] { keep.save(*w, "", pugi::format_raw); },
            [&] { delete w; });
}

#if defined(KEL_BENCH_INTERNAL)
void MeasureDecoders(const bench::Document &d, int reps, const std::string &tail) {
    std::vector<char> out(d.text.size() + 1);
    size_t len = 0;
    size_t first = d.text.find_first_of("&<\r");
    if (first == std::string::npos) first = d.text.size();
    Collect("dec.complete|" + tail, reps, Nothing,
            [&] { XmlDecode(out.data(), d.text.data(), static_cast<int64_t>(d.text.size()), &len); }, Nothing);
    Collect("dec.fast|" + tail, reps, Nothing,
            [&] { XmlDecodeSpan(out.data(), d.text.data(), d.text.size(), first, &len); }, Nothing);
}
#endif

// The pairs of documents for the costs per unit; `units` is the count of elements each
// difference is spread over, the script's divisor.
std::vector<bench::Document> UnitDocuments(int n) {
    auto repeat = [n](const std::string &piece, int times) {
        std::string s = "<r>\n";
        for (int i = 0; i < n * times; ++i) s += piece;
        return s + "</r>\n";
    };
    const std::string attrs6 = " a0=\"v0000\" a1=\"v0001\" a2=\"v0002\" a3=\"v0003\" a4=\"v0004\" a5=\"v0005\"";
    // Seven references in the text and two in an attribute value, and the same lengths in letters.
    const std::string refs = "<e v=\"x&amp;y&#65;z\">a&amp;b&lt;c&gt;d&quot;e&apos;f&#233;g&#x2014;h</e>\n";
    std::string plain = refs;
    for (size_t i = 0; i < plain.size(); ++i)
        if (plain[i] == '&' || plain[i] == ';' || plain[i] == '#') plain[i] = 'q';
    const std::string words = "alpha beta gamma delta epsilon ze";  // 32 bytes
    return {{"u.elem1", repeat("<e/>\n", 1), false},
            {"u.elem2", repeat("<e/>\n", 2), false},
            {"u.attr6", repeat("<e" + attrs6 + "/>\n", 1), false},
            {"u.plain", repeat(plain, 1), false},
            {"u.refs", repeat(refs, 1), false},
            {"u.text32", repeat("<e>" + words + "</e>\n", 1), false},
            {"u.text96", repeat("<e>" + words + words + words + "</e>\n", 1), false}};
}

// Elements of a document, for the per-element column: the '<' that no '/', '?' or '!' follows,
// outside comments and CDATA sections.
size_t CountElements(const std::string &t) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '<') continue;
        const char *close = t.compare(i, 9, "<![CDATA[") == 0 ? "]]>" : t.compare(i, 4, "<!--") == 0 ? "-->" : nullptr;
        if (close) {
            size_t e = t.find(close, i + 4);
            if (e == std::string::npos) break;
            i = e;
            continue;
        }
        if (t[i + 1] != '/' && t[i + 1] != '?' && t[i + 1] != '!') ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    size_t size = 256u << 10;
    int depth = 10000, reps = 2, units = 10000;
    const char *only = nullptr, *writeDir = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--size") size = strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--depth") depth = atoi(argv[i + 1]);
        else if (a == "--reps") reps = atoi(argv[i + 1]);
        else if (a == "--units") units = atoi(argv[i + 1]);
        else if (a == "--only") only = argv[i + 1];
        else if (a == "--write") writeDir = argv[i + 1];
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<bench::Document> docs = bench::GeneratedDocuments(size, depth);
    if (writeDir) {
        for (const bench::Document &d : docs) {
            std::string path = std::string(writeDir) + "/" + d.name + ".xml";
            FILE *f = fopen(path.c_str(), "wb");
            if (!f || fwrite(d.text.data(), 1, d.text.size(), f) != d.text.size()) return 1;
            fclose(f);
        }
        return 0;
    }
    bench::AddRealFiles(docs);
    for (bench::Document &d : UnitDocuments(units)) docs.push_back(std::move(d));

    g_zoneSize = size_t(1) << 30;  // address space only: untouched pages cost nothing
    g_zone = static_cast<char *>(mmap(nullptr, g_zoneSize, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (g_zone == MAP_FAILED) return 1;

    bool kel = !only || strcmp(only, "kel") == 0, pugi = !only || strcmp(only, "pugi") == 0;
    for (const bench::Document &d : docs) {
        size_t elements = CountElements(d.text);
        std::string tail = d.name + "|" + std::to_string(reps) + "|" + std::to_string(units) + "|" +
                           std::to_string(d.text.size()) + "|" + std::to_string(elements);
        if (kel) {
            MeasureKel(d, reps, tail, false);
            MeasureKel(d, reps, tail, true);
        }
        if (pugi) MeasurePugi(d, reps, tail);
#if defined(KEL_BENCH_INTERNAL)
        if (d.name == "u.refs" || d.name == "u.plain") MeasureDecoders(d, reps, tail);
#endif
    }
    return 0;
}
