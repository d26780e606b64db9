// The download of one merged entry: its request, its answer split into the
// records' files as it streams, and what becomes of each record.
//
// The answer goes through the core's checked road: its head is read by
// ReadRangeAnswerHeader into a RangeAnswerHead, its body split by a
// RangeAnswerSplitter begun with the ranges the records ask, and a record is
// complete only once the splitter says so, the bytes after its part checked.
//
// A transfer moves through these states (TransferPhase):
//
// | state        | reached when                                    | then                                |
// |--------------|-------------------------------------------------|-------------------------------------|
// | kSent        | the request is made                             | the first body byte (or the end)    |
// | kStreaming   | a 200 or 206 whose parts can be split           | bytes go to the records' files; a   |
// |              |                                                 | record complete waits for the       |
// |              |                                                 | answer's length when the version    |
// |              |                                                 | kept has one and the answer may     |
// |              |                                                 | still show its own (a multipart     |
// |              |                                                 | body's first total, the end of a    |
// |              |                                                 | 200 without Content-Length)         |
// | kSatisfied   | every record it carries is complete or failed   | no byte more is read (but up to     |
// |              |                                                 | 64 KiB to a stated end, for a       |
// |              |                                                 | second at most, to keep the         |
// |              |                                                 | connection)                         |
// | kRefused     | another status: the status decides (OnDone)     | the body is not read                |
// | kEncoded     | a Content-Encoding other than identity          | its records fail                    |
// | kMalformed   | not as asked (Content-Range, framing, parts     | its records fault                   |
// |              | repeated or more than asked, a 200 with a       |                                     |
// |              | multipart type, an unknown size)                |                                     |
// | kLostVersion | the resource changed for the second time        | every record of the URL fails       |
// | kDone        | OnDone has settled every record it carried      |                                     |
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "files/file_writer.h"
#include "http/http_client.h"
#include "policy/answer_policy.h"
#include "policy/record_state.h"
#include "policy/request_rules.h"
#include "run_state.h"

namespace tavrin::downloads::detail {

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
    // pass-through entry), in the order of its objects.
    EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry, std::vector<std::size_t> members);

    // The request; the records it carries are then in flight.
    HttpRequest Request();
    // A request of several ranges to a URL whose server answers with whole
    // contents is not sent: then done, its records still pending, for one
    // request of the whole content in the next round.
    bool Unneeded();
    TransferPhase phase() const { return phase_; }

    void OnResponse(int status) override;
    void OnHeader(std::string_view name, std::string_view value) override;
    bool OnBody(const char* data, std::size_t size) override;
    void OnDone(const HttpOutcome& outcome) override;
    // Satisfied, the rest of the body is read only within bounds of bytes
    // and time.
    bool KeepGoing() override;

