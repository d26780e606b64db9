// The readings of the records that begin with a requested object, and of
// the URL-on-object records that the URLs and batch answers share.
#pragma once

#include <cstdint>
#include <optional>

#include "frame/fields.h"

namespace tavrin::detail {

// The text fields every object record begins with.
inline constexpr std::uint32_t kRequestedObjectTexts =
    Bit(kSource) | Bit(kBoid) | Bit(kFilename) | Bit(kFormat) | Bit(kVersion) | Bit(kType);

// The member of the requested-object part that text field f fills.
template <class T, class Record>
T& RequestedObjectText(Record& r, unsigned f) {
    switch (f) {
        case kSource: return r.source;
        case kBoid: return r.boid;
        case kFilename: return r.filename;
        case kFormat: return r.format;
        case kVersion: return r.version;
        default: return r.type;
    }
}

// Records that begin with a requested object read "element" as a number.
struct ElementNumber {
    static constexpr std::uint32_t kNumberFields = Bit(kElement);
    template <class Record>
    static std::optional<unsigned long long>& NumberField(Record& r, unsigned /*f*/) {
        return r.element;
    }
};

// A URL-on-object record: the requested object, its derived version and URL.
struct URLOnObjectTexts {
    static constexpr std::uint32_t kTextFields = kRequestedObjectTexts | Bit(kDerivedVersion) | Bit(kUrl);
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        return f == kUrl ? r.url : f == kDerivedVersion ? r.derivedVersion : RequestedObjectText<T>(r, f);
    }
};

}  // namespace tavrin::detail
