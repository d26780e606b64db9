// ReadContentRange: a Content-Range value read by the reader the splitting
// of answers uses.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "range_answer/ascii_text.h"
#include "range_answer/http_fields.h"

template <class T>
long TavrinURLServices<T>::ReadContentRange(const T& value, ContentRange& range) {
    using tavrin::detail::ContentRangeReading;
    const ContentRangeReading read = tavrin::detail::ReadContentRangeValue(tavrin::detail::AsciiOf(value));
    range = ContentRange();
    switch (read.kind) {
        case ContentRangeReading::Kind::kRange:
            range.first = read.range.first;
            range.last = read.range.last;
            range.total = read.range.total;
            return tavrin::kOk;
        case ContentRangeReading::Kind::kUnsatisfied:
            range.satisfied = false;
            range.total = read.range.total;
            return tavrin::kFalse;
        case ContentRangeReading::Kind::kOtherUnit: return tavrin::kInvalidArg;
        case ContentRangeReading::Kind::kMalformed: break;
    }
    return tavrin::kFail;
}

#define TAVRIN_CONTENT_RANGE_MEMBERS(T) \
    template long TavrinURLServices<T>::ReadContentRange(const T&, typename TavrinURLServices<T>::ContentRange&);
TAVRIN_FOR_EACH_STRING(TAVRIN_CONTENT_RANGE_MEMBERS)
