// Decimal numbers as the library reads and writes them.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tavrin::detail {

// A run of 1 to 20 ASCII digits whose value fits in 64 bits; nothing for any
// other text (empty, a sign, another character, a larger value).
template <class Char>
std::optional<unsigned long long> ParseDigits(std::basic_string_view<Char> digits) noexcept {
    if (digits.empty() || digits.size() > 20) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const Char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        // value * 10 + digit would pass 2^64 - 1 (constants: no division).
        if (value > ~0ULL / 10 || (value == ~0ULL / 10 && digit > ~0ULL % 10)) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A JSON integer that fits in 64 bits: "0", or a digit 1 to 9 followed by digits.
template <class Char>
bool IsJSONInteger(std::basic_string_view<Char> v) noexcept {
    return ParseDigits(v).has_value() && (v[0] != '0' || v.size() == 1);
}

// Appends the decimal digits of value.
template <class Buffer>
void AppendDecimal(Buffer& out, unsigned long long value) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, res.ptr);
}

}  // namespace tavrin::detail
