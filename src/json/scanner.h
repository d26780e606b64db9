// The position-based JSON scanner.
//
// No tree is built: the scanner answers where things are in the text. It
// knows brackets, strings (with their escapes), the colon after a property
// name and the comma between members. A position outside the text holds no
// character: it is in no character set and matches nothing, so every scan
// stays inside its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/char_sets.h"
#include "platform/features.h"
#include "platform/text.h"

namespace tavrin::detail {

inline constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

// First position i in [from, to) that is not blank; to when all are blank;
// from itself when from >= to. to is clipped to the text.
template <class Char>
std::size_t SkipBlanksForward(View<Char> text, std::size_t from, std::size_t to) noexcept {
    if (to > text.size()) {
        to = text.size();
    }
    if (from >= to) {
        return from;
    }
    while (from < to && InSet(text[from], kBlankSet)) {
        ++from;
    }
    return from;
}

// Last position i in (to, from] that is not blank; to when all are blank (the
// character at to is never tested); from itself when from <= to.
template <class Char>
std::size_t SkipBlanksBackward(View<Char> text, std::size_t from, std::size_t to) noexcept {
    if (from <= to) {
        return from;
    }
    // A position outside the text is not blank, so the skip stops there.
    while (from > to && from < text.size() && InSet(text[from], kBlankSet)) {
        --from;
    }
    return from;
}

// Position of the first '"' or '\\' in [from, limit), or limit, found many
// bytes at a time.
inline std::size_t FindQuoteOrBackslash(const char* base, std::size_t from, std::size_t limit) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = from;
#if defined(TAVRIN_HAVE_SSE2)
    // Sixteen bytes at a time where SSE2 is there (every x86-64 processor).
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= limit; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (mask != 0) {
            return i + CountTrailingZeros(static_cast<std::uint32_t>(mask));
        }
    }
#endif
    for (; i + 8 <= limit; i += 8) {
        const std::uint64_t word = LoadLittleEndian64(base + i);
        const std::uint64_t q = word ^ (kOnes * '"');
        const std::uint64_t b = word ^ (kOnes * '\\');
        const std::uint64_t hit = ((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs);
        if (hit != 0) {
            // The lowest flagged byte is a true match (higher flags may be
            // borrows, but never the lowest).
            return i + (CountTrailingZeros(hit) >> 3U);
        }
    }
    for (; i < limit; ++i) {
        if (base[i] == '"' || base[i] == '\\') {
            return i;
        }
    }
    return limit;
}

// Position of the quote that closes the string opened at open, or kNpos when
// none does before limit. A backslash escapes the character after it, so a
// quote preceded by an odd number of backslashes belongs to the string.
// escaped tells whether the string holds a backslash.
inline std::size_t SkipString(View<char> text, std::size_t open, std::size_t limit, bool& escaped) noexcept {
    escaped = false;
    std::size_t i = open + 1;
    while (i < limit) {
        i = FindQuoteOrBackslash(text.data(), i, limit);
        if (i >= limit) {
            break;
        }
        if (text[i] == '"') {
            return i;
        }
        escaped = true;
        i += 2;
    }
    return kNpos;
}

inline std::size_t SkipString(View<char16_t> text, std::size_t open, std::size_t limit, bool& escaped) noexcept {
    escaped = false;
    for (std::size_t i = open + 1; i < limit; ++i) {
        const char16_t c = text[i];
        if (c == u'\\') {
            escaped = true;
            ++i;
        } else if (c == u'"') {
            return i;
        }
    }
    return kNpos;
}

template <class Char>
std::size_t SkipString(View<Char> text, std::size_t open, std::size_t limit) noexcept {
    bool escaped = false;
    return SkipString(text, open, limit, escaped);
}

// Position of the bracket that closes a scope the text at from lies depth
// levels inside (strings stepped over), or kNpos when none does before limit.
template <class Char>
std::size_t FindCloseFrom(View<Char> text, std::size_t from, std::size_t depth, std::size_t limit = kNpos) noexcept {
    if (limit > text.size()) {
        limit = text.size();
    }
    for (std::size_t i = from; i < limit; ++i) {
        const unsigned sets = kCharSets[Code(text[i])];
        if ((sets & kSpecialSet) == 0) {
            continue;
        }
        if (text[i] == '"') {
            i = SkipString(text, i, limit);
            if (i == kNpos) {
                return kNpos;
            }
        } else if ((sets & kOpenSet) != 0) {
            ++depth;
        } else if ((sets & kCloseSet) != 0 && --depth == 0) {
            return i;
        }
    }
    return kNpos;
}

