// tavrin download and tavrin get: a batch answer's records fetched into files,
// through the download engine of download/. The commands own their settings;
// the summary goes through the tool's checked output.
#include <unistd.h>

#include "core/command.h"
#include "core/interrupt.h"
#include "core/json_out.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/reasons.h"
#include "download/download_run.h"
#include "download/request_rules.h"
#include "download/service_request.h"
#include "download/settings.h"
#include "request.h"

namespace tavrin_tool {
namespace {

using download::DownloadReport;
using download::DownloadSettings;
using download::GetSettings;
using Services = TavrinURLServices<std::string>;

// What both commands were asked, filled in by parsing.
struct TransferValues {
    // Options are parsed straight into these fields, so a field no option touches keeps the
    // default its own type gives it.
    DownloadSettings settings;
    // Kept apart from settings.coalesce because CheckTransfer has to see the flag itself to refuse
    // it beside a gap. The engine's field is derived from it there.
    bool noCoalesce = false;
};

// The options of both commands, one line each: a new one is a line here and
// a field of DownloadSettings.
void AddTransferOptions(CLI::App& app, TransferValues& v) {
    // The options hold references into v, so v must stay where it is until parsing is over. Both
    // commands pass a member of their own, which lives as long as the command does.
    DownloadSettings& s = v.settings;
    AddText(app, "-o,--output", s.outputDir, "DIR", "folder for the files (made when missing)", "\".\"");
    AddCount(app, "--max-ranges", s.maxRanges, "most byte ranges in one request (0: no limit)");
    AddCount(app, "--max-range-length", s.maxRangeValueLength,
             "longest Range header value, \"bytes=\" included (0: no limit)");
    AddCount(app, "--max-range-size", s.maxRangeSize, "cap on the bytes one request spans (0: none)");
    AddCount(app, "--coalesce-gap", s.coalesceGap, "also write ranges within N bytes of each other as one range");
    app.add_flag("--no-coalesce", v.noCoalesce,
                 "keep touching and overlapping ranges apart (default: they are written as one range)");
    AddCount(app, "-j,--parallel", s.parallel, "transfers at once", 1, 256);
    AddCount(app, "--timeout", s.timeoutSeconds, "seconds to connect, and with no byte received, before a retry", 1,
             86400);
    AddCount(app, "--max-time", s.maxTimeSeconds, "the longest one transfer may take, in seconds (0: no bound)");
    AddCount(app, "--speed-limit", s.speedLimit, "bytes a second below which a transfer fails (0: none)");
    AddCount(app, "--speed-time", s.speedTimeSeconds, "seconds over which --speed-limit is measured (0: --timeout)");
    AddCount(app, "--retries", s.retries, "further attempts of a record after a fault", 0, 20);
    AddCount(app, "--max-retry-wait", s.maxRetryWaitSeconds, "the longest Retry-After honoured, in seconds");
    AddCount(app, "--max-redirects", s.maxRedirects, "redirects followed per download (http and https only)");
    app.add_flag("--location-trusted", s.locationTrusted,
                 "send the download headers on to a redirect's other host too (default: only Range, If-Range)");
    AddText(app, "--cacert", s.caFile, "FILE", "PEM file of the certificates trusted for https", "the system's")
        ->check(CLI::Validator(
            [](std::string& path) -> std::string {
                // CLI11 takes an empty string from a validator as acceptance and other text as the
                // error to show. An unreadable file is thus refused while the command line is
                // parsed, before input is read or a request made.
                return ::access(path.c_str(), R_OK) == 0 ? std::string() : "\"" + Shown(path) + "\" cannot be read";
            },
            "", ""));
    // The option is negative and the field positive, so a callback clears the field where the
    // other flags bind to theirs. The count it receives is ignored: giving the flag twice is the
    // same as once.
    app.add_flag(
        "--no-sync", [&s](std::int64_t) { s.sync = false; },
        "do not flush each file to disk (default: each is flushed before it takes its name)");
    app.add_flag("-q,--quiet", s.quiet, "no progress bar and no messages on standard error");
}

// Checks and rewrites "Name: value" options into the header lines sent.
bool CheckHeaders(Context& c, const char* option, std::vector<std::string>& headers) {
    // Each text is rewritten in place, and the first refused one ends the loop with the earlier
    // ones already rewritten. Callers therefore stop with the usage status on false. The option's
    // name is a parameter because get checks two lists, and the message must say which one held
    // the bad header.
    for (auto& h : headers) {
        std::string name;
        std::string value;
        if (!download::ParseHeaderOption(h, name, value)) {
            c.Usage(std::string(option) + " \"" + Shown(h) +
                    "\": a header must be \"Name: value\" with a name that may be sent and no line break");
            return false;
        }
        h = download::HeaderLine(name, value);
    }
    return true;
}

// The usage errors the parser cannot see.
bool CheckTransfer(Context& c, TransferValues& v, const char* headerOption) {
    // A gap of 0 counts as none given: --no-coalesce with --coalesce-gap 0 passes, with
    // --coalesce-gap 16 it is refused.
    if (v.noCoalesce && v.settings.coalesceGap != 0) {
        c.Usage("--coalesce-gap coalesces ranges: it cannot go with --no-coalesce");
        return false;
    }
    // Until this line settings.coalesce does not reflect the flag, so the check must come before
    // the settings are handed to the engine. Both Run methods call it first.
    v.settings.coalesce = !v.noCoalesce;
    return CheckHeaders(c, headerOption, v.settings.headers);
}

// Writes one member into an object the caller has already opened, so it belongs between
// WriteSummary's StartObject and EndObject. The entries keep the order of the report.
void WriteRecords(JsonOut& j, const DownloadReport& report) {
    j.Key("records");
    j.StartArray();
    for (const auto& rec : report.records) {
        j.StartObject();
        j.Member("index", static_cast<unsigned long long>(rec.index));
        // The key is present for a failed record too, with null as its value, so every entry has
        // the same members and no file is named that was not completed.
        j.Key("file");
        if (rec.ok) {
            j.String(rec.file);
        } else {
            j.Null();
        }
        j.Member("bytes", rec.bytes);
        j.Member("requests", static_cast<unsigned long long>(rec.requests));
        // One member serves both outcomes: the word "ok", or the reason the record failed.
        j.Member("result", rec.ok ? std::string("ok") : rec.reason);
        j.Key("validator");
        if (rec.validator) {
            j.String(*rec.validator);
        } else {
            j.Null();
        }
        j.EndObject();
    }
    j.EndArray();
}

// The summary: one JSON object on the tool's checked output.
void WriteSummary(Context& c, const DownloadReport& report, std::size_t failed) {
    // Indented whatever the common format settings are, since these commands take no common
    // options.
    JsonOut j(c.out, true);
    j.StartObject();
    WriteRecords(j, report);
    // The failures were counted over this same list, so the unsigned subtraction cannot wrap: 5
    // records with 2 failed give 3 written.
    j.Member("written", static_cast<unsigned long long>(report.records.size() - failed));
    j.Member("failed", static_cast<unsigned long long>(failed));
    j.Member("requests", report.requests);
    j.Member("rounds", static_cast<unsigned long long>(report.rounds));
    j.Key("statuses");
    j.StartObject();
    // JSON keys are strings, so the numbers are converted. Counts of 2 under status 0 and 5 under
    // 206 come out as "none": 2 and "206": 5.
    for (const auto& [status, count] : report.statuses) {
        j.Member(status == 0 ? std::string("none") : std::to_string(status), count);
    }
    j.EndObject();
    j.Member("interrupted", InterruptSignal() != 0);
    j.EndObject();
    j.EndValue();
}

// Handed to the download engine as its test for giving up, both for the batch request and for the
// transfers. It only reads the recorded signal, so CatchInterrupts has to be called first.
bool Stopped() {
    return InterruptSignal() != 0;
}

// Downloads the records of a batch answer text; the exit status.
// The answer's text goes once its records are read: the download holds the
// records alone.
int DownloadAnswer(Context& c, const DownloadSettings& settings, std::string answer, const std::string& name) {
    std::vector<Services::DynamicURLOnObject> records;
    const long r = Services::DecodeBatchAnswer(answer, records);
    // Swapping with a temporary releases the buffer, where clear() would keep its capacity for the
    // whole download. It happens before the result is tested because neither path needs the text
    // again.
    std::string().swap(answer);
    if (r != tavrin::kOk) {
        c.Complain(name, DescribeAnswerFailure("batch", r), r);
        return kExitBadInput;
    }
    DownloadReport report;
    std::string error;
    // False means the run as a whole failed: the error is reported against the output folder and
    // no summary is written. Faults of single records come back in the report instead, with a true
    // result.
    if (!download::DownloadRecords(records, settings, Stopped, report, error)) {
        c.Fail(Shown(settings.outputDir), error);
        return kExitBadInput;
    }
    std::size_t failed = 0;
    // Failures are counted even under --quiet, which silences only the message, because the
    // summary and the exit status both depend on the count. rec.index is used as a position in
    // records, so that list must keep its decoded order until this loop is done.
    for (const auto& rec : report.records) {
        if (!rec.ok) {
            ++failed;
            if (!settings.quiet) {
                c.Fail("record " + std::to_string(rec.index) + " (" + Shown(records[rec.index].boid) + ")", rec.reason);
            }
        }
    }
    // Written before the signal is looked at, so that an interrupted run still reports what it
    // finished.
    WriteSummary(c, report, failed);
    // A signal outranks the count of failures: a run stopped by SIGINT ends with 130 (128 + 2)
    // even when no record failed.
    if (InterruptSignal() != 0) {
        return ExitForSignal(InterruptSignal());
    }
    // An answer with no records has no failures either, so once the engine has succeeded it ends
    // with kExitOk.
    return failed == 0 ? kExitOk : kExitBadInput;
}

// Parsing fills the members through Declare. Run then checks them, reads the whole answer into
// memory and leaves decoding, transfers and summary to DownloadAnswer.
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
               "with an entry per record (index, file, bytes, requests, result) and \"interrupted\"; exit status 0 "
               "when every record was written, 1 when any failed or the summary could not be written, 130 or 143 "
               "when stopped by SIGINT or SIGTERM (the summary still written).";
    }
    // Its own --output is a folder and its own --quiet silences the progress
    // bar; it answers with one summary in one format.
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        AddArgument(app, "FILE", file_, "the batch answer; none or \"-\": standard input");
        AddEach(app, "-H,--header", v_.settings.headers, "HEADER", "\"Name: value\" added to every download request");
        AddTransferOptions(app, v_);
    }
    int Run(Context& c) override {
        // Comes before the input is read, so a mistake in the options is reported without waiting
        // on standard input.
        if (!CheckTransfer(c, v_, "--header")) {
            return kExitUsage;
        }
        // Needed before the transfers begin: a signal has to be recorded for Stopped to see it and
        // for the summary to be written after it.
        CatchInterrupts();
        std::string answer;
        if (!ReadWhole(c, file_, answer)) {
            return kExitBadInput;
        }
        // Empty standard input most likely means that nothing was piped in, so it is a usage
        // error. An empty named file goes on to the decoder and is judged as an answer.
        if (file_ == "-" && answer.empty()) {
            c.Usage("no batch answer given (a FILE, or the answer on standard input)");
            return kExitUsage;
        }
        return DownloadAnswer(c, v_.settings, std::move(answer), FileName(file_));
    }

