// The query of an access URL: its landmarks, pieces and key=value pairs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "platform/char_sets.h"
#include "platform/features.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr std::string_view kSchemeEnd = "://";
inline constexpr std::string_view kAccessMarker = "api/v1/rep?";

template <class Char>
struct QueryPair {
    View<Char> key;
    View<Char> value;
};

template <class Char>
[[gnu::always_inline]] inline View<Char> TrimBlanks(View<Char> v) noexcept {
    std::size_t begin = 0;
    std::size_t end = v.size();
    while (begin < end && InSet(v[begin], kBlankSet)) {
        ++begin;
    }
    while (end > begin && InSet(v[end - 1], kBlankSet)) {
        --end;
    }
    return v.substr(begin, end - begin);
}

// Splits a piece at its first "=" and trims the blanks around key and value;
// nothing when the piece has no "=" or begins with it.
template <class Char>
std::optional<QueryPair<Char>> SplitPair(View<Char> piece) noexcept {
    // Pieces are short: a plain loop beats a library search here.
    std::size_t eq = 0;
    while (eq < piece.size() && piece[eq] != '=') {
        ++eq;
    }
    if (eq == piece.size() || eq == 0) {
        return std::nullopt;
    }
    return QueryPair<Char>{TrimBlanks(piece.substr(0, eq)), TrimBlanks(piece.substr(eq + 1))};
}

// The field of each (key length, first letter) among the fields with a URL
// key; no two keys share both (two that did would fail the build here).
// 0xFF marks none.
struct URLKeyIndex {
    unsigned char field[kLongestURLKey + 1][128];
};

inline constexpr URLKeyIndex kURLKeyIndex = [] {
    URLKeyIndex index{};
    for (auto& row : index.field) {
        for (auto& slot : row) {
            slot = 0xFF;
        }
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const std::string_view key = kFields[f].url;
        if (key.empty()) {
            continue;
        }
        if (static_cast<unsigned char>(key[0]) >= 128) {
            throw "a URL key must begin with an ASCII character";
        }
        auto& slot = index.field[key.size()][static_cast<unsigned char>(key[0])];
        if (slot != 0xFF) {
            throw "two URL keys share length and first letter";
        }
        slot = static_cast<unsigned char>(f);
    }
    return index;
}();

// The admitted field whose URL key is key, or -1. An empty key matches none.
template <class Char>
[[gnu::always_inline]] inline int FieldOfURLKey(View<Char> key, std::uint32_t fieldMask) noexcept {
    if (key.empty() || key.size() > kLongestURLKey || Code(key[0]) >= 128) {
        return -1;
    }
    const unsigned f = kURLKeyIndex.field[key.size()][Code(key[0])];
    if (f == 0xFF || (fieldMask & Bit(f)) == 0 || !EqualsAscii(key, kFields[f].url)) {
        return -1;
    }
    return static_cast<int>(f);
}

// Calls visit(piece) for every piece of the query between two "&" (the end of
// the query ends the last piece), empty pieces included, while visit returns
// true.
template <class Char, class Visit>
void ForEachPiece(View<Char> query, Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '&') {
            if (!visit(query.substr(start, i - start))) {
                return;
            }
            start = i + 1;
        }
    }
    visit(query.substr(start));
}

// Bit masks of the "&" and the "=" of a text, 64 units a word.
template <class Char>
void MarkPairCuts(View<Char> query, std::uint64_t* amps, std::uint64_t* eqs) noexcept {
    const std::size_t words = (query.size() + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t amp = 0;
        std::uint64_t eq = 0;
        std::size_t k = 0;
#if defined(TAVRIN_HAVE_SSE2)
        if constexpr (sizeof(Char) == 1) {
            for (; k < 64 && w * 64 + k + 16 <= query.size(); k += 16) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(query.data() + w * 64 + k));
                amp |= std::uint64_t{static_cast<std::uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(units, _mm_set1_epi8('&'))))}
                       << k;
                eq |= std::uint64_t{static_cast<std::uint32_t>(
                          _mm_movemask_epi8(_mm_cmpeq_epi8(units, _mm_set1_epi8('='))))}
                      << k;
            }
        }
#endif
        for (; k < 64 && w * 64 + k < query.size(); ++k) {
            amp |= std::uint64_t{query[w * 64 + k] == '&'} << k;
            eq |= std::uint64_t{query[w * 64 + k] == '='} << k;
        }
        amps[w] = amp;
        eqs[w] = eq;
    }
}

// The first set bit at or after from in a bit array of words words; words * 64 when none.
inline std::size_t NextMark(const std::uint64_t* bits, std::size_t words, std::size_t from) noexcept {
    std::size_t w = from / 64;
    if (w >= words) {
        return words * 64;
    }
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from % 64));
    while (word == 0) {
        if (++w == words) {
            return words * 64;
        }
        word = bits[w];
    }
    return w * 64 + CountTrailingZeros(word);
}

// The coordinates of a requested object that a query gives, as views into
// it: for each of the fields source to type the value of its last pair, the
// fields met, and the element's number.
template <class Char>
struct QueryCoordinates {
    View<Char> text[kType + 1];
    std::uint32_t seen = 0;
    std::optional<unsigned long long> element;
};

// Reads the pairs of a query in one pass over it, with the rules of the
// record reading: pieces cut at "&", each split at its first "=" and trimmed,
// a later pair of a key replacing an earlier one. False when an "e" value is
// not a number; the reading stops there.
inline constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);

template <class Char>
bool ReadQueryCoordinates(View<Char> query, QueryCoordinates<Char>& out) noexcept {
    std::size_t start = 0;     // the current piece's first unit
    std::size_t eq = kNoMark;  // its first "=", when met
    const auto piece = [&](std::size_t end) __attribute__((always_inline)) {
        if (eq == kNoMark || eq == start) {
            return true;  // not a pair
        }
        const int f = FieldOfURLKey(TrimBlanks(query.substr(start, eq - start)), kRequestedObjectMask);
        if (f < 0) {
            return true;
        }
        const View<Char> value = TrimBlanks(query.substr(eq + 1, end - eq - 1));
        if (f == kElement) {
            const auto number = ParseDigits(value);
            if (!number) {
                return false;
            }
            out.element = *number;
        } else {
            out.text[f] = value;
        }
        out.seen |= Bit(static_cast<unsigned>(f));
        return true;
    };
    // The cuts of a query of usual length are marked first, so that each
    // piece is found without a test per unit; a longer query is cut unit by unit.
    constexpr std::size_t kMarkedWords = 8;
    if (query.size() <= kMarkedWords * 64) {
        std::uint64_t amps[kMarkedWords] = {};
        std::uint64_t eqs[kMarkedWords] = {};
        MarkPairCuts(query, amps, eqs);
        const std::size_t words = (query.size() + 63) / 64;
        while (start <= query.size()) {
            const std::size_t end = std::min(NextMark(amps, words, start), query.size());
            const std::size_t firstEq = NextMark(eqs, words, start);
            eq = firstEq < end ? firstEq : kNoMark;
            if (!piece(end)) {
                return false;
            }
            start = end + 1;
        }
        return true;
    }
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '=') {
            eq = eq == kNoMark ? i : eq;
        } else if (query[i] == '&') {
            if (!piece(i)) {
                return false;
            }
            start = i + 1;
            eq = kNoMark;
        }
    }
    return piece(query.size());
}

}  // namespace tavrin::detail
