// Downloads the records of a batch answer into files: merged into requests
// that common servers serve, fetched side by side, each answer split back
// into the records' bytes, and what is missing asked for again in bounded
// rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <TavrinDownloads.h>

#include "files/sink_destination.h"
#include "policy/settings.h"

namespace tavrin::downloads::detail {

// What became of one record (RecordResult reads it).
struct RecordReport {
    std::string file;    // the path written; empty unless written
    std::string reason;  // why it was not written: its cause, then a note on the attempts
    // The version its bytes were checked against ("ETag ..." or
    // "Last-Modified ..."), null when none; one text for the records of a URL.
    std::shared_ptr<const std::string> validator;
    unsigned long long bytes = 0;
    unsigned requests = 0;          // HTTP requests that asked for the record's bytes
    std::uint32_t causeLength = 0;  // the reason's cause, before its note
    std::uint16_t status = 0;
    std::uint16_t faults = 0;
    Outcome outcome = Outcome::kNoAttemptLeft;
    TransportFault transport = TransportFault::kNone;
    bool nameShared = false;  // another record would have had its name: it carries its fields' hash
};

// What the public Report holds.
struct ReportData {
    std::vector<RecordReport> records;  // one per batch record, in order
    unsigned long long requests = 0;    // HTTP requests made
    unsigned rounds = 0;
    std::map<int, unsigned long long> statuses;  // answers by HTTP status; 0: no answer (transport failure)
    bool interrupted = false;
    std::size_t written = 0;
    std::vector<std::string> notes;  // what the run says beside its records
};

// Downloads every record into `folder`. settings.cancelled is polled often;
// once it says so, the records not yet written fail as interrupted. Returns
// false (with `error`) only when nothing can start, e.g. the folder cannot be
// made.
bool DownloadRecords(const std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& records,
                     const std::string& folder, const RunSettings& settings, ReportData& report, std::string& error);

// Downloads every record into the application's sink, its calls on this
// thread; the report names no file.
void DownloadRecordsToSink(const std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& records,
                           const SinkCalls& sink, const RunSettings& settings, ReportData& report);

}  // namespace tavrin::downloads::detail
