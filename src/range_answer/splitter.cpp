// The range answer splitter's state machine.
#include "range_answer/splitter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrin::detail {

namespace {

// Stands for an end that is not known: the last position of an open range, the end of an object
// not yet settled, and the bytes left of a 200 body.
constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();

}  // namespace

void RangeSplitter::Refuse(Reason reason, std::size_t object) {
    *this = RangeSplitter();
    // Not kNone, so that Feed and Finish get as far as failed_ and keep this reason instead of
    // replacing it with kNotBegun.
    shape_ = Shape::kIgnored;
    failed_ = true;
    reason_ = reason;
    reasonObject_ = object;
}

// Sets the machine up from the head alone: the status and media type choose the shape, and the
// shape chooses the phase that Feed starts in. The vectors sized here are indexed by object
// number.
long RangeSplitter::Begin(std::vector<AskedRange> objects, const AnswerHead& head, bool strict) {
    *this = RangeSplitter();
    strict_ = strict;
    objects_ = std::move(objects);
    slices_.assign(objects_.size(), FoundSlice{});
    partFirst_.assign(objects_.size(), 0);
    partLast_.assign(objects_.size(), 0);
    complete_.assign(objects_.size(), 0);
    endOf_.assign(objects_.size(), kMax);
    // The content's size is not known yet, so suffix ranges stay unplaced and set anyUnknown_.
    SortRanges(std::nullopt);

    const MediaType type = ReadMediaType(head.contentType);
    if ((head.status == 200 || head.status == 206) && NamesACoding(head.contentEncoding)) {
        Refuse(Reason::kCodedBody);  // ranges count the coded bytes, not the content's
        return tavrin::kFail;
    }
    if (head.status == 200) {
        if (type.byteranges) {
            Refuse(Reason::kMultipartWhole);  // range framing labelled as the whole content
            return tavrin::kFail;
        }
        shape_ = Shape::kWhole;
        if (head.contentLength) {
            wholeLength_ = head.contentLength;
            // Has to come before StartWholeBody, which walks byFirst_: with a length of 2000 a
            // suffix of 500 becomes 1500-1999 and is sorted in with the others.
            SortRanges(head.contentLength);  // suffix ranges are placed now
        }
        StartWholeBody();
        return tavrin::kOk;
    }
    // The body of another status holds no asked bytes, so kEpilogue lets Feed swallow it. The
    // reason set here is still there when Finish returns kFalse.
    if (head.status != 206) {
        shape_ = Shape::kIgnored;
        phase_ = Phase::kEpilogue;
        reason_ = head.status == 416 ? Reason::kRangeNotSatisfiable : Reason::kNoRangeStatus;
        return strict_ ? tavrin::kFalse : tavrin::kOk;
    }
    return BeginPartial(type, head.contentRange);
}

long RangeSplitter::BeginPartial(const MediaType& type, std::string_view contentRange) {
    if (type.byteranges) {
        if (type.boundary.empty()) {
            Refuse(Reason::kNoBoundary);
            return tavrin::kFail;
        }
        shape_ = Shape::kMultipart;
        // The delimiter is kept with the line break before it: boundary "abc" gives the seven
        // characters "\r\n--abc".
        boundary_ = "\r\n--" + type.boundary;
        phase_ = Phase::kPreambleLineStart;
        // The first delimiter may open the body with no line break before it, so the two
        // characters of the break count as matched.
        matched_ = 2;
        return tavrin::kOk;
    }
    const auto range = ReadContentRange(contentRange);
    if (!range) {
        Refuse(Reason::kBadContentRange);
        return tavrin::kFail;
    }
    // Set before StartPart, which reads the shape to decide on whole objects and on partOpen_.
    shape_ = Shape::kSinglePart;
    phase_ = Phase::kData;
    const Reason refused = StartPart(*range, 0);
    if (refused != Reason::kNone) {
        Refuse(refused);
        return tavrin::kFail;
    }
    return tavrin::kOk;
}

// Places the fault at byte at of the running step, since bodyOffset_ still stands at that step's
// first byte. The 0 lets a step end with "return Fail"; Feed looks at failed_ before it uses the
// count.
std::size_t RangeSplitter::Fail(Reason reason, std::size_t at) {
    failed_ = true;
    reason_ = reason;
    reasonObject_ = kNoIndex;
    faultOffset_ = bodyOffset_ + at;
    return 0;
}

