// The records of one run, shared by its transfers: each record's state, the
// version each resource is kept to, what servers were seen to serve, and the
// records' outputs (files in the folder, or the application's sink) on their
// way to being final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <TavrinURLServices.h>

#include "files/destination.h"
#include "files/output_file.h"
#include "policy/record_state.h"
#include "policy/request_rules.h"
#include "policy/server_limits.h"
#include "policy/settings.h"
#include "policy/version_policy.h"

namespace tavrin::downloads::detail {

using Services = TavrinURLServices<std::string>;

// The version of a resource the run keeps to (policy/version_policy.h):
// what its first answer showed, and the validator sent as If-Range with
// every later request.
struct ResourceVersion {
    KeptVersion kept;
    std::string ifRange;   // sent as If-Range; empty when no validator may be
    unsigned changes = 0;  // times an answer showed another version
    // Its server answered a request of several ranges with the whole
    // content: the URL's records are then asked in one request without a
    // Range, whose one whole body serves them all.
    bool wholeAnswers = false;
    std::vector<std::size_t> records;  // every record of the URL
};

// A record's first bytes, kept from an attempt that ended early (or from an
// earlier run) for the next attempt to go on from, asking only for the rest
// with If-Range of their version: its file waits under the record's
// temporary name.
struct Partial {
    unsigned long long have = 0;  // the record's bytes kept, from its first
    RangeItem rest;               // what the record still asks for
    std::string ifRange;          // the validator of the version they are of, sent as If-Range
    VersionFacts facts;           // that version
};

struct TransferContext {
    Destination& writer;  // every record's output: the folder's writer thread, or the application's sink
    const RunSettings& settings;
    const std::vector<Services::DynamicURLOnObject>& originals;  // the batch records, as the answer gave them
    const std::vector<std::string>& names;                       // final file name of each record
    std::string tempPrefix;                                      // STEM-PID-
    std::vector<std::string> headerLines;                        // the settings' headers, as sent
    std::vector<RecordState> records;
    std::unordered_map<std::string, ResourceVersion> versions;  // by URL
    ServerRanges serverRanges;                                  // most ranges a server served in one answer
    std::map<int, unsigned long long> statuses;                 // final HTTP status of each answer (0: none)
    std::vector<std::size_t> complete;   // records complete since the last flush, waiting for their rename
    std::vector<std::uint32_t> tickets;  // of each record: its latest publication, so that older ones are known
    unsigned long long bytes = 0;        // record bytes received
    std::size_t settled = 0;             // records written or failed
    std::vector<bool> keepApart;         // records the merge keeps out of every group (MergeOptions::keepApart)
    std::unordered_map<std::size_t, Partial> partials;  // records with their first bytes kept, by record
    const OutputDir* dir = nullptr;                     // the output folder; none for the application's sink

    std::string TempName(std::size_t i) const { return tempPrefix + std::to_string(i) + ".part"; }
    // Record i's kept bytes, if any.
    const Partial* PartialOf(std::size_t i) const;
    // Record i's file holds its first bytes (`p`): it is asked for alone,
    // only for the rest, from now on.
    void KeepPartial(std::size_t i, Partial p);
    // Record i's kept bytes are no longer to be gone on from: its kept file
    // goes (`remove`), or has become its file (the attempt took it up).
    void DropPartial(std::size_t i, bool remove = true);
    // Applies an event to record i with what it means for the record's
    // files; false when the record was not in a state the event starts from.
    bool Settle(std::size_t i, RecordEvent e, const RecordChange& c = {});
    // Hands the complete records' outputs to the destination, to be made
    // final (flushed and given their names, or committed).
    void PublishComplete();
    // Settles the records whose outputs the destination has made final (or
    // failed to) since the last call; every one handed to it, once it is
    // done, when `wait`.
    void SettlePublished(bool wait);
    // An answer for `url` showed another version (`seen`, differing as
    // `change` says) than the one kept: the first time, the new version is
    // kept (`ifRange` its validator for later requests) and every record of
    // the URL already complete or written is asked for again (true); after
    // that, every record of the URL fails.
    bool ChangeVersion(const std::string& url, const VersionFacts& seen, const std::string& change,
                       const std::string& ifRange);
};

// The validator the bytes of a URL's records were checked against, for the
// report: that of the version kept, which every record written is of.
std::string VersionOf(const ResourceVersion& version);

}  // namespace tavrin::downloads::detail
