// DecodeBatchAnswer: the "files" array of a batch answer, with each entry's headers.
#include <TavrinURLServices.h>

#include "batch/batch_answer.h"
#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/record_array.h"
#include "request/answer_diagnostic.h"

namespace {

using namespace tavrin::detail;

// Decodes a batch answer by describing its records to shared array readers through small reading
// types. The public DecodeBatchAnswer goes through DecodeBatchAnswerOn to the top-level array
// reader, which gets the entry description; that description in turn reads each entry's nested
// headers with the header description. One scan object is passed down into the nested read.
struct HeaderReading : NoExtra {
    static constexpr std::uint32_t kTextFields = Bit(kName) | Bit(kValue);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        // Any field other than kName lands in value, so this relies on kTextFields holding just
        // these two bits.
        return f == kName ? r.name : r.value;
    }
};

constexpr std::uint32_t kHeaderSelection = Bit(kName) | Bit(kValue);

struct BatchEntryReading : URLOnObjectTexts, ElementNumber {
    // The headers reader: the entry's "headers" array into its HeaderField records.
    static constexpr std::uint32_t kExtraFields = Bit(kHeaders);
    template <class T, class Record, class Scan>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> text, const MemberPositions& at, Record& record,
                                   Scan& scan) {
        using Header = typename decltype(record.headers)::value_type;
        // Without a headers member nothing is read, and record.headers is not touched here.
        if (!at.Has(kHeaders)) {
            return 0;
        }
        // The nested read uses the caller's scan, so EnterExtra and LeaveExtra must stay paired
        // around it.
        scan.EnterExtra();
        const bool present =
            ReadArrayAt<T, Header, HeaderReading>(text, at.pos[kHeaders], kHeaderSelection, record.headers, scan);
        scan.LeaveExtra();
        // The result is a mask of the header's own fields, name and value, not the kHeaders bit
        // that selected the array.
        return present ? kHeaderSelection : 0;
    }
};

constexpr std::uint32_t kBatchSelection = kRequestedObjectMask | Bit(kUrl) | Bit(kHeaders);

}  // namespace

template <class T>
long tavrin::detail::DecodeBatchAnswerOn(const T& answer,
                                         std::vector<typename TavrinURLServices<T>::DynamicURLOnObject>& batchObjects,
                                         std::optional<ScanPath> path) {
    using Record = typename TavrinURLServices<T>::DynamicURLOnObject;
    return DecodeTopLevelArray<T, Record, BatchEntryReading>(answer, kFiles, kBatchSelection, batchObjects, path);
}

template <class T>
long TavrinURLServices<T>::DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects) {
    // The scan path is the one choice made here; a caller of DecodeBatchAnswerOn can pass another.
    return tavrin::detail::DecodeBatchAnswerOn(answer, batchObjects, tavrin::detail::BestScanPath());
}

template <class T>
long TavrinURLServices<T>::DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects,
                                             tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    // Decoding finishes before DiagnoseAnswer starts, because its result is an argument; both
    // overloads therefore decode in the same way.
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeBatchAnswer(answer, batchObjects), diagnostic);
}

#define TAVRIN_BATCH_ANSWER_MEMBERS(T)                                                                 \
    template long tavrin::detail::DecodeBatchAnswerOn(                                                 \
        const T&, std::vector<TavrinURLServices<T>::DynamicURLOnObject>&, std::optional<ScanPath>);    \
    template long TavrinURLServices<T>::DecodeBatchAnswer(const T&, std::vector<DynamicURLOnObject>&); \
    template long TavrinURLServices<T>::DecodeBatchAnswer(const T&, std::vector<DynamicURLOnObject>&,  \
                                                          tavrin::Diagnostic&);
// The template bodies live in this source file, so other translation units can link only to the
// instantiations made here.
TAVRIN_FOR_EACH_STRING(TAVRIN_BATCH_ANSWER_MEMBERS)
