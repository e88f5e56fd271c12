// SPDX-License-Identifier: MIT
// file_test.cpp -- the file layer under ZEP_XML_TransformFile: which file a path names, how the
// text reaches FIFOs and devices, what a crash leaves behind, and the Windows branch (full paths,
// mixed separators, targets held by another handle). Replacement, permissions, read-only targets,
// CR LF and the path limit on both platforms are shown in transform_test.cpp.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_path.h"
#include "kel_xml_ext.h"
#include "zep_xml.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#endif

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const fs::path &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An element <name>value</name> of its own, released with the fixture.
struct Element {
    ZEP_XML_NODE *node = nullptr;
    Element(const char *name, const std::string &value) {
        EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, name, value.c_str(), &node), 0u);
    }
    ~Element() { ZEP_XML_FreeNode(node); }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    std::string Text() const {
        char *text = nullptr;
        EXPECT_EQ(ZEP_XML_Transform(node, &text), 0u);
        std::string s = text ? text : "";
        ZEP_XML_FreeMem(text);
        return s;
    }
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int s_serial = 0;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            fs::path p = fs::temp_directory_path() /
                         ("kelxml-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                          "-" + std::to_string(++s_serial) + "-" + std::to_string(rand()));
            if (fs::create_directory(p)) dir_ = p;
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string At(const std::string &relative) const { return dir_.string() + "/" + relative; }
    fs::path dir_;
};

TEST(FilePath, LimitAndArguments) {
    char dest[KEL_PATH_DEST_SIZE];
#if defined(_WIN32)
    std::string root = "C:\\";  // the limit holds for the full path a relative one becomes
#else
    std::string root;
#endif
    std::string longest = root + std::string(KEL_PATH_MAX - root.size(), 'a'), tooLong = longest + "a";
    EXPECT_NE(KelPathCanonicalize(dest, sizeof dest, longest.c_str()), 0);
    EXPECT_EQ(KelPathCanonicalize(dest, sizeof dest, tooLong.c_str()), 0);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(KelPathCanonicalize(dest, sizeof dest, nullptr), 0);
    char small[KEL_PATH_DEST_SIZE - 1];
    EXPECT_EQ(KelPathCanonicalize(small, sizeof small, "a"), 0);
    EXPECT_STREQ(small, "");
    EXPECT_NE(KelPathCanonicalize(dest, sizeof dest, ""), 0);  // refused by the replacement instead
    EXPECT_STREQ(dest, "");
}

// A file with CR LF line ends, read and written back three times, stays the same tree, and every
// file written is the same bytes: line ends do not grow a CR per cycle. Written files hold LF, or
// CR LF on Windows, where they are written in text mode.
TEST_F(FileTest, CrLfFileStaysTheSameTreeOverThreeCycles) {
    const std::string path = At("crlf.xml");
    Put(path, "<cfg>\r\n  <motd>line1\r\nline2\rline3</motd>\r\n  <e a='x&#13;y'/>\r\n</cfg>\r\n");
    std::string firstTree, firstBytes;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ZEP_XML_NODE *doc = nullptr, *motd = nullptr;
        ASSERT_EQ(ZEP_XML_ParseFile(path.c_str(), &doc), 0u);
        ASSERT_EQ(ZEP_XML_GetNodeByUrl(doc, "cfg.motd", &motd), 0u);
        EXPECT_STREQ(motd->value, "line1\nline2\nline3");
        char *text = nullptr;
        ASSERT_EQ(ZEP_XML_Transform(doc, &text), 0u);
        std::string tree = text;
        ZEP_XML_FreeMem(text);
        ASSERT_EQ(ZEP_XML_TransformFile(doc, path.c_str()), 0u);
        ZEP_XML_FreeNode(doc);
        std::string bytes = Contents(path);
        if (cycle == 0) {
            firstTree = tree;
            firstBytes = bytes;
            std::string expected;
#if defined(_WIN32)
            for (char ch : tree) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
#else
            expected = tree;
#endif
            EXPECT_EQ(bytes, expected);
            EXPECT_NE(tree.find("x&#13;y"), std::string::npos);  // a referenced CR stays a CR
        } else {
            EXPECT_EQ(tree, firstTree);
            EXPECT_EQ(bytes, firstBytes);
        }
    }
}

#if !defined(_WIN32)

// ---- Which file a path names (POSIX) ----

