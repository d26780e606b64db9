// SplitRangeAnswer and RangeAnswerSplitter: the answer to one merged entry
// split back into the bytes of each object it stands for.
#include <TavrinURLServices.h>

#include <limits>
#include <type_traits>

#include "batch/record_range.h"
#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "platform/text.h"
#include "range_answer/ascii_text.h"
#include "range_answer/splitter.h"

// The splitter and the diagnosis of the latest call sit together behind m_state, so a move passes
// on both with one pointer. Begin, Feed and Finish write last, and Diagnosis reads it back.
template <class T>
struct TavrinURLServices<T>::RangeAnswerSplitter::State {
    tavrin::detail::RangeSplitter splitter;
    tavrin::Diagnostic last;  // what the last call found
};

namespace {

using namespace tavrin::detail;
using tavrin::Reason;

// As the last position of a range this stands for an open end. SortRanges in the splitter tests
// for the same value, so the two constants must stay equal.
constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();

// The head of an answer in ASCII, kept alive while the splitter reads it.
struct AsciiHead {
    int status = 0;
    std::string contentType, contentRange, contentEncoding;
    std::optional<unsigned long long> contentLength;

    AnswerHead View() const { return {status, contentType, contentRange, contentEncoding, contentLength}; }
};

template <class T, class Answer>
AsciiHead AsciiHeadOf(const Answer& answer) {
    AsciiHead head{answer.status, AsciiOf(answer.contentType), AsciiOf(answer.contentRange), {}, answer.contentLength};
    // A RangeAnswer leaves contentEncoding empty. NamesACoding finds no coding in an empty list,
    // so the splitter's test for a coded body does not refuse such an answer.
    if constexpr (!std::is_same_v<Answer, typename TavrinURLServices<T>::RangeAnswer>) {
        head.contentEncoding = AsciiOf(answer.contentEncoding);
    }
    return head;
}

// What a pass-through entry asks for: the ranges of its first header named
// "Range" (in any case) when its value can be read; else the whole content.
template <class T, class Entry>
AskedRange PassThroughRange(const Entry& entry) {
    using Kind = AskedRange::Kind;
    // The first header that IsRangeName accepts decides: both paths after it return, so a second
    // Range header is not looked at.
    for (const auto& header : entry.headers) {
        if (!IsRangeName(Text<T>::ViewOf(header.name), true)) {
            continue;
        }
        AskedRange asked;
        // Tells one range from a set of several. For "bytes=0-9,20-29" the count ends at 2 and
        // asked holds just the last item, so it must not be used.
        unsigned count = 0;
        const bool read = ReadRangeSet(Text<T>::ViewOf(header.value), [&](const RangeSpec& item) {
            ++count;
            switch (item.kind) {
                case RangeSpec::Kind::kClosed: asked = AskedRange{Kind::kRange, item.first, item.last, 0}; break;
                case RangeSpec::Kind::kOpen: asked = AskedRange{Kind::kRange, item.first, kMax, 0}; break;
                case RangeSpec::Kind::kSuffix: asked = AskedRange{Kind::kSuffix, 0, 0, item.length}; break;
            }
        });
        if (!read) {
            return AskedRange{};  // a server ignores a Range it cannot read
        }
        // One object cannot be cut from several ranges. kUnsplittable makes the splitter take the
        // parts without matching them to this object, which then has no slice at Finish.
        return count == 1 ? asked : AskedRange{Kind::kUnsplittable, 0, 0, 0};
    }
    return AskedRange{};
}

// The range of every object of the entry; when the entry's objects are not
// among the records, refused is the first object that is not.
struct Asking {
    std::vector<AskedRange> ranges;
    std::size_t refused = tavrin::kNoIndex;
};

// Builds one range per object in the entry's order, so object k of the splitter is
// entry.objects[k]. After a refusal, ranges holds just the objects before the refused one, and
// BeginOn does not pass them on.
template <class T, class Entry, class Record>
Asking AskedRanges(const Entry& entry, const std::vector<Record>& records) {
    Asking out;
    out.ranges.reserve(entry.objects.empty() ? 1 : entry.objects.size());
    for (std::size_t k = 0; k < entry.objects.size(); ++k) {
        const auto index = entry.objects[k].index;
        // The bound is tested before the cast and the lookup, so an index past the records reads
        // nothing and becomes a refusal below.
        const auto range =
            index < records.size() ? ReadRecordRange<T>(records[static_cast<std::size_t>(index)], true) : std::nullopt;
        if (range) {
            out.ranges.push_back(AskedRange{AskedRange::Kind::kRange, range->first, range->last, 0});
        } else if (index < records.size() && entry.objects.size() == 1) {
            out.ranges.push_back(PassThroughRange<T>(entry));  // not a range group: as a pass-through entry
        } else {
            out.refused = k;  // past the records, or a merged group's record without a readable range
            return out;
        }
    }
    // An entry without objects still stands for one answer: its own headers give the range of
    // object 0, which is why one place was reserved above.
    if (entry.objects.empty()) {
        out.ranges.push_back(PassThroughRange<T>(entry));
    }
    return out;
}

// The objects of asked ranges; when one is no range, refused is its place.
template <class Range>
Asking AskedOf(const std::vector<Range>& asked) {
    using Kind = AskedRange::Kind;
    Asking out;
    out.ranges.reserve(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const Range& r = asked[k];
        // A closed range needs first <= last and a suffix needs a length above 0, or they would
        // name no byte: 5-4 at place 2 gives refused 2. An empty list gives neither a range nor a
        // refusal, which BeginOn reports as kEmptyList.
        if (r.kind == Range::Kind::closed && r.first <= r.last) {
            out.ranges.push_back(AskedRange{Kind::kRange, r.first, r.last, 0});
        } else if (r.kind == Range::Kind::open) {
            out.ranges.push_back(AskedRange{Kind::kRange, r.first, kMax, 0});
        } else if (r.kind == Range::Kind::suffix && r.length > 0) {
            out.ranges.push_back(AskedRange{Kind::kSuffix, 0, 0, r.length});
        } else {
            out.refused = k;
            return out;
        }
    }
    return out;
}

// Takes one piece from EmitData. The context must be the vector of Bytes that Feed put in its
// PieceSink, as the cast is not checked. The data points into the chunk being fed, so it lives no
// longer than that chunk.
template <class Bytes>
void CollectPiece(void* context, std::size_t object, unsigned long long objectOffset, const char* data,
                  std::size_t size) {
    static_cast<std::vector<Bytes>*>(context)->push_back(Bytes{object, objectOffset, data, size});
}

// Replaces what slices held and keeps index k for object k, found or not. An empty list, as after
// a failure, leaves slices empty.
template <class Slice>
void CopySlices(const std::vector<FoundSlice>& found, std::vector<Slice>& slices) {
    slices.clear();
    slices.reserve(found.size());
    for (const FoundSlice& f : found) {
        slices.push_back(Slice{f.found, f.offset, f.length, f.first});
    }
}

// What a call of the splitter found: its result and, unless S_OK, the
// splitter's reason; position from the body offset start when the fault was
// found at or after it.
tavrin::Diagnostic Found(long result, const RangeSplitter& splitter,
                         std::optional<unsigned long long> start = std::nullopt) {
    if (result == tavrin::kOk) {
        return tavrin::Diagnostic{};
    }
    std::size_t position = tavrin::kNoIndex;
    const auto at = splitter.faultOffset();
    // The splitter counts from the start of the body, the caller from the start of its chunk: with
    // start 1000 and a fault at 1012 the position is 12. A distance that would reach kNoIndex is
    // left out, so the cast fits and the result cannot be taken for "no position".
    if (start && at && *at >= *start && *at - *start < tavrin::kNoIndex) {
        position = static_cast<std::size_t>(*at - *start);
    }
    return tavrin::Diagnostic{result, splitter.reason(), splitter.reasonObject(), position};
}

// Begins splitter on asking, or refuses it when an object was refused.
long BeginOn(RangeSplitter& splitter, Asking&& asking, const AsciiHead& head, bool strict, Reason refusal,
             tavrin::Diagnostic& found) {
    if (asking.refused != tavrin::kNoIndex || asking.ranges.empty()) {
        // The ranges are also empty when the very first object was refused. Then refused is 0, and
        // the caller's reason is given instead of kEmptyList.
        const Reason reason =
            asking.ranges.empty() && asking.refused == tavrin::kNoIndex ? Reason::kEmptyList : refusal;
        // Leaves the splitter failed with this reason, so a Feed or Finish that follows returns
        // kFail for it instead of reporting kNotBegun.
        splitter.Refuse(reason, asking.refused);
        found = tavrin::Diagnostic{tavrin::kInvalidArg, reason, asking.refused, tavrin::kNoIndex};
        return tavrin::kInvalidArg;
    }
    const long result = splitter.Begin(std::move(asking.ranges), head.View(), strict);
    found = Found(result, splitter);
    return result;
}

// The whole body split at once: the same machine as a streamed body, fed
// once and handing nothing out.
template <class Slice>
long SplitWhole(Asking&& asking, const AsciiHead& head, bool strict, const char* body, std::size_t bodySize,
                std::vector<Slice>& slices, tavrin::Diagnostic& found) {
    // Cleared before the checks, so a refused call does not leave the slices of an earlier one.
    slices.clear();
    if (body == nullptr && bodySize != 0) {
        found = tavrin::Diagnostic{tavrin::kInvalidArg, Reason::kNoBody, tavrin::kNoIndex, tavrin::kNoIndex};
        return tavrin::kInvalidArg;
    }
    RangeSplitter splitter;
    const long begun = BeginOn(splitter, std::move(asking), head, strict, Reason::kEntryNotFromRecords, found);
    // kInvalidArg comes from BeginOn's own refusal, where found is already filled. A kFail from
    // the splitter goes on to Finish, which returns kFail again.
    if (begun == tavrin::kInvalidArg) {
        return begun;
    }
    // kFalse is not negative, so the body of an answer with another status is still fed and
    // swallowed. There is no sink because slices alone are wanted, and start 0 makes the position
    // an offset into body.
    if (begun >= 0 && splitter.Feed(body, bodySize, nullptr) != tavrin::kOk) {
        found = Found(tavrin::kFail, splitter, 0);
    }
    std::vector<FoundSlice> finished;
    const long result = splitter.Finish(finished);
    CopySlices(finished, slices);
    // When Begin or Feed failed, Finish fails again, and a new diagnosis without a start would
    // lose the position, so the earlier one is kept. A body cut short first fails at Finish, and
    // its reason is taken here.
    if (result != tavrin::kFail || found.result != tavrin::kFail) {
        found = Found(result, splitter);
    }
    return result;
}

}  // namespace

