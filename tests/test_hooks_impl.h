/* SPDX-License-Identifier: MIT */
// test_hooks_impl.h -- template part of test_hooks.h.
#ifndef KEL_XML_TEST_HOOKS_IMPL_H
#define KEL_XML_TEST_HOOKS_IMPL_H

#include <gtest/gtest.h>

// The sweep of FailEachAllocation (persistent false) and FailEachAllocationFrom (true).
template <class Op, class Check>
long FailEachAllocationMode(CountingHooks &hooks, Op op, Check check, long limit, bool persistent) {
    long trial = 1;
    for (; trial <= limit; ++trial) {
        // The baseline comes from the live map, which Reset() keeps, so blocks the caller already
        // holds are not taken for leaks.
        long liveBefore = hooks.LiveBlocks();
        hooks.Reset();
        if (persistent) hooks.FailFrom(trial);
        else hooks.FailAt(trial);
        uint32_t status = op();
        bool fired = hooks.stats().failed > 0;
        // Injection goes off before check runs, so that the callback can allocate; the counters
        // stay readable.
        hooks.FailAt(0);
        // Nothing fired, so op made fewer than trial requests. With three allocations, trials 1 to
        // 3 fail, trial 4 ends the sweep and 3 is returned.
        if (!fired) {
            EXPECT_EQ(status, 0u) << "trial " << trial << " succeeded with no failure injected";
            EXPECT_EQ(hooks.LiveBlocks(), liveBefore) << "trial " << trial << " leaked";
            break;
        }
        EXPECT_NE(status, 0u) << "allocation " << trial << " failed but the call reported success";
        EXPECT_EQ(hooks.LiveBlocks(), liveBefore) << "allocation " << trial << " failed and leaked";
        check(status, trial);
    }
    // When the limit runs out without a break, trial is limit + 1 and this expectation fails.
    EXPECT_LE(trial, limit) << "the operation never succeeded";
    return trial - 1;
}

template <class Op, class Check>
long FailEachAllocation(CountingHooks &hooks, Op op, Check check, long limit) {
    return FailEachAllocationMode(hooks, op, check, limit, false);
}

template <class Op, class Check>
long FailEachAllocationFrom(CountingHooks &hooks, Op op, Check check, long limit) {
    return FailEachAllocationMode(hooks, op, check, limit, true);
}

#endif  // KEL_XML_TEST_HOOKS_IMPL_H
