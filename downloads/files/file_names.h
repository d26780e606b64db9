// File names for batch records, made from the service's texts (which are
// outside input) so that no name can leave the output folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::downloads::detail {

// The longest name made, in bytes (collision suffixes come on top, and stay
// well inside the 255 bytes of common file systems).
inline constexpr std::size_t kMaxNameBytes = 200;

struct NameParts {
    std::string source;
    std::string boid;
    std::string type;
    std::optional<unsigned long long> element;
};

// One component: bytes outside [A-Za-z0-9-_+=,@.] and a "." that begins the
// name or follows another "." become %XX, so the result holds no path
// separator, no control character, no "..", and cannot be "." or "..".
std::string SafeComponent(const std::string& text);

// One name per record, in order: source_boid_type_element of the safe
// components (empty ones left out; "record" when all are), capped at
// kMaxNameBytes with a hash of the whole, and names that would be equal made
// distinct with "~INDEX". No name begins with ".", which marks temporary
// files.
std::vector<std::string> SafeFileNames(const std::vector<NameParts>& records);

}  // namespace tavrin::downloads::detail
