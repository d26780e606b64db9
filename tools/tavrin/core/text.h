// The tool's one ASCII case set and its one reader of a URL's host, for
// HTTP field names, schemes and hosts, which compare without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tavrin_tool {

constexpr char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s);

// Equal but for the case of ASCII letters.
bool IEquals(std::string_view a, std::string_view b);

// The authority a URL names, between "://" and the next "/", "?" or "#"
// ("" without "://"), as written.
std::string_view UrlHost(std::string_view url);

}  // namespace tavrin_tool
