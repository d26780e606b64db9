// TavrinURLServices: text transformations around a stored-content web service.
//
// The library reads signed access URLs, builds the JSON bodies of the
// service's URLs, fetch and batch requests, decodes the service's answers into
// plain records and merges batch records that share a download URL into one
// HTTP "Range" request. It does no networking and keeps no state; every
// operation is a static member of TavrinURLServices<T>, where T is the string
// type of the caller's texts. The library exports exactly two instantiations:
// TavrinURLServices<std::string> (texts are bytes, positions byte offsets) and
// TavrinURLServices<OskUnicodeString> (positions are UTF-16 code units).
//
// What holds for every operation below, unless its own comment says more:
// - Results are long codes (tavrin::kOk S_OK, kFalse S_FALSE, kInvalidArg
//   E_INVALIDARG, kFail E_FAIL); tavrin::Failed tells the failures, and
//   tavrin::ResultCodeName and ResultCodeMeaning name them. Each operation's
//   comment lists every code it gives and when. The overloads taking a
//   tavrin::Diagnostic& do exactly what the overload without it does, and
//   also say which input failed and why (tavrin::Reason).
// - Outputs: the request builders and key makers replace their output texts
//   on success and leave them untouched on failure. The decoders append to
//   their vectors and never clear them; on failure they append nothing.
//   MergeBatchAnswer alone replaces its output vector.
// - Texts are taken as they are: URL values are not percent-decoded (a "%20"
//   stays "%20" in records and bodies), and only what JSON requires is
//   escaped in a body (the quote, the backslash, control characters). JSON
//   escapes in an answer's string values are decoded.
// - No input makes an operation throw, crash or read outside its text; only
//   a failure to allocate memory throws (std::bad_alloc and the like).
// - Threads: the library creates none, takes no lock and keeps no state; any
//   number of threads may call any operations at once, as long as no two
//   calls share an output argument. A RangeAnswerSplitter is used by one
//   thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OskUnicodeString.h"
#include "TavrinURLServicesVersion.h"

#if defined(_WIN32)
#if defined(TAVRIN_URL_SERVICES_BUILDING)
#define TAVRIN_URL_SERVICES_API __declspec(dllexport)
#else
#define TAVRIN_URL_SERVICES_API __declspec(dllimport)
#endif
#else
#define TAVRIN_URL_SERVICES_API __attribute__((visibility("default")))
#endif

namespace tavrin {

// Result codes of the Windows convention, sign-extended so that every failure
// is negative whatever the width of long.
inline constexpr long kOk = 0;                                                                  // S_OK
inline constexpr long kFalse = 1;                                                               // S_FALSE
inline constexpr long kInvalidArg = static_cast<long>(static_cast<std::int32_t>(0x80070057U));  // E_INVALIDARG
inline constexpr long kFail = static_cast<long>(static_cast<std::int32_t>(0x80004005U));        // E_FAIL

constexpr bool Succeeded(long result) noexcept {
    return result >= 0;
}
constexpr bool Failed(long result) noexcept {
    return result < 0;
}

// The version of the library actually loaded; a program built against other
// headers sees it differ from kHeaderVersion (TavrinURLServicesVersion.h).
TAVRIN_URL_SERVICES_API Version LoadedVersion() noexcept;

// The name of a result code: "S_OK", "S_FALSE", "E_INVALIDARG", "E_FAIL", or
// "unknown" for any other value. Never null; the text lives as long as the
// library.
[[nodiscard]] TAVRIN_URL_SERVICES_API const char* ResultCodeName(long result) noexcept;
// One line on what a result code means, in general; the Diagnostic of an
// operation says what it means for one call. Never null.
[[nodiscard]] TAVRIN_URL_SERVICES_API const char* ResultCodeMeaning(long result) noexcept;

// Why an operation refused its input. The values keep their numbers in every
// release; new ones are only added at the end.
enum class Reason : std::uint32_t {
    kNone = 0,  // nothing was refused

    // Lists (the request builders).
    kEmptyList = 1,        // the list of inputs is empty
    kListSizesDiffer = 2,  // CreateFetchURLAndBody: correlationIDs has not one entry per URL
    kNoServer = 3,         // every access URL is empty: there is no server to send the request to

    // Access URLs. position, where given, is into the URL.
    kNoScheme = 4,            // no "://"
    kNoHostEnd = 5,           // no "-" after "://" to end the host prefix (position: after "://")
    kNoMarker = 6,            // no "api/v1/rep?"
    kMarkerInHost = 7,        // "api/v1/rep?" begins before the "-" that ends the host prefix (position: "api")
    kMissingField = 8,        // the query lacks one of the pairs s, id, v and type
    kBadElement = 9,          // an "e" value is not an unsigned number of at most 64 bits (position: the value)
    kBadRequestElement = 10,  // an "e" value is not a JSON integer, so it cannot go into a body (position: the value)
    kEmptyKeyValue = 11,      // an access key needs non-empty source, boid, version and type
    kNoKeyName = 12,          // an access key needs an element, or both a file name and a format
    kAmpersandInValue = 13,   // a record's value holds "&", which would read as further pairs of its key

    // Service answers. position, where given, is into the answer.
    kNotAnObject = 14,  // the answer does not begin with "{" after blanks (position: its first other unit)
    kTooLong = 15,      // the answer is longer than 2^31 - 1 code units, past the reach of its positions
    kNoArray = 16,      // the answer's top-level object has no complete array of the records asked for
    kAnswerCut = 17,    // the answer's top-level object does not close: it was cut short (position: its end)

    // Merging batch records (MergeBatchAnswer). index is into batchObjects,
    // or, for a fault of the list of indexes, into that list.
    kRecordsDisagree = 18,  // records of one URL differ in source or boid (index: the later of the two)
    kIndexPastEnd = 19,     // a listed index is past the end of batchObjects (index: its place in the list)
    kIndexRepeated = 20,    // a listed index was listed before (index: its second place in the list)

