// MergeBatchAnswer: batch records grouped by download URL, their byte ranges
// joined into one "Range" header per group, under the caller's limits.
#include <TavrinURLServices.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "batch/record_range.h"
#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;

template <class T>
struct PointeeLess {
    bool operator()(const T* a, const T* b) const { return *a < *b; }
};

// Whether two ranges touch, overlap or lie within gap bytes of each other.
bool Near(const ByteRange& a, const ByteRange& b, unsigned long long gap) noexcept {
    if (b.first > a.last) {
        return b.first - a.last - 1 <= gap;
    }
    if (a.first > b.last) {
        return a.first - b.last - 1 <= gap;
    }
    return true;
}

// "first-last" in decimal, as written into a merged value.
struct RangeText {
    char digits[48];
    std::size_t size = 0;

    explicit RangeText(const ByteRange& r) noexcept {
        char* p = std::to_chars(digits, digits + 20, r.first).ptr;
        *p++ = '-';
        p = std::to_chars(p, digits + sizeof digits, r.last).ptr;
        size = static_cast<std::size_t>(p - digits);
    }
};

// The open group of one URL and what its limits need: the value being built,
// how many ranges it lists and the last range written, so that a record is
// checked against every limit without reading the value again.
template <class T, class Merged, class Record>
class OpenGroup {
public:
    using Buffer = typename Text<T>::Buffer;

    OpenGroup(const std::vector<Record>& records, const typename TavrinURLServices<T>::MergeOptions& options)
        : records_(records), options_(options) {}

    // Starts a group with record i, as its first record.
    void Open(std::size_t i) {
        const Record& record = records_[i];
        group_ = Merged();
        static_cast<Record&>(group_) = record;
        group_.element.reset();
        group_.objects.push_back({record.element, i});
        const auto range = ReadRecordRange<T>(record);
        rangeGroup_ = range.has_value();
        group_.rangeSize = range ? range->last - range->first : 0;
        if (range) {
            last_ = *range;
            ranges_ = 1;
            valueLength_ = Text<T>::ViewOf(record.headers.front().value).size();
            lastStart_ = kRangeValuePrefix.size();
        }
        value_.clear();
        valueBuilt_ = false;
    }

    bool Full() const noexcept { return options_.maxRangeSize != 0 && *group_.rangeSize >= options_.maxRangeSize; }

    // Merges record i, whose range is readable, into the group; false when
    // the group cannot take it under the limits (nothing changed then).
    bool TryMerge(std::size_t i, const ByteRange& range) {
        if (!rangeGroup_) {
            return false;
        }
        const unsigned long long span = range.last - range.first;
        const unsigned long long cap =
            options_.maxRangeSize != 0 ? options_.maxRangeSize : std::numeric_limits<unsigned long long>::max();
        if (span > cap - *group_.rangeSize) {
            return false;
        }
        const Record& record = records_[i];
        const bool coalesce = options_.coalesceRanges && Near(last_, range, options_.coalesceGap);
        const ByteRange joined{std::min(last_.first, range.first), std::max(last_.last, range.last)};
        const RangeText joinedText(joined);
        const auto own = Text<T>::ViewOf(record.headers.front().value).substr(kRangeValuePrefix.size());
        const unsigned long long ranges = coalesce ? ranges_ : ranges_ + 1;
        const std::size_t length = coalesce ? lastStart_ + joinedText.size : valueLength_ + 1 + own.size();
        if ((options_.maxRanges != 0 && ranges > options_.maxRanges) ||
            (options_.maxRangeValueLength != 0 && length > options_.maxRangeValueLength)) {
            return false;
        }
        if (!valueBuilt_) {
            value_.append(Text<T>::ViewOf(group_.headers.front().value));
            valueBuilt_ = true;
        }
        if (coalesce) {
            value_.resize(lastStart_);
            value_.append(joinedText.digits, joinedText.digits + joinedText.size);
            last_ = joined;
        } else {
            value_.push_back(',');
            lastStart_ = value_.size();
            value_.append(own);
            last_ = range;
        }
        ranges_ = ranges;
        valueLength_ = value_.size();
        *group_.rangeSize += span;
        group_.objects.push_back({record.element, i});
        return true;
    }

    // Hands the finished group over.
    void CloseInto(std::vector<Merged>& merged) {
        if (valueBuilt_) {
            group_.headers.front().value = Text<T>::Make(std::move(value_));
            value_ = Buffer();
            valueBuilt_ = false;
        }
        merged.push_back(std::move(group_));
    }

private:
    const std::vector<Record>& records_;
    const typename TavrinURLServices<T>::MergeOptions& options_;
    Merged group_;
    bool rangeGroup_ = false;
    ByteRange last_;                 // the last range written in the value
    unsigned long long ranges_ = 0;  // ranges written in the value
    std::size_t valueLength_ = 0;
    std::size_t lastStart_ = 0;  // where the last range's text begins in the value
    Buffer value_;               // the merged value, built on the first merge
    bool valueBuilt_ = false;
};

}  // namespace

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            std::vector<MergedURLOnObjects>& mergedURLs,
                                            unsigned long long maxRangeSize) {
    MergeOptions options;
    options.maxRangeSize = maxRangeSize;
    return MergeBatchAnswer(batchObjects, mergedURLs, options);
}

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options) {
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

    std::vector<MergedURLOnObjects> merged;
    merged.reserve(index.size());
    OpenGroup<T, MergedURLOnObjects, DynamicURLOnObject> group(batchObjects, options);
    for (const auto& [url, listed] : index) {
        group.Open(listed.front());
        for (std::size_t k = 1; k < listed.size(); ++k) {
            const std::size_t i = listed[k];
            const DynamicURLOnObject& record = batchObjects[i];
            if (group.Full()) {
                group.CloseInto(merged);
                group.Open(i);
                continue;
            }
            const auto range = ReadRecordRange<T>(record);
            if (!range) {
                MergedURLOnObjects passThrough;
                static_cast<DynamicURLOnObject&>(passThrough) = record;
                merged.push_back(std::move(passThrough));
                continue;
            }
            if (!group.TryMerge(i, *range)) {
                group.CloseInto(merged);
                group.Open(i);
            }
        }
        group.CloseInto(merged);
    }

    mergedURLs.swap(merged);
    return mergedURLs.size() < batchObjects.size() ? tavrin::kOk : tavrin::kFalse;
}

#define TAVRIN_MERGE_MEMBERS(T)                                                                                 \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                \
                                                         std::vector<MergedURLOnObjects>&, unsigned long long); \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                \
                                                         std::vector<MergedURLOnObjects>&, const MergeOptions&);
TAVRIN_FOR_EACH_STRING(TAVRIN_MERGE_MEMBERS)
