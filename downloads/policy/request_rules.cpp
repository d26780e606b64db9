#include "request_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "files/file_names.h"
#include "http/http_client.h"
#include "text/ascii.h"

namespace tavrin::downloads::detail {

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

std::string RecordError(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    if (!IsHttpURL(r.url)) {
        return r.url.empty() ? "it has no url" : "its url is neither http nor https";
    }
    for (const auto& h : r.headers) {
        if (!IsSendableHeader(h.name, h.value)) {
            return "its header \"" + SafeComponent(h.name) + "\" cannot be sent";
        }
    }
    return {};
}

bool KeptApart(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    return r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
           !ReadOneRange(r.headers.front().value, first, last);
}

unsigned long long KnownLength(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    std::vector<RangeItem> items;
    if (r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
        !ReadRangeItems(r.headers.front().value, items)) {
        return 0;
    }
    unsigned long long n = 0;
    for (const auto& item : items) {
        n += item.kind == RangeItem::Kind::closed ? item.last - item.first + 1 : 0;
    }
    return n;
}

}  // namespace tavrin::downloads::detail
