// Contents for the download tests and fuzzers to serve and check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin_test {

// `size` bytes that differ at every position (a xorshift run from `seed`),
// so that a slice from the wrong place cannot pass for the right one.
inline std::string GeneratedBytes(unsigned long long size, std::uint64_t seed = 1) {
    std::string s(static_cast<std::size_t>(size), '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

}  // namespace tavrin_test
