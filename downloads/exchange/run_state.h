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
#include "policy/record_state.h"
#include "policy/server_limits.h"
#include "policy/settings.h"

namespace tavrin::downloads::detail {

using Services = TavrinURLServices<std::string>;

// The version of a resource the run keeps to: the first answer's strong
// ETag, else its Last-Modified, sent as If-Range with every later request.
struct ResourceVersion {
    std::string validator;  // as sent in If-Range; empty until an answer gave one
    bool isETag = false;
    bool ifRange = false;              // strong enough for If-Range (an ETag, or a date a second before the answer's)
    unsigned changes = 0;              // times an answer carried another validator
    std::vector<std::size_t> records;  // every record of the URL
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

    std::string TempName(std::size_t i) const { return tempPrefix + std::to_string(i) + ".part"; }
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
    // An answer for `url` carried `validator` where the run kept another:
    // the first time, every record of the URL is asked for again from the new
    // version (true); after that, every record of the URL fails.
    bool ChangeVersion(const std::string& url, const std::string& validator, bool isETag, bool ifRange);
};

// The validator a record's bytes were checked against, for the report.
std::string VersionOf(const TransferContext& ctx, std::size_t record);

}  // namespace tavrin::downloads::detail
