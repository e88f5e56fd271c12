// SPDX-License-Identifier: MIT
// config.cpp -- the C++ quick start of kel_xml: load a configuration file, read five typed
// values with defaults, list the <plugin> elements, change two values and save the file, in
// which only those two values change (comments, declaration and layout stay).
//
// Usage: config FILE    (a document like examples/config.xml)
#include "kel_xml.hpp"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    kel_xml::ParseResult loaded = kel_xml::Document::load(argv[1]);
    if (!loaded) {
        const KEL_XML_DIAG &d = loaded.diagnosis;  // line 0: the file could not be opened or read
        if (d.line > 0) std::fprintf(stderr, "%s:%u:%u: %s\n", argv[1], d.line, d.column, d.message);
        else std::fprintf(stderr, "%s: %s\n", argv[1], d.message);
        return 1;
    }
    kel_xml::Node config = loaded.document.root();
    kel_xml::Node server = config.child("server"), limits = config.child("limits");
    const uint16_t port = server.get_or<uint16_t>("port", 80);  // missing or not a uint16: 80
    const bool tls = server.get_or("tls", false);
    const uint8_t workers = limits.get_or<uint8_t>("workers", 1);
    const uint32_t queue = limits.get_or("queue", 64u);
    const int32_t timeout = limits.get_or("timeout", 30);     // not in the file: 30
    std::printf("port %u, tls %d, workers %u, queue %u, timeout %d\n", port, tls, workers, queue, timeout);
    for (kel_xml::Node plugin : config.child("plugins").children("plugin")) {
        const std::string_view name = plugin.get_or("name", "?");
        std::printf("plugin %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                    plugin.get_or("enabled", true) ? "on" : "off");
    }
    if (!server.set("port", static_cast<uint16_t>(port + 1)) || !limits.set("timeout", timeout)) return 1;
    return loaded.document.save(argv[1]) ? 0 : 1;  // the document is freed on return
}
