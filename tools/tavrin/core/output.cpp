/*
 * Collects output in a fixed buffer and hands it to a file descriptor with write(2), looping
 * because one call may take only part of the bytes. EINTR is retried; any other errno is kept in
 * error_, which stops later writes and makes Flush and Close return false.
 */
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin_tool {

Output::Output() : buffer_(new char[kCapacity]) {}

Output::~Output() {
    Close();
    delete[] buffer_;
}

// Nothing is drained here, so bytes already buffered go to the new file.
bool Output::OpenFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    name_ = path;
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    fd_ = fd;
    return true;
}

void Output::Write(std::string_view s) {
    if (s.empty()) {
        return;  // an empty view may have no data at all
    }
    // A piece of 65536 bytes or more bypasses the buffer, which is drained first to keep the
    // order.
    if (s.size() >= kCapacity) {
        Drain();
        std::size_t done = 0;
        while (error_ == 0 && done < s.size()) {
            const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n < 0) {
                if (errno != EINTR) {
                    error_ = errno;
                }
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
        return;
    }
    if (used_ + s.size() > kCapacity) {
        Drain();
    }
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
}

void Output::Drain() {
    std::size_t done = 0;
    while (error_ == 0 && done < used_) {
        const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;  // after a failure the rest is dropped: the command fails anyway
}

bool Output::Flush() {
    Drain();
    return error_ == 0;
}

bool Output::Close() {
    Drain();
    if (fd_ > 2) {
        if (::close(fd_) != 0 && error_ == 0) {
            error_ = errno;
        }
        // With -1 here a second Close, such as the destructor's, closes nothing.
        fd_ = -1;
    }
    return error_ == 0;
}

}  // namespace tavrin_tool
