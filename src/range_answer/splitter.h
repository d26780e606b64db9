// The state machine that splits the body of a range answer into the bytes of
// the objects it was asked for, fed in chunks of any size.
//
// The body is read once, front to back, and nothing of it is kept but the
// header lines of the part being read (at most kMaxHeadBytes) and a few
// counters. Parts of a multipart body are walked by the lengths their
// Content-Range gives: after a part's data the delimiter must follow at once,
// so the data itself is never searched. Only the first delimiter is looked
// for, through at most kMaxHeadBytes of preamble.
//
// An object is complete once the bytes after it have been checked: the
// delimiter that follows its part, the body's end for a single part, and for
// a 200 the body reaching past its last position (or the length the head
// gave). Under the strict rules (a RangeAnswerHead, or asked ranges) a coded
// body is refused, every part must give an object not given before (as often
// as objects were asked), parts and the epilogue stay within what was asked,
// and once every object is complete the body may stop anywhere.
#pragma once

#include <TavrinURLServices.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "range_answer/http_fields.h"

namespace tavrin::detail {

// The most bytes of preamble before the first delimiter, and of header lines
// in one part.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{16} * 1024;

// What an object of the entry asks for: the whole content, a range (its end
// the largest position when it runs to the content's end), the last length
// bytes (a range once the content's size is known), or nothing an answer
// can be split for (several ranges of its own).
struct AskedRange {
    enum class Kind { kWhole, kRange, kSuffix, kUnsplittable };
    Kind kind = Kind::kWhole;
    unsigned long long first = 0;
    unsigned long long last = 0;
    unsigned long long length = 0;  // kSuffix
};

// Where an object was found.
struct FoundSlice {
    bool found = false;
    unsigned long long offset = 0;  // from the body's first byte
    unsigned long long length = 0;
    unsigned long long first = 0;  // in the resource
};

// The head of an answer as the splitter reads it: ASCII bytes.
struct AnswerHead {
    int status = 0;
    std::string_view contentType;
    std::string_view contentRange;
    std::string_view contentEncoding;
    std::optional<unsigned long long> contentLength;
};

// Receives the runs of object bytes as they pass.
struct PieceSink {
    void (*emit)(void* context, std::size_t object, unsigned long long objectOffset, const char* data,
                 std::size_t size) = nullptr;
    void* context = nullptr;
};

class RangeSplitter {
public:
    // Starts on an answer; E_FAIL for a 206 that cannot be split (a
    // multipart type without usable boundary, a single part without a valid
    // Content-Range or holding none of the asked ranges) and for a 200 whose
    // type is multipart/byteranges. A 200 with contentLength places suffix
    // ranges at once and must be that long. Every other status leaves every
    // object not found: S_OK, or S_FALSE under the strict rules.
    long Begin(std::vector<AskedRange> objects, const AnswerHead& head, bool strict);
    // S_OK, or E_FAIL once the body is found malformed (and from then on).
    long Feed(const char* chunk, std::size_t size, const PieceSink* sink);
    // The slice of every object; S_OK when all were found, S_FALSE when some
    // were not, E_FAIL for a malformed or cut body (slices cleared).
    long Finish(std::vector<FoundSlice>& slices);
    // Puts the splitter in the failed state for reason: every later call fails.
    void Refuse(Reason reason, std::size_t object = kNoIndex);

    // The content's complete length as the answer states it: a 200's
    // Content-Length (from Begin), a single part's total (from Begin), or the
    // total of the first part of a multipart body that gives one (from the
    // Feed that reads its Content-Range, before any object of that part is
    // complete). Kept through a later fault and after Finish, until the next
    // Begin; empty after a Begin that failed.
    std::optional<unsigned long long> ContentLength() const noexcept { return wholeLength_ ? wholeLength_ : total_; }
    bool IsComplete(std::size_t object) const noexcept { return object < complete_.size() && complete_[object] != 0; }
    bool AllComplete() const noexcept { return !objects_.empty() && completeCount_ == objects_.size(); }
    // Appends the objects that became complete since the last call.
    void TakeCompleted(std::vector<std::size_t>& out);

    // Why the last failure or S_FALSE came: the reason, the object it
    // concerns and the body offset where it was found.
    Reason reason() const noexcept { return reason_; }
    std::size_t reasonObject() const noexcept { return reasonObject_; }
    std::optional<unsigned long long> faultOffset() const noexcept { return faultOffset_; }
    unsigned long long bodyOffset() const noexcept { return bodyOffset_; }
    bool failed() const noexcept { return failed_; }

private:
    enum class Shape { kNone, kIgnored, kWhole, kSinglePart, kMultipart };
    enum class Phase {
        kPreambleLineStart,  // matching "--boundary" at the start of a preamble line
        kPreambleSkipLine,   // the rest of a preamble line that is no delimiter
        kDelimiterTail,      // after "--boundary": padding and the line end, or "--"
        kCloseDash,          // after "--boundary-": the second "-"
        kLineEnd,            // after a CR of the delimiter line: its LF
        kHeaders,            // header lines of a part
        kData,               // the bytes of a part
        kDelimiter,          // "\r\n--boundary" right after a part's data
        kEpilogue,           // after the close delimiter: ignored
        kDone,               // a single part fully read: nothing may follow
    };

