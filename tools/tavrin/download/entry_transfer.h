// The download of one merged entry: its request, its answer split into the
// records' files as it streams, and what becomes of each record.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "download_run.h"
#include "http_client.h"
#include "output_file.h"

namespace tavrin_tool::download {

struct RecordState {
    // kComplete: all bytes are in the closed temporary file, which takes its
    // final name at the end of the round (after one flush of every file).
    enum class Phase { kPending, kComplete, kWritten, kFailed };
    Phase phase = Phase::kPending;
    std::string name;      // final file name
    std::string tempName;  // where it is written first
    std::string reason;    // why it failed, or the last fault
    unsigned requests = 0;
    unsigned faults = 0;
    bool alone = false;  // ask for its range in a request of its own
    double wait = 0;     // seconds before the next round, as the server asked
    unsigned long long bytes = 0;
};

struct TransferContext {
    const OutputDir& dir;
    const DownloadSettings& settings;
    const std::vector<Services::DynamicURLOnObject>& originals;  // the batch records, as the answer gave them
    std::vector<RecordState> records;
    std::map<std::string, unsigned long long> serverRanges;  // most ranges a server served in one answer
    unsigned long long bytes = 0;                            // record bytes received
    std::map<int, unsigned long long> statuses;              // final HTTP status of each answer (0: none)
};

class EntryTransfer : public HttpExchange {
public:
    // `members`: the record index of each object of the entry (one for a
    // pass-through entry). `batch` is what the entry was merged from.
    EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry,
                  const std::vector<Services::DynamicURLOnObject>& batch, std::vector<std::size_t> members);

    HttpRequest Request() const;

    void OnResponse(int status) override;
    void OnHeader(std::string_view name, std::string_view value) override;
    bool OnBody(const char* data, std::size_t size) override;
    void OnDone(const HttpOutcome& outcome) override;

private:
    bool BeginBody();
    void Fault(std::size_t k, const std::string& reason, double wait);
    void Fail(std::size_t k, const std::string& reason);
    void AllFault(const std::string& reason, double wait);
    void AllFail(const std::string& reason);
    void Narrow(unsigned long long ranges);
    void DiscardAll();

    TransferContext& m_ctx;
    const Services::MergedURLOnObjects& m_entry;
    const std::vector<Services::DynamicURLOnObject>& m_batch;
    std::vector<std::size_t> m_members;
    unsigned long long m_ranges = 1;  // ranges the request asks for

    int m_status = 0;
    std::string m_contentType;
    std::string m_contentRange;
    std::string m_contentEncoding;
    bool m_encoded = false;
    bool m_began = false;
    bool m_streaming = false;
    bool m_malformed = false;
    Services::RangeAnswerSplitter m_splitter;
    std::vector<Services::ObjectBytes> m_pieces;
    std::vector<OutputFile> m_files;
    std::deque<std::size_t> m_open;            // objects whose file holds a descriptor, oldest first
    std::vector<unsigned long long> m_extent;  // bytes of each object seen so far, by their end
    std::vector<std::string> m_writeError;
};

}  // namespace tavrin_tool::download
