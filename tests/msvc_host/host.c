/* SPDX-License-Identifier: MIT */
/*
** host.c -- a host built the way MSVC builds one: compiled by clang for the *-pc-windows-msvc
** target and linked by lld-link with its defaults (SafeSEH on for x86) against kel_xml.lib, with
** no C runtime of its own. It declares the few functions it uses itself (the public header wants
** a C library), calls one through its __imp_ pointer and the others through the import thunks,
** and exits 0 when the library parsed and wrote back a small document exactly.
*/
typedef unsigned int u32;
typedef unsigned long dword;

__declspec(dllimport) u32 ZEP_XML_GetVersion(char *buffer, u32 size);
u32 ZEP_XML_Parse(const char *text, void **outDoc);
u32 ZEP_XML_Transform(void *node, char **outText);
void ZEP_XML_FreeNode(void *node);
void ZEP_XML_FreeMem(void *p);

__declspec(dllimport) void *__stdcall GetStdHandle(dword which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, dword n, dword *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(u32 code);

static u32 Length(const char *s) {
    u32 n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

static int Same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

static void Say(const char *s) {
    dword put = 0;
    WriteFile(GetStdHandle((dword)-11), s, Length(s), &put, 0); /* STD_OUTPUT_HANDLE */
}

void HostMain(void) {
    char version[32];
    void *doc = 0;
    char *text = 0;
    u32 code = 0;
    if (ZEP_XML_GetVersion(version, sizeof version) != 0 || !Same(version, "ZEP XML " KEL_XML_EXPECTED_VERSION))
        code = 1;
    else if (ZEP_XML_Parse("<a x=\"1\"><b>t&amp;u</b></a>", &doc) != 0)
        code = 2;
    else if (ZEP_XML_Transform(doc, &text) != 0 || !Same(text, "<a x=\"1\">\n<b>t&amp;u</b>\n</a>\n"))
        code = 3;
    if (code == 0) {
        Say(version);
        Say(": parsed and written back\n");
    } else {
        Say("host linked by lld-link: failed\n");
    }
    ZEP_XML_FreeMem(text);
    ZEP_XML_FreeNode(doc);
    ExitProcess(code);
}
