// MergeBatchAnswer: batch records grouped by download URL, their byte ranges
// joined into one "Range" header per group, under the caller's limits.
#include <TavrinURLServices.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "batch/record_range.h"
#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;

// The records grouped by URL: the URLs in ascending order of T's "<", each
// with the positions of its records in input order (a stretch of records).
struct URLIndex {
    struct URL {
        std::size_t first;  // the position of its first record
        std::size_t begin;  // where its stretch begins in records
        std::size_t count;
        bool disagrees;  // its records differ in source or boid (kept apart)
    };
    std::vector<URL> urls;
    std::vector<std::size_t> records;
    bool refused = false;  // two records of one URL differ in source or boid
};

// Builds the index with one hash look-up a record, a sort of the distinct
// URLs and a counting pass. A record that differs from its URL's first record
// in source or boid refuses the whole index at once, or, when isolate is set,
// marks its URL as one whose records disagree.
template <class T, class Record>
URLIndex IndexByURL(const std::vector<Record>& records, bool isolate) {
    using View = typename Text<T>::View;
    URLIndex index;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    if (records.size() >= kEmpty) {
        throw std::length_error("too many batch records to merge");
    }
    // An open-addressing table of URL numbers, kept at most half full: small
    // while the URLs are few, so that it stays in the caches.
    std::size_t capacity = 64;
    std::vector<std::uint32_t> slots(capacity, kEmpty);
    std::vector<std::size_t> hashes;                   // by URL number
    std::vector<std::uint32_t> urlOf(records.size());  // the URL number of each record
    std::vector<URLIndex::URL> found;                  // by URL number, in order of first appearance
    const std::hash<View> hash;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        const View url = Text<T>::ViewOf(record.url);
        const std::size_t h = hash(url);
        std::size_t at = h & (capacity - 1);
        while (slots[at] != kEmpty &&
               (hashes[slots[at]] != h || Text<T>::ViewOf(records[found[slots[at]].first].url) != url)) {
            at = (at + 1) & (capacity - 1);
        }
        if (slots[at] == kEmpty) {
            slots[at] = static_cast<std::uint32_t>(found.size());
            found.push_back({i, 0, 0, false});
            hashes.push_back(h);
            if (found.size() * 2 > capacity) {
                capacity *= 2;
                slots.assign(capacity, kEmpty);
                for (std::size_t u = 0; u < found.size(); ++u) {
                    std::size_t to = hashes[u] & (capacity - 1);
                    while (slots[to] != kEmpty) {
                        to = (to + 1) & (capacity - 1);
                    }
                    slots[to] = static_cast<std::uint32_t>(u);
                }
                urlOf[i] = static_cast<std::uint32_t>(found.size() - 1);
                ++found.back().count;
                continue;
            }
        } else {
            const Record& first = records[found[slots[at]].first];
            if (!(first.source == record.source) || !(first.boid == record.boid)) {
                if (!isolate) {
                    index.refused = true;
                    return index;
                }
                found[slots[at]].disagrees = true;
            }
        }
        urlOf[i] = slots[at];
        ++found[slots[at]].count;
    }
    std::vector<std::size_t> order(found.size());
    for (std::size_t u = 0; u < order.size(); ++u) {
        order[u] = u;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return records[found[a].first].url < records[found[b].first].url; });
    std::size_t begin = 0;
    index.urls.reserve(found.size());
    for (const std::size_t u : order) {
        found[u].begin = begin;
        begin += found[u].count;
        index.urls.push_back(found[u]);
    }
    index.records.resize(records.size());
    std::vector<std::size_t> next(found.size());
    for (std::size_t u = 0; u < found.size(); ++u) {
        next[u] = found[u].begin;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        index.records[next[urlOf[i]]++] = i;
    }
    return index;
}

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
    char digits[48] = {};
    std::size_t size = 0;

    RangeText() noexcept = default;
    explicit RangeText(const ByteRange& r) noexcept {
        char* p = std::to_chars(digits, digits + 20, r.first).ptr;
        *p++ = '-';
        p = std::to_chars(p, digits + sizeof digits, r.last).ptr;
        size = static_cast<std::size_t>(p - digits);
    }
};

