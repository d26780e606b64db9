// tavrin download and tavrin get: a batch answer's records fetched into files.
// The transfers themselves live in download/, which holds the tool's HTTP.
#include "cli.h"
#include "command.h"
#include "download_commands.h"

namespace tavrin_tool {
namespace {

// The numeric options of both commands take whole decimal numbers only, as
// every command's do: a sign, a blank or an exponent is a usage error.
void CheckNumbers(CLI::App& app) {
    for (const char* name : {"--max-ranges", "--max-range-length", "--max-range-size", "--coalesce-gap", "--parallel",
                             "--timeout", "--retries", "--max-retry-wait", "--max-redirects"}) {
        app.get_option(name)->check(CountValidator());
    }
}

class DownloadCommand final : public Command {
public:
    std::string Name() const override { return "download"; }
    std::string Summary() const override {
        return "fetch every record of a batch answer into files; a JSON summary on standard output";
    }
    std::string Description() const override {
        return "The answer is decoded, merged into requests that the common HTTP servers accept (--max-ranges, "
               "--max-range-length, --max-range-size, --coalesce-gap), and each record's bytes are written to a file "
               "under --output DIR: written aside, checked against the answer's Content-Range, then renamed. A record "
               "missing from an answer is asked for again in bounded rounds. Standard output gets one JSON summary "
               "with an entry per record (index, file, bytes, requests, result); exit status 0 when every record "
               "was written, 1 when any failed.";
    }
    // Its own --output is a folder and its own --quiet silences the progress
    // bar; it answers with one summary in one format.
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        download::DeclareDownload(app);
        CheckNumbers(app);
    }
    int Run(Context& /*c*/) override { return download::RunDownload(Name()); }
};

class GetCommand final : public Command {
public:
    std::string Name() const override { return "get"; }
    std::string Summary() const override {
        return "access URLs to files: the batch request is sent, its answer decoded, then as download";
    }
    std::string Description() const override {
        return "The batch request is built from the access URLs and POSTed to its request URL (--header goes "
               "with it only, for the service's authentication); its answer is then downloaded as by "
               "\"tavrin download\" (--download-header goes with the downloads).";
    }
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        download::DeclareGet(app);
        CheckNumbers(app);
    }
    int Run(Context& /*c*/) override { return download::RunDownload(Name()); }
};

}  // namespace

std::unique_ptr<Command> MakeDownloadCommand() {
    return std::make_unique<DownloadCommand>();
}
std::unique_ptr<Command> MakeGetCommand() {
    return std::make_unique<GetCommand>();
}

}  // namespace tavrin_tool