// Rebuilds the lookup tables from objects_. It runs again once the total is known, because a
// suffix that gets its place changes the order.
void RangeSplitter::SortRanges(std::optional<unsigned long long> total) {
    byFirst_.clear();
    anyWhole_ = false;
    anyUnknown_ = false;
    anyOpen_ = false;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
        AskedRange& asked = objects_[k];
        // The object is rewritten in place: with total 1000 a suffix of 200 becomes 800-999, and
        // one of 5000 becomes 0-999. Content of 0 bytes has no last position, so there the suffix
        // stays as it is.
        if (asked.kind == AskedRange::Kind::kSuffix && total && *total > 0) {
            asked =
                AskedRange{AskedRange::Kind::kRange, *total > asked.length ? *total - asked.length : 0, *total - 1, 0};
        }
        switch (asked.kind) {
            case AskedRange::Kind::kRange:
                byFirst_.push_back(k);
                anyOpen_ = anyOpen_ || asked.last == kMax;
                break;
            case AskedRange::Kind::kWhole: anyWhole_ = true; break;
            case AskedRange::Kind::kSuffix:
            case AskedRange::Kind::kUnsplittable: anyUnknown_ = true; break;
        }
    }
    std::stable_sort(byFirst_.begin(), byFirst_.end(),
                     [&](std::size_t a, std::size_t b) { return objects_[a].first < objects_[b].first; });
    // lastUpTo_[j] is the greatest last among the first j + 1 ranges: 10-19, 20-89 and 30-39 give
    // 19, 89, 89. One lookup then tells whether an earlier range reaches a position.
    lastUpTo_.resize(byFirst_.size());
    unsigned long long most = 0;
    for (std::size_t j = 0; j < byFirst_.size(); ++j) {
        most = std::max(most, objects_[byFirst_[j]].last);
        lastUpTo_[j] = most;
    }
}

// Here from is the place in byFirst_ of the first range beginning at or after range.first. With
// 0-99 asked and a part 50-59 it is 1: no range begins in the part, but lastUpTo_[0] is 99, so the
// part holds asked bytes.
bool RangeSplitter::HoldsSomeAsked(const ContentRange& range, std::size_t from) const {
    if (anyWhole_ || anyUnknown_) {
        return true;
    }
    // An object beginning inside the part, or one before it reaching into it.
    return (from < byFirst_.size() && objects_[byFirst_[from]].first <= range.last) ||
           (from > 0 && lastUpTo_[from - 1] >= range.first);
}

// The flag keeps an object from being counted or queued twice, which Finish relies on when it
// marks found objects again.
void RangeSplitter::MarkComplete(std::size_t k) {
    if (complete_[k] == 0) {
        complete_[k] = 1;
        ++completeCount_;
        completedNew_.push_back(k);
    }
}

// Appends in the order of completion and empties the queue, so an object is handed out once.
void RangeSplitter::TakeCompleted(std::vector<std::size_t>& out) {
    out.insert(out.end(), completedNew_.begin(), completedNew_.end());
    completedNew_.clear();
}

