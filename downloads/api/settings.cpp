/*
 * Holds and checks the options of a run. Every setter writes into the one RunSettings that the
 * download calls later read through Access, and getters return what was stored, which may differ
 * from what was passed where a value is clamped. Setters that return bool check first and leave
 * the earlier value in place when they refuse; the others take their argument without reporting
 * anything. Copies are deep, so a changed copy does not affect the settings it came from.
 */
#include <algorithm>
#include <utility>

#include "access.h"
#include "files/file_names.h"
#include "policy/request_rules.h"
#include "text/ascii.h"

namespace tavrin::downloads {

namespace {

// The most further attempts taken: a record's count of faults stays small.
constexpr unsigned kMaxRetries = 1000;

// Compares against ASCII ranges instead of calling isalnum, whose answer depends on the locale and
// which is undefined for negative char values. Slashes and backslashes fail, so a prefix cannot
// lead into another folder.
bool IsPrefixChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

// Shared by Settings and ServiceRequest, so both apply one rule for what may be sent. A refused
// header leaves the list untouched.
bool detail::AddSendableHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name,
                               std::string_view value) {
    if (!IsSendableHeader(name, value)) {
        return false;
    }
    // The views may point at storage that ends with the caller's statement, so the text is copied.
    headers.emplace_back(std::string(name), std::string(value));
    return true;
}

Settings::Settings() : data_(std::make_unique<detail::SettingsData>()) {}
Settings::~Settings() = default;
// The callbacks are copied too, but whatever they capture by reference or pointer is then shared
// by both settings.
Settings::Settings(const Settings& other) : data_(std::make_unique<detail::SettingsData>(*other.data_)) {}
Settings& Settings::operator=(const Settings& other) {
    if (this != &other) {
        *data_ = *other.data_;
    }
    return *this;
}

// Stored as given, zero included, as are the other range limits below; code reading them has to
// deal with every value.
void Settings::SetMaxRanges(unsigned long long n) noexcept {
    data_->run.maxRanges = n;
}
unsigned long long Settings::maxRanges() const noexcept {
    return data_->run.maxRanges;
}
void Settings::SetMaxRangeValueLength(unsigned long long n) noexcept {
    data_->run.maxRangeValueLength = n;
}
unsigned long long Settings::maxRangeValueLength() const noexcept {
    return data_->run.maxRangeValueLength;
}
void Settings::SetMaxRangeSize(unsigned long long n) noexcept {
    data_->run.maxRangeSize = n;
}
unsigned long long Settings::maxRangeSize() const noexcept {
    return data_->run.maxRangeSize;
}
void Settings::SetCoalesce(bool on) noexcept {
    data_->run.coalesce = on;
}
bool Settings::coalesce() const noexcept {
    return data_->run.coalesce;
}
void Settings::SetCoalesceGap(unsigned long long n) noexcept {
    data_->run.coalesceGap = n;
}
unsigned long long Settings::coalesceGap() const noexcept {
    return data_->run.coalesceGap;
}

// Zero becomes 1, and parallel() then returns 1.
void Settings::SetParallel(unsigned n) noexcept {
    data_->run.parallel = std::max(1U, n);
}
unsigned Settings::parallel() const noexcept {
    return data_->run.parallel;
}
// Clamped from above only: 5000 is stored as 1000, while 0 stays 0 and means no further attempts.
void Settings::SetRetries(unsigned n) noexcept {
    data_->run.retries = std::min(n, kMaxRetries);
}
unsigned Settings::retries() const noexcept {
    return data_->run.retries;
}
void Settings::SetMaxRetryWaitSeconds(unsigned seconds) noexcept {
    data_->run.maxRetryWaitSeconds = seconds;
}
unsigned Settings::maxRetryWaitSeconds() const noexcept {
    return data_->run.maxRetryWaitSeconds;
}
// Zero is raised to 1 here, whereas SetMaxTimeSeconds below stores zero as it is.
void Settings::SetTimeoutSeconds(unsigned seconds) noexcept {
    data_->run.timeoutSeconds = std::max(1U, seconds);
}
unsigned Settings::timeoutSeconds() const noexcept {
    return data_->run.timeoutSeconds;
}
void Settings::SetMaxTimeSeconds(unsigned seconds) noexcept {
    data_->run.maxTimeSeconds = seconds;
}
unsigned Settings::maxTimeSeconds() const noexcept {
    return data_->run.maxTimeSeconds;
}
void Settings::SetSpeedLimit(unsigned long long bytesPerSecond) noexcept {
    data_->run.speedLimit = bytesPerSecond;
}
unsigned long long Settings::speedLimit() const noexcept {
    return data_->run.speedLimit;
}
// Not checked against the speed limit, so the two can be set in either order.
void Settings::SetSpeedTimeSeconds(unsigned seconds) noexcept {
    data_->run.speedTimeSeconds = seconds;
}
unsigned Settings::speedTimeSeconds() const noexcept {
    return data_->run.speedTimeSeconds;
}

void Settings::SetMaxRate(unsigned long long bytesPerSecond) noexcept {
    data_->run.maxRate = bytesPerSecond;
}
unsigned long long Settings::maxRate() const noexcept {
    return data_->run.maxRate;
}

// The text is not parsed here, so a malformed URL is not reported by this call; the same holds for
// the other proxy setters.
void Settings::SetHttpProxy(std::string url) {
    data_->run.httpProxy = std::move(url);
}
// Refers to the stored string: a later SetHttpProxy changes what the caller sees through it.
const std::string& Settings::httpProxy() const noexcept {
    return data_->run.httpProxy;
}
void Settings::SetHttpsProxy(std::string url) {
    data_->run.httpsProxy = std::move(url);
}
const std::string& Settings::httpsProxy() const noexcept {
    return data_->run.httpsProxy;
}
void Settings::SetNoProxy(std::string hosts) {
    data_->run.noProxy = std::move(hosts);
}
const std::string& Settings::noProxy() const noexcept {
    return data_->run.noProxy;
}

void Settings::SetMaxRedirects(unsigned n) noexcept {
    data_->run.maxRedirects = n;
}
unsigned Settings::maxRedirects() const noexcept {
    return data_->run.maxRedirects;
}
void Settings::SetLocationTrusted(bool on) noexcept {
    data_->run.locationTrusted = on;
}
bool Settings::locationTrusted() const noexcept {
    return data_->run.locationTrusted;
}
// False means the header was not added, either for its name or because it cannot be sent. A
// transfer writes Range and If-Range lines itself, and one added here would apply to every record
// alike: "Range" with "bytes=0-99" is refused even though it is well formed.
bool Settings::AddHeader(std::string_view name, std::string_view value) {
    // Which bytes are asked for is each record's, and which version the run's.
    if (detail::IEquals(name, "Range") || detail::IEquals(name, "If-Range")) {
        return false;
    }
    return detail::AddSendableHeader(data_->run.headers, name, value);
}
// Empties only the headers added through AddHeader; the user agent is a field of its own and
// stays.
void Settings::ClearHeaders() noexcept {
    data_->run.headers.clear();
}
const std::vector<std::pair<std::string, std::string>>& Settings::headers() const noexcept {
    return data_->run.headers;
}
void Settings::SetCaFile(std::string path) {
    data_->run.caFile = std::move(path);
}
const std::string& Settings::caFile() const noexcept {
    return data_->run.caFile;
}
void Settings::SetUserAgent(std::string userAgent) {
    data_->run.userAgent = std::move(userAgent);
}
const std::string& Settings::userAgent() const noexcept {
    return data_->run.userAgent;
}

// Takes 2 to 64 characters, a dot first and the rest from IsPrefixChar's set: ".part-" is
// accepted, "part" lacks the dot and "." is too short. On refusal the earlier prefix stays.
bool Settings::SetTempFilePrefix(std::string_view prefix) {
    // The size is tested first because front() on an empty view is undefined.
    if (prefix.size() < 2 || prefix.size() > 64 || prefix.front() != '.' ||
        !std::all_of(prefix.begin(), prefix.end(), IsPrefixChar)) {
        return false;
    }
    data_->run.tempStem = std::string(prefix);
    return true;
}
const std::string& Settings::tempFilePrefix() const noexcept {
    return data_->run.tempStem;
}
void Settings::SetSyncFiles(bool on) noexcept {
    data_->run.sync = on;
}
bool Settings::syncFiles() const noexcept {
    return data_->run.sync;
}

// Parses the template only to find out whether it is valid; the parsed form is dropped and the
// text is what is stored. A bad template is thus reported here, before a run starts.
bool Settings::SetFileNameTemplate(std::string_view nameTemplate, std::string* why) {
    detail::NameTemplate checked;
    std::string reason;
    if (!checked.Parse(nameTemplate, reason)) {
        // The reason is optional for the caller, and `why` is left untouched when the template is
        // accepted.
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    }
    data_->run.nameTemplate = std::string(nameTemplate);
    return true;
}
const std::string& Settings::fileNameTemplate() const noexcept {
    return data_->run.nameTemplate;
}

void Settings::SetNoClobber(bool on) noexcept {
    data_->run.noClobber = on;
}
bool Settings::noClobber() const noexcept {
    return data_->run.noClobber;
}

// When on, a completed file is closed with the time from the answer's Last-Modified; without a
// readable one, no time is passed on.
void Settings::SetRemoteTime(bool on) noexcept {
    data_->run.remoteTime = on;
}
bool Settings::remoteTime() const noexcept {
    return data_->run.remoteTime;
}

void Settings::SetResume(bool on) noexcept {
    data_->run.resume = on;
}
bool Settings::resume() const noexcept {
    return data_->run.resume;
}

// Replaces any earlier callback, as do the setters below. What it captures by reference must live
// as long as these settings, or a copy of them, are used for a run.
void Settings::SetProgress(std::function<void(const Progress&)> progress) {
    data_->run.progress = std::move(progress);
}
void Settings::SetCancelCheck(std::function<bool()> cancelled) {
    data_->run.cancelled = std::move(cancelled);
}
void Settings::SetHandleHook(std::function<void(void*)> hook) {
    data_->run.handleHook = std::move(hook);
}
void Settings::SetTrace(std::function<void(std::string_view line)> trace) {
    data_->run.trace = std::move(trace);
}
// Independent of SetTrace: setting or replacing the trace callback leaves this flag as it was.
void Settings::SetTraceSecrets(bool on) noexcept {
    data_->run.traceSecrets = on;
}
bool Settings::traceSecrets() const noexcept {
    return data_->run.traceSecrets;
}

}  // namespace tavrin::downloads
