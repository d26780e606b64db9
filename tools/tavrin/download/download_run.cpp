#include "download_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// A record the merge keeps out of every group (MergeOptions::keepApart): one
// that asks for anything but one closed range in a single Range header (an
// open end, a suffix, several ranges, other headers, none). It is sent as
// given, in a request of its own.
bool KeptApart(const Services::DynamicURLOnObject& r) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    return r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
           !ReadOneRange(r.headers.front().value, first, last);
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
    std::vector<unsigned long long> records;  // indexes of the run's records
    std::vector<Services::MergedURLOnObjects> entries;
};

// Merges a partition of the run's records; every entry's records as record
// indexes. Records of one URL that disagree on the object go alone, and the
// other URLs merge as usual; every entry lists its records, pass-through
// ones included; a Range header is one in any case.
std::vector<std::vector<std::size_t>> Merge(const std::vector<Services::DynamicURLOnObject>& originals, Partition& p,
                                            Services::MergeOptions options) {
    std::vector<std::vector<std::size_t>> members;
    options.isolateDisagreement = true;
    options.indexPassThrough = true;
    options.anyCaseNames = true;
    if (Services::MergeBatchAnswer(originals, p.records, p.entries, options) < 0) {
        p.entries.clear();
        return members;
    }
    for (const auto& e : p.entries) {
        std::vector<std::size_t> m;
        for (const auto& o : e.objects) {
            m.push_back(static_cast<std::size_t>(o.index));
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
        : ctx_(ctx), client_(client), pending_(std::move(pending)) {}

    void Run(ProgressBar& progress, const std::function<bool()>& stop) {
        Feed();
        auto lastFlush = std::chrono::steady_clock::now();
        client_.Run(
            [&] {
                Feed();
                const auto now = std::chrono::steady_clock::now();
                // Complete records take their place soon: one flush for the
                // few that completed since the last.
                if (!ctx_.complete.empty() &&
                    (!ctx_.settings.sync || now - lastFlush >= std::chrono::milliseconds(200))) {
                    ctx_.PublishComplete();
                    lastFlush = now;
                }
                ctx_.SettlePublished(false);
                progress.Update(ctx_.settled, ctx_.bytes);
            },
            stop);
        ctx_.PublishComplete();
        ctx_.SettlePublished(true);
    }
    unsigned long long sent() const { return sent_; }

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
        const std::size_t window = 2 * static_cast<std::size_t>(std::max(1U, ctx_.settings.parallel));
        std::size_t inFlight = 0;
        for (auto it = chunks_.begin(); it != chunks_.end();) {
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
            it = c.done == c.transfers.size() ? chunks_.erase(it) : std::next(it);
        }
        while (inFlight < window) {
            Chunk* c = chunks_.empty() || chunks_.back()->handed == chunks_.back()->transfers.size()
                           ? Plan()
                           : chunks_.back().get();
            if (c == nullptr) {
                return;
            }
            EntryTransfer* t = c->transfers[c->handed++].get();
            client_.Add(t->Request(), t);
            ++sent_;
            ++inFlight;
        }
    }

    // Merges the next chunk of pending records; nothing when none is left.
    Chunk* Plan() {
        while (next_ < pending_.size()) {
            auto chunk = std::make_unique<Chunk>();
            const std::size_t end = ChunkEnd();
            for (; next_ < end; ++next_) {
                Place(*chunk, pending_[next_]);
            }
            for (auto& [key, p] : chunk->parts) {
                const auto members = Merge(ctx_.originals, p, Options(key));
                for (std::size_t e = 0; e < p.entries.size(); ++e) {
                    if (!members[e].empty()) {
                        chunk->transfers.push_back(
                            std::make_unique<EntryTransfer>(ctx_, p.entries[e], ctx_.originals, members[e]));
                    }
                }
            }
            if (!chunk->transfers.empty()) {
                chunks_.push_back(std::move(chunk));
                return chunks_.back().get();
            }
        }
        return nullptr;
    }

    // Where the next chunk ends: at the last change of URL within
    // kChunkRecords, so that a URL's records merge together where they can.
    std::size_t ChunkEnd() const {
        const std::size_t end = std::min(pending_.size(), next_ + kChunkRecords);
        if (end == pending_.size()) {
            return end;
        }
        for (std::size_t e = end; e > next_ + 1; --e) {
            if (ctx_.originals[pending_[e - 1]].url != ctx_.originals[pending_[e]].url) {
                return e;
            }
        }
        return end;
    }

    // Records merge under the limit of their server; a record asked for
    // alone goes with one range a request.
    void Place(Chunk& chunk, std::size_t i) {
        unsigned long long limit = ctx_.settings.maxRanges;
        const auto known = ctx_.serverRanges.find(UrlServer(ctx_.originals[i].url));
        if (known != ctx_.serverRanges.end() && (limit == 0 || known->second < limit)) {
            limit = known->second;
        }
        const bool alone = ctx_.records[i].alone;
        Partition& p = chunk.parts[{alone ? 1 : limit, alone}];
        p.records.push_back(i);
    }

    Services::MergeOptions Options(const std::pair<unsigned long long, bool>& key) const {
        const DownloadSettings& settings = ctx_.settings;
        Services::MergeOptions options;
        options.maxRangeSize = settings.maxRangeSize;
        options.maxRanges = key.first;
        options.maxRangeValueLength = settings.maxRangeValueLength;
        // A record asked for alone is not coalesced with its neighbours.
        options.coalesceRanges = settings.coalesce && !key.second;
        options.coalesceGap = settings.coalesceGap;
        options.keepApart = ctx_.keepApart;
        return options;
    }

    TransferContext& ctx_;
    HttpClient& client_;
    std::vector<std::size_t> pending_;  // by URL, in input order within each
    std::size_t next_ = 0;              // the first pending record not yet merged
    std::list<std::unique_ptr<Chunk>> chunks_;
    unsigned long long sent_ = 0;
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
        n += item.kind == RangeItem::Kind::closed ? item.last - item.first + 1 : 0;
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
    ctx.keepApart.assign(ctx.originals.size(), false);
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
        ctx.keepApart[i] = KeptApart(ctx.originals[i]);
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
    std::unordered_map<const ResourceVersion*, std::shared_ptr<const std::string>> shown;  // a URL's validator
    for (std::size_t i = 0; i < ctx.records.size(); ++i) {
        RecordState& s = ctx.records[i];
        RecordResult& r = report.records[i];
        r.index = i;
        r.requests = s.requests;
        const auto version = ctx.versions.find(ctx.originals[i].url);
        if (version != ctx.versions.end() && !version->second.validator.empty()) {
            auto& text = shown[&version->second];
            if (!text) {
                text = std::make_shared<const std::string>(VersionOf(ctx, i));
            }
            r.validator = text;
        }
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
    FileWriter writer(dir, records.size());
    TransferContext ctx{dir, writer, settings, records, names, ".tavrin-" + std::to_string(::getpid()) + "-",
                        {},  {},     {},       {},      {},    {},
                        0,   0,      {}};
    ctx.records.resize(records.size());
    ctx.tickets.resize(records.size());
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
