// A one-line progress bar on standard error: bytes against the known total,
// rate and time left, and records settled.
#pragma once

#include <chrono>
#include <cstddef>

namespace tavrin_tool::download {

class ProgressBar {
public:
    // Shown only when `enabled` (standard error is a terminal and the user
    // did not ask for quiet); otherwise every call returns at once.
    // `totalBytes`: the bytes the records' ranges add up to (0: unknown).
    ProgressBar(bool enabled, std::size_t records, unsigned long long totalBytes);
    void Update(std::size_t recordsDone, unsigned long long bytes);
    // Draws the final state and ends the line.
    void Finish(std::size_t recordsDone, unsigned long long bytes);

private:
    void Draw(std::size_t recordsDone, unsigned long long bytes);

    bool m_enabled;
    std::size_t m_records;
    unsigned long long m_totalBytes;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
    bool m_drawn = false;
};

}  // namespace tavrin_tool::download
