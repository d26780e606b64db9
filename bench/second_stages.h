// The second stages of the decoding study that lost (docs/performance.md),
// kept here so that the study can be rerun: the structural pass written out
// as a list, walked with the values stored after each entry or at once, and
// the cursor's one walk storing the values at once.
//
// The structural pass written out as a list: the positions of the tokens of
// a stretch of text, classified ahead of the walk and handed out from an
// array.
//
// The cursor of json/structurals.h finds its next token in the masks of the
// block it stands in, and every block boundary ends a loop whose length
// depends on the data. Here a refill classifies blocks until about a
// thousand tokens are listed, writing sixteen positions a block whether the
// block has them or not (the count says how many are real), so that handing
// a token out is a load and a compare that almost never branches away. Each
// position carries whether a backslash lies between it and the token before:
// for a string's closing quote, whether the string holds one. The list is a
// window of the text, refilled as the walk moves on, so it stays in the
// first-level cache whatever the size of the text.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "json/scanner.h"
#include "json/scans.h"
#include "json/structurals.h"
#include "platform/text.h"

namespace tavrin::detail {

template <class Char>
class TokenIndex {
public:
    TokenIndex(View<Char> text, ScanPath path) noexcept
        : text_(text), classify_(ClassifierFor(path, static_cast<const Char*>(nullptr))) {
        if (text.size() > static_cast<std::size_t>(INT_MAX)) {
            GiveUp();  // positions are kept in 31 bits
        }
    }

    // Starts afresh at p, which must lie outside strings.
    void Restart(std::size_t p) noexcept {
        if (broken_) {
            return;
        }
        base_ = p;
        carry_ = 0;
        inString_ = 0;
        since_ = 0;
        k_ = n_ = 0;
        consumed_ = p;
    }

    // Drops the tokens before p, which must lie outside strings; restarts
    // when p lies before the last token handed out.
    void SkipTo(std::size_t p) noexcept {
        if (p < consumed_) {
            Restart(p);
            return;
        }
        for (;;) {
            while (k_ < n_ && (slots_[k_] & kPosition) < p) {
                ++k_;
            }
            if (k_ < n_ || !Refill()) {
                break;
            }
        }
        consumed_ = p;
    }

    // The position of the next token, or kNpos after the last one.
    [[gnu::always_inline]] std::size_t Next() noexcept {
        if (k_ == n_ && !Refill()) {
            return kNpos;
        }
        last_ = slots_[k_++];
        const std::size_t p = last_ & kPosition;
        consumed_ = p + 1;
        return p;
    }

    // Whether a backslash lies between the last two tokens handed out.
    bool LastAfterBackslash() const noexcept { return (last_ & kAfterBackslash) != 0; }

    // The bracket that closes the scope the cursor stands depth levels
    // inside, or kNpos; the tokens up to it are dropped. The depth is
    // counted without a branch on the token's kind: a quote adds 0, an
    // opening bracket 1 and a closing one -1 ("{" and "[" have bit 1 set,
    // "}" and "]" not).
    std::size_t CloseScope(std::size_t depth) noexcept {
        auto level = static_cast<long>(depth);
        for (;;) {
            while (k_ < n_) {
                const std::size_t p = slots_[k_++] & kPosition;
                const unsigned c = Code(text_[p]);
                const long bracket = c != '"' ? 1 : 0;
                level += bracket * (static_cast<long>(c & 2U) - 1);
                if (level == 0) {
                    last_ = static_cast<std::uint32_t>(p);
                    consumed_ = p + 1;
                    return p;
                }
            }
            if (!Refill()) {
                return kNpos;
            }
        }
    }

    bool Broken() const noexcept { return broken_; }
    void GiveUp() noexcept {
        broken_ = true;
        k_ = n_ = 0;
        base_ = text_.size();
    }

private:
    static constexpr std::uint32_t kPosition = 0x7FFFFFFFU;
    static constexpr std::uint32_t kAfterBackslash = 0x80000000U;
    static constexpr std::size_t kFill = 1024;  // a refill stops once this many are listed
    static constexpr std::size_t kPerBlock = 16;

    // The bits set in x, without the library call a build for every x86-64
    // processor would make of __builtin_popcountll.
    static unsigned Count(std::uint64_t x) noexcept {
        x -= (x >> 1) & 0x5555555555555555ULL;
        x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
    }

    // Lists the tokens of the next blocks; false when none is left.
    bool Refill() noexcept {
        k_ = n_ = 0;
        while (n_ < kFill && base_ < text_.size()) {
            Block();
        }
        return n_ != 0;
    }

    void Block() noexcept {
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
            // A backslash outside strings: the byte walk reads this text.
            GiveUp();
            return;
        }
        std::uint64_t tokens = quotes | (m.brackets & ~inside);
        const std::uint64_t all = tokens;
        const unsigned count = Count(tokens);
        const auto base = static_cast<std::uint32_t>(base_);
        std::uint64_t backslashes = m.backslashes;
        std::uint32_t* out = slots_ + n_;
        // The first sixteen unconditionally: a block of the bench's answers
        // rarely has more, and never needs a branch to say where it ends.
        std::uint64_t since = since_;
        for (std::size_t i = 0; i < kPerBlock; ++i) {
            const unsigned t = static_cast<unsigned>(__builtin_ctzll(tokens | 0x8000000000000000ULL));
            const std::uint64_t below = (std::uint64_t{1} << t) - 1;
            const std::uint64_t after = since | (backslashes & below);
            out[i] = (base + t) | (after != 0 ? kAfterBackslash : 0U);
            backslashes &= ~below;
            since = 0;
            tokens &= tokens - 1;
        }
        for (std::size_t i = kPerBlock; i < count; ++i) {
            const unsigned t = static_cast<unsigned>(__builtin_ctzll(tokens));
            const std::uint64_t below = (std::uint64_t{1} << t) - 1;
            out[i] = (base + t) | ((backslashes & below) != 0 ? kAfterBackslash : 0U);
            backslashes &= ~below;
            tokens &= tokens - 1;
        }
        if (all == 0) {
            since_ = since_ | m.backslashes;
        } else {
            const unsigned lastToken = 63U - static_cast<unsigned>(__builtin_clzll(all));
            since_ = (m.backslashes >> lastToken) >> 1;
        }
        n_ += count;
        base_ += 64;
    }

    View<Char> text_;
    Classifier<Char> classify_;
    std::size_t base_ = 0;      // the next block to classify
    std::size_t consumed_ = 0;  // positions before this are behind the cursor
    std::size_t k_ = 0;         // the next slot to hand out
    std::size_t n_ = 0;         // the slots listed
    std::uint64_t carry_ = 0;
    std::uint64_t inString_ = 0;
    std::uint64_t since_ = 0;  // backslashes after the last token listed
    std::uint32_t last_ = 0;
    bool broken_ = false;
    // A refill lists fewer than kFill + 64 real tokens; the unconditional
    // writes of the last block reach at most kPerBlock further.
    std::uint32_t slots_[kFill + 64 + kPerBlock] = {};
};

// The stages that lost: the cursor's one walk storing each value at once, and
// the list's one walk storing the values after the walk or at once.
template <class Char>
using CursorStraightScan = OneWalkScan<Char, Structurals<Char>, true>;
template <class Char>
using IndexSortedScan = OneWalkScan<Char, TokenIndex<Char>, false>;
template <class Char>
using IndexStraightScan = OneWalkScan<Char, TokenIndex<Char>, true>;

}  // namespace tavrin::detail
