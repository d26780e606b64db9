// Reading an access URL: its landmarks, the object fields of its query, and
// why a URL cannot be used.
//
// Header only and free of the class, so that the tavrin tool explains a
// refused URL with the very routines that refused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "platform/text.h"
#include "url/query.h"

namespace tavrin::detail {

// Why an access URL cannot be used; kNone when it can.
enum class URLFault {
    kNone,
    kNoScheme,          // no "://"
    kNoHostEnd,         // no "-" after "://" to end the host prefix
    kNoMarker,          // no "api/v1/rep?"
    kMarkerInHost,      // "api/v1/rep?" begins before the "-" that ends the host prefix
    kMissingField,      // the query lacks one of s, id, v and type
    kBadElement,        // an "e" value is not an unsigned number (requested objects)
    kBadRequestElement  // an "e" value is not a JSON integer (request bodies)
};

// Where the parts of an access URL lie, as GetRequestedObjectFromURL reads it.
struct AccessURLParts {
    URLFault fault = URLFault::kNone;
    std::size_t hostStart = 0;  // after "://"
    std::size_t hostEnd = 0;    // the "-" that ends the host prefix
    std::size_t query = 0;      // after "api/v1/rep?"
};

template <class Char>
AccessURLParts FindAccessURLParts(View<Char> text) noexcept {
    AccessURLParts parts;
    const std::size_t scheme = FindAscii(text, kSchemeEnd);
    if (scheme == View<Char>::npos) {
        parts.fault = URLFault::kNoScheme;
        return parts;
    }
    parts.hostStart = scheme + kSchemeEnd.size();
    parts.hostEnd = text.find(Char('-'), parts.hostStart);
    if (parts.hostEnd == View<Char>::npos) {
        parts.fault = URLFault::kNoHostEnd;
        return parts;
    }
    const std::size_t marker = FindAscii(text, kAccessMarker);
    if (marker == View<Char>::npos) {
        parts.fault = URLFault::kNoMarker;
    } else if (marker < parts.hostEnd) {
        parts.fault = URLFault::kMarkerInHost;
    } else {
        parts.query = marker + kAccessMarker.size();
    }
    return parts;
}

// Reads the fields of a requested object from an access URL's query, in
// query order: store(field, value) for each source, boid, filename, format,
// version and type pair, and for each element pair whose value is an
// unsigned number, with that number (store(kElement, value, number)). Stops
// at an element pair that is not. Returns kNone, kBadElement or
// kMissingField.
template <class Char, class Store>
URLFault ReadObjectFields(View<Char> query, Store&& store) {
    std::uint32_t seen = 0;
    bool badElement = false;
    ForEachPiece(query, [&](View<Char> piece) {
        const auto pair = SplitPair(piece);
        const int f = pair ? FieldOfURLKey(pair->key, kRequestedObjectMask) : -1;
        if (f < 0) {
            return true;  // not a field of the object
        }
        std::optional<unsigned long long> number;
        if (f == kElement) {
            number = ParseDigits(pair->value);
            if (!number) {
                badElement = true;
                return false;
            }
        }
        store(static_cast<unsigned>(f), pair->value, number);
        seen |= Bit(static_cast<unsigned>(f));
        return true;
    });
    if (badElement) {
        return URLFault::kBadElement;
    }
    constexpr std::uint32_t kRequired = Bit(kSource) | Bit(kBoid) | Bit(kVersion) | Bit(kType);
    return (seen & kRequired) == kRequired ? URLFault::kNone : URLFault::kMissingField;
}

// Why GetRequestedObjectFromURL (and so GetAccessKeyFromURL) refuses url:
// kNone when it reads it.
template <class Char>
URLFault RequestedObjectFault(View<Char> url) {
    const AccessURLParts parts = FindAccessURLParts(url);
    if (parts.fault != URLFault::kNone) {
        return parts.fault;
    }
    return ReadObjectFields(url.substr(parts.query),
                            [](unsigned, View<Char>, const std::optional<unsigned long long>&) {});
}

// The position of the marker a request builder cuts a non-empty access URL
// at, or npos.
template <class Char>
std::size_t FindRequestMarker(View<Char> url) noexcept {
    return FindAscii(url, kAccessMarker);
}

// Whether the value of admitted field f can be written into a request body:
// a numeric field needs a JSON integer.
template <class Char>
bool RequestValueFits(unsigned f, View<Char> value) noexcept {
    return !kFields[f].numeric || IsJSONInteger(value);
}

// Why the fetch and batch request builders refuse a non-empty access URL:
// kNoMarker, kBadRequestElement (badValue, when given, receives the value),
// or kNone.
template <class Char>
URLFault RequestFault(View<Char> url, View<Char>* badValue = nullptr) {
    const std::size_t marker = FindRequestMarker(url);
    if (marker == View<Char>::npos) {
        return URLFault::kNoMarker;
    }
    URLFault fault = URLFault::kNone;
    ForEachPiece(url.substr(marker + kAccessMarker.size()), [&](View<Char> piece) {
        const auto pair = SplitPair(piece);
        const int f = pair ? FieldOfURLKey(pair->key, kRequestFieldMask) : -1;
        if (f >= 0 && !RequestValueFits(static_cast<unsigned>(f), pair->value)) {
            fault = URLFault::kBadRequestElement;
            if (badValue != nullptr) {
                *badValue = pair->value;
            }
            return false;
        }
        return true;
    });
    return fault;
}

}  // namespace tavrin::detail
