// The character sets the readers of JSON texts and URL queries share.
//
// A character outside ASCII belongs to no set, in both string types.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin::detail {

enum CharSet : std::uint8_t {
    kBlankSet = 1,    // space, tab, line feed, carriage return
    kOpenSet = 2,     // "{" and "["
    kCloseSet = 4,    // "}" and "]"
    kNumberSet = 8,   // "-" and the digits
    kSpecialSet = 16  // what bracket matching looks at: brackets and the quote
};

inline constexpr std::array<std::uint8_t, 256> kCharSets = [] {
    std::array<std::uint8_t, 256> sets{};
    sets[' '] |= kBlankSet;
    sets['\t'] |= kBlankSet;
    sets['\n'] |= kBlankSet;
    sets['\r'] |= kBlankSet;
    sets['{'] |= kOpenSet | kSpecialSet;
    sets['['] |= kOpenSet | kSpecialSet;
    sets['}'] |= kCloseSet | kSpecialSet;
    sets[']'] |= kCloseSet | kSpecialSet;
    sets['"'] |= kSpecialSet;
    sets['-'] |= kNumberSet;
    for (unsigned char c = '0'; c <= '9'; ++c) {
        sets[c] |= kNumberSet;
    }
    return sets;
}();

// The 8-bit code of a character: a byte as itself, a UTF-16 unit outside
// ASCII as 0xFF, which belongs to no set.
constexpr unsigned Code(char c) noexcept {
    return static_cast<unsigned char>(c);
}
constexpr unsigned Code(char16_t c) noexcept {
    return c < 0x80 ? c : 0xFFU;
}

template <class Char>
constexpr bool InSet(Char c, CharSet set) noexcept {
    return (kCharSets[Code(c)] & set) != 0;
}

}  // namespace tavrin::detail
