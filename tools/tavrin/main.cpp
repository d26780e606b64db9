// tavrin: every operation of the URL services library from the shell.
#include <cstdio>
#include <string>

#include "app.h"
#include "core/context.h"
#include "core/messages.h"
#include "core/options.h"

namespace {

using namespace tavrin_tool;

// The line end is added after escaping, so it does not itself go through Escaped. The text goes
// out in a single fwrite with its length given.
void Say(const std::string& line) {
    const std::string text = Escaped(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Writes text to standard output, or to the file path names; exit status 1
// (after saying so) when it fails.
int Print(const std::string& text, const std::string& who, const char* path = nullptr) {
    // An Output with no file opened stands for standard output, so a null path simply skips
    // OpenFile. `who` is either empty or starts with a space: " key" gives "tavrin key: ...".
    Output out;
    if (path != nullptr && !out.OpenFile(path)) {
        Say("tavrin" + who + ": " + Shown(path) + ": cannot be written: " + SystemReason(out.Error()));
        return kExitBadInput;
    }
    out.Write(text);
    // Write's outcome is not looked at here; a failed write is reported through Close, so its
    // result decides the exit status.
    if (!out.Close()) {
        Say("tavrin" + who + ": " + Shown(out.Name()) + ": cannot be written: " + SystemReason(out.Error()));
        return kExitBadInput;
    }
    return kExitOk;
}

int UnknownCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    const std::string nearest = NearestCommand(name, commands);
    Say("tavrin " + Shown(name) + ": unknown command" +
        (nearest.empty() ? std::string() : " (did you mean \"" + nearest + "\"?)") + "; \"tavrin --help\" lists them");
    return kExitUsage;
}

int TooMany(const std::string& what, const char* extra) {
    Say("tavrin: " + what + " takes no further argument (\"" + Shown(extra) + "\" given)");
    return kExitUsage;
}

// The match is exact. The pointer is still owned by `commands` and is valid only as long as that
// vector keeps the command; null means no such name.
Command* Find(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    for (const auto& c : commands) {
        if (c->Name() == name) {
            return c.get();
        }
    }
    return nullptr;
}

// Every name other than "text" and "ndjson" gives JSON, so a misspelt format is not noticed here.
Format FormatOf(const std::string& name) {
    return name == "text" ? Format::kText : name == "ndjson" ? Format::kNdjson : Format::kJson;
}

// argv[0] must be the command's name, because CLI11 takes the first element as the program name
// and parses from the second on.
int RunCommand(Command& command, int argc, char** argv) {
    CommonValues values;
    const auto app = MakeApp(command, values);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws to leave parsing for --help, with exit code 0, so this catch is not
        // only for errors.
        if (e.get_exit_code() == 0) {  // --help
            return Print(app->help(), " " + command.Name());
        }
        Say("tavrin " + command.Name() + ": " + UsageWords(e, *app) + " (\"tavrin help " + command.Name() +
            "\" shows the usage)");
        return kExitUsage;
    }
    Context c;
    c.command = command.Name();
    c.unicode = values.unicode;
    c.format = FormatOf(values.format);
    c.compact = values.compact;
    c.quiet = values.quiet;
    // An empty name and "-" both leave the output unopened, which means standard output.
    if (!values.output.empty() && values.output != "-" && !c.out.OpenFile(values.output)) {
        c.Fail(Shown(values.output), "cannot be written: " + SystemReason(c.out.Error()));
        return kExitBadInput;
    }
    int status = kExitOk;
    try {
        status = command.Run(c);
    } catch (const std::exception& e) {
        c.Fail("internal error", e.what());
        status = kExitBadInput;
    }
    // Close runs even after the command failed or threw, and its own failure replaces whatever
    // status the command returned.
    if (!c.out.Close()) {
        c.Fail(Shown(c.out.Name()), "cannot be written: " + SystemReason(c.out.Error()));
        return kExitBadInput;
    }
    return status;
}

// tavrin help [COMMAND]: the list, or one command's help.
int Help(int argc, char** argv, const std::vector<std::unique_ptr<Command>>& commands) {
    if (argc == 2) {
        return Print(MainHelp(commands), "");
    }
    if (argc > 3) {
        return TooMany(std::string("help ") + argv[2], argv[3]);
    }
    const std::string name = argv[2];
    // Tested before the check for a leading dash, which would otherwise refuse --help and -h as
    // unknown options.
    if (name == "help" || name == "--help" || name == "-h") {
        return Print(
            "Usage: tavrin help [COMMAND]\n\nThe list of commands and the output contract, or the help of one "
            "command (as tavrin COMMAND --help).\n",
            "");
    }
    if (name.rfind('-', 0) == 0) {
        Say("tavrin help: " + Shown(name) + ": unknown option; \"tavrin help --help\" shows the usage");
        return kExitUsage;
    }
    Command* c = Find(name, commands);
    if (c == nullptr) {
        return UnknownCommand(name, commands);
    }
    // Runs the command as if "COMMAND --help" had been typed. The array is writable because argv's
    // elements are char*, and the count of 2 leaves out the closing null.
    char help[] = "--help";
    char* args[] = {argv[2], help, nullptr};
    return RunCommand(*c, 2, args);
}

// --print-man-page [FILE] and --print-completion bash|zsh [FILE].
int PrintGenerated(int argc, char** argv, const std::vector<std::unique_ptr<Command>>& commands) {
    const std::string first = argv[1];
    if (first == "--print-man-page") {
        if (argc > 3) {
            return TooMany(first, argv[3]);
        }
        return Print(ManPage(commands), "", argc > 2 ? argv[2] : nullptr);
    }
    // A missing shell becomes an empty string, which the next test refuses. With
    // "--print-completion zsh FILE" argc is 4 and argv[3] is the file.
    const std::string shell = argc > 2 ? argv[2] : "";
    if (shell != "bash" && shell != "zsh") {
        Say("tavrin: --print-completion takes bash or zsh");
        return kExitUsage;
    }
    if (argc > 4) {
        return TooMany(first + " " + shell, argv[4]);
    }
    return Print(shell == "bash" ? BashCompletion(commands) : ZshCompletion(commands), "",
                 argc > 3 ? argv[3] : nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const auto commands = AllCommands();
    if (argc < 2) {
        Say("tavrin: a command is required; \"tavrin --help\" lists them");
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "help") {
        return Help(argc, argv, commands);
    }
    if (first == "--help" || first == "-h" || first == "--version") {
        if (argc > 2) {
            return TooMany(first, argv[2]);
        }
        return Print(first == "--version" ? std::string("tavrin ") + TAVRIN_VERSION + "\n" : MainHelp(commands), "");
    }
    // Must come before the test for a leading dash, which turns away every option not handled by
    // then.
    if (first == "--print-man-page" || first == "--print-completion") {
        return PrintGenerated(argc, argv, commands);
    }
    if (!first.empty() && first[0] == '-') {
        Say("tavrin: " + Shown(first) + ": unknown option; options go after the command (\"tavrin --help\")");
        return kExitUsage;
    }
    Command* c = Find(first, commands);
    if (c == nullptr) {
        return UnknownCommand(first, commands);
    }
    // Drops the program name: for "tavrin key x", argc 3 becomes 2 and argv[0] becomes "key".
    return RunCommand(*c, argc - 1, argv + 1);
}
