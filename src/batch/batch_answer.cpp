// DecodeBatchAnswer: the "files" array of a batch answer, with each entry's headers.
#include <TavrinURLServices.h>

#include "batch/batch_answer.h"
#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/one_pass.h"
#include "json/record_array.h"
#include "request/answer_diagnostic.h"

namespace {

using namespace tavrin::detail;

// Maps the fields of one header object to its record for the token walk. Both members are texts,
// so the number mask is zero and NoExtra leaves no nested array to read.
struct HeaderReading : NoExtra {
    static constexpr std::uint32_t kTextFields = Bit(kName) | Bit(kValue);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        // Every field other than kName lands in value. That holds only while kTextFields admits
        // just kName and kValue; a third text bit would overwrite value unless it gets a branch
        // here.
        return f == kName ? r.name : r.value;
    }
};

constexpr std::uint32_t kHeaderSelection = Bit(kName) | Bit(kValue);

// Used by the token walk for one entry of the array: the base supplies the entry's own fields, and
// ReadExtra adds the nested headers through HeaderReading.
struct BatchEntryReading : URLOnObjectTexts, ElementNumber {
    // The headers reader: the entry's "headers" array into its HeaderField records.
    static constexpr std::uint32_t kExtraFields = Bit(kHeaders);
    template <class T, class Record, class Scan>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> text, const MemberPositions& at, Record& record,
                                   Scan& scan) {
        using Header = typename decltype(record.headers)::value_type;
        // An entry without headers is accepted: record.headers stays as it was and no header bits
        // are reported.
        if (!at.Has(kHeaders)) {
            return 0;
        }
        // EnterExtra and LeaveExtra bracket the nested read on the same scan object. Keep them
        // paired: a return placed between them would skip LeaveExtra.
        scan.EnterExtra();
        const bool present =
            ReadArrayAt<T, Header, HeaderReading>(text, at.pos[kHeaders], kHeaderSelection, record.headers, scan);
        scan.LeaveExtra();
        // Reports the name and value bits rather than kHeaders. BatchEntryOnePass::Found
        // translates its own mask to the same form, so change both together.
        return present ? kHeaderSelection : 0;
    }
};

constexpr std::uint32_t kBatchSelection = kRequestedObjectMask | Bit(kUrl) | Bit(kHeaders);

// The same readings for the one-pass reader: which fields an object's walk
// keeps, and the record made of them.
struct NoElements {};

struct HeaderOnePass {
    static constexpr std::uint32_t kTextFields = HeaderReading::kTextFields;
    static constexpr std::uint32_t kNumberFields = 0;
    static constexpr std::uint32_t kArrayFields = 0;
    static constexpr std::uint32_t kWanted = kTextFields;
    static constexpr std::uint32_t kSelection = kHeaderSelection;
    template <class T>
    using Elements = NoElements;

    template <class Char>
    static std::uint32_t Found(const OnePassFields<Char>& f) noexcept {
        // The stored bits are name and value already, so unlike the entry's Found no translation
        // is needed.
        return f.stored;
    }
    // A header's texts, kept until its entry's record is made.
    template <class Char>
    using Texts = OnePassTexts<Char, 2>;
    template <class T, class Char>
    static Texts<Char> Make(const OnePassFields<Char>& f, NoElements& /*none*/) {
        // The order of this list fixes the positions: 0 is the name, 1 the value.
        // BatchEntryOnePass::Make reads them back by those numbers.
        return Texts<Char>::Of(f, {kName, kValue});
    }
};

struct BatchEntryOnePass {
    // Taken from BatchEntryReading so that both readers keep the same text and number fields; only
    // the headers array is declared separately.
    static constexpr std::uint32_t kTextFields = BatchEntryReading::kTextFields;
    static constexpr std::uint32_t kNumberFields = BatchEntryReading::kNumberFields;
    static constexpr std::uint32_t kArrayFields = Bit(kHeaders);
    static constexpr std::uint32_t kWanted = kTextFields | kNumberFields | kArrayFields;
    static constexpr std::uint32_t kSelection = kBatchSelection;
    using ElementReading = HeaderOnePass;
    // Up to four headers an entry without an allocation before the record's
    // own vector, which is made once at its size.
    template <class T>
    using Elements = OnePassElements<HeaderOnePass::Texts<typename Text<T>::Char>, 4>;

