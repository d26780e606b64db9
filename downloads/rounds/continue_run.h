// A run that continues the runs that filled its folder (RunSettings::resume):
// what the folder's state file says of each record's file
// (policy/resume_state.h), the records whose files are complete and whose
// resources are unchanged settled without a request for their bytes, the
// files edited since kept, the first bytes a run left of a record taken up
// again, and, at the end, the state written back with the bytes this run
// leaves set aside for the next.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <TavrinURLServices.h>

#include "exchange/run_state.h"
#include "files/output_file.h"
#include "http/http_client.h"
#include "policy/resume_state.h"
#include "policy/settings.h"
#include "progress_feed.h"

namespace tavrin::downloads::detail {

class ContinueRun {
public:
    // Before the run's file work begins: reads the folder's state (a note
    // in `notes` when it is there but not used) and takes up the records'
    // kept bytes under their temporary names (`tempPrefix`).
    ContinueRun(const OutputDir& dir, const RunSettings& settings,
                const std::vector<Services::DynamicURLOnObject>& records, const std::vector<std::string>& names,
                std::vector<std::string> identities, const std::string& tempPrefix, std::vector<std::string>& notes);

    // Once the run's records are prepared: files edited since are kept, the
    // kept bytes handed to the run, and each resource whose records' files
    // are complete asked whether it changed (those requests added to
    // `requests`).
    void Start(TransferContext& ctx, HttpClient& client, ProgressFeed& progress, const std::function<bool()>& stop,
               unsigned long long& requests);

    // At the run's end, its files' work done: the bytes kept of records not
    // written set aside under their resume names, and the state written
    // (a note in `notes` when it cannot be).
    void End(TransferContext& ctx, std::vector<std::string>& notes);

private:
    const StateEntry* Earlier(const std::string& name) const;
    void Adopt(const std::vector<Services::DynamicURLOnObject>& records, const std::string& tempPrefix);
    void Probe(TransferContext& ctx, const std::unordered_map<std::string, std::vector<std::size_t>>& byUrl,
               HttpClient& client, ProgressFeed& progress, const std::function<bool()>& stop,
               unsigned long long& requests);
    // This run's entry for record i, if any.
    bool EntryOf(TransferContext& ctx, std::size_t i, StateEntry& e, std::vector<std::string>& notes);

    const OutputDir& dir_;
    const RunSettings& settings_;
    const std::vector<std::string>& names_;
    std::vector<std::string> identities_;                  // of each record (RecordIdentity)
    bool hadState_ = false;                                // the folder holds a state file, used or not
    std::vector<StateEntry> earlier_;                      // the state as read (none when refused)
    std::unordered_map<std::string, std::size_t> byName_;  // entries of earlier_ by name
    std::vector<EarlierFile> judged_;                      // what each record's name holds
    std::unordered_map<std::size_t, Partial> adopted_;     // records whose resume files were taken up
};

}  // namespace tavrin::downloads::detail
