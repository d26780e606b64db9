// tavrin download and tavrin get: a batch answer's records fetched into files,
// through the downloads library (TavrinDownloads.h). The commands own their
// options; the summary goes through the tool's checked output.
#include <TavrinDownloads.h>

#include <optional>
#include <string>
#include <vector>

#include "answer_entries.h"
#include "core/answer_text.h"
#include "core/command.h"
#include "core/input.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/output.h"
#include "core/reasons.h"
#include "delivery.h"
#include "download_summary.h"
#include "request.h"
#include "transfer_options.h"

namespace tavrin_tool {
namespace {

namespace downloads = tavrin::downloads;
using Services = TavrinURLServices<std::string>;

// What get adds to a download: its access URLs and whether records that
// leave some out may still be exit 0.
struct GetInputs {
    // The mark by which DownloadAnswer and NoRun tell get from download: null means download, and
    // every step that deals with access URLs is skipped. The vector is borrowed, so it has to
    // outlive the run.
    const std::vector<KeptInput>* urls = nullptr;
    bool allowPartial = false;
};

// The exit status of a summary written: a signal's, else 1 when anything
// asked was not delivered and written (or kept).
int ExitOf(const SummaryParts& s, const GetInputs& get) {
    // A caught signal is looked at before the counts, so an interrupted run gives the signal's
    // status even when records failed or are missing.
    if (InterruptSignal() != 0) {
        return ExitForSignal(InterruptSignal());
    }
    // Undelivered is 0 without a delivery, so this is never true for download. --allow-partial
    // forgives only URLs the service left out: with 3 URLs asked, 2 delivered and both written,
    // the status is 1 without the flag and 0 with it, but a failed record gives 1 either way.
    const bool partial = Undelivered(s) != 0 && !get.allowPartial;
    return s.report != nullptr && FailedEntries(s) == 0 && !partial ? kExitOk : kExitBadInput;
}

// A run that could not start: the summary written, every access URL of get
// undelivered for that reason; the exit status.
int NoRun(Context& c, SummaryParts& s, const TransferValues& v, const GetInputs& get) {
    // The caller must have set s.error already: it is copied into the reason of each access URL
    // here.
    if (get.urls != nullptr) {
        s.nothing = NothingDelivered(get.urls->size(), s.error);
        s.urls = get.urls;
        // s now points into itself, at its own member. A copy or move of s after this would leave
        // delivery aimed at the old object, which is why s is handed on by reference.
        s.delivery = &s.nothing;
        s.report = nullptr;
    }
    WriteSummary(c, s, v);
    // The signal is read after the summary is written, so one that arrives during the writing
    // still decides the status.
    return InterruptSignal() != 0 ? ExitForSignal(InterruptSignal()) : kExitBadInput;
}

// get: the access URL each entry of the answer stands for.
void MapInputs(SummaryParts& s, const AnswerEntries& entries, const Delivery& delivery) {
    // Each entry starts without an access URL; one that the loop does not reach stays empty and is
    // written as a null "input".
    s.inputOfEntry.assign(entries.count, std::nullopt);
    // Position i in both lists is the same decoded record. With decodedEntry {0, 2} and inputOf
    // {1, 0}, entry 0 gets URL 1, entry 2 gets URL 0 and entry 1 stays empty. The bounds matter
    // when the entries could not be lined up, as the lists may then differ in length.
    for (std::size_t i = 0; i < delivery.inputOf.size() && i < entries.decodedEntry.size(); ++i) {
        if (entries.decodedEntry[i] < s.inputOfEntry.size()) {
            s.inputOfEntry[entries.decodedEntry[i]] = delivery.inputOf[i];
        }
    }
}

// Downloads the records of a batch answer text; the exit status. The
// answer's text goes once its records are read and its entries accounted
// for: the download holds the records alone.
int DownloadAnswer(Context& c, TransferValues& v, std::string answer, const std::string& name,
                   const GetInputs& get = {}) {
    SkipByteOrderMark(answer);
    // Looked for while the text is still whole; the warning itself waits until the answer has been
    // decoded and released.
    const TextAfterAnswer after = FindTextAfterAnswer(answer);
    std::vector<Services::DynamicURLOnObject> records;
    tavrin::Diagnostic d;
    const long r = Services::DecodeBatchAnswer(answer, records, d);
    SummaryParts s;
    if (r != tavrin::kOk) {
        // The description is drawn from the answer's text, so it has to be made before that text
        // is released. The same words go to standard error and, through s.error, into the summary
        // and the reasons of get's access URLs.
        const std::string why = DescribeAnswerFailure("batch", d, answer);
        c.Complain(name, why, r);
        s.error = name + ": " + why;
        return NoRun(c, s, v, get);
    }
    // Declared outside the condition because s keeps a pointer to it until the summary is written
    // and the exit status worked out.
    Delivery delivery;
    if (get.urls != nullptr) {
        // Needs both the decoded records and the answer's text, so it stands before the text is
        // released.
        delivery = MapDelivery(*get.urls, records, answer);
        s.urls = get.urls;
        s.delivery = &delivery;
    }
    AnswerEntries entries;
    // The call comes first in the condition so that the entries are accounted for under --quiet
    // too; the other order would skip the work along with the warning. A failure here does not
    // stop the run.
    if (!AccountEntries(answer, records, entries) && !v.quiet) {
        c.Warn(name + ": its entries cannot be lined up with its records: an entry that gives none is not named");
    }
    // Swapping with an empty temporary gives the memory back, where clear() would usually keep the
    // capacity. Whatever reads the answer's text has to stand above this line.
    std::string().swap(answer);
    WarnOfTextAfterAnswer(c, name, after);
    s.entries = &entries;
    s.records = &records;
    if (get.urls != nullptr) {
        // Needs the entries accounted for and the delivery mapped, so it follows both.
        MapInputs(s, entries, delivery);
    }
    downloads::Report report;
    std::string error;
    v.bar.Start();
    const bool ran = downloads::DownloadToFolder(records, v.outputDir, v.settings, report, error);
    // Finished whether or not the run could start, and before any message is printed, so that the
    // bar and the messages do not mix.
    v.bar.Finish(InterruptSignal() != 0, report.written());
    if (!ran) {
        c.Fail(Shown(v.outputDir), error);  // nothing was asked of any server
        return kExitBadInput;
    }
    // Set only once a run has taken place: the calls below read the outcomes through this pointer,
    // and with null they would see a run of no records.
    s.report = &report;
    NameFailures(c, s, v);
    NoteCollisions(c, s);
    WriteSummary(c, s, v);
    // Worked out after the summary is written, so a signal caught during the writing still counts.
    return ExitOf(s, get);
}

// What download and get do with the files, for their help.
constexpr const char* kFiles =
    " Each record's file is named from its fields, SOURCE_BOID_TYPE_ELEMENT_vVERSION.EXT by default (EXT its "
    "filename's extension; --name TEMPLATE for other names): UTF-8 is kept, and what a name may not hold is "
    "escaped as %XX; records whose names would be equal each take a hash of their own fields, listed in the "
    "summary's \"collisions\". A file that exists is replaced, never through a link, unless --no-clobber keeps it "
    "(its record \"kept\"). With -c (--continue), wget2's -c, the run goes on from those before it: the folder's "
    ".tavrin-state says what each file written with -c is, a complete file of an unchanged resource is not fetched "
    "again (\"unchanged\"; one request of each resource's first byte asks, If-None-Match: 304 for an unchanged "
    "ETag), one edited since is kept, a changed resource replaces its files, and a record partly received goes on "
    "from its last byte with If-Range; without -c nothing is kept between runs. Within a run, a record asked again "
    "after a fault asks only for the bytes it lacks. The environment's proxy variables are honoured as curl reads them "
    "(--proxy, "
    "--noproxy); -v traces every request and answer, its secrets masked.";

// Declare ties the command line to file_ and v_, and Run reads them afterwards, so one object has
// to serve both. Run checks the options, reads the answer whole and leaves the rest to
// DownloadAnswer, without GetInputs, which keeps all handling of access URLs out.
class DownloadCommand final : public Command {
public:
    std::string Name() const override { return "download"; }
    std::string Summary() const override {
        return "fetch every record of a batch answer into files; a JSON summary on standard output";
    }
    std::string Description() const override {
        return std::string(
                   "The answer is decoded, merged into requests that the common HTTP servers accept (--max-ranges, "
                   "--max-range-length, --max-range-size, --coalesce-gap), and each record's bytes are written to a "
                   "file under --output-dir DIR: written aside, checked against the answer's Content-Range, then "
                   "named. A record missing from an answer is asked for again in bounded rounds. Standard output "
                   "gets one JSON summary with an entry per entry of the answer (index, file, bytes, requests, "
                   "result, validator; an entry that cannot be downloaded, such as one without a readable url, is "
                   "named too) and the totals (--compact: on one line; --format ndjson: a line per record, then the "
                   "totals); exit "
                   "status 0 when every record was written (or kept, or unchanged), 1 when any failed or the summary "
                   "could not be "
                   "written, 130 or 143 when stopped by SIGINT or SIGTERM (the summary still written).") +
               kFiles;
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
        // Checked before the input is read, so a bad option is refused without waiting on standard
        // input. The last argument is the option under which this command takes v_.headers; get
        // takes the same field as --download-header.
        if (!CheckTransfer(c, v_, "--header")) {
            return kExitUsage;
        }
        // In place before the first long wait, so that a signal during the reading or the
        // downloads is recorded for InterruptSignal.
        CatchInterrupts();
        std::string answer;
        if (!ReadWhole(c, file_, answer)) {
            return kExitBadInput;
        }
        // Empty standard input means that no answer was given, a usage error. An empty named file
        // goes on to the decoder instead and is judged there.
        if (file_ == "-" && answer.empty()) {
            c.Usage("no batch answer given (a FILE, or the answer on standard input)");
            return kExitUsage;
        }
        // Moved rather than copied, so that DownloadAnswer holds the only text and truly frees it
        // before the downloads start.
        return DownloadAnswer(c, v_, std::move(answer), FileName(file_));
    }

private:
    std::string file_ = "-";
    TransferValues v_;
};

// Run fills get_ in three steps, headers, batch options and access URLs, then sends it and hands
// the answer to DownloadAnswer. The two header lists never meet: serviceHeaders_ goes into get_
// alone, v_.headers with the downloads alone, so the service's credentials do not reach the
// servers of the files.
class GetCommand final : public Command {
public:
    std::string Name() const override { return "get"; }
    std::string Summary() const override {
        return "access URLs to files: the batch request is sent, its answer decoded, then as download";
    }
    std::string Description() const override {
        return std::string(
                   "The batch request is built from the access URLs and POSTed to its request URL (--header goes "
                   "with it only, for the service's authentication); its answer is then downloaded as by \"tavrin "
                   "download\" (--download-header goes with the downloads), after --save-answer FILE kept it for a "
                   "later \"tavrin download FILE\". A refused access URL is named with its line before anything is "
                   "sent. An access URL the service did not deliver is named with its line (and the service's "
                   "reason, where its answer gives one) and makes the exit status 1 unless --allow-partial; the "
                   "summary lists every access URL (\"inputs\"), maps each record to its own (\"input\"), and is "
                   "written whatever ends the run, a failed or interrupted batch request included.") +
               kFiles;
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
        AddText(app, "--save-answer", saveAnswer_, "FILE",
                "the service's answer, as it came, saved to FILE for a later \"tavrin download FILE\"", "not saved");
        AddTransferOptions(app, v_);
    }
    int Run(Context& c) override {
        // A local name for the member, so that the lambda below can capture it by reference.
        downloads::ServiceRequest& get = get_;
        // The lambda passes a header to the request and returns the request's verdict, so one pass
        // both checks --header and loads it. When CheckTransfer fails, the request is left
        // untouched.
        if (!CheckTransfer(c, v_, "--download-header") ||
            !CheckHeaders(c, "--header", serviceHeaders_, [&get](const std::string& name, const std::string& value) {
                return get.AddHeader(name, value);
            })) {
            return kExitUsage;
        }
        if (saveAnswer_ == "-") {
            c.Usage("--save-answer needs a file: standard output holds the summary");
            return kExitUsage;
        }
        get_.SetBatchOptions(options_);
        CatchInterrupts();
        // The status is passed on as it came: a usage error when no URL was given, a bad input
        // when one was refused.
        const int checked = TakeURLs(c);
        if (checked != kExitOk) {
            return checked;
        }
        std::string answer;
        std::string error;
        // Points at the member, not at a local of TakeURLs, so the list with its line numbers
        // lasts until the summary is written.
        const GetInputs asked{&urls_, options_.allowPartial};
        if (!downloads::RequestBatchAnswer(get_, v_.settings, answer, error)) {
            c.Fail("the batch request", error);
            SummaryParts s;
            // After a signal the summary gives the interruption as the reason, not the transfer
            // error it led to; NoRun repeats it for each access URL. Standard error still gets the
            // transfer error above.
            s.error = InterruptSignal() != 0 ? "the batch request was interrupted" : error;
            return NoRun(c, s, v_, asked);
        }
        // Has to come before the move below, after which the text can no longer be relied on. An
        // answer that could not be saved as asked ends the command before any download.
        if (!saveAnswer_.empty() && !SaveAnswer(c, answer)) {
            return kExitBadInput;
        }
        return DownloadAnswer(c, v_, std::move(answer), "the service's answer", asked);
    }

private:
    // The access URLs, each checked as the batch request reads it, so that a
    // refused one is named with its line.
    int TakeURLs(Context& c) {
        // The inputs are kept in the member because later steps name URLs by their place in it:
        // the delivery, the summary's "inputs" and the failures on standard error.
        std::vector<KeptInput>& urls = urls_;
        if (!KeepInputs(c, args_, "access URLs", urls)) {
            return kExitBadInput;
        }
        if (urls.empty()) {
            c.Usage("no access URL given (as arguments or lines on standard input)");
            return kExitUsage;
        }
        // Built in the order of urls, so texts[i] is the text of urls[i], and a URL that is
        // refused can be traced back to its line.
        std::vector<std::string> texts;
        texts.reserve(urls.size());
        for (const auto& u : urls) {
            texts.push_back(u.text);
        }
        std::string url;
        std::string body;
        tavrin::Diagnostic d;
        // The request is built for its verdict alone: url and body are dropped, and only the
        // result and the diagnostic are used.
        if (Services::CreateBatchURLAndBody(texts, url, body, Services::kDefaultBatchOptions, d) != tavrin::kOk) {
            ExplainRequestFailure(c, urls, texts, d);
            return kExitBadInput;
        }
        // Moved last, since explaining a failure above still needs the texts.
        get_.SetAccessUrls(std::move(texts));
        return kExitOk;
    }

    // The answer as it came, before anything reads it, so that even one
    // that cannot be decoded is kept to be looked at.
    bool SaveAnswer(const Context& c, const std::string& answer) const {
        Output file;
        if (!file.OpenFile(saveAnswer_)) {
            c.Fail(Shown(saveAnswer_), "cannot be written: " + SystemReason(file.Error()));
            return false;
        }
        file.Write(answer);
        // The verdict on the writing is taken at the close, because bytes still buffered may meet
        // a full disk only then.
        if (!file.Close()) {
            c.Fail(Shown(saveAnswer_), "cannot be written: " + SystemReason(file.Error()));
            return false;
        }
        return true;
    }

    std::vector<std::string> args_;
    std::vector<KeptInput> urls_;  // the access URLs, where each came from
    std::string saveAnswer_;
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
