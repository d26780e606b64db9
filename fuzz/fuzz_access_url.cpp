// Access URLs: requested objects, both access-key operations, fetch compatibility.
#include "fuzz_support.h"

namespace {

// What one instantiation made of a URL. The texts are held as UTF-8 strings whatever the character
// type, so the results of the narrow and the Unicode run can be compared directly.
template <class S, class T>
struct Outcome {
    long objectCode;
    long keyCode;
    long keyFromObjectCode;
    tavrin::Reason objectReason, keyReason;
    bool compatible;
    std::string host, key, keyFromObject;
};

// Puts one URL through the calls and checks that they agree with each other; what it returns lets
// the caller compare the instantiations.
template <class S, class T>
Outcome<S, T> Run(const T& url) {
    Outcome<S, T> o{};
    T host;
    typename S::RequestedObject object;
    tavrin::Diagnostic d;
    o.objectCode = S::GetRequestedObjectFromURL(url, host, object, d);
    fuzz::CheckDiagnostic(d, o.objectCode, 0, fuzz::Units(url), "requested object diagnostic");
    // Copied out now, because the key call below writes to the same Diagnostic.
    o.objectReason = d.reason;
    // A marker, so that a failing call that writes to its output is noticed.
    T key = "untouched";
    o.keyCode = S::GetAccessKeyFromURL(url, key, d);
    fuzz::CheckDiagnostic(d, o.keyCode, 0, fuzz::Units(url), "access key diagnostic");
    o.keyReason = d.reason;
    // A URL read as an object is refused as a key only for the key's own reasons.
    fuzz::Check(o.objectCode != tavrin::kOk || o.keyCode == tavrin::kOk || d.reason == tavrin::Reason::kEmptyKeyValue ||
                    d.reason == tavrin::Reason::kNoKeyName,
                "a key refused for a reason of the URL it read");
    T keyFromObject = "untouched";
    // Runs even when the object was not read; its code and key are compared only when objectCode
    // is kOk.
    o.keyFromObjectCode = S::GetAccessKeyFromRequestedObject(object, keyFromObject);
    o.compatible = S::IsURLFetchCompatible(url);
    o.host = fuzz::Utf8(host);
    o.key = fuzz::Utf8(key);
    o.keyFromObject = fuzz::Utf8(keyFromObject);
    fuzz::Check(o.keyCode == tavrin::kOk || o.key == "untouched", "a failed key call changed the key");
    if (o.objectCode == tavrin::kOk) {
        // The key of a URL is the key of the object read from it.
        fuzz::Check(o.keyCode == o.keyFromObjectCode, "key codes differ");
        fuzz::Check(o.key == o.keyFromObject, "the key of a URL is not the key of its object");
    } else {
        fuzz::Check(o.keyCode == o.objectCode, "a failed URL did not fail the key");
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const auto narrow = Run<fuzz::Narrow>(url);
    const auto unicode = Run<fuzz::Unicode>(fuzz::ToUnicode(url));
    // Other input is not compared across the instantiations, though both runs have been through
    // the checks inside Run. The code and key taken from the object need no comparison: Run ties
    // them to the URL's key whenever the object was read.
    if (fuzz::IsAscii(url)) {
        fuzz::Check(narrow.objectCode == unicode.objectCode && narrow.keyCode == unicode.keyCode &&
                        narrow.compatible == unicode.compatible && narrow.host == unicode.host &&
                        narrow.key == unicode.key && narrow.objectReason == unicode.objectReason &&
                        narrow.keyReason == unicode.keyReason,
                    "the instantiations disagree on ASCII input");
    }
    return 0;
}
