// The field a member name stands for.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/fields.h"
#include "json/unescape.h"
#include "platform/char_sets.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr int kNoField = -1;

// The fields of each (name length, first letter), for the name lookup: at
// most two field names share both ("tenant" and "ticket"; a third one fails
// the build here). 0xFF marks none.
struct NameIndex {
    unsigned char field[kLongestName + 1][128][2];
};

inline constexpr NameIndex kNameIndex = [] {
    NameIndex index{};
    for (auto& row : index.field) {
        for (auto& slots : row) {
            slots[0] = slots[1] = 0xFF;
        }
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const std::string_view name = kFields[f].json;
        if (name.empty() || static_cast<unsigned char>(name[0]) >= 128) {
            throw "a field name must begin with an ASCII character";
        }
        auto& slots = index.field[name.size()][static_cast<unsigned char>(name[0])];
        if (slots[1] != 0xFF) {
            throw "more than two field names share length and first letter";
        }
        slots[slots[0] == 0xFF ? 0 : 1] = static_cast<unsigned char>(f);
    }
    return index;
}();

// Whether the n bytes at a and b are the same: two overlapping word loads
// for the lengths of the field names, so that no call is made.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t n) noexcept {
    const auto same = [a, b](std::size_t at, auto word) {
        decltype(word) x;
        decltype(word) y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (n >= 8 && n <= 16) {
        return same(0, std::uint64_t{}) && same(n - 8, std::uint64_t{});
    }
    if (n >= 4 && n < 8) {
        return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
    }
    if (n < 4) {
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    }
    return std::memcmp(a, b, n) == 0;
}

// The field of an unescaped byte name, by length and first letter, then by
// comparing words.
[[gnu::always_inline]] inline int FieldOfByteName(const char* p, std::size_t n) noexcept {
    if (n == 0 || n > kLongestName || static_cast<unsigned char>(p[0]) >= 128) {
        return kNoField;
    }
    for (const unsigned f : kNameIndex.field[n][static_cast<unsigned char>(p[0])]) {
        if (f == 0xFF) {
            break;
        }
        if (SameBytes(p, kFields[f].json.data(), n)) {
            return static_cast<int>(f);
        }
    }
    return kNoField;
}

// The name lookup without a branch on the name's length or letters, for
// names with 16 readable bytes at their start: the bytes are loaded as two
// words, masked to the name's length and compared with both fields of the
// name's (length, first letter), padded with zeros. The mask and the padded
// names are made from bytes, so they hold whatever the byte order.
struct PaddedNames {
    std::uint64_t word[kFieldCount + 1][2];         // the last row matches no name
    std::uint64_t mask[kLongestName + 1][2];        // the first n bytes
    unsigned char field[kLongestName + 1][128][2];  // kFieldCount for none
};

inline constexpr std::size_t kPaddedName = 16;
static_assert(kLongestName <= kPaddedName, "a field name must fit the padded lookup");

// The word that memcpy loads from eight bytes, in either byte order.
constexpr std::uint64_t WordOfBytes(const unsigned char* bytes) noexcept {
    std::uint64_t word = 0;
    for (unsigned k = 0; k < 8; ++k) {
        word |= std::uint64_t{bytes[k]} << (8 * (kBigEndian ? 7 - k : k));
    }
    return word;
}

// Made at compile time, so that a lookup reads it without a guard.
inline constexpr PaddedNames kPaddedNames = [] {
    PaddedNames t{};
    const auto words = [](const unsigned char(&bytes)[kPaddedName], std::uint64_t(&out)[2]) {
        out[0] = WordOfBytes(bytes);
        out[1] = WordOfBytes(bytes + 8);
    };
    for (unsigned f = 0; f <= kFieldCount; ++f) {
        unsigned char bytes[kPaddedName] = {};
        for (std::size_t k = 0; k < kPaddedName; ++k) {
            bytes[k] = f == kFieldCount             ? 0xFF
                       : k < kFields[f].json.size() ? static_cast<unsigned char>(kFields[f].json[k])
                                                    : 0;
        }
        words(bytes, t.word[f]);
    }
    for (std::size_t n = 0; n <= kLongestName; ++n) {
        unsigned char bytes[kPaddedName] = {};
        for (std::size_t k = 0; k < n; ++k) {
            bytes[k] = 0xFF;
        }
        words(bytes, t.mask[n]);
        for (std::size_t c = 0; c < 128; ++c) {
            for (std::size_t k = 0; k < 2; ++k) {
                const unsigned char f = kNameIndex.field[n][c][k];
                t.field[n][c][k] = f == 0xFF ? static_cast<unsigned char>(kFieldCount) : f;
            }
        }
    }
    return t;
}();

inline const PaddedNames& ThePaddedNames() noexcept {
    return kPaddedNames;
}

// The lookup of a name of n bytes (1 to kLongestName) whose first 16 bytes
// are the words lo and hi as memcpy loads them (bytes past n whatever they
// are), first being its first byte.
[[gnu::always_inline]] inline int FieldOfPaddedWords(std::uint64_t lo, std::uint64_t hi, unsigned first,
                                                     std::size_t n) noexcept {
    if (n - 1 >= kLongestName || first >= 128) {
        return kNoField;
    }
    const PaddedNames& t = ThePaddedNames();
    lo &= t.mask[n][0];
    hi &= t.mask[n][1];
    const unsigned f0 = t.field[n][first][0];
    const unsigned f1 = t.field[n][first][1];
    const bool same0 = ((lo ^ t.word[f0][0]) | (hi ^ t.word[f0][1])) == 0;
    const bool same1 = ((lo ^ t.word[f1][0]) | (hi ^ t.word[f1][1])) == 0;
    const int none = kNoField;
    return same0 ? static_cast<int>(f0) : same1 ? static_cast<int>(f1) : none;
}

// FieldOfByteName for a name of n bytes at p, when 16 bytes can be read at p.
[[gnu::always_inline]] inline int FieldOfPaddedName(const char* p, std::size_t n) noexcept {
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    return FieldOfPaddedWords(lo, hi, static_cast<unsigned char>(p[0]), n);
}

// The field whose JSON name is the name between two quotes, or kNoField;
// escaped tells whether the raw name holds a backslash.
template <class Char>
int FieldOfName(View<Char> raw, bool escaped) noexcept {
    if (escaped) {
        // An escaped name: decode it first. An escape takes at most six
        // characters for one of the name.
        if (raw.size() > 6 * kLongestName) {
            return kNoField;
        }
        std::basic_string<Char> decoded;
        AppendUnescaped(decoded, raw);
        if (decoded.find(Char('\\')) != std::basic_string<Char>::npos) {
            return kNoField;
        }
        return FieldOfName(View<Char>(decoded), false);
    }
    if constexpr (sizeof(Char) == 1) {
        return FieldOfByteName(raw.data(), raw.size());
    }
    const unsigned first = raw.empty() ? 0xFFU : Code(raw[0]);
    if (raw.size() > kLongestName || first >= 128) {
        return kNoField;
    }
    for (const unsigned f : kNameIndex.field[raw.size()][first]) {
        if (f == 0xFF) {
            break;
        }
        const std::string_view name = kFields[f].json;
        std::size_t i = 1;
        while (i < raw.size() && static_cast<char32_t>(raw[i]) == static_cast<unsigned char>(name[i])) {
            ++i;
        }
        if (i == raw.size()) {
            return static_cast<int>(f);
        }
    }
    return kNoField;
}

}  // namespace tavrin::detail
