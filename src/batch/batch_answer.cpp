// DecodeBatchAnswer: the "files" array of a batch answer, with each entry's headers.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/record_array.h"

namespace {

using namespace tavrin::detail;

struct HeaderReading : NoExtra {
    template <class T, class Record>
    static void Bind(Record& record, Targets<T>& targets) {
        targets.strings[kName] = &record.name;
        targets.strings[kValue] = &record.value;
    }
};

constexpr std::uint32_t kHeaderSelection = 0xC0000;  // name, value

struct BatchEntryReading {
    template <class T, class Record>
    static void Bind(Record& record, Targets<T>& targets) {
        BindRequestedObject(record, targets);
        targets.strings[kDerivedVersion] = &record.derivedVersion;
        targets.strings[kUrl] = &record.url;
    }

    // The headers reader: the entry's "headers" array into its HeaderField records.
    static constexpr std::uint32_t kExtraFields = Bit(kHeaders);
    template <class T, class Record>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> text, const MemberPositions& at, Record& record) {
        using Header = typename decltype(record.headers)::value_type;
        const std::size_t p = at.pos[kHeaders];
        if (p == kNpos) {
            return 0;
        }
        return ReadArrayAt<T, Header, HeaderReading>(text, p, kHeaderSelection, record.headers) ? kHeaderSelection : 0;
    }
};

// source to type, url and headers
constexpr std::uint32_t kBatchSelection = 0x300FE;

}  // namespace

template <class T>
long TavrinURLServices<T>::DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    if (open == kNpos) {
        return tavrin::kInvalidArg;
    }
    const bool present = ReadRecordArray<T, DynamicURLOnObject, BatchEntryReading>(text, open, text.size(), kFiles,
                                                                                   kBatchSelection, batchObjects);
    return present ? tavrin::kOk : tavrin::kFail;
}

#define TAVRIN_BATCH_ANSWER_MEMBERS(T) \
    template long TavrinURLServices<T>::DecodeBatchAnswer(const T&, std::vector<DynamicURLOnObject>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_BATCH_ANSWER_MEMBERS)
