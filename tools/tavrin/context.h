// What a running command is given: the common options, the output and the
// one form of every message, "tavrin COMMAND: INPUT: reason (code)".
#pragma once

#include <string>

#include "output.h"

namespace tavrin_tool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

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

// The name of a library result code, with its value for the failures.
std::string CodeName(long code);

// The system's words for an errno value, with its symbolic name.
std::string SystemReason(int error);

}  // namespace tavrin_tool
