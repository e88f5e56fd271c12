// SPDX-License-Identifier: MIT
// win_version_test.cpp -- the version resources of kel_xml.dll and zepxml.exe, read back the way
// Explorer and installers read them (GetFileVersionInfoW, VerQueryValueW): the numbers of
// project(), the description, the license and the file's own name.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

// The file of that name beside the test program.
std::wstring Beside(const wchar_t *name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::wstring Wide(const char *s) { return std::wstring(s, s + strlen(s)); }

// The version numbers of KEL_XML_EXPECTED_VERSION ("x.y.z") as VS_FIXEDFILEINFO holds them.
void ExpectedNumbers(DWORD *ms, DWORD *ls) {
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(KEL_XML_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    *ms = (major << 16) | minor;
    *ls = patch << 16;
}

void CheckVersionResource(const wchar_t *name, DWORD fileType) {
    std::wstring path = Beside(name);
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &len));
    ASSERT_GE(len, sizeof *fixed);
    DWORD ms = 0, ls = 0;
    ExpectedNumbers(&ms, &ls);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, fileType);

    struct Field {
        const wchar_t *key;
        std::wstring expected;  // empty: any non-empty text
    } fields[] = {
        {L"FileVersion", Wide(KEL_XML_EXPECTED_VERSION)},
        {L"ProductVersion", Wide(KEL_XML_EXPECTED_VERSION)},
        {L"ProductName", L"kel_xml"},
        {L"OriginalFilename", name},
        {L"LegalCopyright", L"MIT License"},
        {L"FileDescription", L""},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.key);
        wchar_t *value = nullptr;
        UINT chars = 0;
        std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.key;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &chars));
        std::wstring text(value, value + wcslen(value));
        if (f.expected.empty()) {
            EXPECT_FALSE(text.empty());
        } else {
            EXPECT_TRUE(text == f.expected);
        }
    }
}

TEST(VersionResource, Dll) { CheckVersionResource(L"kel_xml.dll", VFT_DLL); }

#if defined(KEL_XML_WITH_TOOL)
TEST(VersionResource, Tool) { CheckVersionResource(L"zepxml.exe", VFT_APP); }
#endif

}  // namespace
