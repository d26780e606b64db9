/*
 * Carries an output folder from one run to the next. The constructor reads the state file, judges
 * each record's existing file and takes over the parts left by an earlier run. Start, called once
 * the transfer context exists, settles edited files, hands the parts over and asks the servers
 * about complete files. End, after the transfers, describes what the folder now holds and writes
 * the state file anew. Record indexes tie names_, identities_, judged_ and the context's records
 * together, so all of them must keep the same order.
 */
#include "continue_run.h"

#include <memory>
#include <unordered_set>
#include <utility>

#include "exchange/probe_transfer.h"
#include "files/resume_files.h"
#include "policy/request_rules.h"

namespace tavrin::downloads::detail {

namespace {

// The temporary name of the state file while it is written: an index no
// record has (records' indexes have no leading 0), which the next run
// removes as any stale temporary file should this one die holding it.
constexpr const char* kStateTemp = "01.part";

// For messages only: the folder "out" gives "out/name", "out/" gets no second slash, and "." gives
// the bare name.
std::string InFolder(const OutputDir& dir, const std::string& name) {
    const std::string& path = dir.path();
    return path == "." ? name : path + (path.back() == '/' ? "" : "/") + name;
}

}  // namespace

ContinueRun::ContinueRun(const OutputDir& dir, const RunSettings& settings,
                         const std::vector<Services::DynamicURLOnObject>& records,
                         const std::vector<std::string>& names, std::vector<std::string> identities,
                         const std::string& tempPrefix, std::vector<std::string>& notes)
    : dir_(dir), settings_(settings), names_(names), identities_(std::move(identities)) {
    const std::string state = StateName(settings.tempStem);
    std::string text;
    std::string why;
    // A failure with hadState_ unset adds no note. In each failing case earlier_ stays empty, so
    // every record is judged as kFetch.
    if (ReadStateFile(dir, state, kMaxStateBytes, text, hadState_, why)) {
        if (!ReadResumeState(text, earlier_, why)) {
            notes.push_back("the state file " + InFolder(dir, state) + " is not used (" + why +
                            "): the run goes on as if there were none");
        }
    } else if (hadState_) {
        notes.push_back("the state file " + InFolder(dir, state) + " is not used (" + why +
                        "): the run goes on as if there were none");
    }
    // Holds positions in earlier_, and Earlier returns pointers into it, so earlier_ must not be
    // reordered or grown after this. ReadResumeState refuses repeated names, so no entry is lost
    // here.
    for (std::size_t k = 0; k < earlier_.size(); ++k) {
        byName_.emplace(earlier_[k].name, k);
    }
    judged_.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const StateEntry* e = Earlier(names[i]);
        // The folder is looked at only for names that have an entry. It must be identities_ here,
        // as the parameter was moved from in the initializer list.
        judged_.push_back(e == nullptr ? EarlierFile::kFetch
                                       : JudgeEarlierFile(e, identities_[i], FindFile(dir, names[i])));
    }
    Adopt(records, tempPrefix);
}

const StateEntry* ContinueRun::Earlier(const std::string& name) const {
    const auto k = byName_.find(name);
    return k == byName_.end() ? nullptr : &earlier_[k->second];
}

// The records' first bytes that an earlier run left, where they are still
// as it left them: under the records' temporary names from now on.
void ContinueRun::Adopt(const std::vector<Services::DynamicURLOnObject>& records, const std::string& tempPrefix) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const StateEntry* e = Earlier(names_[i]);
        if (e == nullptr || e->kind != StateKind::kPart) {
            continue;
        }
        const std::string resume = ResumeName(settings_.tempStem, names_[i]);
        FoundFile want = FindFile(dir_, resume);
        Partial p;
        std::string why;
        // The order matters: AdoptFile acts on the folder, so it comes last, after the part has
        // been found to fit and the rest of the record is worked out. For record 3 the new name is
        // tempPrefix followed by "3.part".
        if (!PartFits(*e, identities_[i], want) || !RestOfRecord(records[i], e->length, p.rest) ||
            !AdoptFile(dir_, resume, tempPrefix + std::to_string(i) + ".part", want, why)) {
            continue;  // not those bytes: the record is fetched whole, and the file goes at the end
        }
        p.have = e->length;
        p.ifRange = e->ifRange;
        p.facts = e->facts;
        // Held here until Start, as the constructor has no transfer context to give the part to.
        adopted_.emplace(i, std::move(p));
    }
}

