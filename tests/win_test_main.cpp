// SPDX-License-Identifier: MIT
// win_test_main.cpp -- main() of the unit test program on Windows, where it runs under wine.
//
// Under wine the program ends with TerminateProcess as soon as its results are printed and
// flushed, not by returning from main. In about 1 of 2,000 runs on a loaded machine, wine's own
// teardown of a finished process dies: the wine process gets SIGSEGV (ctest: "Exception:
// SegFault") or loses its connection to the wine server ("wine client error: sendmsg"), after
// GoogleTest printed PASSED. That is wine's fault, not the program's: a crash of Windows code,
// ours or the C runtime's, in a test or in an exit handler, is caught by wine, which prints
// "Unhandled exception" with a backtrace and ends the process with status 0xC0000005, never with
// a signal. Ending the process at once leaves out the exit path where wine fails; it leaves out
// nothing of the library, which runs no code at exit (no DllMain, no static destructors).
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

namespace {

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (UnderWine()) {
        fflush(stdout);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
    }
    return rc;
}