// Every path is written where the kernel resolves it, the file that ZEP_XML_ParseFile of the same
// path reads; where the kernel resolves no file, nothing is created anywhere.
TEST_F(FileTest, PathsResolveAsTheKernelResolvesThem) {
    fs::create_directories(At("dir/sub"));
    fs::create_directories(At("other/sub"));
    ASSERT_EQ(symlink("other/sub", At("lnk").c_str()), 0);
    Put(At("target.xml"), "mine");
    Put(At("file.xml"), "plain");
    struct Case {
        const char *path;
        uint32_t status;
        const char *written;  // where the text lands, relative to the folder; null for nowhere
    } cases[] = {
        {"dir/./sub/../out.xml", 0, "dir/out.xml"},
        {"lnk/../target.xml", 0, "other/target.xml"},  // not ./target.xml
        {"lnk/../../x.xml", 0, "x.xml"},
        {"dir//sub/./in.xml", 0, "dir/sub/in.xml"},
        {"file.xml/../tf.xml", ZEP_XML_ERR_FILE_OPEN, nullptr},  // "Not a directory"
        {"missing/../m.xml", ZEP_XML_ERR_FILE_OPEN, nullptr},
        {"file.xml/.", ZEP_XML_ERR_FILE_OPEN, nullptr},
        {"dir/sub/..", ZEP_XML_ERR_FILE_OPEN, nullptr},  // a folder
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Element e("a", c.path);
        std::vector<std::string> before = Names(dir_);
        ASSERT_EQ(ZEP_XML_TransformFile(e.node, At(c.path).c_str()), c.status);
        if (!c.written) {
            EXPECT_EQ(Names(dir_), before);
            continue;
        }
        EXPECT_EQ(Contents(At(c.written)), e.Text());
        ZEP_XML_NODE *doc = nullptr;
        ASSERT_EQ(ZEP_XML_ParseFile(At(c.path).c_str(), &doc), 0u);
        const char *value = nullptr;
        ASSERT_EQ(ZEP_XML_GetNodeValue(doc, nullptr, nullptr, nullptr, &value), 0u);
        EXPECT_STREQ(value, c.path);
        ZEP_XML_FreeNode(doc);
    }
    EXPECT_EQ(Contents(At("target.xml")), "mine");
    EXPECT_EQ(Contents(At("file.xml")), "plain");
    EXPECT_FALSE(fs::exists(At("tf.xml")));
    EXPECT_FALSE(fs::exists(At("m.xml")));
}

// ---- FIFOs ----

// Reads the FIFO until its writer closes it (or until `limit` bytes, then closes it early).
std::string Drain(const std::string &fifo, size_t limit) {
    int fd = open(fifo.c_str(), O_RDONLY);
    std::string got;
    char buf[4096];
    while (fd >= 0 && got.size() < limit) {
        ssize_t n = read(fd, buf, sizeof buf < limit - got.size() ? sizeof buf : limit - got.size());
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    return got;
}

TEST_F(FileTest, FifoWaitsForItsReaderAndGetsTheWholeText) {
    std::string fifo = At("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Element e("big", std::string(200000, 'v'));  // far beyond a pipe's 64 KiB buffer
    std::string got;
    std::thread reader([&] {
        usleep(50000);  // lets the writer wait in its open first; either order works
        got = Drain(fifo, std::string::npos);
    });
    EXPECT_EQ(ZEP_XML_TransformFile(e.node, fifo.c_str()), 0u);
    reader.join();
    EXPECT_EQ(got, e.Text());
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"pipe"});  // no file beside it, the FIFO stays
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileTest, FifoReaderThatLeavesEarlyFailsTheWriteWithoutASignal) {
    std::string fifo = At("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", At("link").c_str()), 0);  // a link to a FIFO is written through
    Element e("big", std::string(1 << 20, 'v'));
    std::thread reader([&] { Drain(fifo, 1); });
    EXPECT_EQ(ZEP_XML_TransformFile(e.node, At("link").c_str()), ZEP_XML_ERR_FILE_WRITE);
    reader.join();
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // none left waiting for the host either
}

// ---- What a crash leaves behind ----

// A process killed in the middle of the write (here by the SIGXFSZ of a file-size limit, as a
// kill -9 would) leaves the old file whole and no temporary file beside it.
TEST_F(FileTest, CrashDuringTheWriteLeavesOnlyTheOldFile) {
    std::string out = At("out.xml");
    Put(out, "old content");
    Element big("a", std::string(1 << 20, 'v'));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit none = {0, 0}, small = {4096, 4096};
        setrlimit(RLIMIT_CORE, &none);
        signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        ZEP_XML_TransformFile(big.node, out.c_str());
        _exit(0);  // not reached: the write past the limit ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(Contents(out), "old content");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.xml"});
}

#else  // _WIN32

// ---- The Windows branch ----

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Backslashed(std::string s) {
    for (char &c : s)
        if (c == '/') c = '\\';
    return s;
}

