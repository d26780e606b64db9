// The field vocabulary as compile-time constants.
//
// The exported tables of TavrinURLServices are made from these, and every
// operation reads these, so no operation can see a table that is not built.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin::detail {

inline constexpr unsigned kFieldCount = 24;

struct FieldInfo {
    std::string_view json;  // property name in JSON texts
    std::string_view url;   // key in an access URL's query; empty when none
    bool numeric;           // unsigned number, written and read without quotes
    bool array;             // value is a JSON array
};

inline constexpr std::array<FieldInfo, kFieldCount> kFields = {{
    {"tenant", "t", false, false},        {"source", "s", false, false},
    {"boid", "id", false, false},         {"filename", "f", false, false},
    {"format", "fmt", false, false},      {"element", "e", true, false},
    {"version", "v", false, false},       {"type", "type", false, false},
    {"timestamp", "ts", false, false},    {"signature", "sgn", false, false},
    {"correlationID", "", false, false},  {"emptyReason", "", false, false},
    {"derivedVersion", "", false, false}, {"updatedAccessURL", "", false, false},
    {"ticketWrappers", "", false, false},  // not flagged, as in the exported table
    {"ticket", "", false, false},         {"url", "", false, false},
    {"headers", "", false, true},         {"name", "", false, false},
    {"value", "", false, false},          {"urls", "", false, true},
    {"files", "", false, true},           {"filesNotFound", "", false, true},
    {"inaccurateFiles", "", false, true},
}};

// Field numbers used by name inside the library.
enum Field : unsigned {
    kTenant = 0,
    kSource = 1,
    kBoid = 2,
    kFilename = 3,
    kFormat = 4,
    kElement = 5,
    kVersion = 6,
    kType = 7,
    kTimestamp = 8,
    kSignature = 9,
    kCorrelationID = 10,
    kEmptyReason = 11,
    kDerivedVersion = 12,
    kUpdatedAccessURL = 13,
    kTicketWrappers = 14,
    kTicket = 15,
    kUrl = 16,
    kHeaders = 17,
    kName = 18,
    kValue = 19,
    kUrls = 20,
    kFiles = 21,
    kFilesNotFound = 22,
    kInaccurateFiles = 23,
};

constexpr std::uint32_t Bit(unsigned field) noexcept {
    return std::uint32_t{1} << field;
}

// Calls visit(f) for every field of mask, in field order.
template <class Visit>
void ForEachField(std::uint32_t mask, Visit&& visit) {
    while (mask != 0) {
        visit(static_cast<unsigned>(__builtin_ctz(mask)));
        mask &= mask - 1;
    }
}

// The fields an access URL may carry into a request body (all but tenant).
inline constexpr std::uint32_t kRequestFieldMask = 0x3FE;
// The members of a requested object: source to type.
inline constexpr std::uint32_t kRequestedObjectMask = 0xFE;

}  // namespace tavrin::detail
