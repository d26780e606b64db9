// CheckSendable: whether a record may be handed to an HTTP client as it
// stands, its URL and headers unable to mean more than one request.
#include <TavrinURLServices.h>

#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;
using tavrin::Reason;

// The cast lets one test serve every unit type: where char is signed, byte 0xC3 is negative and
// becomes 0xFFFFFFC3, well above 0x20, so bytes of non-ASCII text are not taken for controls.
// Space, 0x20, passes.
template <class Char>
bool IsControlUnit(Char c) noexcept {
    return static_cast<char32_t>(c) < 0x20 || static_cast<char32_t>(c) == 0x7F;
}

template <class Char>
bool IsTokenUnit(Char c) noexcept {
    const auto u = static_cast<char32_t>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
        return true;
    }
    // The bound comes before the narrowing cast: a wide unit such as 0x0121 would otherwise shrink
    // to 0x21 and pass as "!".
    return u < 0x80 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(u)) != std::string_view::npos;
}

// Whether a URL begins with scheme and "://", the scheme in any case.
template <class Char>
bool HasScheme(View<Char> url, std::string_view scheme) noexcept {
    // This keeps both the indexing and the substr below inside the URL; the 3 is the length of
    // "://".
    if (url.size() < scheme.size() + 3) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const auto u = static_cast<char32_t>(url[i]);
        // Only the URL's unit is folded, 'H' (72) to 'h' (104), so scheme must be given in lower
        // case.
        if ((u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u) != static_cast<unsigned char>(scheme[i])) {
            return false;
        }
    }
    return EqualsAscii(url.substr(scheme.size(), 3), "://");
}

// Left at its defaults it means that nothing was found. A fault in the URL keeps index at
// kNoIndex; one in a header puts the header's number there. Position counts code units within the
// faulty text.
struct Fault {
    Reason reason = Reason::kNone;
    std::size_t index = tavrin::kNoIndex;
    std::size_t position = tavrin::kNoIndex;
};

// Stops at the first fault: the URL's scheme, its control units, then each header in order, name
// before value.
template <class T, class Record>
Fault FindFault(const Record& record) {
    using Char = typename Text<T>::Char;
    const View<Char> url = Text<T>::ViewOf(record.url);
    if (!HasScheme(url, "http") && !HasScheme(url, "https")) {
        return {Reason::kNotHttpURL, tavrin::kNoIndex, 0};
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (IsControlUnit(url[i])) {
            return {Reason::kControlInURL, tavrin::kNoIndex, i};
        }
    }
    for (std::size_t h = 0; h < record.headers.size(); ++h) {
        const View<Char> name = Text<T>::ViewOf(record.headers[h].name);
        // The loop below would let an empty name through, having no unit to refuse.
        if (name.empty()) {
            return {Reason::kBadHeaderName, h, 0};
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (!IsTokenUnit(name[i])) {
                return {Reason::kBadHeaderName, h, i};
            }
        }
        const View<Char> value = Text<T>::ViewOf(record.headers[h].value);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Narrower than the URL's test: a tab or another control unit is allowed in a value.
            if (value[i] == Char('\r') || value[i] == Char('\n') || value[i] == Char(0)) {
                return {Reason::kBadHeaderValue, h, i};
            }
        }
    }
    return {};
}

}  // namespace

template <class T>
long TavrinURLServices<T>::CheckSendable(const DynamicURLOnObject& record) {
    return FindFault<T>(record).reason == Reason::kNone ? tavrin::kOk : tavrin::kInvalidArg;
}

template <class T>
long TavrinURLServices<T>::CheckSendable(const DynamicURLOnObject& record, tavrin::Diagnostic& diagnostic) {
    // The diagnostic is overwritten on success too, with kNone and both positions at kNoIndex.
    const Fault fault = FindFault<T>(record);
    return Diagnose(diagnostic, fault.reason == Reason::kNone ? tavrin::kOk : tavrin::kInvalidArg, fault.reason,
                    fault.index, fault.position);
}

#define TAVRIN_SENDABLE_MEMBERS(T)                                                                               \
    template long TavrinURLServices<T>::CheckSendable(const typename TavrinURLServices<T>::DynamicURLOnObject&); \
    template long TavrinURLServices<T>::CheckSendable(const typename TavrinURLServices<T>::DynamicURLOnObject&,  \
                                                      tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_SENDABLE_MEMBERS)
