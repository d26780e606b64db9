// The class's private scanning operations, on int positions.
//
// The decoders use the size_t scanner directly; these members give the same
// answers on the 32-bit positions of the class's interface. A text too long
// for those positions holds nothing: every search gives -1.
#include <TavrinURLServices.h>

#include <climits>

#include "frame/instantiate.h"
#include "json/copy.h"

namespace {

using tavrin::detail::kNpos;

// Every entry point tests this before it searches, so each position inside the text fits an int
// and ToPosition gives -1 only for a failed search.
constexpr bool Addressable(std::size_t size) noexcept {
    return size <= static_cast<std::size_t>(INT_MAX);
}

// kNpos is the largest size_t, so the one comparison turns it into -1 before the cast.
constexpr int ToPosition(std::size_t p) noexcept {
    return p > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(p);  // kNpos too
}

// Fills the caller's scope-end cache when it does not lie after the scope
// start; returns the scope end, or kNpos when the scope does not close.
template <class Char>
std::size_t ResolveScopeEnd(tavrin::detail::View<Char> text, unsigned scopeStart, int& scopeEnd) {
    // Any end after scopeStart is taken as it stands, without looking at the text, so a caller
    // that moves to another scope or changes the text must reset it, to 0 for instance. A failed
    // search stores -1, so the next call searches again. When scopeStart is not at a bracket, the
    // end becomes scopeStart itself and a walk up to it finds nothing.
    if (scopeEnd < 0 || static_cast<unsigned>(scopeEnd) <= scopeStart) {
        scopeEnd = ToPosition(tavrin::detail::FindMatchingClose(text, scopeStart, text.size()));
    }
    return scopeEnd < 0 ? kNpos : static_cast<std::size_t>(scopeEnd);
}

}  // namespace

// The name itself is not compared, only its surroundings. nameLen must cover both quotes: in {"a":
// 1} namePos 1 and nameLen 3 lead to the colon at 4 and the result 6.
template <class T>
int TavrinURLServices<T>::GetJSONPropertyValue(const T& json, unsigned limit, unsigned namePos, unsigned nameLen) {
    using namespace tavrin::detail;
    const auto text = Text<T>::ViewOf(json);
    // A name at 0 has nothing before it, and namePos - 1 would wrap.
    if (!Addressable(text.size()) || namePos == 0 || namePos >= text.size()) {
        return -1;
    }
    // The backward skip stops at 0 without testing it; a blank there fails the next check, as it
    // is neither an opening bracket nor a comma.
    const std::size_t before = SkipBlanksBackward(text, std::size_t{namePos} - 1, 0);
    if (before >= text.size() || !(InSet(text[before], kOpenSet) || text[before] == ',')) {
        return -1;
    }
    const std::size_t end = std::size_t{limit} < text.size() ? limit : text.size();
    const std::size_t colon = SkipBlanksForward(text, std::size_t{namePos} + nameLen, end);
    if (colon >= end || text[colon] != ':') {
        return -1;
    }
    // With only blanks after the colon this is end, not -1, so the caller must compare the result
    // with its limit.
    return ToPosition(SkipBlanksForward(text, colon + 1, end));
}

template <class T>
int TavrinURLServices<T>::SearchJSONPropertyInScope(const T& json, unsigned scopeStart, int& scopeEnd, EField field) {
    using namespace tavrin::detail;
    const auto text = Text<T>::ViewOf(json);
    const auto f = static_cast<unsigned>(field);
    if (!Addressable(text.size()) || f >= kFieldCount || scopeStart >= text.size()) {
        return -1;
    }
    const std::size_t end = ResolveScopeEnd(text, scopeStart, scopeEnd);
    if (end == kNpos) {
        return -1;
    }
    // The walk stops short of the bracket at end. A member without a value, as in {"a":}, gives
    // the position of that bracket.
    return ToPosition(LocateMember(text, scopeStart, end, f));
}

