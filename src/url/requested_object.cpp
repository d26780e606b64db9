// GetRequestedObjectFromURL: the object coordinates and host prefix of an access URL.
#include <TavrinURLServices.h>

#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "url/access_url.h"
#include "url/url_reasons.h"

// Finds the host and the query of an access URL, then copies the query's fields one by one into
// the record. The first overload does the work on views into url, so url must be a different
// string from hostPrefix and from the record's texts, which are written while the views are in
// use. The second overload calls it and reads the URL again on failure, to learn the reason. The
// macro at the end instantiates both for the library's string types.
template <class T>
long TavrinURLServices<T>::GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object) {
    using namespace tavrin::detail;
    using Char = typename Text<T>::Char;
    const View<Char> text = Text<T>::ViewOf(url);

    const AccessURLParts parts = FindAccessURLParts(text);
    // Without a scheme or a host end there is no complete host range to cut out, so both outputs
    // stay untouched.
    if (parts.fault == URLFault::kNoScheme || parts.fault == URLFault::kNoHostEnd) {
        return tavrin::kFail;
    }
    // The host prefix is stored even when the marker turns out to be missing.
    Text<T>::Assign(hostPrefix, text.substr(parts.hostStart, parts.hostEnd - parts.hostStart));
    Text<T>::ToUpper(hostPrefix);
    if (parts.fault != URLFault::kNone) {
        return tavrin::kFail;
    }

    // Fields are stored as they are read; the record is never reset.
    const URLFault fault = ReadObjectFields(
        text.substr(parts.query), [&](unsigned f, View<Char> value, const std::optional<unsigned long long>& number) {
            // A repeated key is assigned again, so its last value stands: "v=1&v=2" leaves version
            // "2".
            switch (f) {
                case kSource:
                    Text<T>::Assign(object.source, value);
                    Text<T>::ToLower(object.source);
                    break;
                case kBoid: Text<T>::Assign(object.boid, value); break;
                case kFilename: Text<T>::Assign(object.filename, value); break;
                case kFormat: Text<T>::Assign(object.format, value); break;
                case kVersion: Text<T>::Assign(object.version, value); break;
                case kType:
                    Text<T>::Assign(object.type, value);
                    Text<T>::ToUpper(object.type);
                    break;
                default: object.element = number; break;
            }
        });
    // A fault among the fields gives kInvalidArg, unlike the kFail for a fault in the URL's
    // outline. Fields stored before the fault stay in object.
    return fault == URLFault::kNone ? tavrin::kOk : tavrin::kInvalidArg;
}

template <class T>
long TavrinURLServices<T>::GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object,
                                                     tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    const long result = GetRequestedObjectFromURL(url, hostPrefix, object);
    if (result == tavrin::kOk) {
        return Diagnose(diagnostic, result);
    }
    diagnostic = RequestedObjectDiagnostic(Text<T>::ViewOf(url));
    // The caller gets the same code in the diagnostic as from the return value.
    diagnostic.result = result;
    return result;
}

#define TAVRIN_REQUESTED_OBJECT_MEMBERS(T)                                                         \
    template long TavrinURLServices<T>::GetRequestedObjectFromURL(const T&, T&, RequestedObject&); \
    template long TavrinURLServices<T>::GetRequestedObjectFromURL(const T&, T&, RequestedObject&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_REQUESTED_OBJECT_MEMBERS)
