// MergeBatchAnswer with a Diagnostic: the merge itself, then, only when it
// refused the batch, a second look at the input to tell which record did.
#include <TavrinURLServices.h>

#include <unordered_map>
#include <vector>

#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;

// The first record, in the order the merge reads them (positions 0 to count
// - 1, the record at position k being batchObjects[at(k)]), whose URL is an
// earlier record's and whose source or boid is not that record's; kNoIndex
// when there is none. The merge refuses the batch at that same record.
template <class T, class Record, class At>
std::size_t FirstDisagreement(const std::vector<Record>& batchObjects, std::size_t count, At at) {
    std::unordered_map<typename Text<T>::View, std::size_t> firstOf;  // URL -> its first record
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = at(k);
        const Record& record = batchObjects[i];
        const auto [seen, fresh] = firstOf.emplace(Text<T>::ViewOf(record.url), i);
        if (!fresh) {
            const Record& first = batchObjects[seen->second];
            if (!(first.source == record.source) || !(first.boid == record.boid)) {
                return i;
            }
        }
    }
    return tavrin::kNoIndex;
}

// Fills diagnostic for a merge of the records at(0) … at(count - 1).
template <class T, class Record, class At>
long DiagnoseMerge(const std::vector<Record>& batchObjects, std::size_t count, At at, long result,
                   tavrin::Diagnostic& diagnostic) {
    if (result != tavrin::kInvalidArg) {
        return Diagnose(diagnostic, result);
    }
    return Diagnose(diagnostic, result, tavrin::Reason::kRecordsDisagree,
                    FirstDisagreement<T>(batchObjects, count, at));
}

}  // namespace

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options,
                                            tavrin::Diagnostic& diagnostic) {
    const long result = MergeBatchAnswer(batchObjects, mergedURLs, options);
    return DiagnoseMerge<T>(
        batchObjects, batchObjects.size(), [](std::size_t k) { return k; }, result, diagnostic);
}

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            const std::vector<unsigned long long>& records,
                                            std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options,
                                            tavrin::Diagnostic& diagnostic) {
    const long result = MergeBatchAnswer(batchObjects, records, mergedURLs, options);
    if (result == tavrin::kInvalidArg) {
        // The list is checked before the records, in its order, as the merge checks it.
        std::vector<bool> seen(batchObjects.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            if (records[k] >= batchObjects.size()) {
                return Diagnose(diagnostic, result, tavrin::Reason::kIndexPastEnd, k);
            }
            if (seen[static_cast<std::size_t>(records[k])]) {
                return Diagnose(diagnostic, result, tavrin::Reason::kIndexRepeated, k);
            }
            seen[static_cast<std::size_t>(records[k])] = true;
        }
    }
    return DiagnoseMerge<T>(
        batchObjects, records.size(), [&](std::size_t k) { return static_cast<std::size_t>(records[k]); }, result,
        diagnostic);
}

#define TAVRIN_MERGE_DIAGNOSTIC_MEMBERS(T)                                                                      \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                \
                                                         std::vector<MergedURLOnObjects>&, const MergeOptions&, \
                                                         tavrin::Diagnostic&);                                  \
    template long TavrinURLServices<T>::MergeBatchAnswer(                                                       \
        const std::vector<DynamicURLOnObject>&, const std::vector<unsigned long long>&,                         \
        std::vector<MergedURLOnObjects>&, const MergeOptions&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_MERGE_DIAGNOSTIC_MEMBERS)
