// The value that stands for a failed input in the JSON formats, and the
// failure of a command whose one input is a file.
#pragma once

#include <string>

#include "context.h"
#include "input.h"
#include "json_out.h"

namespace tavrin_tool {

// The value that stands for an input that failed; code is a result code's
// name.
inline void WriteFailure(JsonOut& j, const InputLine& in, const std::string& reason, const std::string& code) {
    j.StartObject();
    j.Member("input", in.text);
    if (in.line != 0) {
        j.Member("line", static_cast<unsigned long long>(in.line));
    }
    j.Member("error", reason);
    j.Member("code", code);
    j.EndObject();
}
inline void WriteFailure(JsonOut& j, const InputLine& in, const std::string& reason, long code) {
    WriteFailure(j, in, reason, CodeName(code));
}

// The failure of a command whose one input is a file: on standard error, and
// in the JSON formats as its answer.
inline void FileFailure(Context& c, const std::string& name, const std::string& reason, long code) {
    const std::string shown = FileName(name);
    c.Complain(shown, reason, code);
    if (c.format != Format::kText) {
        JsonOut j(c.out, c.Pretty());
        WriteFailure(j, InputLine{shown, 0}, reason, code);
        j.EndValue();
    }
}

}  // namespace tavrin_tool