template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::RangeAnswerSplitter() : m_state(new State) {}

template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::~RangeAnswerSplitter() {
    delete m_state;
}

// Leaves other with a null m_state. The methods test for it, so a moved-from splitter answers
// kFail, false or no value instead of reading a state it no longer owns.
template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::RangeAnswerSplitter(RangeAnswerSplitter&& other) noexcept
    : m_state(other.m_state) {
    other.m_state = nullptr;
}

template <class T>
typename TavrinURLServices<T>::RangeAnswerSplitter& TavrinURLServices<T>::RangeAnswerSplitter::operator=(
    RangeAnswerSplitter&& other) noexcept {
    // Without this test, assigning a splitter to itself would delete the state it is meant to
    // keep.
    if (this != &other) {
        delete m_state;
        m_state = other.m_state;
        other.m_state = nullptr;
    }
    return *this;
}

// Splits under the lenient rules: a status other than 200 or 206 still gives kOk here, and
// StartPart leaves out CheckStrictPart.
template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Begin(const MergedURLOnObjects& entry,
                                                      const std::vector<DynamicURLOnObject>& batchObjects,
                                                      const RangeAnswer& answer) {
    if (m_state == nullptr) {
        return tavrin::kFail;  // moved from
    }
    return BeginOn(m_state->splitter, AskedRanges<T>(entry, batchObjects), AsciiHeadOf<T>(answer), false,
                   Reason::kEntryNotFromRecords, m_state->last);
}