void RangeSplitter::StartWholeBody() {
    // The body is the resource from position 0; its end is known at Finish,
    // or from the length the head gave.
    phase_ = Phase::kData;
    partPosition_ = 0;
    // Feed's limit on the body's size keeps this count from running out, so a 200 body stays in
    // kData to its end.
    partLeft_ = kMax;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
        if (objects_[k].kind == AskedRange::Kind::kWhole) {
            partFirst_[k] = 0;
            partLast_[k] = kMax;
            slices_[k] = FoundSlice{true, 0, 0, 0};
            // Whole objects go in ahead of the ranges, with first position 0, because EmitData
            // needs pending_ in rising order of partFirst_.
            pending_.push_back(k);
            if (wholeLength_) {
                endOf_[k] = *wholeLength_ - 1;  // 0 bytes: complete at once (the position wraps to none)
                byEnd_.push_back(k);
            }
        }
    }
    for (const std::size_t k : byFirst_) {
        partFirst_[k] = objects_[k].first;
        partLast_[k] = objects_[k].last;
        // In a 200 body the offset is the content position itself. The length stays 0 until
        // SettleWholeSlices knows how much arrived.
        slices_[k] = FoundSlice{true, objects_[k].first, 0, objects_[k].first};
        pending_.push_back(k);
        // With a length of 1000, range 900-1499 ends at 999, and a range beginning at 1000 or
        // later gets no end and is dropped at Finish. Without a length an open range keeps kMax
        // and is completed at Finish.
        if (!wholeLength_ || objects_[k].first < *wholeLength_) {
            endOf_[k] = wholeLength_ ? std::min(objects_[k].last, *wholeLength_ - 1) : objects_[k].last;
            byEnd_.push_back(k);
        }
    }
    // An empty body ends every whole object at once; the others end at
    // their last byte, or at Finish when that lies at the content's end.
    std::vector<std::size_t> empty;
    for (const std::size_t k : byEnd_) {
        // A whole object is in byEnd_ only when wholeLength_ is set, so the length can be read
        // here.
        if (objects_[k].kind == AskedRange::Kind::kWhole && *wholeLength_ == 0) {
            MarkComplete(k);
        } else {
            empty.push_back(k);
        }
    }
    // What empty holds are the objects still waiting for their last byte. Sorted by end, they let
    // CompleteWholeUpTo move one cursor forward.
    byEnd_.swap(empty);
    std::stable_sort(byEnd_.begin(), byEnd_.end(), [&](std::size_t a, std::size_t b) { return endOf_[a] < endOf_[b]; });
}

// The offset counts bytes received, so an object ending at position 99 is complete from offset 100
// on.
void RangeSplitter::CompleteWholeUpTo(unsigned long long offset) {
    while (nextEnd_ < byEnd_.size() && endOf_[byEnd_[nextEnd_]] < offset) {
        MarkComplete(byEnd_[nextEnd_++]);
    }
}

// Opens a part whose data begins at body offset dataStart and places the asked objects that lie
// wholly inside it, or returns the reason to refuse it.
Reason RangeSplitter::StartPart(const ContentRange& range, unsigned long long dataStart) {
    pending_.clear();
    nextPending_ = 0;
    active_.clear();
    partPosition_ = range.first;
    // One less than the part's size: 0-99 gives 99, and even the full 64-bit range does not
    // overflow. The test below then keeps dataStart plus the length within 64 bits.
    partLeft_ = range.last - range.first;
    if (partLeft_ >= kMax - dataStart) {
        return Reason::kBadContentRange;  // more bytes than a body can hold
    }
    const unsigned long long length = partLeft_ + 1;
    if (range.total) {
        if (total_ && *total_ != *range.total) {
            return Reason::kTotalsDisagree;  // parts of one answer disagree on the content's size
        }
        if (!total_) {
            total_ = range.total;
            if (anyUnknown_) {
                // Must precede the search below, as it rebuilds byFirst_.
                SortRanges(total_);  // suffix ranges are placed now
            }
        }
    }
    auto it = std::lower_bound(byFirst_.begin(), byFirst_.end(), range.first,
                               [&](std::size_t k, unsigned long long first) { return objects_[k].first < first; });
    if (!HoldsSomeAsked(range, static_cast<std::size_t>(it - byFirst_.begin()))) {
        return Reason::kUnaskedPart;  // a part that was not asked for
    }
    ++parts_;
    std::size_t found = 0;
    // With no total given, a part that begins at 0 is taken for the whole content.
    if (shape_ == Shape::kSinglePart && range.first == 0 && (!range.total || range.last + 1 == *range.total)) {
        // An object asking for the whole content: the part when it is all of it.
        for (std::size_t k = 0; k < objects_.size(); ++k) {
            if (objects_[k].kind == AskedRange::Kind::kWhole) {
                partFirst_[k] = range.first;
                partLast_[k] = range.last;
                slices_[k] = FoundSlice{true, dataStart, length, range.first};
                pending_.push_back(k);
                ++found;
            }
        }
    }
    for (; it != byFirst_.end() && objects_[*it].first <= range.last; ++it) {
        const std::size_t k = *it;
        if (slices_[k].found) {
            continue;  // found in an earlier part
        }
        const unsigned long long first = objects_[k].first;
        // A server clamps a range that runs past the content's end.
        const unsigned long long last = range.total ? std::min(objects_[k].last, *range.total - 1) : objects_[k].last;
        // With total 1000, object 900-1499 was cut to 900-999 and fits a part ending at 999. An
        // object that runs past this part may still be found in a later one; an open range without
        // a total keeps kMax and is not placed.
        if (last > range.last) {
            continue;
        }
        partFirst_[k] = first;
        partLast_[k] = last;
        // For part 100-199 with data from body offset 300, object 150-159 gets offset 350 and
        // length 10.
        slices_[k] = FoundSlice{true, dataStart + (first - range.first), last - first + 1, first};
        pending_.push_back(k);
        ++found;
    }
    foundCount_ += found;
    // The objects of a multipart part wait for the delimiter after the data before they count as
    // complete.
    partOpen_ = shape_ == Shape::kMultipart;
    return strict_ ? CheckStrictPart(range, found) : Reason::kNone;
}

