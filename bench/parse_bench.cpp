// SPDX-License-Identifier: MIT
// parse_bench.cpp -- kel_xml's parse, release and write times beside pugixml, RapidXML, tinyxml2,
// libxml2 and expat, and the table of time ratios to pugixml that sums them up.
//
// Every benchmark is named "<what>/<document>". The documents (bench_docs.h) fit kel_xml's
// grammar: the long-standing generated shapes, shapes built to the densities measured on this
// machine's XML files (bench/DENSITIES.md), each about 10 MB (--kel_mb=N to change), one 100,000
// levels deep, one of 2 KB, 1, 4 and 16 MB of the configuration-like kind for the growth of the
// costs, and real files of the machine, each skipped when absent or not accepted by
// ZEP_XML_ParseEx.
//
// The parse and the release of a document are timed apart, for kel_xml's every variant and for
// every peer: a round parses a batch of copies (one for large documents, up to 128 for small
// ones, so that the clock's cost stays small), then releases them; the round's time is the
// parse, and the "free" counter is the release, both per batch. kel_xml is the shared library,
// linked the way the peers are.
//
// After the runs the program prints each time as a ratio to pugixml's in the same run (best of
// the repetitions). Run it pinned to one core, many short rounds in random order, so that the
// best rounds of every library come from the same quiet spells:
//   taskset -c 3 build/bench/bench/parse_bench --benchmark_repetitions=15 --benchmark_min_time=0.05
//     --benchmark_enable_random_interleaving=true   (one command line)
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
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "bench_docs.h"
#include "zep_xml.h"

namespace {

using bench::Document;

std::vector<Document> &Documents() {
    static std::vector<Document> docs;
    return docs;
}

void AddDocuments(size_t mb) {
    auto &docs = Documents();
    const size_t m = 1u << 20;
    docs = bench::GeneratedDocuments(mb * m, 100000);
    bench::AddRealFiles(docs);
    docs.push_back({"lin1", bench::MakeConfig(1 * m), false});
    docs.push_back({"lin4", bench::MakeConfig(4 * m), false});
    docs.push_back({"lin16", bench::MakeConfig(16 * m), false});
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

// Copies of a document parsed per round: enough for about 256 KB of text, at most 128.
size_t BatchOf(const Document *d) {
    return std::min<size_t>(128, std::max<size_t>(1, (256u << 10) / d->text.size()));
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs rounds of parse(i) for a batch of i, then release(i) for each; the round's time is the
// parses', the "free" counter the releases' (per round). prepare(i), untimed, comes first.
template <class Prepare, class Parse, class Release>
void ParseAndRelease(benchmark::State &state, const Document *d, Prepare prepare, Parse parse, Release release) {
    size_t batch = BatchOf(d);
    double freeTime = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < batch; ++i) prepare(i);
        auto t0 = Clock::now();
        for (size_t i = 0; i < batch; ++i)
            if (!parse(i)) {
                state.SkipWithError("parse failed");
                return;
            }
        auto t1 = Clock::now();
        for (size_t i = 0; i < batch; ++i) release(i);
        auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        freeTime += Seconds(t1, t2);
    }
    state.counters["free"] = benchmark::Counter(freeTime, benchmark::Counter::kAvgIterations);
    state.counters["batch"] = static_cast<double>(batch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * d->text.size()));
}

