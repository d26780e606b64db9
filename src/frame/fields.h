// The field vocabulary: the one list of the fields, as compile-time constants.
//
// TAVRIN_FIELDS is the only place where the fields are written down. The
// library's field numbers, kFields, the exported tables of TavrinURLServices
// (frame/field_tables.cpp, which also checks the public EField against it),
// the name lookup of the JSON readers and the key lookup of the URL readers
// are all made from it: adding a field is one line here, and its enumerator
// in the public EField, which cannot include this header and is checked
// against it instead. The operations read these constants, never the
// exported tables, so none can see a table that is not built yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/features.h"

// X(number, name, urlKey, kind) for every field, in field order:
// number   the library's name of the field number (kSource);
// name     the EField enumerator and the JSON property name (source);
// urlKey   the key in an access URL's query, "" when none;
// kind     kText, kNumber (an unsigned number, written and read without
//          quotes) or kArray (a JSON array).
// ticketWrappers holds an array in the answers but is not flagged as one,
// as the exported table has it.
#define TAVRIN_FIELDS(X)                              \
    X(kTenant, tenant, "t", kText)                    \
    X(kSource, source, "s", kText)                    \
    X(kBoid, boid, "id", kText)                       \
    X(kFilename, filename, "f", kText)                \
    X(kFormat, format, "fmt", kText)                  \
    X(kElement, element, "e", kNumber)                \
    X(kVersion, version, "v", kText)                  \
    X(kType, type, "type", kText)                     \
    X(kTimestamp, timestamp, "ts", kText)             \
    X(kSignature, signature, "sgn", kText)            \
    X(kCorrelationID, correlationID, "", kText)       \
    X(kEmptyReason, emptyReason, "", kText)           \
    X(kDerivedVersion, derivedVersion, "", kText)     \
    X(kUpdatedAccessURL, updatedAccessURL, "", kText) \
    X(kTicketWrappers, ticketWrappers, "", kText)     \
    X(kTicket, ticket, "", kText)                     \
    X(kUrl, url, "", kText)                           \
    X(kHeaders, headers, "", kArray)                  \
    X(kName, name, "", kText)                         \
    X(kValue, value, "", kText)                       \
    X(kUrls, urls, "", kArray)                        \
    X(kFiles, files, "", kArray)                      \
    X(kFilesNotFound, filesNotFound, "", kArray)      \
    X(kInaccurateFiles, inaccurateFiles, "", kArray)

namespace tavrin::detail {

enum class FieldKind { kText, kNumber, kArray };

// Field numbers used by name inside the library.
enum Field : unsigned {
#define TAVRIN_FIELD_NUMBER(number, name, urlKey, kind) number,
    TAVRIN_FIELDS(TAVRIN_FIELD_NUMBER)
#undef TAVRIN_FIELD_NUMBER
};

inline constexpr unsigned kFieldCount = 0
#define TAVRIN_FIELD_ONE(number, name, urlKey, kind) +1
    TAVRIN_FIELDS(TAVRIN_FIELD_ONE)
#undef TAVRIN_FIELD_ONE
    ;

struct FieldInfo {
    std::string_view json;  // property name in JSON texts
    std::string_view url;   // key in an access URL's query; empty when none
    bool numeric;           // unsigned number, written and read without quotes
    bool array;             // value is a JSON array
};

inline constexpr std::array<FieldInfo, kFieldCount> kFields = {{
#define TAVRIN_FIELD_INFO(number, name, urlKey, kind) \
    {#name, urlKey, FieldKind::kind == FieldKind::kNumber, FieldKind::kind == FieldKind::kArray},
    TAVRIN_FIELDS(TAVRIN_FIELD_INFO)
#undef TAVRIN_FIELD_INFO
}};

// Every field number is a bit of a 32-bit mask.
static_assert(kFieldCount <= 32);

// The length of the longest JSON name and of the longest URL key.
inline constexpr std::size_t kLongestName = [] {
    std::size_t longest = 0;
    for (const FieldInfo& f : kFields) {
        longest = f.json.size() > longest ? f.json.size() : longest;
    }
    return longest;
}();
inline constexpr std::size_t kLongestURLKey = [] {
    std::size_t longest = 0;
    for (const FieldInfo& f : kFields) {
        longest = f.url.size() > longest ? f.url.size() : longest;
    }
    return longest;
}();

constexpr std::uint32_t Bit(unsigned field) noexcept {
    return std::uint32_t{1} << field;
}

// Calls visit(f) for every field of mask, in field order.
template <class Visit>
void ForEachField(std::uint32_t mask, Visit&& visit) {
    while (mask != 0) {
        visit(CountTrailingZeros(mask));
        mask &= mask - 1;
    }
}

// The members of a requested object: source to type.
inline constexpr std::uint32_t kRequestedObjectMask =
    Bit(kSource) | Bit(kBoid) | Bit(kFilename) | Bit(kFormat) | Bit(kElement) | Bit(kVersion) | Bit(kType);
// The fields an access URL may carry into a request body (all but tenant).
inline constexpr std::uint32_t kRequestFieldMask = kRequestedObjectMask | Bit(kTimestamp) | Bit(kSignature);

}  // namespace tavrin::detail
