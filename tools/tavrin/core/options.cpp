/*
 * Builds a command's CLI11 parser and rewords that parser's errors. MakeApp lets the command
 * declare its own options and then adds the common ones it asks for, through the same Add helpers
 * that are open to commands. The helpers bind each option to a caller's variable, which parsing
 * fills in later, and put its present value or given words into the help as the default. When
 * parsing throws, UsageWords turns the exception into one line, using the helpers at the top of
 * the file.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "messages.h"

namespace tavrin_tool {
namespace {

// Puts last before the final word and between before the other ones after the first: with ", " and
// " or ", three words give "a, b or c", two give "a or b", and one stands alone.
std::string Join(const std::vector<std::string>& words, const std::string& between, const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    }
    return out;
}

// The option a parser's message begins with ("--format: ..."), or "".
std::string OptionOf(const std::string& message) {
    const auto colon = message.find(':');
    return colon != std::string::npos && message.rfind('-', 0) == 0 ? message.substr(0, colon) : std::string();
}

// The arguments the parser could not place: its remaining ones, or those its
// message lists after ": ".
std::vector<std::string> ExtraWords(const CLI::App& app, const std::string& message) {
    std::vector<std::string> words = app.remaining();
    if (!words.empty()) {
        return words;
    }
    const auto colon = message.find(": ");
    std::string rest = colon == std::string::npos ? std::string() : message.substr(colon + 2);
    for (std::size_t at = 0; at < rest.size();) {
        // Without a further space find gives npos, which min turns into the end of the text; at
        // then lands past it and the loop stops. Doubled spaces give empty pieces, which are
        // skipped.
        const auto end = std::min(rest.find(' ', at), rest.size());
        if (end > at) {
            words.push_back(rest.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// Unknown options win over stray arguments: if both are present, only the options are named, since
// a stray word may just be the value of a mistyped option.
std::string Extras(const CLI::App& app, const std::string& message) {
    std::vector<std::string> options;
    std::vector<std::string> arguments;
    for (const std::string& extra : ExtraWords(app, message)) {
        // A lone "-" stands for standard input, so it counts as an argument and not as an option.
        if (extra.size() > 1 && extra[0] == '-') {
            // Only the name is shown: "--foo=bar" becomes "--foo". Without "=" find gives npos and
            // the whole word stays.
            options.push_back(Shown(extra.substr(0, extra.find('='))));
        } else {
            arguments.push_back("\"" + Shown(extra) + "\"");
        }
    }
    if (!options.empty()) {
        return std::string(options.size() == 1 ? "unknown option " : "unknown options ") + Join(options, ", ", " and ");
    }
    if (!arguments.empty()) {
        return std::string(arguments.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
               Join(arguments, ", ", " and ") + ": this command takes no more";
    }
    return "unexpected arguments";
}

}  // namespace

// The parser keeps references to the fields of values, so values must outlive it, and its defaults
// must be set before this call because the help text is put together here.
std::unique_ptr<CLI::App> MakeApp(Command& command, CommonValues& values) {
    auto app = std::make_unique<CLI::App>(command.Summary(), "tavrin " + command.Name());
    if (!command.Description().empty()) {
        app->footer(command.Description());
    }
    app->set_help_flag("-h,--help", "this help");
    command.Declare(*app);
    const unsigned common = command.CommonOptions();
    if ((common & kFormatOption) != 0) {
        AddChoice(*app, "--format", values.format, {"json", "ndjson", "text"},
                  "json: one JSON document; ndjson: one JSON value per line; text: for people");
        app->add_flag("--compact", values.compact, "JSON on one line instead of indented");
    }
    if ((common & kOutputOption) != 0) {
        AddText(*app, "-o,--output", values.output, "FILE", "write the answer to FILE", "standard output");
    }
    if ((common & kQuietOption) != 0) {
        app->add_flag("-q,--quiet", values.quiet, "no warnings or notes on standard error (errors still)");
    }
    if ((common & kUnicodeOption) != 0) {
        app->add_flag("--unicode", values.unicode, "run the OskUnicodeString instantiation instead of std::string");
    }
    return app;
}

CLI::Validator CountValidator(unsigned long long min, unsigned long long max) {
    const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [range, min, max](std::string& s) -> std::string {
            // Checked before strtoull, which would take a sign or leading blanks and turn "-1"
            // into the largest value.
            if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
                return "\"" + Shown(s) + "\" is not " + range;
            }
            // strtoull sets errno only on failure, so an old ERANGE would refuse a good number.
            // The ERANGE test matters when max is the type's largest value, which strtoull also
            // returns on overflow.
            errno = 0;
            const unsigned long long n = std::strtoull(s.c_str(), nullptr, 10);
            if (errno == ERANGE || n < min || n > max) {
                return "\"" + Shown(s) + "\" is not " + range;
            }
            // To CLI11 an empty string means that the value passes; any other text becomes the
            // error message.
            return {};
        },
        "N", "N");
}

CLI::Option* AddCount(CLI::App& app, const std::string& names, unsigned long long& value,
                      const std::string& description, unsigned long long min, unsigned long long max) {
    return app.add_option(names, value, description + " (default: " + std::to_string(value) + ")")
        ->check(CountValidator(min, max))
        ->option_text("N");
}

// The same for unsigned. The range is checked on the text in the wider type, so 4294967296 is
// refused as out of range before it is converted.
CLI::Option* AddCount(CLI::App& app, const std::string& names, unsigned& value, const std::string& description,
                      unsigned min, unsigned max) {
    return app.add_option(names, value, description + " (default: " + std::to_string(value) + ")")
        ->check(CountValidator(min, max))
        ->option_text("N");
}

CLI::Option* AddChoice(CLI::App& app, const std::string& names, std::string& value,
                       const std::vector<std::string>& words, const std::string& description) {
    std::vector<std::string> quoted;
    quoted.reserve(words.size());
    for (const auto& w : words) {
        quoted.push_back("\"" + w + "\"");
    }
    const std::string allowed = "is not " + Join(quoted, ", ", " or ");
    return app.add_option(names, value, value.empty() ? description : description + " (default: " + value + ")")
        ->check(CLI::Validator(
            [words, allowed](std::string& s) -> std::string {
                for (const auto& w : words) {
                    if (s == w) {
                        return {};
                    }
                }
                return "\"" + Shown(s) + "\" " + allowed;
            },
            "", ""))
        ->option_text(Join(words, "|", "|"));
}

CLI::Option* AddText(CLI::App& app, const std::string& names, std::string& value, const std::string& valueName,
                     const std::string& description, const std::string& defaultWords) {
    return app.add_option(names, value, description + " (default: " + defaultWords + ")")->option_text(valueName);
}

CLI::Option* AddEach(CLI::App& app, const std::string& names, std::vector<std::string>& values,
                     const std::string& valueName, const std::string& description) {
    return app.add_option(names, values, description + " (repeat for more; default: none)")
        ->allow_extra_args(false)
        ->option_text(valueName);
}

CLI::Option* AddInputs(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                       const std::string& description) {
    return app.add_option(name, values, description)->option_text("...");
}

CLI::Option* AddArgument(CLI::App& app, const std::string& name, std::string& value, const std::string& description) {
    // The single blank takes the place of the type name that CLI11 prints in the help when the
    // option text is empty.
    return app.add_option(name, value, description)->option_text(" ");
}

std::string UsageWords(const CLI::ParseError& error, const CLI::App& app) {
    // The error's class says its kind (its name may be the parser's own).
    const auto is = [&error](auto* kind) { return dynamic_cast<decltype(kind)>(&error) != nullptr; };
    // The null pointers passed to is below are only type tags: the lambda casts to the pointer
    // type of its argument and never reads through it.
    const std::string message = error.what();
    const std::string option = OptionOf(message);
    if (is(static_cast<const CLI::ExtrasError*>(nullptr))) {
        return Extras(app, message);
    }
    if (is(static_cast<const CLI::ArgumentMismatch*>(nullptr))) {
        // One exception class covers both too few and too many values, so the parser's wording has
        // to tell them apart.
        if (message.find("missing") != std::string::npos || message.find("at least") != std::string::npos) {
            return (option.empty() ? std::string("an option") : option) + " needs a value";
        }
        return (option.empty() ? std::string("an option") : option) + " takes no value";
    }
    if (is(static_cast<const CLI::ExcludesError*>(nullptr))) {
        const auto at = message.find(" excludes ");
        if (at != std::string::npos) {
            // 10 is the length of " excludes " with both blanks: "--a excludes --b" becomes "--a
            // and --b cannot be given together".
            return message.substr(0, at) + " and " + message.substr(at + 10) + " cannot be given together";
        }
    }
    if (is(static_cast<const CLI::ConversionError*>(nullptr))) {
        return (option.empty() ? std::string("a value") : option) + ": not a value it takes";
    }
    // Messages of the validators above end here. Input they passed through Shown is not changed by
    // this second escaping, since backslashes are left as they are.
    return Escaped(message);
}

}  // namespace tavrin_tool
