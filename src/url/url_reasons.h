// Why an access URL is refused, as a public Reason with where it lies: the
// faults of access_url.h, found by the same routines.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <TavrinURLServices.h>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "platform/text.h"
#include "url/access_url.h"
#include "url/query.h"

namespace tavrin::detail {

// The public reason of a fault.
constexpr Reason ReasonOf(URLFault fault) noexcept {
    switch (fault) {
        case URLFault::kNone: return Reason::kNone;
        case URLFault::kNoScheme: return Reason::kNoScheme;
        case URLFault::kNoHostEnd: return Reason::kNoHostEnd;
        case URLFault::kNoMarker: return Reason::kNoMarker;
        case URLFault::kMarkerInHost: return Reason::kMarkerInHost;
        case URLFault::kMissingField: return Reason::kMissingField;
        case URLFault::kBadElement: return Reason::kBadElement;
        case URLFault::kBadRequestElement: return Reason::kBadRequestElement;
    }
    return Reason::kNone;
}

// The position of a view into text.
template <class Char>
std::size_t PositionIn(View<Char> text, View<Char> part) noexcept {
    return static_cast<std::size_t>(part.data() - text.data());
}

// The position of the first "e" value of query, a view into url, that is not
// an unsigned number: where ReadObjectFields stops.
template <class Char>
std::size_t BadElementPosition(View<Char> url, View<Char> query) {
    std::size_t at = kNoIndex;
    ForEachPiece(query, [&](View<Char> piece) {
        const auto pair = SplitPair(piece);
        if (pair && FieldOfURLKey(pair->key, kRequestedObjectMask) == static_cast<int>(kElement) &&
            !ParseDigits(pair->value)) {
            at = PositionIn(url, pair->value);
            return false;
        }
        return true;
    });
    return at;
}

// Why GetRequestedObjectFromURL refuses url, with its result; kNone and kOk
// when it reads it.
template <class Char>
Diagnostic RequestedObjectDiagnostic(View<Char> url) {
    const AccessURLParts parts = FindAccessURLParts(url);
    switch (parts.fault) {
        case URLFault::kNone: break;
        case URLFault::kNoHostEnd: return Diagnostic{kFail, Reason::kNoHostEnd, kNoIndex, parts.hostStart};
        case URLFault::kMarkerInHost:
            return Diagnostic{kFail, Reason::kMarkerInHost, kNoIndex, FindAscii(url, kAccessMarker)};
        default: return Diagnostic{kFail, ReasonOf(parts.fault), kNoIndex, kNoIndex};
    }
    const View<Char> query = url.substr(parts.query);
    const URLFault fault =
        ReadObjectFields(query, [](unsigned, View<Char>, const std::optional<unsigned long long>&) {});
    switch (fault) {
        case URLFault::kNone: return Diagnostic{};
        case URLFault::kBadElement:
            return Diagnostic{kInvalidArg, Reason::kBadElement, kNoIndex, BadElementPosition(url, query)};
        default: return Diagnostic{kInvalidArg, ReasonOf(fault), kNoIndex, kNoIndex};
    }
}

// Why an access key cannot be made of these coordinates: kEmptyKeyValue,
// kNoKeyName, or kNone.
template <class Char>
Reason KeyCoordinatesReason(View<Char> source, View<Char> boid, View<Char> filename, View<Char> format,
                            View<Char> version, View<Char> type, bool hasElement) noexcept {
    if (source.empty() || boid.empty() || version.empty() || type.empty()) {
        return Reason::kEmptyKeyValue;
    }
    return hasElement || (!filename.empty() && !format.empty()) ? Reason::kNone : Reason::kNoKeyName;
}

// Why GetAccessKeyFromURL refuses url, with its result; kNone and kOk when
// it makes the key.
template <class Char>
Diagnostic AccessKeyDiagnostic(View<Char> url) {
    const Diagnostic read = RequestedObjectDiagnostic(url);
    if (read.reason != Reason::kNone) {
        return read;
    }
    // The values the key is made of: the last of each field, as the key reads them.
    std::array<View<Char>, kFieldCount> texts{};
    bool hasElement = false;
    ReadObjectFields(url.substr(FindAccessURLParts(url).query),
                     [&](unsigned f, View<Char> value, const std::optional<unsigned long long>& number) {
                         texts[f] = value;
                         hasElement = hasElement || (f == kElement && number.has_value());
                     });
    const Reason reason = KeyCoordinatesReason(texts[kSource], texts[kBoid], texts[kFilename], texts[kFormat],
                                               texts[kVersion], texts[kType], hasElement);
    return Diagnostic{reason == Reason::kNone ? kOk : kInvalidArg, reason, kNoIndex, kNoIndex};
}

}  // namespace tavrin::detail
