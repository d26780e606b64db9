// The query of an access URL: its landmarks, pieces and key=value pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/fields.h"
#include "json/scanner.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr std::string_view kSchemeEnd = "://";
inline constexpr std::string_view kAccessMarker = "api/v1/rep?";

template <class Char>
struct QueryPair {
    View<Char> key;
    View<Char> value;
};

template <class Char>
View<Char> TrimBlanks(View<Char> v) noexcept {
    std::size_t begin = 0;
    std::size_t end = v.size();
    while (begin < end && InSet(v[begin], kBlankSet)) {
        ++begin;
    }
    while (end > begin && InSet(v[end - 1], kBlankSet)) {
        --end;
    }
    return v.substr(begin, end - begin);
}

// Splits a piece at its first "=" and trims the blanks around key and value;
// nothing when the piece has no "=" or begins with it.
template <class Char>
std::optional<QueryPair<Char>> SplitPair(View<Char> piece) noexcept {
    const std::size_t eq = piece.find(Char('='));
    if (eq == View<Char>::npos || eq == 0) {
        return std::nullopt;
    }
    return QueryPair<Char>{TrimBlanks(piece.substr(0, eq)), TrimBlanks(piece.substr(eq + 1))};
}

// The admitted field whose URL key is key, or -1. An empty key matches none.
template <class Char>
int FieldOfURLKey(View<Char> key, std::uint32_t fieldMask) noexcept {
    if (key.empty()) {
        return -1;
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        if ((fieldMask & Bit(f)) != 0 && !kFields[f].url.empty() && EqualsAscii(key, kFields[f].url)) {
            return static_cast<int>(f);
        }
    }
    return -1;
}

// Calls visit(piece) for every piece of the query between two "&" (the end of
// the query ends the last piece), empty pieces included, while visit returns
// true.
template <class Char, class Visit>
void ForEachPiece(View<Char> query, Visit&& visit) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t amp = query.find(Char('&'), pos);
        if (amp == View<Char>::npos) {
            visit(query.substr(pos));
            return;
        }
        if (!visit(query.substr(pos, amp - pos))) {
            return;
        }
        pos = amp + 1;
    }
}

}  // namespace tavrin::detail
