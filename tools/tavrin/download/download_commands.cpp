/*
 * Binds the options of two commands to one process-wide settings object, runs the chosen command
 * and prints a JSON summary on standard output, with messages on standard error. The declare
 * functions must run before parsing and RunDownload after it, since the parser writes straight
 * into that object. One command reads a batch answer from a file or standard input, the other
 * requests it from the service with a list of URLs; both then take the same path of decoding,
 * downloading and reporting. Signals only set a flag, which the request and the download receive
 * as a stop callback.
 */
#include "download_commands.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "download_run.h"
#include "file_names.h"
#include "request_rules.h"
#include "service_request.h"
#include "settings.h"

namespace tavrin_tool::download {

namespace {

struct CommandLine {
    DownloadSettings settings;
    GetSettings get;
    std::string answerFile;
    bool noCoalesce = false;
};

// The parser keeps references to these fields, so the object must outlive the declare calls; a
// function-local static does, and is the same one Run reads later.
CommandLine& Line() {
    static CommandLine line;
    return line;
}

// A volatile sig_atomic_t is a type the language lets a signal handler write while the normal flow
// reads it.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnSignal(int) {
    g_interrupted = 1;
}

bool Interrupted() {
    return g_interrupted != 0;
}

// Defaults shown in the help are captured here, so they are the values the settings hold at
// declaration time.
void AddTransferOptions(CLI::App* sub, CommandLine& c) {
    DownloadSettings& s = c.settings;
    sub->add_option("--output,-o", s.outputDir, "folder for the files (made when missing)")->capture_default_str();
    // This is an upper bound: Round::Place lowers it to a server's known limit, so 0 with a known
    // limit of 4 gives 4.
    sub->add_option("--max-ranges", s.maxRanges, "most byte ranges in one request (0: no limit)")
        ->capture_default_str();
    sub->add_option("--max-range-length", s.maxRangeValueLength,
                    "longest Range header value, \"bytes=\" included (0: no limit)")
        ->capture_default_str();
    sub->add_option("--max-range-size", s.maxRangeSize, "cap on the bytes one request spans (0: none)")
        ->capture_default_str();
    sub->add_option("--coalesce-gap", s.coalesceGap, "write ranges within this many bytes of each other as one range")
        ->capture_default_str();
    sub->add_flag("--no-coalesce", c.noCoalesce, "keep touching and overlapping ranges apart");
    // Zero is refused at parsing. The run hands the client up to twice this number of transfers,
    // so 8 keeps a window of 16.
    sub->add_option("--parallel,-j", s.parallel, "transfers at once")
        ->capture_default_str()
        ->check(CLI::Range(1U, 256U));
    sub->add_option("--timeout", s.timeoutSeconds, "seconds to connect, and with no byte received, before a retry")
        ->capture_default_str()
        ->check(CLI::Range(1U, 86400U));
    sub->add_option("--max-time", s.maxTimeSeconds, "the longest one transfer may take, in seconds (0: no bound)")
        ->capture_default_str();
    sub->add_option("--speed-limit", s.speedLimit, "bytes a second below which a transfer fails (0: none)")
        ->capture_default_str();
    sub->add_option("--speed-time", s.speedTimeSeconds, "seconds over which --speed-limit is measured (0: --timeout)")
        ->capture_default_str();
    // The number of rounds is bounded by retries + 1 + 12, so 3 allows at most 16 rounds.
    sub->add_option("--retries", s.retries, "further attempts of a record after a fault")
        ->capture_default_str()
        ->check(CLI::Range(0U, 20U));
    // NextDelay takes the longest wait among the pending records and cuts it to this value: waits
    // of 5 and 120 with a cap of 30 pause 30 seconds.
    sub->add_option("--max-retry-wait", s.maxRetryWaitSeconds, "the longest Retry-After honoured, in seconds")
        ->capture_default_str();
    sub->add_option("--max-redirects", s.maxRedirects, "redirects followed per download (http and https only)")
        ->capture_default_str();
    sub->add_flag("--location-trusted", s.locationTrusted,
                  "send the download headers on to a redirect's other host too (default: only Range, If-Range)");
    sub->add_option("--cacert", s.caFile, "PEM file of the certificates trusted for https (default: the system's)")
        ->check(CLI::ExistingFile);
    // The flag turns a setting off, so a callback stores false; it refers to the shared settings
    // and runs during parsing, after this function has returned.
    sub->add_flag(
        "--no-sync", [&s](std::int64_t) { s.sync = false; }, "do not flush each file to disk");
    sub->add_flag("--quiet,-q", s.quiet, "no progress bar and no messages on standard error");
}

// Reads the whole input into memory. False means the file could not be opened; an empty input
// still returns true with empty text, and is left to the decoder.
bool ReadAnswer(const std::string& name, std::string& text) {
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

int Download(const std::string& command, const std::string& answer, const std::string& answerName) {
    CommandLine& c = Line();
    std::vector<Services::DynamicURLOnObject> records;
    // Decoding comes before any output folder is made, so a malformed answer leaves the disk
    // untouched.
    const long r = Services::DecodeBatchAnswer(answer, records);
    if (r != tavrin::kOk) {
        std::cerr << "tavrin " << command << ": " << answerName << ": "
                  << (r == tavrin::kInvalidArg ? "the answer does not begin with \"{\""
                                               : "the answer has no complete top-level \"files\" array")
                  << "\n";
        return kExitSomeFailed;
    }
    DownloadReport report;
    std::string error;
    // False here means the run could not start. Failures of single records arrive in the report
    // instead and do not stop the summary.
    if (!DownloadRecords(records, c.settings, Interrupted, report, error)) {
        std::cerr << "tavrin " << command << ": " << error << "\n";
        return kExitSomeFailed;
    }
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    std::size_t failed = 0;
    for (const auto& rec : report.records) {
        Json j = Json::object();
        j["index"] = rec.index;
        // Failed records show null here and 0 bytes, because FillReport sets both only for written
        // records.
        j["file"] = rec.ok ? Json(rec.file) : Json(nullptr);
        j["bytes"] = rec.bytes;
        j["requests"] = rec.requests;
        j["result"] = rec.ok ? "ok" : rec.reason;
        j["validator"] = rec.validator.empty() ? Json(nullptr) : Json(rec.validator);
        list.push_back(std::move(j));
        if (!rec.ok) {
            ++failed;
            if (!c.settings.quiet) {
                // The report has one entry per decoded record in the same order, so its index is
                // valid in this vector.
                const auto& src = records[rec.index];
                std::cerr << "tavrin " << command << ": record " << rec.index << " (" << SafeComponent(src.boid)
                          << "): " << rec.reason << "\n";
            }
        }
    }
    Json summary = Json::object();
    summary["records"] = std::move(list);
    // Interrupted records count as failed: 5 records with 2 not written give 3 written and 2
    // failed.
    summary["written"] = report.records.size() - failed;
    summary["failed"] = failed;
    summary["requests"] = report.requests;
    summary["rounds"] = report.rounds;
    Json statuses = Json::object();
    for (const auto& [status, count] : report.statuses) {
        // Status 0 stands for a transport failure without an answer, so counts {0: 2, 200: 7}
        // become "none": 2 and "200": 7.
        statuses[status == 0 ? std::string("none") : std::to_string(status)] = count;
    }
    summary["statuses"] = std::move(statuses);
    // Text from the answer may hold invalid UTF-8, on which dump would throw by default and lose
    // the summary after the files were written; the replace handler substitutes such bytes.
    std::cout << summary.dump(1, ' ', false, Json::error_handler_t::replace) << "\n";
    return failed == 0 ? kExitAllWritten : kExitSomeFailed;
}

// Rewrites each header in place to the form HeaderLine builds, and stops at the first one refused.
bool CheckHeaders(const std::string& command, std::vector<std::string>& headers) {
    for (auto& h : headers) {
        std::string name;
        std::string value;
        if (!ParseHeaderOption(h, name, value)) {
            std::cerr << "tavrin " << command << ": --header must be \"Name: value\" with a name that may be sent "
                      << "and no line break\n";
            return false;
        }
        h = HeaderLine(name, value);
    }
    return true;
}

int Run(const std::string& command) {
    CommandLine& c = Line();
    // Must follow parsing, as the flag is stored in the negative and the merge reads the positive
    // setting.
    c.settings.coalesce = !c.noCoalesce;
    if (!CheckHeaders(command, c.settings.headers) || !CheckHeaders(command, c.get.serviceHeaders)) {
        return kExitUsage;
    }
    // From here an interrupt no longer ends the process at once: the run winds down and the
    // summary still lists what was written.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Writing to a closed pipe or socket then returns an error instead of killing the process
    // midway.
    std::signal(SIGPIPE, SIG_IGN);
    // Any other command name is handled as "get".
    if (command == "download") {
        std::string answer;
        if (!ReadAnswer(c.answerFile, answer)) {
            std::cerr << "tavrin download: " << c.answerFile << ": cannot be read\n";
            return kExitSomeFailed;
        }
        return Download(command, answer, c.answerFile.empty() ? "standard input" : c.answerFile);
    }
    // Standard input is read only when it is not a terminal, so a user who gives no URL gets the
    // usage message rather than a silent wait.
    if (c.get.urls.empty() && ::isatty(STDIN_FILENO) == 0) {
        for (std::string line; std::getline(std::cin, line);) {
            // Lists with CRLF line ends would otherwise leave a carriage return at the end of each
            // URL.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                c.get.urls.push_back(line);
            }
        }
    }
    if (c.get.urls.empty()) {
        std::cerr << "tavrin get: no access URL given (arguments or lines on standard input)\n";
        return kExitUsage;
    }
    std::string answer;
    std::string error;
    if (!RequestBatchAnswer(c.get, c.settings, Interrupted, answer, error)) {
        std::cerr << "tavrin get: " << error << "\n";
        return kExitSomeFailed;
    }
    return Download(command, answer, "the service's answer");
}

}  // namespace

