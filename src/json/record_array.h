// Reading an array of objects into records.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "json/copy.h"

namespace tavrin::detail {

// A record type's reading: which fields fill which members of a record, and
// an optional reader for what the copies cannot fill (an array inside the
// entry). Reading is a class with
//     template <class T, class Record> static void Bind(Record&, Targets<T>&);
//     template <class T, class Record>
//     static std::uint32_t ReadExtra(View, const MemberPositions&, Record&);
//     static constexpr std::uint32_t kExtraFields;   // fields ReadExtra needs located
template <class T, class Record, class Reading>
bool ReadArrayAt(View<typename Text<T>::Char> text, std::size_t open, std::uint32_t selection,
                 std::vector<Record>& records);

// Reads the array held by member arrayField of the object opened at
// scopeStart (scope closing at or before scopeEnd). Returns whether the array
// is present: a direct member of the scope whose value is an array that
// closes. Only then are records appended, one per object element that yields
// a field of the selection mask, in array order. The walk ends at the first
// element that is not an object.
template <class T, class Record, class Reading>
bool ReadRecordArray(View<typename Text<T>::Char> text, std::size_t scopeStart, std::size_t scopeEnd,
                     unsigned arrayField, std::uint32_t selection, std::vector<Record>& records) {
    const std::size_t p = LocateMember(text, scopeStart, scopeEnd, arrayField);
    if (p == kNpos || p <= scopeStart || p >= scopeEnd) {
        return false;
    }
    return ReadArrayAt<T, Record, Reading>(text, p, selection, records);
}

template <class T, class Record, class Reading>
bool ReadArrayAt(View<typename Text<T>::Char> text, std::size_t open, std::uint32_t selection,
                 std::vector<Record>& records) {
    if (open >= text.size() || text[open] != '[') {
        return false;
    }
    const std::size_t arrayEnd = FindMatchingClose(text, open, text.size());
    if (arrayEnd == kNpos) {
        return false;  // a cut answer: nothing of it is taken
    }
    std::size_t e = SkipBlanksForward(text, open + 1, arrayEnd);
    while (e < arrayEnd && text[e] == '{') {
        Targets<T> targets;
        Record& record = records.emplace_back();
        Reading::Bind(record, targets);
        MemberPositions at;
        const std::size_t entryEnd = LocateMembers(text, e, arrayEnd, targets.Wanted() | Reading::kExtraFields, at);
        if (entryEnd == kNpos) {
            records.pop_back();  // cannot happen inside a closed array
            break;
        }
        std::uint32_t found = CopyStrings<T>(text, at, entryEnd, targets.strings);
        found |= CopyNumbers(text, at, entryEnd, targets.numbers);
        found |= Reading::template ReadExtra<T>(text, at, record);
        if ((found & selection) == 0) {
            records.pop_back();
        }
        if (text[entryEnd] != '}') {
            break;  // "{" closed by "]": the element is malformed, the walk ends
        }
        const std::size_t comma = SkipBlanksForward(text, entryEnd + 1, arrayEnd);
        if (comma >= arrayEnd || text[comma] != ',') {
            break;
        }
        e = SkipBlanksForward(text, comma + 1, arrayEnd);
    }
    return true;
}

// The reading of a record type that needs no extra reader.
struct NoExtra {
    static constexpr std::uint32_t kExtraFields = 0;
    template <class T, class Record>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> /*text*/, const MemberPositions& /*at*/,
                                   Record& /*record*/) {
        return 0;
    }
};

// The position of the "{" that opens an answer, after leading blanks; kNpos
// when the answer does not begin with an object or is too long for the
// 32-bit positions of the interface.
template <class Char>
std::size_t OpenAnswer(View<Char> answer) noexcept {
    if (answer.size() > static_cast<std::size_t>(INT_MAX)) {
        return kNpos;
    }
    const std::size_t q = SkipBlanksForward(answer, 0, answer.size());
    return q < answer.size() && answer[q] == '{' ? q : kNpos;
}

// Binds the fields every object record begins with.
template <class T, class Record>
void BindRequestedObject(Record& record, Targets<T>& targets) {
    targets.strings[kSource] = &record.source;
    targets.strings[kBoid] = &record.boid;
    targets.strings[kFilename] = &record.filename;
    targets.strings[kFormat] = &record.format;
    targets.strings[kVersion] = &record.version;
    targets.strings[kType] = &record.type;
    targets.numbers[kElement] = &record.element;
}

}  // namespace tavrin::detail
