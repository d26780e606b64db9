// Reading the JSON string that the raw characters between two quotes denote.
#pragma once

#include <string>

#include "platform/code_points.h"
#include "platform/text.h"

namespace tavrin::detail {

template <class Char>
int HexDigit(Char c) noexcept {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// The four hex digits of a \u escape whose backslash is at i, or -1.
template <class Char>
long ReadHex4(View<Char> raw, std::size_t i) noexcept {
    if (raw.size() - i < 6 || raw[i + 1] != 'u') {
        return -1;
    }
    long value = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int d = HexDigit(raw[i + k]);
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    return value;
}

// Appends the JSON string that the raw characters between two quotes denote.
// A malformed escape (an unknown letter, bad hex digits, an unpaired
// surrogate) is kept as it stands.
template <class Char>
void AppendUnescaped(std::basic_string<Char>& out, View<Char> raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t slash = raw.find(Char('\\'), i);
        if (slash == View<Char>::npos) {
            out.append(raw.data() + i, raw.size() - i);
            return;
        }
        out.append(raw.data() + i, slash - i);
        i = slash;
        if (i + 1 >= raw.size()) {
            out.push_back(raw[i]);
            return;
        }
        const Char e = raw[i + 1];
        char32_t simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            default: break;
        }
        if (simple != 0) {
            out.push_back(static_cast<Char>(simple));
            i += 2;
            continue;
        }
        const long hi = ReadHex4(raw, i);
        if (hi >= 0 && (hi < 0xD800 || hi > 0xDFFF)) {
            AppendCodePoint(out, static_cast<char32_t>(hi));
            i += 6;
            continue;
        }
        if (hi >= 0xD800 && hi <= 0xDBFF) {
            const long lo = ReadHex4(raw, i + 6);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendCodePoint(out, static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
                i += 12;
                continue;
            }
        }
        out.push_back(raw[i]);  // malformed: keep the backslash and go on
        ++i;
    }
}

// Stores the JSON string denoted by raw into target; escaped tells whether
// raw holds a backslash.
template <class T>
void AssignUnescaped(T& target, View<typename Text<T>::Char> raw, bool escaped) {
    if (!escaped) {
        Text<T>::Assign(target, raw);
        return;
    }
    typename Text<T>::Buffer buffer;
    buffer.reserve(raw.size());
    AppendUnescaped(buffer, raw);
    target = Text<T>::Make(std::move(buffer));
}

}  // namespace tavrin::detail
