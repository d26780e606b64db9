#include "probe_transfer.h"

#include <utility>

#include "answer_head.h"

#include "text/ascii.h"

namespace tavrin::downloads::detail {

namespace {

// The record's own headers that the question leaves out: it asks its own
// range and condition.
bool AsksItsOwn(std::string_view name) {
    for (const char* own :
         {"Range", "If-Range", "If-None-Match", "If-Modified-Since", "If-Match", "If-Unmodified-Since"}) {
        if (IEquals(name, own)) {
            return true;
        }
    }
    return false;
}

bool SameVersion(const VersionFacts& kept, const VersionFacts& seen) {
    KeptVersion k;
    k.known = true;
    k.facts = kept;
    return CompareVersion(k, seen).verdict != VersionVerdict::kChanged;
}

}  // namespace

ProbeTransfer::ProbeTransfer(TransferContext& ctx, std::string url, std::vector<EarlierRecord> records)
    : ctx_(ctx), url_(std::move(url)), records_(std::move(records)) {}

HttpRequest ProbeTransfer::Request() const {
    HttpRequest r;
    r.url = url_;
    const EarlierRecord& first = records_.front();
    for (const auto& h : ctx_.originals[first.record].headers) {
        if (!AsksItsOwn(h.name)) {
            r.headers.push_back(HeaderLine(h.name, h.value));
        }
    }
    // Its first byte: a changed resource costs one byte, not its whole. A
    // strong ETag is asked to be another (304 when it is not); a date is
    // compared here, exactly, with the answer's own (If-Modified-Since would
    // take an older date for "not modified").
    r.headers.emplace_back("Range: bytes=0-0");
    if (!first.facts.etag.empty() && first.ifRange == first.facts.etag) {
        r.headers.push_back("If-None-Match: " + first.facts.etag);
    }
    for (const auto& h : ctx_.headerLines) {
        r.headers.push_back(h);
    }
    return r;
}

void ProbeTransfer::OnResponse(int status) {
    status_ = status;
    received_ = 0;
    head_ = Services::RangeAnswerHead();
    head_.status = status;
    headConflict_ = false;
    date_.clear();
}

void ProbeTransfer::OnHeader(std::string_view name, std::string_view value) {
    TakeAnswerHeader(name, value, head_, date_, headConflict_);
}

bool ProbeTransfer::OnBody(const char* /*data*/, std::size_t size) {
    // The one byte of a 206 is read (so that the connection may serve the
    // next request); of anything else, nothing.
    received_ += size;
    return status_ == 206 && received_ <= 1;
}

void ProbeTransfer::OnDone(const HttpOutcome& outcome) {
    ++ctx_.statuses[outcome.transportFailed ? 0 : status_];
    if (outcome.transportFailed || headConflict_ || (status_ != 304 && status_ != 200 && status_ != 206)) {
        return;  // nothing said: the records are fetched
    }
    const EarlierRecord& first = records_.front();
    VersionFacts seen;
    if (status_ == 304) {
        // Not modified: the version asked about, as far as the answer names
        // no other.
        seen = first.facts;
        seen.etag = head_.etag.empty() ? seen.etag : head_.etag;
        seen.lastModified = head_.lastModified.empty() ? seen.lastModified : head_.lastModified;
    } else {
        seen.etag = head_.etag;
        seen.lastModified = head_.lastModified;
        Services::ContentRange range;
        if (status_ == 200) {
            seen.length = head_.contentLength;
        } else if (Services::ReadContentRange(head_.contentRange, range) == tavrin::kOk && range.total) {
            seen.length = range.total;
        }
    }
    ResourceVersion& v = ctx_.versions[url_];
    if (!v.kept.known) {
        KeepVersion(v.kept, seen);
        v.ifRange =
            status_ == 304 ? first.ifRange : IfRangeValidator(seen, HttpDate(date_), HttpDate(seen.lastModified));
    }
    for (const EarlierRecord& r : records_) {
        if (SameVersion(r.facts, v.kept.facts)) {
            ctx_.Settle(r.record, RecordEvent::kUpToDate);
        }
    }
}

}  // namespace tavrin::downloads::detail