Reason RangeSplitter::CheckStrictPart(const ContentRange& range, std::size_t found) const {
    // An empty byFirst_ has to leave here, because front and back are read below.
    if (CannotTell(range) || byFirst_.empty()) {
        return Reason::kNone;
    }
    // A server coalesces the ranges asked and clamps them to the content; it
    // never sends bytes before the first asked position or after the last.
    const unsigned long long askedFirst = objects_[byFirst_.front()].first;
    const unsigned long long askedLast = range.total ? std::min(lastUpTo_.back(), *range.total - 1) : lastUpTo_.back();
    // With 100-199 and 500-599 asked, a merged part 100-599 passes, while 0-599 begins too early.
    if (range.first < askedFirst || range.last > askedLast) {
        return Reason::kMoreThanAsked;
    }
    // Each part stands for at least one range asked: one that gives no new
    // object is a repeat, allowed only as often as objects were found.
    if (found == 0 && parts_ > foundCount_) {
        // Both counts already include this part. Two objects found in the first part leave room
        // for one repeat: the second part compares 2 > 2 and passes, the third 3 > 2 and is
        // refused.
        return Reason::kRepeatedPart;
    }
    return Reason::kNone;
}

void RangeSplitter::EmitData(const char* data, std::size_t size, const PieceSink* sink) {
    const unsigned long long p = partPosition_;
    // p and q are the content positions of the first and last byte of data. The size must be at
    // least 1, which Feed's loop ensures.
    const unsigned long long q = p + (size - 1);  // within the part: never wraps
    while (nextPending_ < pending_.size() && partFirst_[pending_[nextPending_]] <= q) {
        active_.push_back(pending_[nextPending_++]);
    }
    std::size_t kept = 0;
    for (const std::size_t k : active_) {
        // For object 50-149 and data covering 100-199, from is 100 and to is 149: fifty bytes from
        // the start of data, at object offset 50.
        const unsigned long long from = std::max(partFirst_[k], p);
        const unsigned long long to = std::min(partLast_[k], q);
        if (from <= to && sink != nullptr && sink->emit != nullptr) {
            sink->emit(sink->context, k, from - partFirst_[k], data + (from - p),
                       static_cast<std::size_t>(to - from + 1));
        }
        // Objects with bytes still to come are packed to the front of active_. kept does not pass
        // the element being read, so nothing is overwritten unread.
        if (partLast_[k] > q) {
            active_[kept++] = k;
        }
    }
    active_.resize(kept);
}

std::size_t RangeSplitter::FeedData(const char* p, std::size_t n, const PieceSink* sink) {
    // partLeft_ is one less than the bytes left: at 9, a chunk of 25 gives 10. Comparing n - 1
    // avoids adding 1 to a value that may be kMax.
    const std::size_t take = n - 1 <= partLeft_ ? n : static_cast<std::size_t>(partLeft_ + 1);
    EmitData(p, take, sink);
    if (take - 1 == partLeft_) {
        if (shape_ == Shape::kSinglePart) {
            phase_ = Phase::kDone;
        } else {
            phase_ = Phase::kDelimiter;
            // After data the line break belongs to the delimiter and must be matched too, unlike
            // at the start of a preamble line.
            matched_ = 0;
        }
    } else {
        partLeft_ -= take;
        partPosition_ += take;
    }
    if (shape_ == Shape::kWhole) {
        CompleteWholeUpTo(bodyOffset_ + take);
    }
    return take;
}

