#include "entry_transfer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "answer_head.h"
#include "policy/answer_policy.h"
#include "text/ascii.h"

namespace tavrin::downloads::detail {

namespace {

// File descriptors one transfer holds at most; the objects of a part come
// one after the other, so few are reopened.
constexpr std::size_t kMaxOpenFiles = 16;

// The most bytes read past the last needed one, to the stated end of a body,
// to keep its connection for the next request.
constexpr unsigned long long kDrainBytes = 64ULL * 1024;

// The longest the bytes after the last needed one are read for, to keep the
// connection: a body dripping its last bytes is not waited on.
constexpr std::chrono::milliseconds kDrainTime{1000};

const Services::HeaderField* FindHeader(const std::vector<Services::HeaderField>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (IEquals(h.name, name)) {
            return &h;
        }
    }
    return nullptr;
}

// The whole content, as a range: from its first byte to its end.
RangeItem WholeContent() {
    RangeItem whole;
    whole.kind = RangeItem::Kind::open;
    return whole;
}

// A Range value of one closed or open range.
std::string RangeText(const RangeItem& item) {
    return "bytes=" + std::to_string(item.first) + "-" +
           (item.kind == RangeItem::Kind::closed ? std::to_string(item.last) : std::string());
}

// Whether two answers' signs are of one version (policy/version_policy.h).
bool SameVersion(const VersionFacts& kept, const VersionFacts& seen) {
    KeptVersion k;
    k.known = true;
    k.facts = kept;
    return CompareVersion(k, seen).verdict != VersionVerdict::kChanged;
}

// Events after which the bytes an attempt received are still the record's
// first bytes, for the next attempt to go on from.
bool KeepsBytes(RecordEvent e) {
    return e == RecordEvent::kTransportFault || e == RecordEvent::kTransportFailed || e == RecordEvent::kInterrupted;
}

}  // namespace

// ---------------------------------------------------------------------------
// The request.

EntryTransfer::EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry,
                             std::vector<std::size_t> members)
    : ctx_(ctx), entry_(entry), members_(std::move(members)) {
    if (!entry_.objects.empty() && !entry_.headers.empty()) {
        std::vector<RangeItem> items;
        ranges_ = ReadRangeItems(entry_.headers.front().value, items) ? items.size() : 1;
    }
    files_.resize(members_.size());
    writeError_.resize(members_.size());
    slotsLeft_.assign(members_.size(), 0);
    unfilled_.assign(members_.size(), 0);
}

HttpRequest EntryTransfer::Request() {
    HttpRequest r;
    r.url = entry_.url;
    // An entry of one record goes with that record's own headers; a group's
    // first header holds its merged ranges.
    const auto& headers = members_.size() == 1 ? ctx_.originals[members_.front()].headers : entry_.headers;
    // A record whose first bytes are kept asks only for the rest, and only
    // of their version: another comes back whole.
    const Partial* partial = Continued();
    partialSent_ = partial != nullptr;
    for (const auto& h : headers) {
        if (partial == nullptr || !IEquals(h.name, "Range")) {
            r.headers.push_back(HeaderLine(h.name, h.value));
        }
    }
    // The version the run keeps to: a changed resource comes back whole.
    const auto v = ctx_.versions.find(entry_.url);
    if (partial != nullptr) {
        r.headers.push_back("Range: " + RangeText(partial->rest));
        r.headers.push_back("If-Range: " + partial->ifRange);
    } else if (v != ctx_.versions.end() && !v->second.ifRange.empty() && FindHeader(headers, "Range") != nullptr &&
               FindHeader(headers, "If-Range") == nullptr) {
        r.headers.push_back("If-Range: " + v->second.ifRange);
    }
    for (const auto& h : ctx_.headerLines) {
        r.headers.push_back(h);
    }
    for (const std::size_t i : members_) {
        ctx_.Settle(i, RecordEvent::kSent);
    }
    return r;
}

