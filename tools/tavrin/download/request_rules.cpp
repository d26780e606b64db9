#include "request_rules.h"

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
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return false;
        }
    }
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

std::string ServerOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return Lower(url);
    }
    const auto end = url.find_first_of("/?#", scheme + 3);
    return Lower(url.substr(0, end));
}

unsigned long long RangeCount(std::string_view value) {
    unsigned long long n = 1;
    for (const char c : value) {
        n += c == ',' ? 1 : 0;
    }
    return n;
}

}  // namespace tavrin_tool::download
