// The library's view of its two string types.
//
// Every algorithm works on a read-only view of code units (bytes for
// std::string, UTF-16 code units for OskUnicodeString) and writes into a
// buffer of the same code units that becomes a T once, at the end. This is
// the only place that knows how a T is read and made.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "OskUnicodeString.h"

namespace tavrin::detail {

template <class Char>
using View = std::basic_string_view<Char>;

template <class T>
struct Text;

template <>
struct Text<std::string> {
    using Char = char;
    using View = std::string_view;
    using Buffer = std::string;

    static View ViewOf(const std::string& s) noexcept { return s; }
    static std::string Make(Buffer&& b) noexcept { return std::move(b); }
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

    // Per byte, through unsigned char, in the current C locale.
    static void ToLower(std::string& s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    static void ToUpper(std::string& s) {
        for (char& c : s) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    static void AppendLower(Buffer& out, const std::string& s) {
        for (const char c : s) {
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    static void AppendUpper(Buffer& out, const std::string& s) {
        for (const char c : s) {
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
};

template <>
struct Text<OskUnicodeString> {
    using Char = char16_t;
    using View = std::u16string_view;
    using Buffer = std::u16string;

    static View ViewOf(const OskUnicodeString& s) noexcept { return s.View(); }
    static OskUnicodeString Make(Buffer&& b) noexcept { return OskUnicodeString(std::move(b)); }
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
    static void AppendLower(Buffer& out, const OskUnicodeString& s) {
        OskUnicodeString lowered(s);
        lowered.ToLower();
        out.append(lowered.View());
    }
    static void AppendUpper(Buffer& out, const OskUnicodeString& s) {
        OskUnicodeString uppered(s);
        uppered.ToUpper();
        out.append(uppered.View());
    }
};

// Appends an ASCII literal to a buffer of either code unit type.
template <class Buffer>
void AppendAscii(Buffer& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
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

template <>
inline std::size_t FindAscii<char>(std::string_view v, std::string_view ascii, std::size_t from) noexcept {
    return v.find(ascii, from);
}

}  // namespace tavrin::detail
