// MergeBatchAnswer: batch records grouped by download URL, their byte ranges
// joined into one "Range" header per group.
#include <TavrinURLServices.h>

#include <limits>
#include <map>

#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;

constexpr std::string_view kRangeName = "Range";
constexpr std::string_view kRangePrefix = "bytes=";

// The span (last - first) of a "Range" header whose value is "bytes=" and two
// runs of digits joined by one "-", each within 64 bits, with last >= first;
// nothing for any other header.
template <class Char>
std::optional<unsigned long long> RangeSpan(View<Char> name, View<Char> value) noexcept {
    if (!EqualsAscii(name, kRangeName) || value.size() < kRangePrefix.size() ||
        !EqualsAscii(value.substr(0, kRangePrefix.size()), kRangePrefix)) {
        return std::nullopt;
    }
    const View<Char> range = value.substr(kRangePrefix.size());
    const std::size_t dash = range.find(Char('-'));
    if (dash == View<Char>::npos) {
        return std::nullopt;
    }
    const auto first = ParseDigits(range.substr(0, dash));
    const auto last = ParseDigits(range.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return *last - *first;
}

// A record's range is readable when it has exactly one header and that header
// is a readable range.
template <class T, class Record>
std::optional<unsigned long long> ReadableSpan(const Record& record) noexcept {
    if (record.headers.size() != 1) {
        return std::nullopt;
    }
    return RangeSpan(Text<T>::ViewOf(record.headers.front().name), Text<T>::ViewOf(record.headers.front().value));
}

template <class T>
struct PointeeLess {
    bool operator()(const T* a, const T* b) const { return *a < *b; }
};

}  // namespace

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            std::vector<MergedURLOnObjects>& mergedURLs,
                                            unsigned long long maxRangeSize) {
    // Index: the records of each URL, in input order, by reference.
    std::map<const T*, std::vector<std::size_t>, PointeeLess<T>> index;
    for (std::size_t i = 0; i < batchObjects.size(); ++i) {
        const DynamicURLOnObject& record = batchObjects[i];
        auto [it, inserted] = index.try_emplace(&record.url);
        if (!inserted) {
            const DynamicURLOnObject& first = batchObjects[it->second.front()];
            if (!(first.source == record.source) || !(first.boid == record.boid)) {
                return tavrin::kInvalidArg;  // the caller's vector is untouched
            }
        }
        it->second.push_back(i);
    }

    // With no cap, the sum of spans still has to fit in 64 bits.
    const unsigned long long cap = maxRangeSize != 0 ? maxRangeSize : std::numeric_limits<unsigned long long>::max();

    std::vector<MergedURLOnObjects> merged;
    merged.reserve(index.size());
    MergedURLOnObjects group;
    bool rangeGroup = false;
    // A new group from its first record; notes whether it is a range group.
    const auto openGroup = [&](std::size_t i) {
        const DynamicURLOnObject& record = batchObjects[i];
        MergedURLOnObjects opened;
        static_cast<DynamicURLOnObject&>(opened) = record;
        opened.element.reset();
        opened.objects.push_back(MergedObject{record.element, i});
        const auto span = ReadableSpan<T>(record);
        rangeGroup = span.has_value();
        opened.rangeSize = span.value_or(0);
        return opened;
    };

    for (const auto& [url, listed] : index) {
        group = openGroup(listed.front());
        for (std::size_t k = 1; k < listed.size(); ++k) {
            const std::size_t i = listed[k];
            const DynamicURLOnObject& record = batchObjects[i];
            if (maxRangeSize != 0 && *group.rangeSize >= maxRangeSize) {
                merged.push_back(std::move(group));
                group = openGroup(i);
                continue;
            }
            const auto span = ReadableSpan<T>(record);
            if (!span) {
                MergedURLOnObjects passThrough;
                static_cast<DynamicURLOnObject&>(passThrough) = record;
                merged.push_back(std::move(passThrough));
                continue;
            }
            if (!rangeGroup || *span > cap - *group.rangeSize) {
                merged.push_back(std::move(group));
                group = openGroup(i);
                continue;
            }
            *group.rangeSize += *span;
            group.objects.push_back(MergedObject{record.element, i});
            // The first header's value grows in place: ",first-last" per record.
            Text<T>::AppendWithSeparator(group.headers.front().value, ',',
                                         Text<T>::ViewOf(record.headers.front().value).substr(kRangePrefix.size()));
        }
        merged.push_back(std::move(group));
    }

    mergedURLs.swap(merged);
    return mergedURLs.size() < batchObjects.size() ? tavrin::kOk : tavrin::kFalse;
}

#define TAVRIN_MERGE_MEMBERS(T)                                                                  \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&, \
                                                         std::vector<MergedURLOnObjects>&, unsigned long long);
TAVRIN_FOR_EACH_STRING(TAVRIN_MERGE_MEMBERS)
