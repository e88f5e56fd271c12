// SPDX-License-Identifier: MIT
// parse_bench.cpp -- parse speed of kel_xml beside other XML parsers.
//
// Each benchmark parses the same in-memory text into the parser's own tree (expat, a streaming
// parser, only runs its callbacks) and releases it. The documents are generated so that they fit
// kel_xml's grammar (no mixed content): a configuration-like file of small elements with
// attributes, a text-heavy one, and one element with many attributes.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <tinyxml2.h>

#include <pugixml.hpp>
#include <string>
#include <vector>
#include <rapidxml/rapidxml.hpp>

#include "zep_xml.h"

namespace {

std::string MakeConfig(int records) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    for (int i = 0; i < records; ++i) {
        s += "  <item id=\"" + std::to_string(i) + "\" kind=\"part\" enabled=\"true\">\n";
        s += "    <name>Item number " + std::to_string(i) + "</name>\n";
        s += "    <price currency=\"EUR\">" + std::to_string(i * 3 % 1000) + ".50</price>\n";
        s += "    <tags><tag>a</tag><tag>b&amp;c</tag><empty/></tags>\n";
        s += "  </item>\n";
    }
    return s + "</catalog>\n";
}

std::string MakeText(int records) {
    std::string para(400, 'x');
    for (size_t i = 7; i < para.size(); i += 8) para[i] = ' ';
    std::string s = "<book>\n";
    for (int i = 0; i < records; ++i)
        s += "  <p n=\"" + std::to_string(i) + "\">" + para + " &lt;end&gt;</p>\n";
    return s + "</book>\n";
}

std::string MakeAttrs(int n) {
    std::string s = "<e";
    for (int i = 0; i < n; ++i)
        s += " attribute" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"";
    return s + "/>";
}

const std::string &Doc(int which) {
    static const std::string docs[3] = {MakeConfig(20000), MakeText(5000), MakeAttrs(50000)};
    return docs[which];
}

void Report(benchmark::State &state, const std::string &text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_KelParse(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_Parse(text.c_str(), &doc) != 0) state.SkipWithError("parse failed");
        ZEP_XML_FreeNode(doc);
    }
    Report(state, text);
}

void BM_KelParseEx(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_ParseEx(text.c_str(), &doc) != 0) state.SkipWithError("parse failed");
        ZEP_XML_FreeNode(doc);
    }
    Report(state, text);
}

void BM_Pugixml(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    Report(state, text);
}

void BM_RapidXml(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    std::vector<char> buf(text.size() + 1);
    for (auto _ : state) {
        std::copy(text.begin(), text.end(), buf.begin());  // rapidxml parses in place
        buf[text.size()] = '\0';
        rapidxml::xml_document<> doc;
        doc.parse<0>(buf.data());
        benchmark::DoNotOptimize(doc.first_node());
    }
    Report(state, text);
}

void BM_TinyXml2(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.FirstChild());
    }
    Report(state, text);
}

void BM_Libxml2(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc) state.SkipWithError("parse failed");
        xmlFreeDoc(doc);
    }
    Report(state, text);
}

void BM_Expat(benchmark::State &state) {
    const std::string &text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            p, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
        XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
        if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("parse failed");
        XML_ParserFree(p);
    }
    Report(state, text);
}

// 0: configuration-like, 1: text-heavy, 2: many attributes
#define KEL_DOCS ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_KelParse) KEL_DOCS;
BENCHMARK(BM_KelParseEx) KEL_DOCS;
BENCHMARK(BM_Pugixml) KEL_DOCS;
BENCHMARK(BM_RapidXml) KEL_DOCS;
BENCHMARK(BM_TinyXml2) KEL_DOCS;
BENCHMARK(BM_Libxml2) KEL_DOCS;
BENCHMARK(BM_Expat) KEL_DOCS;

}  // namespace

BENCHMARK_MAIN();
