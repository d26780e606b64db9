// What the tool agrees to send, and how it reads a failed exchange.
#pragma once

#include <string>
#include <string_view>

namespace tavrin_tool::download {

// A header the tool may send as given by outside input: the name an HTTP
// token, the value free of line breaks and other control characters, and
// not one of the headers that frame a message or choose the host.
bool IsSendableHeader(std::string_view name, std::string_view value);

// Splits "Name: value" (for --header); false when it is not of that form or
// not sendable.
bool ParseHeaderOption(const std::string& option, std::string& name, std::string& value);

// The header line handed to libcurl ("Name;" sends an empty value).
std::string HeaderLine(const std::string& name, const std::string& value);

// scheme://authority of a URL, lower-cased: the server it goes to.
std::string ServerOf(std::string_view url);

// The number of ranges a Range value lists.
unsigned long long RangeCount(std::string_view value);

}  // namespace tavrin_tool::download
