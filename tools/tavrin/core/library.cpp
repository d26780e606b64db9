/*
 * Runs the library's own URL checks and translates their answer through FromLibrary, so that
 * callers see only the tool's UrlFault and no type of the library.
 */
#include "library.h"

#include "url/access_url.h"

namespace tavrin_tool {
namespace {

UrlFault FromLibrary(tavrin::detail::URLFault fault) {
    using F = tavrin::detail::URLFault;
    switch (fault) {
        case F::kNone: return UrlFault::kNone;
        case F::kNoScheme: return UrlFault::kNoScheme;
        case F::kNoHostEnd: return UrlFault::kNoHostEnd;
        case F::kNoMarker: return UrlFault::kNoMarker;
        case F::kMarkerInHost: return UrlFault::kMarkerInHost;
        case F::kMissingField: return UrlFault::kMissingField;
        case F::kBadElement: return UrlFault::kBadElement;
        case F::kBadRequestElement: return UrlFault::kBadRequestElement;
    }
    // Each case above returns, so only a value outside them gets here; it counts as a fault, never
    // as kNone.
    return UrlFault::kMissingField;
}

}  // namespace

UrlFault RequestedObjectFault(std::string_view url) {
    return FromLibrary(tavrin::detail::RequestedObjectFault<char>(url));
}

UrlFault RequestFault(std::string_view url, std::string_view* value) {
    return FromLibrary(tavrin::detail::RequestFault<char>(url, value));
}

}  // namespace tavrin_tool