// Pass arrayStart as previous for the first object, then each result in turn. In [{"a":1},{"b":2}]
// previous 0 gives 1, previous 1 closes at 7 and gives 9, and previous 9 gives -1 as no comma
// follows.
template <class T>
int TavrinURLServices<T>::GetJSONNextArrayObject(const T& json, unsigned arrayStart, int& arrayEnd, unsigned previous) {
    using namespace tavrin::detail;
    const auto text = Text<T>::ViewOf(json);
    if (!Addressable(text.size()) || arrayStart >= text.size() || text[arrayStart] != '[') {
        return -1;
    }
    const std::size_t end = ResolveScopeEnd(text, arrayStart, arrayEnd);
    if (end == kNpos) {
        return -1;  // an array that does not close has no elements to walk
    }
    std::size_t next = std::size_t{previous} + 1;
    if (previous > arrayStart && previous < end && text[previous] == '{') {
        const std::size_t close = FindMatchingClose(text, previous, end);
        // The match does not tell "}" from "]", so an object closed by "]" is caught here and ends
        // the iteration.
        if (close == kNpos || text[close] != '}') {
            return -1;
        }
        const std::size_t comma = SkipBlanksForward(text, close + 1, end);
        if (comma >= end || text[comma] != ',') {
            return -1;
        }
        next = comma + 1;
    }
    const std::size_t element = SkipBlanksForward(text, next, end);
    // An element that is not an object ends the iteration, even when objects follow it.
    return element < end && text[element] == '{' ? ToPosition(element) : -1;
}

namespace {

// Locates the fields of wanted directly inside the scope opened at
// scopeStart, filling the caller's scope-end cache; the scope end, or kNpos
// when there is no such scope.
template <class Char>
std::size_t LocateInScope(tavrin::detail::View<Char> text, unsigned scopeStart, int& scopeEnd, std::uint32_t wanted,
                          tavrin::detail::MemberPositions& at) {
    if (!Addressable(text.size()) || scopeStart >= text.size()) {
        return kNpos;
    }
    const std::size_t end = ResolveScopeEnd(text, scopeStart, scopeEnd);
    if (end != kNpos) {
        // The result is ignored: the closing bracket lies at the limit, outside the walk, so even
        // a full walk returns kNpos. What was located is in at.
        tavrin::detail::LocateMembers(text, scopeStart, end, wanted, at);
    }
    return end;
}

// targets must hold kFieldCount entries, with null for each field not wanted.
template <class Target>
std::uint32_t WantedTargets(Target* const* targets, bool numericOnly) {
    std::uint32_t wanted = 0;
    for (unsigned f = 0; f < tavrin::detail::kFieldCount; ++f) {
        if (targets[f] != nullptr && (!numericOnly || tavrin::detail::kFields[f].numeric)) {
            wanted |= tavrin::detail::Bit(f);
        }
    }
    return wanted;
}

}  // namespace

template <class T>
unsigned TavrinURLServices<T>::CopyJSONPropertyStringValuesInScope(const T& json, unsigned scopeStart, int& scopeEnd,
                                                                   T* const* const targets) {
    using namespace tavrin::detail;
    // Returning here leaves scopeEnd untouched.
    if (targets == nullptr) {
        return 0;
    }
    const auto text = Text<T>::ViewOf(json);
    MemberPositions at;
    const std::size_t end = LocateInScope(text, scopeStart, scopeEnd, WantedTargets(targets, false), at);
    return end == kNpos ? 0 : CopyStrings<T>(text, at, end, targets);
}

template <class T>
unsigned TavrinURLServices<T>::CopyJSONPropertyNumberValuesInScope(
    const T& json, unsigned scopeStart, int& scopeEnd, std::optional<unsigned long long>* const* const targets) {
    using namespace tavrin::detail;
    if (targets == nullptr) {
        return 0;
    }
    const auto text = Text<T>::ViewOf(json);
    MemberPositions at;
    // A target of a field that is not numeric is passed over, so its value is never located.
    const std::size_t end = LocateInScope(text, scopeStart, scopeEnd, WantedTargets(targets, true), at);
    return end == kNpos ? 0 : CopyNumbers(text, at, end, targets);
}

// The templates are defined in a source file, so other translation units link only against what is
// instantiated here; a member added above needs its line in this list.
#define TAVRIN_SCANNER_MEMBERS(T)                                                                         \
    template int TavrinURLServices<T>::GetJSONPropertyValue(const T&, unsigned, unsigned, unsigned);      \
    template int TavrinURLServices<T>::SearchJSONPropertyInScope(const T&, unsigned, int&, EField);       \
    template int TavrinURLServices<T>::GetJSONNextArrayObject(const T&, unsigned, int&, unsigned);        \
    template unsigned TavrinURLServices<T>::CopyJSONPropertyStringValuesInScope(const T&, unsigned, int&, \
                                                                                T* const* const);         \
    template unsigned TavrinURLServices<T>::CopyJSONPropertyNumberValuesInScope(                          \
        const T&, unsigned, int&, std::optional<unsigned long long>* const* const);
TAVRIN_FOR_EACH_STRING(TAVRIN_SCANNER_MEMBERS)