private:
    // Doubles as the default when no FILE is given. Run compares against it to recognise standard
    // input.
    std::string file_ = "-";
    TransferValues v_;
};

// Puts one step before what download does: the access URLs are checked locally, the batch request
// is sent, and its answer goes through the same DownloadAnswer. Two header lists are kept apart,
// get_.serviceHeaders for the service and v_.settings.headers for the downloads.
class GetCommand final : public Command {
public:
    std::string Name() const override { return "get"; }
    std::string Summary() const override {
        return "access URLs to files: the batch request is sent, its answer decoded, then as download";
    }
    std::string Description() const override {
        return "The batch request is built from the access URLs and POSTed to its request URL (--header goes "
               "with it only, for the service's authentication); its answer is then downloaded as by "
               "\"tavrin download\" (--download-header goes with the downloads). A refused access URL is named "
               "with its line before anything is sent.";
    }
    // None, for the same reason as in download: AddTransferOptions declares an --output and a
    // --quiet with meanings of their own.
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", args_, "access URLs; none or \"-\": one per line on standard input");
        // The same spelling fills another list than in download, where -H goes with the downloads.
        // Here those headers have --download-header.
        AddEach(app, "-H,--header", get_.serviceHeaders, "HEADER",
                "\"Name: value\" sent with the batch request only (the service's authentication)");
        AddEach(app, "--download-header", v_.settings.headers, "HEADER",
                "\"Name: value\" added to every download request");
        app.add_flag("--allow-partial", get_.allowPartial, "allowPartial: true");
        app.add_flag("--fallback", get_.fallback, "fallback: true");
        app.add_flag("--check-version", get_.checkVersion, "checkVersion: true");
        AddTransferOptions(app, v_);
    }
    int Run(Context& c) override {
        if (!CheckTransfer(c, v_, "--download-header") || !CheckHeaders(c, "--header", get_.serviceHeaders)) {
            return kExitUsage;
        }
        CatchInterrupts();
        // Reads and checks all URLs before the request, so a refused one costs no network traffic.
        const int checked = TakeURLs(c);
        if (checked != kExitOk) {
            return checked;
        }
        std::string answer;
        std::string error;
        // Also false when the user stopped the request, so the signal is consulted for the exit
        // status. The message is given in both cases.
        if (!download::RequestBatchAnswer(get_, v_.settings, Stopped, answer, error)) {
            c.Fail("the batch request", error);
            return InterruptSignal() != 0 ? ExitForSignal(InterruptSignal()) : kExitBadInput;
        }
        return DownloadAnswer(c, v_.settings, std::move(answer), "the service's answer");
    }