// A RangeAnswerHead turns the strict rules on: another status gives kFalse, and parts that reach
// outside the asked ranges or repeat too often are refused.
template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Begin(const MergedURLOnObjects& entry,
                                                      const std::vector<DynamicURLOnObject>& batchObjects,
                                                      const RangeAnswerHead& answer) {
    if (m_state == nullptr) {
        return tavrin::kFail;
    }
    return BeginOn(m_state->splitter, AskedRanges<T>(entry, batchObjects), AsciiHeadOf<T>(answer), true,
                   Reason::kEntryNotFromRecords, m_state->last);
}

// Object numbers are places in asked here, and a range that names no byte is reported as
// kBadAskedRange with its place.
template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Begin(const std::vector<ByteRangeSpec>& asked,
                                                      const RangeAnswerHead& answer) {
    if (m_state == nullptr) {
        return tavrin::kFail;
    }
    return BeginOn(m_state->splitter, AskedOf(asked), AsciiHeadOf<T>(answer), true, Reason::kBadAskedRange,
                   m_state->last);
}

// Appends to pieces without clearing it. Pieces emitted before a fault in the same chunk stay
// there.
template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Feed(const char* chunk, std::size_t size,
                                                     std::vector<ObjectBytes>& pieces) {
    if (m_state == nullptr) {
        return tavrin::kFail;
    }
    // Turned down before the splitter sees it, so the stream stays where it was and can go on with
    // the next chunk. A null chunk of size 0 is let through.
    if (chunk == nullptr && size != 0) {
        m_state->last = tavrin::Diagnostic{tavrin::kInvalidArg, Reason::kNoBody, tavrin::kNoIndex, tavrin::kNoIndex};
        return tavrin::kInvalidArg;
    }
    RangeSplitter& splitter = m_state->splitter;
    // Read before feeding, because the splitter's Feed moves the body offset on.
    const unsigned long long start = splitter.bodyOffset();
    // A splitter that had already failed keeps its old fault offset, which can lie at or after
    // start. Without this flag that fault would be reported as a position in the new chunk.
    const bool failedBefore = splitter.failed();
    const PieceSink sink{&CollectPiece<ObjectBytes>, &pieces};
    const long result = splitter.Feed(chunk, size, &sink);
    m_state->last = Found(result, splitter, failedBefore ? std::nullopt : std::optional<unsigned long long>(start));
    return result;
}

