/*
 * Carries records from a whole body to a final file, and back when their resource changes during
 * the run. Phase changes made here go through Settle, which keeps the queue of complete records,
 * their files and the settled count in step. PublishComplete empties that queue into the
 * destination, and SettlePublished later turns each current outcome into the record's next event.
 */
#include "run_state.h"

#include <utility>

namespace tavrin::downloads::detail {

namespace {

// Times a resource may change during a run and still be fetched whole from
// its newest version.
constexpr unsigned kMaxVersionChanges = 1;

}  // namespace

bool TransferContext::Settle(std::size_t i, RecordEvent e, const RecordChange& c) {
    RecordState& s = records[i];
    const RecordPhase before = s.phase;
    if (!Apply(s, e, c)) {
        return false;
    }
    const auto terminal = [](RecordPhase p) { return p == RecordPhase::kWritten || p == RecordPhase::kFailed; };
    if (e == RecordEvent::kBodySplit) {
        complete.push_back(i);
    }
    if ((before == RecordPhase::kComplete || before == RecordPhase::kWritten) && s.phase != RecordPhase::kWritten) {
        // Its file (or the name it was given: of a version the run gave up) goes.
        writer.Withdraw(i, TempName(i), names[i]);
    }
    // Only crossings count: a written record asked for again takes 5 settled to 4, and a move from
    // written to failed changes nothing.
    if (terminal(s.phase) && !terminal(before)) {
        ++settled;
    } else if (!terminal(s.phase) && terminal(before)) {
        --settled;
    }
    return true;
}

void TransferContext::PublishComplete() {
    if (complete.empty()) {
        return;
    }
    std::vector<Destination::Publication> batch;
    batch.reserve(complete.size());
    for (const std::size_t i : complete) {
        // A record that left kComplete while queued is passed over; its next kBodySplit queues it
        // again.
        if (records[i].phase == RecordPhase::kComplete) {
            batch.push_back({i, ++tickets[i], TempName(i), names[i]});
        }
    }
    complete.clear();
    writer.Publish(std::move(batch), settings.sync, !settings.noClobber);
}

void TransferContext::SettlePublished(bool wait) {
    if (wait) {
        writer.Drain();
    }
    // A record handed over with ticket 1, withdrawn, then handed over with ticket 2 ignores the
    // outcome of 1, though its phase is kComplete again.
    for (auto& p : writer.TakePublished()) {
        // One published before the record left its completion is not its
        // latest: the record's withdrawal took care of that file.
        if (p.ticket == tickets[p.record] && records[p.record].phase == RecordPhase::kComplete) {
            const RecordEvent e = p.ok      ? RecordEvent::kFlushed
                                  : p.taken ? RecordEvent::kKept
                                            : RecordEvent::kWriteFailed;
            Settle(p.record, e, {p.error});
        }
    }
}

bool TransferContext::ChangeVersion(const std::string& url, const VersionFacts& seen, const std::string& change,
                                    const std::string& ifRange) {
    ResourceVersion& v = versions[url];
    ++v.changes;
    const std::string words = "the resource changed during the download (" + change + ")";
    // The first change compares 1 > 1 and goes on with the new version; the second compares 2 > 1
    // and gives the URL up.
    if (v.changes > kMaxVersionChanges) {
        for (const std::size_t i : v.records) {
            Settle(i, RecordEvent::kVersionLost, {words});
        }
        return false;
    }
    v.kept = KeptVersion();
    KeepVersion(v.kept, seen);
    v.ifRange = ifRange;
    for (const std::size_t i : v.records) {
        if (records[i].phase == RecordPhase::kComplete || records[i].phase == RecordPhase::kWritten) {
            Settle(i, RecordEvent::kVersionChanged, {words + ": asked again"});
        }
    }
    return true;
}

const Partial* TransferContext::PartialOf(std::size_t i) const {
    const auto p = partials.find(i);
    return p == partials.end() ? nullptr : &p->second;
}

void TransferContext::KeepPartial(std::size_t i, Partial p) {
    partials[i] = std::move(p);
    keepApart[i] = true;
}

void TransferContext::DropPartial(std::size_t i, bool remove) {
    if (partials.erase(i) == 0) {
        return;
    }
    if (remove) {
        writer.DropKept(i, TempName(i));
    }
    // KeepPartial forced this to true; the record's own rule is asked again, since it may call for
    // staying apart even without kept bytes.
    keepApart[i] = KeptApart(originals[i]);
}

std::string VersionOf(const ResourceVersion& version) {
    return VersionLabel(version.kept.facts);
}

}  // namespace tavrin::downloads::detail
