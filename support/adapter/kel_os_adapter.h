/* SPDX-License-Identifier: MIT */
/*
** kel_os_adapter.h -- the string services the library takes from the OS-adapter layer.
**
** The name cache measures names with KORA_StrLen. KORA_MemCmp is kept for the adapter's own
** contract and its tests; the parser matches end-tag names on its own (xml_parse.cpp). Both are
** total on valid input and allocate nothing.
*/
#ifndef KEL_OS_ADAPTER_H
#define KEL_OS_ADAPTER_H

#include <stdint.h>

// Length of the zero-terminated s in bytes.
uint32_t KORA_StrLen(const char *s);
// 0 when the first n bytes of a and b are equal, else the sign of the first difference (bytes
// compared as unsigned values).
int32_t KORA_MemCmp(const void *a, const void *b, uint32_t n);

#endif  // KEL_OS_ADAPTER_H
