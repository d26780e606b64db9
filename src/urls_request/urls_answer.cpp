// DecodeURLsRequestAnswer: the "urls" array of a URLs answer as URLOnObject records.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/one_pass.h"
#include "json/record_array.h"
#include "request/answer_diagnostic.h"
#include "urls_request/urls_answer.h"

namespace {

using namespace tavrin::detail;

// Decodes an answer's top-level array named by kUrls into URLOnObject records, by two routes that
// share one field selection. The public call goes through DecodeURLsWith, which tries the one-pass
// reader first and falls back to the token walk of DecodeURLsAnswerOn when that reader does not
// take the text. This type describes a record to the token walk, and URLOnObjectOnePass describes
// the same record to the one-pass reader. Two further entry points let a caller fix the scan path,
// and one of them also reports which route gave the result.
struct URLOnObjectReading : URLOnObjectTexts, ElementNumber, NoExtra {};

// Both routes use this one mask, so a field admitted here is selected by the token walk and the
// one-pass reader alike.
constexpr std::uint32_t kURLOnObjectSelection = kRequestedObjectMask | Bit(kUrl);

// The same reading for the one-pass reader.
struct URLOnObjectOnePass {
    // Taken from URLOnObjectReading rather than listed again, so the routes cannot disagree on
    // which fields are texts and which are numbers.
    static constexpr std::uint32_t kTextFields = URLOnObjectReading::kTextFields;
    static constexpr std::uint32_t kNumberFields = URLOnObjectReading::kNumberFields;
    static constexpr std::uint32_t kArrayFields = 0;
    static constexpr std::uint32_t kWanted = kTextFields | kNumberFields;
    static constexpr std::uint32_t kSelection = kURLOnObjectSelection;
    struct NoElements {};
    template <class T>
    using Elements = NoElements;

    template <class Char>
    static std::uint32_t Found(const OnePassFields<Char>& f) noexcept {
        return f.stored;
    }
    template <class T, class Char>
    static typename TavrinURLServices<T>::URLOnObject Make(const OnePassFields<Char>& f, NoElements& /*none*/) {
        // The values are positional: the inner braces fill the seven coordinates, with the
        // element's number last, then come the derived version and the URL. Reordering the
        // record's members means reordering this list.
        return {{f.template Make<T>(kSource), f.template Make<T>(kBoid), f.template Make<T>(kFilename),
                 f.template Make<T>(kFormat), f.template Make<T>(kVersion), f.template Make<T>(kType), f.number},
                f.template Make<T>(kDerivedVersion),
                f.template Make<T>(kUrl)};
    }
};

// The one-pass reader on the texts it takes, the token walk of path on the others.
template <class T, class Record>
long DecodeURLsWith(const T& answer, std::vector<Record>& urlObjects, OnePassReader<T, Record> reader, ScanPath path,
                    bool* taken) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    // The test against kNpos comes first, so the reader is never called without an opening
    // position.
    const bool read = open != kNpos && reader(text, open, kUrls, urlObjects);
    if (taken != nullptr) {
        *taken = read;
    }
    // Only success is reported from the one-pass route. If it declines, or no opening was found,
    // the whole answer is read again and the token walk's result is returned, so every failure
    // code comes from there.
    return read ? tavrin::kOk : DecodeURLsAnswerOn(answer, urlObjects, path);
}

}  // namespace

template <class T>
long tavrin::detail::DecodeURLsAnswerOn(const T& answer,
                                        std::vector<typename TavrinURLServices<T>::URLOnObject>& urlObjects,
                                        std::optional<ScanPath> path) {
    using Record = typename TavrinURLServices<T>::URLOnObject;
    return DecodeTopLevelArray<T, Record, URLOnObjectReading>(answer, kUrls, kURLOnObjectSelection, urlObjects, path);
}

template <class T>
long tavrin::detail::DecodeURLsAnswerOnePassOn(const T& answer,
                                               std::vector<typename TavrinURLServices<T>::URLOnObject>& urlObjects,
                                               ScanPath path, bool* taken) {
    using Record = typename TavrinURLServices<T>::URLOnObject;
    // The same path picks the reader and serves the fallback, so a caller naming a path gets it on
    // both routes.
    return DecodeURLsWith(answer, urlObjects, OnePassReaderFor<T, URLOnObjectOnePass, Record>(path), path, taken);
}

template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects) {
    using namespace tavrin::detail;
    // The reader of the processor's instruction set, chosen once.
    static const OnePassReader<T, URLOnObject> reader =
        OnePassReaderFor<T, URLOnObjectOnePass, URLOnObject>(BestScanPath());
    return DecodeURLsWith(answer, urlObjects, reader, BestScanPath(), nullptr);
}

template <class T>
long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects,
                                                   tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeURLsRequestAnswer(answer, urlObjects), diagnostic);
}

// The templates are defined in this source file, so other translation units can link only to the
// string types instantiated here. A new member template needs its own entry in this list.
#define TAVRIN_URLS_ANSWER_MEMBERS(T)                                                                                  \
    template long tavrin::detail::DecodeURLsAnswerOn(const T&, std::vector<TavrinURLServices<T>::URLOnObject>&,        \
                                                     std::optional<ScanPath>);                                         \
    template long tavrin::detail::DecodeURLsAnswerOnePassOn(const T&, std::vector<TavrinURLServices<T>::URLOnObject>&, \
                                                            ScanPath, bool*);                                          \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&);                  \
    template long TavrinURLServices<T>::DecodeURLsRequestAnswer(const T&, std::vector<URLOnObject>&,                   \
                                                                tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URLS_ANSWER_MEMBERS)
