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

// The records a merge reads: every record of the input, or those at the
// indexes of a list, in the list's order. Positions below are positions in
// this order.
struct EveryRecord {
    std::size_t count;

    std::size_t size() const noexcept { return count; }
    static std::size_t At(std::size_t k) noexcept { return k; }
};

struct ListedRecords {
    const std::vector<unsigned long long>& indexes;

    std::size_t size() const noexcept { return indexes.size(); }
    std::size_t At(std::size_t k) const noexcept { return static_cast<std::size_t>(indexes[k]); }
};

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
template <class T, class Record, class Listed>
URLIndex IndexByURL(const std::vector<Record>& all, const Listed& list, bool isolate) {
    using View = typename Text<T>::View;
    URLIndex index;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    if (list.size() >= kEmpty) {
        throw std::length_error("too many batch records to merge");
    }
    const auto recordAt = [&](std::size_t k) -> const Record& { return all[list.At(k)]; };
    // An open-addressing table of URL numbers, kept at most half full: small
    // while the URLs are few, so that it stays in the caches.
    std::size_t capacity = 64;
    std::vector<std::uint32_t> slots(capacity, kEmpty);
    std::vector<std::size_t> hashes;                // by URL number
    std::vector<std::uint32_t> urlOf(list.size());  // the URL number of each record
    std::vector<URLIndex::URL> found;               // by URL number, in order of first appearance
    const std::hash<View> hash;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Record& record = recordAt(i);
        const View url = Text<T>::ViewOf(record.url);
        const std::size_t h = hash(url);
        std::size_t at = h & (capacity - 1);
        while (slots[at] != kEmpty &&
               (hashes[slots[at]] != h || Text<T>::ViewOf(recordAt(found[slots[at]].first).url) != url)) {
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
            const Record& first = recordAt(found[slots[at]].first);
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
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return recordAt(found[a].first).url < recordAt(found[b].first).url;
    });
    std::size_t begin = 0;
    index.urls.reserve(found.size());
    for (const std::size_t u : order) {
        found[u].begin = begin;
        begin += found[u].count;
        index.urls.push_back(found[u]);
    }
    index.records.resize(list.size());
    std::vector<std::size_t> next(found.size());
    for (std::size_t u = 0; u < found.size(); ++u) {
        next[u] = found[u].begin;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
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

    // Starts a group with record i, as its first record; up to more of the
    // URL's records may follow it.
    void Open(std::size_t i, const RecordFacts<T>& facts, std::size_t more) {
        const Record& record = records_[i];
        group_ = Merged();
        static_cast<Record&>(group_) = record;
        group_.element.reset();
        // Room for the records the group can take, so that its list grows
        // once: all that follow without limits, else as many as its ranges
        // allow (a guess when ranges coalesce or spans are capped).
        const std::size_t cap = options_.maxRangeSize != 0 ? kRoomUnderSpanCap
                                : options_.maxRanges != 0 && options_.maxRanges < more
                                    ? static_cast<std::size_t>(options_.maxRanges)
                                    : more;
        const std::size_t room = 1 + (facts.range ? (more < cap ? more : cap) : 0);
        group_.objects.reserve(room);
        group_.objects.push_back({record.element, i});
        const auto& range = facts.range;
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
        if (range && room > 1) {
            const std::size_t guess = valueLength_ + (room - 1) * (facts.ownSize + std::size_t{1});
            value_.reserve(options_.maxRangeValueLength != 0 && options_.maxRangeValueLength < guess
                               ? static_cast<std::size_t>(options_.maxRangeValueLength)
                               : guess);
        }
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
    // Under a cap on the spans a group's size is not known ahead: this much
    // room at first, the list growing past it as it must.
    static constexpr std::size_t kRoomUnderSpanCap = 16;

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

// What the merge reads of each listed record, laid out in the index's
// order (URL by URL), so that merging reads it straight through while the
// records are read once, in list order; sets spans to the sum of the
// readable spans, saturated.
template <class T, class Record, class Listed>
std::vector<RecordFacts<T>> ReadFacts(const std::vector<Record>& batchObjects, const Listed& list,
                                      const URLIndex& index, bool anyCase, unsigned long long& spans) {
    std::vector<std::size_t> where(list.size());  // the index position of each list position
    for (std::size_t j = 0; j < index.records.size(); ++j) {
        where[index.records[j]] = j;
    }
    std::vector<RecordFacts<T>> facts(list.size());
    spans = 0;
    // The facts are written where the index has them, a jump for each
    // record: the places a few records ahead, and those records' headers,
    // are asked for early so that the writes and reads do not wait.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (k + kAhead < list.size()) {
            __builtin_prefetch(&facts[where[k + kAhead]], 1);
            __builtin_prefetch(batchObjects[list.At(k + kAhead)].headers.data());
        }
        const Record& record = batchObjects[list.At(k)];
        RecordFacts<T>& f = facts[where[k]];
        f.range = ReadRecordRange<T>(record, anyCase);
        if (f.range) {
            const auto value = Text<T>::ViewOf(record.headers.front().value);
            const auto own = value.substr(kRangeValuePrefix.size());
            f.ownSize = static_cast<unsigned char>(own.size());
            std::copy(own.begin(), own.end(), f.own);
            const unsigned long long span = f.range->last - f.range->first;
            spans = span > ~0ULL - spans ? ~0ULL : spans + span;
        }
        f.element = record.element;
    }
    return facts;
}

