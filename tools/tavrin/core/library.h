// What the tool asks of the library beyond its public header: why an access
// URL is unusable, in the library's own reading of it. This is the one place
// of the tool that reaches the library's internals (library.cpp); once the
// public header says why a URL is refused, only library.cpp changes.
#pragma once

#include <string_view>

namespace tavrin_tool {

enum class UrlFault {
    kNone,
    kNoScheme,          // no "://"
    kNoHostEnd,         // no "-" after "://" to end the host prefix
    kNoMarker,          // no "api/v1/rep?"
    kMarkerInHost,      // "api/v1/rep?" begins before the "-" that ends the host prefix
    kMissingField,      // the query lacks one of s, id, v and type
    kBadElement,        // an "e" value is not an unsigned number (requested objects)
    kBadRequestElement  // an "e" value is not a JSON integer (request bodies)
};

// Why GetRequestedObjectFromURL refuses url (kNone when it does not).
UrlFault RequestedObjectFault(std::string_view url);

// Why the fetch and batch builders refuse url; for kBadRequestElement,
// *value is the "e" value refused (a view into url).
UrlFault RequestFault(std::string_view url, std::string_view* value = nullptr);

}  // namespace tavrin_tool