    // As the token walk counts them: a headers array read stands for the
    // header fields (which select no batch record by themselves).
    template <class Char>
    static std::uint32_t Found(const OnePassFields<Char>& f) noexcept {
        // With url and headers stored, the result holds the url, name and value bits, and kHeaders
        // is cleared. With url alone stored, it is just the url bit.
        return (f.stored & ~Bit(kHeaders)) | ((f.stored & Bit(kHeaders)) != 0 ? kHeaderSelection : 0U);
    }
    template <class T, class Char>
    static typename TavrinURLServices<T>::DynamicURLOnObject Make(const OnePassFields<Char>& f,
                                                                  const Elements<T>& texts) {
        using Header = typename TavrinURLServices<T>::HeaderField;
        std::vector<Header> headers;
        // The count is known by now, so the loop never reallocates; with no headers it does not
        // run and the vector stays empty.
        headers.reserve(texts.size());
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const auto& h = texts[k];
            headers.emplace_back(BuiltBy<Header>([&h] {
                return Header{h.template Make<T>(0), h.template Make<T>(1)};
            }));
        }
        // The braces fill the record by position: seven values of the innermost base, then derived
        // version and url, then the headers. Most are texts of one kind, so a reordered member in
        // those structs could compile and still put values in the wrong place.
        return {{{f.template Make<T>(kSource), f.template Make<T>(kBoid), f.template Make<T>(kFilename),
                  f.template Make<T>(kFormat), f.template Make<T>(kVersion), f.template Make<T>(kType), f.number},
                 f.template Make<T>(kDerivedVersion),
                 f.template Make<T>(kUrl)},
                std::move(headers)};
    }
};

}  // namespace

template <class T>
long tavrin::detail::DecodeBatchAnswerOn(const T& answer,
                                         std::vector<typename TavrinURLServices<T>::DynamicURLOnObject>& batchObjects,
                                         std::optional<ScanPath> path) {
    using Record = typename TavrinURLServices<T>::DynamicURLOnObject;
    // The result code comes straight from the array decoder, and an empty path is passed on
    // unchanged for it to resolve.
    return DecodeTopLevelArray<T, Record, BatchEntryReading>(answer, kFiles, kBatchSelection, batchObjects, path);
}

namespace {

// The one-pass reader on the texts it takes, the token walk of path on the others.
template <class T, class Record>
long DecodeBatchWith(const T& answer, std::vector<Record>& batchObjects, OnePassReader<T, Record> reader, ScanPath path,
                     bool* taken) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    // The kNpos test must come first, since open is used as a position in the text. When no
    // opening is found the reader is not called and read is false.
    const bool read = open != kNpos && reader(text, open, kFiles, batchObjects);
    // Set before the fallback runs, so it tells which reader took the text even when the token
    // walk then returns an error. Null means the caller does not ask.
    if (taken != nullptr) {
        *taken = read;
    }
    // A false read is not an error in itself: the token walk starts over on the whole answer with
    // the same vector, and its code becomes the result.
    return read ? tavrin::kOk : DecodeBatchAnswerOn(answer, batchObjects, path);
}

}  // namespace

template <class T>
long tavrin::detail::DecodeBatchAnswerOnePassOn(
    const T& answer, std::vector<typename TavrinURLServices<T>::DynamicURLOnObject>& batchObjects, ScanPath path,
    bool* taken) {
    using Record = typename TavrinURLServices<T>::DynamicURLOnObject;
    // Looks the reader up on each call, because the caller picks the path; the fallback walk uses
    // that same path.
    return DecodeBatchWith(answer, batchObjects, OnePassReaderFor<T, BatchEntryOnePass, Record>(path), path, taken);
}

// The static reader exists once for each string type T, and its initialization is thread-safe, so
// concurrent first calls are fine.
template <class T>
long TavrinURLServices<T>::DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects) {
    using namespace tavrin::detail;
    // The reader of the processor's instruction set, chosen once.
    static const OnePassReader<T, DynamicURLOnObject> reader =
        OnePassReaderFor<T, BatchEntryOnePass, DynamicURLOnObject>(BestScanPath());
    return DecodeBatchWith(answer, batchObjects, reader, BestScanPath(), nullptr);
}

template <class T>
long TavrinURLServices<T>::DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects,
                                             tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    // The decode runs as an argument, so its code and the filled vector are ready before
    // DiagnoseAnswer starts. The view points into answer, which outlives the call.
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeBatchAnswer(answer, batchObjects), diagnostic);
}

// The template bodies live in this source file, so other sources link only against the
// instantiations listed here. A new member template needs its own line in the macro.
#define TAVRIN_BATCH_ANSWER_MEMBERS(T)                                                                 \
    template long tavrin::detail::DecodeBatchAnswerOn(                                                 \
        const T&, std::vector<TavrinURLServices<T>::DynamicURLOnObject>&, std::optional<ScanPath>);    \
    template long tavrin::detail::DecodeBatchAnswerOnePassOn(                                          \
        const T&, std::vector<TavrinURLServices<T>::DynamicURLOnObject>&, ScanPath, bool*);            \
    template long TavrinURLServices<T>::DecodeBatchAnswer(const T&, std::vector<DynamicURLOnObject>&); \
    template long TavrinURLServices<T>::DecodeBatchAnswer(const T&, std::vector<DynamicURLOnObject>&,  \
                                                          tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_BATCH_ANSWER_MEMBERS)
