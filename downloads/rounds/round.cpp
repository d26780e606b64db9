#include "round.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "policy/server_limits.h"

namespace tavrin::downloads::detail {

namespace {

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

}  // namespace

void Round::Run(ProgressFeed& progress, const std::function<bool()>& stop) {
    Feed();
    auto lastFlush = std::chrono::steady_clock::now();
    client_.Run(
        [&] {
            Feed();
            const auto now = std::chrono::steady_clock::now();
            // Complete records take their place soon: one flush for the
            // few that completed since the last.
            if (!ctx_.complete.empty() && (!ctx_.settings.sync || now - lastFlush >= std::chrono::milliseconds(200))) {
                ctx_.PublishComplete();
                lastFlush = now;
            }
            ctx_.SettlePublished(false);
            progress.Tick(ctx_.settled, ctx_.bytes);
        },
        stop);
    ctx_.PublishComplete();
    ctx_.SettlePublished(true);
}

void Round::Feed() {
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
        Chunk* c = chunks_.empty() || chunks_.back()->handed == chunks_.back()->transfers.size() ? Plan()
                                                                                                 : chunks_.back().get();
        if (c == nullptr) {
            return;
        }
        EntryTransfer* t = c->transfers[c->handed++].get();
        if (t->Unneeded()) {
            continue;  // its records wait for the next round, in one request of their URL
        }
        client_.Add(t->Request(), t);
        ++sent_;
        ++inFlight;
    }
}

Round::Chunk* Round::Plan() {
    while (next_ < pending_.size()) {
        auto chunk = std::make_unique<Chunk>();
        const std::size_t end = ChunkEnd();
        for (; next_ < end; ++next_) {
            Place(*chunk, pending_[next_]);
        }
        PlanWhole(*chunk);
        for (auto& [key, p] : chunk->parts) {
            const auto members = Merge(ctx_.originals, p, Options(key));
            for (std::size_t e = 0; e < p.entries.size(); ++e) {
                if (!members[e].empty()) {
                    chunk->transfers.push_back(std::make_unique<EntryTransfer>(ctx_, p.entries[e], members[e]));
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

void Round::PlanWhole(Chunk& chunk) {
    for (auto& [url, members] : chunk.whole) {
        Services::MergedURLOnObjects entry;
        entry.url = url;  // no header: the whole content
        for (const std::size_t i : members) {
            entry.objects.push_back({ctx_.originals[i].element, i});
        }
        chunk.wholeEntries.push_back(std::move(entry));
        chunk.transfers.push_back(std::make_unique<EntryTransfer>(ctx_, chunk.wholeEntries.back(), members));
    }
}

std::size_t Round::ChunkEnd() const {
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

void Round::Place(Chunk& chunk, std::size_t i) {
    const std::string& url = ctx_.originals[i].url;
    if (!ctx_.records[i].alone && !ctx_.keepApart[i] && ctx_.versions[url].wholeAnswers) {
        chunk.whole[url].push_back(i);
        return;
    }
    const unsigned long long limit = RangesFor(ctx_.serverRanges, ctx_.originals[i].url, ctx_.settings.maxRanges);
    const bool alone = ctx_.records[i].alone;
    Partition& p = chunk.parts[{alone ? 1 : limit, alone}];
    p.records.push_back(i);
}

Services::MergeOptions Round::Options(const std::pair<unsigned long long, bool>& key) const {
    const RunSettings& settings = ctx_.settings;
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

}  // namespace tavrin::downloads::detail
