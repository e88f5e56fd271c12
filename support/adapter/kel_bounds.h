/* SPDX-License-Identifier: MIT */
/*
** kel_bounds.h -- bounds-checked copy and fill functions.
**
** The C library on this platform has no memcpy_s family, so the library carries its own. Each
** function takes the destination's size beside the count and never writes outside the
** destination. On a violation (null pointer, count beyond the destination) the destination is
** zero-filled (or, for strings, given an empty string) and a non-zero code is returned; callers
** never depend on the code, only on the bound.
*/
#ifndef KEL_BOUNDS_H
#define KEL_BOUNDS_H

#include <stddef.h>

// Copies count bytes of src to dest (memmove: the two may overlap). A null src or a count beyond
// destSize zero-fills dest and gives EINVAL or ERANGE; a null dest gives EINVAL. 0 on success.
int kel_memcpy_s(void *dest, size_t destSize, const void *src, size_t count);
int kel_memmove_s(void *dest, size_t destSize, const void *src, size_t count);
// Fills the first count bytes of dest with ch, at most destSize of them; ERANGE when count was
// beyond destSize, EINVAL for a null dest, else 0.
int kel_memset_s(void *dest, size_t destSize, int ch, size_t count);
// Copies at most count bytes of src (stopping at its zero) and a terminating zero; when that does
// not fit in destSize, dest becomes "" and the result is non-zero.
int kel_strncpy_s(char *dest, size_t destSize, const char *src, size_t count);
// Formats into dest, writing at most destSize - 1 characters and a zero; a longer result is cut
// short and gives -1, otherwise the number of characters written.
#if defined(__GNUC__) || defined(__clang__)
#define KEL_BOUNDS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KEL_BOUNDS_PRINTF(f, a)  // MSVC checks no format strings of ours
#endif
int kel_snprintf_s(char *dest, size_t destSize, const char *format, ...) KEL_BOUNDS_PRINTF(3, 4);

#endif  // KEL_BOUNDS_H
