// The one walk of an object on tokens that reads what it finds as it goes:
// a member whose value is to be read where it stands (an array of records
// inside the object) is read at once, and the walk goes on after it, so the
// object is walked once whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/fields.h"
#include "json/copy.h"
#include "json/members.h"
#include "json/names.h"
#include "json/scanner.h"
#include "json/structurals.h"

namespace tavrin::detail {

// WalkScopeOnTokens on any cursor (Next, CloseScope, SkipTo, GiveUp,
// LastAfterBackslash), given by reference. When visit(member) answers
// Walk::kRead, read(member) is called with the cursor standing after the
// member's name (and string value), and the walk goes on from where the read
// left the cursor.
template <class Char, class Cursor, class Visit, class Read>
std::size_t WalkObjectOn(View<Char> text, Cursor& tokens, std::size_t open, Visit&& visit, Read&& read) {
    const std::size_t n = text.size();
    tokens.SkipTo(open + 1);
    for (;;) {
        const std::size_t t = tokens.Next();
        if (t == kNpos) {
            return kNpos;
        }
        const Char c = text[t];
        if (c != '"') {
            if (c != '{' && c != '[') {
                return t;  // the scope's closing bracket
            }
            if (tokens.CloseScope(1) == kNpos) {
                return kNpos;  // a nested value is stepped over as a whole
            }
            continue;
        }
        const std::size_t close = tokens.Next();
        if (close == kNpos) {
            return kNpos;  // a string that does not close
        }
        const std::size_t colon = NameColon(text, open, t, close);
        if (colon == kNpos) {
            continue;
        }
        MemberSpan member{t, close, tokens.LastAfterBackslash(), SkipBlanksForward(text, colon + 1, n), kNpos, false};
        if (member.valuePos < n && text[member.valuePos] == '"') {
            if (tokens.Next() != member.valuePos) {
                tokens.GiveUp();  // cannot happen: no token lies between a colon and the value
                return kNpos;
            }
            member.valueClose = tokens.Next();
            if (member.valueClose == kNpos) {
                return kNpos;
            }
            member.valueEscaped = tokens.LastAfterBackslash();
        }
        const Walk next = visit(member);
        if (next == Walk::kStop) {
            return kNpos;
        }
        if (next == Walk::kRead) {
            read(member);
        }
    }
}

// The field of a member's name.
template <class Char>
[[gnu::always_inline]] inline int FieldOfMember(View<Char> text, const MemberSpan& m) noexcept {
    const std::size_t length = m.nameClose - m.nameOpen - 1;
    if constexpr (sizeof(Char) == 1) {
        if (!m.nameEscaped) {
            if (text.size() - m.nameOpen > kPaddedName) {
                return FieldOfPaddedName(text.data() + m.nameOpen + 1, length);
            }
            return FieldOfByteName(text.data() + m.nameOpen + 1, length);
        }
    }
    return FieldOfName(text.substr(m.nameOpen + 1, length), m.nameEscaped);
}

// The visitor of one entry's walk: the first member of every wanted field is
// kept. With kStraight its value is stored into the record as soon as the
// walk finds it; else its position is kept and the values are stored after
// the walk, in field order (Store). An extra field (an array read by the
// reading's extra reader) asks the walk to read it where it stands.
template <class T, class Record, class Reading, bool kStraight>
class EntryFill {
public:
    static constexpr std::uint32_t kWanted = Reading::kTextFields | Reading::kNumberFields | Reading::kExtraFields;

    EntryFill(View<typename Text<T>::Char> text, Record& record) noexcept : text_(text), record_(record) {
        if constexpr (kStraight) {
            // Where each text field goes, so that storing a value is the same
            // code for every field, whatever order the members come in.
            ForEachField(Reading::kTextFields,
                         [&](unsigned f) { targets_[f] = &Reading::template TextField<T>(record, f); });
        }
    }

    Walk operator()(const MemberSpan& m) {
        const int f = FieldOfMember(text_, m);
        if (f == kNoField) {
            return Walk::kContinue;
        }
        const unsigned field = static_cast<unsigned>(f);
        const std::uint32_t bit = Bit(field);
        if ((bit & kWanted & ~at_.found) == 0) {
            return Walk::kContinue;
        }
        at_.found |= bit;
        at_.pos[field] = m.valuePos;
        at_.close[field] = m.valueClose;
        at_.escaped |= m.valueEscaped ? bit : 0U;
        if ((bit & Reading::kExtraFields) != 0) {
            extra_ = field;
            return Walk::kRead;
        }
        if constexpr (kStraight) {
            if ((bit & Reading::kTextFields) != 0) {
                found_ |= StoreText(text_, at_, field, text_.size(), *targets_[field]) ? bit : 0U;
            } else if constexpr (Reading::kNumberFields != 0) {
                found_ |= StoreNumber(text_, at_, field, text_.size(), Reading::NumberField(record_, field)) ? bit : 0U;
            }
        }
        return Walk::kContinue;
    }

    // Reads the extra field of member m, the one just visited, where the
    // walk stands.
    template <class Scan>
    void ReadExtra(const MemberSpan& m, Scan& scan) {
        MemberPositions one;
        one.found = Bit(extra_);
        one.pos[extra_] = m.valuePos;
        found_ |= Reading::template ReadExtra<T>(text_, one, record_, scan);
    }

    // After the walk: the values kept by position (without kStraight), and
    // the fields stored. entryEnd is the entry's closing bracket.
    std::uint32_t Store(std::size_t entryEnd) {
        if constexpr (!kStraight) {
            ForEachField(at_.found & Reading::kTextFields, [&](unsigned f) {
                found_ |= StoreText(text_, at_, f, entryEnd, Reading::template TextField<T>(record_, f)) ? Bit(f) : 0U;
            });
            if constexpr (Reading::kNumberFields != 0) {
                ForEachField(at_.found & Reading::kNumberFields, [&](unsigned f) {
                    found_ |= StoreNumber(text_, at_, f, entryEnd, Reading::NumberField(record_, f)) ? Bit(f) : 0U;
                });
            }
        }
        return found_;
    }

private:
    View<typename Text<T>::Char> text_;
    Record& record_;
    MemberPositions at_;
    std::uint32_t found_ = 0;
    unsigned extra_ = 0;  // the extra field visited last
    // Set for the text fields of kStraight only, and only those are read:
    // clearing it would cost every entry a string of stores for nothing.
    T* targets_[kFieldCount];  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

}  // namespace tavrin::detail
