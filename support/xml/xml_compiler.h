/* SPDX-License-Identifier: MIT */
/*
** xml_compiler.h -- the library's only compiler- and target-specific spellings.
**
** Each has a plain fallback, so that every file of the library also builds with MSVC, which has
** none of the GNU attributes and builtins, and with the SIMD searches turned off. No other file
** names a builtin, an attribute or a target macro: a test of the suite checks that, and another
** compiles this header as MSVC would see it.
*/
#ifndef KEL_XML_COMPILER_H
#define KEL_XML_COMPILER_H

#include <stdint.h>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// Inlining and branch hints. MSVC's spellings come first, so that clang in MSVC mode (clang-cl),
// which defines __clang__ too, builds what MSVC builds.
#if defined(_MSC_VER)
#define XML_ALWAYS_INLINE __forceinline
#define XML_NOINLINE __declspec(noinline)
#define XML_UNLIKELY(x) (x)
#elif defined(__GNUC__) || defined(__clang__)
#define XML_ALWAYS_INLINE inline __attribute__((always_inline))
#define XML_NOINLINE __attribute__((noinline))
#define XML_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define XML_ALWAYS_INLINE inline
#define XML_NOINLINE
#define XML_UNLIKELY(x) (x)
#endif

// Index of the lowest set bit of a non-zero mask.
static inline unsigned XmlLowBit(unsigned mask) {
#if defined(_MSC_VER)
    unsigned long i;
    _BitScanForward(&i, mask);
    return static_cast<unsigned>(i);
#elif defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned i = 0;
    while (!(mask & 1u)) { mask >>= 1; ++i; }
    return i;
#endif
}

// XML_SIMD is 1 where the byte searches use SSE2: x86-64 always, 32-bit x86 built with SSE2,
// unless the build turns them off (KEL_XML_NO_SIMD, from the KEL_XML_SIMD option); 0 elsewhere,
// where the plain loops beside them do the work.
#if !defined(KEL_XML_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define XML_SIMD 1
#include <emmintrin.h>
#else
#define XML_SIMD 0
#endif

// XmlMulFold(a, b): the high and low halves of the 64 by 64-bit product, folded (the mixing step
// of wyhash); where no 128-bit product exists, a weaker fold of the low half.
static inline uint64_t XmlMulFold(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
#else
    uint64_t r = a * (b | 1);
    return r ^ (r >> 32);
#endif
}

#endif  // KEL_XML_COMPILER_H
