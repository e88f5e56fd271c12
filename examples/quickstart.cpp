// SPDX-License-Identifier: MIT
// quickstart.cpp -- the C++ quick start of kel_xml: the same steps as quickstart.c, with the
// document held by a std::unique_ptr so that every exit path releases it.
//
// Usage: quickstart_cpp FILE    (a document like examples/sample.xml: the element service.listen
//                               with an integer attribute port)
#include "zep_xml.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct FreeDoc {
    void operator()(ZEP_XML_NODE *doc) const { ZEP_XML_FreeNode(doc); }
};
using Document = std::unique_ptr<ZEP_XML_NODE, FreeDoc>;

// Parses `path` into *doc; returns the status (0 on success).
uint32_t Load(const char *path, Document *doc) {
    ZEP_XML_NODE *raw = nullptr;
    uint32_t rc = ZEP_XML_ParseFileEx(path, &raw);
    if (rc == 0) doc->reset(raw);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quickstart_cpp FILE\n");
        return 2;
    }
    const char *path = argv[1];
    Document doc;
    ZEP_XML_NODE *listen = nullptr;
    int32_t port = 0;

    uint32_t rc = Load(path, &doc);
    if (rc == 0) rc = ZEP_XML_GetNodeByUrl(doc.get(), "service.listen", &listen);
    if (rc == 0) rc = ZEP_XML_GetAttrValueEx(listen, nullptr, "port", ZEP_XML_TYPE_INT32, &port);
    const int32_t next = port + 1;
    if (rc == 0) rc = ZEP_XML_SetAttrValueEx(listen, nullptr, "port", ZEP_XML_TYPE_INT32, &next);
    if (rc == 0) rc = ZEP_XML_TransformFile(doc.get(), path);
    if (rc != 0) {
        std::fprintf(stderr, "%s: failed with status 0x%08x\n", path, static_cast<unsigned>(rc));
        return 1;
    }
    std::printf("port was %d, now %d\n", static_cast<int>(port), static_cast<int>(next));
    return 0;  // doc is released here
}
