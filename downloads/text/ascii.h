// The companion's one ASCII case set, its hex digits and its reader of a
// URL's server: HTTP field names, schemes and hosts compare without regard
// to case.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::downloads::detail {

constexpr char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s);

// The value of a hex digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// Equal but for the case of ASCII letters.
bool IEquals(std::string_view a, std::string_view b);

// scheme://authority of a URL, lower-cased: the server it goes to (the
// whole text, lower-cased, without "://").
std::string UrlServer(std::string_view url);

}  // namespace tavrin::downloads::detail
