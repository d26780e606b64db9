// simdjson 3.9 On-Demand filling the batch records, as peers.h has it for
// Debian's simdjson: this unit is compiled with simdjson renamed simdjson39
// (bench/CMakeLists.txt), against the single-file release's header.
#include "simdjson39.h"

#define TAVRIN_HAVE_SIMDJSON 1
#include "peers.h"

namespace peer39 {

struct Batch::State {
    explicit State(const std::string& text) : padded(text) {}
    simdjson39::padded_string padded;
    simdjson39::ondemand::parser parser;
};

Batch::Batch(const std::string& text) : state_(std::make_unique<State>(text)) {}
Batch::~Batch() = default;

void Batch::Decode(std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& out) {
    peers::DecodeSimdjson(state_->parser, state_->padded, out);
}

std::string Batch::Kernel() {
    return simdjson39::get_active_implementation()->name() + std::string(" (builtin ") +
           simdjson39::builtin_implementation()->name() + ")";
}

}  // namespace peer39
