// SplitRangeAnswer and RangeAnswerSplitter: the answer to one merged entry
// split back into the bytes of each object it stands for.
#include <TavrinURLServices.h>

#include <limits>

#include "batch/record_range.h"
#include "frame/instantiate.h"
#include "platform/text.h"
#include "range_answer/splitter.h"

// Works out which byte range each object of a merged entry asked for, then lets a RangeSplitter
// cut the server's answer into those bytes. SplitRangeAnswer takes a body held in memory and runs
// Begin, one Feed and Finish on a local splitter; RangeAnswerSplitter keeps its splitter in a
// heap-allocated State so that chunks can be fed as they arrive. Both build the asked ranges in
// the order of entry.objects, and that position is the object number in pieces and slices. A
// moved-from RangeAnswerSplitter has no State, and its calls fail.
template <class T>
struct TavrinURLServices<T>::RangeAnswerSplitter::State {
    tavrin::detail::RangeSplitter splitter;
};

namespace {

using namespace tavrin::detail;

// A header value as ASCII bytes; a unit outside ASCII becomes a byte that no
// name, number or boundary accepts.
template <class T>
std::string AsciiOf(const T& text) {
    const auto view = Text<T>::ViewOf(text);
    std::string out;
    out.reserve(view.size());
    for (const auto unit : view) {
        // Compared as an unsigned 32-bit value, so a negative narrow char turns into a huge number
        // and is replaced, just as 0xE9 in a wide string is.
        const auto u = static_cast<char32_t>(unit);
        out.push_back(u < 0x80 ? static_cast<char>(u) : '\x7F');
    }
    return out;
}

// What a pass-through entry asks for: the ranges of its first header named
// "Range" (in any case) when its value can be read; else the whole content.
template <class T, class Entry>
AskedRange PassThroughRange(const Entry& entry) {
    using Kind = AskedRange::Kind;
    for (const auto& header : entry.headers) {
        if (!IsRangeName(Text<T>::ViewOf(header.name), true)) {
            continue;
        }
        AskedRange asked;
        // Each item overwrites asked, so the count tells afterwards whether asked describes the
        // whole set or just its last item.
        unsigned count = 0;
        const bool read = ReadRangeSet(Text<T>::ViewOf(header.value), [&](const RangeSpec& item) {
            ++count;
            switch (item.kind) {
                case RangeSpec::Kind::kClosed: asked = AskedRange{Kind::kRange, item.first, item.last, 0}; break;
                case RangeSpec::Kind::kOpen:
                    asked = AskedRange{Kind::kRange, item.first, std::numeric_limits<unsigned long long>::max(), 0};
                    break;
                case RangeSpec::Kind::kSuffix: asked = AskedRange{Kind::kSuffix, 0, 0, item.length}; break;
            }
        });
        if (!read) {
            return AskedRange{};  // a server ignores a Range it cannot read
        }
        // With "bytes=0-99" the count is 1 and the range 0 to 99 is returned; with
        // "bytes=0-99,200-299" it is 2, and the entry cannot be split because one object would
        // need several slices.
        return count == 1 ? asked : AskedRange{Kind::kUnsplittable, 0, 0, 0};
    }
    return AskedRange{};
}

// The range of every object of the entry, or nothing when the entry's objects
// are not among the records.
template <class T, class Entry, class Record>
std::optional<std::vector<AskedRange>> AskedRanges(const Entry& entry, const std::vector<Record>& records) {
    std::vector<AskedRange> asked;
    asked.reserve(entry.objects.empty() ? 1 : entry.objects.size());
    for (const auto& object : entry.objects) {
        // The index is checked before the cast to size_t, so a bad one is neither truncated nor
        // used to read past the records.
        if (object.index >= records.size()) {
            return std::nullopt;
        }
        const auto range = ReadRecordRange<T>(records[static_cast<std::size_t>(object.index)], true);
        if (range) {
            asked.push_back(AskedRange{AskedRange::Kind::kRange, range->first, range->last, 0});
        } else if (entry.objects.size() == 1) {
            asked.push_back(PassThroughRange<T>(entry));  // not a range group: as a pass-through entry
        } else {
            return std::nullopt;  // a merged group holds only readable ranges
        }
    }
    // An entry without objects still yields one range, so its answer gives one slice, numbered 0,
    // for the entry itself.
    if (entry.objects.empty()) {
        asked.push_back(PassThroughRange<T>(entry));
    }
    return asked;
}

// Turns the splitter's plain callback into a push onto a typed vector. The cast relies on context
// being the vector of the same Bytes type that Feed put into the sink.
template <class Bytes>
void CollectPiece(void* context, std::size_t object, unsigned long long objectOffset, const char* data,
                  std::size_t size) {
    static_cast<std::vector<Bytes>*>(context)->push_back(Bytes{object, objectOffset, data, size});
}

// Replaces the old contents and keeps the order, so slice k belongs to object k. After a failed
// Finish the found list is empty, and so is the result.
template <class Slice>
void CopySlices(const std::vector<FoundSlice>& found, std::vector<Slice>& slices) {
    slices.clear();
    slices.reserve(found.size());
    for (const FoundSlice& f : found) {
        slices.push_back(Slice{f.found, f.offset, f.length, f.first});
    }
}

}  // namespace

