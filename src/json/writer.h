// Writing JSON: escaped string values and members made from query pairs.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "platform/text.h"
#include "url/query.h"

namespace tavrin::detail {

// Appends v as the contents of a JSON string: the quote, the backslash and
// U+0000 to U+001F are escaped, every other character is written as it is.
template <class Char>
void AppendEscaped(std::basic_string<Char>& out, View<Char> v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(v[i]));
        if (c != '"' && c != '\\' && c >= 0x20) {
            continue;
        }
        out.append(v.data() + run, i - run);
        run = i + 1;
        out.push_back(Char('\\'));
        switch (c) {
            case '"': out.push_back(Char('"')); break;
            case '\\': out.push_back(Char('\\')); break;
            case '\b': out.push_back(Char('b')); break;
            case '\f': out.push_back(Char('f')); break;
            case '\n': out.push_back(Char('n')); break;
            case '\r': out.push_back(Char('r')); break;
            case '\t': out.push_back(Char('t')); break;
            default:
                AppendAscii(out, "u00");
                out.push_back(Char(kHex[c >> 4U]));
                out.push_back(Char(kHex[c & 0xFU]));
                break;
        }
    }
    out.append(v.data() + run, v.size() - run);
}

// Appends a quoted, escaped JSON string.
template <class Char>
void AppendQuoted(std::basic_string<Char>& out, View<Char> v) {
    out.push_back(Char('"'));
    AppendEscaped(out, v);
    out.push_back(Char('"'));
}

enum class Member { kNone, kWritten, kBadNumber };

// Turns one query piece into the JSON member of its field: "name":"value"
// for a text field, "name":value for the numeric field. kNone when the piece
// has no usable "=" or its key is not an admitted field; kBadNumber (nothing
// written) when a numeric value is not a JSON integer.
template <class Char>
Member AppendJSONMember(std::basic_string<Char>& out, View<Char> piece, std::uint32_t fieldMask) {
    const auto pair = SplitPair(piece);
    if (!pair) {
        return Member::kNone;
    }
    const int f = FieldOfURLKey(pair->key, fieldMask);
    if (f < 0) {
        return Member::kNone;
    }
    const FieldInfo& field = kFields[static_cast<unsigned>(f)];
    if (field.numeric && !IsJSONInteger(pair->value)) {
        return Member::kBadNumber;
    }
    out.push_back(Char('"'));
    AppendAscii(out, field.json);
    AppendAscii(out, "\":");
    if (field.numeric) {
        out.append(pair->value);
    } else {
        AppendQuoted(out, pair->value);
    }
    return Member::kWritten;
}

}  // namespace tavrin::detail
