// The answers of a command that answers each input on its own, lined up
// with its inputs whatever fails.
#pragma once

#include <exception>
#include <string>

#include "context.h"
#include "failure.h"
#include "input.h"
#include "json_out.h"

namespace tavrin_tool {

// The answers of a command that answers each input on its own (key, object,
// fetch-compatible): in the default format one JSON array of one value per
// input, with --format ndjson one line per input; an input that failed is
// {"input": …, ["line": N,] "error": reason, "code": name}, so that answers
// line up with inputs in both; in text a failed input keeps its row too.
class AnswerStream {
public:
    // How --format text shows a failed input in its row: row(out, in, reason).
    using TextRow = void (*)(Output& out, const InputLine& in, const std::string& reason);

    AnswerStream(Context& c, TextRow textRow)
        : c_(c), json_(c.out, c.Pretty()), array_(c.format == Format::kJson), textRow_(textRow) {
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
        Stand(in, reason, CodeName(code));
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
            Stand(in, reason, "exception");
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
    // What stands for a failed input in the answers: its error value, or in
    // text its row.
    void Stand(const InputLine& in, const std::string& reason, const std::string& code) {
        if (c_.format == Format::kText) {
            textRow_(c_.out, in, reason);
            return;
        }
        WriteFailure(json_, in, reason, code);
        Next();
    }

    Context& c_;
    JsonOut json_;
    bool array_;
    TextRow textRow_;
    bool ok_ = true;
};

}  // namespace tavrin_tool
