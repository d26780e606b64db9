// tavrin: every operation of the URL services library from the shell.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "demo.h"
#include "download/download_commands.h"

namespace {

using namespace tavrin_tool;

// The whole of a file, or of standard input for "" or "-".
bool ReadAll(const std::string& name, std::string& text) {
    std::stringstream buffer;
    if (name.empty() || name == "-") {
        buffer << std::cin.rdbuf();
    } else {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            return false;
        }
        buffer << in.rdbuf();
    }
    text = buffer.str();
    return true;
}

// The non-empty lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Arguments on the command line, or else one per line on standard input;
// true when they came from standard input.
bool ArgumentsOrStdin(std::vector<std::string>& inputs) {
    if (!inputs.empty() || isatty(STDIN_FILENO) != 0) {
        return false;
    }
    std::string text;
    ReadAll("-", text);
    inputs = Lines(text);
    return true;
}

// The bundled examples: installed beside the tool, or in the source tree.
std::string ExamplesDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        const std::string installed = dir + "/../share/tavrin/examples";
        if (std::ifstream(installed + "/access_urls.txt")) {
            return installed;
        }
    }
    return TAVRIN_EXAMPLES_DIR;
}

template <class T>
int Run(const std::string& command, const std::string& kind, Options& o) {
    using C = Commands<T>;
    if (command == "key") {
        return C::Key(o);
    }
    if (command == "object") {
        return C::Object(o);
    }
    if (command == "fetch-compatible") {
        return C::FetchCompatible(o);
    }
    if (command == "urls-request") {
        return C::URLsRequest(o);
    }
    if (command == "fetch-request") {
        return C::FetchRequest(o);
    }
    if (command == "batch-request") {
        return C::BatchRequest(o);
    }
    if (command == "decode" || command == "merge") {
        const std::string name = o.inputs.empty() ? "-" : o.inputs.front();
        std::string answer;
        if (!ReadAll(name, answer)) {
            std::cerr << "tavrin " << command << ": " << name << ": cannot be read\n";
            return kExitBadInput;
        }
        return command == "decode" ? C::Decode(kind, name == "-" ? "standard input" : name, answer, o.format)
                                   : C::Merge(name == "-" ? "standard input" : name, answer, o);
    }
    // demo
    std::string urls;
    std::string answer;
    if (!ReadAll(o.examplesDir + "/access_urls.txt", urls) || !ReadAll(o.examplesDir + "/batch_answer.json", answer)) {
        std::cerr << "tavrin demo: the examples are not in " << o.examplesDir << " (give --examples DIR)\n";
        return kExitBadInput;
    }
    return C::Demo(o, Lines(urls), answer);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = tavrin_tool::download::RunDownloadMain(argc, argv)) {
        return *status;
    }
    CLI::App app{
        "tavrin: read access URLs, build request bodies, decode and merge the service's answers.\n"
        "Arguments may also come one per line on standard input."};
    app.set_version_flag("--version", std::string("tavrin ") + TAVRIN_VERSION);
    app.require_subcommand(1);

    Options o;
    bool unicode = false;
    std::string format = "json";
    std::string kind;
    const auto common = [&](CLI::App* sub) {
        sub->add_flag("--unicode", unicode, "run the OskUnicodeString instantiation instead of std::string");
        sub->add_option("--format", format, "json (default) or text: aligned human-readable tables")
            ->check(CLI::IsMember({"json", "text"}));
    };

    auto* demo = app.add_subcommand("demo", "the batch road on the bundled examples: URLs, request, answer, merge");
    demo->add_option("--examples", o.examplesDir, "folder of the examples")->capture_default_str();
    demo->add_option("--max-range-size", o.maxRangeSize, "cap on the bytes spanned by one merged download");
    auto* key = app.add_subcommand("key", "the access key of each access URL, one per line");
    key->add_option("URL", o.inputs, "access URLs");
    auto* object = app.add_subcommand("object", "the requested object and host prefix of an access URL, as JSON");
    object->add_option("URL", o.inputs, "access URLs");
    auto* compatible = app.add_subcommand("fetch-compatible", "true or false per access URL: can it be fetched?");
    compatible->add_option("URL", o.inputs, "access URLs");
    auto* urlsRequest = app.add_subcommand("urls-request", "the body of a URLs request");
    urlsRequest->add_option("ENTRY", o.inputs, "SOURCE BOID TYPE, repeated");
    urlsRequest->add_flag("--fallback", o.fallback, "ask the service to fall back");
    auto* fetchRequest = app.add_subcommand("fetch-request", "the request URL (line 1) and body (line 2) of a fetch");
    fetchRequest->add_option("URL", o.inputs, "access URLs");
    fetchRequest->add_option("--correlation-id", o.correlationIDs, "one per access URL, in order (default: 1, 2, ...)")
        ->allow_extra_args(false);
    fetchRequest->add_option("--split-targeted-size", o.splitTargetedSize, "splitTargetedSize (0: not sent)");
    fetchRequest->add_flag("--allow-partial", o.allowPartial, "allowPartial: true");
    fetchRequest->add_flag("--check-version", o.checkVersion, "checkVersion: true");
    auto* batchRequest = app.add_subcommand("batch-request", "the request URL (line 1) and body (line 2) of a batch");
    batchRequest->add_option("URL", o.inputs, "access URLs");
    batchRequest->add_flag("--allow-partial", o.allowPartial, "allowPartial: true");
    batchRequest->add_flag("--fallback", o.fallback, "fallback: true");
    batchRequest->add_flag("--check-version", o.checkVersion, "checkVersion: true");
    auto* decode = app.add_subcommand("decode", "a service answer's records as JSON");
    decode->add_option("KIND", kind, "urls, fetch or batch")
        ->required()
        ->check(CLI::IsMember({"urls", "fetch", "batch"}));
    decode->add_option("FILE", o.inputs, "the answer (default: standard input)")->expected(0, 1);
    auto* merge = app.add_subcommand("merge", "a batch answer decoded and merged by download URL, as JSON");
    merge->add_option("FILE", o.inputs, "the answer (default: standard input)")->expected(0, 1);
    merge->add_option("--max-range-size", o.maxRangeSize, "cap on the bytes spanned by one group (0: none)");
    for (auto* sub : {demo, key, object, compatible, urlsRequest, fetchRequest, batchRequest, decode, merge}) {
        common(sub);
    }
    tavrin_tool::download::AddDownloadCommands(app);  // listed in --help; run above
    o.examplesDir = ExamplesDir();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }

    const CLI::App* chosen = app.get_subcommands().front();
    const std::string command = chosen->get_name();
    o.format = format == "text" ? Format::kText : Format::kJson;
    if (command == "key" || command == "object" || command == "fetch-compatible" || command == "fetch-request" ||
        command == "batch-request" || command == "urls-request") {
        if (ArgumentsOrStdin(o.inputs) && command == "urls-request") {
            // Entries on standard input: one "SOURCE BOID TYPE" per line, split at blanks.
            std::vector<std::string> words;
            for (const auto& line : o.inputs) {
                std::istringstream in(line);
                for (std::string w; in >> w;) {
                    words.push_back(w);
                }
            }
            o.inputs = words;
        }
        if (o.inputs.empty()) {
            std::cerr << "tavrin " << command << ": no input given (arguments or lines on standard input)\n";
            return kExitUsage;
        }
    }
    try {
        return unicode ? Run<OskUnicodeString>(command, kind, o) : Run<std::string>(command, kind, o);
    } catch (const std::exception& e) {
        std::cerr << "tavrin " << command << ": " << e.what() << "\n";
        return kExitBadInput;
    }
}