    // Range answers: ReadRangeAnswerHeader, ReadContentRange, SplitRangeAnswer
    // and RangeAnswerSplitter (Diagnosis). position, where given, is into the
    // line read, the body (SplitRangeAnswer) or the chunk just fed (Feed);
    // index, where given, is an object of the entry (or an asked range).
    kCodedBody = 21,            // a 200 or 206 under a content coding but identity: not the bytes the ranges count
    kMultipartWhole = 22,       // a 200 whose Content-Type is multipart/byteranges
    kNoRangeStatus = 23,        // S_FALSE: the status is neither 200, 206 nor 416; the answer holds no object
    kRangeNotSatisfiable = 24,  // S_FALSE: a 416; the content holds none of the ranges asked
    kObjectsMissing = 25,       // S_FALSE: some objects are not in the answer: ask again (index: the first)
    kNoBoundary = 26,           // a multipart/byteranges type without a usable boundary
    kBadContentRange = 27,      // a Content-Range that is not a satisfied range of bytes within 64 bits
    kPartLength = 28,           // a part's data is not followed by the delimiter where its Content-Range ends
    kPartCut = 29,              // the body ends inside a part's data
    kBodyCut = 30,              // the body ends before its close delimiter, or before the length its head gave
    kUnaskedPart = 31,          // a part holds no byte of the ranges asked
    kRepeatedPart = 32,         // a part gives no object not given before, more often than objects were asked
    kTotalsDisagree = 33,       // parts of one answer give other sizes of the content
    kMoreThanAsked = 34,        // more body than the ranges asked and their framing can take
    kBadFraming = 35,           // the multipart framing is broken (delimiter lines, part headers)
    kHeadConflict = 36,         // a header of the head given again with another value (position: the value)
    kBadContentLength = 37,     // a Content-Length that is not decimal digits within 64 bits (position: the value)
    kNotAHeadLine = 38,         // a line that is neither a status line nor a header line
    kEntryNotFromRecords = 39,  // an object of the entry is not among the records (index: the object)
    kBadAskedRange = 40,        // an asked range is not a range (index: the range)
    kNoBody = 41,               // a null body or chunk of non-zero size
    kNotBegun = 42,             // the splitter is not begun: no Begin, or it failed, finished or was moved from

    // Records before they are sent (CheckSendable). index, where given, is a
    // header of the record; position is into the URL or that header's text.
    kNotHttpURL = 43,      // the URL's scheme is not http or https
    kControlInURL = 44,    // the URL holds a control character or NUL (position: it)
    kBadHeaderName = 45,   // a header name is not an HTTP token (index: the header; position: the unit)
    kBadHeaderValue = 46,  // a header value holds CR, LF or NUL (index: the header; position: the unit)
};

// One line on a reason, in the words of the comments above ("no \"://\"").
// Never null; "unknown reason" for a value this library does not give.
[[nodiscard]] TAVRIN_URL_SERVICES_API const char* ReasonText(Reason reason) noexcept;

// No index, no position.
inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// What an operation taking a Diagnostic& found, replaced on every call: the
// result it returned and, when that is a failure, which input failed and why.
struct Diagnostic {
    long result = kOk;
    Reason reason = Reason::kNone;
    // The entry of the input list that failed (for the request builders; for
    // MergeBatchAnswer, the record in batchObjects, or the place in the list
    // of indexes, as its Reason says); kNoIndex when the failure is not one
    // entry's (an empty list, no server) or the operation reads one text
    // (access URLs, answers).
    std::size_t index = kNoIndex;
    // Where in that input (a URL, an answer) the failure lies, in code units
    // of T; kNoIndex when it lies nowhere in particular.
    std::size_t position = kNoIndex;
};

}  // namespace tavrin

template <class T>
class TAVRIN_URL_SERVICES_API TavrinURLServices {
public:
    // The field vocabulary; bit i of every field mask stands for value i.
    enum class EField : std::uint32_t {
        tenant,
        source,
        boid,
        filename,
        format,
        element,
        version,
        type,
        timestamp,
        signature,
        correlationID,
        emptyReason,
        derivedVersion,
        updatedAccessURL,
        ticketWrappers,
        ticket,
        url,
        headers,
        name,
        value,
        urls,
        files,
        filesNotFound,
        inaccurateFiles,
    };
    static constexpr unsigned kFieldCount = 24;

    // The object an access URL points at: its pairs s, id, f, fmt, v, type
    // (texts, as written in the URL; source lower-cased, type upper-cased by
    // GetRequestedObjectFromURL) and e (element, an unsigned number).
    struct RequestedObject {
        T source;
        T boid;
        T filename;
        T format;
        T version;
        T type;
        std::optional<unsigned long long> element;
    };

    // One entry of a URLs request.
    struct RequestedDerivedObject {
        T source;
        T boid;
        T type;
    };

    struct URLsRequestOptions {
        bool fallback = false;  // true writes "fallback": true into the body
    };

    // One entry of a URLs answer.
    struct URLOnObject : RequestedObject {
        T derivedVersion;
        T url;
    };

    // Members of the fetch body, each written only when not 0 or false:
    // "splitTargetedSize": N, "allowPartial": true, "checkVersion": true.
    struct FetchOptions {
        unsigned long long splitTargetedSize = 0;
        bool allowPartial = false;
        bool checkVersion = false;
    };

    // One ticket-wrapper entry of a fetch answer.
    struct OrvelMedia {
        T url;
        T ticket;
    };

    // One not-found file entry of a fetch answer.
    struct FetchObject : RequestedObject {
        T correlationID;
        T emptyReason;
    };

    // One inaccurate-file entry of a fetch answer.
    struct InaccurateObject : FetchObject {
        T derivedVersion;
        T updatedAccessURL;
    };

    // Members of the batch body, each written only when true:
    // "allowPartial": true, "fallback": true, "checkVersion": true.
    struct BatchOptions {
        bool allowPartial = false;
        bool fallback = false;
        T reservedText;  // carried for callers; no operation reads it
        bool checkVersion = false;
    };

    // One HTTP request header of a batch entry.
    struct HeaderField {
        T name;
        T value;
    };

    // One entry of a batch answer.
    struct DynamicURLOnObject : URLOnObject {
        std::vector<HeaderField> headers;
    };

    // One batch record inside a merged group.
    struct MergedObject {
        std::optional<unsigned long long> element;  // the record's element
        unsigned long long index = 0;               // the record's position in MergeBatchAnswer's input
    };

    // One entry of a merged batch answer: a group or a pass-through record.
    //
    // A group stands for the records listed in objects (one or more, in input
    // order): its fields are those of its first record, except element, which
    // is empty, and its headers, whose "Range" value lists the ranges of all
    // its records when it has more than one. A pass-through entry has empty
    // objects: it is a copy of one record whose byte range could not be read
    // (not exactly one header, or not "Range: bytes=first-last") and that did
    // not open a group (the first record of a URL, and the first after a
    // group that reached maxRangeSize, open one whatever their range); it
    // stands for that record alone and carries no index (find the record by
    // its fields). rangeSize always holds a value: the sum of
    // last - first over the group's ranges, 0 for a pass-through entry and
    // for a group of one record without a readable range.
    struct MergedURLOnObjects : DynamicURLOnObject {
        std::vector<MergedObject> objects;
        std::optional<unsigned long long> rangeSize = 0ULL;
    };

