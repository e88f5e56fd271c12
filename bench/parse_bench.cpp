// SPDX-License-Identifier: MIT
// parse_bench.cpp -- kel_xml's parse, write and release times beside pugixml, RapidXML, tinyxml2,
// libxml2 and expat, and the table of time ratios to pugixml that sums them up.
//
// Every benchmark is named "<what>/<document>". The documents fit kel_xml's grammar (no mixed
// content): generated ones (about 10 MB of configuration-like, attribute-dense and text-heavy
// text, one 100,000 levels deep, one of 2 KB, and 1, 4 and 16 MB of the configuration-like kind
// for the growth of the costs) and real files of the machine, each skipped when absent or not
// accepted by ZEP_XML_ParseEx.
//
// After the runs the program prints each kel_xml time as a ratio to pugixml's in the same run
// (best of the repetitions): ParseEx, Parse with a bump allocator as hooks, and Parse with the
// standard allocator against load_buffer (each with the release of the tree, like pugixml's); Transform against save(format_raw) into a string;
// FreeNode against the release of pugixml's document. Run it pinned to one core, for example
//   taskset -c 3 build/bench/bench/parse_bench --benchmark_repetitions=5
// On a shared host whose speed comes and goes, many short rounds in random order
// (--benchmark_repetitions=20 --benchmark_min_time=0.05 --benchmark_enable_random_interleaving=true)
// let kel_xml's and pugixml's best rounds come from the same quiet spells.
// glibc is told to keep freed memory (no trimming, no mmap for big blocks), so that every round
// sees the same warm heap.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "zep_xml.h"

