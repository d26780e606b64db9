// The most ranges each server is asked for in one request, learned from its
// answers as the run goes: a server that dropped ranges, refused a long
// head or could not write many parts is asked for fewer.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace tavrin::downloads::detail {

// By server (UrlServer: scheme://authority, lower-cased).
using ServerRanges = std::map<std::string, unsigned long long>;

// The server of `url` served fewer ranges than asked: ask it for at most
// `ranges` (at least 1) from now on.
inline void LearnRanges(ServerRanges& known, std::string_view url, unsigned long long ranges) {
    ranges = std::max(1ULL, ranges);
    auto [it, fresh] = known.emplace(UrlServer(url), ranges);
    if (!fresh) {
        it->second = std::min(it->second, ranges);
    }
}

// The most ranges a request to the server of `url` may ask for: the run's
// limit (0: none), or less where the server showed less.
inline unsigned long long RangesFor(const ServerRanges& known, std::string_view url, unsigned long long maxRanges) {
    const auto it = known.find(UrlServer(url));
    if (it != known.end() && (maxRanges == 0 || it->second < maxRanges)) {
        return it->second;
    }
    return maxRanges;
}

}  // namespace tavrin::downloads::detail
