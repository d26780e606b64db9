// Reading member names and values found by the scanner.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "json/scanner.h"
#include "platform/code_points.h"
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

// The fields of each (name length, first letter), for the name lookup: at
// most two field names share both ("tenant" and "ticket"). 0xFF marks none.
struct NameIndex {
    unsigned char field[17][128][2];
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
        auto& slots = index.field[name.size()][static_cast<unsigned char>(name[0])];
        slots[slots[0] == 0xFF ? 0 : 1] = static_cast<unsigned char>(f);
    }
    return index;
}();

// The field of an unescaped byte name, by length and letters; the compiler
// turns each fixed-length comparison into a few word compares.
inline int FieldOfByteName(const char* p, std::size_t n) noexcept {
    const auto is = [p](const char* name, std::size_t len, int field) {
        return std::memcmp(p, name, len) == 0 ? field : kNoField;
    };
    switch (n) {
        case 3: return is("url", 3, kUrl);
        case 4:
            switch (p[0]) {
                case 'b': return is("boid", 4, kBoid);
                case 't': return is("type", 4, kType);
                case 'n': return is("name", 4, kName);
                case 'u': return is("urls", 4, kUrls);
                default: return kNoField;
            }
        case 5: return p[0] == 'v' ? is("value", 5, kValue) : is("files", 5, kFiles);
        case 6:
            switch (p[0]) {
                case 's': return is("source", 6, kSource);
                case 'f': return is("format", 6, kFormat);
                case 't': return p[1] == 'e' ? is("tenant", 6, kTenant) : is("ticket", 6, kTicket);
                default: return kNoField;
            }
        case 7:
            switch (p[0]) {
                case 'e': return is("element", 7, kElement);
                case 'v': return is("version", 7, kVersion);
                case 'h': return is("headers", 7, kHeaders);
                default: return kNoField;
            }
        case 8: return is("filename", 8, kFilename);
        case 9: return p[0] == 't' ? is("timestamp", 9, kTimestamp) : is("signature", 9, kSignature);
        case 11: return is("emptyReason", 11, kEmptyReason);
        case 13: return p[0] == 'c' ? is("correlationID", 13, kCorrelationID) : is("filesNotFound", 13, kFilesNotFound);
        case 14:
            return p[0] == 'd' ? is("derivedVersion", 14, kDerivedVersion) : is("ticketWrappers", 14, kTicketWrappers);
        case 15: return is("inaccurateFiles", 15, kInaccurateFiles);
        case 16: return is("updatedAccessURL", 16, kUpdatedAccessURL);
        default: return kNoField;
    }
}

// The field whose JSON name is the name between two quotes, or kNoField;
// escaped tells whether the raw name holds a backslash.
template <class Char>
int FieldOfName(View<Char> raw, bool escaped) noexcept {
    if (escaped) {
        // An escaped name: decode it first. No field name is longer than 16.
        if (raw.size() > 6 * 16) {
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
    if (raw.size() > 16 || first >= 128) {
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

// Value positions of the wanted members of one object, kNpos when absent.
// The first occurrence of a name decides, as a later duplicate is never read.
// Only the entries of fields in found are set.
struct MemberPositions {
    std::uint32_t found = 0;         // fields located
    std::uint32_t escaped = 0;       // string values holding a backslash
    std::size_t pos[kFieldCount];    // value position
    std::size_t close[kFieldCount];  // closing quote of a string value, else kNpos

    bool Has(unsigned f) const noexcept { return (found & Bit(f)) != 0; }
};

// Calls visit(f) for every field of mask, in field order.
template <class Visit>
void ForEachField(std::uint32_t mask, Visit&& visit) {
    while (mask != 0) {
        visit(static_cast<unsigned>(__builtin_ctz(mask)));
        mask &= mask - 1;
    }
}

// Finds the wanted members directly inside the object opened at open, in one
// walk. Returns the position of the bracket that closes it, or kNpos.
template <class Char>
std::size_t LocateMembers(View<Char> text, std::size_t open, std::size_t limit, std::uint32_t wanted,
                          MemberPositions& at) {
    return WalkScope(text, open, limit, [&](const MemberSpan& m) {
        const int f = FieldOfName(text.substr(m.nameOpen + 1, m.nameClose - m.nameOpen - 1), m.nameEscaped);
        if (f != kNoField && (Bit(static_cast<unsigned>(f)) & wanted & ~at.found) != 0) {
            at.found |= Bit(static_cast<unsigned>(f));
            at.pos[f] = m.valuePos;
            at.close[f] = m.valueClose;
            at.escaped |= m.valueEscaped ? Bit(static_cast<unsigned>(f)) : 0U;
        }
        return Walk::kContinue;
    });
}

// The value position of the first member named as field directly inside the
// object opened at open, or kNpos. The walk stops there.
template <class Char>
std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
    std::size_t result = kNpos;
    WalkScope(text, open, limit, [&](const MemberSpan& m) {
        if (FieldOfName(text.substr(m.nameOpen + 1, m.nameClose - m.nameOpen - 1), m.nameEscaped) !=
            static_cast<int>(field)) {
            return Walk::kContinue;
        }
        result = m.valuePos;
        return Walk::kStop;
    });
    return result;
}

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
