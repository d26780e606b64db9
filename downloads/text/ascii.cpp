/*
 * Folds only A to Z, whatever the locale, and leaves every other byte unchanged.
 */
#include "ascii.h"

namespace tavrin::downloads::detail {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ToLowerAscii(c);
    }
    return out;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string UrlServer(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return LowerAscii(url);
    }
    return LowerAscii(url.substr(0, url.find_first_of("/?#", scheme + 3)));
}

}  // namespace tavrin::downloads::detail
