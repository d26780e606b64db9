// simdjson 3.9 On-Demand, built from its single-file release beside the
// library with the library's own flags (bench/run fetches it), in a unit of
// its own with simdjson renamed simdjson39, so that it runs in the same
// interleaved run as Debian's simdjson package.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <TavrinURLServices.h>

namespace peer39 {

// A text padded as simdjson needs it and a parser, made outside the timing.
class Batch {
public:
    explicit Batch(const std::string& text);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Fills the same records as the library's DecodeBatchAnswer.
    void Decode(std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& out);
    // The kernel simdjson chose.
    static std::string Kernel();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace peer39
