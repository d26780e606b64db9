// The tool as a whole, above its commands: the list of commands for
// `tavrin --help`, the nearest command to a misspelt one, and the man page
// and shell completions generated from the commands' definitions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/command.h"

namespace tavrin_tool {

// Every command, in the order of the lists (registry.cpp).
std::vector<std::unique_ptr<Command>> AllCommands();

// The output contract and the list of commands, for `tavrin --help`.
std::string MainHelp(const std::vector<std::unique_ptr<Command>>& commands);

// The command closest in spelling to name, or "" when none is near.
std::string NearestCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands);

// Generated from the command definitions.
std::string ManPage(const std::vector<std::unique_ptr<Command>>& commands);
std::string BashCompletion(const std::vector<std::unique_ptr<Command>>& commands);
std::string ZshCompletion(const std::vector<std::unique_ptr<Command>>& commands);

}  // namespace tavrin_tool
