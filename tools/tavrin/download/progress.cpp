/*
 * Redraws one terminal line in place, each draw starting with a carriage return that takes it back
 * over the one before. Update drops calls that follow the last draw too closely, while Finish
 * draws regardless and moves on to a new line. Both go through Draw, which works everything out
 * afresh from the totals passed in and the start time. The rate is therefore an average since
 * construction, not the speed of the moment.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavrin_tool::download {

namespace {

std::string Bytes(double n) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so larger amounts just grow in TiB; 1536 becomes 1.5 KiB.
    while (n >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        n /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[unit]);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::size_t records, unsigned long long totalBytes)
    : m_enabled(enabled),
      m_records(records),
      m_totalBytes(totalBytes),
      m_start(std::chrono::steady_clock::now()),
      m_last(m_start) {}

void ProgressBar::Update(std::size_t recordsDone, unsigned long long bytes) {
    if (!m_enabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // m_last starts at construction time, so without m_drawn a first call within 100 ms would show
    // nothing.
    if (m_drawn && now - m_last < std::chrono::milliseconds(100)) {
        return;
    }
    m_last = now;
    Draw(recordsDone, bytes);
}

void ProgressBar::Finish(std::size_t recordsDone, unsigned long long bytes) {
    if (!m_enabled) {
        return;
    }
    Draw(recordsDone, bytes);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ProgressBar::Draw(std::size_t recordsDone, unsigned long long bytes) {
    m_drawn = true;
    constexpr int kWidth = 30;
    // Bytes against the known total; records when no total is known.
    const double share =
        m_totalBytes > 0 ? std::min(1.0, static_cast<double>(bytes) / static_cast<double>(m_totalBytes))
                         : (m_records == 0 ? 1.0 : static_cast<double>(recordsDone) / static_cast<double>(m_records));
    // Truncated, not rounded: a share of 0.99 gives 29 of 30 marks, so the bar fills only at the
    // end.
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    std::string amount = Bytes(static_cast<double>(bytes));
    std::string eta;
    if (m_totalBytes > 0) {
        amount += " of " + Bytes(static_cast<double>(m_totalBytes));
        // The subtraction below is unsigned and would wrap if more bytes than the total had
        // arrived.
        if (rate > 0 && bytes < m_totalBytes) {
            char text[32];
            std::snprintf(text, sizeof text, "  ETA %.0f s", static_cast<double>(m_totalBytes - bytes) / rate);
            eta = text;
        }
    }
    // The trailing spaces blank out what a slightly longer previous line leaves behind.
    std::fprintf(stderr, "\r[%s] %zu/%zu records  %s  %s/s%s   ", bar.c_str(), recordsDone, m_records, amount.c_str(),
                 Bytes(rate).c_str(), eta.c_str());
    std::fflush(stderr);
}

}  // namespace tavrin_tool::download
