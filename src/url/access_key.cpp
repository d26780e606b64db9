// Access keys: the canonical text of an object's coordinates.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "url/query.h"

namespace {

constexpr std::string_view kKeyPrefix = "/api/v1/rep?";

}  // namespace

template <class T>
long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey) {
    using namespace tavrin::detail;
    using Char = typename Text<T>::Char;
    const View<Char> source = Text<T>::ViewOf(object.source);
    const View<Char> boid = Text<T>::ViewOf(object.boid);
    const View<Char> filename = Text<T>::ViewOf(object.filename);
    const View<Char> format = Text<T>::ViewOf(object.format);
    const View<Char> version = Text<T>::ViewOf(object.version);
    const View<Char> type = Text<T>::ViewOf(object.type);

    if (source.empty() || boid.empty() || version.empty() || type.empty()) {
        return tavrin::kInvalidArg;
    }
    if (!object.element && (filename.empty() || format.empty())) {
        return tavrin::kInvalidArg;
    }
    // A value holding "&" would read as further pairs: two objects could
    // share a key.
    for (const View<Char> v : {source, boid, filename, format, version, type}) {
        if (v.find(Char('&')) != View<Char>::npos) {
            return tavrin::kInvalidArg;
        }
    }

    typename Text<T>::Buffer key;
    key.reserve(kKeyPrefix.size() + 32 + source.size() + boid.size() + filename.size() + format.size() +
                version.size() + type.size());
    AppendAscii(key, kKeyPrefix);
    AppendAscii(key, "s=");
    Text<T>::AppendLower(key, object.source);
    AppendAscii(key, "&id=");
    key.append(boid);
    if (!filename.empty()) {
        AppendAscii(key, "&f=");
        key.append(filename);
    }
    if (!format.empty()) {
        AppendAscii(key, "&fmt=");
        key.append(format);
    }
    if (object.element) {
        AppendAscii(key, "&e=");
        AppendDecimal(key, *object.element);
    }
    AppendAscii(key, "&v=");
    key.append(version);
    AppendAscii(key, "&type=");
    Text<T>::AppendUpper(key, object.type);
    accessKey = Text<T>::Make(std::move(key));
    return tavrin::kOk;
}

template <class T>
long TavrinURLServices<T>::GetAccessKeyFromURL(const T& url, T& accessKey) {
    RequestedObject object;
    T hostPrefix;
    const long result = GetRequestedObjectFromURL(url, hostPrefix, object);
    if (tavrin::Failed(result)) {
        return result;
    }
    return GetAccessKeyFromRequestedObject(object, accessKey);
}

#define TAVRIN_ACCESS_KEY_MEMBERS(T)                                                                 \
    template long TavrinURLServices<T>::GetAccessKeyFromRequestedObject(const RequestedObject&, T&); \
    template long TavrinURLServices<T>::GetAccessKeyFromURL(const T&, T&);
TAVRIN_FOR_EACH_STRING(TAVRIN_ACCESS_KEY_MEMBERS)
