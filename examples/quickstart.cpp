// SPDX-License-Identifier: MIT
// quickstart.cpp -- the C++ quick start of kel_xml on its C functions: the same steps as
// quickstart.c, with what the library allocated held by std::unique_ptr so that every exit path
// releases it.
//
// Usage: quickstart_cpp FILE    (a document like examples/sample.xml: the element service.listen
//                               with an integer attribute port)
#include "kel_xml_ext.h"
#include "zep_xml.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct FreeDoc {
    void operator()(ZEP_XML_NODE *doc) const { ZEP_XML_FreeNode(doc); }
};
struct FreeMem {
    void operator()(void *p) const { ZEP_XML_FreeMem(p); }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quickstart_cpp FILE\n");
        return 2;
    }
    const char *path = argv[1];
    ZEP_XML_NODE *rawDoc = nullptr, *listen = nullptr;
    KEL_XML_SPAN *rawSpans = nullptr;
    char *rawText = nullptr;
    std::size_t length = 0, count = 0;
    KEL_XML_DIAG diag;
    uint32_t rc = KEL_XML_LoadFile(path, &rawText, &length, &rawDoc, &rawSpans, &count, &diag);
    if (rc == ZEP_XML_ERR_PARSE) {
        std::fprintf(stderr, "%s:%u:%u: %s\n", path, static_cast<unsigned>(diag.line),
                     static_cast<unsigned>(diag.column), diag.message);
        return 1;
    }
    std::unique_ptr<ZEP_XML_NODE, FreeDoc> doc(rawDoc);
    std::unique_ptr<KEL_XML_SPAN, FreeMem> spans(rawSpans);
    std::unique_ptr<char, FreeMem> text(rawText);

    int32_t port = 0;
    if (rc == 0) rc = ZEP_XML_GetNodeByUrl(doc.get(), "service.listen", &listen);
    if (rc == 0) rc = ZEP_XML_GetAttrValueEx(listen, nullptr, "port", ZEP_XML_TYPE_INT32, &port);
    const int32_t next = port + 1;
    if (rc == 0) rc = ZEP_XML_SetAttrValueEx(listen, nullptr, "port", ZEP_XML_TYPE_INT32, &next);
    if (rc == 0) rc = KEL_XML_SaveFile(path, text.get(), length, spans.get(), count, doc.get(), nullptr, 0);
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s\n", path, KEL_XML_StatusText(rc));
        return 1;
    }
    std::printf("port was %d, now %d\n", static_cast<int>(port), static_cast<int>(next));
    return 0;  // everything is released here
}