// What merging reads of a record past its group's opening: its range, its
// header's value and its element. They are read in input order, so that the
// records, their headers and their values are met in the order they lie in
// memory, and not URL by URL.
template <class T>
struct RecordFacts {
    using Char = typename Text<T>::Char;
    // A readable range's text after "bytes=": two runs of at most 20 digits
    // and the "-" between them.
    static constexpr std::size_t kLongestRange = 41;

    std::optional<ByteRange> range;
    std::optional<unsigned long long> element;
    unsigned char ownSize = 0;
    Char own[kLongestRange] = {};

    typename Text<T>::View Own() const noexcept { return {own, ownSize}; }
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
    bool TryMerge(std::size_t i, const RecordFacts<T>& facts) {
        const ByteRange& range = *facts.range;
        if (!rangeGroup_) {
            return false;
        }
        const unsigned long long span = range.last - range.first;
        const unsigned long long cap =
            options_.maxRangeSize != 0 ? options_.maxRangeSize : std::numeric_limits<unsigned long long>::max();
        if (span > cap - *group_.rangeSize) {
            return false;
        }
        const bool coalesce = options_.coalesceRanges && Near(last_, range, options_.coalesceGap);
        const ByteRange joined{std::min(last_.first, range.first), std::max(last_.last, range.last)};
        const RangeText joinedText = coalesce ? RangeText(joined) : RangeText();
        const auto own = facts.Own();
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
        group_.objects.push_back({facts.element, i});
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
    const URLIndex index = IndexByURL<T>(batchObjects, options.isolateDisagreement);
    if (index.refused) {
        return tavrin::kInvalidArg;  // the caller's vector is untouched
    }
    std::vector<RecordFacts<T>> facts(batchObjects.size());
    unsigned long long spans = 0;  // the sum of the readable spans, saturated
    for (std::size_t i = 0; i < batchObjects.size(); ++i) {
        const DynamicURLOnObject& record = batchObjects[i];
        facts[i].range = ReadRecordRange<T>(record);
        if (facts[i].range) {
            const auto value = Text<T>::ViewOf(record.headers.front().value);
            const auto own = value.substr(kRangeValuePrefix.size());
            facts[i].ownSize = static_cast<unsigned char>(own.size());
            std::copy(own.begin(), own.end(), facts[i].own);
            const unsigned long long span = facts[i].range->last - facts[i].range->first;
            spans = span > ~0ULL - spans ? ~0ULL : spans + span;
        }
        facts[i].element = record.element;
    }

    // Room for one entry a URL, and for the groups a cap on their spans
    // makes at the least; never more entries than records.
    std::vector<MergedURLOnObjects> merged;
    const unsigned long long capped = options.maxRangeSize != 0 ? spans / options.maxRangeSize : 0;
    const std::size_t room = capped < batchObjects.size() - index.urls.size()
                                 ? index.urls.size() + static_cast<std::size_t>(capped)
                                 : batchObjects.size();
    merged.reserve(room);
    OpenGroup<T, MergedURLOnObjects, DynamicURLOnObject> group(batchObjects, options);
    for (const URLIndex::URL& url : index.urls) {
        const std::size_t* listed = index.records.data() + url.begin;
        if (url.disagrees) {
            for (std::size_t k = 0; k < url.count; ++k) {
                MergedURLOnObjects passThrough;
                static_cast<DynamicURLOnObject&>(passThrough) = batchObjects[listed[k]];
                merged.push_back(std::move(passThrough));
            }
            continue;
        }
        group.Open(listed[0]);
        for (std::size_t k = 1; k < url.count; ++k) {
            const std::size_t i = listed[k];
            const DynamicURLOnObject& record = batchObjects[i];
            if (group.Full()) {
                group.CloseInto(merged);
                group.Open(i);
                continue;
            }
            if (!facts[i].range) {
                MergedURLOnObjects passThrough;
                static_cast<DynamicURLOnObject&>(passThrough) = record;
                merged.push_back(std::move(passThrough));
                continue;
            }
            if (!group.TryMerge(i, facts[i])) {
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
