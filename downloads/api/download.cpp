/*
 * Starts the library's runs from its public objects and hands their results back. Both download
 * calls let the run fill a fresh ReportData and move it into the caller's report only after the
 * run has returned, so a report holds its earlier content or a new result, not a mix. Sink and
 * ServiceRequest each own their data through a pointer and copy all of it, so a copy can be
 * changed without touching its source.
 */
#include <utility>

#include "access.h"

namespace tavrin::downloads {

bool DownloadToFolder(const std::vector<Record>& records, const std::string& folder, const Settings& settings,
                      Report& report, std::string& error) {
    auto data = std::make_unique<detail::ReportData>();
    // When the run returns false, the caller's report stays as it was: what was gathered is
    // dropped together with `data`.
    if (!detail::DownloadRecords(records, folder, detail::Access::Run(settings), *data, error)) {
        return false;
    }
    detail::Access::Replace(report, std::move(data));
    return true;
}

Sink::Sink() : data_(std::make_unique<detail::SinkData>()) {}
// Defined here, where SinkData is a complete type: unique_ptr needs that to delete it, and the
// public header comes before its definition.
Sink::~Sink() = default;
Sink::Sink(const Sink& other) : data_(std::make_unique<detail::SinkData>(*other.data_)) {}
Sink& Sink::operator=(const Sink& other) {
    if (this != &other) {
        *data_ = *other.data_;
    }
    return *this;
}

void Sink::SetOpen(std::function<bool(std::size_t, std::string&)> open) {
    data_->calls.open = std::move(open);
}
void Sink::SetWrite(
    std::function<bool(std::size_t, unsigned long long, const char*, std::size_t, std::string&)> write) {
    data_->calls.write = std::move(write);
}
void Sink::SetCommit(std::function<bool(std::size_t, unsigned long long, std::string&)> commit) {
    data_->calls.commit = std::move(commit);
}
void Sink::SetAbandon(std::function<void(std::size_t)> abandon) {
    data_->calls.abandon = std::move(abandon);
}

// Returns true however the records fared; what became of them is read from the report, which is
// replaced in either case.
bool DownloadToSink(const std::vector<Record>& records, const Sink& sink, const Settings& settings, Report& report,
                    std::string& /*error*/) {
    auto data = std::make_unique<detail::ReportData>();
    detail::DownloadRecordsToSink(records, detail::Access::Calls(sink), detail::Access::Run(settings), *data);
    detail::Access::Replace(report, std::move(data));
    return true;
}

// ---------------------------------------------------------------------------

ServiceRequest::ServiceRequest() : data_(std::make_unique<detail::ServiceRequestData>()) {}
ServiceRequest::~ServiceRequest() = default;
ServiceRequest::ServiceRequest(const ServiceRequest& other)
    : data_(std::make_unique<detail::ServiceRequestData>(*other.data_)) {}
ServiceRequest& ServiceRequest::operator=(const ServiceRequest& other) {
    if (this != &other) {
        *data_ = *other.data_;
    }
    return *this;
}

void ServiceRequest::SetAccessUrls(std::vector<std::string> urls) {
    data_->urls = std::move(urls);
}
// The reference points into this request: a later SetAccessUrls changes what it shows, and it ends
// with the request.
const std::vector<std::string>& ServiceRequest::accessUrls() const noexcept {
    return data_->urls;
}
void ServiceRequest::SetBatchOptions(const Services::BatchOptions& options) {
    data_->options = options;
}
const Services::BatchOptions& ServiceRequest::batchOptions() const noexcept {
    return data_->options;
}
// Range and If-Range get no check of their own here, unlike in Settings::AddHeader. Headers are
// appended, so a name given twice makes two entries.
bool ServiceRequest::AddHeader(std::string_view name, std::string_view value) {
    return detail::AddSendableHeader(data_->headers, name, value);
}
void ServiceRequest::ClearHeaders() noexcept {
    data_->headers.clear();
}
const std::vector<std::pair<std::string, std::string>>& ServiceRequest::headers() const noexcept {
    return data_->headers;
}
void ServiceRequest::SetMaxAnswerBytes(unsigned long long n) noexcept {
    data_->maxAnswerBytes = n;
}
unsigned long long ServiceRequest::maxAnswerBytes() const noexcept {
    return data_->maxAnswerBytes;
}

bool RequestBatchAnswer(const ServiceRequest& request, const Settings& settings, std::string& answer,
                        std::string& error) {
    return detail::RequestBatchAnswer(detail::Access::Data(request), detail::Access::Run(settings), answer, error);
}

}  // namespace tavrin::downloads