    // Limits of the groups MergeBatchAnswer makes; 0 means no limit.
    struct MergeOptions {
        // The cap on a group's rangeSize (the sum of its records' spans).
        unsigned long long maxRangeSize = 0;
        // The most ranges a group's "Range" value lists (after coalescing).
        unsigned long long maxRanges = 0;
        // The longest "Range" value of a group, in code units, "bytes=" included.
        unsigned long long maxRangeValueLength = 0;
        // Consecutive ranges of a group that touch, overlap or lie within
        // coalesceGap bytes of each other are written as one range.
        bool coalesceRanges = false;
        unsigned long long coalesceGap = 0;

        // Records of one URL that differ in source or boid: false refuses the
        // whole batch with E_INVALIDARG (mergedURLs untouched), as the
        // overload taking maxRangeSize alone always does; true leaves every
        // record of such a URL unmerged, each a pass-through entry at its
        // URL's place in the output, in input order, while the other URLs
        // merge as usual.
        bool isolateDisagreement = false;

        // The records at the indexes (into the merge's batchObjects) whose
        // element is true are kept out of every group: each is a pass-through
        // entry, whatever its headers. Indexes past the end of the vector, or
        // of batchObjects, are not kept apart.
        std::vector<bool> keepApart;

        // true: a pass-through entry lists its record in objects (its element
        // and its index in batchObjects), so that every entry names the
        // records it stands for; its other fields stay its record's, element
        // included. false: objects stays empty, as the overload taking
        // maxRangeSize alone always leaves it.
        bool indexPassThrough = false;

        // true: the Range header name and the "bytes" unit of its value are
        // read without regard to case ("range: Bytes=0-9" merges); false:
        // exactly "Range" and "bytes=", as the overload taking maxRangeSize
        // alone reads them. The splitting of answers reads both in any case.
        bool anyCaseNames = false;

        // With coalesceRanges set, the records of each URL are taken in order
        // of their ranges' first positions (equal positions in input order;
        // then the records without a readable range, in input order), so that
        // touching or nearby ranges are joined whatever the input order: a
        // group's objects, its fields (those of its first record) and its
        // value follow that order. With coalesceRanges false, and in the
        // overload taking maxRangeSize alone, records are taken in input
        // order.
    };

    // The recommended limits, which the tavrin tool's downloads use: a group
    // lists at most 10 ranges in at most 4,000 code units of Range value,
    // which every one of the five servers measured (README) serves whole,
    // and touching or overlapping ranges are written as one. A
    // default-constructed MergeOptions keeps meaning no limit at all.
    [[nodiscard]] static MergeOptions RecommendedMergeOptions();

    // The HTTP answer to one entry of a merged list, as the caller received it.
    struct RangeAnswer {
        int status = 0;  // the HTTP status code
        T contentType;   // the Content-Type value; empty when absent
        T contentRange;  // the Content-Range value; empty when absent

        // The Content-Length value, when known. With a 200, it places suffix
        // ranges ("-length") before the body's end, and a body of another
        // length is malformed (E_FAIL: cut or overlong); absent, a 200 body
        // ends where the caller ends it. Other statuses do not read it.
        std::optional<unsigned long long> contentLength;

        // Private to ReadRangeAnswerHeader, which keeps here between the
        // lines of one head what a folded line (one beginning with a blank)
        // continues: 0 when no header line was read since the status line. A
        // caller that fills the fields itself leaves it 0 and never reads it.
        int continuedField = 0;
    };

    // A RangeAnswer and the rest of the head that tells whether its body can
    // be trusted: the content coding and the validators. ReadRangeAnswerHeader
    // fills it from the head's lines; SplitRangeAnswer and RangeAnswerSplitter
    // split its body under the checked rules (see "Checked splits" below):
    // a coded body refused, a reason for every refusal, completion reported,
    // no more body than asked.
    //
    // Byte ranges count the content as stored, so a body under a content
    // coding cannot be split: an application tells its HTTP client not to ask
    // for codings nor to decode them (libcurl: leave CURLOPT_ACCEPT_ENCODING
    // unset, or send "Accept-Encoding: identity"; a body libcurl decoded no
    // longer has the lengths the head gives), and asks again without a coding
    // when the split refuses one (tavrin::Reason::kCodedBody).
    struct RangeAnswerHead : RangeAnswer {
        // Every Content-Encoding value of the head, in order, as one list
        // joined by ", "; empty when absent. A coding but "identity" (in any
        // case) makes the body other bytes than the content's.
        T contentEncoding;
        T etag;          // the ETag value, as given; empty when absent
        T lastModified;  // the Last-Modified value, as given; empty when absent
    };

    // Reads one line of an HTTP response head into answer, the lines handed
    // over one by one as libcurl's header callback or another client gives
    // them: with or without their CR LF. Reads line; writes answer:
    // - a status line ("HTTP/1.1 206 Partial Content", "HTTP/2 200"): starts
    //   a new answer (every field reset, status set), as after a 100
    //   Continue or a redirect a client hands the next response's head;
    // - "Content-Type" and "Content-Range" (names in any case): the value,
    //   without blanks around it; a folded line continues the header before
    //   it, joined by one space; a header given again with the same value
    //   changes nothing; other headers are skipped;
    // - "Content-Length": decimal digits within 64 bits into contentLength.
    // S_OK for a line read; S_FALSE for the empty line that ends the head
    // (answer unchanged); E_INVALIDARG for a line that is neither (no ":", an
    // empty name or one holding a blank or control character, a status line
    // without a three-digit code, a folded line with no header before it;
    // answer unchanged); E_FAIL when Content-Type, Content-Range or
    // Content-Length comes again with another value, or a Content-Length is
    // not digits (answer unchanged: the response is malformed and should not
    // be split).
    [[nodiscard]] static long ReadRangeAnswerHeader(const T& line, RangeAnswer& answer);
    // The same into a RangeAnswerHead, which also keeps every Content-Encoding
    // line (one list), ETag and Last-Modified (each like Content-Type: again
    // with another value is E_FAIL). The Diagnostic overload says why a line
    // was refused: kNotAHeadLine (E_INVALIDARG), kHeadConflict or
    // kBadContentLength (E_FAIL, position: the value in line).
    [[nodiscard]] static long ReadRangeAnswerHeader(const T& line, RangeAnswerHead& answer);
    [[nodiscard]] static long ReadRangeAnswerHeader(const T& line, RangeAnswerHead& answer,
                                                    tavrin::Diagnostic& diagnostic);

