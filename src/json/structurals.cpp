// The block classifiers of the structural pass: one unit at a time
// everywhere, SSE2 where the build targets it (every x86-64 processor), AVX2
// where the processor has it, chosen when the library first decodes.
#include "json/structurals.h"

#include "platform/features.h"

namespace tavrin::detail {

namespace {

template <class Char>
BlockMasks ClassifyScalar(const Char* block) {
    BlockMasks m{0, 0, 0};
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned c = Code(block[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        m.quotes |= c == '"' ? bit : 0;
        m.backslashes |= c == '\\' ? bit : 0;
        m.brackets |= (c | 0x20U) == '{' || (c | 0x20U) == '}' ? bit : 0;
    }
    return m;
}

#if defined(TAVRIN_HAVE_SSE2)
// Sixteen bytes: bit i of each mask for byte i. "[" and "{" differ in bit 5
// only, and so do "]" and "}".
inline void Classify16(__m128i bytes, std::size_t shift, BlockMasks& m) {
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const auto mask = [](__m128i eq) { return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(eq))}; };
    m.quotes |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))) << shift;
    m.backslashes |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))) << shift;
    m.brackets |=
        mask(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))))
        << shift;
}

BlockMasks ClassifySse2(const char* block) {
    BlockMasks m{0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
        Classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), 16 * k, m);
    }
    return m;
}

// UTF-16 units narrowed with unsigned saturation: ASCII stays, every other
// unit becomes 0x00 (from 0x8000 up, read as negative) or a byte from 0x80
// to 0xFF, none of which is a token.
BlockMasks ClassifySse2(const char16_t* block) {
    BlockMasks m{0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k + 8));
        Classify16(_mm_packus_epi16(lo, hi), 16 * k, m);
    }
    return m;
}
#endif

#if defined(TAVRIN_HAVE_AVX2)
__attribute__((target("avx2"))) inline void Classify32(__m256i bytes, std::size_t shift, BlockMasks& m) {
    const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    const auto mask = [](__m256i eq) __attribute__((target("avx2"))) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))};
    };
    m.quotes |= mask(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'))) << shift;
    m.backslashes |= mask(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))) << shift;
    m.brackets |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                       _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))))
                  << shift;
}

__attribute__((target("avx2"))) BlockMasks ClassifyAvx2(const char* block) {
    BlockMasks m{0, 0, 0};
    Classify32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), 0, m);
    Classify32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), 32, m);
    return m;
}

__attribute__((target("avx2"))) BlockMasks ClassifyAvx2(const char16_t* block) {
    BlockMasks m{0, 0, 0};
    for (std::size_t k = 0; k < 2; ++k) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k + 16));
        // The pack works within 128-bit lanes; the permutation restores the order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        Classify32(packed, 32 * k, m);
    }
    return m;
}
#endif

template <class Char>
Classifier<Char> Pick(ScanPath path) noexcept {
    switch (path) {
#if defined(TAVRIN_HAVE_AVX2)
        case ScanPath::kAvx2:
            if (Available(ScanPath::kAvx2)) {
                return static_cast<BlockMasks (*)(const Char*)>(&ClassifyAvx2);
            }
            [[fallthrough]];
#endif
#if defined(TAVRIN_HAVE_SSE2)
        case ScanPath::kSse2: return static_cast<BlockMasks (*)(const Char*)>(&ClassifySse2);
#endif
        default: return &ClassifyScalar<Char>;
    }
}

}  // namespace

bool Available(ScanPath path) noexcept {
    switch (path) {
#if defined(TAVRIN_HAVE_SSE2)
        case ScanPath::kSse2:
#endif
        case ScanPath::kScalar: return true;
#if defined(TAVRIN_HAVE_AVX2)
        case ScanPath::kAvx2: return __builtin_cpu_supports("avx2") != 0;
#endif
        default: return false;
    }
}

ScanPath BestScanPath() noexcept {
    static const ScanPath best = Available(ScanPath::kAvx2)   ? ScanPath::kAvx2
                                 : Available(ScanPath::kSse2) ? ScanPath::kSse2
                                                              : ScanPath::kScalar;
    return best;
}

Classifier<char> ClassifierFor(ScanPath path, const char*) noexcept {
    return Pick<char>(path);
}

Classifier<char16_t> ClassifierFor(ScanPath path, const char16_t*) noexcept {
    return Pick<char16_t>(path);
}

}  // namespace tavrin::detail
