#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace tavrin_tool {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// The UTF-8 byte order mark, which some editors put at the start of a text
// file: skipped before an answer and before the first line of a list.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool BeginsWithByteOrderMark(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

bool Blank(std::string_view s) {
    for (const char ch : s) {
        if (ch != ' ' && ch != '\t' && ch != '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Where(const InputLine& in) {
    if (in.line == 0) {
        return Shown(in.text);
    }
    return "standard input:" + std::to_string(in.line) + ": " + Shown(in.text);
}

std::string FileName(const std::string& name) {
    return name == "-" ? "standard input" : Shown(name);
}

LineReader::LineReader(int fd, Output* flushBeforeRead) : fd_(fd), out_(flushBeforeRead), buffer_(kBlock) {}

bool LineReader::Fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Still full after the slide means that one unfinished line fills the buffer. Growing it also
    // keeps the read length above zero: a read of 0 bytes would return 0 and pass for the end of
    // the input.
    if (end_ == buffer_.size()) {
        buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
    }
    if (out_ != nullptr) {
        out_->Flush();
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = errno;
            return false;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }
}

bool LineReader::Next(InputLine& in) {
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const void* nl = begin_ < end_ ? std::memchr(start, '\n', end_ - begin_) : nullptr;
        std::size_t length = 0;
        if (nl != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        } else if (!eof_ && error_ == 0 && Fill()) {
            continue;
        } else if (begin_ < end_ && error_ == 0) {
            length = end_ - begin_;  // the last line has no line end
        } else {
            return false;
        }
        start = buffer_.data() + begin_;
        begin_ += nl != nullptr ? length + 1 : length;
        ++line_;
        std::string_view text(start, length);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (line_ == 1 && BeginsWithByteOrderMark(text)) {
            text.remove_prefix(kByteOrderMark.size());
        }
        if (Blank(text)) {
            continue;
        }
        in.text = text;
        in.line = line_;
        return true;
    }
}

void NoteTerminalInput(const Context& c, const std::string& what) {
    if (::isatty(0) != 0) {
        c.Note("reading " + what + " from standard input (end with Ctrl-D)");
    }
}

bool ReadWhole(const Context& c, const std::string& name, std::string& text, int* errorOut) {
    int fd = 0;
    if (name == "-") {
        NoteTerminalInput(c, "the answer");
    } else {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            c.Fail(FileName(name), "cannot be read: " + SystemReason(error));
            if (errorOut != nullptr) {
                *errorOut = error;
            }
            return false;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        text.reserve(static_cast<std::size_t>(st.st_size) + kBlock);
    }
    int error = 0;
    for (;;) {
        const std::size_t at = text.size();
        text.resize(at + kBlock);
        const ssize_t n = ::read(fd, text.data() + at, kBlock);
        if (n < 0 && errno == EINTR) {
            text.resize(at);
            continue;
        }
        text.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
    }
    if (fd != 0) {
        ::close(fd);
    }
    if (error != 0) {
        c.Fail(FileName(name), "cannot be read: " + SystemReason(error));
        if (errorOut != nullptr) {
            *errorOut = error;
        }
        return false;
    }
    SkipByteOrderMark(text);
    return true;
}

void SkipByteOrderMark(std::string& text) {
    if (BeginsWithByteOrderMark(text)) {
        text.erase(0, kByteOrderMark.size());
    }
}

}  // namespace tavrin_tool
