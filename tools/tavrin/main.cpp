// tavrin: every operation of the URL services library from the shell.
#include <cstdio>
#include <string>

#include "cli.h"
#include "command.h"

namespace {

using namespace tavrin_tool;

// Writes text to standard output, or to the file path names; exit status 1
// (after saying so) when it fails.
int Print(const std::string& text, const std::string& who, const char* path = nullptr) {
    Output out;
    if (path != nullptr && !out.OpenFile(path)) {
        std::fprintf(stderr, "tavrin%s: %s: cannot be written: %s\n", who.c_str(), path,
                     SystemReason(out.Error()).c_str());
        return kExitBadInput;
    }
    out.Write(text);
    if (!out.Close()) {
        std::fprintf(stderr, "tavrin%s: %s: cannot be written: %s\n", who.c_str(), out.Name().c_str(),
                     SystemReason(out.Error()).c_str());
        return kExitBadInput;
    }
    return kExitOk;
}

int UnknownCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    const std::string nearest = NearestCommand(name, commands);
    std::fprintf(stderr, "tavrin %s: unknown command%s; \"tavrin --help\" lists them\n", name.c_str(),
                 nearest.empty() ? "" : (" (did you mean \"" + nearest + "\"?)").c_str());
    return kExitUsage;
}

Command* Find(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    for (const auto& c : commands) {
        if (c->Name() == name) {
            return c.get();
        }
    }
    return nullptr;
}

int RunCommand(Command& command, int argc, char** argv) {
    CommonValues values;
    const auto app = MakeApp(command, values);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help
            return Print(app->help(), " " + command.Name());
        }
        std::fprintf(stderr, "tavrin %s: %s (\"tavrin help %s\" shows the usage)\n", command.Name().c_str(), e.what(),
                     command.Name().c_str());
        return kExitUsage;
    }
    Context c;
    c.command = command.Name();
    c.unicode = values.unicode;
    c.format = values.format == "text" ? Format::kText : values.format == "ndjson" ? Format::kNdjson : Format::kJson;
    c.compact = values.compact;
    c.quiet = values.quiet;
    if (!values.output.empty() && values.output != "-" && !c.out.OpenFile(values.output)) {
        c.Fail(values.output, "cannot be written: " + SystemReason(c.out.Error()));
        return kExitBadInput;
    }
    int status = kExitOk;
    try {
        status = command.Run(c);
    } catch (const std::exception& e) {
        c.Fail("internal error", e.what());
        status = kExitBadInput;
    }
    if (!c.out.Close()) {
        c.Fail(c.out.Name(), "cannot be written: " + SystemReason(c.out.Error()));
        return kExitBadInput;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto commands = AllCommands();
    if (argc < 2) {
        std::fprintf(stderr, "tavrin: a command is required; \"tavrin --help\" lists them\n");
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
        return Print(MainHelp(commands), "");
    }
    if (first == "--version") {
        return Print(std::string("tavrin ") + TAVRIN_VERSION + "\n", "");
    }
    if (first == "--print-man-page") {
        return Print(ManPage(commands), "", argc > 2 ? argv[2] : nullptr);
    }
    if (first == "--print-completion") {
        const std::string shell = argc > 2 ? argv[2] : "";
        if (shell == "bash" || shell == "zsh") {
            return Print(shell == "bash" ? BashCompletion(commands) : ZshCompletion(commands), "",
                         argc > 3 ? argv[3] : nullptr);
        }
        std::fprintf(stderr, "tavrin: --print-completion takes bash or zsh\n");
        return kExitUsage;
    }
    if (first == "help") {
        Command* c = Find(argv[2], commands);
        if (c == nullptr) {
            return UnknownCommand(argv[2], commands);
        }
        char help[] = "--help";
        char* args[] = {argv[2], help, nullptr};
        return RunCommand(*c, 2, args);
    }
    if (!first.empty() && first[0] == '-') {
        std::fprintf(stderr, "tavrin: %s: unknown option; options go after the command (\"tavrin --help\")\n",
                     first.c_str());
        return kExitUsage;
    }
    Command* c = Find(first, commands);
    if (c == nullptr) {
        return UnknownCommand(first, commands);
    }
    return RunCommand(*c, argc - 1, argv + 1);
}
