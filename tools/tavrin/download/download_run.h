// Downloads the records of a batch answer into files: merged into requests
// that common servers serve, fetched side by side, each answer split back
// into the records' bytes, and what is missing asked for again in bounded
// rounds.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <TavrinURLServices.h>

#include "settings.h"

namespace tavrin_tool::download {

using Services = TavrinURLServices<std::string>;

struct RecordResult {
    std::size_t index = 0;
    std::string file;  // the path written; empty when the record failed
    unsigned long long bytes = 0;
    unsigned requests = 0;  // HTTP requests that asked for the record's bytes
    bool ok = false;
    std::string reason;  // why it failed
    // The version its bytes were checked against ("ETag ..." or
    // "Last-Modified ..."), null when none; one text for the records of a URL.
    std::shared_ptr<const std::string> validator;
};

struct DownloadReport {
    std::vector<RecordResult> records;  // one per batch record, in order
    unsigned long long requests = 0;    // HTTP requests made
    unsigned rounds = 0;
    std::map<int, unsigned long long> statuses;  // answers by HTTP status; 0: no answer (transport failure)
};

// Downloads every record into settings.outputDir. `stop` is polled often; once
// it says so, the records not yet written fail as interrupted. Returns false
// (with `error`) only when nothing can start, e.g. the folder cannot be made.
bool DownloadRecords(const std::vector<Services::DynamicURLOnObject>& records, const DownloadSettings& settings,
                     const std::function<bool()>& stop, DownloadReport& report, std::string& error);

}  // namespace tavrin_tool::download
