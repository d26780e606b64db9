// Access keys: the canonical text of an object's coordinates.
#include <TavrinURLServices.h>

#include <charconv>
#include <cstring>
#include <type_traits>

#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "url/query.h"
#include "url/url_reasons.h"

namespace {

using namespace tavrin::detail;

constexpr std::string_view kKeyPrefix = "/api/v1/rep?";

// The coordinates a key is made of, as views.
template <class Char>
struct KeyParts {
    View<Char> source, boid, filename, format, version, type;
    std::optional<unsigned long long> element;
};

// The refusals of a key: a required text empty, or neither an element nor
// both a file name and a format.
template <class Char>
bool Acceptable(const KeyParts<Char>& k) noexcept {
    if (k.source.empty() || k.boid.empty() || k.version.empty() || k.type.empty()) {
        return false;
    }
    return k.element || (!k.filename.empty() && !k.format.empty());
}

// Writes the key of acceptable parts into key, which is emptied first; room
// is made once.
template <class T>
void WriteKey(const KeyParts<typename Text<T>::Char>& k, typename Text<T>::Buffer& key) {
    char element[24];
    const std::size_t elementSize =
        k.element ? static_cast<std::size_t>(std::to_chars(element, element + sizeof element, *k.element).ptr - element)
                  : 0;
    if constexpr (std::is_same_v<T, std::string>) {
        // Narrow keys are copied into place: the size is known beforehand.
        const std::size_t size = kKeyPrefix.size() + 2 + k.source.size() + 4 + k.boid.size() +
                                 (k.filename.empty() ? 0 : 3 + k.filename.size()) +
                                 (k.format.empty() ? 0 : 5 + k.format.size()) + (k.element ? 3 + elementSize : 0) + 3 +
                                 k.version.size() + 6 + k.type.size();
        key.resize(size);
        char* p = key.data();
        const auto put = [&p](std::string_view a, std::string_view b) {
            for (const std::string_view part : {a, b}) {
                if (!part.empty()) {
                    std::memcpy(p, part.data(), part.size());
                    p += part.size();
                }
            }
        };
        put(kKeyPrefix, "s=");
        put(k.source, "&id=");
        AsciiLowerInPlace(p - 4 - k.source.size(), k.source.size());
        put(k.boid, "");
        if (!k.filename.empty()) {
            put("&f=", k.filename);
        }
        if (!k.format.empty()) {
            put("&fmt=", k.format);
        }
        if (k.element) {
            put("&e=", std::string_view(element, elementSize));
        }
        put("&v=", k.version);
        put("&type=", k.type);
        AsciiUpperInPlace(p - k.type.size(), k.type.size());
    } else {
        key.clear();
        key.reserve(kKeyPrefix.size() + 32 + k.source.size() + k.boid.size() + k.filename.size() + k.format.size() +
                    k.version.size() + k.type.size());
        AppendAscii(key, kKeyPrefix);
        AppendAscii(key, "s=");
        Text<T>::AppendLower(key, k.source);
        AppendAscii(key, "&id=");
        key.append(k.boid);
        if (!k.filename.empty()) {
            AppendAscii(key, "&f=");
            key.append(k.filename);
        }
        if (!k.format.empty()) {
            AppendAscii(key, "&fmt=");
            key.append(k.format);
        }
        if (k.element) {
            AppendAscii(key, "&e=");
            AppendAscii(key, std::string_view(element, elementSize));
        }
        AppendAscii(key, "&v=");
        key.append(k.version);
        AppendAscii(key, "&type=");
        Text<T>::AppendUpper(key, k.type);
    }
}

// Replaces accessKey with the key of the parts. A narrow key is written into
// the caller's string in place when no part lies in it, so that a caller
// reusing its string pays no allocation.
template <class T>
void StoreKey(const KeyParts<typename Text<T>::Char>& k, T& accessKey, bool partsOutsideKey) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (partsOutsideKey) {
            WriteKey<T>(k, accessKey);
            return;
        }
    }
    typename Text<T>::Buffer key;
    WriteKey<T>(k, key);
    accessKey = Text<T>::Make(std::move(key));
}

}  // namespace

