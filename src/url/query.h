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

// The field of each (key length, first letter) among the fields with a URL
// key; no two keys share both (two that did would fail the build here).
// 0xFF marks none.
struct URLKeyIndex {
    unsigned char field[kLongestURLKey + 1][128];
};

inline constexpr URLKeyIndex kURLKeyIndex = [] {
    URLKeyIndex index{};
    for (auto& row : index.field) {
        for (auto& slot : row) {
            slot = 0xFF;
        }
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const std::string_view key = kFields[f].url;
        if (key.empty()) {
            continue;
        }
        if (static_cast<unsigned char>(key[0]) >= 128) {
            throw "a URL key must begin with an ASCII character";
        }
        auto& slot = index.field[key.size()][static_cast<unsigned char>(key[0])];
        if (slot != 0xFF) {
            throw "two URL keys share length and first letter";
        }
        slot = static_cast<unsigned char>(f);
    }
    return index;
}();

// The admitted field whose URL key is key, or -1. An empty key matches none.
template <class Char>
int FieldOfURLKey(View<Char> key, std::uint32_t fieldMask) noexcept {
    if (key.empty() || key.size() > kLongestURLKey || Code(key[0]) >= 128) {
        return -1;
    }
    const unsigned f = kURLKeyIndex.field[key.size()][Code(key[0])];
    if (f == 0xFF || (fieldMask & Bit(f)) == 0 || !EqualsAscii(key, kFields[f].url)) {
        return -1;
    }
    return static_cast<int>(f);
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
