#include "words.h"

#include <cstring>

namespace tavrin::downloads::detail {

std::string Printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

std::string SystemWords(int error) {
    char buffer[256];
    // The GNU strerror_r: the words, in buffer or in a static text.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace tavrin::downloads::detail
