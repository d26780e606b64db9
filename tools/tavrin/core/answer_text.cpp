#include "answer_text.h"

#include <algorithm>

#include "messages.h"

namespace tavrin_tool {
namespace {

constexpr const char* kBlanks = " \t\r\n";

// How much of the text after an answer a warning shows.
constexpr std::size_t kShownStart = 40;

// One past the quotation mark that closes the string whose text begins at
// p; nullptr when it does not close before end. A backslash takes the code
// unit after it along, so an escaped quotation mark closes nothing.
const char* EndOfString(const char* p, const char* end) {
    while (p < end) {
        const char ch = *p;
        if (ch == '"') {
            return p + 1;
        }
        if (ch == '\\' && end - p < 2) {
            return nullptr;
        }
        p += ch == '\\' ? 2 : 1;
    }
    return nullptr;
}

}  // namespace

std::size_t EndOfTopLevelObject(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || text[first] != '{') {
        return std::string_view::npos;
    }
    const char* p = text.data() + first;
    const char* const end = text.data() + text.size();
    std::size_t depth = 0;
    while (p < end) {
        const char ch = *p++;
        if (ch == '"') {
            p = EndOfString(p, end);
            if (p == nullptr) {
                return std::string_view::npos;
            }
        } else if (ch == '{' || ch == '[') {
            ++depth;
        } else if ((ch == '}' || ch == ']') && --depth == 0) {
            return static_cast<std::size_t>(p - text.data());
        }
    }
    return std::string_view::npos;
}

TextAfterAnswer FindTextAfterAnswer(std::string_view text) {
    const std::size_t end = EndOfTopLevelObject(text);
    if (end == std::string_view::npos) {
        return {};
    }
    const std::size_t after = text.find_first_not_of(kBlanks, end);
    if (after == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return {last + 1 - after, std::string(text.substr(after, std::min(kShownStart, last + 1 - after)))};
}

void WarnOfTextAfterAnswer(const Context& c, const std::string& name, const TextAfterAnswer& after) {
    if (after.size == 0) {
        return;
    }
    c.Warn(name + ": " + std::to_string(after.size) + (after.size == 1 ? " byte" : " bytes") +
           " after the answer's top-level object " + (after.size == 1 ? "is" : "are") + " ignored: \"" +
           Shown(after.start) + (after.size > after.start.size() ? "...\"" : "\""));
}

}  // namespace tavrin_tool
