// The string and number values of located members.
#pragma once

#include <optional>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "json/members.h"
#include "json/scanner.h"
#include "platform/char_sets.h"

namespace tavrin::detail {

template <class Char>
struct RawString {
    View<Char> raw;  // the characters between the quotes
    bool escaped;    // whether they hold a backslash
};

// The string value of located field f, if it is a string that closes before
// limit.
template <class Char>
std::optional<RawString<Char>> StringValueAt(View<Char> text, const MemberPositions& at, unsigned f,
                                             std::size_t limit) noexcept {
    const std::size_t p = at.pos[f];
    const std::size_t close = at.close[f];
    if (close == kNpos || close >= limit) {
        return std::nullopt;
    }
    return RawString<Char>{text.substr(p + 1, close - p - 1), (at.escaped & Bit(f)) != 0};
}

// The run of number-set characters at p, when it is a valid unsigned number
// and the whole value: after it and any blanks, the member ends ("," or a
// closing bracket, or limit). A fraction (2.5), an exponent (1e3) or letters
// after the digits (12abc) are not a plain integer, so the member is left
// out rather than read as its leading digits.
template <class Char>
std::optional<View<Char>> NumberValueAt(View<Char> text, std::size_t p, std::size_t limit) noexcept {
    if (limit > text.size()) {
        limit = text.size();
    }
    std::size_t end = p;
    while (end < limit && InSet(text[end], kNumberSet)) {
        ++end;
    }
    if (end == p) {
        return std::nullopt;
    }
    std::size_t after = end;
    while (after < limit && InSet(text[after], kBlankSet)) {
        ++after;
    }
    if (after < limit && text[after] != ',' && !InSet(text[after], kCloseSet)) {
        return std::nullopt;
    }
    const View<Char> run = text.substr(p, end - p);
    if (!ParseDigits(run)) {
        return std::nullopt;
    }
    return run;
}

}  // namespace tavrin::detail
