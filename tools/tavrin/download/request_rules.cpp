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
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return false;
        }
    }
    static const std::array<const char*, 10> kFraming = {
        "host",    "content-length", "transfer-encoding", "connection",      "upgrade", "te",
        "trailer", "expect",         "keep-alive",        "proxy-connection"};
    const std::string lower = LowerAscii(name);
    for (const char* f : kFraming) {
        if (lower == f) {
            return false;
        }
    }
    return true;
}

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

std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

std::optional<unsigned long long> Digits(std::string_view text) {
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

bool ReadRangeItems(const std::string& value, std::vector<RangeItem>& items) {
    return TavrinURLServices<std::string>::ReadRangeValue(value, items) == tavrin::kOk;
}

bool ReadOneRange(const std::string& value, unsigned long long& first, unsigned long long& last) {
    std::vector<RangeItem> items;
    if (!ReadRangeItems(value, items) || items.size() != 1 || items.front().kind != RangeItem::Kind::closed) {
        return false;
    }
    first = items.front().first;
    last = items.front().last;
    return true;
}

bool ResolveRange(const RangeItem& item, unsigned long long size, unsigned long long& first, unsigned long long& last) {
    if (size == 0) {
        return false;
    }
    switch (item.kind) {
        case RangeItem::Kind::closed:
            first = item.first;
            last = std::min(item.last, size - 1);
            break;
        case RangeItem::Kind::open:
            first = item.first;
            last = size - 1;
            break;
        case RangeItem::Kind::suffix:
            first = item.length >= size ? 0 : size - item.length;
            last = size - 1;
            break;
    }
    return first < size;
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
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

}  // namespace tavrin_tool::download
