// SPDX-License-Identifier: MIT
// The C++ consumer of an installed kel_xml: includes kel_xml.hpp from the installed headers,
// reads and changes a typed attribute and checks the text written. Prints "consumer ok".
#include <kel_xml.hpp>

#include <cstdio>

int main() {
    ZEP_XML_NODE *raw = nullptr;
    if (ZEP_XML_ParseEx("<pkg><item v=\"41\"/></pkg>", &raw) != 0) return 1;
    kel_xml::Document doc(raw);
    kel_xml::Node item = doc.root().child("item");
    if (item.get_or("v", 0) != 41 || !item.set("v", 42)) return 2;
    kel_xml::Text text = doc.text();
    if (!text || text.view() != "<pkg>\n<item v=\"42\"/>\n</pkg>\n") return 3;
    std::puts("consumer ok");
    return 0;
}
