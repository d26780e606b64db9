// Where a command's answer goes: standard output or the file of --output,
// through one buffer whose every write is checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin_tool {

class Output {
public:
    Output();
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Sends the output to path instead of standard output; false (with
    // Error() set) when it cannot be created.
    bool OpenFile(const std::string& path);

    void Put(char c) {
        if (used_ == kCapacity) {
            Drain();
        }
        buffer_[used_++] = c;
    }
    void Write(std::string_view s);

    // Writes out what is buffered. False once any write has failed; from then
    // on nothing more is written.
    bool Flush();
    // Flushes and closes the file of --output.
    bool Close();

    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    // "standard output" or the file's name, for messages.
    const std::string& Name() const { return name_; }

private:
    static constexpr std::size_t kCapacity = 1 << 16;

    void Drain();

    char* buffer_;
    std::size_t used_ = 0;
    int fd_ = 1;
    int error_ = 0;
    std::string name_ = "standard output";
};

}  // namespace tavrin_tool
