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

}  // namespace tavrin_tool::download