// The part's range says where the delimiter must stand, so the data is not searched for the
// boundary and the first differing byte is a fault. matched_ carries over a delimiter split
// between chunks.
std::size_t RangeSplitter::FeedDelimiter(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && matched_ < boundary_.size()) {
        if (p[i] != boundary_[matched_]) {
            return Fail(Reason::kPartLength, i);  // the part's data is not followed by the delimiter
        }
        ++matched_;
        ++i;
    }
    if (matched_ == boundary_.size()) {
        phase_ = Phase::kDelimiterTail;
        padded_ = false;
        headBytes_ = 0;
    }
    return i;
}

// Matches the delimiter at line starts. Past its first two characters boundary_ holds no line
// feed, so a mismatch needs no going back: the byte either ends the line or the rest of the line
// is skipped.
std::size_t RangeSplitter::FeedPreamble(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && matched_ < boundary_.size()) {
        if (p[i] != boundary_[matched_]) {
            phase_ = p[i] == '\n' ? Phase::kPreambleLineStart : Phase::kPreambleSkipLine;
            matched_ = 2;
            return i + 1;
        }
        ++matched_;
        ++i;
    }
    if (matched_ == boundary_.size()) {
        phase_ = Phase::kDelimiterTail;
        padded_ = false;
    }
    return i;
}

std::size_t RangeSplitter::FeedSkipLine(const char* p, std::size_t n) {
    const void* nl = std::memchr(p, '\n', n);
    if (nl == nullptr) {
        return n;
    }
    phase_ = Phase::kPreambleLineStart;
    matched_ = 2;
    return static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
}

// Before the first part, a line such as "--abcd" for boundary "abc" is plain preamble and the
// search goes on. The byte c is used up, hence the 1.
std::size_t RangeSplitter::NotADelimiter(char c, std::size_t at) {
    if (!inPreamble_) {
        return Fail(Reason::kBadFraming, at);  // a delimiter line with more after the boundary
    }
    phase_ = c == '\n' ? Phase::kPreambleLineStart : Phase::kPreambleSkipLine;
    matched_ = 2;
    return 1;
}

// Reads what follows the boundary: two dashes close the body, while optional blanks and a line
// end, which may be a bare line feed, lead to a part's headers. phase_ holds the place between
// chunks.
std::size_t RangeSplitter::FeedDelimiterTail(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i < n; ++i) {
        const char c = p[i];
        switch (phase_) {
            case Phase::kDelimiterTail:
                // The closing dashes must touch the boundary; a dash after a blank goes to
                // NotADelimiter.
                if (c == '-' && !padded_) {
                    phase_ = Phase::kCloseDash;
                } else if (IsHttpBlank(c)) {
                    padded_ = true;
                } else if (c == '\r') {
                    phase_ = Phase::kLineEnd;
                } else if (c == '\n') {
                    phase_ = Phase::kHeaders;
                } else {
                    return i + NotADelimiter(c, i);
                }
                break;
            case Phase::kCloseDash:
                if (c != '-') {
                    return i + NotADelimiter(c, i);
                }
                phase_ = Phase::kEpilogue;
                break;
            case Phase::kLineEnd:
                if (c != '\n') {
                    return i + NotADelimiter(c, i);
                }
                phase_ = Phase::kHeaders;
                break;
            default: return i;
        }
        if (phase_ == Phase::kEpilogue || phase_ == Phase::kHeaders) {
            // The delimiter line after a part's data is whole: its objects
            // are complete.
            if (partOpen_) {
                for (const std::size_t k : pending_) {
                    MarkComplete(k);
                }
                partOpen_ = false;
            }
            inPreamble_ = false;  // the epilogue is not bounded but under the strict rules
            if (phase_ == Phase::kHeaders) {
                // Feed adds this step's bytes after the reset, so long padding within one chunk
                // still meets the bound.
                headBytes_ = 0;
                line_.clear();
                partRange_.reset();
            }
            return i + 1;
        }
    }
    return i;
}