void ContinueRun::Start(TransferContext& ctx, HttpClient& client, ProgressFeed& progress,
                        const std::function<bool()>& stop, unsigned long long& requests) {
    std::unordered_map<std::string, std::vector<std::size_t>> byUrl;
    for (std::size_t i = 0; i < judged_.size(); ++i) {
        if (ctx.records[i].phase != RecordPhase::kPending) {
            continue;  // cannot be sent, or kept as asked
        }
        if (judged_[i] == EarlierFile::kEdited) {
            ctx.Settle(i, RecordEvent::kKept,
                       {"its file is not the one a run left there (its length or time changed): it is kept, not "
                        "replaced (remove it to fetch the record again)"});
        } else if (judged_[i] == EarlierFile::kProbe) {
            // Grouped by URL so that records sharing a resource share one probe.
            byUrl[ctx.originals[i].url].push_back(i);
        }
    }
    for (auto& [i, p] : adopted_) {
        // Counted before the move below takes `p`. A record that is no longer pending adds no
        // bytes, but its part is still handed over, so that it is not lost to EntryOf.
        ctx.bytes += ctx.records[i].phase == RecordPhase::kPending ? p.have : 0;  // in hand already
        ctx.KeepPartial(i, std::move(p));
    }
    adopted_.clear();
    if (!byUrl.empty()) {
        Probe(ctx, byUrl, client, progress, stop, requests);
    }
}

void ContinueRun::Probe(TransferContext& ctx, const std::unordered_map<std::string, std::vector<std::size_t>>& byUrl,
                        HttpClient& client, ProgressFeed& progress, const std::function<bool()>& stop,
                        unsigned long long& requests) {
    // The client is given raw pointers to the probes. Each is held by its own unique_ptr, so its
    // address stays put as the vector grows, and the vector outlives the Run call.
    std::vector<std::unique_ptr<ProbeTransfer>> probes;
    probes.reserve(byUrl.size());
    for (const auto& [url, members] : byUrl) {
        std::vector<EarlierRecord> records;
        for (const std::size_t i : members) {
            // Not null: a record is judged kProbe only if it has an entry.
            const StateEntry* e = Earlier(names_[i]);
            records.push_back({i, e->facts, e->ifRange});
        }
        probes.push_back(std::make_unique<ProbeTransfer>(ctx, url, std::move(records)));
        client.Add(probes.back()->Request(), probes.back().get());
    }
    // One request a URL, not a record: three records of two URLs add 2.
    requests += probes.size();
    client.Run([&] { progress.Tick(ctx.settled, ctx.bytes); }, stop);
    // Only now is it known which files were kept. Each of these records was pending when Start
    // chose it, so its bytes were not counted before; one that is still to be fetched adds nothing
    // here.
    for (const auto& [url, members] : byUrl) {
        for (const std::size_t i : members) {
            if (ctx.records[i].phase == RecordPhase::kWritten) {
                ctx.bytes += KnownLength(ctx.originals[i]);  // in place already
            }
        }
    }
}

