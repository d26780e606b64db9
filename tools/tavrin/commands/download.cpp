// tavrin download and tavrin get: a batch answer's records fetched into files,
// through the downloads library (TavrinDownloads.h). The commands own their
// options; the summary goes through the tool's checked output.
#include <TavrinDownloads.h>

#include "core/command.h"
#include "core/interrupt.h"
#include "core/json_out.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/reasons.h"
#include "request.h"
#include "transfer_options.h"

namespace tavrin_tool {
namespace {

namespace downloads = tavrin::downloads;
using Services = TavrinURLServices<std::string>;

// Records whose file was there already and stays (--no-clobber).
std::size_t Kept(const downloads::Report& report) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        kept += report[i].outcome() == downloads::Outcome::kKept ? 1U : 0U;
    }
    return kept;
}

void WriteRecords(JsonOut& j, const downloads::Report& report, const TransferValues& v) {
    j.Key("records");
    j.StartArray();
    for (std::size_t i = 0; i < report.size(); ++i) {
        const downloads::RecordResult rec = report[i];
        const bool ok = rec.outcome() == downloads::Outcome::kWritten;
        const bool kept = rec.outcome() == downloads::Outcome::kKept;
        j.StartObject();
        j.Member("index", static_cast<unsigned long long>(i));
        j.Key("file");
        if (ok || kept) {
            j.String(rec.file());
        } else {
            j.Null();
        }
        j.Member("bytes", rec.bytes());
        j.Member("requests", static_cast<unsigned long long>(rec.requests()));
        j.Member("result", ok ? std::string("ok") : kept ? std::string("kept") : ToolReason(rec, v));
        j.Key("validator");
        if (!rec.validator().empty()) {
            j.String(rec.validator());
        } else {
            j.Null();
        }
        j.EndObject();
    }
    j.EndArray();
}

// The summary: one JSON object on the tool's checked output.
void WriteSummary(Context& c, const downloads::Report& report, const TransferValues& v) {
    JsonOut j(c.out, true);
    j.StartObject();
    WriteRecords(j, report, v);
    const std::size_t kept = Kept(report);
    j.Member("written", static_cast<unsigned long long>(report.written()));
    j.Member("kept", static_cast<unsigned long long>(kept));
    j.Member("failed", static_cast<unsigned long long>(report.size() - report.written() - kept));
    j.Member("requests", report.requests());
    j.Member("rounds", static_cast<unsigned long long>(report.rounds()));
    j.Key("statuses");
    j.StartObject();
    for (const auto& [status, count] : report.statuses()) {
        j.Member(status == 0 ? std::string("none") : std::to_string(status), count);
    }
    j.EndObject();
    j.Key("collisions");
    j.StartArray();
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i].nameShared()) {
            j.Number(static_cast<unsigned long long>(i));
        }
    }
    j.EndArray();
    j.Member("interrupted", InterruptSignal() != 0);
    j.EndObject();
    j.EndValue();
}

// Records whose names another record shared: each took a hash of its fields.
void NoteCollisions(Context& c, const downloads::Report& report) {
    constexpr std::size_t kListed = 20;
    std::size_t shared = 0;
    std::string list;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i].nameShared()) {
            if (++shared <= kListed) {
                list += (shared == 1 ? "" : ", ") + std::to_string(i);
            }
        }
    }
    if (shared == 0) {
        return;
    }
    c.Note(std::to_string(shared) + " records would have shared their file names: each name takes a hash of its " +
           "record's fields (records " + list + (shared > kListed ? ", ...)" : ")"));
}

