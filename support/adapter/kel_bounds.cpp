// SPDX-License-Identifier: MIT
/*
** kel_bounds.cpp -- our own bounds-checked copy and fill functions (see kel_bounds.h).
*/
#include "kel_bounds.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Checks pointers and sizes, then leaves the work to the C library, with no state kept between
// calls. An oversized request wipes the whole destination in the two copies, is clamped in the
// fill, empties the string copy and leaves cut text in the formatter. destSize must be the true
// size, because failure paths write by it too.
int kel_memcpy_s(void *dest, size_t destSize, const void *src, size_t count) {
    if (dest == nullptr) return EINVAL;
    if (src == nullptr || count > destSize) {
        memset(dest, 0, destSize);
        return src == nullptr ? EINVAL : ERANGE;
    }
    if (count) memcpy(dest, src, count);
    return 0;
}

int kel_memmove_s(void *dest, size_t destSize, const void *src, size_t count) {
    if (dest == nullptr) return EINVAL;
    if (src == nullptr || count > destSize) {
        memset(dest, 0, destSize);
        return src == nullptr ? EINVAL : ERANGE;
    }
    if (count) memmove(dest, src, count);
    return 0;
}

int kel_memset_s(void *dest, size_t destSize, int ch, size_t count) {
    if (dest == nullptr) return EINVAL;
    memset(dest, ch, count < destSize ? count : destSize);
    return count > destSize ? ERANGE : 0;
}

int kel_strncpy_s(char *dest, size_t destSize, const char *src, size_t count) {
    if (dest == nullptr || destSize == 0) return EINVAL;
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    size_t n = 0;
    while (n < count && src[n] != '\0') {
        // With destSize 4, "abc" passes, but "abcd" with count 4 fails at n = 3, before dest is
        // written.
        if (n + 1 >= destSize) {  // no room left for this byte and the terminator
            dest[0] = '\0';
            return ERANGE;
        }
        ++n;
    }
    memcpy(dest, src, n);
    dest[n] = '\0';
    return 0;
}

int kel_snprintf_s(char *dest, size_t destSize, const char *format, ...) {
    if (dest == nullptr || destSize == 0 || format == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(dest, destSize, format, ap);
    va_end(ap);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    // n leaves out the terminator, so n equal to destSize is already cut: 8 characters into 8
    // bytes keep 7.
    return static_cast<size_t>(n) >= destSize ? -1 : n;
}
