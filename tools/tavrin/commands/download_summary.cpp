#include "download_summary.h"

#include <string>

#include "core/interrupt.h"
#include "core/json_out.h"

namespace tavrin_tool {

namespace {

namespace downloads = tavrin::downloads;

void WriteRecord(JsonOut& j, const downloads::RecordResult& rec, std::size_t i, const TransferValues& v) {
    const bool ok = rec.outcome() == downloads::Outcome::kWritten;
    const bool kept = rec.outcome() == downloads::Outcome::kKept;
    j.StartObject();
    j.Member("index", static_cast<unsigned long long>(i));
    j.Key("file");
    if (ok || kept) {
        j.String(rec.file());
    } else {
        j.Null();
    }
    j.Member("bytes", rec.bytes());
    j.Member("requests", static_cast<unsigned long long>(rec.requests()));
    j.Member("result", ok ? std::string("ok") : kept ? std::string("kept") : ToolReason(rec, v));
    j.Key("validator");
    if (!rec.validator().empty()) {
        j.String(rec.validator());
    } else {
        j.Null();
    }
    j.EndObject();
}

// The members after the records: the counts, the statuses, the records whose
// names were shared, and whether the run was interrupted.
void WriteTotals(JsonOut& j, const downloads::Report& report) {
    const std::size_t kept = KeptRecords(report);
    j.Member("written", static_cast<unsigned long long>(report.written()));
    j.Member("kept", static_cast<unsigned long long>(kept));
    j.Member("failed", static_cast<unsigned long long>(report.size() - report.written() - kept));
    j.Member("requests", report.requests());
    j.Member("rounds", static_cast<unsigned long long>(report.rounds()));
    j.Key("statuses");
    j.StartObject();
    for (const auto& [status, count] : report.statuses()) {
        j.Member(status == 0 ? std::string("none") : std::to_string(status), count);
    }
    j.EndObject();
    j.Key("collisions");
    j.StartArray();
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i].nameShared()) {
            j.Number(static_cast<unsigned long long>(i));
        }
    }
    j.EndArray();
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

void WriteSummary(Context& c, const downloads::Report& report, const TransferValues& v) {
    const bool lines = v.format == "ndjson";
    JsonOut j(c.out, !lines && !v.compact);
    if (lines) {
        // A record a line, as it is read; the totals last, the one line
        // without an "index".
        for (std::size_t i = 0; i < report.size(); ++i) {
            WriteRecord(j, report[i], i, v);
            j.EndValue();
        }
        j.StartObject();
        WriteTotals(j, report);
        j.EndObject();
        j.EndValue();
        return;
    }
    j.StartObject();
    j.Key("records");
    j.StartArray();
    for (std::size_t i = 0; i < report.size(); ++i) {
        WriteRecord(j, report[i], i, v);
    }
    j.EndArray();
    WriteTotals(j, report);
    j.EndObject();
    j.EndValue();
}

void NoteCollisions(const Context& c, const downloads::Report& report) {
    constexpr std::size_t kListed = 20;
    std::size_t shared = 0;
    std::string list;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i].nameShared() && ++shared <= kListed) {
            list += (shared == 1 ? "" : ", ") + std::to_string(i);
        }
    }
    if (shared == 0) {
        return;
    }
    c.Note(std::to_string(shared) + " records would have shared their file names: each name takes a hash of its " +
           "record's fields (records " + list + (shared > kListed ? ", ...)" : ")"));
}

}  // namespace tavrin_tool
