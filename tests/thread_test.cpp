// SPDX-License-Identifier: MIT
// thread_test.cpp -- documents used from many threads at once, one tree per thread.
//
// The library keeps no state besides the hook table, so threads that each parse, edit, clone,
// write and free their own documents must not disturb each other. Eight threads run the same
// script on their own trees (through the hooks and in arenas, in memory and through files); every
// text they write must equal the text of one run on the main thread. Under ThreadSanitizer (the
// tsan preset) a data race anywhere in these paths fails the run.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "zep_xml.h"

namespace {

const char kConfig[] =
    "<cfg version='2'>\n"
    "  <net port='80' host='example.org'><retry>3</retry><timeout>30</timeout></net>\n"
    "  <users><user id='1'>ann</user><user id='2'>bob</user><user id='3'>eve</user></users>\n"
    "  <p:opt p:k='v'>&lt;on&gt;</p:opt>\n"
    "</cfg>\n";

// Parses kConfig, edits it, clones part of it, writes it and frees everything. Returns the
// texts written (the edited document, then the copy), or a text that starts with "error".
std::string Script(bool arena, const std::string &file) {
    ZEP_XML_NODE *doc = nullptr;
    if ((arena ? ZEP_XML_ParseEx(kConfig, &doc) : ZEP_XML_Parse(kConfig, &doc)) != 0) return "error: parse";
    std::string result;
    ZEP_XML_NODE *net = nullptr, *users = nullptr, *user = nullptr, *copy = nullptr;
    char *text = nullptr;
    int32_t port = 0;
    uint16_t retries = 7;
    if (ZEP_XML_GetNodeByUrl(doc, "cfg.net", &net) != 0 || ZEP_XML_GetNodeByUrl(doc, "cfg.users", &users) != 0 ||
        ZEP_XML_GetAttrValueEx(net, "", "port", ZEP_XML_TYPE_INT32, &port) != 0 || port != 80) {
        result = "error: lookup";
    } else {
        port = 8080;
        ZEP_XML_SetAttrValueEx(net, nullptr, "port", ZEP_XML_TYPE_INT32, &port);
        ZEP_XML_SetNodeValueEx(net->firstChild, ZEP_XML_TYPE_UINT16, &retries);
        ZEP_XML_AddAttr(net, "p", "mode", "fast");
        ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "user", "zed", &user);
        ZEP_XML_AppendChildNode(users, user);
        ZEP_XML_AddAttr(user, nullptr, "id", "4");
        ZEP_XML_NODE *second = nullptr;
        if (ZEP_XML_GetNodeByUrl(doc, "cfg.users.user.2", &second) == 0) ZEP_XML_FreeNode(second);
        if (ZEP_XML_Transform(doc, &text) == 0) {
            result = text;
            ZEP_XML_FreeMem(text);
        }
        if (ZEP_XML_CloneNode(users, &copy) == 0 && ZEP_XML_Transform(copy, &text) == 0) {
            result += text;
            ZEP_XML_FreeMem(text);
        }
        ZEP_XML_FreeNode(copy);
        // Through a file of this thread's own, and back.
        ZEP_XML_NODE *back = nullptr;
        if (ZEP_XML_TransformFile(doc, file.c_str()) != 0 ||
            (arena ? ZEP_XML_ParseFileEx(file.c_str(), &back) : ZEP_XML_ParseFile(file.c_str(), &back)) != 0 ||
            ZEP_XML_Transform(back, &text) != 0) {
            result = "error: file";
        } else {
            result += text;
            ZEP_XML_FreeMem(text);
        }
        ZEP_XML_FreeNode(back);
        remove(file.c_str());
    }
    ZEP_XML_FreeNode(doc);
    return result;
}

TEST(Threads, EightThreadsEachWithTheirOwnDocuments) {
    const std::string base = testing::TempDir() + "kel_xml_thread_";
    const std::string want[2] = {Script(false, base + "main.xml"), Script(true, base + "main.xml")};
    ASSERT_FALSE(want[0].empty() || want[0].rfind("error", 0) == 0) << want[0];
    ASSERT_EQ(want[0], want[1]);

    const int kThreads = 8;
    const int kRounds = 40;
    std::vector<std::string> mismatch(kThreads);  // each thread's first wrong text
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string file = base + std::to_string(t) + ".xml";
            for (int round = 0; round < kRounds; ++round) {
                std::string got = Script((round + t) % 2 == 1, file);
                if (got != want[0] && mismatch[t].empty()) mismatch[t] = got;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatch[t], "") << "thread " << t;
}

}  // namespace