    // A Content-Range value as ReadContentRange reads it.
    struct ContentRange {
        // false for "bytes */total", the form a 416 carries: first and last
        // are 0 and only total is given.
        bool satisfied = true;
        unsigned long long first = 0;             // the part's first byte in the content
        unsigned long long last = 0;              // its last byte: first <= last
        std::optional<unsigned long long> total;  // the content's size (last < total); empty for "*"
    };

    // Reads a Content-Range value: "bytes" in any case, a blank, then
    // "first-last/total", "first-last/*" or "*/total", with blanks around the
    // whole; numbers in decimal digits within 64 bits (20 digits at most, as
    // ReadRangeValue, Content-Length and the splitting of answers read them).
    // The splitting of answers reads every Content-Range with this reader.
    // Reads value; replaces range (reset on failure).
    //   S_OK          a range: first <= last, and last < total when given.
    //   S_FALSE       "bytes */total": no range, the content's size only.
    //   E_INVALIDARG  a value in another unit ("items 0-9/10").
    //   E_FAIL        any other value (last before first, last at or past
    //                 total, no total, a sign, a number past 64 bits).
    [[nodiscard]] static long ReadContentRange(const T& value, ContentRange& range);

    // One range of an HTTP "Range" value, as ReadRangeValue reads it.
    struct ByteRangeSpec {
        enum class Kind {
            closed,  // "first-last": the bytes first to last, both included
            open,    // "first-": from first to the content's end
            suffix,  // "-length": the last length bytes of the content
        };
        Kind kind = Kind::closed;
        unsigned long long first = 0;   // closed and open ranges
        unsigned long long last = 0;    // closed ranges (last >= first)
        unsigned long long length = 0;  // suffix ranges (length > 0)
    };

    // Reads an HTTP "Range" value: "bytes" in any case, "=", and one or more
    // ranges separated by ",", with blanks (space, tab) allowed around each
    // range and around the whole value; empty elements of the list (",,")
    // are skipped. Each range is "first-last" (last >= first), "first-" or
    // "-length" (length > 0), numbers in decimal digits within 64 bits.
    // Reads value; replaces ranges with the ranges in the order written.
    // S_OK when the value is such a list; E_INVALIDARG for any other value
    // (ranges left empty). The merge and the splitting of answers read Range
    // values by this same rule; the merge takes a record's range only when it
    // is one closed range written in digits only (see MergeOptions).
    [[nodiscard]] static long ReadRangeValue(const T& value, std::vector<ByteRangeSpec>& ranges);

    // Where one object's bytes lie in an answer's body.
    struct ObjectSlice {
        bool found = false;             // false: the object's range is not in the answer
        unsigned long long offset = 0;  // into the body
        unsigned long long length = 0;  // may be shorter than asked when the server clamped the end
        unsigned long long first = 0;   // position of the slice's first byte in the resource
    };

    // A run of one object's bytes, seen while an answer's body streams past.
    struct ObjectBytes {
        std::size_t object = 0;               // the object's position in the entry (0 for a pass-through entry)
        unsigned long long objectOffset = 0;  // where these bytes go within the object's own bytes
        const char* data = nullptr;           // inside the chunk just fed
        std::size_t size = 0;
    };

    // Splits the body of one entry's answer fed in chunks as it arrives.
    // Memory stays small whatever the body's size; the bytes of each object
    // are handed out as they pass, in body order. Whatever the chunking, the
    // slices are those SplitRangeAnswer gives for the whole body. Begin starts
    // afresh on every call; a moved-from splitter fails every call.
    //
    // Pieces stream out before they are checked: an object's bytes are final
    // only once it is complete, that is once what follows it has been read
    // and found right (the delimiter line after its part; the body's end for
    // a single part; for a 200, whose body is the content itself, its last
    // byte, or the body's end when that comes first and the head gave no
    // length). Feed with a list of completed objects and
    // IsComplete say which are; AllComplete says that every object of the
    // entry is, so that the reader can stop. Begin is best called at the end
    // of the head (S_FALSE from ReadRangeAnswerHeader): an empty body, a 416
    // without one, then splits like any other.
    class TAVRIN_URL_SERVICES_API RangeAnswerSplitter {
    public:
        RangeAnswerSplitter();
        ~RangeAnswerSplitter();
        RangeAnswerSplitter(RangeAnswerSplitter&& other) noexcept;
        RangeAnswerSplitter& operator=(RangeAnswerSplitter&& other) noexcept;
        RangeAnswerSplitter(const RangeAnswerSplitter&) = delete;
        RangeAnswerSplitter& operator=(const RangeAnswerSplitter&) = delete;

        // Starts on an answer; S_OK, E_INVALIDARG for an entry whose objects
        // are not among batchObjects, E_FAIL for an answer that cannot be split
        // (a multipart type without boundary, a malformed Content-Range).
        [[nodiscard]] long Begin(const MergedURLOnObjects& entry, const std::vector<DynamicURLOnObject>& batchObjects,
                                 const RangeAnswer& answer);
        // Starts on an answer under the checked rules (see "Checked splits"
        // below): as the overload above, and E_FAIL (kCodedBody) for a 200 or
        // 206 under a content coding; S_FALSE (kNoRangeStatus,
        // kRangeNotSatisfiable) for a status that can hold no object, whose
        // body need not be read.
        [[nodiscard]] long Begin(const MergedURLOnObjects& entry, const std::vector<DynamicURLOnObject>& batchObjects,
                                 const RangeAnswerHead& answer);
        // Starts on the answer to the ranges asked, one object per range, in
        // order: slices and pieces index asked. Open ranges ("first-") run to
        // the content's end and suffix ranges are placed once the content's
        // size is known, as for a pass-through entry. The checked rules and
        // results of the overload above; E_INVALIDARG for an empty list
        // (kEmptyList) or one holding no range (a closed range ending before
        // it begins, a suffix of length 0, an unknown kind: kBadAskedRange,
        // index: that range).
        [[nodiscard]] long Begin(const std::vector<ByteRangeSpec>& asked, const RangeAnswerHead& answer);
        // Appends to pieces the object bytes found in chunk (views into it);
        // S_OK, or E_FAIL once the body is found malformed (from then on every
        // call fails, and no byte handed out before can be trusted), or when
        // Begin was not called or failed. E_INVALIDARG for a null chunk of
        // non-zero size (nothing changes).
        [[nodiscard]] long Feed(const char* chunk, std::size_t size, std::vector<ObjectBytes>& pieces);
        // The same, and appends to completed the objects (their positions in
        // the entry) that became complete since the last call that listed
        // them (Begin's included), each once, after their last pieces. A
        // complete object's bytes are final, whatever a later fault says of
        // the rest of the body.
        [[nodiscard]] long Feed(const char* chunk, std::size_t size, std::vector<ObjectBytes>& pieces,
                                std::vector<std::size_t>& completed);
        // Ends the body: slices gets one entry per object of the entry (one for
        // a pass-through entry), offsets counted from the body's first byte.
        // S_OK when every object was found, S_FALSE when some were not, E_FAIL
        // when the body was malformed or cut short (slices left empty). The
        // splitter then waits for the next Begin. Begun under the checked
        // rules with every object complete, the body may end anywhere: S_OK.
        [[nodiscard]] long Finish(std::vector<ObjectSlice>& slices);

