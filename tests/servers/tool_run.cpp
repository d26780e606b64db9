/*
 * Runs a tool through the shell with its three standard streams tied to files, then gathers exit
 * status, wall time, both output texts and the parsed JSON into one result. The output files are
 * named from the caller's scratch prefix, so runs that overlap need different prefixes.
 */
#include "tool_run.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrin_test {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Quote(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string opened again: a'b becomes 'a'\''b'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

ToolRun RunTavrin(const std::string& tool, const std::string& args, const std::string& scratch,
                  const std::string& stdinFile, int limitSeconds) {
    const std::string command = "timeout -s KILL " + std::to_string(limitSeconds) +
                                " env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy"
                                " -u NO_PROXY " +
                                Quote(tool) + " " + args + " < " + Quote(stdinFile) + " > " + Quote(scratch + ".out") +
                                " 2> " + Quote(scratch + ".err");
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(scratch + ".out");
    run.err = Slurp(scratch + ".err");
    // The false argument turns exceptions off: text that is not JSON gives a discarded value, made
    // null below.
    run.summary = nlohmann::json::parse(run.out, nullptr, false);
    if (run.summary.is_discarded()) {
        run.summary = nullptr;
    }
    return run;
}

}  // namespace tavrin_test
