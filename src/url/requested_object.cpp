// GetRequestedObjectFromURL: the object coordinates and host prefix of an access URL.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "url/query.h"

template <class T>
long TavrinURLServices<T>::GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object) {
    using namespace tavrin::detail;
    using Char = typename Text<T>::Char;
    const View<Char> text = Text<T>::ViewOf(url);

    const std::size_t scheme = FindAscii(text, kSchemeEnd);
    if (scheme == View<Char>::npos) {
        return tavrin::kFail;
    }
    const std::size_t hostStart = scheme + kSchemeEnd.size();
    const std::size_t dash = text.find(Char('-'), hostStart);
    if (dash == View<Char>::npos) {
        return tavrin::kFail;
    }
    Text<T>::Assign(hostPrefix, text.substr(hostStart, dash - hostStart));
    Text<T>::ToUpper(hostPrefix);

    const std::size_t marker = FindAscii(text, kAccessMarker);
    if (marker == View<Char>::npos || marker < dash) {
        return tavrin::kFail;
    }

    // Fields are stored as they are read; the record is never reset.
    std::uint32_t seen = 0;
    bool badElement = false;
    ForEachPiece(text.substr(marker + kAccessMarker.size()), [&](View<Char> piece) {
        const auto pair = SplitPair(piece);
        const int f = pair ? FieldOfURLKey(pair->key, kRequestedObjectMask) : -1;
        switch (f) {
            case kSource:
                Text<T>::Assign(object.source, pair->value);
                Text<T>::ToLower(object.source);
                break;
            case kBoid: Text<T>::Assign(object.boid, pair->value); break;
            case kFilename: Text<T>::Assign(object.filename, pair->value); break;
            case kFormat: Text<T>::Assign(object.format, pair->value); break;
            case kVersion: Text<T>::Assign(object.version, pair->value); break;
            case kType:
                Text<T>::Assign(object.type, pair->value);
                Text<T>::ToUpper(object.type);
                break;
            case kElement: {
                const auto number = ParseDigits(pair->value);
                if (!number) {
                    badElement = true;
                    return false;
                }
                object.element = *number;
                break;
            }
            default: return true;  // not a field of the object
        }
        seen |= Bit(static_cast<unsigned>(f));
        return true;
    });
    if (badElement) {
        return tavrin::kInvalidArg;
    }
    constexpr std::uint32_t kRequired = Bit(kSource) | Bit(kBoid) | Bit(kVersion) | Bit(kType);
    return (seen & kRequired) == kRequired ? tavrin::kOk : tavrin::kInvalidArg;
}

#define TAVRIN_REQUESTED_OBJECT_MEMBERS(T) \
    template long TavrinURLServices<T>::GetRequestedObjectFromURL(const T&, T&, RequestedObject&);
TAVRIN_FOR_EACH_STRING(TAVRIN_REQUESTED_OBJECT_MEMBERS)
