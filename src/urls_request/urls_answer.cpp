// DecodeURLsRequestAnswer: the "urls" array of a URLs answer as URLOnObject records.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/record_array.h"
#include "request/answer_diagnostic.h"
#include "urls_request/urls_answer.h"

namespace {

using namespace tavrin::detail;

// Joins the texts, the element number and an empty extra part into the reading type that
// DecodeURLsAnswerOn hands to DecodeTopLevelArray. Both public overloads end up in that one
// function.
struct URLOnObjectReading : URLOnObjectTexts, ElementNumber, NoExtra {};

// Adds the url's bit to the mask that also serves for the keys of an access URL's query.
constexpr std::uint32_t kURLOnObjectSelection = kRequestedObjectMask | Bit(kUrl);

}  // namespace

// The member name, the mask and the types are fixed here, so callers can vary the walk but not the
// rules of decoding.
template <class T>
long tavrin::detail::DecodeURLsAnswerOn(const T& answer,
                                        std::vector<typename TavrinURLServices<T>::URLOnObject>& urlObjects,
                                        std::optional<ScanPath> path) {
    using Record = typename TavrinURLServices<T>::URLOnObject;
    return DecodeTopLevelArray<T, Record, URLOnObjectReading>(answer, kUrls, kURLOnObjectSelection, urlObjects, path);
}

// The walk is chosen by BestScanPath on each call, not by the caller.
template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects) {
    return tavrin::detail::DecodeURLsAnswerOn(answer, urlObjects, tavrin::detail::BestScanPath());
}

template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects,
                                                   tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    // The decoding is an argument of DiagnoseAnswer, so it has finished, and urlObjects has its
    // final content, before the diagnostic is filled in.
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeURLsRequestAnswer(answer, urlObjects), diagnostic);
}

#define TAVRIN_URLS_ANSWER_MEMBERS(T)                                                                           \
    template long tavrin::detail::DecodeURLsAnswerOn(const T&, std::vector<TavrinURLServices<T>::URLOnObject>&, \
                                                     std::optional<ScanPath>);                                  \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&);           \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&,            \
                                                                tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URLS_ANSWER_MEMBERS)
