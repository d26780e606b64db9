// DecodeURLsRequestAnswer: the "urls" array of a URLs answer as URLOnObject records.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/record_array.h"

namespace {

using namespace tavrin::detail;

struct URLOnObjectReading : NoExtra, ElementNumber {
    static constexpr std::uint32_t kTextFields = kRequestedObjectTexts | Bit(kDerivedVersion) | Bit(kUrl);
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        return f == kUrl ? r.url : f == kDerivedVersion ? r.derivedVersion : RequestedObjectText<T>(r, f);
    }
};

// source to type, and url
constexpr std::uint32_t kURLOnObjectSelection = 0x100FE;

}  // namespace

template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects) {
    return DecodeTopLevelArray<T, URLOnObject, URLOnObjectReading>(answer, kUrls, kURLOnObjectSelection, urlObjects);
}

#define TAVRIN_URLS_ANSWER_MEMBERS(T) \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URLS_ANSWER_MEMBERS)