        // Whether the object at that position of the entry is complete (false
        // past the entry's end, and before any Begin).
        [[nodiscard]] bool IsComplete(std::size_t object) const noexcept;
        // Whether every object of the entry is complete: nothing more is
        // needed of the body.
        [[nodiscard]] bool AllComplete() const noexcept;
        // The content's complete length as the answer states it, so that a
        // reader can tell whether two answers are of one content before it
        // takes any object as final:
        // - a 200's contentLength and a single part's Content-Range total,
        //   from Begin on;
        // - in a multipart body, the total of the first part that gives one,
        //   from the Feed that reads that part's Content-Range on: before any
        //   object of that part is complete (a later part giving another
        //   total is refused, kTotalsDisagree, and this one stays).
        // Empty while the answer has given none: a multipart body before its
        //   first part, or whose parts so far say "*" (an object complete
        //   then came from such a part); a single part whose total is "*"; a
        //   200 without contentLength (its body's end is no sign of the
        //   content's, since a reader may stop early: the reader that took
        //   the body to its end knows its length); any other status (a 416's
        //   "bytes */total" is read by ReadContentRange); before any Begin,
        //   after a Begin that failed (E_FAIL, E_INVALIDARG), and for a
        //   moved-from splitter.
        // Once given, it stays through a later fault of the body (objects
        // complete before the fault are of that length) and after Finish,
        // until the next Begin.
        [[nodiscard]] std::optional<unsigned long long> ContentLength() const noexcept;
        // What the last call of Begin, Feed or Finish found: its result and,
        // when that is not S_OK, why (tavrin::Reason). For S_FALSE:
        // kObjectsMissing (index: the first object not found), or the status
        // that holds no object (kNoRangeStatus, kRangeNotSatisfiable). For a
        // failure: its reason, index the object it concerns (Begin's
        // E_INVALIDARG), position where in the chunk just fed it was found
        // (Feed); a call that fails because an earlier one did repeats that
        // one's reason without a position.
        [[nodiscard]] tavrin::Diagnostic Diagnosis() const noexcept;

    private:
        struct State;
        State* m_state;
    };

    static const URLsRequestOptions kDefaultRequestOptions;
    static const FetchOptions kDefaultFetchOptions;
    static const BatchOptions kDefaultBatchOptions;

    TavrinURLServices() = default;
    TavrinURLServices(const TavrinURLServices&) = default;
    // The class carries nothing: assignment only returns the object.
    TavrinURLServices& operator=(const TavrinURLServices& other);
    TavrinURLServices& operator=(TavrinURLServices&& other) noexcept;

    // ---- Access URLs: scheme://HOSTPREFIX-rest/.../api/v1/rep?t=&s=&id=&f=&fmt=&e=&v=&type=&ts=&sgn=
    //
    // The query is cut at "&"; a pair is the text up to its first "=" (the
    // key) and after it (the value), blanks around each trimmed; keys are
    // exact ("S" is not "s"); a later pair of a key replaces an earlier one;
    // pairs of other keys are skipped.

