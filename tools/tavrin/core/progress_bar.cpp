#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

std::string Seconds(double s) {
    char text[32];
    if (s < 100) {
        std::snprintf(text, sizeof text, s < 10 ? "%.1f s" : "%.0f s", s);
    } else {
        std::snprintf(text, sizeof text, "%.0f min", s / 60);
    }
    return text;
}

// The widest and narrowest bars drawn; below the narrowest, words go first.
constexpr std::size_t kMaxBar = 30;
constexpr std::size_t kMinBar = 5;

}  // namespace

std::string ProgressBar::Frame(const State& s, std::size_t width) {
    const double share =
        s.totalBytes > 0 ? std::min(1.0, static_cast<double>(s.bytes) / static_cast<double>(s.totalBytes))
                         : (s.records == 0 ? 1.0 : static_cast<double>(s.recordsDone) / static_cast<double>(s.records));
    const double rate = s.seconds > 0 ? static_cast<double>(s.bytes) / s.seconds : 0.0;
    // The words, the least needed last: they go from the end until the
    // frame fits.
    std::vector<std::string> words;
    words.push_back(std::to_string(s.recordsDone) + "/" + std::to_string(s.records) +
                    (s.interrupted ? " records written" : " records"));
    words.push_back(Bytes(static_cast<double>(s.bytes)) +
                    (s.totalBytes > 0 ? " of " + Bytes(static_cast<double>(s.totalBytes)) : std::string()));
    if (s.interrupted) {
        words.insert(words.begin(), "interrupted");
    } else {
        words.push_back(Bytes(rate) + "/s");
        if (s.last) {
            words.push_back("in " + Seconds(s.seconds));
        } else if (s.totalBytes > 0 && rate > 0 && s.bytes < s.totalBytes) {
            words.push_back("ETA " + Seconds(static_cast<double>(s.totalBytes - s.bytes) / rate));
        }
    }
    const bool withBar = !s.interrupted;
    // "interrupted" and the records stay longest.
    const std::size_t kept = s.interrupted ? 2 : 1;
    for (;;) {
        std::string text;
        for (std::size_t i = 0; i < words.size(); ++i) {
            text += (i == 0 ? "" : "  ") + words[i];
        }
        // "[" bar "] " words
        if (withBar && text.size() + kMinBar + 3 <= width) {
            const std::size_t bar = std::min(kMaxBar, width - text.size() - 3);
            const auto filled = static_cast<std::size_t>(share * static_cast<double>(bar));
            return "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " + text;
        }
        if ((!withBar && text.size() <= width) || words.size() <= kept) {
            return text.substr(0, width);  // the words alone, cut to the width at worst
        }
        words.pop_back();
    }
}

ProgressBar::ProgressBar() : start_(std::chrono::steady_clock::now()) {}

void ProgressBar::Start() {
    start_ = std::chrono::steady_clock::now();
}

std::size_t ProgressBar::Width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // The tool reads its environment on its one thread.
    const char* columns = std::getenv("COLUMNS");  // NOLINT(concurrency-mt-unsafe)
    if (columns != nullptr) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(columns, &end, 10);
        if (end != columns && *end == '\0' && n > 0 && n < 10000) {
            return n;
        }
    }
    return 80;
}

void ProgressBar::Update(std::size_t recordsDone, std::size_t records, unsigned long long bytes,
                         unsigned long long totalBytes) {
    state_.recordsDone = recordsDone;
    state_.records = records;
    state_.bytes = bytes;
    state_.totalBytes = totalBytes;
    Draw();
}

void ProgressBar::Say(std::string_view line) {
    Clear();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    if (drawn_) {
        Draw();
    } else {
        std::fflush(stderr);
    }
}

void ProgressBar::Finish(bool interrupted, std::size_t written) {
    if (!drawn_) {
        return;
    }
    state_.last = true;
    state_.interrupted = interrupted;
    if (interrupted) {
        state_.recordsDone = written;
    }
    Draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = 0;
}

void ProgressBar::Clear() {
    if (shown_ > 0) {
        std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
        shown_ = 0;
    }
}

void ProgressBar::Draw() {
    drawn_ = true;
    state_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // One column less than the terminal's: a frame in its last column makes
    // some terminals wrap.
    const std::size_t width = std::max<std::size_t>(Width(), 2) - 1;
    const std::string frame = Frame(state_, width);
    // What is left of a longer frame before is blanked.
    const std::size_t blank = shown_ > frame.size() ? std::min(shown_, width) - frame.size() : 0;
    std::fprintf(stderr, "\r%s%s", frame.c_str(), std::string(blank, ' ').c_str());
    std::fflush(stderr);
    shown_ = frame.size() + blank;
}

}  // namespace tavrin_tool