    // Marks the body malformed for reason, found at the body offset
    // bodyOffset_ + at; gives what a feeder consumes then.
    std::size_t Fail(Reason reason, std::size_t at = 0);
    // Begin for a 206: a multipart or a single part.
    long BeginPartial(const MediaType& type, std::string_view contentRange);
    // The slices of a 200 body fed up to here.
    void SettleWholeSlices();
    // The reason a body that ends here is cut short, or kNone.
    Reason CutReason() const noexcept;
    // The objects of a part covering range whose data begins at the body's
    // dataStart: each object not found yet that lies in it is found there.
    // The reason the part is refused, or kNone.
    Reason StartPart(const ContentRange& range, unsigned long long dataStart);
    // Under the strict rules: the reason a part that found `found` new
    // objects is more than asked, or kNone.
    Reason CheckStrictPart(const ContentRange& range, std::size_t found) const;
    void StartWholeBody();
    // Sorts the objects with a range by first position; suffix ranges become
    // ranges once total, the content's size, is known.
    void SortRanges(std::optional<unsigned long long> total);
    // Whether a part covering range holds some byte an object asks for (true
    // when that cannot be told); from is the first object of byFirst_ that
    // begins at or after the part's first position.
    bool HoldsSomeAsked(const ContentRange& range, std::size_t from) const;
    // Whether the objects a part holds cannot be told from its range.
    bool CannotTell(const ContentRange& range) const noexcept {
        return anyWhole_ || anyUnknown_ || (anyOpen_ && !range.total);
    }
    void MarkComplete(std::size_t k);
    // The objects of a 200 body whose last byte lies before offset.
    void CompleteWholeUpTo(unsigned long long offset);
    // Hands out [data, data + size), the part's next bytes.
    void EmitData(const char* data, std::size_t size, const PieceSink* sink);
    // A byte that ends a preamble line that is no delimiter.
    std::size_t NotADelimiter(char c, std::size_t at);
    std::size_t FeedPreamble(const char* p, std::size_t n);
    std::size_t FeedSkipLine(const char* p, std::size_t n);
    std::size_t FeedDelimiterTail(const char* p, std::size_t n);
    std::size_t FeedHeaders(const char* p, std::size_t n);
    std::size_t FeedData(const char* p, std::size_t n, const PieceSink* sink);
    std::size_t FeedDelimiter(const char* p, std::size_t n);

    Shape shape_ = Shape::kNone;
    Phase phase_ = Phase::kData;
    bool failed_ = false;
    bool strict_ = false;
    Reason reason_ = Reason::kNone;
    std::size_t reasonObject_ = kNoIndex;
    std::optional<unsigned long long> faultOffset_;
    std::vector<AskedRange> objects_;
    std::vector<FoundSlice> slices_;
    std::vector<std::size_t> byFirst_;               // objects with a known range, by first position
    std::vector<unsigned long long> lastUpTo_;       // the largest last position of byFirst_[0..i]
    bool anyWhole_ = false;                          // some object asks for the whole content
    bool anyUnknown_ = false;                        // some object's range cannot be placed
    bool anyOpen_ = false;                           // some object runs to the content's end
    std::optional<unsigned long long> total_;        // the content's size the first part gave
    std::optional<unsigned long long> wholeLength_;  // a 200 body's announced length
    std::vector<unsigned long long> partFirst_;      // where each object begins and ends in its part
    std::vector<unsigned long long> partLast_;
    unsigned long long bodyOffset_ = 0;  // bytes of the body fed so far

    // Completion.
    std::vector<char> complete_;  // per object
    std::size_t completeCount_ = 0;
    std::vector<std::size_t> completedNew_;  // complete, not yet taken
    std::vector<std::size_t> byEnd_;         // a 200's objects by the position of their last byte
    std::vector<unsigned long long> endOf_;  // that position, per object
    std::size_t nextEnd_ = 0;
    std::size_t parts_ = 0;       // parts started
    std::size_t foundCount_ = 0;  // objects found
    bool partOpen_ = false;       // a multipart part's objects await its delimiter
    unsigned long long epilogueBytes_ = 0;

    // Multipart reading.
    std::string boundary_;     // "\r\n--" and the boundary: the whole delimiter
    std::size_t matched_ = 0;  // units of a delimiter matched so far
    bool inPreamble_ = true;
    bool padded_ = false;        // padding seen after the boundary
    std::size_t headBytes_ = 0;  // of the preamble or of the current part's headers
    std::string line_;           // the header line being read
    std::optional<ContentRange> partRange_;

    // The part whose data is being read.
    unsigned long long partPosition_ = 0;  // resource position of the next byte
    unsigned long long partLeft_ = 0;      // bytes left, less one
    std::vector<std::size_t> pending_;     // objects of the part not yet begun, by first position
    std::size_t nextPending_ = 0;
    std::vector<std::size_t> active_;  // objects of the part being handed out
};

}  // namespace tavrin::detail
