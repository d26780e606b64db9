/*
 * Turns the outcome of a run, gathered in SummaryParts, into the JSON on standard output and the
 * messages on standard error. WriteSummary lays out either one object or a line per entry, and
 * both forms share WriteEntries and WriteTotals, so they carry the same members. Records are
 * counted by their place in the run but shown by their place in the answer, and EntryOf translates
 * between the two. Parts of SummaryParts may be null: the small helpers at the top turn a missing
 * report or missing entries into empty lists, so that a run that never started still gives a full
 * set of totals.
 */
#include "download_summary.h"

#include <string>

#include "core/interrupt.h"
#include "core/json_out.h"
#include "core/messages.h"

namespace tavrin_tool {

namespace {

namespace downloads = tavrin::downloads;

// Refused returns a reference, so the empty list needs to live as long as the program; a temporary
// would dangle.
const std::vector<AnswerEntries::Refused> kNoneRefused;

const std::vector<AnswerEntries::Refused>& Refused(const SummaryParts& s) {
    return s.entries != nullptr ? s.entries->refused : kNoneRefused;
}

// Being 0 without a report, this also guards the loops below: they never reach the report pointer
// when it is null.
std::size_t Records(const SummaryParts& s) {
    return s.report != nullptr ? s.report->size() : 0;
}

// get: the access URL an entry stands for.
void WriteInputOf(JsonOut& j, const SummaryParts& s, std::size_t entry) {
    // For download the "input" key is left out altogether; for get it is present in each entry,
    // null when no access URL is known.
    if (s.urls == nullptr) {
        return;
    }
    j.Key("input");
    // An entry may lie beyond the map or have an empty place in it; both give null.
    if (entry < s.inputOfEntry.size() && s.inputOfEntry[entry]) {
        j.Number(static_cast<unsigned long long>(*s.inputOfEntry[entry]));
    } else {
        j.Null();
    }
}

// A record the run downloaded, or failed to.
void WriteRecord(JsonOut& j, const SummaryParts& s, std::size_t record, const TransferValues& v) {
    // The report is read without a null check, so a caller must pass a record below Records(s).
    const downloads::RecordResult rec = (*s.report)[record];
    const bool ok = rec.outcome() == downloads::Outcome::kWritten;
    const bool kept = rec.outcome() == downloads::Outcome::kKept;
    const bool unchanged = rec.outcome() == downloads::Outcome::kUpToDate;
    j.StartObject();
    // The entry's place in the answer, not the record's number in the run; the two part as soon as
    // an earlier entry gave no record.
    j.Member("index", static_cast<unsigned long long>(EntryOf(s, record)));
    j.Key("file");
    // A file is named only for the three outcomes that leave a complete one in place; otherwise it
    // is null and "result" gives the reason.
    if (ok || kept || unchanged) {
        j.String(rec.file());
    } else {
        j.Null();
    }
    j.Member("bytes", rec.bytes());
    j.Member("requests", static_cast<unsigned long long>(rec.requests()));
    j.Member("result", ok          ? std::string("ok")
                       : kept      ? std::string("kept")
                       : unchanged ? std::string("unchanged")
                                   : ToolReason(rec, v));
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
    // The same members as in WriteRecord, with null and 0 for what does not apply, so that a
    // reader of the summary can treat the entries alike.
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
// entries that give none; each line of its own with --format ndjson.
void WriteEntries(JsonOut& j, const SummaryParts& s, const TransferValues& v, bool lines) {
    // A merge of two lists, each of which must already be in ascending order of entry. With
    // records from entries 0, 2 and 3 and entry 1 refused, it writes 0, then 1 because 1 < 2, then
    // 2 and 3.
    const auto& refused = Refused(s);
    const std::size_t records = Records(s);
    std::size_t r = 0;
    std::size_t f = 0;
    while (r < records || f < refused.size()) {
        // The test for r == records comes first so that EntryOf is not asked about a record past
        // the end. The else branch is then reached only with a record left to write.
        if (f < refused.size() && (r == records || refused[f].entry < EntryOf(s, r))) {
            WriteRefused(j, s, refused[f++]);
        } else {
            WriteRecord(j, s, r++, v);
        }
        // Closes a line for --format ndjson. Inside the "records" array the entries are not values
        // of their own, so nothing is closed there.
        if (lines) {
            j.EndValue();
        }
    }
}

// get: what became of each access URL.
void WriteInputs(JsonOut& j, const SummaryParts& s) {
    j.Key("inputs");
    j.StartArray();
    for (std::size_t i = 0; i < s.urls->size(); ++i) {
        // Needs s.delivery set whenever s.urls is, with one input per access URL in the same
        // order.
        const Delivery::Input& in = s.delivery->inputs[i];
        j.StartObject();
        j.Member("input", static_cast<unsigned long long>(i));
        j.Key("line");
        // A line of 0 stands for an access URL without a line number and is written as null.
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

// The members after the records: the counts, the statuses, the records whose
// names were shared, get's access URLs, why no run started, and whether the
// run was interrupted.
void WriteTotals(JsonOut& j, const SummaryParts& s) {
    const downloads::Report* report = s.report;
    j.Member("written", static_cast<unsigned long long>(report != nullptr ? report->written() : 0));
    j.Member("kept", static_cast<unsigned long long>(report != nullptr ? KeptRecords(*report) : 0));
    j.Member("unchanged", static_cast<unsigned long long>(report != nullptr ? UnchangedRecords(*report) : 0));
    j.Member("failed", static_cast<unsigned long long>(FailedEntries(s)));
    j.Member("requests", report != nullptr ? report->requests() : 0ULL);
    j.Member("rounds", static_cast<unsigned long long>(report != nullptr ? report->rounds() : 0));
    j.Key("statuses");
    j.StartObject();
    // Both arms give a map by value, which the loop keeps alive while it runs. Status 0 is listed
    // as "none", any other by its number, such as "206".
    for (const auto& [status, count] : report != nullptr ? report->statuses() : std::map<int, unsigned long long>()) {
        j.Member(status == 0 ? std::string("none") : std::to_string(status), count);
    }
    j.EndObject();
    j.Key("collisions");
    j.StartArray();
    for (std::size_t i = 0; i < Records(s); ++i) {
        if ((*report)[i].nameShared()) {
            j.Number(static_cast<unsigned long long>(EntryOf(s, i)));
        }
    }
    j.EndArray();
    if (s.urls != nullptr) {
        WriteInputs(j, s);
        j.Member("undelivered", static_cast<unsigned long long>(Undelivered(s)));
    }
    if (!s.error.empty()) {
        j.Member("error", s.error);
    }
    // Read at the time of writing, so it can be true even when each record had already been
    // written.
    j.Member("interrupted", InterruptSignal() != 0);
}

}  // namespace

std::size_t KeptRecords(const downloads::Report& report) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        kept += report[i].outcome() == downloads::Outcome::kKept ? 1U : 0U;
    }
    return kept;
}

std::size_t UnchangedRecords(const downloads::Report& report) {
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        unchanged += report[i].outcome() == downloads::Outcome::kUpToDate ? 1U : 0U;
    }
    return unchanged;
}

// With entryOf {0, 2}, record 1 came from entry 2. Without entries, or past their end, the
// record's own number stands in.
std::size_t EntryOf(const SummaryParts& s, std::size_t record) {
    return s.entries != nullptr && record < s.entries->entryOf.size() ? s.entries->entryOf[record] : record;
}

std::size_t FailedEntries(const SummaryParts& s) {
    // Whatever is not written, kept or unchanged counts as failed. Of 10 records with 6 written, 1
    // kept and 1 unchanged, 2 failed; with 1 refused entry the result is 3. The three counts must
    // not overlap, as the unsigned subtraction would wrap below zero.
    const std::size_t records = s.report != nullptr ? s.report->size() - s.report->written() - KeptRecords(*s.report) -
                                                          UnchangedRecords(*s.report)
                                                    : 0;
    return records + Refused(s).size();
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

void WriteSummary(Context& c, const SummaryParts& s, const TransferValues& v) {
    const bool lines = v.format == "ndjson";
    // No indentation with ndjson, whatever --compact says, since an indented value would spread
    // over several lines.
    JsonOut j(c.out, !lines && !v.compact);
    if (lines) {
        // A record a line, as it is read; the totals last, the one line
        // without an "index".
        WriteEntries(j, s, v, true);
        j.StartObject();
        WriteTotals(j, s);
        j.EndObject();
        j.EndValue();
        return;
    }
    j.StartObject();
    j.Key("records");
    j.StartArray();
    WriteEntries(j, s, v, false);
    j.EndArray();
    WriteTotals(j, s);
    j.EndObject();
    j.EndValue();
}

void NameFailures(const Context& c, const SummaryParts& s, const TransferValues& v) {
    if (v.quiet) {
        return;
    }
    // Record i of s.records has to be the one that place i of the report tells of, so s.records
    // must be set whenever a report is.
    for (std::size_t i = 0; i < Records(s); ++i) {
        const downloads::Outcome o = (*s.report)[i].outcome();
        // Only with --continue is a kept file worth a word. Without it, a kept record matches
        // neither branch and passes in silence.
        if (o == downloads::Outcome::kKept && v.resume) {
            // Resuming, a file edited since is kept: said, as no failure.
            c.Note("record " + std::to_string(EntryOf(s, i)) + " (" + Shown((*s.records)[i].boid) +
                   "): " + (*s.report)[i].reason());
        } else if (o != downloads::Outcome::kWritten && o != downloads::Outcome::kKept &&
                   o != downloads::Outcome::kUpToDate) {
            c.Fail("record " + std::to_string(EntryOf(s, i)) + " (" + Shown((*s.records)[i].boid) + ")",
                   ToolReason((*s.report)[i], v));
        }
    }
    for (const auto& f : Refused(s)) {
        c.Fail("record " + std::to_string(f.entry), "cannot be downloaded: " + f.reason);
    }
    for (const auto& note : s.report != nullptr ? s.report->notes() : std::vector<std::string>()) {
        c.Note(Escaped(note));
    }
    // The null check sits in the loop's condition, so download skips the loop. Where a delivery is
    // set, s.urls must be too, in the same order.
    for (std::size_t i = 0; s.delivery != nullptr && i < s.delivery->inputs.size(); ++i) {
        if (!s.delivery->inputs[i].delivered) {
            c.Fail((*s.urls)[i].Where(), s.delivery->inputs[i].reason);
        }
    }
}

void NoteCollisions(const Context& c, const SummaryParts& s) {
    constexpr std::size_t kListed = 20;
    std::size_t shared = 0;
    std::string list;
    for (std::size_t i = 0; i < Records(s); ++i) {
        // The count goes up only for a shared name, and goes on past the limit while the list
        // stops. With 25 shared names the note says 25, lists the first 20 and ends in ", ...".
        if ((*s.report)[i].nameShared() && ++shared <= kListed) {
            list += (shared == 1 ? "" : ", ") + std::to_string(EntryOf(s, i));
        }
    }
    if (shared == 0) {
        return;
    }
    c.Note(std::to_string(shared) + " records would have shared their file names: each name takes a hash of its " +
           "record's fields (records " + list + (shared > kListed ? ", ...)" : ")"));
}

}  // namespace tavrin_tool
