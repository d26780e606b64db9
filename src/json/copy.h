// Copying the located members of one object into a record's fields.
#pragma once

#include <cstdint>
#include <optional>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "json/members.h"
#include "json/unescape.h"
#include "json/values.h"
#include "platform/text.h"

namespace tavrin::detail {

// Stores the value of located field f into a text target: a text field from
// a string value (unescaped), a numeric field as the digits of a valid
// unsigned number. Returns whether it was stored. close is the position of
// the object's closing bracket.
template <class T>
bool StoreText(View<typename Text<T>::Char> text, const MemberPositions& at, unsigned f, std::size_t close, T& target) {
    if (kFields[f].numeric) {
        const auto run = NumberValueAt(text, at.pos[f], close);
        if (run) {
            Text<T>::Assign(target, *run);
        }
        return run.has_value();
    }
    const auto value = StringValueAt(text, at, f, close);
    if (value) {
        AssignUnescaped(target, value->raw, value->escaped);
    }
    return value.has_value();
}

// Stores the value of located numeric field f, when it is a valid unsigned number.
template <class Char>
bool StoreNumber(View<Char> text, const MemberPositions& at, unsigned f, std::size_t close,
                 std::optional<unsigned long long>& target) {
    const auto run = NumberValueAt(text, at.pos[f], close);
    if (run) {
        target = *ParseDigits(*run);
    }
    return run.has_value();
}

// Copies the located fields into the text targets; returns the found mask.
template <class T>
std::uint32_t CopyStrings(View<typename Text<T>::Char> text, const MemberPositions& at, std::size_t close,
                          T* const* targets) {
    std::uint32_t found = 0;
    ForEachField(at.found, [&](unsigned f) {
        if (targets[f] != nullptr && StoreText(text, at, f, close, *targets[f])) {
            found |= Bit(f);
        }
    });
    return found;
}

// Copies the located numeric fields into the number targets; returns the found mask.
template <class Char>
std::uint32_t CopyNumbers(View<Char> text, const MemberPositions& at, std::size_t close,
                          std::optional<unsigned long long>* const* targets) {
    std::uint32_t found = 0;
    ForEachField(at.found, [&](unsigned f) {
        if (targets[f] != nullptr && kFields[f].numeric && StoreNumber(text, at, f, close, *targets[f])) {
            found |= Bit(f);
        }
    });
    return found;
}

}  // namespace tavrin::detail
