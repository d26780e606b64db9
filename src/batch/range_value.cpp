// ReadRangeValue: the ranges of an HTTP "Range" value, by the same rule as the
// merge and the splitting of answers read them.
#include <TavrinURLServices.h>

#include "batch/record_range.h"
#include "frame/instantiate.h"
#include "platform/text.h"

template <class T>
long TavrinURLServices<T>::ReadRangeValue(const T& value, std::vector<ByteRangeSpec>& ranges) {
    using tavrin::detail::RangeSpec;
    // Gathered apart because ReadRangeSet may hand over ranges before it meets a bad one:
    // "bytes=0-9,x" gives 0-9 and then fails, and that part must not reach the caller.
    std::vector<ByteRangeSpec> read;
    const bool ok = tavrin::detail::ReadRangeSet(tavrin::detail::Text<T>::ViewOf(value), [&](const RangeSpec& item) {
        ByteRangeSpec out;
        switch (item.kind) {
            case RangeSpec::Kind::kClosed: out.kind = ByteRangeSpec::Kind::closed; break;
            case RangeSpec::Kind::kOpen: out.kind = ByteRangeSpec::Kind::open; break;
            case RangeSpec::Kind::kSuffix: out.kind = ByteRangeSpec::Kind::suffix; break;
        }
        // Numbers the kind does not use are zero: "bytes=-5" comes out as a suffix of length 5
        // with first and last 0.
        out.first = item.first;
        out.last = item.last;
        out.length = item.length;
        read.push_back(out);
    });
    // Either way the caller's earlier content goes: cleared on refusal, replaced on success.
    if (!ok) {
        ranges.clear();
        return tavrin::kInvalidArg;
    }
    ranges.swap(read);
    return tavrin::kOk;
}

#define TAVRIN_RANGE_VALUE_MEMBERS(T) \
    template long TavrinURLServices<T>::ReadRangeValue(const T&, std::vector<ByteRangeSpec>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_RANGE_VALUE_MEMBERS)
