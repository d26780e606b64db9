// The query of an access URL: its landmarks, pieces and key=value pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/fields.h"
#include "platform/char_sets.h"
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
    // Pieces are short: a plain loop beats a library search here.
    std::size_t eq = 0;
    while (eq < piece.size() && piece[eq] != '=') {
        ++eq;
    }
    if (eq == piece.size() || eq == 0) {
        return std::nullopt;
    }
    return QueryPair<Char>{TrimBlanks(piece.substr(0, eq)), TrimBlanks(piece.substr(eq + 1))};
}

// The admitted field whose URL key is key, or -1. An empty key matches none.
template <class Char>
int FieldOfURLKey(View<Char> key, std::uint32_t fieldMask) noexcept {
    int f = -1;
    const auto is = [&](std::string_view k) { return EqualsAscii(key, k); };
    switch (key.size()) {
        case 1:
            switch (key[0]) {
                case 't': f = kTenant; break;
                case 's': f = kSource; break;
                case 'f': f = kFilename; break;
                case 'e': f = kElement; break;
                case 'v': f = kVersion; break;
                default: break;
            }
            break;
        case 2: f = is("id") ? int{kBoid} : is("ts") ? int{kTimestamp} : -1; break;
        case 3: f = is("fmt") ? int{kFormat} : is("sgn") ? int{kSignature} : -1; break;
        case 4: f = is("type") ? int{kType} : -1; break;
        default: break;
    }
    return f >= 0 && (fieldMask & Bit(static_cast<unsigned>(f))) != 0 ? f : -1;
}

// Calls visit(piece) for every piece of the query between two "&" (the end of
// the query ends the last piece), empty pieces included, while visit returns
// true.
template <class Char, class Visit>
void ForEachPiece(View<Char> query, Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '&') {
            if (!visit(query.substr(start, i - start))) {
                return;
            }
            start = i + 1;
        }
    }
    visit(query.substr(start));
}

}  // namespace tavrin::detail
