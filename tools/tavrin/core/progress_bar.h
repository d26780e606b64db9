// A one-line progress bar on standard error: bytes against the known total,
// rate and time left, and records settled. download and get draw it from the
// downloads library's progress callback, which comes at most every 100 ms.
//
// Every frame fits the terminal's width (TIOCGWINSZ on standard error, else
// COLUMNS, else 80 columns), read again at each frame, in one column less
// than the width so that no terminal wraps it: a narrow terminal gets a
// shorter bar, then fewer words, never a second line. The last frame says how
// the run ended: its time, or that it was interrupted.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin_tool {

class ProgressBar {
public:
    ProgressBar();
    // The rate counts from now.
    void Start();
    // `totalBytes`: the bytes the records' ranges add up to (0: unknown).
    void Update(std::size_t recordsDone, std::size_t records, unsigned long long bytes, unsigned long long totalBytes);
    // A line of text on standard error (a trace line): above the bar, whose
    // line is cleared first and which is drawn again after it.
    void Say(std::string_view line);
    // Draws the last frame and ends the line, once something was drawn:
    // when the run was interrupted, it says so and counts the records
    // `written`, not the records settled.
    void Finish(bool interrupted, std::size_t written);

    // The text of a frame `width` columns wide at most (for the terminal's
    // width less one): what fits of the bar, the records, the bytes, the
    // rate and the time left or taken.
    struct State {
        std::size_t recordsDone = 0;
        std::size_t records = 0;
        unsigned long long bytes = 0;
        unsigned long long totalBytes = 0;
        double seconds = 0;        // since Start
        bool last = false;         // the run is over
        bool interrupted = false;  // then recordsDone counts the records written
    };
    static std::string Frame(const State& s, std::size_t width);

private:
    void Draw();
    void Clear();
    static std::size_t Width();

    State state_;
    std::chrono::steady_clock::time_point start_;
    std::size_t shown_ = 0;  // columns of the frame on the screen (0: none)
    bool drawn_ = false;
};

}  // namespace tavrin_tool
