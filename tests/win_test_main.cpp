// SPDX-License-Identifier: MIT
// win_test_main.cpp -- main() of the unit test program on Windows, where it runs under wine.
//
// GoogleTest on Windows keeps each thread's SCOPED_TRACE stack and result reporter through a
// "watcher" thread of its own, which it starts the first time a thread uses them. In the plain
// GoogleTest main that happens inside the first test that uses SCOPED_TRACE (or fails), often a
// millisecond before the process ends, and wine 8 cannot end a process while one of its threads is
// still starting: that thread takes the termination signal before its thread block exists and
// faults in NtCurrentTeb. The wine process then dies with SIGSEGV after the test printed PASSED
// (ctest: "Exception: SegFault"); core files show only wine's ntdll.so and libc on both threads,
// the main one in NtTerminateProcess. A crash of Windows code, ours or the C runtime's, would
// instead be caught by wine ("Unhandled exception", exit status 0xC0000005).
//
// So the watcher of the main thread is started here, before any test runs, and the process ends
// long after it has started. Tests that start threads of their own join them before they end.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    {
        SCOPED_TRACE("starts GoogleTest's watcher thread now, not just before the process ends");
    }
    return RUN_ALL_TESTS();
}
