// The command line of one command, built from its definition, in the tool's
// words: every option says its value and its default in its help, every
// value is checked by the tool's own rules, and a parse error is said as the
// tool says it, not as the parser does.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// A whole number from min to max, written in decimal digits only: no sign,
// no blank, no exponent. Its help shows "N" and "(default: VALUE)".
CLI::Option* AddCount(CLI::App& app, const std::string& names, unsigned long long& value,
                      const std::string& description, unsigned long long min = 0, unsigned long long max = ~0ULL);
CLI::Option* AddCount(CLI::App& app, const std::string& names, unsigned& value, const std::string& description,
                      unsigned min = 0, unsigned max = ~0U);

// One of words; its help lists them and the default.
CLI::Option* AddChoice(CLI::App& app, const std::string& names, std::string& value,
                       const std::vector<std::string>& words, const std::string& description);

// A text value named valueName (FILE, DIR, ID...); defaultWords says what
// stands when it is not given.
CLI::Option* AddText(CLI::App& app, const std::string& names, std::string& value, const std::string& valueName,
                     const std::string& description, const std::string& defaultWords);

// An option given once per value, each time with exactly one value (as
// curl's -H): -H 'A: b' URL takes URL as an input, not a second value.
CLI::Option* AddEach(CLI::App& app, const std::string& names, std::vector<std::string>& values,
                     const std::string& valueName, const std::string& description);

// The inputs of a command: any number of arguments, shown [NAME...].
CLI::Option* AddInputs(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                       const std::string& description);
// One optional argument, shown [NAME].
CLI::Option* AddArgument(CLI::App& app, const std::string& name, std::string& value, const std::string& description);

// Accepts a whole number from min to max in decimal digits only.
CLI::Validator CountValidator(unsigned long long min = 0, unsigned long long max = ~0ULL);

// A parse error in the tool's words ("unknown option --x", "--format needs a
// value", "unexpected argument \"y\""), inputs shown escaped and cut.
std::string UsageWords(const CLI::ParseError& error, const CLI::App& app);

}  // namespace tavrin_tool
