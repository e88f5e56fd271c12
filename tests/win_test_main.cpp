// SPDX-License-Identifier: MIT
// win_test_main.cpp -- main() of the unit test program on Windows, where it runs under wine.
//
// GoogleTest on Windows keeps each thread's SCOPED_TRACE stack and result reporter through a
// "watcher" thread of its own, which it starts the first time a thread uses them. With the plain
// GoogleTest main that happens inside the first test that uses SCOPED_TRACE (or fails), and the
// process may end while that thread is still starting. wine 8 cannot end a process in that state:
// the starting thread takes the termination signal before its thread block exists and faults in
// NtCurrentTeb, and the wine process dies with SIGSEGV after the test printed PASSED (ctest:
// "Exception: SegFault"), about once in 2,000 runs on a loaded machine. The core files show only
// wine's ntdll.so and libc: the main thread in NtTerminateProcess, the other in its first server
// call. A crash of Windows code, ours or the C runtime's, would instead be caught by wine
// ("Unhandled exception", exit status 0xC0000005).
//
// So the watcher of the main thread is started here, before any test runs, and main waits until
// it has attached (its thread-attach notification below runs only once the thread is set up);
// after that no thread of GoogleTest's is ever starting when the process ends. Tests that start
// threads of their own join them before they end.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

namespace {

HANDLE g_threadAttached = nullptr;  // set by the first thread that attaches after it is made

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH && g_threadAttached) SetEvent(g_threadAttached);
}

// The number of threads of this process.
int ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

}  // namespace

// The program's TLS callback: the loader calls it in every new thread once that thread is set up.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK kel_xml_tests_on_thread = OnThreadEvent;

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    g_threadAttached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int before = ThreadCount();
    {
        SCOPED_TRACE("starts GoogleTest's watcher thread now, not just before the process ends");
    }
    if (g_threadAttached && ThreadCount() > before) WaitForSingleObject(g_threadAttached, 10000);
    return RUN_ALL_TESTS();
}