void DeclareDownload(CLI::App& app) {
    CommandLine& c = Line();
    app.add_option("FILE", c.answerFile, "the batch answer (default: standard input)");
    app.add_option("--header,-H", c.settings.headers, "\"Name: value\" added to every download request");
    AddTransferOptions(&app, c);
}

void DeclareGet(CLI::App& app) {
    CommandLine& c = Line();
    app.add_option("URL", c.get.urls, "access URLs (default: one per line on standard input)");
    // Kept in a list apart from the download headers, so the service's credentials are not added
    // to requests for the files, whose hosts may differ.
    app.add_option("--header,-H", c.get.serviceHeaders,
                   "\"Name: value\" sent with the batch request only (the service's authentication)");
    app.add_option("--download-header", c.settings.headers, "\"Name: value\" added to every download request");
    app.add_flag("--allow-partial", c.get.allowPartial, "allowPartial: true");
    app.add_flag("--fallback", c.get.fallback, "fallback: true");
    app.add_flag("--check-version", c.get.checkVersion, "checkVersion: true");
    AddTransferOptions(&app, c);
}

int RunDownload(const std::string& command) {
    // Turns exceptions from decoding, allocation or the run into a message and an exit status, so
    // they do not reach the caller.
    try {
        return Run(command);
    } catch (const std::exception& e) {
        std::cerr << "tavrin " << command << ": " << e.what() << "\n";
        return kExitSomeFailed;
    }
}

}  // namespace tavrin_tool::download
