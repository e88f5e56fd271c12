// SPDX-License-Identifier: MIT
// thread_bench.cpp -- ParseEx and FreeNode throughput with 1, 2, 4 and 8 threads at once.
//
// Every thread parses its own copy of a configuration-like document into an arena document and
// releases it, over and over. The library shares nothing between trees but the hook table, so
// the throughput should grow with the threads up to the machine's cores; the rate is per wall
// second (UseRealTime), summed over the threads.
#include <benchmark/benchmark.h>

#include <string>

#include "zep_xml.h"

namespace {

std::string MakeConfig(int records) {
    std::string s = "<?xml version=\"1.0\"?>\n<catalog>\n";
    for (int i = 0; i < records; ++i) {
        s += "  <item id=\"" + std::to_string(i) + "\" kind=\"part\" enabled=\"true\">\n";
        s += "    <name>Item number " + std::to_string(i) + "</name>\n";
        s += "    <price currency=\"EUR\">" + std::to_string(i * 3 % 1000) + "</price>\n";
        s += "  </item>\n";
    }
    return s + "</catalog>\n";
}

void BM_ParseExFree(benchmark::State &state) {
    const std::string text = MakeConfig(2000);  // about 250 KB, a copy per thread
    for (auto _ : state) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_ParseEx(text.c_str(), &doc) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        ZEP_XML_FreeNode(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseExFree)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
