// One round of a run: its pending records merged a chunk at a time under
// the limits of their servers, and handed to the HTTP client a few transfers
// at a time, so that the records in flight, their files and the merge's
// copies stay few whatever the number of records.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exchange/entry_transfer.h"
#include "exchange/run_state.h"
#include "http/http_client.h"
#include "progress_feed.h"

namespace tavrin::downloads::detail {

// One partition of a round: records that merge under the same limits.
struct Partition {
    std::vector<unsigned long long> records;  // indexes of the run's records
    std::vector<Services::MergedURLOnObjects> entries;
};

class Round {
public:
    Round(TransferContext& ctx, HttpClient& client, std::vector<std::size_t> pending)
        : ctx_(ctx), client_(client), pending_(std::move(pending)) {}

    // Runs until every transfer of the round is done, or `stop` says so.
    void Run(ProgressFeed& progress, const std::function<bool()>& stop);
    unsigned long long sent() const { return sent_; }

private:
    // A chunk's merge and the transfers made from it, freed once all are done.
    struct Chunk {
        std::map<std::pair<unsigned long long, bool>, Partition> parts;
        // Records of URLs whose server answers with whole contents, by URL,
        // and the request each URL gets: its URL alone, no Range.
        std::map<std::string, std::vector<std::size_t>> whole;
        std::list<Services::MergedURLOnObjects> wholeEntries;
        std::vector<std::unique_ptr<EntryTransfer>> transfers;
        std::size_t handed = 0;  // transfers given to the client
        std::size_t done = 0;    // transfers before it are all done and freed
    };

    // Keeps the client's window full, merging the next chunk when needed.
    void Feed();
    // Merges the next chunk of pending records; nothing when none is left.
    Chunk* Plan();
    // The chunk's requests of whole contents, one a URL.
    void PlanWhole(Chunk& chunk);
    // Where the next chunk ends: at the last change of URL within
    // kChunkRecords, so that a URL's records merge together where they can.
    std::size_t ChunkEnd() const;
    // Records merge under the limit of their server; a record asked for
    // alone goes with one range a request; those of a URL answered whole
    // go in one request of their URL.
    void Place(Chunk& chunk, std::size_t i);
    Services::MergeOptions Options(const std::pair<unsigned long long, bool>& key) const;

    TransferContext& ctx_;
    HttpClient& client_;
    std::vector<std::size_t> pending_;  // by URL, in input order within each
    std::size_t next_ = 0;              // the first pending record not yet merged
    std::list<std::unique_ptr<Chunk>> chunks_;
    unsigned long long sent_ = 0;
};

}  // namespace tavrin::downloads::detail
