// The field a member name stands for.
#pragma once

#include <cstring>
#include <string>

#include "frame/fields.h"
#include "json/unescape.h"
#include "platform/char_sets.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr int kNoField = -1;

// The fields of each (name length, first letter), for the name lookup: at
// most two field names share both ("tenant" and "ticket"). 0xFF marks none.
struct NameIndex {
    unsigned char field[17][128][2];
};

inline constexpr NameIndex kNameIndex = [] {
    NameIndex index{};
    for (auto& row : index.field) {
        for (auto& slots : row) {
            slots[0] = slots[1] = 0xFF;
        }
    }
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const std::string_view name = kFields[f].json;
        auto& slots = index.field[name.size()][static_cast<unsigned char>(name[0])];
        slots[slots[0] == 0xFF ? 0 : 1] = static_cast<unsigned char>(f);
    }
    return index;
}();

// The field of an unescaped byte name, by length and letters; the compiler
// turns each fixed-length comparison into a few word compares.
inline int FieldOfByteName(const char* p, std::size_t n) noexcept {
    const auto is = [p](const char* name, std::size_t len, int field) {
        return std::memcmp(p, name, len) == 0 ? field : kNoField;
    };
    switch (n) {
        case 3: return is("url", 3, kUrl);
        case 4:
            switch (p[0]) {
                case 'b': return is("boid", 4, kBoid);
                case 't': return is("type", 4, kType);
                case 'n': return is("name", 4, kName);
                case 'u': return is("urls", 4, kUrls);
                default: return kNoField;
            }
        case 5: return p[0] == 'v' ? is("value", 5, kValue) : is("files", 5, kFiles);
        case 6:
            switch (p[0]) {
                case 's': return is("source", 6, kSource);
                case 'f': return is("format", 6, kFormat);
                case 't': return p[1] == 'e' ? is("tenant", 6, kTenant) : is("ticket", 6, kTicket);
                default: return kNoField;
            }
        case 7:
            switch (p[0]) {
                case 'e': return is("element", 7, kElement);
                case 'v': return is("version", 7, kVersion);
                case 'h': return is("headers", 7, kHeaders);
                default: return kNoField;
            }
        case 8: return is("filename", 8, kFilename);
        case 9: return p[0] == 't' ? is("timestamp", 9, kTimestamp) : is("signature", 9, kSignature);
        case 11: return is("emptyReason", 11, kEmptyReason);
        case 13: return p[0] == 'c' ? is("correlationID", 13, kCorrelationID) : is("filesNotFound", 13, kFilesNotFound);
        case 14:
            return p[0] == 'd' ? is("derivedVersion", 14, kDerivedVersion) : is("ticketWrappers", 14, kTicketWrappers);
        case 15: return is("inaccurateFiles", 15, kInaccurateFiles);
        case 16: return is("updatedAccessURL", 16, kUpdatedAccessURL);
        default: return kNoField;
    }
}

// The field whose JSON name is the name between two quotes, or kNoField;
// escaped tells whether the raw name holds a backslash.
template <class Char>
int FieldOfName(View<Char> raw, bool escaped) noexcept {
    if (escaped) {
        // An escaped name: decode it first. No field name is longer than 16.
        if (raw.size() > 6 * 16) {
            return kNoField;
        }
        std::basic_string<Char> decoded;
        AppendUnescaped(decoded, raw);
        if (decoded.find(Char('\\')) != std::basic_string<Char>::npos) {
            return kNoField;
        }
        return FieldOfName(View<Char>(decoded), false);
    }
    if constexpr (sizeof(Char) == 1) {
        return FieldOfByteName(raw.data(), raw.size());
    }
    const unsigned first = raw.empty() ? 0xFFU : Code(raw[0]);
    if (raw.size() > 16 || first >= 128) {
        return kNoField;
    }
    for (const unsigned f : kNameIndex.field[raw.size()][first]) {
        if (f == 0xFF) {
            break;
        }
        const std::string_view name = kFields[f].json;
        std::size_t i = 1;
        while (i < raw.size() && static_cast<char32_t>(raw[i]) == static_cast<unsigned char>(name[i])) {
            ++i;
        }
        if (i == raw.size()) {
            return static_cast<int>(f);
        }
    }
    return kNoField;
}

}  // namespace tavrin::detail
