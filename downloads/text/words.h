// Texts fit for a reason: outside text shown safely, and the system's words
// for an error number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::downloads::detail {

// Outside text fit to show in a reason: printable ASCII only, cut to `limit`.
std::string Printable(std::string_view text, std::size_t limit = 80);

// The system's words for an errno value ("No such file or directory").
std::string SystemWords(int error);

}  // namespace tavrin::downloads::detail
