// The download of one merged entry: its request, its answer split into the
// records' files as it streams, and what becomes of each record.
//
// A transfer moves through these states (TransferPhase):
//
// | state        | reached when                                    | then                                |
// |--------------|-------------------------------------------------|-------------------------------------|
// | kSent        | the request is made                             | the first body byte (or the end)    |
// | kStreaming   | a 200 or 206 whose parts can be split           | bytes go to the records' files      |
// | kSatisfied   | every record it carries is complete or failed   | no byte more is read (but up to     |
// |              |                                                 | 64 KiB to a stated end, to keep the |
// |              |                                                 | connection)                         |
// | kRefused     | another status: the status decides (OnDone)     | the body is not read                |
// | kEncoded     | a Content-Encoding other than identity          | its records fail                    |
// | kMalformed   | not as asked (Content-Range, framing, a 200     | its records fault                   |
// |              | with a multipart type, an unknown size)         |                                     |
// | kLostVersion | the resource changed for the second time        | every record of the URL fails       |
// | kDone        | OnDone has settled every record it carried      |                                     |
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download_run.h"
#include "http_client.h"
#include "output_file.h"
#include "record_state.h"

namespace tavrin_tool::download {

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
    const OutputDir& dir;
    const DownloadSettings& settings;
    const std::vector<Services::DynamicURLOnObject>& originals;  // the batch records, as the answer gave them
    const std::vector<std::string>& names;                       // final file name of each record
    std::string tempPrefix;                                      // ".tavrin-PID-"
    std::vector<RecordState> records;
    std::unordered_map<std::string, ResourceVersion> versions;  // by URL
    std::map<std::string, unsigned long long> serverRanges;     // most ranges a server served in one answer
    std::map<int, unsigned long long> statuses;                 // final HTTP status of each answer (0: none)
    std::vector<std::size_t> complete;  // records complete since the last flush, waiting for their rename
    unsigned long long bytes = 0;       // record bytes received
    std::size_t settled = 0;            // records written or failed

    std::string TempName(std::size_t i) const { return tempPrefix + std::to_string(i) + ".part"; }
    // Applies an event to record i with what it means for the record's
    // files; false when the record was not in a state the event starts from.
    bool Settle(std::size_t i, RecordEvent e, const RecordChange& c = {});
    // Flushes the complete records' files and renames them into place.
    void FlushComplete();
    // An answer for `url` carried `validator` where the run kept another:
    // the first time, every record of the URL is asked for again from the new
    // version (true); after that, every record of the URL fails.
    bool ChangeVersion(const std::string& url, const std::string& validator, bool isETag, bool ifRange);
};

enum class TransferPhase : std::uint8_t {
    kSent,
    kStreaming,
    kSatisfied,
    kRefused,
    kEncoded,
    kMalformed,
    kLostVersion,
    kDone,
};

class EntryTransfer : public HttpExchange {
public:
    // `members`: the record index of each object of the entry (one for a
    // pass-through entry). `batch` is what the entry was merged from.
    EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry,
                  const std::vector<Services::DynamicURLOnObject>& batch, std::vector<std::size_t> members);

    // The request; the records it carries are then in flight.
    HttpRequest Request();
    TransferPhase phase() const { return m_phase; }

    void OnResponse(int status) override;
    void OnHeader(std::string_view name, std::string_view value) override;
    bool OnBody(const char* data, std::size_t size) override;
    void OnDone(const HttpOutcome& outcome) override;

private:
    // One run of bytes the splitter looks for: a member's range, or one of
    // the ranges a record asks for of its own.
    struct Slot {
        std::size_t member = 0;
        unsigned long long offset = 0;    // where its bytes go in the member's file
        unsigned long long expected = 0;  // its length, when not cut by the content's end
        unsigned long long extent = 0;    // bytes seen so far
    };

    TransferPhase BeginBody();
    bool CheckVersion();
    bool PlanGroup(unsigned long long size);
    bool PlanOwnRanges(unsigned long long size);
    void WritePiece(const Services::ObjectBytes& piece);
    void CompleteMembersDone();
    bool Complete(std::size_t k, unsigned long long length);
    bool Carried(std::size_t k) const;
    bool AllSettled() const;

    void DoneTransport(const HttpOutcome& outcome);
    void DoneSplit(const std::string& http);
    bool SizesAgree(const std::vector<Services::ObjectSlice>& slices) const;
    void DoneStatus(const HttpOutcome& outcome);
    void Settle(std::size_t k, RecordEvent e, const std::string& reason, double wait = -1);
    void SettleAll(RecordEvent e, const std::string& reason, double wait = -1);
    void Narrow(unsigned long long ranges);

    TransferContext& m_ctx;
    const Services::MergedURLOnObjects& m_entry;
    const std::vector<Services::DynamicURLOnObject>& m_batch;
    std::vector<std::size_t> m_members;
    unsigned long long m_ranges = 1;  // ranges the request asks for
    TransferPhase m_phase = TransferPhase::kSent;

    int m_status = 0;
    std::string m_contentType;
    std::string m_contentRange;
    std::string m_contentEncoding;  // every Content-Encoding, as one list
    std::string m_contentLength;
    std::string m_etag;
    std::string m_lastModified;
    std::string m_date;
    std::string m_validator;            // of the version the body is of
    std::string m_malformed;            // why the answer is not as asked
    unsigned long long m_received = 0;  // body bytes so far
    unsigned long long m_drainTo = 0;   // kSatisfied: the body's stated end, read to keep the connection

    // A record asking ranges of its own is split as an entry of its own.
    Services::MergedURLOnObjects m_ownEntry;
    std::vector<Services::DynamicURLOnObject> m_ownBatch;

    Services::RangeAnswerSplitter m_splitter;
    std::vector<Slot> m_slots;
    std::vector<Services::ObjectBytes> m_pieces;
    std::vector<OutputFile> m_files;
    std::vector<std::string> m_writeError;
    std::vector<unsigned> m_slotsLeft;  // of each member, not yet complete
    std::deque<std::size_t> m_open;     // members whose file holds a descriptor, oldest first
};

// The validator a record's bytes were checked against, for the summary.
std::string VersionOf(const TransferContext& ctx, std::size_t record);

}  // namespace tavrin_tool::download
