// The library's view of its two string types.
//
// Every algorithm works on a read-only view of code units (bytes for
// std::string, UTF-16 code units for OskUnicodeString) and writes into a
// buffer of the same code units that becomes a T once, at the end. This is
// the only place that knows how a T is read and made.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "OskUnicodeString.h"
#include "platform/features.h"

namespace tavrin::detail {

template <class Char>
using View = std::basic_string_view<Char>;

// Case tables of the "C" locale: ASCII letters change, no other byte does.
constexpr std::array<unsigned char, 256> CaseTable(int shift) noexcept {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool change = shift > 0 ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
        t[c] = static_cast<unsigned char>(change ? static_cast<int>(c) + shift : static_cast<int>(c));
    }
    return t;
}
inline constexpr std::array<unsigned char, 256> kAsciiLower = CaseTable(32);
inline constexpr std::array<unsigned char, 256> kAsciiUpper = CaseTable(-32);

inline void AsciiLowerInPlace(char* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = static_cast<char>(kAsciiLower[static_cast<unsigned char>(p[i])]);
    }
}
inline void AsciiUpperInPlace(char* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = static_cast<char>(kAsciiUpper[static_cast<unsigned char>(p[i])]);
    }
}

template <class T>
struct Text;

template <>
struct Text<std::string> {
    using Char = char;
    using View = std::string_view;
    using Buffer = std::string;

    static View ViewOf(const std::string& s) noexcept { return s; }
    static std::string Make(Buffer&& b) noexcept { return std::move(b); }
    // A T holding v, made in one construction.
    static std::string Of(View v) { return std::string(v.data(), v.size()); }
    // Fresh record fields are empty: appending skips the general replace.
    static void Assign(std::string& target, View v) {
        if (target.empty()) {
            target.append(v.data(), v.size());
        } else {
            target.assign(v.data(), v.size());
        }
    }
    static void AppendWithSeparator(std::string& target, char separator, View v) {
        target.push_back(separator);
        target.append(v.data(), v.size());
    }

    // Per byte, ASCII letters only: the "C" locale's tolower and toupper,
    // without a call per byte.
    static void ToLower(std::string& s) noexcept { AsciiLowerInPlace(s.data(), s.size()); }
    static void ToUpper(std::string& s) noexcept { AsciiUpperInPlace(s.data(), s.size()); }
    static void AppendLower(Buffer& out, View v) {
        const std::size_t at = out.size();
        out.append(v.data(), v.size());
        AsciiLowerInPlace(out.data() + at, v.size());
    }
    static void AppendUpper(Buffer& out, View v) {
        const std::size_t at = out.size();
        out.append(v.data(), v.size());
        AsciiUpperInPlace(out.data() + at, v.size());
    }
};

template <>
struct Text<OskUnicodeString> {
    using Char = char16_t;
    using View = std::u16string_view;
    using Buffer = std::u16string;

    static View ViewOf(const OskUnicodeString& s) noexcept { return s.View(); }
    static OskUnicodeString Make(Buffer&& b) noexcept { return OskUnicodeString(std::move(b)); }
    static OskUnicodeString Of(View v) { return OskUnicodeString(v); }
    static void Assign(OskUnicodeString& target, View v) { target = OskUnicodeString(v); }
    static void AppendWithSeparator(OskUnicodeString& target, char separator, View v) {
        Buffer tail;
        tail.reserve(v.size() + 1);
        tail.push_back(static_cast<char16_t>(separator));
        tail.append(v);
        target += OskUnicodeString(std::move(tail));
    }

    static void ToLower(OskUnicodeString& s) { s.ToLower(); }
    static void ToUpper(OskUnicodeString& s) { s.ToUpper(); }
    static void AppendLower(Buffer& out, View v) {
        OskUnicodeString lowered(v);
        lowered.ToLower();
        out.append(lowered.View());
    }
    static void AppendUpper(Buffer& out, View v) {
        OskUnicodeString uppered(v);
        uppered.ToUpper();
        out.append(uppered.View());
    }
};

// Appends an ASCII literal to a buffer of either code unit type.
template <class Buffer>
void AppendAscii(Buffer& out, std::string_view ascii) {
    if constexpr (sizeof(typename Buffer::value_type) == 1) {
        out.append(ascii.data(), ascii.size());
    } else {
        out.append(ascii.begin(), ascii.end());
    }
}

// Compares a view with an ASCII literal, unit by unit.
template <class Char>
bool EqualsAscii(std::basic_string_view<Char> v, std::string_view ascii) noexcept {
    if (v.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (static_cast<char32_t>(v[i]) != static_cast<unsigned char>(ascii[i])) {
            return false;
        }
    }
    return true;
}

template <>
inline bool EqualsAscii<char>(std::string_view v, std::string_view ascii) noexcept {
    if (v.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != ascii[i]) {
            return false;
        }
    }
    return true;
}

// Finds an ASCII literal in a view; npos when absent.
template <class Char>
std::size_t FindAscii(std::basic_string_view<Char> v, std::string_view ascii, std::size_t from = 0) noexcept {
    if (ascii.empty() || ascii.size() > v.size()) {
        return ascii.empty() && from <= v.size() ? from : std::basic_string_view<Char>::npos;
    }
    const std::size_t last = v.size() - ascii.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (static_cast<char32_t>(v[i]) == static_cast<unsigned char>(ascii[0]) &&
            EqualsAscii(v.substr(i, ascii.size()), ascii)) {
            return i;
        }
    }
    return std::basic_string_view<Char>::npos;
}

// Bytes: candidates are the places where the literal's first and last bytes
// both stand, sixteen places at a time; only those are compared in full.
template <>
inline std::size_t FindAscii<char>(std::string_view v, std::string_view ascii, std::size_t from) noexcept {
#if defined(TAVRIN_HAVE_SSE2)
    if (ascii.size() >= 2 && from <= v.size() && v.size() - from >= ascii.size()) {
        const std::size_t lastStart = v.size() - ascii.size();  // the last place the literal can begin
        const std::size_t tail = ascii.size() - 1;
        const __m128i first = _mm_set1_epi8(ascii.front());
        const __m128i last = _mm_set1_epi8(ascii.back());
        std::size_t i = from;
        for (; i + 16 <= lastStart + 1; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i + tail));
            auto mask = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            for (; mask != 0; mask &= mask - 1) {
                const std::size_t at = i + CountTrailingZeros(mask);
                if (std::memcmp(v.data() + at + 1, ascii.data() + 1, tail - 1) == 0) {
                    return at;
                }
            }
        }
        const std::size_t rest = v.find(ascii, i);
        return rest;
    }
#endif
    return v.find(ascii, from);
}

}  // namespace tavrin::detail
