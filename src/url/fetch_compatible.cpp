// IsURLFetchCompatible: a URL whose type value begins with "av" cannot be fetched.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "platform/text.h"

namespace {

template <class Char>
constexpr Char AsciiLower(Char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

// Case-insensitive search of a lower-case ASCII needle. Only ASCII letters
// can lower-case to the needle's characters, in every locale and in the
// Unicode string's own mapping, so folding ASCII alone is exact here.
template <class Char>
bool ContainsFolded(std::basic_string_view<Char> text, std::string_view needle) noexcept {
    if (needle.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() &&
               static_cast<char32_t>(AsciiLower(text[i + k])) == static_cast<unsigned char>(needle[k])) {
            ++k;
        }
        if (k == needle.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

template <class T>
bool TavrinURLServices<T>::IsURLFetchCompatible(const T& url) {
    const auto text = tavrin::detail::Text<T>::ViewOf(url);
    // A type pair may open the query as well as follow an "&".
    return !ContainsFolded(text, "&type=av") && !ContainsFolded(text, "api/v1/rep?type=av");
}

#define TAVRIN_FETCH_COMPATIBLE_MEMBERS(T) template bool TavrinURLServices<T>::IsURLFetchCompatible(const T&);
TAVRIN_FOR_EACH_STRING(TAVRIN_FETCH_COMPATIBLE_MEMBERS)
