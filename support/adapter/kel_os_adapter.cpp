/*
** kel_os_adapter.cpp -- our own implementation of the OS-adapter services (see kel_os_adapter.h).
*/
#include "kel_os_adapter.h"

#include <string.h>

#include "xml_internal.h"

uint32_t KORA_StrLen(const char *s) { return static_cast<uint32_t>(strlen(s)); }

int32_t KORA_StrCmp(const char *a, const char *b) {
    int r = strcmp(a, b);
    return (r > 0) - (r < 0);
}

int32_t KORA_MemCmp(const void *a, const void *b, uint32_t n) {
    int r = memcmp(a, b, n);
    return (r > 0) - (r < 0);
}

void *KORA_MemMallocD(uint32_t n, uint32_t /*line*/, const char * /*file*/) {
    return XmlHookMalloc(n ? n : 1);
}

void KORA_MemFreeD(void *p, uint32_t /*line*/, const char * /*file*/) { XmlHookFree(p); }
