/*
 * Turns a command's definition into a CLI11 parser, checks counts given as text, and words the
 * main help and the suggestions for mistyped names. MakeApp adds the command's own arguments first
 * and then the common options its mask asks for; a later parse writes those into the CommonValues
 * passed in. The help and the suggestions draw on the command list and leave out hidden commands.
 */
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "contract.h"

namespace tavrin_tool {

// The parser keeps references to the fields of values, so values has to outlive the returned app's
// last parse and stay at the same address until then.
std::unique_ptr<CLI::App> MakeApp(Command& command, CommonValues& values) {
    auto app = std::make_unique<CLI::App>(command.Summary(), "tavrin " + command.Name());
    if (!command.Description().empty()) {
        app->footer(command.Description());
    }
    command.Declare(*app);
    // A bit mask: each bit adds its options, and an option whose bit is clear is not declared
    // here, which leaves its field at the default. kFormatOption brings --format and --compact
    // together.
    const unsigned common = command.CommonOptions();
    if ((common & kFormatOption) != 0) {
        app->add_option("--format", values.format,
                        "json (default): one JSON document; ndjson: one JSON value per line; text: for people")
            ->check(CLI::IsMember({"json", "ndjson", "text"}))
            ->option_text("FORMAT");
        app->add_flag("--compact", values.compact, "JSON on one line instead of indented");
    }
    if ((common & kOutputOption) != 0) {
        app->add_option("-o,--output", values.output, "write the answer to FILE instead of standard output")
            ->option_text("FILE");
    }
    if ((common & kQuietOption) != 0) {
        app->add_flag("-q,--quiet", values.quiet, "no warnings or notes on standard error (errors still)");
    }
    if ((common & kUnicodeOption) != 0) {
        app->add_flag("--unicode", values.unicode, "run the OskUnicodeString instantiation instead of std::string");
    }
    return app;
}

CLI::Validator CountValidator() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            // Digits are checked first because strtoull is more lenient: it skips leading blanks,
            // takes a sign and stops quietly at the first other character, so "-1" or "12x" would
            // pass.
            if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
                return "\"" + s + "\" is not a whole number from 0 to 18446744073709551615";
            }
            // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a
            // good number. The value itself is dropped; only its range matters here.
            errno = 0;
            (void)std::strtoull(s.c_str(), nullptr, 10);
            if (errno == ERANGE) {
                return "\"" + s + "\" is more than 18446744073709551615";
            }
            // An empty string tells CLI11 that the value is accepted; any other text is the error
            // message.
            return {};
        },
        "COUNT", "COUNT");
}

std::string MainHelp(const std::vector<std::unique_ptr<Command>>& commands) {
    std::string help =
        "tavrin: read access URLs, build request bodies, decode and merge the service's answers.\n\n"
        "Usage: tavrin COMMAND [OPTIONS] [INPUT...]\n"
        "       tavrin help COMMAND | --help | --version\n\n"
        "Commands:\n";
    std::size_t width = 0;
    for (const auto& c : commands) {
        width = std::max(width, c->Name().size());
    }
    for (const auto& c : commands) {
        if (!c->Hidden()) {
            help += "  " + c->Name() + std::string(width - c->Name().size() + 2, ' ') + c->Summary() + "\n";
        }
    }
    help += "\n";
    help += kOutputContract;
    help +=
        "\nAlso: tavrin --print-man-page [FILE] and tavrin --print-completion bash|zsh [FILE] write what\n"
        "cmake --install puts in place.\n";
    return help;
}

namespace {

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbouring letters ("kye" is one edit from "key").
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> before(b.size() + 1);  // row i - 2
    std::vector<std::size_t> last(b.size() + 1);    // row i - 1
    std::vector<std::size_t> row(b.size() + 1);
    // Row 0: reaching the first j letters of b from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0U : 1U)});
            // "ab" to "ba" costs before[0] + 1 = 1 here instead of two substitutions. The test i >
            // 1 also keeps before unread until it holds a real row.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows: before takes row i - 1, last takes the row just filled, and row gets
        // the oldest buffer, whose cells are all overwritten in the next round.
        std::swap(before, last);
        std::swap(last, row);
    }
    // After the swaps the finished row is in last; with an empty a the loop never ran and this is
    // b.size().
    return last[b.size()];
}

}  // namespace

std::string NearestCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    // Every command that name begins, "fetch" giving fetch-compatible and
    // fetch-request; else the closest in spelling, when at most half its
    // letters differ.
    std::vector<std::string> prefixed;
    std::string best;
    std::size_t bestDistance = 0;
    for (const auto& c : commands) {
        if (c->Hidden()) {
            continue;
        }
        if (!name.empty() && c->Name().rfind(name, 0) == 0) {
            prefixed.push_back(c->Name());
        }
        const std::size_t d = Distance(name, c->Name());
        // An empty best means no candidate yet, which is why the initial bestDistance of 0 does
        // not count as a match.
        if (best.empty() || d < bestDistance) {
            best = c->Name();
            bestDistance = d;
        }
    }
    if (!prefixed.empty()) {
        std::string all;
        for (std::size_t i = 0; i < prefixed.size(); ++i) {
            // Writes only the inner quotes: two names give fetch-compatible" or "fetch-request,
            // which fits between a pair of quotes put around the whole.
            all += (i == 0 ? "" : i + 1 == prefixed.size() ? "\" or \"" : "\", \"") + prefixed[i];
        }
        return all;
    }
    // Also covers a list with no visible command: best is then empty, and so is the result.
    return bestDistance * 2 <= std::max(name.size(), best.size()) ? best : std::string();
}

}  // namespace tavrin_tool
