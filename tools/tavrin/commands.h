// What the tavrin commands share: the words that explain a refused input, and
// the writing of one answer per input.
#pragma once

#include <string>
#include <string_view>

#include <TavrinURLServices.h>

#include "context.h"
#include "input.h"
#include "json_out.h"
#include "url/access_url.h"

namespace tavrin_tool {

// Why an access URL was refused, in words, as the library's own reading of
// it tells.
inline std::string DescribeURLFailure(const std::string& url, long /*code*/) {
    using tavrin::detail::URLFault;
    switch (tavrin::detail::RequestedObjectFault<char>(url)) {
        case URLFault::kNoScheme: return "it lacks \"://\"";
        case URLFault::kNoHostEnd: return "it has no \"-\" after \"://\" to end the host prefix";
        case URLFault::kNoMarker: return "it lacks \"api/v1/rep?\"";
        case URLFault::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        default: return "its query lacks one of s, id, v and type, or has an \"e\" that is not an unsigned number";
    }
}

// Why a service answer could not be decoded, in words; kind is urls, fetch
// or batch.
inline std::string DescribeAnswerFailure(const std::string& kind, long code) {
    if (code == tavrin::kInvalidArg) {
        return "the answer does not begin with \"{\"";
    }
    // A decoder also refuses an answer whose top-level object never closes:
    // the text was cut in transport.
    const char* const cut = ", or its top-level object does not close (the answer was cut short)";
    if (kind == "urls") {
        return std::string("the answer has no complete top-level \"urls\" array") + cut;
    }
    if (kind == "fetch") {
        return std::string(
                   "the answer has none of the top-level arrays \"ticketWrappers\", \"filesNotFound\" and "
                   "\"inaccurateFiles\" complete") +
               cut;
    }
    return std::string("the answer has no complete top-level \"files\" array") + cut;
}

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

// The answers of a command that answers each input on its own (key, object,
// fetch-compatible): in the default format one JSON array of one value per
// input, with --format ndjson one line per input; an input that failed is
// {"input": …, ["line": N,] "error": reason, "code": name}, so that answers
// line up with inputs in both.
class AnswerStream {
public:
    explicit AnswerStream(Context& c) : c_(c), json_(c.out, c.Pretty()), array_(c.format == Format::kJson) {
        if (array_) {
            json_.StartArray();
        }
    }

    // Writes the value of one input; begin it with json().
    JsonOut& json() { return json_; }
    // After each value.
    void Next() {
        if (!array_) {
            json_.EndValue();
        }
        json_.Drain();  // the output is flushed before each read of input
    }
    // The failure of one input, in the answers and on standard error; false
    // so that a command can return it as its status so far.
    void Failure(const InputLine& in, const std::string& reason, long code) {
        c_.Complain(Where(in), reason, code);
        if (c_.format != Format::kText) {
            WriteFailure(json_, in, reason, code);
            Next();
        }
    }

    // Runs answer(in), which answers one input; a standard exception that
    // leaves the library (as the narrow instantiation allows on some
    // malformed inputs) becomes the failure of that input alone, so that the
    // answers stay whole. answer must not have written anything when the
    // library throws. False when the command should stop: the output failed.
    template <class F>
    bool Answer(const InputLine& in, F answer) {
        try {
            answer(in);
        } catch (const std::exception& e) {
            ok_ = false;
            const std::string reason = std::string("the library gave up on it: ") + e.what();
            c_.Fail(Where(in), reason + " (exception)");
            if (c_.format != Format::kText) {
                WriteFailure(json_, in, reason, std::string("exception"));
                Next();
            }
        }
        return !c_.out.Failed();
    }
    // False once an input failed through an exception.
    bool AllAnswered() const { return ok_; }
    void Finish() {
        if (array_) {
            json_.EndArray();
            json_.EndValue();
        }
    }

private:
    Context& c_;
    JsonOut json_;
    bool array_;
    bool ok_ = true;
};

}  // namespace tavrin_tool