// Downloads the records of a batch answer text; the exit status.
// The answer's text goes once its records are read: the download holds the
// records alone.
int DownloadAnswer(Context& c, TransferValues& v, std::string answer, const std::string& name) {
    std::vector<Services::DynamicURLOnObject> records;
    const long r = Services::DecodeBatchAnswer(answer, records);
    std::string().swap(answer);
    if (r != tavrin::kOk) {
        c.Complain(name, DescribeAnswerFailure("batch", r), r);
        return kExitBadInput;
    }
    downloads::Report report;
    std::string error;
    v.bar.Start();
    const bool ran = downloads::DownloadToFolder(records, v.outputDir, v.settings, report, error);
    v.bar.Finish(InterruptSignal() != 0, report.written());
    if (!ran) {
        c.Fail(Shown(v.outputDir), error);
        return kExitBadInput;
    }
    for (std::size_t i = 0; i < report.size(); ++i) {
        const downloads::Outcome o = report[i].outcome();
        if (o != downloads::Outcome::kWritten && o != downloads::Outcome::kKept && !v.quiet) {
            c.Fail("record " + std::to_string(i) + " (" + Shown(records[i].boid) + ")", ToolReason(report[i], v));
        }
    }
    if (!v.quiet) {
        NoteCollisions(c, report);
    }
    WriteSummary(c, report, v);
    if (InterruptSignal() != 0) {
        return ExitForSignal(InterruptSignal());
    }
    return report.written() + Kept(report) == report.size() ? kExitOk : kExitBadInput;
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
               "with an entry per record (index, file, bytes, requests, result) and \"interrupted\"; exit status 0 "
               "when every record was written (or kept: --no-clobber), 1 when any failed or the summary could not be "
               "written, 130 or 143 "
               "when stopped by SIGINT or SIGTERM (the summary still written).";
    }
    // Its own --output is a folder and its own --quiet silences the progress
    // bar; it answers with one summary in one format.
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        AddArgument(app, "FILE", file_, "the batch answer; none or \"-\": standard input");
        AddEach(app, "-H,--header", v_.headers, "HEADER", "\"Name: value\" added to every download request");
        AddTransferOptions(app, v_);
    }
    int Run(Context& c) override {
        if (!CheckTransfer(c, v_, "--header")) {
            return kExitUsage;
        }
        CatchInterrupts();
        std::string answer;
        if (!ReadWhole(c, file_, answer)) {
            return kExitBadInput;
        }
        if (file_ == "-" && answer.empty()) {
            c.Usage("no batch answer given (a FILE, or the answer on standard input)");
            return kExitUsage;
        }
        return DownloadAnswer(c, v_, std::move(answer), FileName(file_));
    }

private:
    std::string file_ = "-";
    TransferValues v_;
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
               "\"tavrin download\" (--download-header goes with the downloads). A refused access URL is named "
               "with its line before anything is sent.";
    }
    unsigned CommonOptions() const override { return 0; }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", args_, "access URLs; none or \"-\": one per line on standard input");
        AddEach(app, "-H,--header", serviceHeaders_, "HEADER",
                "\"Name: value\" sent with the batch request only (the service's authentication)");
        AddEach(app, "--download-header", v_.headers, "HEADER", "\"Name: value\" added to every download request");
        app.add_flag("--allow-partial", options_.allowPartial, "allowPartial: true");
        app.add_flag("--fallback", options_.fallback, "fallback: true");
        app.add_flag("--check-version", options_.checkVersion, "checkVersion: true");
        AddTransferOptions(app, v_);
    }
    int Run(Context& c) override {
        downloads::ServiceRequest& get = get_;
        if (!CheckTransfer(c, v_, "--download-header") ||
            !CheckHeaders(c, "--header", serviceHeaders_, [&get](const std::string& name, const std::string& value) {
                return get.AddHeader(name, value);
            })) {
            return kExitUsage;
        }
        get_.SetBatchOptions(options_);
        CatchInterrupts();
        const int checked = TakeURLs(c);
        if (checked != kExitOk) {
            return checked;
        }
        std::string answer;
        std::string error;
        if (!downloads::RequestBatchAnswer(get_, v_.settings, answer, error)) {
            c.Fail("the batch request", error);
            return InterruptSignal() != 0 ? ExitForSignal(InterruptSignal()) : kExitBadInput;
        }
        return DownloadAnswer(c, v_, std::move(answer), "the service's answer");
    }

private:
    // The access URLs, each checked as the batch request reads it, so that a
    // refused one is named with its line.
    int TakeURLs(Context& c) {
        std::vector<KeptInput> urls;
        if (!KeepInputs(c, args_, "access URLs", urls)) {
            return kExitBadInput;
        }
        if (urls.empty()) {
            c.Usage("no access URL given (as arguments or lines on standard input)");
            return kExitUsage;
        }
        std::vector<std::string> texts;
        texts.reserve(urls.size());
        for (const auto& u : urls) {
            texts.push_back(u.text);
        }
        std::string url;
        std::string body;
        tavrin::Diagnostic d;
        if (Services::CreateBatchURLAndBody(texts, url, body, Services::kDefaultBatchOptions, d) != tavrin::kOk) {
            ExplainRequestFailure(c, urls, texts, d);
            return kExitBadInput;
        }
        get_.SetAccessUrls(std::move(texts));
        return kExitOk;
    }

    std::vector<std::string> args_;
    std::vector<std::string> serviceHeaders_;
    Services::BatchOptions options_;
    downloads::ServiceRequest get_;
    TransferValues v_;
};

}  // namespace

std::unique_ptr<Command> MakeDownloadCommand() {
    return std::make_unique<DownloadCommand>();
}
std::unique_ptr<Command> MakeGetCommand() {
    return std::make_unique<GetCommand>();
}

}  // namespace tavrin_tool
