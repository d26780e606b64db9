#include "download_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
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

// Records merged at once: enough for every group the limits allow, few
// enough that a round's copies stay small whatever the batch's size.
constexpr std::size_t kChunkRecords = 2048;

// A round: its pending records merged a chunk at a time and handed to the
// client a few transfers at a time, so that the records in flight, their
// files and the merge's copies stay few whatever the number of records.
class Round {
public:
    Round(TransferContext& ctx, HttpClient& client, std::vector<std::size_t> pending)
        : m_ctx(ctx), m_client(client), m_pending(std::move(pending)) {}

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
    unsigned long long sent() const { return m_sent; }

private:
    // A chunk's merge and the transfers made from it, freed once all are done.
    struct Chunk {
        std::map<std::pair<unsigned long long, bool>, Partition> parts;
        std::vector<std::unique_ptr<EntryTransfer>> transfers;
        std::size_t handed = 0;  // transfers given to the client
        std::size_t done = 0;    // transfers before it are all done and freed
    };

    // Keeps the client's window full, merging the next chunk when needed.
    void Feed() {
        const std::size_t window = 2 * static_cast<std::size_t>(std::max(1U, m_ctx.settings.parallel));
        std::size_t inFlight = 0;
        for (auto it = m_chunks.begin(); it != m_chunks.end();) {
            Chunk& c = **it;
            // Done transfers go in any order: a slow one holds no other back.
            for (std::size_t t = c.done; t < c.handed; ++t) {
                auto& transfer = c.transfers[t];
                if (transfer && transfer->phase() == TransferPhase::kDone) {
                    transfer.reset();
                }
                inFlight += transfer ? 1U : 0U;
            }
            while (c.done < c.handed && !c.transfers[c.done]) {
                ++c.done;
            }
            it = c.done == c.transfers.size() ? m_chunks.erase(it) : std::next(it);
        }
        while (inFlight < window) {
            Chunk* c = m_chunks.empty() || m_chunks.back()->handed == m_chunks.back()->transfers.size()
                           ? Plan()
                           : m_chunks.back().get();
            if (c == nullptr) {
                return;
            }
            EntryTransfer* t = c->transfers[c->handed++].get();
            m_client.Add(t->Request(), t);
            ++m_sent;
            ++inFlight;
        }
    }

    // Merges the next chunk of pending records; nothing when none is left.
    Chunk* Plan() {
        while (m_next < m_pending.size()) {
            auto chunk = std::make_unique<Chunk>();
            const std::size_t end = ChunkEnd();
            for (; m_next < end; ++m_next) {
                Place(*chunk, m_pending[m_next]);
            }
            for (auto& [key, p] : chunk->parts) {
                const auto members = Merge(p, Options(key));
                for (std::size_t e = 0; e < p.entries.size(); ++e) {
                    if (!members[e].empty()) {
                        chunk->transfers.push_back(
                            std::make_unique<EntryTransfer>(m_ctx, p.entries[e], p.batch, members[e]));
                    }
                }
            }
            if (!chunk->transfers.empty()) {
                m_chunks.push_back(std::move(chunk));
                return m_chunks.back().get();
            }
        }
        return nullptr;
    }

    // Where the next chunk ends: at the last change of URL within
    // kChunkRecords, so that a URL's records merge together where they can.
    std::size_t ChunkEnd() const {
        const std::size_t end = std::min(m_pending.size(), m_next + kChunkRecords);
        if (end == m_pending.size()) {
            return end;
        }
        for (std::size_t e = end; e > m_next + 1; --e) {
            if (m_ctx.originals[m_pending[e - 1]].url != m_ctx.originals[m_pending[e]].url) {
                return e;
            }
        }
        return end;
    }

    // Records merge under the limit of their server; a record asked for
    // alone goes with one range a request.
    void Place(Chunk& chunk, std::size_t i) {
        unsigned long long limit = m_ctx.settings.maxRanges;
        const auto known = m_ctx.serverRanges.find(ServerOf(m_ctx.originals[i].url));
        if (known != m_ctx.serverRanges.end() && (limit == 0 || known->second < limit)) {
            limit = known->second;
        }
        const bool alone = m_ctx.records[i].alone;
        Partition& p = chunk.parts[{alone ? 1 : limit, alone}];
        p.batch.push_back(ForMerge(m_ctx.originals[i]));
        p.origin.push_back(i);
    }