std::size_t RangeSplitter::FeedHeaders(const char* p, std::size_t n) {
    const void* nl = std::memchr(p, '\n', n);
    const std::size_t upTo = nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - p);
    // The first test keeps the subtraction from wrapping. The line feed counts as well, hence >=
    // and not >.
    if (headBytes_ >= kMaxHeadBytes || upTo >= kMaxHeadBytes - headBytes_) {
        return Fail(Reason::kBadFraming, std::min(upTo, kMaxHeadBytes - std::min(headBytes_, kMaxHeadBytes)));
    }
    // A line may arrive over several chunks, so it is gathered here and read once its line feed
    // has come.
    line_.append(p, upTo);
    if (nl == nullptr) {
        headBytes_ += upTo;
        return n;
    }
    headBytes_ += upTo + 1;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        if (!partRange_) {
            return Fail(Reason::kBadFraming, upTo);  // a part without a Content-Range
        }
        phase_ = Phase::kData;
        // The data starts just past this line feed, counted from bodyOffset_, which still marks
        // the start of this step.
        const Reason refused = StartPart(*partRange_, bodyOffset_ + upTo + 1);
        return refused == Reason::kNone ? upTo + 1 : Fail(refused, upTo);
    }
    // Other headers are passed over, but they too need a colon and a name.
    const auto header = ReadHeaderLine(line);
    if (!header) {
        return Fail(Reason::kBadFraming, upTo);
    }
    if (EqualsNoCase(header->name, "content-range")) {
        if (partRange_) {
            return Fail(Reason::kBadFraming, upTo);  // two ranges for one part
        }
        partRange_ = ReadContentRange(header->value);
        if (!partRange_) {
            return Fail(Reason::kBadContentRange, upTo);
        }
    }
    // Cleared last, since line and header are views into line_.
    line_.clear();
    return upTo + 1;
}

// Runs the phases over the chunk. A step takes bytes from the front, returns how many it used and
// may change phase_, so one chunk can hold several parts and one delimiter can span two chunks.
long RangeSplitter::Feed(const char* chunk, std::size_t size, const PieceSink* sink) {
    if (shape_ == Shape::kNone) {
        reason_ = Reason::kNotBegun;
        faultOffset_.reset();
        return tavrin::kFail;
    }
    // A failure lasts until the next Begin, and the first reason is kept.
    if (failed_) {
        return tavrin::kFail;
    }
    if (size > kMax - bodyOffset_) {
        Fail(Reason::kMoreThanAsked);  // past the end of any body
        return tavrin::kFail;
    }
    // With a length of 1000, 990 bytes received and a chunk of 20, ten are left and the fault lies
    // at byte 10. The chunk is refused before its data is emitted.
    if (wholeLength_ && size > *wholeLength_ - std::min(*wholeLength_, bodyOffset_)) {
        // Past the length a 200 announced.
        Fail(Reason::kMoreThanAsked, static_cast<std::size_t>(*wholeLength_ - std::min(*wholeLength_, bodyOffset_)));
        return tavrin::kFail;
    }
    while (size > 0 && !failed_) {
        // The preamble and the rest of a delimiter line count against the
        // bound on head bytes; header lines count themselves.
        const bool head =
            inPreamble_ || phase_ == Phase::kDelimiterTail || phase_ == Phase::kCloseDash || phase_ == Phase::kLineEnd;
        std::size_t used = 0;
        switch (phase_) {
            case Phase::kPreambleLineStart: used = FeedPreamble(chunk, size); break;
            case Phase::kPreambleSkipLine: used = FeedSkipLine(chunk, size); break;
            case Phase::kDelimiterTail:
            case Phase::kCloseDash:
            case Phase::kLineEnd: used = FeedDelimiterTail(chunk, size); break;
            case Phase::kHeaders: used = FeedHeaders(chunk, size); break;
            case Phase::kData: used = FeedData(chunk, size, sink); break;
            case Phase::kDelimiter: used = FeedDelimiter(chunk, size); break;
            case Phase::kEpilogue: used = size; break;
            case Phase::kDone: used = Fail(Reason::kMoreThanAsked); break;  // bytes past a single part's end
        }
        if (failed_) {
            break;
        }
        // head was taken before the step, because the step may have moved phase_ on.
        if (head && shape_ == Shape::kMultipart) {
            headBytes_ += used;
            if (headBytes_ > kMaxHeadBytes) {
                // No delimiter near the start, or endless padding: found at
                // the first byte past the bound.
                Fail(Reason::kBadFraming, used - static_cast<std::size_t>(headBytes_ - kMaxHeadBytes));
                break;
            }
        }
        if (phase_ == Phase::kEpilogue && strict_ && shape_ == Shape::kMultipart && !head) {
            // After the close delimiter: a few lines at most.
            epilogueBytes_ += used;
            if (epilogueBytes_ > kMaxHeadBytes) {
                Fail(Reason::kMoreThanAsked, used - static_cast<std::size_t>(epilogueBytes_ - kMaxHeadBytes));
                break;
            }
        }
        // Moved after the checks, as Fail counts from the start of the step.
        bodyOffset_ += used;
        chunk += used;
        size -= used;
    }
    return failed_ ? tavrin::kFail : tavrin::kOk;
}