// The kept bytes of a record sent alone, while they are of the version the
// run keeps to; those of a version left behind go.
const Partial* EntryTransfer::Continued() {
    if (members_.size() != 1) {
        return nullptr;
    }
    const std::size_t i = members_.front();
    const Partial* p = ctx_.PartialOf(i);
    const auto v = ctx_.versions.find(entry_.url);
    if (p != nullptr && v != ctx_.versions.end() && v->second.kept.known &&
        !SameVersion(p->facts, v->second.kept.facts)) {
        ctx_.DropPartial(i);
        return nullptr;
    }
    return p;
}

// ---------------------------------------------------------------------------
// The answer's head.

void EntryTransfer::OnResponse(int status) {
    status_ = status;
    head_ = Services::RangeAnswerHead();
    head_.status = status;
    headConflict_ = false;
    received_ = 0;
    date_.clear();
    malformed_.clear();
}

void EntryTransfer::OnHeader(std::string_view name, std::string_view value) {
    // A conflict in the head makes the answer malformed.
    TakeAnswerHeader(name, value, head_, date_, headConflict_);
}

// The content's length the head shows: a 200's Content-Length, a single
// part's Content-Range total.
std::optional<unsigned long long> EntryTransfer::HeadSize() const {
    if (status_ == 200) {
        return head_.contentLength;
    }
    Services::ContentRange range;
    if (!head_.contentRange.empty() && Services::ReadContentRange(head_.contentRange, range) == tavrin::kOk &&
        range.total) {
        return range.total;
    }
    return std::nullopt;
}

// The answer's version against the one the run keeps to
// (policy/version_policy.h). `size` is the content's length the answer states
// at its head, as the splitter read it.
bool EntryTransfer::CheckVersion(std::optional<unsigned long long> size) {
    ResourceVersion& v = ctx_.versions[entry_.url];
    facts_ = VersionFacts();
    facts_.etag = head_.etag;
    facts_.lastModified = head_.lastModified;
    facts_.length = size;
    const VersionCheck check = CompareVersion(v.kept, facts_);
    const std::string ifRange = IfRangeValidator(facts_, HttpDate(date_), HttpDate(head_.lastModified));
    if (check.verdict == VersionVerdict::kChanged) {
        if (!ctx_.ChangeVersion(entry_.url, facts_, check.change, ifRange)) {
            return false;
        }
    } else {
        if (check.verdict == VersionVerdict::kFirst) {
            v.ifRange = ifRange;
        }
        KeepVersion(v.kept, facts_);
    }
    serial_ = v.changes;
    return true;
}

std::string EntryTransfer::Refusal(bool begin) const {
    const tavrin::Diagnostic d = splitter_.Diagnosis();
    return "HTTP " + std::to_string(status_) +
           (begin ? ": the answer's Content-Type or Content-Range cannot be read or does not match what was asked ("
                  : ": the answer does not match its Content-Range or ends early (") +
           tavrin::ReasonText(d.reason) + ")";
}

TransferPhase EntryTransfer::BeginBody() {
    if (status_ != 200 && status_ != 206) {
        return TransferPhase::kRefused;
    }
    if (headConflict_) {
        malformed_ = "HTTP " + std::to_string(status_) +
                     ": the answer gives a header of its head twice, with other values, or a Content-Length that "
                     "is no number";
        return TransferPhase::kMalformed;
    }
    const std::optional<unsigned long long> size = HeadSize();
    const bool own = members_.size() == 1;  // what one record asks is split as it asks
    if (!(own ? PlanOwnRanges(size) : PlanGroup(size))) {
        return TransferPhase::kMalformed;
    }
    lenient_ = false;
    if (splitter_.Begin(asked_, head_) < 0) {
        const tavrin::Reason why = splitter_.Diagnosis().reason;
        // Byte ranges count the stored bytes; an encoded body cannot be split.
        if (why == tavrin::Reason::kCodedBody) {
            return TransferPhase::kEncoded;
        }
        if (!BeginWiderPart(why)) {
            malformed_ = Refusal(true);
            return TransferPhase::kMalformed;
        }
    }
    // The length the answer states, as the splitter read it: a 200's
    // Content-Length and a single part's total now, a multipart body's total
    // once its first part gives it (LengthShown).
    if (!CheckVersion(splitter_.ContentLength())) {
        return TransferPhase::kLostVersion;
    }
    if (status_ == 200 && Ranged() && !WholeWanted()) {
        return TransferPhase::kSatisfied;
    }
    return TransferPhase::kStreaming;
}

