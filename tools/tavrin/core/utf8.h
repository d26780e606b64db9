// UTF-8 checking and repair, and the conversions to and from the library's
// string types.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <OskUnicodeString.h>

namespace tavrin_tool {

// True when s is well-formed UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
bool IsValidUtf8(std::string_view s);

// s with every ill-formed sequence replaced by U+FFFD, one per maximal
// subpart (the practice the Unicode standard recommends). Well-formed text
// comes back unchanged.
std::string RepairUtf8(std::string_view s);

// Repairs s in place; a no-op (and no copy) for well-formed text.
inline void MakeValidUtf8(std::string& s) {
    if (!IsValidUtf8(s)) {
        s = RepairUtf8(s);
    }
}

// Well-formed UTF-8 as UTF-16 code units; NUL characters are kept.
std::u16string Utf8ToUtf16(std::string_view s);

// Text in either string type from bytes of any kind: the bytes are repaired
// first, so that both instantiations see the same characters.
template <class T>
T FromBytes(std::string_view s);

template <>
inline std::string FromBytes<std::string>(std::string_view s) {
    return IsValidUtf8(s) ? std::string(s) : RepairUtf8(s);
}

template <>
inline OskUnicodeString FromBytes<OskUnicodeString>(std::string_view s) {
    return OskUnicodeString(Utf8ToUtf16(IsValidUtf8(s) ? s : std::string_view(RepairUtf8(s))));
}

// The same from a string that is no longer needed: well-formed narrow text
// is moved, not copied.
inline std::string FromOwnedBytes(std::string&& s, const std::string*) {
    MakeValidUtf8(s);
    return std::move(s);
}
inline OskUnicodeString FromOwnedBytes(std::string&& s, const OskUnicodeString*) {
    MakeValidUtf8(s);
    std::u16string units = Utf8ToUtf16(s);
    s = std::string();
    return OskUnicodeString(std::move(units));
}
template <class T>
T FromOwnedBytes(std::string&& s) {
    return FromOwnedBytes(std::move(s), static_cast<const T*>(nullptr));
}

// A library text as UTF-8. Views of the narrow type cost nothing.
inline std::string_view Utf8(const std::string& s) {
    return s;
}
inline std::string Utf8(const OskUnicodeString& s) {
    return s.ToUTF8();
}

}  // namespace tavrin_tool