template <class T>
long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey) {
    using Char = typename Text<T>::Char;
    const KeyParts<Char> k{Text<T>::ViewOf(object.source),
                           Text<T>::ViewOf(object.boid),
                           Text<T>::ViewOf(object.filename),
                           Text<T>::ViewOf(object.format),
                           Text<T>::ViewOf(object.version),
                           Text<T>::ViewOf(object.type),
                           object.element};
    if (!Acceptable(k)) {
        return tavrin::kInvalidArg;
    }
    // A value holding "&" would read as further pairs: two objects could
    // share a key.
    for (const View<Char> v : {k.source, k.boid, k.filename, k.format, k.version, k.type}) {
        if (v.find(Char('&')) != View<Char>::npos) {
            return tavrin::kInvalidArg;
        }
    }
    StoreKey(k, accessKey, false);
    return tavrin::kOk;
}

// The key straight from the URL's pairs, with the answers of reading the URL
// into a requested object and making that object's key, but without the
// record: the values are views into the URL, and the only allocation is the
// key's.
template <class T>
long TavrinURLServices<T>::GetAccessKeyFromURL(const T& url, T& accessKey) {
    using Char = typename Text<T>::Char;
    const View<Char> text = Text<T>::ViewOf(url);
    const std::size_t scheme = FindAscii(text, kSchemeEnd);
    if (scheme == View<Char>::npos) {
        return tavrin::kFail;
    }
    const std::size_t dash = text.find(Char('-'), scheme + kSchemeEnd.size());
    if (dash == View<Char>::npos) {
        return tavrin::kFail;
    }
    const std::size_t marker = FindAscii(text, kAccessMarker);
    if (marker == View<Char>::npos || marker < dash) {
        return tavrin::kFail;
    }
    QueryCoordinates<Char> q;
    if (!ReadQueryCoordinates(text.substr(marker + kAccessMarker.size()), q)) {
        return tavrin::kInvalidArg;
    }
    constexpr std::uint32_t kRequired = Bit(kSource) | Bit(kBoid) | Bit(kVersion) | Bit(kType);
    if ((q.seen & kRequired) != kRequired) {
        return tavrin::kInvalidArg;
    }
    // The values come from pieces cut at "&", so none holds one.
    const KeyParts<Char> k{q.text[kSource],  q.text[kBoid], q.text[kFilename], q.text[kFormat],
                           q.text[kVersion], q.text[kType], q.element};
    if (!Acceptable(k)) {
        return tavrin::kInvalidArg;
    }
    StoreKey(k, accessKey, &url != &accessKey);
    return tavrin::kOk;
}

template <class T>
long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey,
                                                           tavrin::Diagnostic& diagnostic) {
    using Char = typename Text<T>::Char;
    const long result = GetAccessKeyFromRequestedObject(object, accessKey);
    if (result == tavrin::kOk) {
        return Diagnose(diagnostic, result);
    }
    const View<Char> values[] = {Text<T>::ViewOf(object.source),   Text<T>::ViewOf(object.boid),
                                 Text<T>::ViewOf(object.filename), Text<T>::ViewOf(object.format),
                                 Text<T>::ViewOf(object.version),  Text<T>::ViewOf(object.type)};
    const tavrin::Reason reason = KeyCoordinatesReason(values[0], values[1], values[2], values[3], values[4], values[5],
                                                       object.element.has_value());
    return Diagnose(diagnostic, result, reason == tavrin::Reason::kNone ? tavrin::Reason::kAmpersandInValue : reason);
}

template <class T>
long TavrinURLServices<T>::GetAccessKeyFromURL(const T& url, T& accessKey, tavrin::Diagnostic& diagnostic) {
    const long result = GetAccessKeyFromURL(url, accessKey);
    if (result == tavrin::kOk) {
        return Diagnose(diagnostic, result);
    }
    diagnostic = AccessKeyDiagnostic(Text<T>::ViewOf(url));
    diagnostic.result = result;
    return result;
}

#define TAVRIN_ACCESS_KEY_MEMBERS(T)                                                                 \
    template long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject&, T&); \
    template long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject&, T&,  \
                                                                        tavrin::Diagnostic&);        \
    template long TavrinURLServices<T>::GetAccessKeyFromURL(const T&, T&);                           \
    template long TavrinURLServices<T>::GetAccessKeyFromURL(const T&, T&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_ACCESS_KEY_MEMBERS)
