// DecodeURLsRequestAnswer: the "urls" array of a URLs answer as URLOnObject records.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/record_array.h"

namespace {

using namespace tavrin::detail;

struct URLOnObjectReading : URLOnObjectTexts, ElementNumber, NoExtra {};

constexpr std::uint32_t kURLOnObjectSelection = kRequestedObjectMask | Bit(kUrl);

}  // namespace

template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects) {
    return DecodeTopLevelArray<T, URLOnObject, URLOnObjectReading>(answer, kUrls, kURLOnObjectSelection, urlObjects);
}

#define TAVRIN_URLS_ANSWER_MEMBERS(T) \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URLS_ANSWER_MEMBERS)
