// The stand-in platform string: UTF-16 storage, UTF-8 in and out.
#include "OskUnicodeString.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "code_points.h"

namespace {

using tavrin::detail::AppendCodePoint;

// Both directions put this in place of input that cannot be decoded, so a conversion does not
// fail, but malformed input does not survive a round trip.
constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// Decodes one UTF-8 sequence starting at s[i]; returns the number of bytes
// used (at least 1) and stores the code point, or U+FFFD for a malformed byte.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // The smallest code point that needs len bytes; a smaller result means an overlong form. C0
    // and C1 could only start such forms, so the two-byte range begins at C2.
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1FU;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0FU;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07U;
        min = 0x10000;
    } else {
        cp = kReplacement;
        return 1;
    }
    // A sequence cut off by the end uses up one byte only; the bytes after it are then decoded on
    // their own. The subtraction cannot wrap while i < n.
    if (n - i < len) {
        cp = kReplacement;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (!IsContinuation(s[i + k])) {
            cp = kReplacement;
            return 1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 2, then 0x82, then 0x20AC.
        cp = (cp << 6U) | (s[i + k] & 0x3FU);
    }
    // The byte pattern alone lets through E0 80 80 (overlong), ED A0 80 (surrogate D800) and F4 90
    // 80 80 (0x110000). Such a sequence counts as one bad byte, and each of its remaining bytes
    // becomes a further U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
        return 1;
    }
    return len;
}

// A null pointer reads as an empty string, which the constructor, assignment, += and != taking
// const char* rely on. The text ends at its first zero byte.
std::u16string FromUtf8(const char* utf8) {
    std::u16string out;
    if (utf8 == nullptr) {
        return out;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    const std::size_t n = std::strlen(utf8);
    // No byte yields more than one unit (four bytes make two, a bad byte makes one), so n units
    // are enough.
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        i += DecodeUtf8(s, n, i, cp);
        AppendCodePoint(out, cp);
    }
    return out;
}

// These letters lie exactly 0x20 below their lower-case forms. D7 and F7 are the multiplication
// and division signs, so both ranges leave them out.
bool IsLatin1Upper(char16_t c) {
    return c >= 0xC0 && c <= 0xDE && c != 0xD7;
}
bool IsLatin1Lower(char16_t c) {
    return c >= 0xE0 && c <= 0xFE && c != 0xF7;
}

}  // namespace

OskUnicodeChar::operator char() const noexcept {
    // Everything outside ASCII maps to one byte that belongs to no ASCII class.
    return unit_ < 0x80 ? static_cast<char>(unit_) : static_cast<char>(0xFF);
}

OskUnicodeString::OskUnicodeString() noexcept = default;
OskUnicodeString::OskUnicodeString(const OskUnicodeString& other) = default;
OskUnicodeString::OskUnicodeString(OskUnicodeString&& other) noexcept = default;
OskUnicodeString::~OskUnicodeString() = default;
OskUnicodeString::OskUnicodeString(const char* utf8) : units_(FromUtf8(utf8)) {}
OskUnicodeString::OskUnicodeString(std::u16string_view units) : units_(units) {}
OskUnicodeString::OskUnicodeString(std::u16string&& units) noexcept : units_(std::move(units)) {}

OskUnicodeString& OskUnicodeString::operator=(const OskUnicodeString& other) = default;
OskUnicodeString& OskUnicodeString::operator=(OskUnicodeString&& other) noexcept = default;
OskUnicodeString& OskUnicodeString::operator=(const char* utf8) {
    units_ = FromUtf8(utf8);
    return *this;
}

OskUnicodeString& OskUnicodeString::operator+=(const OskUnicodeString& other) {
    units_ += other.units_;
    return *this;
}

OskUnicodeString& OskUnicodeString::operator+=(const char* utf8) {
    units_ += FromUtf8(utf8);
    return *this;
}

// An index past the end gives a default OskUnicodeChar instead of undefined behaviour.
OskUnicodeChar OskUnicodeString::operator[](unsigned long long index) const noexcept {
    return index < units_.size() ? OskUnicodeChar(units_[static_cast<std::size_t>(index)]) : OskUnicodeChar();
}

// Counts UTF-16 units, so a surrogate pair is two; larger sizes are capped at INT_MAX.
int OskUnicodeString::GetLengthInChar() const noexcept {
    return units_.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(units_.size());
}

