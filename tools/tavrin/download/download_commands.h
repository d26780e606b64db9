// The tool's download and get commands.
#pragma once

#include <optional>

#include <CLI/CLI.hpp>

namespace tavrin_tool::download {

// Adds the "download" and "get" subcommands to the tool.
void AddDownloadCommands(CLI::App& app);

// Runs `chosen` when it is one of those subcommands and gives its exit
// status; nothing for any other subcommand.
std::optional<int> RunDownloadCommand(const CLI::App& chosen);

// The same from the raw command line, for a main that dispatches commands
// its own way: when argv[1] is "download" or "get", parses the rest and runs
// it (usage errors give status 2); nothing otherwise.
std::optional<int> RunDownloadMain(int argc, char** argv);

}  // namespace tavrin_tool::download
