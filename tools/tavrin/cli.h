// The command line of one command, built from its definition, and the
// checks of numeric options.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"

namespace tavrin_tool {

// The values of the common options, filled in by parsing.
struct CommonValues {
    bool unicode = false;
    std::string format = "json";
    bool compact = false;
    bool quiet = false;
    std::string output;
};

// The parser of one command: its own arguments and the common options it
// takes.
std::unique_ptr<CLI::App> MakeApp(Command& command, CommonValues& values);

// Accepts a whole number from 0 to 18446744073709551615, written in decimal
// digits only: no sign, no blank, no exponent.
CLI::Validator CountValidator();

// The output contract and the list of commands, for `tavrin --help`.
std::string MainHelp(const std::vector<std::unique_ptr<Command>>& commands);

// The command closest in spelling to name, or "" when none is near.
std::string NearestCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands);

// Generated from the command definitions.
std::string ManPage(const std::vector<std::unique_ptr<Command>>& commands);
std::string BashCompletion(const std::vector<std::unique_ptr<Command>>& commands);
std::string ZshCompletion(const std::vector<std::unique_ptr<Command>>& commands);

}  // namespace tavrin_tool
