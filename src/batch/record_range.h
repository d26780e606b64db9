// The one reader of HTTP "Range" values: "bytes=" and a list of ranges, each
// "first-last", "first-" (to the end) or "-length" (the last length bytes).
// ReadRangeValue gives the list to callers; merging takes a record's range
// when it is a single "first-last" written in digits only; splitting an
// answer reads the ranges each object asks for.
#pragma once

#include <optional>

#include "frame/numbers.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr std::string_view kRangeHeaderName = "Range";
inline constexpr std::string_view kRangeValuePrefix = "bytes=";

// An inclusive range of byte positions.
struct ByteRange {
    unsigned long long first = 0;
    unsigned long long last = 0;
};

// One range of a Range value as written.
struct RangeSpec {
    enum class Kind { kClosed, kOpen, kSuffix };
    Kind kind = Kind::kClosed;
    unsigned long long first = 0;   // closed and open ranges
    unsigned long long last = 0;    // closed ranges
    unsigned long long length = 0;  // suffix ranges
};

// Whether two ASCII texts are equal without regard to case; a unit outside
// ASCII equals only itself.
template <class Char>
bool EqualsAsciiAnyCase(View<Char> v, std::string_view ascii) noexcept {
    if (v.size() != ascii.size()) {
        return false;
    }
    if (EqualsAscii(v, ascii)) {
        return true;  // the common case, written as given
    }
    const auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (lower(static_cast<char32_t>(v[i])) != lower(static_cast<unsigned char>(ascii[i]))) {
            return false;
        }
    }
    return true;
}

// Whether a header name is "Range": exactly, or in any case.
template <class Char>
bool IsRangeName(View<Char> name, bool anyCase) noexcept {
    return anyCase ? EqualsAsciiAnyCase(name, kRangeHeaderName) : EqualsAscii(name, kRangeHeaderName);
}

template <class Char>
bool IsBlankUnit(Char c) noexcept {
    return c == Char(' ') || c == Char('\t');
}

template <class Char>
View<Char> TrimBlankUnits(View<Char> v) noexcept {
    while (!v.empty() && IsBlankUnit(v.front())) {
        v.remove_prefix(1);
    }
    while (!v.empty() && IsBlankUnit(v.back())) {
        v.remove_suffix(1);
    }
    return v;
}

// One range of a list, without blanks around it.
template <class Char>
std::optional<RangeSpec> ReadRangeSpec(View<Char> text) noexcept {
    const std::size_t dash = text.find(Char('-'));
    if (dash == View<Char>::npos) {
        return std::nullopt;
    }
    const View<Char> before = text.substr(0, dash);
    const View<Char> after = text.substr(dash + 1);
    RangeSpec item;
    if (before.empty()) {
        const auto length = ParseDigits(after);
        if (!length || *length == 0) {
            return std::nullopt;  // "-0" asks for nothing: not satisfiable
        }
        item.kind = RangeSpec::Kind::kSuffix;
        item.length = *length;
        return item;
    }
    const auto first = ParseDigits(before);
    if (!first) {
        return std::nullopt;
    }
    item.first = *first;
    if (after.empty()) {
        item.kind = RangeSpec::Kind::kOpen;
        return item;
    }
    const auto last = ParseDigits(after);
    if (!last || *last < *first) {
        return std::nullopt;
    }
    item.last = *last;
    return item;
}

// Reads a Range value: "bytes" in any case, "=", then ranges separated by
// commas with optional blanks around each (empty elements of the list are
// skipped), blanks around the whole value allowed. Calls take(item) for each
// range in order; false, having called take for some ranges perhaps, when the
// value is not such a list or holds no range.
template <class Char, class Take>
bool ReadRangeSet(View<Char> value, Take&& take) {
    value = TrimBlankUnits(value);
    if (value.size() < kRangeValuePrefix.size() ||
        !EqualsAsciiAnyCase(value.substr(0, kRangeValuePrefix.size()), kRangeValuePrefix)) {
        return false;
    }
    View<Char> rest = value.substr(kRangeValuePrefix.size());
    bool any = false;
    while (true) {
        const std::size_t comma = rest.find(Char(','));
        const View<Char> element = TrimBlankUnits(rest.substr(0, comma));
        if (!element.empty()) {
            const auto item = ReadRangeSpec(element);
            if (!item) {
                return false;
            }
            take(*item);
            any = true;
        }
        if (comma == View<Char>::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    return any;
}

// The range merging takes from a value: exactly one "first-last" after the
// prefix, written in digits only (so that its text can be copied into a
// merged value as it stands). The prefix is "bytes=" exactly, or in any case.
template <class Char>
std::optional<ByteRange> ReadMergeableRange(View<Char> value, bool anyCase) noexcept {
    if (value.size() < kRangeValuePrefix.size()) {
        return std::nullopt;
    }
    const View<Char> prefix = value.substr(0, kRangeValuePrefix.size());
    if (anyCase ? !EqualsAsciiAnyCase(prefix, kRangeValuePrefix) : !EqualsAscii(prefix, kRangeValuePrefix)) {
        return std::nullopt;
    }
    // The rest read as one element of the list: its numbers take digits
    // only, so a list, a blank or a sign makes it unreadable.
    const auto item = ReadRangeSpec(value.substr(kRangeValuePrefix.size()));
    if (!item || item->kind != RangeSpec::Kind::kClosed) {
        return std::nullopt;
    }
    return ByteRange{item->first, item->last};
}

// A record's range is readable when it has exactly one header and that header
// is a Range header holding one range merging takes. With anyCase, the name
// and the "bytes" unit may be written in any case.
template <class T, class Record>
std::optional<ByteRange> ReadRecordRange(const Record& record, bool anyCase = false) noexcept {
    if (record.headers.size() != 1) {
        return std::nullopt;
    }
    const auto name = Text<T>::ViewOf(record.headers.front().name);
    if (!IsRangeName(name, anyCase)) {
        return std::nullopt;
    }
    return ReadMergeableRange(Text<T>::ViewOf(record.headers.front().value), anyCase);
}

}  // namespace tavrin::detail
