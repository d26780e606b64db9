// The inputs of a command: arguments, or lines of standard input read in large
// blocks and handed on as they arrive, or a whole file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace tavrin_tool {

// One input: an argument (line 0) or a line of standard input.
struct InputLine {
    std::string_view text;
    std::size_t line = 0;
};

// The input as messages name it: the argument itself, or
// "standard input:LINE: TEXT", shown escaped and cut (messages.h).
std::string Where(const InputLine& in);

// The non-blank lines of a file descriptor, without their line ends (and the
// first without a UTF-8 byte order mark before it). Blocks
// of 1 MiB are read; before each read, what the output holds is flushed, so
// that answers never wait for input that has not come yet.
class LineReader {
public:
    LineReader(int fd, Output* flushBeforeRead);
    // The next non-blank line and its number (from 1); false at the end of
    // the input or on a read error (Error() then says which).
    bool Next(InputLine& in);
    int Error() const { return error_; }

private:
    bool Fill();

    int fd_;
    Output* out_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t line_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

// Says on standard error that standard input is awaited, when it is a
// terminal (unless --quiet).
void NoteTerminalInput(const Context& c, const std::string& what);

// Hands each input to each(const InputLine&) in order: the arguments, with
// "-" (or no argument at all) standing for the lines of standard input.
// each returns false to stop. False when standard input could not be read
// (after saying so).
template <class F>
bool ForEachInput(Context& c, const std::vector<std::string>& args, const std::string& what, F each) {
    const auto readStdin = [&]() {
        NoteTerminalInput(c, what);
        LineReader reader(0, &c.out);
        InputLine in;
        while (reader.Next(in)) {
            if (!each(in)) {
                return true;
            }
        }
        if (reader.Error() != 0) {
            c.Fail("standard input", "cannot be read: " + SystemReason(reader.Error()));
            return false;
        }
        return true;
    };
    if (args.empty()) {
        return readStdin();
    }
    for (const auto& a : args) {
        if (a == "-") {
            if (!readStdin()) {
                return false;
            }
            continue;
        }
        if (!each(InputLine{a, 0})) {
            break;
        }
    }
    return true;
}

// The whole of a file, or of standard input for "-", without a UTF-8 byte
// order mark at its start (what is read this way is text: an answer, a
// list); false (after saying why, with the system's reason, and setting
// *error to the errno value) when it cannot be read.
bool ReadWhole(const Context& c, const std::string& name, std::string& text, int* error = nullptr);

// Removes a UTF-8 byte order mark at the start of text (an answer that came
// from elsewhere than ReadWhole).
void SkipByteOrderMark(std::string& text);

// How messages name a file argument, shown escaped and cut.
std::string FileName(const std::string& name);

}  // namespace tavrin_tool
