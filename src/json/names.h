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
inline bool SameBytes(const char* a, const char* b, std::size_t n) noexcept {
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
inline int FieldOfByteName(const char* p, std::size_t n) noexcept {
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
