#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavrin_tool {

namespace {

std::string Bytes(double n) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (n >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        n /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[unit]);
    return text;
}

}  // namespace

ProgressBar::ProgressBar() : start_(std::chrono::steady_clock::now()) {}

void ProgressBar::Start() {
    start_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(std::size_t recordsDone, std::size_t records, unsigned long long bytes,
                         unsigned long long totalBytes) {
    recordsDone_ = recordsDone;
    records_ = records;
    bytes_ = bytes;
    totalBytes_ = totalBytes;
    Draw();
}

void ProgressBar::Finish() {
    if (!drawn_) {
        return;
    }
    Draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ProgressBar::Draw() {
    drawn_ = true;
    constexpr int kWidth = 30;
    // Bytes against the known total; records when no total is known.
    const double share =
        totalBytes_ > 0 ? std::min(1.0, static_cast<double>(bytes_) / static_cast<double>(totalBytes_))
                        : (records_ == 0 ? 1.0 : static_cast<double>(recordsDone_) / static_cast<double>(records_));
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0.0;
    std::string amount = Bytes(static_cast<double>(bytes_));
    std::string eta;
    if (totalBytes_ > 0) {
        amount += " of " + Bytes(static_cast<double>(totalBytes_));
        if (rate > 0 && bytes_ < totalBytes_) {
            char text[32];
            std::snprintf(text, sizeof text, "  ETA %.0f s", static_cast<double>(totalBytes_ - bytes_) / rate);
            eta = text;
        }
    }
    std::fprintf(stderr, "\r[%s] %zu/%zu records  %s  %s/s%s   ", bar.c_str(), recordsDone_, records_, amount.c_str(),
                 Bytes(rate).c_str(), eta.c_str());
    std::fflush(stderr);
}

}  // namespace tavrin_tool