private:
    // The access URLs, each checked as the batch request reads it, so that a
    // refused one is named with its line.
    int TakeURLs(Context& c) {
        // Keeps each input together with where it came from, which the plain strings in get_.urls
        // cannot tell.
        std::vector<KeptInput> urls;
        if (!KeepInputs(c, args_, "access URLs", urls)) {
            return kExitBadInput;
        }
        if (urls.empty()) {
            c.Usage("no access URL given (as arguments or lines on standard input)");
            return kExitUsage;
        }
        // Appended in the same order as urls, since ExplainRequestFailure is given both lists. It
        // adds to whatever get_.urls holds, so this method is meant to run once per command.
        for (const auto& u : urls) {
            get_.urls.push_back(u.text);
        }
        // A trial build: url and body are dropped afterwards, and only the verdict and the
        // diagnostic matter. It uses the default batch options, so --allow-partial and the other
        // flags have no part in it.
        std::string url;
        std::string body;
        tavrin::Diagnostic d;
        if (Services::CreateBatchURLAndBody(get_.urls, url, body, Services::kDefaultBatchOptions, d) != tavrin::kOk) {
            ExplainRequestFailure(c, urls, get_.urls, d);
            return kExitBadInput;
        }
        return kExitOk;
    }

    // The arguments as typed, possibly none or "-". The URLs they lead to are put in get_.urls by
    // TakeURLs.
    std::vector<std::string> args_;
    GetSettings get_;
    TransferValues v_;
};

}  // namespace

// The command classes are in an unnamed namespace, so other files can create them only through
// these two functions.
std::unique_ptr<Command> MakeDownloadCommand() {
    return std::make_unique<DownloadCommand>();
}
std::unique_ptr<Command> MakeGetCommand() {
    return std::make_unique<GetCommand>();
}

}  // namespace tavrin_tool
