// SPDX-License-Identifier: MIT
// diagnose.cpp -- the C++ way to report a broken file: Document::load says where and why a file
// fails to parse; a good file gets its count of elements and the first line of its compact text.
//
// Usage: diagnose_cpp FILE    exit status 0 for a good file, 1 for a broken one or a failure
//
// The report names the file without its folders, so that it reads the same wherever the file is.
#include "kel_xml.hpp"

#include <cstdio>
#include <cstring>

// The number of elements of the tree under node, node included, walked through the links.
static unsigned CountElements(kel_xml::Node top) {
    unsigned count = 0;
    // [example: kel_xml::Node, kel_xml::Children]
    // A pre-order walk without recursion: children() gives the first child, next_sibling() and
    // parent() the way on and back up.
    kel_xml::Node node = top;
    while (node) {
        ++count;
        kel_xml::Children children = node.children();
        if (!children.empty()) {
            node = *children.begin();
            continue;
        }
        while (node != top && !node.next_sibling()) node = node.parent();
        node = node == top ? kel_xml::Node() : node.next_sibling();
    }
    // [end example]
    return count;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: diagnose_cpp FILE\n");
        return 2;
    }
    const char *name = std::strrchr(argv[1], '/') ? std::strrchr(argv[1], '/') + 1 : argv[1];
    // [example: kel_xml::Document, kel_xml::ParseResult, kel_xml::Status]
    // load() parses the whole file into a document with an arena; the Document frees it.
    kel_xml::ParseResult loaded = kel_xml::Document::load(argv[1]);
    if (!loaded) {
        if (loaded.status.code() == ZEP_XML_ERR_PARSE)  // the diagnosis is filled for these
            std::printf("%s:%u:%u: %s\n", name, loaded.diagnosis.line, loaded.diagnosis.column,
                        loaded.diagnosis.message);
        else
            std::printf("%s: %s\n", name, KEL_XML_StatusText(loaded.status.code()));
        return 1;
    }
    // [end example]
    kel_xml::Node root = loaded.document.root();
    // [example: kel_xml::Text]
    // The compact text of the tree; it is freed when `text` goes.
    kel_xml::Text text = loaded.document.text();
    if (!text) return 1;
    // [end example]
    const std::string_view first_line = text.view().substr(0, text.view().find('\n'));
    std::printf("%s: well-formed, %u elements under <%.*s>\n%.*s\n", name, CountElements(root),
                static_cast<int>(root.name().size()), root.name().data(),
                static_cast<int>(first_line.size()), first_line.data());
    return 0;
}
