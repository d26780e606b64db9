// Runs the tavrin tool for a test and reads its JSON summary.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tavrin_test {

struct ToolRun {
    int status = -1;
    nlohmann::json summary;  // null when standard output was not JSON
    std::string out;
    std::string err;
    double seconds = 0;
};

// `args` is a shell command line of arguments (the caller quotes them);
// the tool runs with a bounded time (killed after `limitSeconds`), without
// the environment's proxy variables, which the tool honours, so that the
// tests' traffic stays on loopback (a test that sets some runs "env" as its
// tool).
ToolRun RunTavrin(const std::string& tool, const std::string& args, const std::string& scratch,
                  const std::string& stdinFile = "/dev/null", int limitSeconds = 120);

std::string Slurp(const std::string& path);
void Spit(const std::string& path, const std::string& bytes);
// Single quotes for the shell.
std::string Quote(const std::string& text);

}  // namespace tavrin_test
