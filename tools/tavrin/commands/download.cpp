// tavrin download and tavrin get: a batch answer's records fetched into files,
// through the downloads library (TavrinDownloads.h). The commands own their
// options; the summary goes through the tool's checked output.
#include <TavrinDownloads.h>

#include <optional>
#include <string>
#include <vector>

#include "answer_entries.h"
#include "core/command.h"
#include "core/interrupt.h"
#include "core/json_out.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/reasons.h"
#include "delivery.h"
#include "request.h"
#include "transfer_options.h"

namespace tavrin_tool {
namespace {

namespace downloads = tavrin::downloads;
using Services = TavrinURLServices<std::string>;

// What one summary says: a run's records, the answer's entries that give
// none, and for get what the service delivered of each access URL; or why
// no run could start.
struct SummaryParts {
    const downloads::Report* report = nullptr;                           // null: no run started
    const AnswerEntries* entries = nullptr;                              // null: each record is its own entry
    const std::vector<Services::DynamicURLOnObject>* records = nullptr;  // the run's, for their names
    const std::vector<KeptInput>* urls = nullptr;                        // get: the access URLs
    const Delivery* delivery = nullptr;                                  // get: what became of each
    std::vector<std::optional<std::size_t>> inputOfEntry;                // get: the access URL of each entry
    std::string error;                                                   // why no run started
    Delivery nothing;  // get, when no run started: every access URL undelivered
};

std::size_t EntryOf(const SummaryParts& s, std::size_t record) {
    return s.entries != nullptr && record < s.entries->entryOf.size() ? s.entries->entryOf[record] : record;
}

void WriteInputOf(JsonOut& j, const SummaryParts& s, std::size_t entry) {
    if (s.urls == nullptr) {
        return;
    }
    j.Key("input");
    if (entry < s.inputOfEntry.size() && s.inputOfEntry[entry]) {
        j.Number(static_cast<unsigned long long>(*s.inputOfEntry[entry]));
    } else {
        j.Null();
    }
}

// A record the run downloaded, or failed to.
void WriteResult(JsonOut& j, const SummaryParts& s, std::size_t record, const TransferValues& v) {
    const downloads::RecordResult rec = (*s.report)[record];
    const bool ok = rec.outcome() == downloads::Outcome::kWritten;
    j.StartObject();
    j.Member("index", static_cast<unsigned long long>(EntryOf(s, record)));
    j.Key("file");
    if (ok) {
        j.String(rec.file());
    } else {
        j.Null();
    }
    j.Member("bytes", rec.bytes());
    j.Member("requests", static_cast<unsigned long long>(rec.requests()));
    j.Member("result", ok ? std::string("ok") : ToolReason(rec, v));
    j.Key("validator");
    if (!rec.validator().empty()) {
        j.String(rec.validator());
    } else {
        j.Null();
    }
    WriteInputOf(j, s, EntryOf(s, record));
    j.EndObject();
}

// An entry of the answer that gives no record to download.
void WriteRefused(JsonOut& j, const SummaryParts& s, const AnswerEntries::Refused& refused) {
    j.StartObject();
    j.Member("index", static_cast<unsigned long long>(refused.entry));
    j.Key("file");
    j.Null();
    j.Member("bytes", 0ULL);
    j.Member("requests", 0ULL);
    j.Member("result", "cannot be downloaded: " + refused.reason);
    j.Key("validator");
    j.Null();
    WriteInputOf(j, s, refused.entry);
    j.EndObject();
}

// Every entry of the answer, in its order: the records of the run and the
// entries that give none.
void WriteRecords(JsonOut& j, const SummaryParts& s, const TransferValues& v) {
    static const std::vector<AnswerEntries::Refused> kNone;
    const auto& refused = s.entries != nullptr ? s.entries->refused : kNone;
    const std::size_t records = s.report != nullptr ? s.report->size() : 0;
    j.Key("records");
    j.StartArray();
    std::size_t r = 0;
    std::size_t f = 0;
    while (r < records || f < refused.size()) {
        if (f < refused.size() && (r == records || refused[f].entry < EntryOf(s, r))) {
            WriteRefused(j, s, refused[f++]);
        } else {
            WriteResult(j, s, r++, v);
        }
    }
    j.EndArray();
}

// get: what became of each access URL.
void WriteInputs(JsonOut& j, const SummaryParts& s) {
    j.Key("inputs");
    j.StartArray();
    for (std::size_t i = 0; i < s.urls->size(); ++i) {
        const Delivery::Input& in = s.delivery->inputs[i];
        j.StartObject();
        j.Member("input", static_cast<unsigned long long>(i));
        j.Key("line");
        if ((*s.urls)[i].line != 0) {
            j.Number(static_cast<unsigned long long>((*s.urls)[i].line));
        } else {
            j.Null();
        }
        j.Member("result", in.delivered ? std::string("delivered") : in.reason);
        j.EndObject();
    }
    j.EndArray();
}

std::size_t Undelivered(const SummaryParts& s) {
    std::size_t n = 0;
    if (s.delivery != nullptr) {
        for (const auto& in : s.delivery->inputs) {
            n += in.delivered ? 0 : 1;
        }
    }
    return n;
}

std::size_t Failed(const SummaryParts& s) {
    const std::size_t refused = s.entries != nullptr ? s.entries->refused.size() : 0;
    return refused + (s.report != nullptr ? s.report->size() - s.report->written() : 0);
}

// The summary: one JSON object on the tool's checked output, written
// whatever ended the run once the options were read.
void WriteSummary(Context& c, const SummaryParts& s, const TransferValues& v) {
    JsonOut j(c.out, true);
    j.StartObject();
    WriteRecords(j, s, v);
    j.Member("written", static_cast<unsigned long long>(s.report != nullptr ? s.report->written() : 0));
    j.Member("failed", static_cast<unsigned long long>(Failed(s)));
    j.Member("requests", s.report != nullptr ? s.report->requests() : 0ULL);
    j.Member("rounds", static_cast<unsigned long long>(s.report != nullptr ? s.report->rounds() : 0));
    j.Key("statuses");
    j.StartObject();
    if (s.report != nullptr) {
        for (const auto& [status, count] : s.report->statuses()) {
            j.Member(status == 0 ? std::string("none") : std::to_string(status), count);
        }
    }
    j.EndObject();
    if (s.urls != nullptr) {
        WriteInputs(j, s);
        j.Member("undelivered", static_cast<unsigned long long>(Undelivered(s)));
    }
    if (!s.error.empty()) {
        j.Member("error", s.error);
    }
    j.Member("interrupted", InterruptSignal() != 0);
    j.EndObject();
    j.EndValue();
}

// What get adds to a download: its access URLs and whether records that
// leave some out may still be exit 0.
struct GetInputs {
    const std::vector<KeptInput>* urls = nullptr;
    bool allowPartial = false;
};

// The exit status of a summary written: a signal's, else 1 when anything
// asked was not delivered and written.
int ExitOf(const SummaryParts& s, const GetInputs& get) {
    if (InterruptSignal() != 0) {
        return ExitForSignal(InterruptSignal());
    }
    const bool partial = Undelivered(s) != 0 && !get.allowPartial;
    return s.report != nullptr && Failed(s) == 0 && !partial ? kExitOk : kExitBadInput;
}

// Names on standard error what was not downloaded: records, entries of the
// answer, access URLs the service left out.
void NameFailures(Context& c, const SummaryParts& s, const TransferValues& v) {
    if (v.quiet) {
        return;
    }
    for (std::size_t i = 0; s.report != nullptr && i < s.report->size(); ++i) {
        if ((*s.report)[i].outcome() != downloads::Outcome::kWritten) {
            c.Fail("record " + std::to_string(EntryOf(s, i)) + " (" + Shown((*s.records)[i].boid) + ")",
                   ToolReason((*s.report)[i], v));
        }
    }
    for (const auto& f : s.entries != nullptr ? s.entries->refused : std::vector<AnswerEntries::Refused>()) {
        c.Fail("record " + std::to_string(f.entry), "cannot be downloaded: " + f.reason);
    }
    for (std::size_t i = 0; s.delivery != nullptr && i < s.delivery->inputs.size(); ++i) {
        if (!s.delivery->inputs[i].delivered) {
            c.Fail((*s.urls)[i].Where(), s.delivery->inputs[i].reason);
        }
    }
}

// A run that could not start: the summary written, every access URL of get
// undelivered for that reason; the exit status.
int NoRun(Context& c, SummaryParts& s, const TransferValues& v, const GetInputs& get) {
    if (get.urls != nullptr) {
        s.nothing = NothingDelivered(get.urls->size(), s.error);
        s.urls = get.urls;
        s.delivery = &s.nothing;
        s.report = nullptr;
    }
    WriteSummary(c, s, v);
    return InterruptSignal() != 0 ? ExitForSignal(InterruptSignal()) : kExitBadInput;
}

// Downloads the records of a batch answer text; the exit status.
// The answer's text goes once its records are read: the download holds the
// records alone.
int DownloadAnswer(Context& c, TransferValues& v, std::string answer, const std::string& name,
                   const GetInputs& get = {}) {
    std::vector<Services::DynamicURLOnObject> records;
    const long r = Services::DecodeBatchAnswer(answer, records);
    SummaryParts s;
    if (r != tavrin::kOk) {
        c.Complain(name, DescribeAnswerFailure("batch", r), r);
        s.error = name + ": " + DescribeAnswerFailure("batch", r);
        return NoRun(c, s, v, get);
    }
    Delivery delivery;
    if (get.urls != nullptr) {
        delivery = MapDelivery(*get.urls, records, answer);
        s.urls = get.urls;
        s.delivery = &delivery;
    }
    AnswerEntries entries;
    if (!AccountEntries(answer, records, entries) && !v.quiet) {
        c.Warn(name + ": its entries cannot be lined up with its records: an entry that gives none is not named");
    }
    std::string().swap(answer);
    s.entries = &entries;
    s.records = &records;
    if (get.urls != nullptr) {
        s.inputOfEntry.resize(entries.count);
        for (std::size_t i = 0; i < delivery.inputOf.size() && i < entries.decodedEntry.size(); ++i) {
            if (entries.decodedEntry[i] < s.inputOfEntry.size()) {
                s.inputOfEntry[entries.decodedEntry[i]] = delivery.inputOf[i];
            }
        }
    }
    downloads::Report report;
    std::string error;
    v.bar.Start();
    const bool ran = downloads::DownloadToFolder(records, v.outputDir, v.settings, report, error);
    v.bar.Finish();
    if (!ran) {
        c.Fail(Shown(v.outputDir), error);  // nothing was asked of any server
        return kExitBadInput;
    }
    s.report = &report;
    NameFailures(c, s, v);
    WriteSummary(c, s, v);
    return ExitOf(s, get);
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
               "with an entry per entry of the answer (index, file, bytes, requests, result, validator; an entry "
               "that cannot be downloaded, such as one without a readable url, is named too) and \"interrupted\"; "
               "exit status 0 "
               "when every record was written, 1 when any failed or the summary could not be written, 130 or 143 "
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
               "with its line before anything is sent. An access URL the service did not deliver is named with its "
               "line (and the service's reason, where its answer gives one) and makes the exit status 1 unless "
               "--allow-partial; the summary lists every access URL (\"inputs\"), maps each record to its own "
               "(\"input\"), and is written whatever ends the run, a failed or interrupted batch request included.";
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
        const GetInputs asked{&urls_, options_.allowPartial};
        if (!downloads::RequestBatchAnswer(get_, v_.settings, answer, error)) {
            c.Fail("the batch request", error);
            SummaryParts s;
            s.error = InterruptSignal() != 0 ? "the batch request was interrupted" : error;
            return NoRun(c, s, v_, asked);
        }
        return DownloadAnswer(c, v_, std::move(answer), "the service's answer", asked);
    }

private:
    // The access URLs, each checked as the batch request reads it, so that a
    // refused one is named with its line.
    int TakeURLs(Context& c) {
        std::vector<KeptInput>& urls = urls_;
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
    std::vector<KeptInput> urls_;  // the access URLs, where each came from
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
