/*
 * Checks, repairs and converts UTF-8. Validation and repair both step through the text with
 * SequenceAt, so they agree on what is well formed. Utf8ToUtf16 does not check its bytes again and
 * relies on the caller to pass valid or repaired text.
 */
#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace tavrin_tool {
namespace {

// The length of the well-formed sequence at s[i], or 0 with *consumed set to
// the length of the maximal subpart that has to be replaced.
std::size_t SequenceAt(std::string_view s, std::size_t i, std::size_t* consumed) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    // low and high bound the second byte. E0 needs at least A0 and F0 at least 90, or the form is
    // overlong; ED stops at 9F before the surrogates, and F4 at 8F to stay within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 < 0x80) {
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        *consumed = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < length && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < low || b > high) {
            break;
        }
        // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    // For E2 82 41 the loop stops at k = 2, so the first two bytes become one U+FFFD and the 41 is
    // read again as "A". k is at least 1, so a caller always advances.
    if (k == length) {
        return length;
    }
    *consumed = k;
    return 0;
}

// Reads 16 bytes, which the caller must have; memcpy allows any alignment. A byte outside ASCII
// has its top bit set and survives the mask.
bool IsAsciiBlock(const char* p) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 16 <= s.size() && IsAsciiBlock(s.data() + i)) {
            i += 16;
            continue;
        }
        std::size_t consumed = 0;
        const std::size_t n = SequenceAt(s, i, &consumed);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string RepairUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t consumed = 0;
        const std::size_t n = SequenceAt(s, i, &consumed);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += consumed;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // The unit count never exceeds the byte count: four bytes make two units, shorter sequences
    // one.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        std::size_t n = 1;
        if (b0 < 0x80) {
            c = b0;
        } else if (b0 < 0xE0) {
            n = 2;
            c = b0 & 0x1FU;
        } else if (b0 < 0xF0) {
            n = 3;
            c = b0 & 0x0FU;
        } else {
            n = 4;
            c = b0 & 0x07U;
        }
        if (i + n > s.size()) {  // only for text that was not repaired
            out.push_back(u'\xFFFD');
            break;
        }
        for (std::size_t k = 1; k < n; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3FU);
        }
        // U+1F600 leaves 0xF600 after the subtraction, which splits into 0x3D and 0x200 and gives
        // the pair D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

}  // namespace tavrin_tool
