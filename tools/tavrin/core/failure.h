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

// A refused input of a command that answers with one document (decode,
// merge, the request builders): what stands in its answer.
struct Refusal {
    std::string input;  // as given: the argument, the file's name, "standard input"
    std::size_t line = 0;
    std::string reason;
    std::string code;  // a result code's name, or the system's name of an error
};

inline void WriteFailure(JsonOut& j, const Refusal& r) {
    WriteFailure(j, InputLine{r.input, r.line}, r.reason, r.code);
}

// A file that could not be read, with the errno value of read or open.
inline Refusal FileRefusal(const std::string& name, int error) {
    return {name == "-" ? "standard input" : name, 0, "cannot be read: " + SystemWords(error), ErrnoName(error)};
}

// The answer of a one-document command whose input was refused, in the shape
// of its answer: in ndjson the failure on a line of its own; in json an
// array that holds the failure (array true), or the command's object with
// the members that empty(j) writes and "error": the failure. Nothing in text:
// the message on standard error says it, and no row is made up.
template <class F>
void WriteRefusal(Context& c, const Refusal& r, bool array, F empty) {
    if (c.format == Format::kText) {
        return;
    }
    JsonOut j(c.out, c.Pretty());
    if (c.format == Format::kNdjson) {
        WriteFailure(j, r);
    } else if (array) {
        j.StartArray();
        WriteFailure(j, r);
        j.EndArray();
    } else {
        j.StartObject();
        empty(j);
        j.Key("error");
        WriteFailure(j, r);
        j.EndObject();
    }
    j.EndValue();
}

// The failure of a command whose one input is a file, said and written in
// its answer's shape.
template <class F>
void FileFailure(Context& c, const std::string& name, const std::string& reason, long code, bool array, F empty) {
    c.Complain(FileName(name), reason, code);
    WriteRefusal(c, Refusal{name == "-" ? "standard input" : name, 0, reason, CodeName(code)}, array, empty);
}

}  // namespace tavrin_tool
