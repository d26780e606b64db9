// The HTTP field values that a range answer is read by: the media type and
// boundary of a Content-Type, a Content-Range, and one header line of a part.
// All work on ASCII bytes; a byte outside ASCII never matches a name or makes
// a valid boundary.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "frame/numbers.h"

namespace tavrin::detail {

// The longest boundary taken (the media type allows 70 characters).
inline constexpr std::size_t kMaxBoundary = 200;

inline bool IsHttpBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

inline std::string_view TrimHttpBlanks(std::string_view v) noexcept {
    while (!v.empty() && IsHttpBlank(v.front())) {
        v.remove_prefix(1);
    }
    while (!v.empty() && IsHttpBlank(v.back())) {
        v.remove_suffix(1);
    }
    return v;
}

inline char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison with a lower-case ASCII literal.
inline bool EqualsNoCase(std::string_view v, std::string_view lower) noexcept {
    if (v.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (LowerAscii(v[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// A Content-Type read for splitting: whether it is multipart/byteranges and,
// if so, its boundary (empty when absent or unusable).
struct MediaType {
    bool byteranges = false;
    std::string boundary;
};

// Reads `type/subtype *( OWS ";" OWS name "=" ( token / quoted-string ) )`.
// Parameters after a malformed one are not read.
inline MediaType ReadMediaType(std::string_view value) {
    MediaType out;
    std::size_t pos = value.find(';');
    out.byteranges = EqualsNoCase(TrimHttpBlanks(value.substr(0, pos)), "multipart/byteranges");
    while (pos < value.size()) {
        ++pos;  // past ';'
        while (pos < value.size() && IsHttpBlank(value[pos])) {
            ++pos;
        }
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) {
            break;
        }
        const std::string_view name = TrimHttpBlanks(value.substr(pos, eq - pos));
        pos = eq + 1;
        std::string parameter;
        bool ok = true;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            ok = false;
            while (pos < value.size()) {
                char c = value[pos++];
                if (c == '"') {
                    ok = true;
                    break;
                }
                if (c == '\\' && pos < value.size()) {
                    c = value[pos++];
                }
                parameter.push_back(c);
            }
            while (pos < value.size() && value[pos] != ';') {
                ok = ok && IsHttpBlank(value[pos]);
                ++pos;
            }
        } else {
            const std::size_t end = std::min(value.find(';', pos), value.size());
            parameter = std::string(TrimHttpBlanks(value.substr(pos, end - pos)));
            pos = end;
        }
        if (!ok) {
            break;
        }
        if (EqualsNoCase(name, "boundary")) {
            out.boundary = std::move(parameter);
        }
    }
    // A boundary is 1 to kMaxBoundary printable ASCII characters, not ending in a space.
    bool usable = !out.boundary.empty() && out.boundary.size() <= kMaxBoundary && out.boundary.back() != ' ';
    for (const char c : out.boundary) {
        usable = usable && c >= 0x20 && c <= 0x7E;
    }
    if (!usable) {
        out.boundary.clear();
    }
    return out;
}

// A satisfied Content-Range: "bytes first-last/total" or "bytes first-last/*",
// with first <= last and, when the total is known, last < total.
struct ContentRange {
    unsigned long long first = 0;
    unsigned long long last = 0;
    std::optional<unsigned long long> total;
};

// What a Content-Range value is: a range, the unsatisfied form of a 416
// ("bytes */total", total set), a value in another unit, or none of these.
struct ContentRangeReading {
    enum class Kind { kRange, kUnsatisfied, kOtherUnit, kMalformed };
    Kind kind = Kind::kMalformed;
    ContentRange range;
};

// Whether v is a non-empty run of the characters of an HTTP token.
inline bool IsHttpToken(std::string_view v) noexcept {
    if (v.empty()) {
        return false;
    }
    for (const char c : v) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The one reader of Content-Range values: "bytes" in any case, a blank,
// then "first-last/total", "first-last/*" or "*/total", blanks allowed
// around the whole; numbers are decimal digits within 64 bits.
inline ContentRangeReading ReadContentRangeValue(std::string_view value) noexcept {
    using Kind = ContentRangeReading::Kind;
    value = TrimHttpBlanks(value);
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string_view::npos) {
        return {};
    }
    if (!EqualsNoCase(value.substr(0, blank), "bytes")) {
        return {IsHttpToken(value.substr(0, blank)) ? Kind::kOtherUnit : Kind::kMalformed, {}};
    }
    value = TrimHttpBlanks(value.substr(blank));
    if (value.size() > 2 && value.substr(0, 2) == "*/") {
        const auto total = ParseDigits(value.substr(2));
        return total ? ContentRangeReading{Kind::kUnsatisfied, {0, 0, total}} : ContentRangeReading{};
    }
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return {};
    }
    const auto first = ParseDigits(value.substr(0, dash));
    const auto last = ParseDigits(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) {
        return {};
    }
    ContentRange out{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        out.total = ParseDigits(total);
        if (!out.total || *last >= *out.total) {
            return {};
        }
    }
    return {Kind::kRange, out};
}

// A satisfied Content-Range, or nothing (the splitter needs a range).
inline std::optional<ContentRange> ReadContentRange(std::string_view value) noexcept {
    const ContentRangeReading read = ReadContentRangeValue(value);
    if (read.kind != ContentRangeReading::Kind::kRange) {
        return std::nullopt;
    }
    return read.range;
}

// Whether a Content-Encoding list names a coding other than identity: the
// body's bytes are then not the content's, which byte ranges count.
inline bool NamesACoding(std::string_view list) noexcept {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view coding = TrimHttpBlanks(list.substr(0, comma));
        if (!coding.empty() && !EqualsNoCase(coding, "identity")) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// One header line of a part, without its line end: name and value, or
// nothing when the line has no ":" or an empty name.
struct HeaderLine {
    std::string_view name;
    std::string_view value;
};

inline std::optional<HeaderLine> ReadHeaderLine(std::string_view line) noexcept {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = TrimHttpBlanks(line.substr(0, colon));
    if (name.empty()) {
        return std::nullopt;
    }
    return HeaderLine{name, TrimHttpBlanks(line.substr(colon + 1))};
}

}  // namespace tavrin::detail
