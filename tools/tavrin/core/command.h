// What every tavrin command is: a name, its words for --help and the man
// page, its own arguments and options (declared through options.h, in the
// tool's words), and a run. A new command is one file of commands/ that
// defines a Command and one line in registry.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "context.h"

namespace tavrin_tool {

// The options the tool gives every command unless the command declines them.
enum CommonOption : unsigned {
    kUnicodeOption = 1U << 0,  // --unicode
    kFormatOption = 1U << 1,   // --format json|ndjson|text and --compact
    kQuietOption = 1U << 2,    // --quiet
    kOutputOption = 1U << 3,   // --output FILE
    kAllCommonOptions = 0xFU,
};

class Command {
public:
    virtual ~Command() = default;

    virtual std::string Name() const = 0;
    // One line, for the list of commands.
    virtual std::string Summary() const = 0;
    // A paragraph or two for `tavrin help COMMAND` and the man page.
    virtual std::string Description() const { return {}; }
    // The common options this command takes.
    virtual unsigned CommonOptions() const { return kAllCommonOptions; }
    // Hidden from the lists (and from completion).
    virtual bool Hidden() const { return false; }
    // The words an argument takes, for completion (decode's KIND).
    virtual std::vector<std::string> ArgumentWords(const std::string& /*argument*/) const { return {}; }

    // Declares the command's own arguments and options on app.
    virtual void Declare(CLI::App& app) = 0;
    // Runs the command once its command line is parsed; returns the exit
    // status (exit_codes.h).
    virtual int Run(Context& c) = 0;
};

}  // namespace tavrin_tool
