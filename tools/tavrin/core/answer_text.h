// The text of a service answer around what the library's decoders read: the
// decoders read the arrays they are asked for and look no further than the
// top-level object's end, so text after it (a second answer, a stray line)
// is found here and said.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "context.h"

namespace tavrin_tool {

// One past the "}" that closes the object beginning at the first non-blank
// byte of text; npos when text does not begin with "{" or the object does
// not close. Strings are skipped whole (a bracket inside one counts for
// nothing); brackets are counted, not matched.
std::size_t EndOfTopLevelObject(std::string_view text);

// What follows an answer's top-level object other than blanks.
struct TextAfterAnswer {
    std::size_t size = 0;  // bytes, from the first non-blank one to the last; 0: none
    std::string start;     // its first bytes, for a message
};
TextAfterAnswer FindTextAfterAnswer(std::string_view text);

// "tavrin COMMAND: NAME: warning: N bytes after the answer's top-level
// object are ignored: "..."", unless nothing follows it (or --quiet).
void WarnOfTextAfterAnswer(const Context& c, const std::string& name, const TextAfterAnswer& after);

}  // namespace tavrin_tool
