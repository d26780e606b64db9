// The structural pass: where the quotes and the brackets outside strings of
// a text are, found 64 code units at a time.
//
// A classifier turns a block of 64 units into bit masks of its quotes,
// backslashes and brackets (one bit a unit). The cursor below carries what
// crosses blocks (an escape, being inside a string) and hands out, in order,
// the positions of the quotes that open or close strings and of the brackets
// outside strings: the tokens a walk of the text needs. UTF-16 units are
// narrowed to bytes first, a unit outside ASCII to a byte that is no token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/scanner.h"
#include "platform/features.h"
#include "platform/text.h"

namespace tavrin::detail {

struct BlockMasks {
    std::uint64_t quotes;
    std::uint64_t backslashes;
    std::uint64_t brackets;  // "{", "[", "}" and "]"
};

// The ways of classifying a block: one unit at a time, or sixteen or
// thirty-two at a time where the processor can.
enum class ScanPath { kScalar, kSse2, kAvx2 };

template <class Char>
using Classifier = BlockMasks (*)(const Char* block);

// Whether this build and this processor can take a path.
bool Available(ScanPath path) noexcept;
// The fastest available path, chosen when first asked.
ScanPath BestScanPath() noexcept;
// The classifier of an available path.
Classifier<char> ClassifierFor(ScanPath path, const char*) noexcept;
Classifier<char16_t> ClassifierFor(ScanPath path, const char16_t*) noexcept;

// The units escaped by the backslashes of a block, given whether the unit
// before the block escapes its first one; updates that carry for the next
// block. A backslash escapes the unit after it, so in a run of backslashes
// every second one is escaped, and so is the unit after an odd run.
inline std::uint64_t EscapedUnits(std::uint64_t backslashes, std::uint64_t& carry) noexcept {
    if (backslashes == 0 && carry == 0) {
        return 0;
    }
    backslashes &= ~carry;
    const std::uint64_t followsEscape = backslashes << 1 | carry;
    constexpr std::uint64_t kEven = 0x5555555555555555ULL;
    const std::uint64_t oddStarts = backslashes & ~kEven & ~followsEscape;
    std::uint64_t evenStarts = 0;
    carry = __builtin_add_overflow(oddStarts, backslashes, &evenStarts) ? 1 : 0;
    return (kEven ^ (evenStarts << 1)) & followsEscape;
}

// Bit i is the parity of the bits 0 to i: set inside a string when the bits
// are its quotes (the opening one included, the closing one not).
constexpr std::uint64_t PrefixXor(std::uint64_t x) noexcept {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Hands out the tokens of a text from a position that lies outside strings.
// A backslash outside a string would make the escapes read differently from
// the byte walk's (which lets such a backslash escape nothing), so the
// cursor stops there and says it is broken: the caller then reads the text
// with the byte walk instead.
template <class Char>
class Structurals {
public:
    Structurals(View<Char> text, ScanPath path) noexcept
        : text_(text), classify_(ClassifierFor(path, static_cast<const Char*>(nullptr))) {}

    // Starts afresh at p, which must lie outside strings.
    void Restart(std::size_t p) noexcept {
        base_ = p;
        carry_ = 0;
        inString_ = 0;
        backslashSince_ = false;
        consumed_ = p;
        Load();
    }

    // Drops the tokens before p, which must lie outside strings; restarts
    // when p lies before the last token handed out.
    void SkipTo(std::size_t p) noexcept {
        if (p < consumed_) {
            Restart(p);
            return;
        }
        while (!done_ && p >= base_ + 64) {
            Advance();
        }
        if (!done_ && p > base_) {
            const std::uint64_t keep = ~std::uint64_t{0} << (p - base_);
            tokens_ &= keep;
            backslashes_ &= keep;
        }
        backslashSince_ = false;
        consumed_ = p;
    }

    // The position of the next token, or kNpos after the last one.
    [[gnu::always_inline]] std::size_t Next() noexcept {
        while (tokens_ == 0) {
            if (done_) {
                return kNpos;
            }
            backslashSince_ = backslashSince_ || backslashes_ != 0;
            Advance();
        }
        const unsigned t = CountTrailingZeros(tokens_);
        tokens_ &= tokens_ - 1;
        const std::uint64_t below = (std::uint64_t{1} << t) - 1;
        lastAfterBackslash_ = backslashSince_ || (backslashes_ & below) != 0;
        backslashes_ &= ~below;
        backslashSince_ = false;
        consumed_ = base_ + t + 1;
        return base_ + t;
    }

    // The position of the bracket that closes the scope the cursor stands
    // depth levels inside, or kNpos; the tokens up to it are dropped. Only
    // the brackets are looked at: the quotes of the strings between them do
    // not change the depth.
    std::size_t CloseScope(std::size_t depth) noexcept {
        for (;;) {
            for (std::uint64_t b = tokens_ & brackets_; b != 0; b &= b - 1) {
                const unsigned t = CountTrailingZeros(b);
                const Char c = text_[base_ + t];
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (--depth == 0) {
                    const std::uint64_t behind = t == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << t) - 1;
                    tokens_ &= ~behind;
                    backslashes_ &= ~behind;
                    backslashSince_ = false;
                    consumed_ = base_ + t + 1;
                    return base_ + t;
                }
            }
            if (done_) {
                return kNpos;
            }
            Advance();
        }
    }

    // Whether a backslash lies between the last two tokens handed out: for
    // a string's closing quote, whether the string holds one.
    bool LastAfterBackslash() const noexcept { return lastAfterBackslash_; }

    bool Broken() const noexcept { return broken_; }
    // Leaves the text to the byte walk.
    void GiveUp() noexcept {
        broken_ = true;
        done_ = true;
        tokens_ = 0;
        brackets_ = 0;
    }

private:
    [[gnu::always_inline]] void Advance() noexcept {
        base_ += 64;
        Load();
    }

    [[gnu::always_inline]] void Load() noexcept {
        if (base_ >= text_.size()) {
            done_ = true;
            tokens_ = 0;
            brackets_ = 0;
            backslashes_ = 0;
            return;
        }
        done_ = false;
        BlockMasks m{};
        if (text_.size() - base_ >= 64) {
            m = classify_(text_.data() + base_);
        } else {
            Char block[64] = {};
            for (std::size_t i = 0; base_ + i < text_.size(); ++i) {
                block[i] = text_[base_ + i];
            }
            m = classify_(block);
        }
        const std::uint64_t quotes = m.quotes & ~EscapedUnits(m.backslashes, carry_);
        const std::uint64_t inside = PrefixXor(quotes) ^ (std::uint64_t{0} - inString_);
        inString_ = inside >> 63;
        if ((m.backslashes & ~inside) != 0) {
            broken_ = true;
            done_ = true;
            tokens_ = 0;
            brackets_ = 0;
            backslashes_ = 0;
            return;
        }
        brackets_ = m.brackets & ~inside;
        tokens_ = quotes | brackets_;
        backslashes_ = m.backslashes;
    }

    View<Char> text_;
    Classifier<Char> classify_;
    std::size_t base_ = 0;           // the position of the current block's first unit
    std::size_t consumed_ = 0;       // positions before this are behind the cursor
    std::uint64_t tokens_ = 0;       // the current block's tokens not handed out
    std::uint64_t brackets_ = 0;     // the current block's brackets outside strings
    std::uint64_t backslashes_ = 0;  // its backslashes after the last token handed out
    std::uint64_t carry_ = 0;        // the block's last unit escapes the next block's first
    std::uint64_t inString_ = 0;     // the block ends inside a string
    bool backslashSince_ = false;    // a backslash in a block after the last token
    bool lastAfterBackslash_ = false;
    bool done_ = true;
    bool broken_ = false;
};

// The colon after a member name whose string runs from the quote at t to
// the one at close, in the scope opened at open; kNpos when that string is no
// name. A name stands after the opener or a "," with blanks only between,
// and a ":" follows it.
template <class Char>
std::size_t NameColon(View<Char> text, std::size_t open, std::size_t t, std::size_t close) noexcept {
    const std::size_t n = text.size();
    std::size_t before = t - 1;
    while (InSet(text[before], kBlankSet)) {
        --before;
    }
    if (before != open && text[before] != ',') {
        return kNpos;
    }
    const std::size_t colon =
        close + 1 < n && text[close + 1] == ':' ? close + 1 : SkipBlanksForward(text, close + 1, n);
    return colon < n && text[colon] == ':' ? colon : kNpos;
}

// WalkScope on the tokens of a cursor: the same members, found by jumping
// from token to token. The scope opened at open (outside strings) is walked
// to the end of the text. When visit(member) answers Walk::kMark, *mark
// receives the cursor as it stands after the member's name and string value.
template <class Char, class Visit>
std::size_t WalkScopeOnTokens(View<Char> text, Structurals<Char>& cursor, std::size_t open, Visit&& visit,
                              Structurals<Char>* mark = nullptr) {
    // The walk moves a copy of the cursor, which the compiler can keep in
    // registers (its address is never taken), and hands it back at the end.
    Structurals<Char> tokens = cursor;
    const auto done = [&](std::size_t result) {
        cursor = tokens;
        return result;
    };
    const std::size_t n = text.size();
    tokens.SkipTo(open + 1);
    for (;;) {
        const std::size_t t = tokens.Next();
        if (t == kNpos) {
            return done(kNpos);
        }
        const Char c = text[t];
        if (c != '"') {
            if (c != '{' && c != '[') {
                return done(t);  // the scope's closing bracket
            }
            if (tokens.CloseScope(1) == kNpos) {
                return done(kNpos);  // a nested value is stepped over as a whole
            }
            continue;
        }
        const std::size_t close = tokens.Next();
        if (close == kNpos) {
            return done(kNpos);  // a string that does not close
        }
        const std::size_t colon = NameColon(text, open, t, close);
        if (colon == kNpos) {
            continue;
        }
        MemberSpan member{t, close, tokens.LastAfterBackslash(), SkipBlanksForward(text, colon + 1, n), kNpos, false};
        if (member.valuePos < n && text[member.valuePos] == '"') {
            if (tokens.Next() != member.valuePos) {
                tokens.GiveUp();  // cannot happen: no token lies between a colon and the value
                return done(kNpos);
            }
            member.valueClose = tokens.Next();
            if (member.valueClose == kNpos) {
                return done(kNpos);
            }
            member.valueEscaped = tokens.LastAfterBackslash();
        }
        const Walk next = visit(member);
        if (next == Walk::kStop) {
            return done(kNpos);
        }
        if (next == Walk::kMark && mark != nullptr) {
            *mark = tokens;
        }
    }
}

// FindCloseFrom on the tokens of a cursor: the bracket that closes the
// scope the text at from (outside strings) lies depth levels inside.
template <class Char>
std::size_t FindCloseOnTokens(Structurals<Char>& tokens, std::size_t from, std::size_t depth) {
    tokens.SkipTo(from);
    return tokens.CloseScope(depth);
}

}  // namespace tavrin::detail
