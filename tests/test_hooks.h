/* SPDX-License-Identifier: MIT */
// test_hooks.h -- counting and failing memory hooks for the unit tests.
//
// CountingHooks registers malloc/calloc/free replacements through ZEP_XML_RegMemFunc for the
// lifetime of the object and restores the C library's functions afterwards. It counts calls,
// tracks live blocks (so a leak or a foreign free is seen), and can make the n-th allocation
// (malloc or calloc, counted together from 1) fail.
#ifndef KEL_XML_TEST_HOOKS_H
#define KEL_XML_TEST_HOOKS_H

#include <stddef.h>

#include "zep_xml.h"

struct HookStats {
    long mallocs = 0;       // successful malloc hook calls
    long callocs = 0;       // successful calloc hook calls
    long frees = 0;         // free hook calls with a non-null pointer
    long failed = 0;        // allocations refused by injection
    long foreignFrees = 0;  // frees of pointers the hooks never handed out
    long live() const { return mallocs + callocs - frees; }
};

class CountingHooks {
public:
    CountingHooks();
    ~CountingHooks();
    CountingHooks(const CountingHooks &) = delete;
    CountingHooks &operator=(const CountingHooks &) = delete;

    // Makes the n-th allocation from now fail (1 = the next one); 0 turns injection off.
    void FailAt(long n);
    // Makes every allocation from the n-th on fail.
    void FailFrom(long n);
    // Clears the counters (live blocks stay tracked).
    void Reset();
    const HookStats &stats() const;
    // Number of blocks handed out and not yet freed.
    long LiveBlocks() const;
    // Size of the last successful calloc request (element count times size).
    size_t LastCallocSize() const;
};

// Runs op with the 1st, 2nd, ... allocation failing until op returns 0 without an injected
// failure firing (at most `limit` trials). For each failing trial it calls check(status, trial);
// returns the number of failing trials. op must release everything it made on success before
// returning (the sweep checks that nothing stays live after each trial).
template <class Op, class Check>
long FailEachAllocation(CountingHooks &hooks, Op op, Check check, long limit = 100000);
// As FailEachAllocation, but trial n makes every allocation from the n-th on fail, so that an
// operation that retries a failed allocation (the writer's buffer does) still meets its failure.
template <class Op, class Check>
long FailEachAllocationFrom(CountingHooks &hooks, Op op, Check check, long limit = 100000);

#include "test_hooks_impl.h"

#endif  // KEL_XML_TEST_HOOKS_H