// kel_xml: ZEP_XML_ParseEx (arena), or ZEP_XML_Parse through the hooks, with a bump allocator
// (bump) or the standard functions; then ZEP_XML_FreeNode.
void KelParse(benchmark::State &state, const Document *d, bool arena, bool bump) {
    std::vector<ZEP_XML_NODE *> docs(BatchOf(d));
    if (bump) ZEP_XML_RegMemFunc(BumpMalloc, BumpCalloc, BumpFree);
    ParseAndRelease(
        state, d, [&](size_t i) { if (i == 0) BumpReset(); },
        [&](size_t i) {
            docs[i] = nullptr;
            return (arena ? ZEP_XML_ParseEx : ZEP_XML_Parse)(d->text.c_str(), &docs[i]) == 0;
        },
        [&](size_t i) { ZEP_XML_FreeNode(docs[i]); });
    if (bump) ZEP_XML_RegMemFunc(malloc, calloc, free);
    if (!arena) return;
    ZEP_XML_NODE *doc = nullptr;  // the memory the document holds, per byte of its text
    if (ZEP_XML_ParseEx(d->text.c_str(), &doc) == 0) {
        size_t held = 0;
        for (const ZEP_XML_POOL *b = doc->pool; b; b = b->nextBlock) held += static_cast<size_t>(b->size);
        state.counters["held/byte"] = static_cast<double>(held) / static_cast<double>(d->text.size());
        ZEP_XML_FreeNode(doc);
    }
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

// load_buffer into an empty document made before the clock starts; the release is its delete.
void PugiLoad(benchmark::State &state, const Document *d) {
    std::vector<std::unique_ptr<pugi::xml_document>> docs(BatchOf(d));
    ParseAndRelease(
        state, d, [&](size_t i) { docs[i].reset(new pugi::xml_document); },
        [&](size_t i) { return static_cast<bool>(docs[i]->load_buffer(d->text.data(), d->text.size())); },
        [&](size_t i) { docs[i].reset(); });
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

// RapidXML parses in place: the copy of the text is made before the clock starts.
void RapidXml(benchmark::State &state, const Document *d) {
    size_t batch = BatchOf(d);
    std::vector<std::vector<char>> bufs(batch, std::vector<char>(d->text.size() + 1));
    std::vector<std::unique_ptr<rapidxml::xml_document<>>> docs(batch);
    ParseAndRelease(
        state, d,
        [&](size_t i) {
            std::copy(d->text.begin(), d->text.end(), bufs[i].begin());
            bufs[i][d->text.size()] = '\0';
            docs[i].reset(new rapidxml::xml_document<>);
        },
        [&](size_t i) {
            docs[i]->parse<0>(bufs[i].data());
            return docs[i]->first_node() != nullptr;
        },
        [&](size_t i) { docs[i].reset(); });
}

void TinyXml2(benchmark::State &state, const Document *d) {
    std::vector<std::unique_ptr<tinyxml2::XMLDocument>> docs(BatchOf(d));
    ParseAndRelease(
        state, d, [&](size_t i) { docs[i].reset(new tinyxml2::XMLDocument); },
        [&](size_t i) { return docs[i]->Parse(d->text.data(), d->text.size()) == tinyxml2::XML_SUCCESS; },
        [&](size_t i) { docs[i].reset(); });
}

void Libxml2(benchmark::State &state, const Document *d) {
    std::vector<xmlDocPtr> docs(BatchOf(d));
    ParseAndRelease(
        state, d, [](size_t) {},
        [&](size_t i) {
            docs[i] = xmlReadMemory(d->text.data(), static_cast<int>(d->text.size()), "bench.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_HUGE);
            return docs[i] != nullptr;
        },
        [&](size_t i) { xmlFreeDoc(docs[i]); });
}

// expat builds no tree: its release is that of the parser.
void Expat(benchmark::State &state, const Document *d) {
    std::vector<XML_Parser> parsers(BatchOf(d));
    ParseAndRelease(
        state, d, [](size_t) {},
        [&](size_t i) {
            XML_Parser p = parsers[i] = XML_ParserCreate(nullptr);
            XML_SetElementHandler(
                p, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
            XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
            return XML_Parse(p, d->text.data(), static_cast<int>(d->text.size()), 1) == XML_STATUS_OK;
        },
        [&](size_t i) { XML_ParserFree(parsers[i]); });
}

void RegisterAll() {
    for (const Document &doc : Documents()) {
        const Document *d = &doc;
        auto reg = [&](const char *what, auto fn) {
            return benchmark::RegisterBenchmark((std::string(what) + "/" + d->name).c_str(), fn, d)
                ->Unit(benchmark::kMillisecond);
        };
        bool lin = d->name.compare(0, 3, "lin") == 0;
        reg("pugixml.load", PugiLoad)->UseManualTime();
        reg("kel.ParseEx", [](benchmark::State &s, const Document *x) { KelParse(s, x, true, false); })->UseManualTime();
        reg("pugixml.save", PugiSave);
        reg("kel.Transform", KelTransform);
        if (lin) continue;
        reg("kel.Parse.bump", [](benchmark::State &s, const Document *x) { KelParse(s, x, false, true); })->UseManualTime();
        reg("kel.Parse.malloc", [](benchmark::State &s, const Document *x) { KelParse(s, x, false, false); })
            ->UseManualTime();
        if (!d->deep) {  // the recursive parsers run out of stack or refuse the depth
            reg("rapidxml", RapidXml)->UseManualTime();
            reg("tinyxml2", TinyXml2)->UseManualTime();
            reg("libxml2", Libxml2)->UseManualTime();
        }
        reg("expat", Expat)->UseManualTime();
    }
}

// ---- The ratio table ----

// Passes every run on to the console and keeps, per name, the best time per round and the best
// release time per round (the "free" counter), each over the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> best;  // seconds per round, by "<what>/<doc>"; "...#free" for the release

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            std::string name = r.run_name.function_name;
            Keep(name, r.real_accumulated_time / static_cast<double>(r.iterations));
            auto f = r.counters.find("free");
            if (f != r.counters.end()) Keep(name + "#free", f->second.value);
        }
    }

    double Get(const std::string &what, const std::string &doc) const {
        std::string key = what, tag;
        size_t hash = key.find('#');
        if (hash != std::string::npos) {
            tag = key.substr(hash);
            key.resize(hash);
        }
        if (tag == "#sum") {  // parse and release together
            double a = Get(key, doc), b = Get(key + "#free", doc);
            return a > 0 && b > 0 ? a + b : -1;
        }
        auto it = best.find(key + "/" + doc + tag);
        return it == best.end() ? -1 : it->second;
    }

  private:
    void Keep(const std::string &key, double t) {
        auto it = best.find(key);
        if (it == best.end() || t < it->second) best[key] = t;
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
        const char *base;  // null: the time itself, in milliseconds per round
    };
    const Row rows[] = {
        {"`ZEP_XML_ParseEx` parse", "kel.ParseEx", "pugixml.load"},
        {"`ZEP_XML_ParseEx` parse + FreeNode", "kel.ParseEx#sum", "pugixml.load#sum"},
        {"`ZEP_XML_Parse` (bump hooks) parse", "kel.Parse.bump", "pugixml.load"},
        {"`ZEP_XML_Parse` (bump) / `ParseEx`", "kel.Parse.bump", "kel.ParseEx"},
        {"`ZEP_XML_Parse` (malloc) parse", "kel.Parse.malloc", "pugixml.load"},
        {"`ZEP_XML_Parse` (malloc) parse + FreeNode", "kel.Parse.malloc#sum", "pugixml.load#sum"},
        {"`ZEP_XML_Transform`", "kel.Transform", "pugixml.save"},
        {"`ZEP_XML_FreeNode` (arena)", "kel.ParseEx#free", "pugixml.load#free"},
        {"`ZEP_XML_FreeNode` (bump hooks)", "kel.Parse.bump#free", "pugixml.load#free"},
        {"`ZEP_XML_FreeNode` (malloc)", "kel.Parse.malloc#free", "pugixml.load#free"},
        {"RapidXML parse", "rapidxml", "pugixml.load"},
        {"RapidXML free", "rapidxml#free", "pugixml.load#free"},
        {"tinyxml2 parse", "tinyxml2", "pugixml.load"},
        {"tinyxml2 free", "tinyxml2#free", "pugixml.load#free"},
        {"libxml2 parse", "libxml2", "pugixml.load"},
        {"libxml2 free", "libxml2#free", "pugixml.load#free"},
        {"expat parse", "expat", "pugixml.load"},
        {"expat free (parser)", "expat#free", "pugixml.load#free"},
        {"pugixml load_buffer (ms)", "pugixml.load", nullptr},
        {"pugixml free (ms)", "pugixml.load#free", nullptr},
        {"pugixml save (ms)", "pugixml.save", nullptr},
        {"`ZEP_XML_ParseEx` (ms)", "kel.ParseEx", nullptr},
        {"`ZEP_XML_FreeNode` arena (ms)", "kel.ParseEx#free", nullptr},
    };
    std::string out = "\nTime relative to pugixml in the same run (best of rounds; above 1 = slower; "
                      "parse and release of a small document timed per batch of copies, its ms rows too):\n\n|";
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
    size_t mb = 10;
    for (int i = 1; i < argc; ++i) {  // our own flag, taken out before the library's are read
        if (strncmp(argv[i], "--kel_mb=", 9) != 0) continue;
        mb = std::max<size_t>(1, strtoull(argv[i] + 9, nullptr, 10));
        for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    AddDocuments(mb);
    RegisterAll();
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    PrintTable(rep);
    benchmark::Shutdown();
    return 0;
}
