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
Services::DynamicURLOnObject ForMerge(const Services::DynamicURLOnObject& r) {
    Services::DynamicURLOnObject copy = r;
    if (copy.headers.size() == 1 && copy.headers.front().name == "Range" && !IsPlainRange(copy.headers.front().value)) {
        copy.headers.push_back({"X-Not-Merged", ""});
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
    if (Services::MergeBatchAnswer(p.batch, p.entries, options) < 0) {
        // Records of one URL that disagree on the object: each goes alone.
        p.entries.clear();
        for (std::size_t i = 0; i < p.batch.size(); ++i) {
            std::vector<Services::MergedURLOnObjects> one;
            Services::MergeBatchAnswer({p.batch[i]}, one, options);
            for (auto& o : one.front().objects) {
                o.index = i;
            }
            p.entries.push_back(std::move(one.front()));
        }
    }
    // Pass-through entries carry no index: within one URL they come in input
    // order, so each takes the next record of its URL that no group holds.
    std::vector<bool> grouped(p.batch.size(), false);
    for (const auto& e : p.entries) {
        for (const auto& o : e.objects) {
            if (o.index < grouped.size()) {
                grouped[static_cast<std::size_t>(o.index)] = true;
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
                m.push_back(p.origin[static_cast<std::size_t>(o.index)]);
            }
        }
        members.push_back(std::move(m));
    }
    return members;
}

// Gives the round's complete files their final names, after one flush of
// them all (much cheaper than one a file).
void FinishRound(TransferContext& ctx) {
    std::string error;
    const bool synced = !ctx.settings.sync || SyncFiles(ctx.dir, error);
    for (auto& s : ctx.records) {
        if (s.phase != RecordState::Phase::kComplete) {
            continue;
        }
        if (!synced) {
            ::unlinkat(ctx.dir.fd(), s.tempName.c_str(), 0);
            s.phase = RecordState::Phase::kFailed;
            s.reason = error;
        } else if (RenameInto(ctx.dir, s.tempName, s.name, error)) {
            s.phase = RecordState::Phase::kWritten;
        } else {
            s.phase = RecordState::Phase::kFailed;
            s.reason = error;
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
    std::vector<NameParts> parts;
    parts.reserve(records.size());
    for (const auto& r : records) {
        parts.push_back({r.source, r.boid, r.type, r.element});
    }
    const std::vector<std::string> names = SafeFileNames(parts);

    TransferContext ctx{dir, settings, records, {}, {}, 0, {}};
    ctx.records.resize(records.size());
    report.records.assign(records.size(), {});
    const std::string pid = std::to_string(::getpid());
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordState& s = ctx.records[i];
        s.name = names[i];
        s.tempName = ".tavrin-" + pid + "-" + std::to_string(i) + ".part";
        const std::string why = RecordError(records[i]);
        if (!why.empty()) {
            s.phase = RecordState::Phase::kFailed;
            s.reason = why;
        }
    }

    HttpClientSettings http;
    http.parallel = settings.parallel;
    http.timeoutSeconds = settings.timeoutSeconds;
    http.maxRedirects = settings.maxRedirects;
    http.caFile = settings.caFile;
    http.userAgent = "tavrin/" TAVRIN_VERSION;
    HttpClient client(http);
    ProgressBar progress(!settings.quiet && ::isatty(STDERR_FILENO) != 0, records.size());
    const auto done = [&ctx] {
        std::size_t n = 0;
        for (const auto& s : ctx.records) {
            n += s.phase == RecordState::Phase::kPending ? 0 : 1;
        }
        return n;
    };

    const unsigned maxRounds = settings.retries + 1 + kExtraRounds;
    double delay = 0;
    for (unsigned round = 0; round < maxRounds; ++round) {
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (ctx.records[i].phase == RecordState::Phase::kPending) {
                pending.push_back(i);
            }
        }
        if (pending.empty() || (stop && stop())) {
            break;
        }
        if (delay > 0) {
            Wait(delay, stop);
            if (stop && stop()) {
                break;
            }
        }
        ++report.rounds;
        // Records merge under the limit of their server; a record asked for
        // alone goes with one range a request.
        std::map<std::pair<unsigned long long, bool>, Partition> partitions;
        for (const std::size_t i : pending) {
            RecordState& s = ctx.records[i];
            unsigned long long limit = settings.maxRanges;
            const auto known = ctx.serverRanges.find(ServerOf(records[i].url));
            if (known != ctx.serverRanges.end() && (limit == 0 || known->second < limit)) {
                limit = known->second;
            }
            if (s.alone) {
                limit = 1;
            }
            Partition& p = partitions[{limit, s.alone}];
            p.batch.push_back(ForMerge(records[i]));
            p.origin.push_back(i);
            s.wait = 0;
        }
        std::vector<std::unique_ptr<EntryTransfer>> transfers;
        for (auto& [key, p] : partitions) {
            Services::MergeOptions options;
            options.maxRangeSize = settings.maxRangeSize;
            options.maxRanges = key.first;
            options.maxRangeValueLength = settings.maxRangeValueLength;
            // A record asked for alone is not coalesced with its neighbours.
            options.coalesceRanges = settings.coalesce && !key.second;
            options.coalesceGap = settings.coalesceGap;
            const auto members = Merge(p, options);
            for (std::size_t e = 0; e < p.entries.size(); ++e) {
                if (members[e].empty()) {
                    continue;
                }
                transfers.push_back(std::make_unique<EntryTransfer>(ctx, p.entries[e], p.batch, members[e]));
            }
        }
        for (auto& t : transfers) {
            client.Add(t->Request(), t.get());
        }
        client.Run([&] { progress.Update(done(), ctx.bytes); }, stop);
        report.requests += transfers.size();
        FinishRound(ctx);
        delay = 0;
        for (const auto& s : ctx.records) {
            if (s.phase == RecordState::Phase::kPending) {
                delay = std::max(delay, s.wait);
            }
        }
        delay = std::min(delay, static_cast<double>(settings.maxRetryWaitSeconds));
    }
    progress.Finish(done(), ctx.bytes);
    report.statuses = ctx.statuses;

    const std::string prefix = dir.path() == "." ? "" : dir.path() + (dir.path().back() == '/' ? "" : "/");
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordState& s = ctx.records[i];
        RecordResult& r = report.records[i];
        r.index = i;
        r.requests = s.requests;
        if (s.phase == RecordState::Phase::kWritten) {
            r.ok = true;
            r.file = prefix + s.name;
            r.bytes = s.bytes;
        } else {
            r.reason = s.phase == RecordState::Phase::kPending
                           ? (stop && stop() ? "interrupted"
                                             : (s.reason.empty() ? "not downloaded" : s.reason) +
                                                   std::string(" (no attempt left)"))
                           : s.reason;
        }
    }
    return true;
}

}  // namespace tavrin_tool::download