// Another handle on the target: without any sharing it cannot even be opened; sharing reading and
// writing but not deletion, the new file is written and then cannot take its place.
TEST_F(FileTest, WindowsTargetHeldByAnotherHandleIsKeptWhole) {
    std::string out = At("held.xml");
    Put(out, "old content");
    struct Case {
        DWORD share;
        uint32_t status;
    } cases[] = {{0, ZEP_XML_ERR_FILE_OPEN}, {FILE_SHARE_READ | FILE_SHARE_WRITE, ZEP_XML_ERR_FILE_WRITE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.share);
        HANDLE h = CreateFileA(out.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Element e("a", "x");
        EXPECT_EQ(ZEP_XML_TransformFile(e.node, out.c_str()), c.status);
        CloseHandle(h);
        EXPECT_EQ(Contents(out), "old content");
        std::vector<std::string> names = Names(dir_);
        if (UnderWine()) {  // wine's ReplaceFileA leaves the empty "rf*.tmp" it made for the old file
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [&](const std::string &n) {
                                           return n.rfind("rf", 0) == 0 && fs::file_size(dir_ / n) == 0;
                                       }),
                        names.end());
        }
        EXPECT_EQ(names, std::vector<std::string>{"held.xml"});
    }
}

// Relative paths, '\\' and '/' mixed, drive letters: each lands where Windows resolves it.
TEST_F(FileTest, WindowsPathForms) {
    fs::create_directories(dir_ / "sub");
    std::error_code ec;
    fs::path saved = fs::current_path(ec);
    fs::current_path(dir_);
    std::string full = Backslashed(dir_.string());
    struct Case {
        std::string path, written;
    } cases[] = {
        {"rel.xml", "rel.xml"},
        {"sub/../rel2.xml", "rel2.xml"},
        {".\\sub\\back.xml", "sub/back.xml"},
        {"sub/.\\mixed.xml", "sub/mixed.xml"},
        {full + "\\sub/abs.xml", "sub/abs.xml"},
        {full + "/sub\\..\\abs2.xml", "abs2.xml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Element e("a", c.path);
        ASSERT_EQ(ZEP_XML_TransformFile(e.node, c.path.c_str()), 0u);
        std::string text = e.Text();
        std::string crlf;
        for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(Contents(dir_ / c.written), crlf);
    }
    EXPECT_EQ(ZEP_XML_TransformFile(Element("a", "x").node, "sub\\"), ZEP_XML_ERR_FILE_OPEN);
    EXPECT_EQ(ZEP_XML_TransformFile(Element("a", "x").node, ""), ZEP_XML_ERR_FILE_OPEN);
    fs::current_path(saved, ec);
}

#endif

}  // namespace

// The UTF-8 variant writes what ZEP_XML_TransformFile writes, also where the ANSI path cannot go:
// names beyond the ANSI code page and full paths past 259 characters.
TEST_F(FileTest, TransformFileUtf8ReachesEveryName) {
    Element e("a", "caf\xc3\xa9");
    std::string folder = At(std::string(120, 'd'));
    ASSERT_EQ(KEL_XML_TransformFileUtf8(e.node, (folder + "/x").c_str()), ZEP_XML_ERR_FILE_OPEN);  // no such folder
    EXPECT_EQ(KEL_XML_TransformFileUtf8(e.node, At(std::string(256, 'n')).c_str()), ZEP_XML_ERR_FILE);
    std::string deeper = folder + "/" + std::string(120, 'e');
#if defined(_WIN32)
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
#else
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
#endif
    std::wstring wide;  // the deeper folder has a full path past the ANSI limit: made through UTF-16
#if defined(_WIN32)
    wide = L"\\\\?\\";  // the long form, which takes full paths with '\\' only
    for (char c : deeper) wide += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
#else
    for (char c : deeper) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
#endif
    ASSERT_TRUE(fs::create_directory(fs::path(wide)));
    for (const std::string &path : {folder + "/caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.xml", deeper + "/r\xc3\xa9sum\xc3\xa9.xml"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(KEL_XML_TransformFileUtf8(e.node, path.c_str()), 0u);
        ASSERT_EQ(KEL_XML_TransformFileUtf8(e.node, path.c_str()), 0u);  // and once more over it
        FILE *f = KelFileOpenUtf8(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char got[64] = {0};
        size_t n = fread(got, 1, sizeof got - 1, f);
        fclose(f);
        std::string want = e.Text();
#if defined(_WIN32)
        want.insert(want.size() - 1, "\r");  // text mode: the one line feed, at the end, as CR LF
#endif
        EXPECT_EQ(std::string(got, n), want);
    }
    EXPECT_EQ(KEL_XML_TransformFileUtf8(nullptr, folder.c_str()), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(KEL_XML_TransformFileUtf8(e.node, nullptr), ZEP_XML_ERR_INVALID_PARAM);
}
