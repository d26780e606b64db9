#include "download_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include "entry_transfer.h"
#include "file_names.h"
#include "http_client.h"
#include "output_file.h"
#include "progress.h"
#include "request_rules.h"

namespace tavrin_tool::download {

namespace {

// Rounds beyond the retries, for answers that dropped ranges: each halves
// the ranges per request of the server that dropped some.
constexpr unsigned kExtraRounds = 12;

std::string RecordError(const Services::DynamicURLOnObject& r) {
    if (!IsHttpURL(r.url)) {
        return r.url.empty() ? "it has no url" : "its url is neither http nor https";
    }
    for (const auto& h : r.headers) {
        if (!IsSendableHeader(h.name, h.value)) {
            return "its header \"" + SafeComponent(h.name) + "\" cannot be sent";
        }
    }
    return {};
}

// A Range value the merge may read: "bytes=FIRST-LAST", each of at most 18
// digits, FIRST <= LAST. Anything else (an open end, a suffix, several
// ranges, huge positions) is sent as given, in a request of its own.
bool IsPlainRange(const std::string& value) {
    static const std::string kPrefix = "bytes=";
    if (value.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    const auto dash = value.find('-', kPrefix.size());
    if (dash == std::string::npos) {
        return false;
    }
    const std::string first = value.substr(kPrefix.size(), dash - kPrefix.size());
    const std::string last = value.substr(dash + 1);
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(first) && digits(last) && std::stoull(first) <= std::stoull(last);
}

// The record as the merge sees it: one whose single Range header cannot be
// read plainly gets a second header, which keeps it out of every group.
// A Range header written in another case is a Range header all the same.
Services::DynamicURLOnObject ForMerge(const Services::DynamicURLOnObject& r) {
    Services::DynamicURLOnObject copy = r;
    if (copy.headers.size() == 1 && IEquals(copy.headers.front().name, "Range")) {
        copy.headers.front().name = "Range";
        if (!IsPlainRange(copy.headers.front().value)) {
            copy.headers.push_back({"X-Not-Merged", ""});
        }
    }
    return copy;
}

// Waits up to `seconds`, returning early once `stop` says so.
void Wait(double seconds, const std::function<bool()>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (stop && stop()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One partition of a round: records that merge under the same limits.
struct Partition {
    std::vector<Services::DynamicURLOnObject> batch;
    std::vector<std::size_t> origin;  // batch position -> record index
    std::vector<Services::MergedURLOnObjects> entries;
};

// Merges a partition; every entry's records as record indexes.
std::vector<std::vector<std::size_t>> Merge(Partition& p, const Services::MergeOptions& options) {
    std::vector<std::vector<std::size_t>> members;
    // Records of one URL that disagree on the object go alone; the other
    // URLs merge as usual.
    Services::MergeOptions isolating = options;
    isolating.isolateDisagreement = true;
    if (Services::MergeBatchAnswer(p.batch, p.entries, isolating) < 0) {
        p.entries.clear();
        return members;
    }
    // Pass-through entries carry no index: within one URL they come in input
    // order, so each takes the next record of its URL that no group holds.
    std::vector<bool> grouped(p.batch.size(), false);
    for (const auto& e : p.entries) {
        for (const auto& o : e.objects) {
            if (o.index < grouped.size()) {
                grouped[o.index] = true;
            }
        }
    }
    std::unordered_map<std::string, std::deque<std::size_t>> loose;
    for (std::size_t i = 0; i < p.batch.size(); ++i) {
        if (!grouped[i]) {
            loose[p.batch[i].url].push_back(i);
        }
    }
    for (const auto& e : p.entries) {
        std::vector<std::size_t> m;
        if (e.objects.empty()) {
            auto& q = loose[e.url];
            if (!q.empty()) {
                m.push_back(p.origin[q.front()]);
                q.pop_front();
            }
        } else {
            for (const auto& o : e.objects) {
                m.push_back(p.origin[o.index]);
            }
        }
        members.push_back(std::move(m));
    }
    return members;
}

// A round's transfers, fed to the client a few at a time so that the files
// in flight stay few whatever the number of records.
class RoundFeed {
public:
    RoundFeed(TransferContext& ctx, HttpClient& client, std::vector<std::unique_ptr<EntryTransfer>> transfers)
        : m_ctx(ctx), m_client(client), m_transfers(std::move(transfers)) {}

    void Run(ProgressBar& progress, const std::function<bool()>& stop) {
        Feed();
        auto lastFlush = std::chrono::steady_clock::now();
        m_client.Run(
            [&] {
                Feed();
                const auto now = std::chrono::steady_clock::now();
                // Complete records take their place soon: one flush for the
                // few that completed since the last.
                if (!m_ctx.complete.empty() &&
                    (!m_ctx.settings.sync || now - lastFlush >= std::chrono::milliseconds(200))) {
                    m_ctx.FlushComplete();
                    lastFlush = now;
                }
                progress.Update(m_ctx.settled, m_ctx.bytes);
            },
            stop);
        m_ctx.FlushComplete();
    }
    std::size_t sent() const { return m_next; }

private:
    void Feed() {
        const std::size_t window = 2 * static_cast<std::size_t>(std::max(1U, m_ctx.settings.parallel));
        while (m_released < m_next && m_transfers[m_released]->phase() == TransferPhase::kDone) {
            m_transfers[m_released++].reset();
        }
        while (m_next < m_transfers.size() && m_next - m_released < window) {
            EntryTransfer* t = m_transfers[m_next++].get();
            m_client.Add(t->Request(), t);
        }
    }

    TransferContext& m_ctx;
    HttpClient& m_client;
    std::vector<std::unique_ptr<EntryTransfer>> m_transfers;
    std::size_t m_next = 0;      // transfers handed to the client
    std::size_t m_released = 0;  // transfers done and freed, in order
};

// Records merge under the limit of their server; a record asked for alone
// goes with one range a request, and is not coalesced with its neighbours.
std::vector<std::unique_ptr<EntryTransfer>> PlanRound(TransferContext& ctx, const std::vector<std::size_t>& pending,
                                                      std::map<std::pair<unsigned long long, bool>, Partition>& parts) {
    const DownloadSettings& settings = ctx.settings;
    for (const std::size_t i : pending) {
        const RecordState& s = ctx.records[i];
        unsigned long long limit = settings.maxRanges;
        const auto known = ctx.serverRanges.find(ServerOf(ctx.originals[i].url));
        if (known != ctx.serverRanges.end() && (limit == 0 || known->second < limit)) {
            limit = known->second;
        }
        Partition& p = parts[{s.alone ? 1 : limit, s.alone}];
        p.batch.push_back(ForMerge(ctx.originals[i]));
        p.origin.push_back(i);
    }
    std::vector<std::unique_ptr<EntryTransfer>> transfers;
    for (auto& [key, p] : parts) {
        Services::MergeOptions options;
        options.maxRangeSize = settings.maxRangeSize;
        options.maxRanges = key.first;
        options.maxRangeValueLength = settings.maxRangeValueLength;
        options.coalesceRanges = settings.coalesce && !key.second;
        options.coalesceGap = settings.coalesceGap;
        const auto members = Merge(p, options);
        for (std::size_t e = 0; e < p.entries.size(); ++e) {
            if (!members[e].empty()) {
                transfers.push_back(std::make_unique<EntryTransfer>(ctx, p.entries[e], p.batch, members[e]));
            }
        }
    }
    return transfers;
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

// The record's bytes when its range says how many.
unsigned long long KnownLength(const Services::DynamicURLOnObject& r) {
    std::vector<RangeItem> items;
    if (r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
        !ReadRangeItems(r.headers.front().value, items)) {
        return 0;
    }
    unsigned long long n = 0;
    for (const auto& item : items) {
        n += item.kind == RangeItem::Kind::kClosed ? item.last - item.first + 1 : 0;
    }
    return n;
}

HttpClientSettings ClientSettings(const DownloadSettings& settings) {
    HttpClientSettings http;
    http.parallel = settings.parallel;
    http.timeoutSeconds = settings.timeoutSeconds;
    http.maxTimeSeconds = settings.maxTimeSeconds;
    http.speedLimit = settings.speedLimit;
    http.speedTimeSeconds = settings.speedTimeSeconds == 0 ? settings.timeoutSeconds : settings.speedTimeSeconds;
    http.maxRedirects = settings.maxRedirects;
    http.caFile = settings.caFile;
    http.userAgent = "tavrin/" TAVRIN_VERSION;
    return http;
}

// Records that cannot be sent fail at once; the others are listed by URL.
unsigned long long PrepareRecords(TransferContext& ctx) {
    unsigned long long total = 0;
    for (std::size_t i = 0; i < ctx.originals.size(); ++i) {
        const std::string why = RecordError(ctx.originals[i]);
        if (!why.empty()) {
            ctx.Settle(i, RecordEvent::kNoAttemptLeft, {why});
            continue;
        }
        ctx.versions[ctx.originals[i].url].records.push_back(i);
        total += KnownLength(ctx.originals[i]);
    }
    return total;
}

void FillReport(const TransferContext& ctx, bool interrupted, DownloadReport& report) {
    const std::string& path = ctx.dir.path();
    const std::string prefix = path == "." ? "" : path + (path.back() == '/' ? "" : "/");
    report.records.assign(ctx.records.size(), {});
    report.statuses = ctx.statuses;
    for (std::size_t i = 0; i < ctx.records.size(); ++i) {
        const RecordState& s = ctx.records[i];
        RecordResult& r = report.records[i];
        r.index = i;
        r.requests = s.requests;
        r.validator = VersionOf(ctx, i);
        if (s.phase == RecordPhase::kWritten) {
            r.ok = true;
            r.file = prefix + ctx.names[i];
            r.bytes = s.bytes;
        } else if (s.phase == RecordPhase::kFailed) {
            r.reason = s.reason;
        } else {
            r.reason = interrupted
                           ? "interrupted"
                           : (s.reason.empty() ? "not downloaded" : s.reason) + std::string(" (no attempt left)");
        }
    }
}

}  // namespace

bool DownloadRecords(const std::vector<Services::DynamicURLOnObject>& records, const DownloadSettings& settings,
                     const std::function<bool()>& stop, DownloadReport& report, std::string& error) {
    OutputDir dir;
    if (!dir.Open(settings.outputDir, error)) {
        return false;
    }
    std::vector<std::string> names;
    {
        std::vector<NameParts> parts;
        parts.reserve(records.size());
        for (const auto& r : records) {
            parts.push_back({r.source, r.boid, r.type, r.element});
        }
        names = SafeFileNames(parts);
    }
    TransferContext ctx{dir, settings, records, names, ".tavrin-" + std::to_string(::getpid()) + "-", {}, {}, {},
                        {},  {},       0,       0};
    ctx.records.resize(records.size());
    const unsigned long long total = PrepareRecords(ctx);
    HttpClient client(ClientSettings(settings));
    ProgressBar progress(!settings.quiet && ::isatty(STDERR_FILENO) != 0, records.size(), total);
    const auto stopped = [&stop] { return stop && stop(); };

    const unsigned maxRounds = settings.retries + 1 + kExtraRounds;
    double delay = 0;
    for (unsigned round = 0; round < maxRounds && !stopped(); ++round) {
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (ctx.records[i].phase == RecordPhase::kPending) {
                pending.push_back(i);
            }
        }
        if (pending.empty()) {
            break;
        }
        if (delay > 0) {
            Wait(delay, stop);
            if (stopped()) {
                break;
            }
        }
        ++report.rounds;
        std::map<std::pair<unsigned long long, bool>, Partition> parts;
        RoundFeed feed(ctx, client, PlanRound(ctx, pending, parts));
        feed.Run(progress, stop);
        report.requests += feed.sent();
        delay = NextDelay(ctx, pending);
    }
    progress.Finish(ctx.settled, ctx.bytes);
    FillReport(ctx, stopped(), report);
    return true;
}

}  // namespace tavrin_tool::download
