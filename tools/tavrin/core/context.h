// What a running command is given: the common options, the output and the
// one form of every message, "tavrin COMMAND: INPUT: reason (code)".
// Every message is one line: its control characters are escaped (messages.h),
// and callers show inputs through Shown or Where, which also cut them.
#pragma once

#include <string>

#include "exit_codes.h"
#include "output.h"

namespace tavrin_tool {

enum class Format { kJson, kNdjson, kText };

struct Context {
    std::string command;  // for messages
    bool unicode = false;
    Format format = Format::kJson;
    bool compact = false;
    bool quiet = false;
    Output out;

    // The JSON of the default format is indented unless --compact.
    bool Pretty() const { return format == Format::kJson && !compact; }

    // "tavrin COMMAND: INPUT: reason (CODE)" on standard error; code is a
    // library result code.
    void Complain(const std::string& input, const std::string& reason, long code) const;
    // "tavrin COMMAND: INPUT: reason", for failures without a result code.
    void Fail(const std::string& input, const std::string& reason) const;
    // "tavrin COMMAND: reason", for usage errors.
    void Usage(const std::string& reason) const;
    // "tavrin COMMAND: warning: text", unless --quiet.
    void Warn(const std::string& text) const;
    // "tavrin COMMAND: text", unless --quiet.
    void Note(const std::string& text) const;
};

// The name of a library result code, with its value for the failures:
// "S_OK", "S_FALSE", "E_INVALIDARG (0x80070057)", "E_FAIL (0x80004005)".
std::string CodeName(long code);
// What such a name means, for the help and the man page.
extern const char* const kCodeWords;

// The system's words for an errno value, with its symbolic name:
// "No such file or directory (ENOENT)".
std::string SystemReason(int error);
// The words alone, and the name alone ("ENOENT"; the number when the C
// library has no name for it).
std::string SystemWords(int error);
std::string ErrnoName(int error);

}  // namespace tavrin_tool