bool EntryTransfer::Ranged() const {
    return members_.size() > 1 && !entry_.headers.empty();
}

// A whole content came for a request of several ranges: its server answers
// so, and each such answer of the URL would be read up to its last range
// (a hundred requests of ten ranges spread over a content read it fifty
// times over). Its records, and those of the URL still to come, are asked in
// one request of the whole content instead, read once up to the last byte
// any needs. True when this answer is wanted all the same: it carries every
// record of the URL still unsettled.
bool EntryTransfer::WholeWanted() {
    ResourceVersion& v = ctx_.versions[entry_.url];
    v.wholeAnswers = true;
    for (const std::size_t i : v.records) {
        const RecordPhase p = ctx_.records[i].phase;
        if ((p == RecordPhase::kPending || p == RecordPhase::kInFlight) &&
            std::find(members_.begin(), members_.end(), i) == members_.end()) {
            SettleAll(RecordEvent::kNarrowed,
                      "HTTP 200: the server answers with the whole content: asked again in one request");
            return false;
        }
    }
    return true;
}

bool EntryTransfer::Unneeded() {
    if (Ranged() && ctx_.versions[entry_.url].wholeAnswers) {
        phase_ = TransferPhase::kDone;  // never sent: its records stay pending
        return true;
    }
    return false;
}

// A single part wider than the ranges asked (a server rounding ranges out,
// or sending all it has from a position on) is refused by the checked road,
// yet holds the bytes asked at the places its Content-Range gives: it is
// split as the entry asks, the records it holds taken, and the body left as
// soon as they are (see SlotsPassed). A part holding none of them gives
// none: they are not in the answer.
bool EntryTransfer::BeginWiderPart(tavrin::Reason why) {
    Services::ContentRange part;
    if (continuing_ || (why != tavrin::Reason::kMoreThanAsked && why != tavrin::Reason::kRepeatedPart) ||
        status_ != 206 || Services::ReadContentRange(head_.contentRange, part) != tavrin::kOk ||
        (members_.size() == 1 && slots_.size() != 1) || entry_.objects.size() != members_.size()) {
        return false;
    }
    const Services::RangeAnswer& plain = head_;
    if (splitter_.Begin(entry_, ctx_.originals, plain) < 0) {
        return false;
    }
    lenient_ = true;
    partFirst_ = part.first;
    return true;
}

// On a wider part: a slot whose bytes are all in and followed by more of the
// part is final (the part goes on past it, so it was not cut short).
void EntryTransfer::SlotsPassed() {
    for (std::size_t j = 0; j < slots_.size() && phase_ == TransferPhase::kStreaming; ++j) {
        const Slot& slot = slots_[j];
        if (!slot.complete && slot.placed && slot.expected != 0 && slot.extent == slot.expected &&
            slot.first >= partFirst_ && received_ > slot.first - partFirst_ + slot.expected) {
            SlotComplete(j);
        }
    }
}

// One slot for `item` of member `member`, its bytes at `offset` of the
// member's file; `size` places open and suffix ranges when known.
void EntryTransfer::AddSlot(std::size_t member, const RangeItem& item, unsigned long long offset,
                            std::optional<unsigned long long> size) {
    Slot slot;
    slot.member = member;
    slot.offset = offset;
    unsigned long long first = item.first;
    unsigned long long last = item.last;
    if (size) {
        slot.placed = true;
        if (ResolveRange(item, *size, first, last)) {
            slot.first = first;
            slot.expected = last - first + 1;
        } else {
            slot.first = *size;  // past the end: never found
        }
    } else if (item.kind != RangeItem::Kind::suffix) {
        slot.placed = true;
        slot.first = item.first;
        slot.expected = item.kind == RangeItem::Kind::closed ? item.last - item.first + 1 : 0;
    }
    asked_.push_back(item);
    slots_.push_back(slot);
    ++slotsLeft_[member];
    ++unfilled_[member];
}

