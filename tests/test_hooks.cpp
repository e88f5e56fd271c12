// SPDX-License-Identifier: MIT
// test_hooks.cpp -- counting and failing memory hooks (see test_hooks.h).
#include "test_hooks.h"

#include <stdlib.h>

#include <unordered_map>

namespace {

// The hooks are plain functions with no context argument, so their state is global. CountingHooks
// objects must not overlap in time, because each constructor replaces this state, and nothing here
// locks it.
struct State {
    HookStats stats;
    long failAt = 0;     // 0: off; else the ordinal of the allocation to fail
    bool failFrom = false;
    long ordinal = 0;    // allocations asked for since the last Reset/FailAt
    size_t lastCalloc = 0;
    std::unordered_map<void *, size_t> *live = nullptr;
};
State g_state;

// The ordinal advances even while injection is off. With failAt 3, FailAt refuses request 3 alone,
// while FailFrom refuses 3, 4, 5 and so on.
bool ShouldFail() {
    ++g_state.ordinal;
    if (g_state.failAt == 0) return false;
    bool fail = g_state.failFrom ? g_state.ordinal >= g_state.failAt : g_state.ordinal == g_state.failAt;
    if (fail) ++g_state.stats.failed;
    return fail;
}

void *TestMalloc(size_t n) {
    if (ShouldFail()) return nullptr;
    // malloc(0) may return null, which would look like a failure, so one byte is requested while
    // the map records 0.
    void *p = malloc(n ? n : 1);
    if (p) {
        ++g_state.stats.mallocs;
        (*g_state.live)[p] = n;
    }
    return p;
}

void *TestCalloc(size_t count, size_t size) {
    if (ShouldFail()) return nullptr;
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (p) {
        ++g_state.stats.callocs;
        g_state.lastCalloc = count * size;
        (*g_state.live)[p] = count * size;
    }
    return p;
}

void TestFree(void *p) {
    if (!p) return;
    auto it = g_state.live->find(p);
    if (it == g_state.live->end()) {
        ++g_state.stats.foreignFrees;
        ADD_FAILURE() << "free hook called with a pointer the hooks never handed out";
        return;  // not ours: freeing it could corrupt the heap
    }
    // Once the entry is gone, a second free of the same pointer takes the foreign branch above.
    g_state.live->erase(it);
    ++g_state.stats.frees;
    free(p);
}

}  // namespace

CountingHooks::CountingHooks() {
    g_state = State();
    // The map must exist before registration, since the hooks dereference it.
    g_state.live = new std::unordered_map<void *, size_t>();
    ZEP_XML_RegMemFunc(TestMalloc, TestCalloc, TestFree);
}

CountingHooks::~CountingHooks() {
    ZEP_XML_RegMemFunc(malloc, calloc, free);
    // Leaked blocks are released silently here, so a test must check LiveBlocks() before this
    // runs.
    for (auto &entry : *g_state.live) free(entry.first);
    delete g_state.live;
    g_state.live = nullptr;
}

void CountingHooks::FailAt(long n) {
    g_state.failAt = n;
    g_state.failFrom = false;
    g_state.ordinal = 0;
}

void CountingHooks::FailFrom(long n) {
    g_state.failAt = n;
    g_state.failFrom = true;
    g_state.ordinal = 0;
}

void CountingHooks::Reset() {
    // failAt and failFrom stay armed: after FailAt(2) and Reset(), the second request from here
    // fails.
    g_state.stats = HookStats();
    g_state.ordinal = 0;
}

const HookStats &CountingHooks::stats() const { return g_state.stats; }
long CountingHooks::LiveBlocks() const { return static_cast<long>(g_state.live->size()); }
size_t CountingHooks::LastCallocSize() const { return g_state.lastCalloc; }
