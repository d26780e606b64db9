// Writing JSON: escaped, quoted string values.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/text.h"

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

}  // namespace tavrin::detail
