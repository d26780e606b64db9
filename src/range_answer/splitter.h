// The state machine that splits the body of a range answer into the bytes of
// the objects it was asked for, fed in chunks of any size.
//
// The body is read once, front to back, and nothing of it is kept but the
// header lines of the part being read (at most kMaxHeadBytes) and a few
// counters. Parts of a multipart body are walked by the lengths their
// Content-Range gives: after a part's data the delimiter must follow at once,
// so the data itself is never searched. Only the first delimiter is looked
// for, through at most kMaxHeadBytes of preamble.
#pragma once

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
    // object not found.
    long Begin(std::vector<AskedRange> objects, int status, std::string_view contentType, std::string_view contentRange,
               std::optional<unsigned long long> contentLength = std::nullopt);
    // S_OK, or E_FAIL once the body is found malformed (and from then on).
    long Feed(const char* chunk, std::size_t size, const PieceSink* sink);
    // The slice of every object; S_OK when all were found, S_FALSE when some
    // were not, E_FAIL for a malformed or cut body (slices cleared).
    long Finish(std::vector<FoundSlice>& slices);
    // Puts the splitter in the failed state: every later call fails.
    void Refuse();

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

    // Marks the body malformed; gives what a feeder consumes then.
    std::size_t Fail();
    // The objects of a part covering range whose data begins at the body's
    // dataStart: each object not found yet that lies in it is found there.
    void StartPart(const ContentRange& range, unsigned long long dataStart);
    void StartWholeBody();
    // Sorts the objects with a range by first position; suffix ranges become
    // ranges once total, the content's size, is known.
    void SortRanges(std::optional<unsigned long long> total);
    // Whether a part covering range holds some byte an object asks for (true
    // when that cannot be told); from is the first object of byFirst_ that
    // begins at or after the part's first position.
    bool HoldsSomeAsked(const ContentRange& range, std::size_t from) const;
    // Hands out [data, data + size), the part's next bytes.
    void EmitData(const char* data, std::size_t size, const PieceSink* sink);
    // A byte that ends a preamble line that is no delimiter.
    std::size_t NotADelimiter(char c);
    std::size_t FeedPreamble(const char* p, std::size_t n);
    std::size_t FeedSkipLine(const char* p, std::size_t n);
    std::size_t FeedDelimiterTail(const char* p, std::size_t n);
    std::size_t FeedHeaders(const char* p, std::size_t n);
    std::size_t FeedData(const char* p, std::size_t n, const PieceSink* sink);
    std::size_t FeedDelimiter(const char* p, std::size_t n);

    Shape shape_ = Shape::kNone;
    Phase phase_ = Phase::kData;
    bool failed_ = false;
    std::vector<AskedRange> objects_;
    std::vector<FoundSlice> slices_;
    std::vector<std::size_t> byFirst_;               // objects with a known range, by first position
    std::vector<unsigned long long> lastUpTo_;       // the largest last position of byFirst_[0..i]
    bool anyWhole_ = false;                          // some object asks for the whole content
    bool anyUnknown_ = false;                        // some object's range cannot be placed
    std::optional<unsigned long long> total_;        // the content's size the first part gave
    std::optional<unsigned long long> wholeLength_;  // a 200 body's announced length
    std::vector<unsigned long long> partFirst_;      // where each object begins and ends in its part
    std::vector<unsigned long long> partLast_;
    unsigned long long bodyOffset_ = 0;  // bytes of the body fed so far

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