    Services::MergeOptions Options(const std::pair<unsigned long long, bool>& key) const {
        const DownloadSettings& settings = m_ctx.settings;
        Services::MergeOptions options;
        options.maxRangeSize = settings.maxRangeSize;
        options.maxRanges = key.first;
        options.maxRangeValueLength = settings.maxRangeValueLength;
        // A record asked for alone is not coalesced with its neighbours.
        options.coalesceRanges = settings.coalesce && !key.second;
        options.coalesceGap = settings.coalesceGap;
        return options;
    }

    TransferContext& m_ctx;
    HttpClient& m_client;
    std::vector<std::size_t> m_pending;  // by URL, in input order within each
    std::size_t m_next = 0;              // the first pending record not yet merged
    std::list<std::unique_ptr<Chunk>> m_chunks;
    unsigned long long m_sent = 0;
};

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
    http.locationTrusted = settings.locationTrusted;
    http.caFile = settings.caFile;
    http.userAgent = "tavrin/" TAVRIN_VERSION;
    return http;
}

// Records that cannot be sent fail at once; the others are listed by URL
// (`urls`: in the order of their first record).
unsigned long long PrepareRecords(TransferContext& ctx, std::vector<std::string>& urls) {
    unsigned long long total = 0;
    for (std::size_t i = 0; i < ctx.originals.size(); ++i) {
        const std::string why = RecordError(ctx.originals[i]);
        if (!why.empty()) {
            ctx.Settle(i, RecordEvent::kNoAttemptLeft, {why});
            continue;
        }
        auto& list = ctx.versions[ctx.originals[i].url].records;
        if (list.empty()) {
            urls.push_back(ctx.originals[i].url);
        }
        list.push_back(i);
        total += KnownLength(ctx.originals[i]);
    }
    return total;
}

// The report, taking each record's name and reason as it goes so that the
// run's state and the report are not both whole at once.
void FillReport(TransferContext& ctx, std::vector<std::string>& names, bool interrupted, DownloadReport& report) {
    const std::string& path = ctx.dir.path();
    const std::string prefix = path == "." ? "" : path + (path.back() == '/' ? "" : "/");
    report.records.assign(ctx.records.size(), {});
    report.statuses = ctx.statuses;
    for (std::size_t i = 0; i < ctx.records.size(); ++i) {
        RecordState& s = ctx.records[i];
        RecordResult& r = report.records[i];
        r.index = i;
        r.requests = s.requests;
        r.validator = VersionOf(ctx, i);
        if (s.phase == RecordPhase::kWritten) {
            r.ok = true;
            r.file = prefix + names[i];
            r.bytes = s.bytes;
        } else if (s.phase == RecordPhase::kFailed) {
            r.reason = std::move(s.reason);
        } else {
            r.reason = interrupted
                           ? "interrupted"
                           : (s.reason.empty() ? "not downloaded" : s.reason) + std::string(" (no attempt left)");
        }
        std::string().swap(names[i]);
    }
}

}  // namespace

bool DownloadRecords(const std::vector<Services::DynamicURLOnObject>& records, const DownloadSettings& settings,
                     const std::function<bool()>& stop, DownloadReport& report, std::string& error) {
    OutputDir dir;
    if (!dir.Open(settings.outputDir, error)) {
        return false;
    }
    std::vector<std::string> names;  // emptied as the report takes them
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
    std::vector<std::string> urls;
    const unsigned long long total = PrepareRecords(ctx, urls);
    HttpClient client(ClientSettings(settings));
    ProgressBar progress(!settings.quiet && ::isatty(STDERR_FILENO) != 0, records.size(), total);
    const auto stopped = [&stop] { return stop && stop(); };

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
            Wait(delay, stop);
            if (stopped()) {
                break;
            }
        }
        ++report.rounds;
        Round run(ctx, client, pending);
        run.Run(progress, stop);
        report.requests += run.sent();
        delay = NextDelay(ctx, pending);
    }
    progress.Finish(ctx.settled, ctx.bytes);
    FillReport(ctx, names, stopped(), report);
    return true;
}

}  // namespace tavrin_tool::download