template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::RangeAnswerSplitter() : m_state(new State) {}

template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::~RangeAnswerSplitter() {
    delete m_state;
}

template <class T>
TavrinURLServices<T>::RangeAnswerSplitter::RangeAnswerSplitter(RangeAnswerSplitter&& other) noexcept
    : m_state(other.m_state) {
    other.m_state = nullptr;
}

template <class T>
typename TavrinURLServices<T>::RangeAnswerSplitter& TavrinURLServices<T>::RangeAnswerSplitter::operator=(
    RangeAnswerSplitter&& other) noexcept {
    // A self-move would otherwise delete the state and leave this splitter empty.
    if (this != &other) {
        delete m_state;
        m_state = other.m_state;
        other.m_state = nullptr;
    }
    return *this;
}

template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Begin(const MergedURLOnObjects& entry,
                                                      const std::vector<DynamicURLOnObject>& batchObjects,
                                                      const RangeAnswer& answer) {
    if (m_state == nullptr) {
        return tavrin::kFail;  // moved from
    }
    auto asked = AskedRanges<T>(entry, batchObjects);
    if (!asked) {
        // Leaves the splitter failed, so later Feed and Finish calls report failure instead of
        // carrying on with an answer begun before.
        m_state->splitter.Refuse();
        return tavrin::kInvalidArg;
    }
    return m_state->splitter.Begin(std::move(*asked), answer.status, AsciiOf(answer.contentType),
                                   AsciiOf(answer.contentRange), answer.contentLength);
}

// Appends to pieces without clearing it, so a vector reused for the next chunk still holds the
// earlier pieces unless the caller empties it.
template <class T>
long TavrinURLServices<T>::RangeAnswerSplitter::Feed(const char* chunk, std::size_t size,
                                                     std::vector<ObjectBytes>& pieces) {
    if (m_state == nullptr) {
        return tavrin::kFail;
    }
    if (chunk == nullptr && size != 0) {
        return tavrin::kInvalidArg;
    }
    const PieceSink sink{&CollectPiece<ObjectBytes>, &pieces};
    return m_state->splitter.Feed(chunk, size, &sink);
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
    return result;
}

template <class T>
long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects& entry,
                                            const std::vector<DynamicURLOnObject>& batchObjects,
                                            const RangeAnswer& answer, const char* body, std::size_t bodySize,
                                            std::vector<ObjectSlice>& slices) {
    // Cleared first, so the early returns below hand back no slices of an earlier call.
    slices.clear();
    if (body == nullptr && bodySize != 0) {
        return tavrin::kInvalidArg;
    }
    auto asked = AskedRanges<T>(entry, batchObjects);
    if (!asked) {
        return tavrin::kInvalidArg;
    }
    // The same machine as a streamed body, fed once and handing nothing out.
    RangeSplitter splitter;
    long result = splitter.Begin(std::move(*asked), answer.status, AsciiOf(answer.contentType),
                                 AsciiOf(answer.contentRange), answer.contentLength);
    if (result == tavrin::kOk) {
        // The result of Feed needs no check: a failure stays recorded in the splitter, and Finish
        // reports it. The same holds for a failed Begin, whose result is overwritten below.
        splitter.Feed(body, bodySize, nullptr);
    }
    std::vector<FoundSlice> found;
    result = splitter.Finish(found);
    CopySlices(found, slices);
    return result;
}

// The member definitions sit in this source file, not in a header, so they must be instantiated
// here for a string type before other sources can link against them.
#define TAVRIN_RANGE_ANSWER_MEMBERS(T)                                                                               \
    template class TavrinURLServices<T>::RangeAnswerSplitter;                                                        \
    template long TavrinURLServices<T>::SplitRangeAnswer(const MergedURLOnObjects&,                                  \
                                                         const std::vector<DynamicURLOnObject>&, const RangeAnswer&, \
                                                         const char*, std::size_t, std::vector<ObjectSlice>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_RANGE_ANSWER_MEMBERS)
