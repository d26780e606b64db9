// Locating the members of one object by field.
#pragma once

#include <cstdint>

#include "frame/fields.h"
#include "json/names.h"
#include "json/scanner.h"

namespace tavrin::detail {

// Value positions of the wanted members of one object, kNpos when absent.
// The first occurrence of a name decides, as a later duplicate is never read.
// Only the entries of fields in found are set, and only those are read:
// clearing both arrays would cost every entry of every answer 48 stores for
// nothing, so the member-init check is silenced here.
struct MemberPositions {             // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::uint32_t found = 0;         // fields located
    std::uint32_t escaped = 0;       // string values holding a backslash
    std::size_t pos[kFieldCount];    // value position
    std::size_t close[kFieldCount];  // closing quote of a string value, else kNpos

    bool Has(unsigned f) const noexcept { return (found & Bit(f)) != 0; }
};

// Finds the wanted members directly inside the object opened at open, in one
// walk. Returns the position of the bracket that closes it, or kNpos.
template <class Char>
std::size_t LocateMembers(View<Char> text, std::size_t open, std::size_t limit, std::uint32_t wanted,
                          MemberPositions& at) {
    return WalkScope(text, open, limit, [&](const MemberSpan& m) {
        const int f = FieldOfName(text.substr(m.nameOpen + 1, m.nameClose - m.nameOpen - 1), m.nameEscaped);
        if (f != kNoField && (Bit(static_cast<unsigned>(f)) & wanted & ~at.found) != 0) {
            at.found |= Bit(static_cast<unsigned>(f));
            at.pos[f] = m.valuePos;
            at.close[f] = m.valueClose;
            at.escaped |= m.valueEscaped ? Bit(static_cast<unsigned>(f)) : 0U;
        }
        return Walk::kContinue;
    });
}

// A visitor for the walks of an object that stops at the first member named
// as field and keeps its value position in result.
template <class Char>
auto FirstMemberNamed(View<Char> text, unsigned field, std::size_t& result) {
    return [text, field, &result](const MemberSpan& m) {
        if (FieldOfName(text.substr(m.nameOpen + 1, m.nameClose - m.nameOpen - 1), m.nameEscaped) !=
            static_cast<int>(field)) {
            return Walk::kContinue;
        }
        result = m.valuePos;
        return Walk::kStop;
    };
}

// The value position of the first member named as field directly inside the
// object opened at open, or kNpos. The walk stops there.
template <class Char>
std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
    std::size_t result = kNpos;
    WalkScope(text, open, limit, FirstMemberNamed(text, field, result));
    return result;
}

}  // namespace tavrin::detail