// A merged group: one slot a member, its record's one closed range.
bool EntryTransfer::PlanGroup(std::optional<unsigned long long> size) {
    slots_.clear();
    asked_.clear();
    for (std::size_t k = 0; k < members_.size(); ++k) {
        const Services::DynamicURLOnObject& record = ctx_.originals[members_[k]];
        RangeItem item;
        if (record.headers.size() != 1 || !ReadOneRange(record.headers.front().value, item.first, item.last)) {
            malformed_ = "a record of the group asks no one range";  // the merge groups no such record
            return false;
        }
        AddSlot(k, item, 0, size);
    }
    return true;
}

// A record sent as given: its ranges (open and suffix ones placed once the
// size is known), its bytes their sequence; a record without a Range header,
// or with one that cannot be read, asks for the whole content.
bool EntryTransfer::PlanOwnRanges(std::optional<unsigned long long> size) {
    slots_.clear();
    asked_.clear();
    continuing_ = false;
    const std::size_t i = members_.front();
    if (const Partial* p = partialSent_ ? ctx_.PartialOf(i) : nullptr) {
        VersionFacts seen;
        seen.etag = head_.etag;
        seen.lastModified = head_.lastModified;
        seen.length = size;
        if (SameVersion(p->facts, seen)) {
            // The rest, after the bytes kept.
            AddSlot(0, p->rest, p->have, size);
            continuing_ = true;
            return true;
        }
        // Of another version: the record's bytes come from this answer if it
        // holds them (a whole content), else it is asked for again.
        ctx_.DropPartial(i);
    }
    const Services::DynamicURLOnObject& record = ctx_.originals[i];
    const Services::HeaderField* range = FindHeader(record.headers, "Range");
    std::vector<RangeItem> items;
    if (range == nullptr || !ReadRangeItems(range->value, items)) {
        if (status_ == 206 && size.value_or(0) == 0) {
            malformed_ = "HTTP 206: a part where the whole content was asked for";
            return false;
        }
        AddSlot(0, WholeContent(), 0, size);
        return true;
    }
    unsigned long long offset = 0;
    for (const auto& item : items) {
        // Each range's bytes follow the one before in the file: where they go
        // needs the lengths of those before.
        if (items.size() > 1 && item.kind != RangeItem::Kind::closed && !size) {
            malformed_ = "HTTP " + std::to_string(status_) + ": the answer does not give the content's size";
            return false;
        }
        AddSlot(0, item, offset, size);
        offset += slots_.back().expected;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The body.

bool EntryTransfer::Carried(std::size_t k) const {
    return ctx_.records[members_[k]].phase == RecordPhase::kInFlight;
}

bool EntryTransfer::AllSettled() const {
    for (std::size_t k = 0; k < members_.size(); ++k) {
        if (Carried(k)) {
            return false;
        }
    }
    return true;
}

bool EntryTransfer::OnBody(const char* data, std::size_t size) {
    received_ += size;
    if (phase_ == TransferPhase::kSent) {
        phase_ = BeginBody();
    }
    if (phase_ == TransferPhase::kSatisfied) {
        return KeepGoing();  // the last few bytes of a known length
    }
    if (phase_ != TransferPhase::kStreaming) {
        return false;
    }
    pieces_.clear();
    completed_.clear();
    const long fed = splitter_.Feed(data, size, pieces_, completed_);
    // The pieces and completions before a fault stand: a complete record's
    // bytes are final whatever the rest of the body holds.
    for (const auto& piece : pieces_) {
        WritePiece(piece);
    }
    // The length first, so that no record completes from an answer of
    // another length than the version kept.
    if (!LengthShown()) {
        return false;
    }
    for (const std::size_t j : completed_) {
        if (phase_ == TransferPhase::kStreaming && j < slots_.size()) {
            SlotFinal(j);
        }
    }
    // A multipart body whose every record is found says nothing more of its
    // length: what it holds is taken as the version kept.
    if (status_ == 206 && splitter_.AllComplete()) {
        ReleaseHeld();
    }
    if (lenient_) {
        SlotsPassed();
    }
    if (phase_ != TransferPhase::kStreaming) {
        return false;  // the resource was given up (it changed a second time)
    }
    if (fed < 0) {
        malformed_ = Refusal(false);
        phase_ = TransferPhase::kMalformed;
        return false;
    }
    // Every record it carries is settled: no byte more is needed. A body
    // whose stated end is near is read to it, so that the connection stays
    // open for the next request; any other ends here.
    if (AllSettled()) {
        phase_ = TransferPhase::kSatisfied;
        const auto& length = head_.contentLength;
        if (!length || *length < received_ || *length - received_ > kDrainBytes) {
            return false;
        }
        drainTo_ = *length;
        drainUntil_ = std::chrono::steady_clock::now() + kDrainTime;
    }
    return true;
}

bool EntryTransfer::KeepGoing() {
    return phase_ != TransferPhase::kSatisfied ||
           (received_ <= drainTo_ && std::chrono::steady_clock::now() < drainUntil_);
}

void EntryTransfer::WritePiece(const Services::ObjectBytes& piece) {
    if (piece.object >= slots_.size()) {
        return;  // the splitter hands out only the objects it was begun with
    }
    Slot& slot = slots_[piece.object];
    const std::size_t k = slot.member;
    ctx_.bytes += piece.size;
    if (!Carried(k)) {
        return;
    }
    QueuedFile& file = files_[k];
    if (!file.IsCreated() || !file.HasDescriptor()) {
        // A group of many objects keeps few files open at once: a record's
        // file stays open until the splitter says its bytes are final, which
        // may come after the pieces of many others.
        while (open_.size() >= kMaxOpenFiles) {
            files_[open_.front()].Suspend();
            open_.pop_front();
        }
        if (!file.IsCreated()) {
            OpenFile(k);
        }
        open_.push_back(k);
    }
    const unsigned long long coming = slot.expected > piece.objectOffset ? slot.expected - piece.objectOffset : 0;
    if (!file.WriteAt(slot.offset + piece.objectOffset, piece.data, piece.size, writeError_[k], coming)) {
        Settle(k, RecordEvent::kWriteFailed, writeError_[k]);
        return;
    }
    const bool filled = slot.expected != 0 && slot.extent == slot.expected;
    slot.extent = std::max(slot.extent, piece.objectOffset + piece.size);
    // Every byte of the record is in, and only the splitter's word on what
    // follows is to come (a single part's end, the delimiter after a part):
    // what is gathered goes to the writer now, beside the rest of the body,
    // not at the answer's end with every other record of it.
    if (!filled && slot.expected != 0 && slot.extent == slot.expected && --unfilled_[k] == 0) {
        file.Flush();
    }
}

// The splitter says slot j's bytes are final.
void EntryTransfer::SlotComplete(std::size_t j) {
    Slot& slot = slots_[j];
    if (slot.complete) {
        return;
    }
    slot.complete = true;
    if (--slotsLeft_[slot.member] == 0 && Carried(slot.member)) {
        MemberComplete(slot.member);
    }
}

bool EntryTransfer::AwaitingLength() const {
    const auto v = ctx_.versions.find(entry_.url);
    // An answer of a version left behind completes nothing anyway.
    return v != ctx_.versions.end() && serial_ == v->second.changes && AwaitsLength(v->second.kept, facts_.length);
}

void EntryTransfer::SlotFinal(std::size_t j) {
    if (AwaitingLength()) {
        slots_[j].held = true;
        ++held_;
    } else {
        SlotComplete(j);
    }
}

void EntryTransfer::ReleaseHeld() {
    for (std::size_t j = 0; j < slots_.size() && held_ != 0 && phase_ == TransferPhase::kStreaming; ++j) {
        if (slots_[j].held) {
            slots_[j].held = false;
            --held_;
            SlotComplete(j);
        }
    }
}

bool EntryTransfer::LengthShown() {
    ResourceVersion& v = ctx_.versions[entry_.url];
    const std::optional<unsigned long long> stated = splitter_.ContentLength();
    if (!facts_.length && stated) {
        // A multipart body's first total.
        facts_.length = stated;
        if (serial_ == v.changes) {
            const VersionCheck check = CompareLength(v.kept, *stated);
            if (check.verdict == VersionVerdict::kChanged) {
                const std::string ifRange = IfRangeValidator(facts_, HttpDate(date_), HttpDate(head_.lastModified));
                if (!ctx_.ChangeVersion(entry_.url, facts_, check.change, ifRange)) {
                    phase_ = TransferPhase::kLostVersion;
                    return false;
                }
                serial_ = v.changes;
            } else {
                KeepVersion(v.kept, facts_);
            }
        }
    } else if (status_ == 200 && !facts_.length && v.kept.facts.length && received_ > *v.kept.facts.length &&
               !EndFits(received_, false)) {
        // A 200 without Content-Length past the length kept: another version.
        return false;
    }
    if (!AwaitingLength()) {
        ReleaseHeld();
    }
    return phase_ == TransferPhase::kStreaming;
}

// Every slot of member k is final: its bytes are its ranges one after the
// other, so each range but its last must be whole.
void EntryTransfer::MemberComplete(std::size_t k) {
    const Slot* last = nullptr;
    for (const Slot& s : slots_) {
        if (s.member != k) {
            continue;
        }
        if (last != nullptr && last->extent != last->expected) {
            Settle(k, RecordEvent::kAnswerFault,
                   "HTTP " + std::to_string(status_) + ": the record's bytes did not all arrive");
            return;
        }
        last = &s;
    }
    Complete(k, last == nullptr ? 0 : last->offset + last->extent);
}

// The member's bytes are all in its file and checked: close it, unless they
// are of a version the run no longer keeps to.
bool EntryTransfer::Complete(std::size_t k, unsigned long long length) {
    if (!SlicesFit(k)) {
        return false;
    }
    if (serial_ != ctx_.versions[entry_.url].changes) {
        Settle(k, RecordEvent::kVersionChanged, "the resource changed during the download: asked again");
        return false;
    }
    // A failure to make, write or close it is said when it is published.
    if (!files_[k].IsCreated()) {
        OpenFile(k);
    }
    // The server's time for the file, when asked and given.
    const long long mtime = ctx_.settings.remoteTime && !head_.lastModified.empty() ? HttpDate(head_.lastModified) : -1;
    files_[k].Close(length, mtime < 0 ? OutputFile::kNoTime : mtime);
    if (continuing_) {
        ctx_.DropPartial(members_[k], false);  // the kept bytes are its file's
    }
    RecordChange c;
    c.bytes = length;
    c.status = status_;
    ctx_.Settle(members_[k], RecordEvent::kBodySplit, c);
    return true;
}

// The answer shows the content reaching `end` (and ending there when
// `cut`): another length than the version kept is another version, and the
// answer is then taken for the new one, as when its head shows the change.
// False when every record of the URL failed (a second change).
bool EntryTransfer::EndFits(unsigned long long end, bool cut) {
    ResourceVersion& v = ctx_.versions[entry_.url];
    std::string change;
    // An answer of a version already left behind completes nothing anyway.
    if (serial_ != v.changes || SliceFits(v.kept, end, cut, change)) {
        return true;
    }
    VersionFacts seen = facts_;
    if (cut) {
        seen.length = end;
    }
    if (!ctx_.ChangeVersion(entry_.url, seen, change, v.ifRange)) {
        phase_ = TransferPhase::kLostVersion;
        return false;
    }
    serial_ = v.changes;
    (void)SliceFits(v.kept, end, cut, change);
    return true;
}

// What the member's slots show of the content's length: a slot cut short
// ends where the content ends, and every slot lies inside it. False when
// the record no longer completes from this answer.
bool EntryTransfer::SlicesFit(std::size_t k) {
    for (const Slot& slot : slots_) {
        const bool cut = slot.expected != 0 && slot.extent < slot.expected;
        if (slot.member == k && slot.placed && slot.extent != 0 && !EndFits(slot.first + slot.extent, cut)) {
            return false;
        }
    }
    return Carried(k);
}

// A 416 shows the content's length ("bytes */LENGTH"): another than the
// version kept is another version, and the records are asked again from it.
// False when that settled the records it carried.
bool EntryTransfer::UnsatisfiableFits() {
    ResourceVersion& v = ctx_.versions[entry_.url];
    Services::ContentRange range;
    if (!v.kept.known || Services::ReadContentRange(head_.contentRange, range) != tavrin::kFalse || !range.total) {
        return true;
    }
    VersionFacts seen = v.kept.facts;  // a 416 is no answer of the content: its length alone is compared
    seen.length = range.total;
    const VersionCheck check = CompareVersion(v.kept, seen);
    if (check.verdict != VersionVerdict::kChanged) {
        KeepVersion(v.kept, seen);
        return true;
    }
    if (ctx_.ChangeVersion(entry_.url, seen, check.change, v.ifRange)) {
        SettleAll(RecordEvent::kVersionChanged,
                  "the resource changed during the download (" + check.change + "): asked again");
    }
    return false;
}

// ---------------------------------------------------------------------------
// The end: what becomes of every record still carried.

void EntryTransfer::Settle(std::size_t k, RecordEvent e, const std::string& reason, double wait,
                           TransportFault transport) {
    if (!Carried(k)) {
        return;
    }
    if (!KeepsBytes(e) || !KeepPartial(k)) {
        // A kept file taken up by this attempt goes with it.
        const bool takenUp = continuing_ && files_[k].IsCreated();
        files_[k].Discard();
        if (takenUp) {
            ctx_.DropPartial(members_[k], false);
        }
    }
    RecordChange c;
    c.reason = reason;
    c.wait = wait;
    c.retries = ctx_.settings.retries;
    c.status = status_;
    c.transport = transport;
    ctx_.Settle(members_[k], e, c);
}

void EntryTransfer::OpenFile(std::size_t k) {
    const std::size_t i = members_[k];
    const Partial* p = continuing_ ? ctx_.PartialOf(i) : nullptr;
    if (p != nullptr) {
        files_[k].Continue(ctx_.writer, i, ctx_.TempName(i), p->have);
    } else {
        files_[k].Create(ctx_.writer, i, ctx_.TempName(i));
    }
}

// An attempt ended early with the member's first bytes in its file (one
// range, received from its start, not all of it): the file is kept for the
// next attempt, which asks for the rest only, with If-Range of their
// version. Not without a validator If-Range can send (the rest could come
// from another version), nor from an answer the run no longer keeps to.
bool EntryTransfer::KeepPartial(std::size_t k) {
    const ResourceVersion& v = ctx_.versions[entry_.url];
    const Partial* before = continuing_ ? ctx_.PartialOf(members_[k]) : nullptr;
    const std::string& ifRange = v.ifRange.empty() && before != nullptr ? before->ifRange : v.ifRange;
    if (!ctx_.writer.KeepsBytes() || phase_ != TransferPhase::kStreaming || lenient_ || serial_ != v.changes ||
        ifRange.empty() || !files_[k].IsCreated() || !writeError_[k].empty()) {
        return false;
    }
    const Slot* slot = nullptr;
    for (const Slot& s : slots_) {
        if (s.member == k) {
            if (slot != nullptr) {
                return false;  // several ranges of its own
            }
            slot = &s;
        }
    }
    if (slot == nullptr || !slot->placed || slot->extent == 0 ||
        (slot->expected != 0 && slot->extent >= slot->expected)) {
        return false;
    }
    Partial p;
    p.have = slot->offset + slot->extent;
    if (!RestOfRecord(ctx_.originals[members_[k]], p.have, p.rest)) {
        return false;
    }
    p.ifRange = ifRange;
    p.facts = facts_;
    files_[k].Keep(p.have);
    ctx_.KeepPartial(members_[k], std::move(p));
    return true;
}

void EntryTransfer::SettleAll(RecordEvent e, const std::string& reason, double wait, TransportFault transport) {
    for (std::size_t k = 0; k < members_.size(); ++k) {
        Settle(k, e, reason, wait, transport);
    }
}

void EntryTransfer::SettleAs(const Verdict& v, double wait) {
    if (v.narrowTo != 0) {
        LearnRanges(ctx_.serverRanges, entry_.url, v.narrowTo);
    }
    SettleAll(v.event, v.reason, v.honourWait ? wait : -1);
}

TransferFacts EntryTransfer::Facts() const {
    TransferFacts t;
    t.status = status_;
    t.several = members_.size() > 1;
    t.firstAlone = ctx_.records[members_.front()].alone;
    t.ranges = ranges_;
    return t;
}

void EntryTransfer::OnDone(const HttpOutcome& outcome) {
    const bool transport = outcome.transportFailed;
    ++ctx_.statuses[transport && phase_ != TransferPhase::kSatisfied ? 0 : status_];
    const std::string http = "HTTP " + std::to_string(status_);
    if (!transport && phase_ == TransferPhase::kSent && (status_ == 200 || status_ == 206)) {
        phase_ = BeginBody();  // an empty body
    }
    if (transport) {
        DoneTransport(outcome);
    } else if (phase_ == TransferPhase::kEncoded) {
        // Byte ranges count the stored bytes: no new attempt changes that.
        SettleAll(RecordEvent::kRefusedByStatus, http + ": the answer is content-encoded");
    } else if (phase_ == TransferPhase::kStreaming || phase_ == TransferPhase::kMalformed) {
        // A whole body of no stated length that came to its end shows the
        // content's length.
        const bool whole =
            phase_ == TransferPhase::kStreaming && status_ == 200 && !head_.contentLength && !outcome.abortedByUs;
        if (!whole || EndFits(received_, true)) {
            DoneSplit(whole);
        }
    } else if (phase_ != TransferPhase::kSatisfied && phase_ != TransferPhase::kLostVersion) {
        DoneStatus(outcome);
    }
    for (auto& f : files_) {
        f.Discard();  // of records that did not complete
    }
    phase_ = TransferPhase::kDone;
}

void EntryTransfer::DoneTransport(const HttpOutcome& outcome) {
    const RunSettings& s = ctx_.settings;
    const std::string reason = TransportWords(outcome, s.maxTimeSeconds, s.speedLimit, s.SpeedWindow());
    SettleAll(TransportEvent(outcome), reason, -1, outcome.fault);
}

void EntryTransfer::DoneSplit(bool ended) {
    const TransferFacts facts = Facts();
    std::vector<Services::ObjectSlice> slices;
    if (phase_ == TransferPhase::kMalformed || splitter_.Finish(slices) < 0 || slices.size() != slots_.size()) {
        SettleAs(JudgeMalformed(facts, malformed_.empty() ? Refusal(false) : malformed_));
        return;
    }
    std::size_t found = 0;
    for (const auto& s : slices) {
        found += s.found ? 1 : 0;
    }
    const unsigned long long narrowTo = NarrowAfterSplit(facts, found, slices.size());
    if (narrowTo != 0) {
        LearnRanges(ctx_.serverRanges, entry_.url, narrowTo);
    }
    // Every slot found is complete once the body ended right.
    std::vector<bool> missing(members_.size(), false);
    for (std::size_t j = 0; j < slices.size(); ++j) {
        missing[slots_[j].member] = missing[slots_[j].member] || !slices[j].found;
    }
    // A record held for the answer's length is taken once the body ended
    // without showing another: a 206 states its length in its parts or
    // never, a 200 without Content-Length shows it by its end (compared in
    // OnDone); one left before its end completes nothing.
    for (std::size_t j = 0; j < slices.size() && phase_ != TransferPhase::kLostVersion; ++j) {
        if (slices[j].found && splitter_.IsComplete(j) && !missing[slots_[j].member] &&
            (!slots_[j].held || status_ != 200 || ended)) {
            SlotComplete(j);
        }
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
        if (Carried(k)) {
            const Verdict v = JudgeIncomplete(facts, missing[k], writeError_[k]);
            Settle(k, v.event, v.reason);
        }
    }
}

void EntryTransfer::DoneStatus(const HttpOutcome& outcome) {
    if (status_ == 416 && !UnsatisfiableFits()) {
        return;
    }
    const double wait = outcome.retryAfterSeconds >= 0 ? static_cast<double>(outcome.retryAfterSeconds) : -1;
    SettleAs(JudgeStatus(Facts()), wait);
}

}  // namespace tavrin::downloads::detail