template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Feed(const char* chunk, std::size_t size,
                                                     std::vector<ObjectBytes>& pieces,
                                                     std::vector<std::size_t>& completed) {
    const long result = Feed(chunk, size, pieces);
    // Taken even when the chunk failed, so objects completed before the fault are still reported.
    // Objects completed in calls of the other Feed wait in the splitter and come out here too.
    if (m_state != nullptr) {
        m_state->splitter.TakeCompleted(completed);
    }
    return result;
}

template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Finish(std::vector<ObjectSlice>& slices) {
    if (m_state == nullptr) {
        slices.clear();
        return tavrin::kFail;
    }
    std::vector<FoundSlice> found;
    const long result = m_state->splitter.Finish(found);
    CopySlices(found, slices);
    // No start is given, so the diagnosis of Finish has no position: there is no chunk it could
    // refer to.
    m_state->last = Found(result, m_state->splitter);
    return result;
}

template <class T>
bool TavrinURLServices<T>::RangeAnswerSplitter::IsComplete(std::size_t object) const noexcept {
    return m_state != nullptr && m_state->splitter.IsComplete(object);
}

template <class T>
bool TavrinURLServices<T>::RangeAnswerSplitter::AllComplete() const noexcept {
    return m_state != nullptr && m_state->splitter.AllComplete();
}

