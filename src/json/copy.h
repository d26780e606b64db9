// Copying the located members of one object into a record's fields.
#pragma once

#include <cstdint>
#include <optional>

#include "json/values.h"

namespace tavrin::detail {

// Target tables: one pointer per field, null for a field not wanted.
template <class T>
struct Targets {
    T* strings[kFieldCount] = {};
    std::optional<unsigned long long>* numbers[kFieldCount] = {};

    std::uint32_t Wanted() const noexcept {
        std::uint32_t mask = 0;
        for (unsigned f = 0; f < kFieldCount; ++f) {
            if (strings[f] != nullptr || (numbers[f] != nullptr && kFields[f].numeric)) {
                mask |= Bit(f);
            }
        }
        return mask;
    }
};

// Copies the string targets: a text field from a string value (unescaped), a
// numeric field as the digits of a valid unsigned number. Returns the found
// mask. close is the position of the object's closing bracket.
template <class T>
std::uint32_t CopyStrings(View<typename Text<T>::Char> text, const MemberPositions& at, std::size_t close,
                          T* const* targets) {
    std::uint32_t found = 0;
    for (unsigned f = 0; f < kFieldCount; ++f) {
        if (targets[f] == nullptr || at.pos[f] == kNpos) {
            continue;
        }
        if (kFields[f].numeric) {
            if (const auto run = NumberValueAt(text, at.pos[f], close)) {
                Text<T>::Assign(*targets[f], *run);
                found |= Bit(f);
            }
        } else if (const auto raw = StringValueAt(text, at.pos[f], close)) {
            AssignUnescaped(*targets[f], *raw);
            found |= Bit(f);
        }
    }
    return found;
}

// Copies the numeric targets from valid unsigned numbers; returns the found mask.
template <class Char>
std::uint32_t CopyNumbers(View<Char> text, const MemberPositions& at, std::size_t close,
                          std::optional<unsigned long long>* const* targets) {
    std::uint32_t found = 0;
    for (unsigned f = 0; f < kFieldCount; ++f) {
        if (targets[f] == nullptr || !kFields[f].numeric || at.pos[f] == kNpos) {
            continue;
        }
        if (const auto run = NumberValueAt(text, at.pos[f], close)) {
            *targets[f] = *ParseDigits(*run);
            found |= Bit(f);
        }
    }
    return found;
}

}  // namespace tavrin::detail
