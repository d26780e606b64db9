// What the target processor offers the library's kernels, in one place:
// byte order, the vector instruction sets a kernel may use, and the bit
// scans. Every word-at-a-time or vector routine asks here, never the
// compiler's own macros.
//
// TAVRIN_FORCE_SCALAR (the CMake option of that name) turns every vector
// path off, so that the scalar and word-at-a-time fallbacks are built and
// tested on a processor that has the vectors.
//
// TAVRIN_HAVE_SSE2   SSE2 kernels, built in (every x86-64 processor has it)
// TAVRIN_HAVE_AVX2   AVX2 kernels, built in and chosen when the processor has it
// TAVRIN_HAVE_NEON   Advanced SIMD is there (no kernel uses it yet)
#pragma once

#include <cstdint>
#include <cstring>

#if !defined(__GNUC__) && !defined(__clang__)
#error "TavrinURLServices is built with GCC or Clang (MinGW-w64 on Windows)"
#endif

#if !defined(TAVRIN_FORCE_SCALAR)
#if defined(__SSE2__)
#define TAVRIN_HAVE_SSE2 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#define TAVRIN_HAVE_AVX2 1
#endif
#if defined(__ARM_NEON)
#define TAVRIN_HAVE_NEON 1
#endif
#endif

#if defined(TAVRIN_HAVE_SSE2) || defined(TAVRIN_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace tavrin::detail {

#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kBigEndian = true;
#elif defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool kBigEndian = false;
#else
#error "the byte order of the target is not known"
#endif

// Whether the build keeps to the scalar paths.
#if defined(TAVRIN_FORCE_SCALAR)
inline constexpr bool kForcedScalar = true;
#else
inline constexpr bool kForcedScalar = false;
#endif

// The number of zero bits below the lowest set bit; x is not 0.
inline unsigned CountTrailingZeros(std::uint32_t x) noexcept {
    return static_cast<unsigned>(__builtin_ctz(x));
}
inline unsigned CountTrailingZeros(std::uint64_t x) noexcept {
    return static_cast<unsigned>(__builtin_ctzll(x));
}

// The eight bytes at p as a word whose lowest byte is p[0], whatever the
// byte order: bit 8k to 8k+7 hold byte k, so the lowest set bit of a byte
// mask names the first byte.
inline std::uint64_t LoadLittleEndian64(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (kBigEndian) {
        word = __builtin_bswap64(word);
    }
    return word;
}

}  // namespace tavrin::detail