// Position of the bracket that brings the bracket balance opened at start
// back to zero, brackets inside strings not counted; start itself when the
// character there is not a bracket; kNpos for a closing bracket, for a start
// outside the text and when the balance does not return to zero before limit.
// "{" and "[" are not told apart.
template <class Char>
std::size_t FindMatchingClose(View<Char> text, std::size_t start, std::size_t limit) noexcept {
    if (start >= text.size()) {
        return kNpos;
    }
    if (limit > text.size()) {
        limit = text.size();
    }
    if (InSet(text[start], kCloseSet)) {
        return kNpos;
    }
    if (!InSet(text[start], kOpenSet)) {
        return start;
    }
    return FindCloseFrom(text, start + 1, 1, limit);
}

// What a walk does after a member: go on, stop, or (a walk on tokens) go on
// after marking where it stands, or after the member's value is read where
// the walk stands (the walk then goes on after it).
enum class Walk { kContinue, kStop, kMark, kRead };

// One property directly inside a scope, as the walk finds it.
struct MemberSpan {
    std::size_t nameOpen;    // the quote that opens the name
    std::size_t nameClose;   // the quote that closes it
    bool nameEscaped;        // the name holds a backslash
    std::size_t valuePos;    // first non-blank position after the colon
    std::size_t valueClose;  // the closing quote of a string value, else kNpos
    bool valueEscaped;       // a string value holds a backslash
};

// Walks the text directly inside the scope whose opening bracket is at open,
// up to the bracket that closes it, and calls visit(const MemberSpan&) ->
// Walk for every property name at that level: a string preceded by the
// opening bracket or a ",", and followed by a ":". Strings and nested values
// are stepped over as a whole. Returns the position of the closing bracket, or kNpos when the scope
// does not close before limit or the visitor stopped the walk.
template <class Char, class Visit>
std::size_t WalkScope(View<Char> text, std::size_t open, std::size_t limit, Visit&& visit) {
    if (limit > text.size()) {
        limit = text.size();
    }
    std::size_t depth = 0;  // nesting below the scope's own level
    bool nameSlot = true;   // a name may stand here: after the opener or a ","
    for (std::size_t i = open + 1; i < limit; ++i) {
        const Char c = text[i];
        const unsigned sets = kCharSets[Code(c)];
        if ((sets & kBlankSet) != 0) {
            continue;
        }
        if (c == '"') {
            bool escaped = false;
            const std::size_t close = SkipString(text, i, limit, escaped);
            if (close == kNpos) {
                return kNpos;
            }
            if (depth == 0 && nameSlot) {
                const std::size_t colon =
                    close + 1 < limit && text[close + 1] == ':' ? close + 1 : SkipBlanksForward(text, close + 1, limit);
                if (colon < limit && text[colon] == ':') {
                    MemberSpan member{i, close, escaped, SkipBlanksForward(text, colon + 1, limit), kNpos, false};
                    if (member.valuePos < limit && text[member.valuePos] == '"') {
                        member.valueClose = SkipString(text, member.valuePos, limit, member.valueEscaped);
                        if (member.valueClose == kNpos) {
                            return kNpos;
                        }
                    }
                    if (visit(member) == Walk::kStop) {
                        return kNpos;
                    }
                    i = member.valueClose != kNpos ? member.valueClose : colon;
                    nameSlot = false;
                    continue;
                }
            }
            i = close;
            nameSlot = false;
            continue;
        }
        if ((sets & kOpenSet) != 0) {
            ++depth;
        } else if ((sets & kCloseSet) != 0) {
            if (depth == 0) {
                return i;
            }
            --depth;
        } else if (depth == 0) {
            nameSlot = (c == ',');
            continue;
        }
        nameSlot = false;
    }
    return kNpos;
}

}  // namespace tavrin::detail
