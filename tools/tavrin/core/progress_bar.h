// A one-line progress bar on standard error: bytes against the known total,
// rate and time left, and records settled. download and get draw it from the
// downloads library's progress callback, which comes at most every 100 ms.
#pragma once

#include <chrono>
#include <cstddef>

namespace tavrin_tool {

class ProgressBar {
public:
    ProgressBar();
    // The rate counts from now.
    void Start();
    // `totalBytes`: the bytes the records' ranges add up to (0: unknown).
    void Update(std::size_t recordsDone, std::size_t records, unsigned long long bytes, unsigned long long totalBytes);
    // Draws the last state given again and ends the line, once something
    // was drawn.
    void Finish();

private:
    void Draw();

    std::size_t recordsDone_ = 0;
    std::size_t records_ = 0;
    unsigned long long bytes_ = 0;
    unsigned long long totalBytes_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

}  // namespace tavrin_tool
