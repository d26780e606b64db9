// What the tool agrees to send, and how it reads a failed exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ASCII letters compared without regard to case (HTTP field names).
bool IEquals(std::string_view a, std::string_view b);

// A run of decimal digits (at most 18) as a number; nothing for anything else.
std::optional<unsigned long long> Digits(std::string_view text);

// One range of a Range value: "FIRST-LAST", "FIRST-" (to the end) or
// "-SUFFIX" (the last SUFFIX bytes).
struct RangeItem {
    enum class Kind { kClosed, kOpen, kSuffix } kind = Kind::kClosed;
    unsigned long long first = 0;  // kSuffix: the suffix's length
    unsigned long long last = 0;
};

// The ranges of a "bytes=" value, in order; false when it cannot be read.
bool ReadRangeItems(std::string_view value, std::vector<RangeItem>& items);

// The positions an item asks for in a content of `size` bytes (its end cut
// to the content's); false when it holds none of it.
bool ResolveRange(const RangeItem& item, unsigned long long size, unsigned long long& first, unsigned long long& last);

// The content's size from "bytes FIRST-LAST/SIZE"; nothing when unknown.
std::optional<unsigned long long> ContentRangeSize(std::string_view value);
// FIRST and LAST of "bytes FIRST-LAST/SIZE".
bool ContentRangeSpan(std::string_view value, unsigned long long& first, unsigned long long& last);

// Outside text fit to show in a reason: printable ASCII only, cut to `limit`.
std::string Printable(std::string_view text, std::size_t limit = 80);

}  // namespace tavrin_tool::download
