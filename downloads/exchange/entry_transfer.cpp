#include "entry_transfer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "policy/answer_policy.h"
#include "policy/request_rules.h"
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

// A content whose size the answer does not give.
constexpr unsigned long long kUnknownSize = std::numeric_limits<unsigned long long>::max();

// The range of a record read by the merge: its single "Range" header.
bool RecordRange(const Services::DynamicURLOnObject& r, unsigned long long& first, unsigned long long& last) {
    return r.headers.size() == 1 && IEquals(r.headers.front().name, "Range") &&
           ReadOneRange(r.headers.front().value, first, last);
}

const Services::HeaderField* FindHeader(const std::vector<Services::HeaderField>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (IEquals(h.name, name)) {
            return &h;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The request.

EntryTransfer::EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry,
                             const std::vector<Services::DynamicURLOnObject>& batch, std::vector<std::size_t> members)
    : ctx_(ctx), entry_(entry), batch_(batch), members_(std::move(members)) {
    if (!entry_.objects.empty() && !entry_.headers.empty()) {
        std::vector<RangeItem> items;
        ranges_ = ReadRangeItems(entry_.headers.front().value, items) ? items.size() : 1;
    }
    files_.resize(members_.size());
    writeError_.resize(members_.size());
    slotsLeft_.assign(members_.size(), 0);
}

HttpRequest EntryTransfer::Request() {
    HttpRequest r;
    r.url = entry_.url;
    // An entry of one record goes with that record's own headers; a group's
    // first header holds its merged ranges.
    const auto& headers = members_.size() == 1 ? ctx_.originals[members_.front()].headers : entry_.headers;
    for (const auto& h : headers) {
        r.headers.push_back(HeaderLine(h.name, h.value));
    }
    // The version the run keeps to: a changed resource comes back whole.
    const auto v = ctx_.versions.find(entry_.url);
    if (v != ctx_.versions.end() && !v->second.ifRange.empty() && FindHeader(headers, "Range") != nullptr &&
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

// ---------------------------------------------------------------------------
// The answer's head.

void EntryTransfer::OnResponse(int status) {
    status_ = status;
    head_ = Services::RangeAnswer();
    head_.status = status;
    headConflict_ = false;
    contentEncoding_.clear();
    received_ = 0;
    etag_.clear();
    lastModified_.clear();
    date_.clear();
}

void EntryTransfer::OnHeader(std::string_view name, std::string_view value) {
    if (IEquals(name, "Content-Type") || IEquals(name, "Content-Range") || IEquals(name, "Content-Length")) {
        std::string line(name);
        line += ": ";
        line += value;
        // A line it cannot read changes nothing; one of these given again
        // with another value makes the answer malformed.
        headConflict_ = Services::ReadRangeAnswerHeader(line, head_) == tavrin::kFail || headConflict_;
    } else if (IEquals(name, "Content-Encoding")) {
        // Several fields are one list.
        contentEncoding_ += (contentEncoding_.empty() ? "" : ",") + std::string(value);
    } else if (IEquals(name, "ETag")) {
        etag_ = value;
    } else if (IEquals(name, "Last-Modified")) {
        lastModified_ = value;
    } else if (IEquals(name, "Date")) {
        date_ = value;
    }
}

namespace {

// True when a Content-Encoding list names a coding other than identity.
bool Encoded(std::string_view list) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view coding = list.substr(0, comma);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
            coding.remove_prefix(1);
        }
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
            coding.remove_suffix(1);
        }
        if (!coding.empty() && !IEquals(coding, "identity")) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

}  // namespace

// The answer's version against the one the run keeps to
// (policy/version_policy.h). `size` is the content's length its head shows.
bool EntryTransfer::CheckVersion(unsigned long long size) {
    ResourceVersion& v = ctx_.versions[entry_.url];
    facts_ = VersionFacts();
    facts_.etag = etag_;
    facts_.lastModified = lastModified_;
    if (size != kUnknownSize) {
        facts_.length = size;
    }
    const VersionCheck check = CompareVersion(v.kept, facts_);
    const std::string ifRange = IfRangeValidator(facts_, HttpDate(date_), HttpDate(lastModified_));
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

TransferPhase EntryTransfer::BeginBody() {
    if (status_ != 200 && status_ != 206) {
        return TransferPhase::kRefused;
    }
    // Byte ranges count the stored bytes; an encoded body cannot be split.
    if (Encoded(contentEncoding_)) {
        return TransferPhase::kEncoded;
    }
    if (headConflict_) {
        malformed_ = "HTTP " + std::to_string(status_) +
                     ": the answer gives Content-Type, Content-Range or Content-Length twice, with other values";
        return TransferPhase::kMalformed;
    }
    const std::string& type = head_.contentType;
    if (status_ == 200 && type.size() >= 10 && IEquals(type.substr(0, 10), "multipart/")) {
        malformed_ = "HTTP 200: a whole body of a multipart type";
        return TransferPhase::kMalformed;
    }
    unsigned long long size = kUnknownSize;
    if (status_ == 200) {
        size = head_.contentLength.value_or(kUnknownSize);
    } else if (!head_.contentRange.empty()) {
        size = ContentRangeSize(head_.contentRange).value_or(kUnknownSize);
    }
    if (!CheckVersion(size)) {
        return TransferPhase::kLostVersion;
    }
    const bool own = members_.size() == 1;  // what one record asks is split as it asks
    if (!(own ? PlanOwnRanges(size) : PlanGroup(size))) {
        return TransferPhase::kMalformed;
    }
    // With a 200, contentLength set: a body of another length is malformed.
    const Services::RangeAnswer& answer = head_;
    const bool split = own && !ownBatch_.empty() ? splitter_.Begin(ownEntry_, ownBatch_, answer) >= 0
                                                 : splitter_.Begin(entry_, batch_, answer) >= 0;
    if (!split) {
        malformed_ = "HTTP " + std::to_string(status_) +
                     ": the answer's Content-Type or Content-Range cannot be read or does not match what was asked";
        return TransferPhase::kMalformed;
    }
    return TransferPhase::kStreaming;
}

// A merged group: one slot a member, its range as the merge read it.
bool EntryTransfer::PlanGroup(unsigned long long size) {
    slots_.clear();
    for (std::size_t k = 0; k < members_.size(); ++k) {
        Slot slot;
        slot.member = k;
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (k < entry_.objects.size() && entry_.objects[k].index < batch_.size() &&
            RecordRange(batch_[static_cast<std::size_t>(entry_.objects[k].index)], first, last)) {
            slot.first = first;
            slot.expected = first >= size ? 0 : std::min(last, size - 1) - first + 1;
        }
        slots_.push_back(slot);
        slotsLeft_[k] = 1;
    }
    return true;
}

// A record sent as given: its ranges (open and suffix ones once the size is
// known) become objects of an entry of its own, its bytes their sequence; a
// record without a Range header asks for the whole content.
bool EntryTransfer::PlanOwnRanges(unsigned long long size) {
    slots_.clear();
    ownBatch_.clear();
    const Services::DynamicURLOnObject& record = ctx_.originals[members_.front()];
    const Services::HeaderField* range = FindHeader(record.headers, "Range");
    std::vector<RangeItem> items;
    if (range == nullptr) {
        items.push_back({RangeItem::Kind::open, 0, 0, 0});
        if (status_ == 206 && (size == kUnknownSize || size == 0)) {
            malformed_ = "HTTP 206: a part where the whole content was asked for";
            return false;
        }
        if (size == kUnknownSize || size == 0) {
            // A whole body of unknown length: all of it, as it comes.
            slots_.push_back({0, 0, 0, 0, 0});
            slotsLeft_[0] = 1;
            return true;
        }
    } else if (!ReadRangeItems(range->value, items)) {
        slots_.push_back({0, 0, 0, 0, 0});  // unreadable: the splitter's own reading of the record
        slotsLeft_[0] = 1;
        return true;
    }
    ownEntry_ = Services::MergedURLOnObjects();
    ownEntry_.url = record.url;
    ownEntry_.headers = {{"Range", range == nullptr ? std::string("bytes=0-") : range->value}};
    unsigned long long offset = 0;
    for (const auto& item : items) {
        unsigned long long first = item.first;
        unsigned long long last = item.last;
        if (item.kind != RangeItem::Kind::closed && size == kUnknownSize) {
            malformed_ = "HTTP " + std::to_string(status_) + ": the answer does not give the content's size";
            return false;
        }
        if (size != kUnknownSize && !ResolveRange(item, size, first, last)) {
            first = size;  // past the end: never found
            last = size;
        }
        Services::DynamicURLOnObject part = record;
        part.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
        ownEntry_.objects.push_back({record.element, ownBatch_.size()});
        ownBatch_.push_back(std::move(part));
        slots_.push_back({0, first, offset, last - first + 1, 0});
        offset += last - first + 1;
    }
    slotsLeft_[0] = static_cast<unsigned>(slots_.size());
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
    if (splitter_.Feed(data, size, pieces_) < 0) {
        phase_ = TransferPhase::kMalformed;
        return false;
    }
    for (const auto& piece : pieces_) {
        if (piece.object >= slots_.size()) {
            phase_ = TransferPhase::kMalformed;
            return false;
        }
        WritePiece(piece);
        if (phase_ != TransferPhase::kStreaming) {
            return false;  // the resource was given up (it changed a second time)
        }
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
    Slot& slot = slots_[piece.object];
    const std::size_t k = slot.member;
    ctx_.bytes += piece.size;
    if (!Carried(k)) {
        return;
    }
    QueuedFile& file = files_[k];
    if (!file.IsCreated()) {
        file.Create(ctx_.writer, members_[k], ctx_.TempName(members_[k]));
    }
    if (!file.HasDescriptor()) {
        // A group of many objects keeps few files open at once.
        while (open_.size() >= kMaxOpenFiles) {
            files_[open_.front()].Suspend();
            open_.pop_front();
        }
        open_.push_back(k);
    }
    const unsigned long long coming = slot.expected > piece.objectOffset ? slot.expected - piece.objectOffset : 0;
    if (!file.WriteAt(slot.offset + piece.objectOffset, piece.data, piece.size, writeError_[k], coming)) {
        Settle(k, RecordEvent::kWriteFailed, writeError_[k]);
        return;
    }
    const bool wasShort = slot.extent < slot.expected;
    slot.extent = std::max(slot.extent, piece.objectOffset + piece.size);
    if (wasShort && slot.extent >= slot.expected && --slotsLeft_[k] == 0) {
        // Every byte of the record is in: it takes its place now.
        unsigned long long length = 0;
        for (const auto& s : slots_) {
            length += s.member == k ? s.expected : 0;
        }
        Complete(k, length);
    }
}

// The member's bytes are all in its file: close it, unless they are of a
// version the run no longer keeps to.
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
        files_[k].Create(ctx_.writer, members_[k], ctx_.TempName(members_[k]));
    }
    files_[k].Close(length);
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
        if (slot.member == k && slot.extent != 0 && !EndFits(slot.first + slot.extent, cut)) {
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
    const auto size = ContentRangeSize(head_.contentRange);
    if (!size || !v.kept.known) {
        return true;
    }
    VersionFacts seen = v.kept.facts;  // a 416 is no answer of the content: its length alone is compared
    seen.length = *size;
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
    files_[k].Discard();
    RecordChange c;
    c.reason = reason;
    c.wait = wait;
    c.retries = ctx_.settings.retries;
    c.status = status_;
    c.transport = transport;
    ctx_.Settle(members_[k], e, c);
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
            DoneSplit(http);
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

// A slot cut short says where the content ends: every such end must be the
// same, and no slot may hold bytes past it.
bool EntryTransfer::SizesAgree(const std::vector<Services::ObjectSlice>& slices) const {
    unsigned long long end = kUnknownSize;
    for (std::size_t j = 0; j < slices.size(); ++j) {
        if (slices[j].found && slots_[j].expected != 0 && slices[j].length < slots_[j].expected) {
            const unsigned long long cut = slices[j].first + slices[j].length;
            if (end != kUnknownSize && cut != end) {
                return false;
            }
            end = cut;
        }
    }
    for (const auto& slice : slices) {
        if (slice.found && end != kUnknownSize && slice.first + slice.length > end) {
            return false;
        }
    }
    return true;
}

void EntryTransfer::DoneSplit(const std::string& http) {
    const TransferFacts facts = Facts();
    std::vector<Services::ObjectSlice> slices;
    if (phase_ == TransferPhase::kMalformed || splitter_.Finish(slices) < 0 || slices.size() != slots_.size()) {
        SettleAs(JudgeMalformed(facts, malformed_.empty()
                                           ? http + ": the answer does not match its Content-Range or ends early"
                                           : malformed_));
        return;
    }
    if (!SizesAgree(slices)) {
        SettleAs(JudgeMalformed(facts, http + ": the parts of the answer disagree on the content's size"));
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
    std::vector<bool> missing(members_.size(), false);
    std::vector<bool> shortened(members_.size(), false);
    std::vector<unsigned long long> length(members_.size(), 0);
    for (std::size_t j = 0; j < slices.size(); ++j) {
        const Slot& slot = slots_[j];
        missing[slot.member] = missing[slot.member] || !slices[j].found;
        // A slot may be cut by the content's end only where nothing follows it.
        const bool last = j + 1 == slices.size() || slots_[j + 1].member != slot.member;
        shortened[slot.member] = shortened[slot.member] || slot.extent != slices[j].length ||
                                 (!last && slot.expected != 0 && slices[j].length != slot.expected);
        length[slot.member] = slot.offset + slices[j].length;
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
        if (!Carried(k)) {
            continue;
        }
        if (missing[k] || !writeError_[k].empty() || shortened[k]) {
            const Verdict v = JudgeIncomplete(facts, missing[k], writeError_[k]);
            Settle(k, v.event, v.reason);
        } else {
            Complete(k, length[k]);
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
