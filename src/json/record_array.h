// Reading an array of objects into records.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <TavrinURLServices.h>

#include "json/copy.h"
#include "json/scans.h"

namespace tavrin::detail {

// A record type's reading says which member of a record each field fills,
// and what an extra reader adds (an array inside the entry). Reading is a
// class with
//     static constexpr std::uint32_t kTextFields, kNumberFields, kExtraFields;
//     template <class T, class Record> static T& TextField(Record&, unsigned f);
//     template <class Record> static std::optional<unsigned long long>& NumberField(Record&, unsigned f);
//     template <class T, class Record, class Scan>
//     static std::uint32_t ReadExtra(View, const MemberPositions&, Record&, Scan&);
// Scan is how the text is walked (json/scans.h). arrayClose, when given,
// receives the position of the bracket that closes the array when it is
// present.
template <class T, class Record, class Reading, class Scan>
bool ReadArrayAt(View<typename Text<T>::Char> text, std::size_t open, std::uint32_t selection,
                 std::vector<Record>& records, Scan& scan, std::size_t* arrayClose = nullptr);

// After this many entries of an array, the output vector is given room for
// the rest at once, estimated from the bytes those entries took.
inline constexpr std::size_t kEntriesBeforeReserving = 8;

// Makes room for the entries that the remaining text holds if they are as
// long as the first ones; never more than one record for every 128 units, so
// that a text of short entries followed by long ones costs little memory.
template <class Records>
void ReserveForRest(Records& records, std::size_t remaining, std::size_t taken) {
    const std::size_t stride = taken / (kEntriesBeforeReserving - 1) + 1;
    std::size_t more = remaining / stride;
    more += more / 8;
    const std::size_t cap = remaining / 128 + kEntriesBeforeReserving;
    records.reserve(records.size() + (more < cap ? more : cap));
}

// Reads the array held by member arrayField of the object opened at
// scopeStart (scope closing at or before scopeEnd). Returns whether the array
// is present: a direct member of the scope whose value is an array that
// closes. Only then are records appended, one per object element that yields
// a field of the selection mask, in array order. The walk ends at the first
// element that is not an object.
template <class T, class Record, class Reading, class Scan>
bool ReadRecordArray(View<typename Text<T>::Char> text, std::size_t scopeStart, std::size_t scopeEnd,
                     unsigned arrayField, std::uint32_t selection, std::vector<Record>& records, Scan& scan,
                     std::size_t* arrayClose = nullptr) {
    const std::size_t p = scan.LocateMember(text, scopeStart, scopeEnd, arrayField);
    if (p == kNpos || p <= scopeStart || p >= scopeEnd) {
        return false;
    }
    return ReadArrayAt<T, Record, Reading>(text, p, selection, records, scan, arrayClose);
}

// Reads the entry opened at e into record, on the walk of scan; found
// receives the fields stored. Returns the entry's closing bracket, or kNpos.
template <class T, class Record, class Reading, class Scan>
std::size_t ReadEntry(View<typename Text<T>::Char> text, std::size_t e, Record& record, Scan& scan,
                      std::uint32_t& found) {
    if constexpr (Scan::kOneWalk) {
        return scan.template ReadEntry<T, Record, Reading>(text, e, record, found);
    } else {
        constexpr std::uint32_t kWanted = Reading::kTextFields | Reading::kNumberFields | Reading::kExtraFields;
        MemberPositions at;
        const std::size_t entryEnd = scan.LocateMembers(text, e, text.size(), kWanted, Reading::kExtraFields, at);
        if (entryEnd == kNpos) {
            return kNpos;
        }
        ForEachField(at.found & Reading::kTextFields, [&](unsigned f) {
            found |= StoreText(text, at, f, entryEnd, Reading::template TextField<T>(record, f)) ? Bit(f) : 0U;
        });
        if constexpr (Reading::kNumberFields != 0) {
            ForEachField(at.found & Reading::kNumberFields, [&](unsigned f) {
                found |= StoreNumber(text, at, f, entryEnd, Reading::NumberField(record, f)) ? Bit(f) : 0U;
            });
        }
        found |= Reading::template ReadExtra<T>(text, at, record, scan);
        return entryEnd;
    }
}

template <class T, class Record, class Reading, class Scan>
bool ReadArrayAt(View<typename Text<T>::Char> text, std::size_t open, std::uint32_t selection,
                 std::vector<Record>& records, Scan& scan, std::size_t* arrayClose) {
    if (open >= text.size() || text[open] != '[') {
        return false;
    }
    // Records are appended as the entries are read; an array found not to
    // close takes them back, so that nothing of a cut answer is kept.
    const std::size_t held = records.size();
    const auto cut = [&] {
        records.resize(held);
        return false;
    };
    std::size_t rest = open + 1;  // where the text after the last entry read begins
    std::size_t e = SkipBlanksForward(text, rest, text.size());
    std::size_t entries = 0;
    while (e < text.size() && text[e] == '{') {
        if (++entries == kEntriesBeforeReserving) {
            ReserveForRest(records, text.size() - e, e - open);
        }
        Record& record = records.emplace_back();
        std::uint32_t found = 0;
        const std::size_t entryEnd = ReadEntry<T, Record, Reading>(text, e, record, scan, found);
        if (entryEnd == kNpos) {
            return cut();
        }
        if ((found & selection) == 0) {
            records.pop_back();
        }
        rest = entryEnd + 1;
        if (text[entryEnd] != '}') {
            break;  // "{" closed by "]": the element is malformed, the walk ends
        }
        const std::size_t comma = SkipBlanksForward(text, rest, text.size());
        if (comma >= text.size() || text[comma] != ',') {
            break;
        }
        rest = comma + 1;
        e = SkipBlanksForward(text, rest, text.size());
    }
    // The walk ended at the array's end or at an element that is not an
    // object: the array must still close.
    const std::size_t close = scan.FindCloseFrom(text, rest, 1);
    if (close == kNpos) {
        return cut();
    }
    if (arrayClose != nullptr) {
        *arrayClose = close;
    }
    return true;
}

// The reading of a record type that needs no extra reader.
struct NoExtra {
    static constexpr std::uint32_t kExtraFields = 0;
    template <class T, class Record, class Scan>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> /*text*/, const MemberPositions& /*at*/,
                                   Record& /*record*/, Scan& /*scan*/) {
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

// Whether the top-level object of an answer closes, given the position of
// the bracket that closes one of its member arrays: the text after it lies
// directly inside the object, so only that text is scanned.
template <class Char>
bool AnswerCloses(View<Char> text, std::size_t arrayClose) noexcept {
    return FindCloseFrom(text, arrayClose + 1, 1) != kNpos;
}

// Decodes an answer whose records are the array member arrayField of its
// top-level object, walking the text as scan does.
template <class T, class Record, class Reading, class Scan>
long DecodeTopLevelArrayWith(View<typename Text<T>::Char> text, std::size_t open, unsigned arrayField,
                             std::uint32_t selection, std::vector<Record>& records, Scan& scan) {
    const std::size_t held = records.size();
    std::size_t arrayClose = kNpos;
    if (!ReadRecordArray<T, Record, Reading>(text, open, text.size(), arrayField, selection, records, scan,
                                             &arrayClose)) {
        return kFail;
    }
    if (!AnswerCloses(text, arrayClose)) {
        records.resize(held);
        return kFail;
    }
    return kOk;
}

// Decodes an answer whose records are the array member arrayField of its
// top-level object: kInvalidArg when the answer does not begin with an
// object, kFail when the array is not there or the object does not close (a
// cut answer: nothing is appended), else kOk. The text is walked on its
// tokens, classified on path (the fastest by default), or byte by byte
// without one; a text the tokens cannot read alike is read byte by byte.
template <class T, class Record, class Reading, template <class> class Scan = DecodeScan>
long DecodeTopLevelArray(const T& answer, unsigned arrayField, std::uint32_t selection, std::vector<Record>& records,
                         std::optional<ScanPath> path = BestScanPath()) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    if (open == kNpos) {
        return kInvalidArg;
    }
    const std::size_t held = records.size();
    return ScanWithFallback<Scan>(
        text, path,
        [&](auto& scan) {
            return DecodeTopLevelArrayWith<T, Record, Reading>(text, open, arrayField, selection, records, scan);
        },
        [&] { records.resize(held); });
}

}  // namespace tavrin::detail