// A negative start searches from 0. A start equal to the length is still valid, so an empty what
// is found there.
int OskUnicodeString::FindPosition(const OskUnicodeString& what, int start) const noexcept {
    const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (from > units_.size()) {
        return -1;
    }
    const std::size_t at = units_.find(what.units_, from);
    if (at > static_cast<std::size_t>(INT_MAX)) {  // npos too
        return -1;
    }
    return static_cast<int>(at);
}

// A start at or past the end, or a negative argument, gives an empty string. A length that is too
// long is clipped: (1, 10) on "abc" gives "bc".
OskUnicodeString OskUnicodeString::SubString(int start, int length) const {
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) >= units_.size()) {
        return {};
    }
    return OskUnicodeString(
        std::u16string_view(units_).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
}

// Maps unit to unit, so the length stays the same; letters outside ASCII and Latin-1 stay as they
// are, except 0x178, whose lower-case form 0xFF does not follow the 0x20 distance.
void OskUnicodeString::ToLower() noexcept {
    for (char16_t& c : units_) {
        if ((c >= u'A' && c <= u'Z') || IsLatin1Upper(c)) {
            c = static_cast<char16_t>(c + 0x20);
        } else if (c == 0x178) {
            c = 0xFF;
        }
    }
}

// The reverse of ToLower. 0xDF is left alone, because it has no single-unit upper-case form in
// Latin-1.
void OskUnicodeString::ToUpper() noexcept {
    for (char16_t& c : units_) {
        if ((c >= u'a' && c <= u'z') || IsLatin1Lower(c)) {
            c = static_cast<char16_t>(c - 0x20);
        } else if (c == 0xFF) {
            c = 0x178;
        }
    }
}

// The format is compared, not interpreted: other text returns -1 and leaves the string unchanged.
int OskUnicodeString::BuildFromNum(unsigned long long value, const char* format) {
    if (format == nullptr || std::strcmp(format, "%I64u") != 0) {
        return -1;
    }
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check.
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    units_.assign(digits, res.ptr);
    return 0;
}

// Takes 1 to 20 digits and nothing else, no sign or blank; leading zeros count towards the 20. The
// target is written only on success.
int OskUnicodeString::ConvertToNum(unsigned long long* target, const char* format) const noexcept {
    if (target == nullptr || format == nullptr || std::strcmp(format, "%ull") != 0 || units_.empty() ||
        units_.size() > 20) {
        return -1;
    }
    unsigned long long value = 0;
    for (const char16_t c : units_) {
        if (c < u'0' || c > u'9') {
            return -1;
        }
        const auto digit = static_cast<unsigned long long>(c - u'0');
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 gives
        // exactly ULLONG_MAX and passes, while 6 is refused.
        if (value > (ULLONG_MAX - digit) / 10) {
            return -1;
        }
        value = value * 10 + digit;
    }
    *target = value;
    return 0;
}

std::string OskUnicodeString::ToUTF8() const {
    std::string out;
    out.reserve(units_.size());
    for (std::size_t i = 0; i < units_.size(); ++i) {
        const char16_t c = units_[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // low half is then skipped, or it would be written again as a lone surrogate.
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10U) +
                                (static_cast<char32_t>(units_[i + 1]) - 0xDC00);
            AppendCodePoint(out, cp);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendCodePoint(out, kReplacement);
        } else {
            AppendCodePoint(out, c);
        }
    }
    return out;
}

bool operator==(const OskUnicodeString& a, const OskUnicodeString& b) noexcept {
    return a.units_ == b.units_;
}
bool operator!=(const OskUnicodeString& a, const OskUnicodeString& b) noexcept {
    return a.units_ != b.units_;
}
// Decodes b on each call, so this can allocate and throw; a null b equals the empty string.
bool operator!=(const OskUnicodeString& a, const char* b) {
    return a.units_ != FromUtf8(b);
}
// Orders by UTF-16 unit, not by code point: U+1F600 starts with D83D and so sorts before U+FF21.
bool operator<(const OskUnicodeString& a, const OskUnicodeString& b) noexcept {
    return a.units_ < b.units_;
}

OskUnicodeString operator+(const OskUnicodeString& a, const OskUnicodeString& b) {
    OskUnicodeString out(a);
    out += b;
    return out;
}

OskUnicodeString operator+(const OskUnicodeString& a, const char* b) {
    OskUnicodeString out(a);
    out += b;
    return out;
}

OskUnicodeString operator+(const char* a, const OskUnicodeString& b) {
    OskUnicodeString out(a);
    out += b;
    return out;
}
