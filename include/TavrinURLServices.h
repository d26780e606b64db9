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

    // The object an access URL points at.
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
        bool fallback = false;
    };

    // One entry of a URLs answer.
    struct URLOnObject : RequestedObject {
        T derivedVersion;
        T url;
    };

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
        std::optional<unsigned long long> element;
        unsigned long long index = 0;
    };

    // One entry of a merged batch answer: a group or a pass-through record.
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
    };

    // The HTTP answer to one entry of a merged list, as the caller received it.
    struct RangeAnswer {
        int status = 0;  // the HTTP status code
        T contentType;   // the Content-Type value; empty when absent
        T contentRange;  // the Content-Range value; empty when absent
    };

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
    class RangeAnswerSplitter {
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
        long Begin(const MergedURLOnObjects& entry, const std::vector<DynamicURLOnObject>& batchObjects,
                   const RangeAnswer& answer);
        // Appends to pieces the object bytes found in chunk (views into it);
        // S_OK, or E_FAIL once the body is found malformed (from then on every
        // call fails, and no byte handed out before can be trusted), or when
        // Begin was not called or failed. E_INVALIDARG for a null chunk of
        // non-zero size (nothing changes).
        long Feed(const char* chunk, std::size_t size, std::vector<ObjectBytes>& pieces);
        // Ends the body: slices gets one entry per object of the entry (one for
        // a pass-through entry), offsets counted from the body's first byte.
        // S_OK when every object was found, S_FALSE when some were not, E_FAIL
        // when the body was malformed or cut short (slices left empty). The
        // splitter then waits for the next Begin.
        long Finish(std::vector<ObjectSlice>& slices);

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

    // Access URLs.
    static long GetRequestedObjectFromURL(const T& url, T& hostPrefix, RequestedObject& object);
    static long GetAccessKeyFromRequestedObject(const RequestedObject& object, T& accessKey);
    static long GetAccessKeyFromURL(const T& url, T& accessKey);
    static bool IsURLFetchCompatible(const T& url);

    // URLs request.
    static long CreateURLsRequestBody(const std::vector<RequestedDerivedObject>& derivedObjects, T& body,
                                      const URLsRequestOptions& options);
    static long DecodeURLsRequestAnswer(const T& answer, std::vector<URLOnObject>& urlObjects);

    // Fetch request.
    static long CreateFetchURLAndBody(const std::vector<T>& urls, const std::vector<T>& correlationIDs, T& url, T& body,
                                      const FetchOptions& options);
    static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias, std::vector<FetchObject>& objects);
    static long DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias, std::vector<FetchObject>& objects,
                                  std::vector<InaccurateObject>& inaccurateObjects);

    // Batch request.
    static long CreateBatchURLAndBody(const std::vector<T>& urls, T& url, T& body, const BatchOptions& options);
    static long DecodeBatchAnswer(const T& answer, std::vector<DynamicURLOnObject>& batchObjects);
    static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                 std::vector<MergedURLOnObjects>& mergedURLs, unsigned long long maxRangeSize);
    // The same merge under several limits; with only maxRangeSize set it gives
    // exactly what the overload above gives.
    static long MergeBatchAnswer(const std::vector<DynamicURLOnObject>& batchObjects,
                                 std::vector<MergedURLOnObjects>& mergedURLs, const MergeOptions& options);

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
    static long SplitRangeAnswer(const MergedURLOnObjects& entry, const std::vector<DynamicURLOnObject>& batchObjects,
                                 const RangeAnswer& answer, const char* body, std::size_t bodySize,
                                 std::vector<ObjectSlice>& slices);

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
