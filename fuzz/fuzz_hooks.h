// SPDX-License-Identifier: MIT
// fuzz_hooks.h -- counting, failing memory hooks shared by the fuzz targets. ArmHooks(n) makes the
// n-th allocation from then on fail (0: none); g_live counts the blocks handed out and not freed,
// so a target can require that a run leaves nothing behind.
#ifndef KEL_XML_FUZZ_HOOKS_H
#define KEL_XML_FUZZ_HOOKS_H

#include <stdlib.h>

inline long g_allocs = 0;     // allocations asked for since the last ArmHooks
inline long g_failAt = 0;     // 0: none fails; else the ordinal that fails
inline long g_live = 0;       // blocks handed out and not yet freed
inline bool g_fired = false;  // the armed allocation was refused

inline bool FuzzFailNow() {
    if (++g_allocs != g_failAt) return false;
    g_fired = true;
    return true;
}
inline void *FuzzMalloc(size_t n) {
    if (FuzzFailNow()) return nullptr;
    void *p = malloc(n ? n : 1);
    if (p) ++g_live;
    return p;
}
inline void *FuzzCalloc(size_t count, size_t size) {
    if (FuzzFailNow()) return nullptr;
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (p) ++g_live;
    return p;
}
inline void FuzzFree(void *p) {
    if (!p) return;
    --g_live;
    free(p);
}
inline void ArmHooks(long failAt) {
    g_allocs = 0;
    g_failAt = failAt;
    g_fired = false;
}

#endif  // KEL_XML_FUZZ_HOOKS_H
