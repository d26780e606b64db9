// Reading member names and values found by the scanner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "json/scanner.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr int kNoField = -1;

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

inline void AppendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0U | (cp >> 6U)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0U | (cp >> 12U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0U | (cp >> 18U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    }
}

inline void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800U + (cp >> 10U)));
        out.push_back(static_cast<char16_t>(0xDC00U + (cp & 0x3FFU)));
    }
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

// Stores the JSON string denoted by raw into target.
template <class T>
void AssignUnescaped(T& target, View<typename Text<T>::Char> raw) {
    using Char = typename Text<T>::Char;
    if (raw.find(Char('\\')) == View<Char>::npos) {
        Text<T>::Assign(target, raw);
        return;
    }
    typename Text<T>::Buffer buffer;
    buffer.reserve(raw.size());
    AppendUnescaped(buffer, raw);
    target = Text<T>::Make(std::move(buffer));
}

// The field whose JSON name is the name between two quotes, or kNoField.
template <class Char>
int FieldOfName(View<Char> raw) noexcept {
    if (raw.find(Char('\\')) != View<Char>::npos) {
        // An escaped name: decode it first. No field name is longer than 16.
        if (raw.size() > 6 * 16) {
            return kNoField;
        }
        std::basic_string<Char> decoded;
        AppendUnescaped(decoded, raw);
        if (decoded.find(Char('\\')) != std::basic_string<Char>::npos) {
            return kNoField;
        }
        return FieldOfName(View<Char>(decoded));
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        if (raw.size() == kFields[f].json.size() && EqualsAscii(raw, kFields[f].json)) {
            return static_cast<int>(f);
        }
    }
    return kNoField;
}

// Value positions of the wanted members of one object, kNpos when absent.
// The first occurrence of a name decides, as a later duplicate is never read.
struct MemberPositions {
    std::size_t pos[kFieldCount];
    MemberPositions() noexcept {
        for (std::size_t& p : pos) {
            p = kNpos;
        }
    }
};

// Finds the wanted members directly inside the object opened at open, in one
// walk. Returns the position of the bracket that closes it, or kNpos.
template <class Char>
std::size_t LocateMembers(View<Char> text, std::size_t open, std::size_t limit, std::uint32_t wanted,
                          MemberPositions& found) {
    std::uint32_t seen = 0;
    return WalkScope(text, open, limit, [&](std::size_t nameOpen, std::size_t nameClose, std::size_t valuePos) {
        const int f = FieldOfName(text.substr(nameOpen + 1, nameClose - nameOpen - 1));
        if (f != kNoField && (Bit(static_cast<unsigned>(f)) & wanted & ~seen) != 0) {
            seen |= Bit(static_cast<unsigned>(f));
            found.pos[f] = valuePos;
        }
        return Walk::kContinue;
    });
}

// The value position of the first member named as field directly inside the
// object opened at open, or kNpos. The walk stops there.
template <class Char>
std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
    std::size_t result = kNpos;
    WalkScope(text, open, limit, [&](std::size_t nameOpen, std::size_t nameClose, std::size_t valuePos) {
        if (FieldOfName(text.substr(nameOpen + 1, nameClose - nameOpen - 1)) != static_cast<int>(field)) {
            return Walk::kContinue;
        }
        result = valuePos;
        return Walk::kStop;
    });
    return result;
}

// The raw text of the string value at p (without its quotes), if there is a
// string there that closes before limit.
template <class Char>
std::optional<View<Char>> StringValueAt(View<Char> text, std::size_t p, std::size_t limit) noexcept {
    if (p >= text.size() || p >= limit || text[p] != '"') {
        return std::nullopt;
    }
    const std::size_t close = SkipString(text, p, limit < text.size() ? limit : text.size());
    if (close == kNpos) {
        return std::nullopt;
    }
    return text.substr(p + 1, close - p - 1);
}

// The run of number-set characters at p, when it is a valid unsigned number.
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
    const View<Char> run = text.substr(p, end - p);
    if (!ParseDigits(run)) {
        return std::nullopt;
    }
    return run;
}

}  // namespace tavrin::detail
