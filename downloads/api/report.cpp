/*
 * Lets an application read what a run left behind. A Report owns the run's data, and indexing it
 * gives a RecordResult, a light view made of a pointer to that data and an index. The view's
 * getters go through one lookup that answers with an empty record when there is no data or no such
 * index, so reading past the end is defined. The Report's own getters fall back to zero, false or
 * an empty container in the same way.
 */
#include "access.h"

namespace tavrin::downloads {

namespace {

// Getters that return references need something to refer to when there is no data; these objects
// outlive the call, where a temporary would not.
const std::string kEmpty;
const std::map<int, unsigned long long> kNoStatuses;
const std::vector<std::string> kNoNotes;
const detail::RecordReport kNoRecord;

}  // namespace

// The version compiled into the library, which an application can compare with the one in the
// header it was built against.
Version LoadedVersion() noexcept {
    return kHeaderVersion;
}

const char* OutcomeName(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::kWritten: return "written";
        case Outcome::kNotFound: return "not found";
        case Outcome::kRefusedByStatus: return "refused by status";
        case Outcome::kTransport: return "transport";
        case Outcome::kMalformedAnswer: return "malformed answer";
        case Outcome::kVersionChanged: return "version changed";
        case Outcome::kWriteFailed: return "write failed";
        case Outcome::kInterrupted: return "interrupted";
        case Outcome::kNoAttemptLeft: return "no attempt left";
        case Outcome::kCannotBeSent: return "cannot be sent";
        case Outcome::kKept: return "kept";
        case Outcome::kUpToDate: return "up to date";
    }
    // Reached only by a value that is none of the cases above. The switch has no default, so
    // compilers can warn when a new outcome lacks a name.
    return "unknown";
}

// ---------------------------------------------------------------------------

namespace {

// Both branches are const objects of one type, so the result is a reference and no record is
// copied. With 3 records, index 2 gives the last and index 3 gives kNoRecord.
const detail::RecordReport& Of(const detail::ReportData* data, std::size_t index) {
    return data != nullptr && index < data->records.size() ? data->records[index] : kNoRecord;
}

}  // namespace

Outcome RecordResult::outcome() const noexcept {
    return Of(data_, index_).outcome;
}
int RecordResult::status() const noexcept {
    return Of(data_, index_).status;
}
unsigned RecordResult::requests() const noexcept {
    return Of(data_, index_).requests;
}
unsigned RecordResult::faults() const noexcept {
    return Of(data_, index_).faults;
}
TransportFault RecordResult::transport() const noexcept {
    return Of(data_, index_).transport;
}
const std::string& RecordResult::validator() const noexcept {
    // A record without a validator and one whose validator is empty read the same to the caller.
    const auto& v = Of(data_, index_).validator;
    return v ? *v : kEmpty;
}
const std::string& RecordResult::file() const noexcept {
    return Of(data_, index_).file;
}
unsigned long long RecordResult::bytes() const noexcept {
    return Of(data_, index_).bytes;
}
const std::string& RecordResult::reason() const noexcept {
    return Of(data_, index_).reason;
}
std::string_view RecordResult::cause() const noexcept {
    // Must stay a reference: the view returned below points into this record's reason. With the
    // reason "HTTP 404: gone" and a causeLength of 8, the view is "HTTP 404"; a longer causeLength
    // is cut to the text's end.
    const detail::RecordReport& r = Of(data_, index_);
    return std::string_view(r.reason).substr(0, r.causeLength);
}
bool RecordResult::nameShared() const noexcept {
    return Of(data_, index_).nameShared;
}

// ---------------------------------------------------------------------------

Report::Report() : data_(std::make_unique<detail::ReportData>()) {}
Report::~Report() = default;
// A moved-from report has a null data_, which is why the getters below test it.
Report::Report(Report&& other) noexcept = default;
Report& Report::operator=(Report&& other) noexcept = default;

std::size_t Report::size() const noexcept {
    return data_ ? data_->records.size() : 0;
}
// The result borrows the data: it must not be used once the report is destroyed, or once a new
// run's data has replaced the old. The index is not checked here but at each read.
RecordResult Report::operator[](std::size_t i) const noexcept {
    return RecordResult(data_.get(), i);
}
std::size_t Report::written() const noexcept {
    return data_ ? data_->written : 0;
}
unsigned long long Report::requests() const noexcept {
    return data_ ? data_->requests : 0;
}
unsigned Report::rounds() const noexcept {
    return data_ ? data_->rounds : 0;
}
const std::map<int, unsigned long long>& Report::statuses() const noexcept {
    return data_ ? data_->statuses : kNoStatuses;
}
bool Report::interrupted() const noexcept {
    return data_ && data_->interrupted;
}
const std::vector<std::string>& Report::notes() const noexcept {
    return data_ ? data_->notes : kNoNotes;
}

}  // namespace tavrin::downloads
