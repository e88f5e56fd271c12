// SPDX-License-Identifier: MIT
/*
** kel_os_adapter.cpp -- the OS-adapter string services (see kel_os_adapter.h), mapped onto the C
** library.
*/
#include "kel_os_adapter.h"

#include <string.h>

uint32_t KORA_StrLen(const char *s) { return static_cast<uint32_t>(strlen(s)); }

int32_t KORA_MemCmp(const void *a, const void *b, uint32_t n) {
    int r = memcmp(a, b, n);
    return (r > 0) - (r < 0);
}
