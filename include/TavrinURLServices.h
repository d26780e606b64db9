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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OskUnicodeString.h"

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
