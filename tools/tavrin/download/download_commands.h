// The tool's download and get commands: their options and their run.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace tavrin_tool::download {

// Declare the options of "download" and of "get" on that command's parser.
void DeclareDownload(CLI::App& app);
void DeclareGet(CLI::App& app);

// Runs "download" or "get" once its command line is parsed; the exit status.
int RunDownload(const std::string& command);

}  // namespace tavrin_tool::download