    // Reads the object an access URL points at. Reads url; writes hostPrefix
    // (replaced: the text between "://" and the first "-" after it,
    // upper-cased) and the fields of object whose pairs it meets (each
    // replaced as its pair is read, in query order; the others keep what they
    // held: the record is never reset, so pass a fresh one).
    //   S_OK          the URL has "://", a "-" after it, "api/v1/rep?" after
    //                 that "-", and pairs s, id, v and type; every "e" value
    //                 is an unsigned number of at most 64 bits.
    //   E_FAIL        no "://", or no "-" after it (hostPrefix and object
    //                 untouched); or no "api/v1/rep?", or one that begins
    //                 before that "-" (hostPrefix written, object untouched).
    //   E_INVALIDARG  a pair of s, id, v or type is missing, or an "e" value
    //                 is not an unsigned number (reading stops there: the
    //                 pairs before it are stored). hostPrefix is written.
    // Why http://127.0.0.1:8080/x/api/v1/rep?… is refused (E_FAIL, reason
    // kNoHostEnd) while CreateBatchURLAndBody accepts it: the host prefix is
    // the text from "://" to the first "-" after it ("EU" of
    // https://eu-1.example/…), and that URL has no "-" after "://"; the
    // request builders need only "api/v1/rep?". Source is lower-cased and
    // type upper-cased; no value is percent-decoded.
    [[nodiscard]] static long GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object);
    [[nodiscard]] static long GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object,
                                                        tavrin::Diagnostic& diagnostic);

    // The canonical access key of an object, the same whatever the URL's
    // host, tenant, timestamp, signature, pair order and case of source and
    // type: "/api/v1/rep?s=SOURCE&id=BOID[&f=FILENAME][&fmt=FORMAT][&e=ELEMENT]&v=VERSION&type=TYPE",
    // source lower-cased, type upper-cased, f and fmt written when not empty,
    // e when element holds a value. The case mapping is T's: ASCII letters
    // only, byte by byte, for std::string; OskUnicodeString's own (Latin-1
    // letters too) for OskUnicodeString, so that keys of sources and types
    // with other letters differ between the two ("Ärchive" stays "Ärchive"
    // narrow and becomes "ärchive" in UTF-16). Reads object; replaces
    // accessKey.
    //   S_OK          the key was written.
    //   E_INVALIDARG  source, boid, version or type is empty; or element is
    //                 empty and filename or format is; or a value holds "&"
    //                 (it would read as further pairs). accessKey untouched.
    [[nodiscard]] static long GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey);
    [[nodiscard]] static long GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey,
                                                              tavrin::Diagnostic& diagnostic);

    // The key of the object an access URL points at: the key that
    // GetAccessKeyFromRequestedObject makes of the record that
    // GetRequestedObjectFromURL reads from url, without making the record.
    // Reads url; replaces accessKey (url and accessKey may be one string).
    //   S_OK          the key was written.
    //   E_FAIL        as GetRequestedObjectFromURL gives it.
    //   E_INVALIDARG  as GetRequestedObjectFromURL gives it, or as
    //                 GetAccessKeyFromRequestedObject gives it for the record
    //                 (an empty s, id, v or type value; neither "e" nor both
    //                 "f" and "fmt"). accessKey untouched on every failure.
    [[nodiscard]] static long GetAccessKeyFromURL(const T& url, T& accessKey);
    [[nodiscard]] static long GetAccessKeyFromURL(const T& url, T& accessKey, tavrin::Diagnostic& diagnostic);

    // Whether the fetch request may ask for url: false when url holds a type
    // pair whose value begins with "av" ("&type=av…" or "api/v1/rep?type=av…",
    // ASCII letters in any case), whose representation the fetch request does
    // not serve. It looks for that text only and checks nothing else: any
    // other text is compatible, one that is no access URL at all ("not a
    // url", "") included, so read the URL with GetRequestedObjectFromURL
    // first to know it is one.
    [[nodiscard]] static bool IsURLFetchCompatible(const T& url);

    // ---- URLs request: the URLs of the derived objects of business objects.

    // The body of a URLs request, sent by the application to a URL of its own
    // (the library does not make it) as a POST with Content-Type
    // application/json:
    //   {"files":[{"source":"S", "boid":"B", "type":"T"}, …]}
    // with , "fallback": true before the last "}" when options.fallback is
    // set. One object per entry, in order; texts written as they are, only
    // JSON's escapes added. Reads derivedObjects and options; replaces body.
    //   S_OK          the body was written.
    //   E_INVALIDARG  derivedObjects is empty (body untouched).
    [[nodiscard]] static long CreateURLsRequestBody(const std::vector<RequestedDerivedObject>& derivedObjects, T& body,
                                                    const URLsRequestOptions& options);
    [[nodiscard]] static long CreateURLsRequestBody(const std::vector<RequestedDerivedObject>& derivedObjects, T& body,
                                                    const URLsRequestOptions& options, tavrin::Diagnostic& diagnostic);

    // The records of a URLs answer, {"urls":[{…}, …], …}: one URLOnObject per
    // entry of the top-level "urls" array holding at least one of source,
    // boid, filename, format, element, version, type and url (others are
    // skipped); derivedVersion is read as well. element is read only when it is a plain non-negative integer
    // of at most 64 bits; any other number (2.5, 1e3, -1, 12abc) leaves it
    // empty. Reads answer; appends to urlObjects.
    //   S_OK          the array was read (it may be empty).
    //   E_INVALIDARG  the answer does not begin with "{" after blanks, or is
    //                 longer than 2^31 - 1 code units.
    //   E_FAIL        no complete top-level "urls" array, or the top-level
    //                 object does not close (the answer was cut short).
    // Nothing is appended on failure.
    [[nodiscard]] static long DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects);
    [[nodiscard]] static long DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects,
                                                      tavrin::Diagnostic& diagnostic);

    // ---- Fetch request: tickets for the representations of access URLs.

    // The URL and body of a fetch request, sent as a POST with Content-Type
    // application/json. url is the text of the first non-empty access URL
    // before its "api/v1/rep?", then "api/v1/fetch" (the whole request goes
    // to that server, whatever the others name). The body is
    //   {"files":[{"source":"S", "boid":"B", …, "correlationID":"C"}, …]}
    // with one object per URL, in order: each pair s, id, f, fmt, e, v,
    // type, ts, sgn of its query, in query order and as written (repeated
    // pairs repeated; "t" and other keys left out; e written as a number),
    // then "correlationID":"correlationIDs[i]"; an empty URL gives {} (its
    // correlation ID is not written: the entry keeps its place). Then
    // the members of options (FetchOptions) and "}". Texts go in unchanged
    // (a percent-encoded value stays percent-encoded), only JSON's escapes
    // added. Reads urls, correlationIDs and options; replaces url and body.
    //   S_OK          both were written.
    //   E_INVALIDARG  urls is empty, correlationIDs has not one entry per
    //                 URL, every URL is empty, or an "e" value is not a JSON
    //                 integer (0, or 1 to 9 then digits, at most 64 bits).
    //   E_FAIL        a non-empty URL lacks "api/v1/rep?".
    // One refused URL fails the whole request, the first in the list
    // deciding the code; url and body are untouched on every failure. The
    // Diagnostic overload names that URL's index and the refused value's
    // position.
    [[nodiscard]] static long CreateFetchURLAndBody(const std::vector<T>& urls, const std::vector<T>& correlationIDs,
                                                    T& url, T& body, const FetchOptions& options);
    [[nodiscard]] static long CreateFetchURLAndBody(const std::vector<T>& urls, const std::vector<T>& correlationIDs,
                                                    T& url, T& body, const FetchOptions& options,
                                                    tavrin::Diagnostic& diagnostic);

    // The records of a fetch answer: an OrvelMedia per entry of the
    // top-level "ticketWrappers" array holding a url or ticket, a FetchObject
    // per entry of "filesNotFound" holding one of the requested object's
    // fields, and, with inaccurateObjects, an InaccurateObject per such entry
    // of "inaccurateFiles" (the overload without it reads no
    // "inaccurateFiles"). element as DecodeURLsRequestAnswer reads it. Reads
    // answer; appends to each vector.
    //   S_OK          at least one of the arrays read was there and complete.
    //   E_INVALIDARG  as DecodeURLsRequestAnswer.
    //   E_FAIL        none of the arrays read is there complete, or the
    //                 top-level object does not close (cut short).
    // Nothing is appended to any vector on failure.
    [[nodiscard]] static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                                std::vector<FetchObject>& objects);
    [[nodiscard]] static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                                std::vector<FetchObject>& objects,
                                                std::vector<InaccurateObject>& inaccurateObjects);
    [[nodiscard]] static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                                std::vector<FetchObject>& objects, tavrin::Diagnostic& diagnostic);
    [[nodiscard]] static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                                std::vector<FetchObject>& objects,
                                                std::vector<InaccurateObject>& inaccurateObjects,
                                                tavrin::Diagnostic& diagnostic);

    // ---- Batch request: a download URL and headers per representation.

    // The URL and body of a batch request, sent as a POST with Content-Type
    // application/json. url is the text of the first non-empty access URL
    // before its "api/v1/rep?", then "api/v1/reps": for
    // https://eu-1.example/store/api/v1/rep?… it is
    // https://eu-1.example/store/api/v1/reps, and the whole request goes to
    // that server whatever the others name. The body is
    //   {"files":[{"source":"S", "boid":"B", …}, …]}
    // with the file objects of CreateFetchURLAndBody, without correlation IDs
    // (an empty URL gives {}), then the members of options (BatchOptions) and
    // "}". Only "api/v1/rep?" is needed of a URL: a host without the "-"
    // GetRequestedObjectFromURL asks for is accepted. Reads urls and options;
    // replaces url and body.
    //   S_OK          both were written.
    //   E_INVALIDARG  urls is empty, every URL is empty, or an "e" value is
    //                 not a JSON integer.
    //   E_FAIL        a non-empty URL lacks "api/v1/rep?".
    // One refused URL fails the whole request, the first in the list
    // deciding the code; url and body are untouched on every failure. The
    // Diagnostic overload names that URL's index and the refused value's
    // position.
    [[nodiscard]] static long CreateBatchURLAndBody(const std::vector<T>& urls, T& url, T& body,
                                                    const BatchOptions& options);
    [[nodiscard]] static long CreateBatchURLAndBody(const std::vector<T>& urls, T& url, T& body,
                                                    const BatchOptions& options, tavrin::Diagnostic& diagnostic);

    // The records of a batch answer: a DynamicURLOnObject per entry of the
    // top-level "files" array holding one of the requested object's fields
    // or url (an entry with only headers is skipped); its "headers" array
    // gives a HeaderField per entry holding a name or value, in order. element as DecodeURLsRequestAnswer
    // reads it. Reads answer; appends to batchObjects.
    //   S_OK          the array was read (it may be empty).
    //   E_INVALIDARG  as DecodeURLsRequestAnswer.
    //   E_FAIL        no complete top-level "files" array, or the top-level
    //                 object does not close (cut short).
    // Nothing is appended on failure.
    [[nodiscard]] static long DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects);
    [[nodiscard]] static long DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects,
                                                tavrin::Diagnostic& diagnostic);

    // Merges the records of a batch answer that share a download URL into
    // groups, each one download whose "Range" value lists its records' byte
    // ranges after "bytes=", joined by "," in input order (see
    // MergedURLOnObjects for groups and pass-through entries). A group takes
    // records of its URL while the sum of their spans stays within
    // maxRangeSize (0: no cap); a record that would pass it starts the next
    // group. Entries come URL by URL, URLs in the order of T's <. Reads
    // batchObjects; replaces mergedURLs (unlike the decoders, it does not
    // append).
    //   S_OK          at least one entry stands for two or more records.
    //   S_FALSE       nothing was merged: every entry stands for one record
    //                 (an empty batchObjects too, giving no entry); mergedURLs
    //                 is still replaced, and its entries may be downloaded as
    //                 they are.
    //   E_INVALIDARG  two records of one URL differ in source or boid;
    //                 mergedURLs is untouched.
    static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                 std::vector<MergedURLOnObjects>& mergedURLs, unsigned long long maxRangeSize);
    // The same merge under several limits; with only maxRangeSize set it gives
    // exactly what the overload above gives.
    static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                 std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options);
    // The same merge, and on E_INVALIDARG which record refused the batch:
    // reason kRecordsDisagree, index the first record (in input order) whose
    // source or boid differs from that of the first record of its URL. On
    // success the Diagnostic holds the result and no reason. Telling the
    // record costs nothing until the merge has refused.
    [[nodiscard]] static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                               std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options,
                                               tavrin::Diagnostic& diagnostic);

    // The merge of some records only: those of batchObjects at the indexes
    // of records, read in the order records lists them (as if they were the
    // whole input in that order). Every index in the entries (objects'
    // index, keepApart) is an index into batchObjects, so a retry round over
    // a few records keeps the index space of the first round. Reads
    // batchObjects, records and options; replaces mergedURLs. S_OK when
    // mergedURLs ends with fewer entries than records lists, S_FALSE when
    // with as many (nothing merged; an empty list included), E_INVALIDARG for
    // an index past the end of batchObjects or listed twice, or for records
    // of one URL that disagree in source or boid unless
    // options.isolateDisagreement is set (mergedURLs untouched on
    // E_INVALIDARG).
    static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                 const std::vector<unsigned long long>& records,
                                 std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options);
    // The same, and on E_INVALIDARG why: kIndexPastEnd or kIndexRepeated for
    // the first fault of records (index: its place in records), else
    // kRecordsDisagree (index: the record in batchObjects, the first in the
    // order records lists them whose source or boid differs from that of the
    // first listed record of its URL).
    [[nodiscard]] static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                               const std::vector<unsigned long long>& records,
                                               std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options,
                                               tavrin::Diagnostic& diagnostic);

    // Whether a record (or a merged entry) may be sent as it stands: the
    // check an application runs before it hands one to its HTTP client, since
    // a service's answer must not change what the request means. Its url
    // begins with "http://" or "https://" (in any case) and holds no control
    // character (a unit below 0x20, or 0x7F; a NUL would cut the URL where a
    // client reads it); every header name is an HTTP token and no header
    // value holds CR, LF or NUL (each would end the header line there and
    // begin another). The decoders and the merge pass records on as they
    // read them. Reads record.
    //   S_OK          it may be sent.
    //   E_INVALIDARG  it may not. The Diagnostic overload says why, the
    //                 first fault in the order above: kNotHttpURL,
    //                 kControlInURL (position: into url), kBadHeaderName or
    //                 kBadHeaderValue (index: the header; position: into its
    //                 name or value).
    [[nodiscard]] static long CheckSendable(const DynamicURLOnObject& record);
    [[nodiscard]] static long CheckSendable(const DynamicURLOnObject& record, tavrin::Diagnostic& diagnostic);

    // Range answers. Where each object of one merged entry (a group, or a
    // pass-through entry, which stands for its one record) lies in the body of
    // the entry's HTTP answer: a 206 multipart/byteranges or single-part body,
    // or a 200 whole body. slices gets one entry per object, in the order of
    // entry.objects (one for a pass-through entry). S_OK when every object was
    // found, S_FALSE when some were not (a 416 or another status: none),
    // E_INVALIDARG for an entry whose objects are not among batchObjects (an
    // index past its end, or a group of several records one of which has no
    // readable range) or a null body of non-zero size, E_FAIL for a malformed
    // answer (slices left empty).
    //
    // Each object asks for the range of the record at its index; a
    // pass-through entry (and a group of one record without a readable
    // range) asks for the range of its own "Range" header, or, when that
    // cannot be read, for the whole body of a 200 or single-part 206 (a
    // multipart answer never holds it). An
    // object is found in the first part, in body order, whose Content-Range
    // holds it; when the content's size is known, an object running past its
    // end is taken up to the end. A 200 body is the content from position 0.
    [[nodiscard]] static long SplitRangeAnswer(const MergedURLOnObjects& entry,
                                               const std::vector<DynamicURLOnObject>& batchObjects,
                                               const RangeAnswer& answer, const char* body, std::size_t bodySize,
                                               std::vector<ObjectSlice>& slices);
    // The same split under the checked rules (below), which a
    // RangeAnswerHead carries; the Diagnostic overload says why an object is
    // missing (S_FALSE) or the answer refused: the reasons of
    // RangeAnswerSplitter::Diagnosis, position into body.
    [[nodiscard]] static long SplitRangeAnswer(const MergedURLOnObjects& entry,
                                               const std::vector<DynamicURLOnObject>& batchObjects,
                                               const RangeAnswerHead& answer, const char* body, std::size_t bodySize,
                                               std::vector<ObjectSlice>& slices);
    [[nodiscard]] static long SplitRangeAnswer(const MergedURLOnObjects& entry,
                                               const std::vector<DynamicURLOnObject>& batchObjects,
                                               const RangeAnswerHead& answer, const char* body, std::size_t bodySize,
                                               std::vector<ObjectSlice>& slices, tavrin::Diagnostic& diagnostic);

    // What SplitRangeAnswer and RangeAnswerSplitter check and read, in
    // detail. Header names ("Range" of a record or entry, "Content-Range" of
    // a part) are compared without regard to case, as is the "bytes" unit;
    // Range values are read as ReadRangeValue reads them. What an object asks:
    // - a group's object: its record's one closed range;
    // - a pass-through entry (or a group of one record without such a range):
    //   its first header named Range: one closed range; "first-" (from first
    //   to the content's end); "-length" (the last length bytes: placed only
    //   in a 206 whose Content-Range gives the content's size, or in a 200
    //   whose contentLength is set; never in a 200 without it, whose size is
    //   known only at its end); several ranges: found in
    //   no answer (S_FALSE); a value that cannot be read, or no Range header:
    //   the whole content (a 200 body, or a single-part 206 covering
    //   position 0 to the content's end, or from position 0 when its
    //   Content-Range gives the size as "*").
    // An answer other than asked is malformed (E_FAIL, from Begin for a
    // single part and a 200, from Feed for a multipart part): a 206 part
    // holding no byte of any range its entry's objects ask (not checked for
    // an entry whose object asks the whole content, several ranges, or a
    // suffix before the size is known), parts of one answer whose
    // Content-Range totals differ, and a 200 whose Content-Type is
    // multipart/byteranges (range framing is never sliced as content). A
    // part holding only some of an object's range does not hold the object.
    //
    // Checked splits: SplitRangeAnswer and RangeAnswerSplitter::Begin given a
    // RangeAnswerHead, and Begin given asked ranges, also hold to these rules.
    // - A 200 or 206 whose contentEncoding names a coding but identity is
    //   refused (E_FAIL, kCodedBody): its bytes are not those the ranges
    //   count.
    // - A status other than 200 and 206 gives S_FALSE from Begin already,
    //   with kRangeNotSatisfiable for a 416 and kNoRangeStatus for any other
    //   (404, 500: the object is not there, or not now), told apart from an
    //   answer that left out ranges (kObjectsMissing: ask again for those).
    // - A 206 holds no more than was asked: a part (a single one included)
    //   that gives no object not given before is refused (kRepeatedPart),
    //   unless objects were asked as often (the same range asked twice comes
    //   twice); a part reaching before the first position asked or past the
    //   last (the content's end when that comes first) is refused
    //   (kMoreThanAsked), as is an epilogue of more than 16 KiB after the
    //   close delimiter. Where what an object asks cannot be placed (the
    //   whole content, several ranges, a suffix or an open range before the
    //   size is known) these two are not checked. A 200 body is the
    //   content: the bytes after the last asked are the content's, neither
    //   handed out nor refused.
    // - Once every object is complete, the body may end anywhere: Finish
    //   gives S_OK (a 200 shorter than its Content-Length too). Bytes fed
    //   after that are still checked, and a fault among them fails the
    //   answer (the objects already complete stay right).
    //
    // ReadRangeValue, ReadContentRange, ReadRangeAnswerHeader, CheckSendable
    // and the merges keep no state but their arguments: any number of
    // threads may call them at once, each with its own outputs.