// The body's end is now known: object 500-1499 in a body of 1000 bytes gets length 500. An object
// that begins at or past the end, or has no placed range, becomes not found.
void RangeSplitter::SettleWholeSlices() {
    for (std::size_t k = 0; k < objects_.size(); ++k) {
        FoundSlice& s = slices_[k];
        if (objects_[k].kind == AskedRange::Kind::kWhole) {
            s.length = bodyOffset_;
        } else if (objects_[k].kind != AskedRange::Kind::kRange || objects_[k].first >= bodyOffset_) {
            s = FoundSlice{};
        } else {
            s.length = std::min(objects_[k].last, bodyOffset_ - 1) - objects_[k].first + 1;
        }
    }
}

// Tells whether the body stopped early: a multipart one must have reached its close delimiter, a
// single part its last byte, and a 200 body the announced length if there was one.
Reason RangeSplitter::CutReason() const noexcept {
    switch (shape_) {
        case Shape::kMultipart:
            return phase_ == Phase::kEpilogue ? Reason::kNone
                   : phase_ == Phase::kData   ? Reason::kPartCut
                                              : Reason::kBodyCut;
        case Shape::kSinglePart: return phase_ == Phase::kDone ? Reason::kNone : Reason::kPartCut;
        case Shape::kWhole: return !wholeLength_ || *wholeLength_ == bodyOffset_ ? Reason::kNone : Reason::kBodyCut;
        case Shape::kNone:
        case Shape::kIgnored: break;
    }
    return Reason::kNone;
}

long RangeSplitter::Finish(std::vector<FoundSlice>& slices) {
    if (shape_ == Shape::kNone) {
        slices.clear();
        reason_ = Reason::kNotBegun;
        reasonObject_ = kNoIndex;
        faultOffset_.reset();
        return tavrin::kFail;
    }
    // This and SettleWholeSlices depend on shape_, so they run before it is reset.
    const Reason cut = CutReason();
    if (shape_ == Shape::kWhole) {
        SettleWholeSlices();
    }
    const bool ignored = shape_ == Shape::kIgnored;
    // Ends this answer: a Feed or Finish without a new Begin reports kNotBegun.
    shape_ = Shape::kNone;
    if (failed_) {
        slices.clear();
        return tavrin::kFail;
    }
    // Under the strict rules, once every object is complete the body may
    // stop anywhere: what it would have held further was not asked.
    if (cut != Reason::kNone && !(strict_ && AllComplete())) {
        reason_ = cut;
        faultOffset_ = bodyOffset_;
        slices.clear();
        return tavrin::kFail;
    }
    // Completes found objects that streaming left open, such as open ranges of a 200 body without
    // a length.
    for (std::size_t k = 0; k < slices_.size(); ++k) {
        if (slices_[k].found) {
            MarkComplete(k);
        }
    }
    slices = std::move(slices_);
    const auto missing = std::find_if(slices.begin(), slices.end(), [](const FoundSlice& s) { return !s.found; });
    if (missing == slices.end()) {
        reason_ = Reason::kNone;
        return tavrin::kOk;
    }
    // A missing object gives kFalse with slices still filled. An ignored answer keeps the reason
    // that Begin took from its status.
    if (!ignored) {
        reason_ = Reason::kObjectsMissing;
        reasonObject_ = static_cast<std::size_t>(missing - slices.begin());
    }
    return tavrin::kFalse;
}

}  // namespace tavrin::detail