// Ranges in order of position, so that neighbours meet whatever the input
// order: within each URL the records with a range by first position (input
// order among equals), then those without one, in input order. The facts
// move with their records.
template <class T>
void OrderByPosition(URLIndex& index, std::vector<RecordFacts<T>>& facts) {
    // Each record's place as one key (without a range after those with one,
    // then by first position, then by input order), so that the sort
    // compares keys in hand instead of looking up the facts.
    struct Place {
        bool noRange;
        unsigned long long first;
        std::size_t n;  // input order within the URL
        bool operator<(const Place& o) const noexcept {
            return noRange != o.noRange ? o.noRange : first != o.first ? first < o.first : n < o.n;
        }
    };
    std::vector<Place> order;
    std::vector<std::size_t> records;
    std::vector<RecordFacts<T>> moved;
    for (const URLIndex::URL& url : index.urls) {
        order.resize(url.count);
        for (std::size_t n = 0; n < url.count; ++n) {
            const auto& range = facts[url.begin + n].range;
            order[n] = {!range, range ? range->first : 0, n};
        }
        std::sort(order.begin(), order.end());
        records.resize(url.count);
        moved.resize(url.count);
        for (std::size_t n = 0; n < url.count; ++n) {
            records[n] = index.records[url.begin + order[n].n];
            moved[n] = facts[url.begin + order[n].n];
        }
        std::copy(records.begin(), records.end(), index.records.begin() + static_cast<std::ptrdiff_t>(url.begin));
        std::copy(moved.begin(), moved.end(), facts.begin() + static_cast<std::ptrdiff_t>(url.begin));
    }
}

