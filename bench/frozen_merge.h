// The merging code as it stood before its speed work, kept unchanged (narrow
// strings only) so that a run measures the current MergeBatchAnswer against
// it on the same records, side by side.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

namespace frozen {

using S = TavrinURLServices<std::string>;

inline std::optional<unsigned long long> ParseDigits(std::string_view digits) noexcept {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
    // outright, even if it only has leading zeros.
    if (digits.empty() || digits.size() > 20) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 still
        // passes and gives the maximum, while a 6 is refused.
        if (value > (~0ULL - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

inline std::optional<unsigned long long> RangeSpan(std::string_view name, std::string_view value) noexcept {
    constexpr std::string_view kRangeName = "Range";
    constexpr std::string_view kRangePrefix = "bytes=";
    // Both comparisons are exact and case-sensitive, so a header named "range" has no readable
    // span.
    if (name != kRangeName || value.size() < kRangePrefix.size() ||
        value.substr(0, kRangePrefix.size()) != kRangePrefix) {
        return std::nullopt;
    }
    const std::string_view range = value.substr(kRangePrefix.size());
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = ParseDigits(range.substr(0, dash));
    // Everything after the first dash must be digits, so a list such as 0-9,20-29 is refused, as
    // are the open forms 500- and -500, where one side is empty.
    const auto last = ParseDigits(range.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    // The difference is one less than the number of bytes: 0-99 gives 99.
    return *last - *first;
}

inline std::optional<unsigned long long> ReadableSpan(const S::DynamicURLOnObject& record) noexcept {
    if (record.headers.size() != 1) {
        return std::nullopt;
    }
    return RangeSpan(record.headers.front().name, record.headers.front().value);
}

// Compares the strings rather than their addresses, so the map can key on URLs without copying
// them. The records must stay in place while the map lives.
struct PointeeLess {
    bool operator()(const std::string* a, const std::string* b) const { return *a < *b; }
};

inline long MergeBatchAnswer(const std::vector<S::DynamicURLOnObject>& batchObjects,
                             std::vector<S::MergedURLOnObjects>& mergedURLs, unsigned long long maxRangeSize) {
    std::map<const std::string*, std::vector<std::size_t>, PointeeLess> index;
    for (std::size_t i = 0; i < batchObjects.size(); ++i) {
        const S::DynamicURLOnObject& record = batchObjects[i];
        auto [it, inserted] = index.try_emplace(&record.url);
        if (!inserted) {
            const S::DynamicURLOnObject& first = batchObjects[it->second.front()];
            // Records sharing a URL must agree on source and boid. A mismatch fails the whole call
            // before mergedURLs is touched.
            if (!(first.source == record.source) || !(first.boid == record.boid)) {
                return tavrin::kInvalidArg;
            }
        }
        it->second.push_back(i);
    }

    // A limit of zero means no limit.
    const unsigned long long cap = maxRangeSize != 0 ? maxRangeSize : std::numeric_limits<unsigned long long>::max();

    std::vector<S::MergedURLOnObjects> merged;
    merged.reserve(index.size());
    S::MergedURLOnObjects group;
    bool rangeGroup = false;
    const auto openGroup = [&](std::size_t i) {
        const S::DynamicURLOnObject& record = batchObjects[i];
        S::MergedURLOnObjects opened;
        static_cast<S::DynamicURLOnObject&>(opened) = record;
        opened.element.reset();
        opened.objects.push_back(S::MergedObject{record.element, i});
        const auto span = ReadableSpan(record);
        rangeGroup = span.has_value();
        // An unreadable range counts as 0, so rangeSize always has a value and can be dereferenced
        // below.
        opened.rangeSize = span.value_or(0);
        return opened;
    };

    for (const auto& [url, listed] : index) {
        group = openGroup(listed.front());
        for (std::size_t k = 1; k < listed.size(); ++k) {
            const std::size_t i = listed[k];
            const S::DynamicURLOnObject& record = batchObjects[i];
            // Runs before the record's own range is read, so a full group closes even when the
            // next record is unreadable, and that record then opens a group.
            if (maxRangeSize != 0 && *group.rangeSize >= maxRangeSize) {
                merged.push_back(std::move(group));
                group = openGroup(i);
                continue;
            }
            const auto span = ReadableSpan(record);
            // An unreadable record is emitted alone with no objects listed. The open group stays
            // open and lands after it in the output.
            if (!span) {
                S::MergedURLOnObjects passThrough;
                static_cast<S::DynamicURLOnObject&>(passThrough) = record;
                merged.push_back(std::move(passThrough));
                continue;
            }
            // Subtracting from cap avoids overflow in the sum. With a limit of 1000 and a group at
            // 900, a span of 99 joins and 101 opens a new group.
            if (!rangeGroup || *span > cap - *group.rangeSize) {
                merged.push_back(std::move(group));
                group = openGroup(i);
                continue;
            }
            *group.rangeSize += *span;
            group.objects.push_back(S::MergedObject{record.element, i});
            std::string& value = group.headers.front().value;
            value.push_back(',');
            // Skips "bytes=", which ReadableSpan has already confirmed: bytes=0-99 joined by
            // bytes=200-299 becomes bytes=0-99,200-299, with a rangeSize of 198.
            value.append(std::string_view(record.headers.front().value).substr(6));
        }
        merged.push_back(std::move(group));
    }

    mergedURLs.swap(merged);
    // kFalse means no entry was saved. Empty input also ends here, with mergedURLs emptied.
    return mergedURLs.size() < batchObjects.size() ? tavrin::kOk : tavrin::kFalse;
}

}  // namespace frozen