// Fills `e` with the entry for record `i`, or returns false when the state should hold none. The
// cases are tried in order: a file written by this run, a part in hand, then what the earlier
// state said. It also changes the folder, setting parts aside and removing stale ones, so it is
// meant to be called once a record, at the end.
bool ContinueRun::EntryOf(TransferContext& ctx, std::size_t i, StateEntry& e, std::vector<std::string>& notes) {
    const RecordState& s = ctx.records[i];
    const std::string& name = names_[i];
    const StateEntry* old = Earlier(name);
    e = StateEntry();
    e.name = name;
    e.identity = identities_[i];
    const ResourceVersion* version = nullptr;
    const auto v = ctx.versions.find(ctx.originals[i].url);
    if (v != ctx.versions.end()) {
        version = &v->second;
    }
    // An up-to-date file was not written by this run, so it is left to the cases below, where its
    // old entry is copied.
    if (s.phase == RecordPhase::kWritten && s.outcome != Outcome::kUpToDate) {
        if (old != nullptr && old->kind == StateKind::kPart) {
            RemoveName(dir_, ResumeName(settings_.tempStem, name));  // left behind, if it is still there
        }
        // Length and time are read back from the folder, because the next run's JudgeEarlierFile
        // compares them with what FindFile gives then.
        const FoundFile f = FindFile(dir_, name);
        if (!f.regular || version == nullptr) {
            return false;
        }
        e.kind = StateKind::kFile;
        e.length = f.size;
        e.seconds = f.seconds;
        e.nanoseconds = f.nanoseconds;
        e.facts = version->kept.facts;
        e.ifRange = version->ifRange;
        return true;
    }
    if (const Partial* p = ctx.PartialOf(i)) {
        FoundFile got;
        std::string why;
        if (!SetAside(dir_, ctx.TempName(i), ResumeName(settings_.tempStem, name), got, why)) {
            notes.push_back("the bytes kept of " + name + " cannot be kept for the next run: " + why);
            DiscardTemp(dir_, ctx.TempName(i));
            return false;
        }
        // If 4096 bytes were counted but the file has 4000, an entry made from the file would pass
        // PartFits next time although its bytes are not the ones received. The part is dropped
        // instead.
        if (got.size != p->have) {
            RemoveName(dir_, ResumeName(settings_.tempStem, name));  // not what was kept
            return false;
        }
        e.kind = StateKind::kPart;
        e.length = got.size;
        e.seconds = got.seconds;
        e.nanoseconds = got.nanoseconds;
        // The part's own facts, which came with its bytes, not those in ctx.versions.
        e.facts = p->facts;
        e.ifRange = p->ifRange;
        return true;
    }
    if (old == nullptr) {
        return false;
    }
    if (old->kind == StateKind::kPart) {
        // Taken up and gone, or not as the state said: it goes.
        RemoveName(dir_, ResumeName(settings_.tempStem, name));
        return false;
    }
    // Replaces the identity set above as well. A file of another identity thus stays described as
    // that, and an edited file keeps its old length and time, so the next run judges either one
    // the same way again.
    e = *old;  // its file, as the run that wrote it left it
    return true;
}

void ContinueRun::End(TransferContext& ctx, std::vector<std::string>& notes) {
    std::vector<StateEntry> entries;
    std::unordered_set<std::string> ours;
    for (std::size_t i = 0; i < ctx.records.size(); ++i) {
        // Added even when EntryOf gives no entry; otherwise the loop over earlier_ would bring the
        // dropped one back. It also keeps a name from being written twice, which ReadResumeState
        // would refuse.
        ours.insert(names_[i]);
        StateEntry e;
        if (EntryOf(ctx, i, e, notes)) {
            entries.push_back(std::move(e));
        }
    }
    // Only after the loop, as EntryOf still looks for parts in the context.
    ctx.partials.clear();
    // The files of records other runs wrote stay as they were described.
    for (const StateEntry& e : earlier_) {
        if (ours.count(e.name) == 0) {
            entries.push_back(e);
        }
    }
    // A folder without a state file gets none when there is nothing to say. Where there was one,
    // it is written even with no entries, so that the old entries do not live on.
    if (entries.empty() && !hadState_) {
        return;
    }
    const std::string state = StateName(settings_.tempStem);
    std::string why;
    // A failure here costs only a note: the files of this run are already in place, and just the
    // next run has less to go on.
    if (!WriteStateFile(dir_, state, TempPrefix(settings_.tempStem) + kStateTemp, WriteResumeState(entries),
                        settings_.sync, why)) {
        notes.push_back("the state file " + InFolder(dir_, state) + " cannot be written (" + why +
                        "): the next run that continues this one fetches again what it would have kept");
    }
}

}  // namespace tavrin::downloads::detail