template <class T>
std::optional<unsigned long long> TavrinURLServices<T>::RangeAnswerSplitter::ContentLength() const noexcept {
    return m_state == nullptr ? std::nullopt : m_state->splitter.ContentLength();
}

template <class T>
tavrin::Diagnostic TavrinURLServices<T>::RangeAnswerSplitter::Diagnosis() const noexcept {
    if (m_state == nullptr) {
        return tavrin::Diagnostic{tavrin::kFail, Reason::kNotBegun, tavrin::kNoIndex, tavrin::kNoIndex};
    }
    return m_state->last;
}

// Splits under the lenient rules and drops the diagnosis. With kOk or kFalse slices has one
// element per object; with another result it is empty.
template <class T>
long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects& entry,
                                            const std::vector<DynamicURLOnObject>& batchObjects,
                                            const RangeAnswer& answer, const char* body, std::size_t bodySize,
                                            std::vector<ObjectSlice>& slices) {
    tavrin::Diagnostic ignored;
    return SplitWhole(AskedRanges<T>(entry, batchObjects), AsciiHeadOf<T>(answer), false, body, bodySize, slices,
                      ignored);
}

template <class T>
long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects& entry,
                                            const std::vector<DynamicURLOnObject>& batchObjects,
                                            const RangeAnswerHead& answer, const char* body, std::size_t bodySize,
                                            std::vector<ObjectSlice>& slices) {
    tavrin::Diagnostic ignored;
    return SplitRangeAnswer(entry, batchObjects, answer, body, bodySize, slices, ignored);
}

// Splits under the strict rules. The body is fed in one piece from offset 0, so a position in the
// diagnostic is an index into body.
template <class T>
long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects& entry,
                                            const std::vector<DynamicURLOnObject>& batchObjects,
                                            const RangeAnswerHead& answer, const char* body, std::size_t bodySize,
                                            std::vector<ObjectSlice>& slices, tavrin::Diagnostic& diagnostic) {
    tavrin::Diagnostic found;
    const long result =
        SplitWhole(AskedRanges<T>(entry, batchObjects), AsciiHeadOf<T>(answer), true, body, bodySize, slices, found);
    return Diagnose(diagnostic, result, found.reason, found.index, found.position);
}

// The templates are defined in this source file, so other sources link against the instantiations
// listed here. A new overload of SplitRangeAnswer needs its own entry, while the splitter's
// methods come with their class.
#define TAVRIN_RANGE_ANSWER_MEMBERS(T)                                                                               \
    template class TavrinURLServices<T>::RangeAnswerSplitter;                                                        \
    template long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects&,                                  \
                                                         const std::vector<DynamicURLOnObject>&, const RangeAnswer&, \
                                                         const char*, std::size_t, std::vector<ObjectSlice>&);       \
    template long TavrinURLServices<T>::SplitRangeAnswer(                                                            \
        const MergedURLOnObjects&, const std::vector<DynamicURLOnObject>&, const RangeAnswerHead&, const char*,      \
        std::size_t, std::vector<ObjectSlice>&);                                                                     \
    template long TavrinURLServices<T>::SplitRangeAnswer(                                                            \
        const MergedURLOnObjects&, const std::vector<DynamicURLOnObject>&, const RangeAnswerHead&, const char*,      \
        std::size_t, std::vector<ObjectSlice>&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_RANGE_ANSWER_MEMBERS)
