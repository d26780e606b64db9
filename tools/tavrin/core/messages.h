// How messages show outside input: one line, without control characters or
// escape sequences, and cut to a length a terminal can take, so that a crafted
// URL can neither drive the terminal nor flood standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin_tool {

// The most bytes of an input a message shows before it is cut.
inline constexpr std::size_t kShownLimit = 200;

// text as a message shows it: bytes that are not UTF-8 as U+FFFD, line ends,
// tabs and other control characters (C0, DEL and C1, ESC included) as \n,
// \r, \t, \xHH or \uHHHH; past kShownLimit bytes cut, with the length of the
// whole. "" for an empty text.
std::string Shown(std::string_view text);

// text with its control characters escaped as Shown escapes them, not cut:
// for table cells and for a whole message line.
std::string Escaped(std::string_view text);

}  // namespace tavrin_tool