private:
    // Lets the library's own tests reach the private operations.
    friend struct TavrinURLServicesTestAccess;

    static bool GetURLField(const T& pair, unsigned fieldMask, EField& field, T& value);
    static T GetJSONField(const T& pair, unsigned fieldMask);
    static int GetJSONPropertyValue(const T& json, unsigned limit, unsigned namePos, unsigned nameLen);
    static int SearchJSONPropertyInScope(const T& json, unsigned scopeStart, int& scopeEnd, EField field);
    static int GetJSONNextArrayObject(const T& json, unsigned arrayStart, int& arrayEnd, unsigned previous);
    static unsigned CopyJSONPropertyStringValuesInScope(const T& json, unsigned scopeStart, int& scopeEnd,
                                                        T* const* const targets);
    static unsigned CopyJSONPropertyNumberValuesInScope(const T& json, unsigned scopeStart, int& scopeEnd,
                                                        std::optional<unsigned long long>* const* const targets);

    static const T s_JSONField[kFieldCount];
    static const std::uint32_t s_JSONFieldLen[kFieldCount];
    static const T s_URLField[kFieldCount];
    static const bool s_NumericField[kFieldCount];
    static const bool s_ArrayField[kFieldCount];
};

extern template class TavrinURLServices<std::string>;
extern template class TavrinURLServices<OskUnicodeString>;