namespace {

// ---- Documents ----

std::string MakeConfig(size_t bytes) {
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
std::string MakeAttrs(size_t bytes) {
    std::string s = "<table>\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "<row";
        for (int k = 0; k < 12; ++k)
            s += " col" + std::to_string(k) + "=\"" + std::to_string(i * 12 + k) + "\"";
        s += "/>\n";
    }
    return s + "</table>\n";
}

std::string MakeText(size_t bytes) {
    std::string para;
    const char *words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    for (int i = 0; para.size() < 1500; ++i) para += std::string(words[i % 8]) + (i % 13 == 12 ? ".\n" : " ");
    std::string s = "<book>\n";
    for (int i = 0; s.size() < bytes; ++i)
        s += "  <p n=\"" + std::to_string(i) + "\">" + para + "&lt;end&gt; &amp; more</p>\n";
    return s + "</book>\n";
}

std::string MakeDeep(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<d i=\"" + std::to_string(i % 100) + "\">";
    s += "leaf";
    for (int i = 0; i < depth; ++i) s += "</d>";
    return s + "\n";
}

std::string ReadFile(const char *path) {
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

std::vector<Document> &Documents() {
    static std::vector<Document> docs;
    return docs;
}

void AddDocuments() {
    auto &docs = Documents();
    const size_t mb = 1u << 20;
    docs.push_back({"config", MakeConfig(10 * mb), false});
    docs.push_back({"attrs", MakeAttrs(10 * mb), false});
    docs.push_back({"text", MakeText(10 * mb), false});
    docs.push_back({"deep", MakeDeep(100000), true});
    docs.push_back({"2kb", MakeConfig(2048), false});
    const char *real[] = {"/usr/share/mime/packages/freedesktop.org.xml", "/etc/fonts/fonts.conf",
                          "/usr/share/xml/iso-codes/iso_639-3.xml", "/usr/share/X11/xkb/rules/evdev.xml"};
    for (const char *path : real) {
        std::string text = ReadFile(path);
        ZEP_XML_NODE *doc = nullptr;
        if (text.empty() || ZEP_XML_ParseEx(text.c_str(), &doc) != 0) continue;
        ZEP_XML_FreeNode(doc);
        const char *base = strrchr(path, '/') + 1;
        docs.push_back({base, text, false});
    }
    docs.push_back({"lin1", MakeConfig(1 * mb), false});
    docs.push_back({"lin4", MakeConfig(4 * mb), false});
    docs.push_back({"lin16", MakeConfig(16 * mb), false});
}

// ---- A bump allocator for the hooks ----
// Chunks of 64 MB, kept from round to round; free does nothing and BumpReset starts over. Blocks
// are aligned to 8 bytes, what the library's records need, so that short strings stay packed.

struct Bump {
    std::vector<char *> chunks;
    size_t chunk = 0;       // index of the chunk in use
    char *cur = nullptr;    // its next free byte
    char *limit = nullptr;  // its end
};
Bump g_bump;
const size_t kBumpChunk = 64u << 20;

// Moves to the next chunk (made on first use) and takes n bytes there.
void *BumpMallocSlow(size_t n) {
    if (g_bump.cur) ++g_bump.chunk;
    if (g_bump.chunk == g_bump.chunks.size()) {
        char *c = static_cast<char *>(malloc(kBumpChunk));
        if (!c) return nullptr;
        g_bump.chunks.push_back(c);
    }
    g_bump.cur = g_bump.chunks[g_bump.chunk] + n;
    g_bump.limit = g_bump.chunks[g_bump.chunk] + kBumpChunk;
    return g_bump.chunks[g_bump.chunk];
}

void *BumpMalloc(size_t n) {
    if (n > kBumpChunk) return nullptr;
    n = (n + 7) & ~static_cast<size_t>(7);
    if (n <= static_cast<size_t>(g_bump.limit - g_bump.cur)) {
        char *p = g_bump.cur;
        g_bump.cur = p + n;
        return p;
    }
    return BumpMallocSlow(n);
}

void *BumpCalloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void *p = BumpMalloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void BumpFree(void *) {}

void BumpReset() {
    g_bump.chunk = 0;
    g_bump.cur = g_bump.chunks.empty() ? nullptr : g_bump.chunks[0];
    g_bump.limit = g_bump.chunks.empty() ? nullptr : g_bump.chunks[0] + kBumpChunk;
}

// ---- Benchmarks ----

void Report(benchmark::State &state, const std::string &text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The parse and the release of the tree, as a host pays them (pugixml's load includes the
// release of its document too).
void KelParseEx(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_ParseEx(d->text.c_str(), &doc) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        ZEP_XML_FreeNode(doc);
    }
    ZEP_XML_NODE *doc = nullptr;  // the memory the document holds, per byte of its text
    if (ZEP_XML_ParseEx(d->text.c_str(), &doc) == 0) {
        size_t held = 0;
        for (const ZEP_XML_POOL *b = doc->pool; b; b = b->nextBlock) held += static_cast<size_t>(b->size);
        state.counters["held/byte"] = static_cast<double>(held) / static_cast<double>(d->text.size());
        ZEP_XML_FreeNode(doc);
    }
    Report(state, d->text);
}

// Parse and FreeNode through the hooks: a bump allocator (bump) or the standard functions.
void KelParse(benchmark::State &state, const Document *d, bool bump) {
    if (bump) ZEP_XML_RegMemFunc(BumpMalloc, BumpCalloc, BumpFree);
    for (auto _ : state) {
        BumpReset();
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_Parse(d->text.c_str(), &doc) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        ZEP_XML_FreeNode(doc);
    }
    if (bump) ZEP_XML_RegMemFunc(malloc, calloc, free);
    Report(state, d->text);
}

void KelTransform(benchmark::State &state, const Document *d) {
    ZEP_XML_NODE *doc = nullptr;
    if (ZEP_XML_ParseEx(d->text.c_str(), &doc) != 0) {
        state.SkipWithError("parse failed");
        return;
    }
    size_t out = 0;
    char *text = nullptr;
    if (ZEP_XML_Transform(doc, &text) == 0) {
        out = strlen(text);  // measured once, outside the timed rounds
        ZEP_XML_FreeMem(text);
    }
    for (auto _ : state) {
        text = nullptr;
        if (ZEP_XML_Transform(doc, &text) != 0) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(text[0]);
        ZEP_XML_FreeMem(text);
    }
    ZEP_XML_FreeNode(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out));
}

// FreeNode of an arena document alone.
void KelFree(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_ParseEx(d->text.c_str(), &doc) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        auto t0 = std::chrono::steady_clock::now();
        ZEP_XML_FreeNode(doc);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void PugiLoad(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(d->text.data(), d->text.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    Report(state, d->text);
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

void PugiSave(benchmark::State &state, const Document *d) {
    pugi::xml_document doc;
    if (!doc.load_buffer(d->text.data(), d->text.size())) {
        state.SkipWithError("parse failed");
        return;
    }
    size_t out = 0;
    for (auto _ : state) {
        StringWriter w;
        doc.save(w, "", pugi::format_raw);
        out = w.out.size();
        benchmark::DoNotOptimize(w.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out));
}

void PugiFree(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        auto *doc = new pugi::xml_document;
        if (!doc->load_buffer(d->text.data(), d->text.size())) state.SkipWithError("parse failed");
        auto t0 = std::chrono::steady_clock::now();
        delete doc;
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void RapidXml(benchmark::State &state, const Document *d) {
    std::vector<char> buf(d->text.size() + 1);
    for (auto _ : state) {
        std::copy(d->text.begin(), d->text.end(), buf.begin());  // RapidXML parses in place
        buf[d->text.size()] = '\0';
        rapidxml::xml_document<> doc;
        doc.parse<0>(buf.data());
        benchmark::DoNotOptimize(doc.first_node());
    }
    Report(state, d->text);
}

void TinyXml2(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.Parse(d->text.data(), d->text.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.FirstChild());
    }
    Report(state, d->text);
}

void Libxml2(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(d->text.data(), static_cast<int>(d->text.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc) state.SkipWithError("parse failed");
        xmlFreeDoc(doc);
    }
    Report(state, d->text);
}

void Expat(benchmark::State &state, const Document *d) {
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            p, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
        XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
        if (XML_Parse(p, d->text.data(), static_cast<int>(d->text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("parse failed");
        XML_ParserFree(p);
    }
    Report(state, d->text);
}

void RegisterAll() {
    for (const Document &doc : Documents()) {
        const Document *d = &doc;
        auto reg = [&](const char *what, auto fn) {
            return benchmark::RegisterBenchmark((std::string(what) + "/" + d->name).c_str(), fn, d)
                ->Unit(benchmark::kMillisecond);
        };
        bool lin = d->name.compare(0, 3, "lin") == 0;
        reg("pugixml.load", PugiLoad);
        reg("kel.ParseEx", KelParseEx);
        reg("pugixml.save", PugiSave);
        reg("kel.Transform", KelTransform);
        if (lin) continue;
        reg("kel.Parse.bump", [](benchmark::State &s, const Document *x) { KelParse(s, x, true); });
        reg("kel.Parse.malloc", [](benchmark::State &s, const Document *x) { KelParse(s, x, false); });
        // Only the release is timed, but every round parses first: a fixed count of rounds keeps
        // the untimed parses to about 20 MB of text.
        int64_t rounds = std::max<int64_t>(3, static_cast<int64_t>((20u << 20) / d->text.size()));
        reg("pugixml.free", PugiFree)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(rounds);
        reg("kel.FreeNode", KelFree)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(rounds);
        if (!d->deep) {  // the recursive parsers run out of stack or refuse the depth
            reg("rapidxml", RapidXml);
            reg("tinyxml2", TinyXml2);
            reg("libxml2", Libxml2);
        }
        reg("expat", Expat);
    }
}

// ---- The ratio table ----

// Passes every run on to the console and keeps the best time per iteration of each name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> best;  // seconds per iteration

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            double t = r.real_accumulated_time / static_cast<double>(r.iterations);
            std::string name = r.run_name.function_name;
            auto it = best.find(name);
            if (it == best.end() || t < it->second) best[name] = t;
        }
    }

    double Get(const std::string &what, const std::string &doc) const {
        auto it = best.find(what + "/" + doc);
        return it == best.end() ? -1 : it->second;
    }
};

void PrintTable(const RatioReporter &rep) {
    std::vector<std::string> cols;
    for (const Document &d : Documents())  // the documents that ran
        if (d.name.compare(0, 3, "lin") != 0 && (rep.Get("pugixml.load", d.name) > 0 || rep.Get("pugixml.save", d.name) > 0))
            cols.push_back(d.name);
    struct Row {
        const char *label;
        const char *what;
        const char *base;  // null: the time itself, in microseconds
    };
    const Row rows[] = {
        {"`ZEP_XML_ParseEx`", "kel.ParseEx", "pugixml.load"},
        {"`ZEP_XML_Parse` (bump hooks)", "kel.Parse.bump", "pugixml.load"},
        {"`ZEP_XML_Parse` (bump) / `ParseEx`", "kel.Parse.bump", "kel.ParseEx"},
        {"`ZEP_XML_Parse` (malloc)", "kel.Parse.malloc", "pugixml.load"},
        {"`ZEP_XML_Transform`", "kel.Transform", "pugixml.save"},
        {"`ZEP_XML_FreeNode`", "kel.FreeNode", "pugixml.free"},
        {"`ZEP_XML_FreeNode` (us)", "kel.FreeNode", nullptr},
        {"RapidXML", "rapidxml", "pugixml.load"},
        {"tinyxml2", "tinyxml2", "pugixml.load"},
        {"libxml2", "libxml2", "pugixml.load"},
        {"expat", "expat", "pugixml.load"},
        {"pugixml load_buffer (ms)", "pugixml.load", nullptr},
        {"pugixml save (ms)", "pugixml.save", nullptr},
    };
    std::string out = "\nTime relative to pugixml in the same run (best of rounds; above 1 = slower):\n\n|";
    for (const std::string &c : cols) out += " | " + c;
    out += " |\n|---";
    for (size_t i = 0; i < cols.size(); ++i) out += "|---";
    out += "|\n";
    bool any = false;
    for (const Row &row : rows) {
        std::string line = std::string("| ") + row.label;
        bool rowAny = false;
        for (const std::string &c : cols) {
            double t = rep.Get(row.what, c);
            double b = row.base ? rep.Get(row.base, c) : 1e-3;
            if (row.base == nullptr && std::string(row.what) == "kel.FreeNode") b = 1e-6;
            char cell[32] = "-";
            if (t > 0 && b > 0) {
                snprintf(cell, sizeof cell, row.base ? "%.2f" : "%.3g", t / b);
                rowAny = true;
            }
            line += std::string(" | ") + cell;
        }
        if (rowAny) out += line + " |\n";
        any = any || rowAny;
    }
    // Growth of the costs with the size: time at 4x and 16x the text over the time at 1x.
    for (const char *what : {"kel.ParseEx", "kel.Transform", "pugixml.load"}) {
        double t1 = rep.Get(what, "lin1"), t4 = rep.Get(what, "lin4"), t16 = rep.Get(what, "lin16");
        if (t1 <= 0 || t4 <= 0 || t16 <= 0) continue;
        char line[160];
        snprintf(line, sizeof line, "\n%s: 4x the text takes %.2fx the time, 16x takes %.2fx", what, t4 / t1,
                 t16 / t1);
        out += line;
        any = true;
    }
    if (any) fputs((out + "\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char **argv) {
    mallopt(M_TRIM_THRESHOLD, -1);  // keep freed memory: no trimming, no mmap for big blocks
    mallopt(M_MMAP_MAX, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    AddDocuments();
    RegisterAll();
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    PrintTable(rep);
    benchmark::Shutdown();
    return 0;
}
