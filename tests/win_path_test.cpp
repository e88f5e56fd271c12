// SPDX-License-Identifier: MIT
// win_path_test.cpp -- the Windows file layer seen from outside: UTF-8 names beyond the ANSI code
// page, paths past MAX_PATH, the guarded replacement, failed replacements that keep the old file,
// and devices. Every check reads the disk through the wide functions directly (the \\?\ form of
// full paths), never through the code under test.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kel_path.h"
#include "zep_xml.h"

namespace {

std::wstring Wide(const std::string &utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    return w;
}

std::string Utf8(const std::wstring &w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

// The \\?\ form of a full UTF-8 path, which reaches any length.
std::wstring Long(const std::string &full) { return L"\\\\?\\" + Wide(full); }

HANDLE OpenExisting(const std::string &full, DWORD access, DWORD share) {
    return CreateFileW(Long(full).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The file's bytes, or "<missing>".
std::string Contents(const std::string &full) {
    HANDLE h = OpenExisting(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
    CloseHandle(h);
    return s;
}

void Put(const std::string &full, const std::string &content) {
    HANDLE h = CreateFileW(Long(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << full;
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr));
    CloseHandle(h);
}

// The file's identity on its volume: it changes when a new file takes the name.
unsigned long long FileId(const std::string &full) {
    HANDLE h = OpenExisting(full, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    unsigned long long id = 0;
    if (GetFileInformationByHandle(h, &info)) id = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    CloseHandle(h);
    return id;
}

// The names in a folder, in UTF-8, sorted.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE f = FindFirstFileW((Long(folder) + L"\\*").c_str(), &found);
    if (f == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") names.push_back(Utf8(n));
    } while (FindNextFileW(f, &found));
    FindClose(f);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder under the temporary folder, removed with everything in it (the long folders
// too, through the \\?\ form).
class WinPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        DWORD n = GetTempPathW(MAX_PATH, tmp);
        ASSERT_GT(n, 0u);
        wchar_t full[MAX_PATH];
        ASSERT_GT(GetFullPathNameW(tmp, MAX_PATH, full, nullptr), 0u);
        std::string base = Utf8(full);
        if (base.back() != '\\') base += '\\';
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            std::string d = base + "kelxml-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(rand());
            if (CreateDirectoryW(Long(d).c_str(), nullptr)) dir_ = d;
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { RemoveTree(dir_); }
    static void RemoveTree(const std::string &folder) {
        for (const std::string &n : Names(folder)) {
            std::string p = folder + "\\" + n;
            DWORD attrs = GetFileAttributesW(Long(p).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                RemoveTree(p);
            } else {
                SetFileAttributesW(Long(p).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(Long(p).c_str());
            }
        }
        RemoveDirectoryW(Long(folder).c_str());
    }
    // A folder inside dir_ whose full path has exactly `length` characters (at least dir_'s + 2).
    std::string FolderOfLength(size_t length) {
        std::string folder = dir_;
        while (folder.size() < length) {
            size_t part = length - folder.size() - 1;  // the '\\' before it
            if (part > 200) part = 200;                // below the 255 of one name
            folder += "\\" + std::string(part, 'd');
            EXPECT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr)) << folder.size();
        }
        return folder;
    }
    std::string dir_;
};

// An element <a>value</a> of its own.
struct Element {
    ZEP_XML_NODE *node = nullptr;
    explicit Element(const char *value) { EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "a", value, &node), 0u); }
    ~Element() { ZEP_XML_FreeNode(node); }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
};

// ---- Names beyond the ANSI code page ----

// Each name is created under its own characters (not their UTF-8 bytes read as ANSI), holds
// exactly the bytes given (no CR added), reads back through KelFileOpenUtf8, and is replaced by a
// new file on the next write.
TEST_F(WinPathTest, Utf8NamesAreTheirCharacters) {
    const char *names[] = {"caf\xc3\xa9.xml", "r\xc3\xa9sum\xc3\xa9.xml", "\xe6\x97\xa5\xe6\x9c\xac.xml"};
    const std::string bytes = "<a>\n\r\n</a>\n";
    std::vector<std::string> expected;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string path = dir_ + "\\" + name;
        ASSERT_EQ(KelFileReplaceUtf8(path.c_str(), bytes.data(), bytes.size(), nullptr, 0), KEL_FILE_DONE);
        EXPECT_EQ(Contents(path), bytes);
        FILE *f = KelFileOpenUtf8(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[64];
        size_t got = fread(buf, 1, sizeof buf, f);
        fclose(f);
        EXPECT_EQ(std::string(buf, got), bytes);
        unsigned long long before = FileId(path);
        ASSERT_EQ(KelFileReplaceUtf8(path.c_str(), "x", 1, bytes.data(), bytes.size()), KEL_FILE_DONE);
        EXPECT_EQ(Contents(path), "x");
        EXPECT_NE(FileId(path), before);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir_), expected);  // nothing else made or left
}

TEST_F(WinPathTest, PathsThatNameNoFileAreRefused) {
    std::string invalid = dir_ + "\\bad\xff.xml", folder = dir_ + "\\";
    for (const char *path : {invalid.c_str(), folder.c_str(), "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(KelFileReplaceUtf8(path, "x", 1, nullptr, 0), KEL_FILE_NOT_OPENED);
        errno = 0;
        EXPECT_EQ(KelFileOpenUtf8(path, "wb"), nullptr);
        if (path) {
            EXPECT_NE(errno, 0);
        }
    }
    EXPECT_EQ(KelFileOpenUtf8((dir_ + "\\m.xml").c_str(), "wb, and a mode far too long"), nullptr);
    EXPECT_TRUE(Names(dir_).empty());
}

// ---- Long paths ----

// Targets of 258 to 261 characters in a folder of 250: each UTF-8 write replaces the file (its id
// changes) and leaves nothing else in the folder, and KelFileOpenUtf8 reaches it. The ANSI
// ZEP_XML_TransformFile takes targets up to its limit of 259 and replaces them too (no in-place
// write for want of a temporary name), and refuses longer ones without touching them.
TEST_F(WinPathTest, LongPathsAreReplacedNotWrittenInPlace) {
    std::string folder = FolderOfLength(250);
    ASSERT_EQ(folder.size(), 250u);
    for (size_t length = 258; length <= 261; ++length) {
        SCOPED_TRACE(length);
        std::string name = std::string(length - folder.size() - 1 - 4, 'f') + ".xml";
        std::string path = folder + "\\" + name;
        ASSERT_EQ(path.size(), length);
        Put(path, "old");
        unsigned long long before = FileId(path);
        ASSERT_NE(before, 0u);
        ASSERT_EQ(KelFileReplaceUtf8(path.c_str(), "new", 3, "old", 3), KEL_FILE_DONE);
        EXPECT_EQ(Contents(path), "new");
        unsigned long long replaced = FileId(path);
        EXPECT_NE(replaced, before);

        FILE *f = KelFileOpenUtf8(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[8];
        EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
        fclose(f);

        Element e("v");
        if (length <= KEL_PATH_MAX) {
            ASSERT_EQ(ZEP_XML_TransformFile(e.node, path.c_str()), 0u);
            EXPECT_EQ(Contents(path), "<a>v</a>\r\n");
            EXPECT_NE(FileId(path), replaced);
        } else {
            EXPECT_EQ(ZEP_XML_TransformFile(e.node, path.c_str()), ZEP_XML_ERR_FILE);
            EXPECT_EQ(Contents(path), "new");
        }
        EXPECT_EQ(Names(folder), std::vector<std::string>{name});
        DeleteFileW(Long(path).c_str());
    }
}

// ---- Failed replacements ----

// A target that another handle holds without sharing deletion cannot be swapped out: the new
// file is written, the swap fails, and the old file stays whole, the same file, with nothing left
// beside it; at a short path and at a long one, through both entry points.
TEST_F(WinPathTest, FailedSwapKeepsTheOldFileWhole) {
    std::string folder = FolderOfLength(250);
    for (const std::string &path : {dir_ + "\\held.xml", folder + "\\h.xml", folder + "\\held-long.xml"}) {
        SCOPED_TRACE(path.size());
        Put(path, "old content");
        unsigned long long before = FileId(path);
        HANDLE h = OpenExisting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(KelFileReplaceUtf8(path.c_str(), "new", 3, nullptr, 0), KEL_FILE_NOT_WRITTEN);
        if (path.size() <= KEL_PATH_MAX) {
            Element e("v");
            EXPECT_EQ(ZEP_XML_TransformFile(e.node, path.c_str()), ZEP_XML_ERR_FILE_WRITE);
        }
        CloseHandle(h);
        EXPECT_EQ(Contents(path), "old content");
        EXPECT_EQ(FileId(path), before);
        std::string parent = path.substr(0, path.rfind('\\'));
        for (const std::string &n : Names(parent))
            EXPECT_TRUE(n.rfind("kx", 0) != 0) << n << " left behind";
        DeleteFileW(Long(path).c_str());
    }
}

// The guard: the target is replaced only while it holds the expected bytes; otherwise it is left
// as it is (the same file), and a missing target is not created.
TEST_F(WinPathTest, ExpectedContentGuardsTheReplacement) {
    struct Case {
        const char *name;
        const char *present;  // null: no file
        const char *expected;
        KelFileResult result;
        const char *after;
    } cases[] = {
        {"same", "old", "old", KEL_FILE_DONE, "new"},
        {"changed", "old!", "old", KEL_FILE_CHANGED, "old!"},
        {"shorter", "ol", "old", KEL_FILE_CHANGED, "ol"},
        {"empty-expected", "", "", KEL_FILE_DONE, "new"},
        {"missing", nullptr, "old", KEL_FILE_CHANGED, "<missing>"},
        {"unguarded-new", nullptr, nullptr, KEL_FILE_DONE, "new"},
        {"unguarded", "whatever", nullptr, KEL_FILE_DONE, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "\\" + c.name + ".xml";
        if (c.present) Put(path, c.present);
        unsigned long long before = FileId(path);
        EXPECT_EQ(KelFileReplaceUtf8(path.c_str(), "new", 3, c.expected, c.expected ? strlen(c.expected) : 0), c.result);
        EXPECT_EQ(Contents(path), c.after);
        if (c.result == KEL_FILE_CHANGED) {
            EXPECT_EQ(FileId(path), before);
        }
    }
    for (const std::string &n : Names(dir_)) EXPECT_TRUE(n.rfind("kx", 0) != 0) << n << " left behind";
}

// ---- Devices ----

// NUL is a character device: it is written directly, through both entry points, and no file of
// that name appears in the current folder.
TEST_F(WinPathTest, NulIsWrittenDirectly) {
    wchar_t saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Long(dir_).c_str()) || SetCurrentDirectoryW(Wide(dir_).c_str()));
    Element e("v");
    EXPECT_EQ(ZEP_XML_TransformFile(e.node, "NUL"), 0u);
    EXPECT_EQ(ZEP_XML_TransformFile(e.node, "nul"), 0u);
    EXPECT_EQ(KelFileReplaceUtf8("NUL", "x", 1, nullptr, 0), KEL_FILE_DONE);
    EXPECT_EQ(KelFileReplaceUtf8("NUL", "x", 1, "guarded", 7), KEL_FILE_DONE);  // a device has nothing to compare
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(Names(dir_).empty());
}

}  // namespace
