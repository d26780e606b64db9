// Header values of either string type as the ASCII bytes the HTTP readers
// of range answers take.
#pragma once

#include <string>

#include "platform/text.h"

namespace tavrin::detail {

// text as ASCII bytes; a unit outside ASCII becomes a byte that no name,
// number or boundary accepts.
template <class T>
std::string AsciiOf(const T& text) {
    const auto view = Text<T>::ViewOf(text);
    std::string out;
    out.reserve(view.size());
    for (const auto unit : view) {
        const auto u = static_cast<char32_t>(unit);
        out.push_back(u < 0x80 ? static_cast<char>(u) : '\x7F');
    }
    return out;
}

}  // namespace tavrin::detail
