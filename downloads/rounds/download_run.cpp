#include "download_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

#include "continue_run.h"
#include "exchange/run_state.h"
#include "files/file_names.h"
#include "files/file_writer.h"
#include "files/output_file.h"
#include "files/sink_destination.h"
#include "http/http_client.h"
#include "policy/request_rules.h"
#include "progress_feed.h"
#include "round.h"
#include "text/ascii.h"

namespace tavrin::downloads::detail {

namespace {

// Rounds beyond the retries, for answers that dropped ranges: each halves
// the ranges per request of the server that dropped some.
constexpr unsigned kExtraRounds = 12;

// Waits up to `seconds`, returning early once `stop` says so.
void Wait(double seconds, const std::function<bool()>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (stop()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The longest wait a pending record asks for before the next round.
double NextDelay(const TransferContext& ctx, const std::vector<std::size_t>& sent) {
    double delay = 0;
    for (const std::size_t i : sent) {
        if (ctx.records[i].phase == RecordPhase::kPending) {
            delay = std::max(delay, static_cast<double>(ctx.records[i].wait));
        }
    }
    return std::min(delay, static_cast<double>(ctx.settings.maxRetryWaitSeconds));
}

HttpClientSettings ClientSettings(const RunSettings& settings) {
    HttpClientSettings http = SharedClientSettings(settings);
    http.parallel = settings.parallel;
    http.timeoutSeconds = std::max(1U, settings.timeoutSeconds);
    http.maxTimeSeconds = settings.maxTimeSeconds;
    http.speedLimit = settings.speedLimit;
    http.speedTimeSeconds = std::max(1U, settings.SpeedWindow());
    http.maxRedirects = settings.maxRedirects;
    http.locationTrusted = settings.locationTrusted;
    return http;
}

// Records that cannot be sent fail at once; the others are listed by URL
// (`urls`: in the order of their first record).
unsigned long long PrepareRecords(TransferContext& ctx, std::vector<std::string>& urls) {
    unsigned long long total = 0;
    ctx.keepApart.assign(ctx.originals.size(), false);
    for (std::size_t i = 0; i < ctx.originals.size(); ++i) {
        const std::string why = RecordError(ctx.originals[i]);
        if (!why.empty()) {
            ctx.Settle(i, RecordEvent::kCannotBeSent, {why});
            continue;
        }
        // Not to replace a file: a record whose name is taken is not fetched.
        if (ctx.settings.noClobber && ctx.dir != nullptr && NameTaken(*ctx.dir, ctx.names[i])) {
            ctx.Settle(i, RecordEvent::kKept, {"a file of its name is there already: it is kept"});
            continue;
        }
        auto& list = ctx.versions[ctx.originals[i].url].records;
        if (list.empty()) {
            urls.push_back(ctx.originals[i].url);
        }
        list.push_back(i);
        total += KnownLength(ctx.originals[i]);
        ctx.keepApart[i] = KeptApart(ctx.originals[i]);
    }
    return total;
}

// What became of record i, taking its name and reason as it goes so that
// the run's state and the report are not both whole at once.
void ReportRecord(TransferContext& ctx, std::size_t i, const std::string& prefix, std::string& name, bool interrupted,
                  RecordReport& r) {
    RecordState& s = ctx.records[i];
    r.requests = s.requests;
    r.status = s.status;
    r.faults = s.faults;
    r.transport = s.transport;
    if (s.phase == RecordPhase::kWritten) {
        r.outcome = s.outcome == Outcome::kUpToDate ? Outcome::kUpToDate : Outcome::kWritten;
        r.file = name.empty() ? std::string() : prefix + name;
        r.bytes = s.bytes;
    } else if (s.phase == RecordPhase::kFailed) {
        r.outcome = s.outcome;
        r.file = s.outcome == Outcome::kKept ? prefix + name : std::string();
        r.reason = std::move(s.reason);
        // A record that used up its retries has its attempts noted after the cause.
        const std::size_t note = s.faults > ctx.settings.retries ? AttemptsNote(s.faults).size() : 0;
        r.causeLength = static_cast<std::uint32_t>(r.reason.size() >= note ? r.reason.size() - note : 0);
    } else if (interrupted) {
        r.outcome = Outcome::kInterrupted;
        r.reason = "interrupted";
        r.causeLength = static_cast<std::uint32_t>(r.reason.size());
    } else {
        r.outcome = Outcome::kNoAttemptLeft;
        r.reason = s.reason.empty() ? "not downloaded" : std::move(s.reason);
        r.causeLength = static_cast<std::uint32_t>(r.reason.size());
        r.reason += " (no attempt left)";
    }
    std::string().swap(name);
}

// `prefix`: the folder's path as the files' paths begin (names empty: no file).
void FillReport(TransferContext& ctx, std::vector<std::string>& names, const std::string& prefix, bool interrupted,
                ReportData& report) {
    report.records.assign(ctx.records.size(), {});
    report.statuses = ctx.statuses;
    report.interrupted = interrupted;
    std::unordered_map<const ResourceVersion*, std::shared_ptr<const std::string>> shown;  // a URL's validator
    for (std::size_t i = 0; i < ctx.records.size(); ++i) {
        RecordReport& r = report.records[i];
        const auto version = ctx.versions.find(ctx.originals[i].url);
        if (version != ctx.versions.end()) {
            auto& text = shown[&version->second];
            if (!text) {
                text = std::make_shared<const std::string>(VersionOf(version->second));
            }
            if (!text->empty()) {
                r.validator = text;
            }
        }
        ReportRecord(ctx, i, prefix, names[i], interrupted, r);
        report.written += r.outcome == Outcome::kWritten ? 1 : 0;
    }
}

// A record's fields, as its name and identity are made of them.
NameParts PartsOf(const Services::DynamicURLOnObject& r) {
    NameParts p{r.source, r.boid, r.filename, r.format, r.version, r.type, r.element, {}, r.derivedVersion};
    for (const auto& h : r.headers) {
        if (IEquals(h.name, "Range")) {
            p.ranges += h.value + ";";
        }
    }
    return p;
}

// The records' file names, made as the settings' template says, and, when
// resuming, their identities across runs. One record's fields are copied at
// a time: all of a large batch's at once would set the run's peak memory.
void MakeNames(const std::vector<Services::DynamicURLOnObject>& records, const RunSettings& settings,
               std::vector<std::string>& names, std::vector<bool>& shared, std::vector<std::string>& identities) {
    NameTemplate nameTemplate;
    std::string why;
    nameTemplate.Parse(settings.nameTemplate, why);  // checked when it was set
    if (settings.resume) {
        identities.reserve(records.size());
        for (const auto& r : records) {
            identities.push_back(RecordIdentity(PartsOf(r)));
        }
    }
    FileNames made = SafeFileNames(
        records.size(), [&records](std::size_t i) { return PartsOf(records[i]); }, nameTemplate);
    names = std::move(made.names);
    shared = std::move(made.shared);
}

// The run itself, into `destination`; `names` are the records' final names
// (empty for a sink), `prefix` what their paths begin with, `dir` the output
// folder (none for a sink), `resume` what continues the runs before it (none:
// nothing is kept between runs).
void RunRecords(const std::vector<Services::DynamicURLOnObject>& records, Destination& destination,
                const OutputDir* dir, std::vector<std::string>& names, const std::string& prefix,
                const RunSettings& settings, ContinueRun* resume, ReportData& report) {
    TransferContext ctx{
        destination, settings, records, names, TempPrefix(settings.tempStem), {}, {}, {}, {}, {}, {}, {}, 0, 0, {}, {}};
    ctx.dir = dir;
    for (const auto& [name, value] : settings.headers) {
        ctx.headerLines.push_back(HeaderLine(name, value));
    }
    ctx.records.resize(records.size());
    ctx.tickets.resize(records.size());
    std::vector<std::string> urls;
    const unsigned long long total = PrepareRecords(ctx, urls);
    HttpClient client(ClientSettings(settings));
    ProgressFeed progress(settings.progress, records.size(), total);
    const std::function<bool()> stopped = [&settings] { return settings.Cancelled(); };
    if (resume != nullptr) {
        resume->Start(ctx, client, progress, stopped, report.requests);
    }

    const unsigned maxRounds = settings.retries + 1 + kExtraRounds;
    double delay = 0;
    for (unsigned round = 0; round < maxRounds && !stopped(); ++round) {
        std::vector<std::size_t> pending;
        for (const std::string& url : urls) {
            for (const std::size_t i : ctx.versions[url].records) {
                if (ctx.records[i].phase == RecordPhase::kPending) {
                    pending.push_back(i);
                }
            }
        }
        if (pending.empty()) {
            break;
        }
        if (delay > 0) {
            Wait(delay, stopped);
            if (stopped()) {
                break;
            }
        }
        ++report.rounds;
        Round run(ctx, client, pending);
        run.Run(progress, stopped);
        report.requests += run.sent();
        delay = NextDelay(ctx, pending);
    }
    progress.Finish(ctx.settled, ctx.bytes);
    // What is kept of records not written stays for a run that continues
    // this one; else it goes.
    destination.Drain();
    if (resume != nullptr) {
        resume->End(ctx, report.notes);
    } else if (dir != nullptr) {
        for (const auto& [i, p] : ctx.partials) {
            DiscardTemp(*dir, ctx.TempName(i));
        }
    }
    ctx.partials.clear();
    FillReport(ctx, names, prefix, stopped(), report);
}

}  // namespace

bool DownloadRecords(const std::vector<Services::DynamicURLOnObject>& records, const std::string& folder,
                     const RunSettings& settings, ReportData& report, std::string& error) {
    OutputDir dir;
    if (!dir.Open(folder, settings.tempStem, error)) {
        return false;
    }
    std::vector<std::string> names;  // emptied as the report takes them
    std::vector<bool> shared;
    std::vector<std::string> identities;
    MakeNames(records, settings, names, shared, identities);
    // Resuming is the folder's: it reads and takes up what is in it before
    // any file work of the run begins.
    std::unique_ptr<ContinueRun> resume;
    if (settings.resume) {
        resume = std::make_unique<ContinueRun>(dir, settings, records, names, std::move(identities),
                                               TempPrefix(settings.tempStem), report.notes);
    }
    const std::string& path = dir.path();
    const std::string prefix = path == "." ? "" : path + (path.back() == '/' ? "" : "/");
    FileWriter writer(dir, records.size());
    RunRecords(records, writer, &dir, names, prefix, settings, resume.get(), report);
    for (std::size_t i = 0; i < shared.size(); ++i) {
        report.records[i].nameShared = shared[i];
    }
    return true;
}

void DownloadRecordsToSink(const std::vector<Services::DynamicURLOnObject>& records, const SinkCalls& sink,
                           const RunSettings& settings, ReportData& report) {
    SinkDestination destination(sink);
    std::vector<std::string> names(records.size());
    RunRecords(records, destination, nullptr, names, {}, settings, nullptr, report);
}

}  // namespace tavrin::downloads::detail
