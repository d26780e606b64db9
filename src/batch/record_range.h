// The byte range of one batch record: its single "Range" header holding
// "bytes=first-last". Merging reads it to join ranges; splitting an answer
// reads it to find each object's bytes.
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

// The range of a "Range" header whose value is "bytes=" and two runs of digits
// joined by one "-", each within 64 bits, with last >= first; nothing for any
// other header.
template <class Char>
std::optional<ByteRange> ReadRangeHeader(View<Char> name, View<Char> value) noexcept {
    if (!EqualsAscii(name, kRangeHeaderName) || value.size() < kRangeValuePrefix.size() ||
        !EqualsAscii(value.substr(0, kRangeValuePrefix.size()), kRangeValuePrefix)) {
        return std::nullopt;
    }
    const View<Char> range = value.substr(kRangeValuePrefix.size());
    const std::size_t dash = range.find(Char('-'));
    if (dash == View<Char>::npos) {
        return std::nullopt;
    }
    const auto first = ParseDigits(range.substr(0, dash));
    const auto last = ParseDigits(range.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return ByteRange{*first, *last};
}

// A record's range is readable when it has exactly one header and that header
// is a readable range.
template <class T, class Record>
std::optional<ByteRange> ReadRecordRange(const Record& record) noexcept {
    if (record.headers.size() != 1) {
        return std::nullopt;
    }
    return ReadRangeHeader(Text<T>::ViewOf(record.headers.front().name), Text<T>::ViewOf(record.headers.front().value));
}

}  // namespace tavrin::detail
