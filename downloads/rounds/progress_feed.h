// The application's progress callback, called at most every 100 ms while a
// run goes on and once at its end; nothing at all when there is none.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <TavrinDownloads.h>

namespace tavrin::downloads::detail {

class ProgressFeed {
public:
    ProgressFeed(const std::function<void(const Progress&)>& callback, std::size_t records,
                 unsigned long long totalBytes)
        : callback_(callback) {
        progress_.records = records;
        progress_.totalBytes = totalBytes;
    }

    void Tick(std::size_t settled, unsigned long long bytes) {
        if (!callback_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (called_ && now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        Call(settled, bytes);
    }

    void Finish(std::size_t settled, unsigned long long bytes) {
        if (callback_) {
            Call(settled, bytes);
        }
    }

private:
    void Call(std::size_t settled, unsigned long long bytes) {
        called_ = true;
        progress_.recordsSettled = settled;
        progress_.bytes = bytes;
        callback_(progress_);
    }

    const std::function<void(const Progress&)>& callback_;
    Progress progress_;
    std::chrono::steady_clock::time_point last_;
    bool called_ = false;
};

}  // namespace tavrin::downloads::detail
