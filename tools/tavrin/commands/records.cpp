/*
 * Adds up the bytes a Range value asks for, giving nothing when the value is malformed, open-ended
 * or too large to count.
 */
#include "records.h"

namespace tavrin_tool {

std::optional<unsigned long long> RangeBytes(std::string_view value) {
    if (value.substr(0, 6) != "bytes=") {
        return std::nullopt;
    }
    value.remove_prefix(6);
    unsigned long long total = 0;
    const auto number = [](std::string_view& s, unsigned long long& n) {
        while (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        }
        if (s.empty() || s.front() < '0' || s.front() > '9') {
            return false;
        }
        n = 0;
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            const auto d = static_cast<unsigned long long>(s.front() - '0');
            // Tests before multiplying that n * 10 + d still fits, since unsigned overflow would
            // wrap silently.
            if (n > (~0ULL - d) / 10) {
                return false;
            }
            n = n * 10 + d;
            s.remove_prefix(1);
        }
        while (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        }
        return true;
    };
    for (;;) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (!number(value, first) || value.empty() || value.front() != '-') {
            return std::nullopt;
        }
        value.remove_prefix(1);
        // Both ends are included, so a range holds last - first + 1 bytes. The span of the full
        // 64-bit range is refused first because that + 1 would wrap to 0.
        if (!number(value, last) || last < first || last - first == ~0ULL || total > ~0ULL - (last - first + 1)) {
            return std::nullopt;
        }
        // "bytes=0-9,20-29" gives 10 + 10 = 20. Overlaps count twice: "bytes=0-9,5-14" also gives
        // 20.
        total += last - first + 1;
        if (value.empty()) {
            return total;
        }
        if (value.front() != ',') {
            return std::nullopt;
        }
        value.remove_prefix(1);
    }
}

}  // namespace tavrin_tool
