/*
** kel_os_adapter.h -- the five services the library takes from the OS-adapter module.
**
** Our own layer in place of the companion module: string length and comparisons, and tagged
** scratch allocations. The scratch allocations go through the library's memory hooks, so a host
** that counts its allocations sees them too.
*/
#ifndef KEL_OS_ADAPTER_H
#define KEL_OS_ADAPTER_H

#include <stdint.h>

// Length of the zero-terminated s in bytes.
uint32_t KORA_StrLen(const char *s);
// 0 when the two zero-terminated strings are equal, else the sign of the first difference.
int32_t KORA_StrCmp(const char *a, const char *b);
// 0 when the first n bytes are equal, else the sign of the first difference.
int32_t KORA_MemCmp(const void *a, const void *b, uint32_t n);
// At least n bytes through the malloc hook, or null; line and file only tag the request.
void *KORA_MemMallocD(uint32_t n, uint32_t line, const char *file);
// Releases a KORA_MemMallocD area (null does nothing).
void KORA_MemFreeD(void *p, uint32_t line, const char *file);

#endif  // KEL_OS_ADAPTER_H
