#include "messages.h"

#include <cstdio>

#include "utf8.h"

namespace tavrin_tool {
namespace {

void AppendHex(std::string& out, const char* format, unsigned value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, format, value);
    out += hex;
}

// Appends well-formed UTF-8 with its control characters escaped.
void AppendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            AppendHex(out, "\\x%02X", u);
        } else if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls, CSI among them.
            AppendHex(out, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += ch;
        }
    }
}

// The longest prefix of s of at most limit bytes that does not end inside a
// UTF-8 sequence.
std::string_view Prefix(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) {
        return s;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return s.substr(0, end);
}

}  // namespace

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (IsValidUtf8(text)) {
        AppendEscaped(out, text);
    } else {
        AppendEscaped(out, RepairUtf8(text));
    }
    return out;
}

std::string Shown(std::string_view text) {
    if (text.empty()) {
        return "\"\"";
    }
    // Cut before anything is copied: a line of hundreds of megabytes costs
    // no more than a short one.
    const std::string_view head = Prefix(text, kShownLimit);
    std::string out = Escaped(head);
    if (head.size() < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes in all)";
    }
    return out;
}

}  // namespace tavrin_tool
