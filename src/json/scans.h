// The two ways of walking an answer: byte by byte, and on the tokens of the
// structural pass. Both find the same members and the same brackets; the
// readers of record arrays take either.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "json/entry_walk.h"
#include "json/members.h"
#include "json/structurals.h"

namespace tavrin::detail {

// The byte walk of json/scanner.h.
struct ByteScan {
    static constexpr bool kOneWalk = false;
    template <class Char>
    std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
        return detail::LocateMember(text, open, limit, field);
    }
    template <class Char>
    std::size_t LocateMembers(View<Char> text, std::size_t open, std::size_t limit, std::uint32_t wanted,
                              std::uint32_t /*extra*/, MemberPositions& at) {
        return detail::LocateMembers(text, open, limit, wanted, at);
    }
    template <class Char>
    std::size_t FindCloseFrom(View<Char> text, std::size_t from, std::size_t depth) {
        return detail::FindCloseFrom(text, from, depth);
    }
    void EnterExtra() noexcept {}
    void LeaveExtra() noexcept {}
};

// The walk on tokens, for scans that begin outside strings and run to the
// end of the text. The member an extra reader reads (an array inside the
// entry) is marked as the entry's walk passes it, so that the extra reader
// walks the array from there and the entry's walk goes on from the entry's
// end: every block of the text is classified once.
template <class Char>
class TokenScan {
public:
    static constexpr bool kOneWalk = false;
    TokenScan(View<Char> text, ScanPath path) noexcept : tokens_(text, path), extra_(tokens_), held_(tokens_) {
        tokens_.Restart(0);
    }

    std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
        if (limit != text.size()) {
            return detail::LocateMember(text, open, limit, field);
        }
        std::size_t result = kNpos;
        WalkScopeOnTokens(text, tokens_, open, FirstMemberNamed(text, field, result));
        return result;
    }

    std::size_t LocateMembers(View<Char> text, std::size_t open, std::size_t limit, std::uint32_t wanted,
                              std::uint32_t extra, MemberPositions& at) {
        if (limit != text.size()) {
            return detail::LocateMembers(text, open, limit, wanted, at);
        }
        return WalkScopeOnTokens(
            text, tokens_, open,
            [&](const MemberSpan& m) {
                const int f = FieldOfName(text.substr(m.nameOpen + 1, m.nameClose - m.nameOpen - 1), m.nameEscaped);
                if (f != kNoField && (Bit(static_cast<unsigned>(f)) & wanted & ~at.found) != 0) {
                    at.found |= Bit(static_cast<unsigned>(f));
                    at.pos[f] = m.valuePos;
                    at.close[f] = m.valueClose;
                    at.escaped |= m.valueEscaped ? Bit(static_cast<unsigned>(f)) : 0U;
                    if ((Bit(static_cast<unsigned>(f)) & extra) != 0) {
                        return Walk::kMark;
                    }
                }
                return Walk::kContinue;
            },
            &extra_);
    }

    std::size_t FindCloseFrom(View<Char> /*text*/, std::size_t from, std::size_t depth) {
        return FindCloseOnTokens(tokens_, from, depth);
    }

    // Around an extra reader: its walk starts at the marked member, and the
    // entry's walk resumes where it stood.
    void EnterExtra() noexcept {
        held_ = tokens_;
        tokens_ = extra_;
    }
    void LeaveExtra() noexcept {
        broken_ = broken_ || tokens_.Broken();
        tokens_ = held_;
    }

    bool Broken() const noexcept { return broken_ || tokens_.Broken(); }

private:
    Structurals<Char> tokens_;
    Structurals<Char> extra_;
    Structurals<Char> held_;
    bool broken_ = false;
};

// The walks that read an entry in one pass (json/entry_walk.h): an extra
// reader's array is read where the entry's walk stands, and the walk goes on
// after it, so no cursor is marked or held aside and no token is handed out
// twice. Cursor is the structural pass's cursor (Structurals, walked on a
// copy that the compiler keeps in registers, handed back around a read) or
// another with its members (the bench's written-out list of tokens).
// kStraight stores each value as the walk finds it, else after the walk in
// field order.
template <class Char, class Cursor, bool kStraight>
class OneWalkScan {
public:
    static constexpr bool kOneWalk = true;

    OneWalkScan(View<Char> text, ScanPath path) noexcept : tokens_(text, path) { tokens_.Restart(0); }

    std::size_t LocateMember(View<Char> text, std::size_t open, std::size_t limit, unsigned field) {
        if (limit != text.size()) {
            return detail::LocateMember(text, open, limit, field);
        }
        std::size_t result = kNpos;
        WalkObject(text, open, FirstMemberNamed(text, field, result), [](const MemberSpan&) {});
        return result;
    }

    // Walks the object opened at open (to the end of the text) with
    // visit(member) -> Walk; read(member) reads a member's value where the
    // walk stands when visit answers Walk::kRead.
    template <class Visit, class Read>
    std::size_t WalkObject(View<Char> text, std::size_t open, Visit&& visit, Read&& read) {
        if constexpr (kCopied) {
            Cursor tokens = tokens_;
            const std::size_t end = WalkObjectOn(text, tokens, open, visit, [&](const MemberSpan& m) {
                tokens_ = tokens;
                read(m);
                tokens = tokens_;
            });
            tokens_ = tokens;
            return end;
        } else {
            return WalkObjectOn(text, tokens_, open, visit, read);
        }
    }

    // Reads the entry opened at e into record; found receives the fields
    // stored. Returns the entry's closing bracket, or kNpos.
    template <class T, class Record, class Reading>
    std::size_t ReadEntry(View<Char> text, std::size_t e, Record& record, std::uint32_t& found) {
        EntryFill<T, Record, Reading, kStraight> fill(text, record);
        const std::size_t end = WalkObject(text, e, fill, [&](const MemberSpan& m) { fill.ReadExtra(m, *this); });
        if (end != kNpos) {
            found = fill.Store(end);
        }
        return end;
    }

    std::size_t FindCloseFrom(View<Char> /*text*/, std::size_t from, std::size_t depth) {
        tokens_.SkipTo(from);
        return tokens_.CloseScope(depth);
    }

    void EnterExtra() noexcept {}
    void LeaveExtra() noexcept {}

    bool Broken() const noexcept { return tokens_.Broken(); }

private:
    static constexpr bool kCopied = std::is_same_v<Cursor, Structurals<Char>>;
    Cursor tokens_;
};

// The walk the decoders took before: the cursor's walk with the values
// stored after it, the extra reader's array walked from a marked cursor.
template <class Char>
using CursorScan = TokenScan<Char>;
template <class Char>
using CursorOneWalkScan = OneWalkScan<Char, Structurals<Char>, false>;

// The walk the decoders take: of the second stages measured against each
// other (bench/bench_decode.cpp, docs/performance.md), the cursor's one walk
// with the values stored after each entry's walk, in field order.
// The walk the decoders take.
template <class Char>
using DecodeScan = CursorOneWalkScan<Char>;

// Runs run(scan) on the tokens of path, or byte by byte without a path; when
// the tokens cannot read the text alike, restore() takes back what that run
// appended and the text is read byte by byte.
template <template <class> class Scan = DecodeScan, class Char, class Run, class Restore>
long ScanWithFallback(View<Char> text, std::optional<ScanPath> path, Run&& run, Restore&& restore) {
    if (path) {
        Scan<Char> scan(text, *path);
        const long result = run(scan);
        if (!scan.Broken()) {
            return result;
        }
        restore();
    }
    ByteScan bytes;
    return run(bytes);
}

}  // namespace tavrin::detail
