// The summary of download and get on standard output: one JSON object
// (indented, or on one line with --compact), or with --format ndjson one
// line per record and a last line of the totals. It has an entry for every
// entry of the answer (the records of the run, and the entries that cannot
// be downloaded), and for get every access URL; it is written whatever ended
// the run once the options were read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <TavrinDownloads.h>

#include "answer_entries.h"
#include "core/context.h"
#include "delivery.h"
#include "request.h"
#include "transfer_options.h"

namespace tavrin_tool {

// What one summary says: a run's records, the answer's entries that give
// none, and for get what the service delivered of each access URL; or why
// no run could start.
struct SummaryParts {
    const tavrin::downloads::Report* report = nullptr;  // null: no run started
    const AnswerEntries* entries = nullptr;             // null: each record is its own entry
    const std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>* records = nullptr;  // the run's
    const std::vector<KeptInput>* urls = nullptr;                                              // get: the access URLs
    const Delivery* delivery = nullptr;                    // get: what became of each
    std::vector<std::optional<std::size_t>> inputOfEntry;  // get: the access URL of each entry
    std::string error;                                     // why no run started
    Delivery nothing;                                      // get, when no run started: every access URL undelivered
};

// Records whose file was there already and stays (--no-clobber).
std::size_t KeptRecords(const tavrin::downloads::Report& report);
// Records whose files an earlier run left, of their resources' current versions (--continue).
std::size_t UnchangedRecords(const tavrin::downloads::Report& report);

// The entry of the answer record `record` of the run came from.
std::size_t EntryOf(const SummaryParts& s, std::size_t record);

// What was asked and not delivered and written: failed records and refused
// entries; access URLs the service left out.
std::size_t FailedEntries(const SummaryParts& s);
std::size_t Undelivered(const SummaryParts& s);

void WriteSummary(Context& c, const SummaryParts& s, const TransferValues& v);

// Names on standard error what was not downloaded: records, entries of the
// answer, access URLs the service left out (unless --quiet).
void NameFailures(const Context& c, const SummaryParts& s, const TransferValues& v);

// Says once, on standard error, which records would have shared a file
// name (each took a hash of its fields), unless --quiet.
void NoteCollisions(const Context& c, const SummaryParts& s);

}  // namespace tavrin_tool