private:
    // One range the splitter looks for (an object of its split): a member's
    // range, or one of the ranges a record asks for of its own.
    struct Slot {
        std::size_t member = 0;
        bool placed = false;              // its first position is known
        bool complete = false;            // the splitter says its bytes are final
        bool held = false;                // final, waiting for the answer's length (AwaitsLength)
        unsigned long long first = 0;     // placed: its first byte's position in the content
        unsigned long long offset = 0;    // where its bytes go in the member's file
        unsigned long long expected = 0;  // its length when known (0: not known)
        unsigned long long extent = 0;    // bytes seen so far
    };

    const Partial* Continued();
    void OpenFile(std::size_t k);
    bool KeepPartial(std::size_t k);
    TransferPhase BeginBody();
    // The content's length the head shows, where it does.
    std::optional<unsigned long long> HeadSize() const;
    bool CheckVersion(std::optional<unsigned long long> size);
    // The answer's length, compared with the version kept as soon as it
    // shows: the first total of a multipart body (the splitter's), or a 200
    // without Content-Length reaching past the length kept. False when the
    // answer is no longer read (a second change).
    bool LengthShown();
    // Whether the records the answer completes wait for its length.
    bool AwaitingLength() const;
    // The splitter says slot j's bytes are final: taken, or held while the
    // answer's length is awaited.
    void SlotFinal(std::size_t j);
    void ReleaseHeld();
    bool Ranged() const;
    bool WholeWanted();
    bool BeginWiderPart(tavrin::Reason why);
    void SlotsPassed();
    bool PlanGroup(std::optional<unsigned long long> size);
    bool PlanOwnRanges(std::optional<unsigned long long> size);
    void AddSlot(std::size_t member, const RangeItem& item, unsigned long long offset,
                 std::optional<unsigned long long> size);
    void WritePiece(const Services::ObjectBytes& piece);
    void SlotComplete(std::size_t j);
    void MemberComplete(std::size_t k);
    bool Complete(std::size_t k, unsigned long long length);
    bool EndFits(unsigned long long end, bool cut);
    bool SlicesFit(std::size_t k);
    bool UnsatisfiableFits();
    bool Carried(std::size_t k) const;
    bool AllSettled() const;
    // Why the splitter refused the answer, in words; `begin` for a refusal of
    // its head, else of its body.
    std::string Refusal(bool begin) const;

    void DoneTransport(const HttpOutcome& outcome);
    // `ended`: a 200 without Content-Length came to its end, which showed
    // its length.
    void DoneSplit(bool ended);
    void DoneStatus(const HttpOutcome& outcome);
    void Settle(std::size_t k, RecordEvent e, const std::string& reason, double wait = -1,
                TransportFault transport = TransportFault::kNone);
    void SettleAll(RecordEvent e, const std::string& reason, double wait = -1,
                   TransportFault transport = TransportFault::kNone);
    // Settles every record still carried as the policy says.
    void SettleAs(const Verdict& v, double wait = -1);
    TransferFacts Facts() const;

    TransferContext& ctx_;
    const Services::MergedURLOnObjects& entry_;
    std::vector<std::size_t> members_;
    unsigned long long ranges_ = 1;  // ranges the request asks for
    TransferPhase phase_ = TransferPhase::kSent;

    int status_ = 0;
    // The head as the core's reader of answer heads read it (Content-Type,
    // -Range, -Length, -Encoding, ETag, Last-Modified); a conflict is one of
    // them given twice with other values, or a Content-Length no number.
    Services::RangeAnswerHead head_;
    bool headConflict_ = false;
    std::string date_;
    VersionFacts facts_;               // what the answer showed of its version
    unsigned serial_ = 0;              // the version it is of: the URL's changes when its head was read
    std::string malformed_;            // why the answer is not as asked
    unsigned long long received_ = 0;  // body bytes so far
    unsigned long long drainTo_ = 0;   // kSatisfied: the body's stated end, read to keep the connection
    std::chrono::steady_clock::time_point drainUntil_;  // and for no longer than this

    Services::RangeAnswerSplitter splitter_;
    bool partialSent_ = false;          // the request asked a record's rest, after its kept bytes
    bool continuing_ = false;           // this answer goes on from them
    bool lenient_ = false;              // split as the entry asks: a single part wider than asked
    unsigned long long partFirst_ = 0;  // lenient_: the part's first position
    std::vector<RangeItem> asked_;      // what the splitter looks for, one a slot
    std::vector<Slot> slots_;
    std::size_t held_ = 0;  // slots held for the answer's length
    std::vector<Services::ObjectBytes> pieces_;
    std::vector<std::size_t> completed_;
    std::vector<QueuedFile> files_;
    std::vector<std::string> writeError_;
    std::vector<unsigned> slotsLeft_;  // of each member, not yet complete
    std::vector<unsigned> unfilled_;   // of each member, whose bytes are not all in
    std::deque<std::size_t> open_;     // members whose file holds a descriptor, oldest first
};

}  // namespace tavrin::downloads::detail
