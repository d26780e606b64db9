// The two ways of walking an answer: byte by byte, and on the tokens of the
// structural pass. Both find the same members and the same brackets; the
// readers of record arrays take either.
#pragma once

#include <cstdint>
#include <optional>

#include "json/members.h"
#include "json/structurals.h"

namespace tavrin::detail {

// The byte walk of json/scanner.h.
struct ByteScan {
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

// Runs run(scan) on the tokens of path, or byte by byte without a path; when
// the tokens cannot read the text alike, restore() takes back what that run
// appended and the text is read byte by byte.
template <class Char, class Run, class Restore>
long ScanWithFallback(View<Char> text, std::optional<ScanPath> path, Run&& run, Restore&& restore) {
    if (path) {
        TokenScan<Char> scan(text, *path);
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