// The entries of one URL's records into merged: groups under the limits,
// pass-through entries for records kept apart, of a disagreeing URL or
// without a readable range after the first.
template <class T, class Merged, class Record, class Options, class Listed>
void MergeURL(const std::vector<Record>& batchObjects, const Listed& list, const URLIndex& index,
              const URLIndex::URL& url, const std::vector<RecordFacts<T>>& facts, const Options& options,
              OpenGroup<T, Merged, Record>& group, std::vector<Merged>& merged) {
    const auto apart = [&](std::size_t i) { return i < options.keepApart.size() && options.keepApart[i]; };
    const auto passThrough = [&](std::size_t i) {
        Merged entry;
        static_cast<Record&>(entry) = batchObjects[i];
        if (options.indexPassThrough) {
            entry.objects.push_back({batchObjects[i].element, i});
        }
        merged.push_back(std::move(entry));
    };
    const std::size_t* listed = index.records.data() + url.begin;
    bool open = false;
    for (std::size_t n = 0; n < url.count; ++n) {
        const std::size_t k = listed[n];
        const std::size_t i = list.At(k);
        // A record in a group that is not full but without a readable range
        // passes through beside it; one that does not fit closes the group
        // and opens the next.
        const bool growing = open && !group.Full();
        const RecordFacts<T>& fact = facts[url.begin + n];
        if (url.disagrees || apart(i) || (growing && !fact.range)) {
            passThrough(i);
            continue;
        }
        if (growing && group.TryMerge(i, fact)) {
            continue;
        }
        if (open) {
            group.CloseInto(merged);
        }
        group.Open(i, fact, url.count - n - 1);
        open = true;
    }
    if (open) {
        group.CloseInto(merged);
    }
}

// Merges the listed records of batchObjects into mergedURLs; anyCase reads
// the Range name and the "bytes" unit in any case.
template <class T, class Merged, class Record, class Options, class Listed>
long Merge(const std::vector<Record>& batchObjects, const Listed& list, std::vector<Merged>& mergedURLs,
           const Options& options, bool anyCase) {
    URLIndex index = IndexByURL<T>(batchObjects, list, options.isolateDisagreement);
    if (index.refused) {
        return tavrin::kInvalidArg;  // the caller's vector is untouched
    }
    unsigned long long spans = 0;
    std::vector<RecordFacts<T>> facts = ReadFacts<T>(batchObjects, list, index, anyCase, spans);
    if (options.coalesceRanges) {
        OrderByPosition<T>(index, facts);
    }

    // Room for one entry a URL, and for the groups a cap on their spans
    // makes at the least; never more entries than records.
    std::vector<Merged> merged;
    const unsigned long long capped = options.maxRangeSize != 0 ? spans / options.maxRangeSize : 0;
    const std::size_t room =
        capped < list.size() - index.urls.size() ? index.urls.size() + static_cast<std::size_t>(capped) : list.size();
    merged.reserve(room);
    OpenGroup<T, Merged, Record> group(batchObjects, options);
    for (const URLIndex::URL& url : index.urls) {
        MergeURL<T>(batchObjects, list, index, url, facts, options, group, merged);
    }

    mergedURLs.swap(merged);
    return mergedURLs.size() < list.size() ? tavrin::kOk : tavrin::kFalse;
}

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
    return Merge<T>(batchObjects, EveryRecord{batchObjects.size()}, mergedURLs, options, options.anyCaseNames);
}

template <class T>
long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                            const std::vector<unsigned long long>& records,
                                            std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options) {
    std::vector<bool> seen(batchObjects.size());
    for (const unsigned long long i : records) {
        if (i >= batchObjects.size() || seen[static_cast<std::size_t>(i)]) {
            return tavrin::kInvalidArg;  // the caller's vector is untouched
        }
        seen[static_cast<std::size_t>(i)] = true;
    }
    return Merge<T>(batchObjects, ListedRecords{records}, mergedURLs, options, options.anyCaseNames);
}

#define TAVRIN_MERGE_MEMBERS(T)                                                                                  \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                 \
                                                         std::vector<MergedURLOnObjects>&, unsigned long long);  \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                 \
                                                         std::vector<MergedURLOnObjects>&, const MergeOptions&); \
    template long TavrinURLServices<T>::MergeBatchAnswer(const std::vector<DynamicURLOnObject>&,                 \
                                                         const std::vector<unsigned long long>&,                 \
                                                         std::vector<MergedURLOnObjects>&, const MergeOptions&);
TAVRIN_FOR_EACH_STRING(TAVRIN_MERGE_MEMBERS)
