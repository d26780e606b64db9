/*
 * Checks and reads the text of headers, ranges and URLs, keeping no state between calls.
 * ParseHeaderOption splits and trims a header, then leaves the verdict to IsSendableHeader. A
 * Range value goes through ReadRangeItems to become items, which ResolveRange turns into byte
 * positions once the content's size is known; the Content-Range readers take a server's answer
 * apart in the same way. The numbers in both come from Digits, whose length limit rules out
 * overflow.
 */
#include "request_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrin_tool::download {

namespace {

bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c) != 0) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

bool IsSendableHeader(std::string_view name, std::string_view value) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    // Tab is the one control character let through, and bytes from 0x80 up pass as well. A CR or
    // LF would end the header line and begin another one.
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return false;
        }
    }
    // Compared with the lower-cased name, so an entry written here with a capital would never
    // match.
    static const std::array<const char*, 10> kFraming = {
        "host",    "content-length", "transfer-encoding", "connection",      "upgrade", "te",
        "trailer", "expect",         "keep-alive",        "proxy-connection"};
    const std::string lower = Lower(name);
    for (const char* f : kFraming) {
        if (lower == f) {
            return false;
        }
    }
    return true;
}

// The name is not trimmed, so "Name : x" is refused because a space is no token character. Once a
// colon is found, both outputs are overwritten even when the result is false.
bool ParseHeaderOption(const std::string& option, std::string& name, std::string& value) {
    const auto colon = option.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    name = option.substr(0, colon);
    std::size_t start = colon + 1;
    while (start < option.size() && (option[start] == ' ' || option[start] == '\t')) {
        ++start;
    }
    value = option.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    return IsSendableHeader(name, value);
}

// libcurl reads "Name:" with nothing after it as an order to leave that header out, hence the
// semicolon form for an empty value.
std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

std::string ServerOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return Lower(url);
    }
    const auto end = url.find_first_of("/?#", scheme + 3);
    return Lower(url.substr(0, end));
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<unsigned long long> Digits(std::string_view text) {
    // Eighteen nines still fit in 64 bits, so the loop needs no overflow check.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    unsigned long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    return n;
}

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

// All or nothing for the caller: one bad item makes the whole value unreadable, though the items
// before it are then still in the vector.
bool ReadRangeItems(std::string_view value, std::vector<RangeItem>& items) {
    items.clear();
    value = Trimmed(value);
    if (value.size() < 6 || !IEquals(value.substr(0, 6), "bytes=")) {
        return false;
    }
    value.remove_prefix(6);
    while (true) {
        const auto comma = value.find(',');
        const std::string_view item = Trimmed(value.substr(0, comma));
        const auto dash = item.find('-');
        if (dash == std::string_view::npos) {
            return false;
        }
        const auto first = Digits(Trimmed(item.substr(0, dash)));
        const auto last = Digits(Trimmed(item.substr(dash + 1)));
        RangeItem r;
        // An empty side gives no number, which tells the forms apart: "5-" is open, "-500" a
        // suffix of 500. The other side must really be empty, so "9-5" and "5-x" are refused
        // instead of passing as open; "-0" asks for nothing and is refused too.
        if (first && last && *first <= *last) {
            r = {RangeItem::Kind::kClosed, *first, *last};
        } else if (first && Trimmed(item.substr(dash + 1)).empty()) {
            r = {RangeItem::Kind::kOpen, *first, 0};
        } else if (last && Trimmed(item.substr(0, dash)).empty() && *last > 0) {
            r = {RangeItem::Kind::kSuffix, *last, 0};
        } else {
            return false;
        }
        items.push_back(r);
        if (comma == std::string_view::npos) {
            return true;
        }
        // After a trailing comma the next item is empty, has no dash and fails the value.
        value.remove_prefix(comma + 1);
    }
}

bool ResolveRange(const RangeItem& item, unsigned long long size, unsigned long long& first, unsigned long long& last) {
    // Also keeps size - 1 below from wrapping.
    if (size == 0) {
        return false;
    }
    switch (item.kind) {
        case RangeItem::Kind::kClosed:
            first = item.first;
            last = std::min(item.last, size - 1);
            break;
        case RangeItem::Kind::kOpen:
            first = item.first;
            last = size - 1;
            break;
        case RangeItem::Kind::kSuffix:
            // With 1000 bytes, a suffix of 200 starts at 800, and one of 5000 covers everything
            // from 0.
            first = item.first >= size ? 0 : size - item.first;
            last = size - 1;
            break;
    }
    // Only the end is cut to fit: of 1000 bytes, 900-2000 becomes 900-999, but 1000-2000 starts
    // past the content and fails, with both outputs already set.
    return first < size;
}

bool ContentRangeSpan(std::string_view value, unsigned long long& first, unsigned long long& last) {
    value = Trimmed(value);
    if (value.size() < 6 || !IEquals(value.substr(0, 6), "bytes ")) {
        return false;
    }
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    const auto f = Digits(Trimmed(value.substr(0, dash)));
    const auto l = Digits(Trimmed(value.substr(dash + 1, slash - dash - 1)));
    if (!f || !l || *l < *f) {
        return false;
    }
    first = *f;
    last = *l;
    return true;
}

std::optional<unsigned long long> ContentRangeSize(std::string_view value) {
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    return Digits(Trimmed(value.substr(slash + 1)));
}

std::string Printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        // The dots come on top of the limit, so the result can be three characters longer than it.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

// Counts commas without checking the items, so even an empty value counts as one range.
unsigned long long RangeCount(std::string_view value) {
    unsigned long long n = 1;
    for (const char c : value) {
        n += c == ',' ? 1 : 0;
    }
    return n;
}

}  // namespace tavrin_tool::download
