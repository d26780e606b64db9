// TavrinDownloads: the records of a batch answer downloaded into files.
//
// The companion library of TavrinURLServices carries a batch answer's records
// (TavrinURLServices<std::string>::DecodeBatchAnswer) to checked bytes on disk:
// the records are merged into requests that common HTTP servers serve as asked
// (MergeBatchAnswer under the limits of Settings), fetched side by side over
// HTTP and HTTPS (libcurl), each answer split back into the records' bytes as
// it streams (RangeAnswerSplitter), and what is missing asked for again in
// bounded rounds. Every record's bytes are of one version of its resource
// (the first answer's validator, sent as If-Range afterwards), and land in
// the folder under their final names only once complete and checked.
//
// What holds for every call below:
// - Outside input (the records, the servers' answers, the service's answer)
//   never changes which file is written: file names are made from the
//   records' texts so that none leaves the folder, and nothing is followed
//   through a link planted in it. Every wait is bounded (Settings' time
//   bounds, retries and rounds).
// - Threads: DownloadToFolder, DownloadToSink and RequestBatchAnswer run on
//   the calling thread and return when done. The callbacks of Settings
//   (progress, cancel check, handle hook, trace) and of a Sink are called on
//   that thread, one at a time, never after the call returned.
//   DownloadToFolder's files are made, written and named on a thread of the
//   library's own, started and joined within each call, with every signal
//   blocked; it calls no callback. Calls on other threads may run at the same
//   time with objects of their own; two downloads into one folder at once,
//   in one process, need distinct temporary-file prefixes. An object is not
//   changed while a call reads it. libcurl is set up (curl_global_init) on
//   the first call; an application that uses libcurl itself sets it up
//   before it starts threads, as libcurl asks.
// - Signals: the library installs no signal handler and asks libcurl for
//   none (CURLOPT_NOSIGNAL). An application that stops a run on SIGINT sets
//   a flag in its own handler and reads it in the cancel check. Writes to a
//   connection the server closed may raise SIGPIPE under TLS: a program
//   ignores SIGPIPE, as network programs do.
// - Words: every reason is in plain words and names no option of any
//   program; it may quote outside text only in printable ASCII, cut short.
// - Memory: a failure to allocate throws (std::bad_alloc and the like);
//   nothing else throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TavrinDownloadsVersion.h"
#include "TavrinURLServices.h"

#if defined(_WIN32)
#if defined(TAVRIN_DOWNLOADS_BUILDING)
#define TAVRIN_DOWNLOADS_API __declspec(dllexport)
#else
#define TAVRIN_DOWNLOADS_API __declspec(dllimport)
#endif
#else
#define TAVRIN_DOWNLOADS_API __attribute__((visibility("default")))
#endif

namespace tavrin::downloads {

namespace detail {
struct SettingsData;
struct SinkData;
struct ReportData;
struct ServiceRequestData;
struct Access;
}  // namespace detail

using Services = TavrinURLServices<std::string>;
// One record of a batch answer, as DecodeBatchAnswer gives it.
using Record = Services::DynamicURLOnObject;

// The version of the companion library actually loaded (kHeaderVersion of
// TavrinDownloadsVersion.h is that of these headers).
[[nodiscard]] TAVRIN_DOWNLOADS_API Version LoadedVersion() noexcept;

// What became of a record. New values only at the end.
enum class Outcome : std::uint8_t {
    kWritten = 0,          // its bytes are in its file, under its final name
    kNotFound = 1,         // the server answered 404 or 410
    kRefusedByStatus = 2,  // another status no new attempt changes (or 408, 429, 5xx past the retries)
    kTransport = 3,        // the connection or the transfer failed (transport() says how)
    kMalformedAnswer = 4,  // the answer was not as asked (its ranges, framing, sizes or encoding)
    kVersionChanged = 5,   // the resource changed more than once during the run
    kWriteFailed = 6,      // its file could not be made, written, flushed or named
    kInterrupted = 7,      // the run was cancelled before its file was in place
    kNoAttemptLeft = 8,    // still missing when the rounds ran out
    kCannotBeSent = 9,     // its URL is not http or https, or a header of it cannot be sent
    kKept = 10,            // a file of its name was there and, asked not to replace one, the run kept it
    kUpToDate = 11,        // resuming: an earlier run's file holds its bytes, of its resource's current version
};

// The outcome's name ("written", "not found", ...); "unknown" for another value.
[[nodiscard]] TAVRIN_DOWNLOADS_API const char* OutcomeName(Outcome outcome) noexcept;

// What ended a record's last attempt on the transport's side. New values
// only at the end.
enum class TransportFault : std::uint8_t {
    kNone = 0,                  // an answer came (or the attempt ended for another reason)
    kStalled = 1,               // no byte moved for the timeout, or no connection within it
    kTooSlow = 2,               // slower than the speed limit over the speed time
    kPastMaxTime = 3,           // longer than the max time
    kConnectionRefused = 4,     // the server refused the connection
    kUntrustedCertificate = 5,  // the server's certificate is not trusted (the cause begins
                                // "the server's certificate is not trusted")
    kRedirectRefused = 6,       // a redirect to no usable URL, to another scheme, or from https to http
    kTooManyRedirects = 7,      // more redirects than the max redirects
    kCancelled = 8,             // the cancel check said so
    kOther = 9,                 // another failure; the cause gives the transport's words
};

// How far a run has come, for a progress display.
struct Progress {
    unsigned long long bytes = 0;       // record bytes received; never goes back
    unsigned long long totalBytes = 0;  // what the records' closed ranges add up to (0: not known)
    std::size_t recordsSettled = 0;     // written or failed; goes back when a changed resource is asked again
    std::size_t records = 0;            // of the run
};

// What a download is asked to do. Defaults are those that every common HTTP
// server serves as asked. Values are taken as given, but where a comment
// says otherwise; a setter that can refuse says so by returning false (and
// changes nothing then).
class TAVRIN_DOWNLOADS_API Settings {
public:
    Settings();
    ~Settings();
    // Copied, also where it is moved from (which then stays as it was).
    Settings(const Settings& other);
    Settings& operator=(const Settings& other);

    // ---- Merging (MergeOptions of the core library; 0: no limit).
    // Most ranges in one request (10: one common server silently keeps only
    // the first 10), the longest Range value with "bytes=" (4000), the most
    // bytes one request spans (0), touching and overlapping ranges asked as
    // one (on), and ranges within this many bytes too (0).
    void SetMaxRanges(unsigned long long n) noexcept;
    unsigned long long maxRanges() const noexcept;
    void SetMaxRangeValueLength(unsigned long long n) noexcept;
    unsigned long long maxRangeValueLength() const noexcept;
    void SetMaxRangeSize(unsigned long long n) noexcept;
    unsigned long long maxRangeSize() const noexcept;
    void SetCoalesce(bool on) noexcept;
    bool coalesce() const noexcept;
    void SetCoalesceGap(unsigned long long n) noexcept;
    unsigned long long coalesceGap() const noexcept;

    // ---- Transfers.
    // Transfers at once (8; 0 is taken as 1), further attempts of a record
    // after a fault (3; at most 1000), and the longest wait between rounds
    // that a server's Retry-After is honoured with, in seconds (30).
    void SetParallel(unsigned n) noexcept;
    unsigned parallel() const noexcept;
    void SetRetries(unsigned n) noexcept;
    unsigned retries() const noexcept;
    void SetMaxRetryWaitSeconds(unsigned seconds) noexcept;
    unsigned maxRetryWaitSeconds() const noexcept;
    // Seconds to connect, and with no byte moving, before an attempt fails
    // (30; 0 is taken as 1); the longest one transfer may take (0: no bound);
    // bytes a second below which a transfer fails (1; 0: none), measured
    // over this many seconds (0: the timeout).
    void SetTimeoutSeconds(unsigned seconds) noexcept;
    unsigned timeoutSeconds() const noexcept;
    void SetMaxTimeSeconds(unsigned seconds) noexcept;
    unsigned maxTimeSeconds() const noexcept;
    void SetSpeedLimit(unsigned long long bytesPerSecond) noexcept;
    unsigned long long speedLimit() const noexcept;
    void SetSpeedTimeSeconds(unsigned seconds) noexcept;
    unsigned speedTimeSeconds() const noexcept;
    // The most bytes a second the whole run receives, all its transfers
    // together (0, the default: no cap). A transfer past the run's share
    // waits, and its waiting counts toward neither the timeout nor the speed
    // limit (the max time still bounds it). Bytes are measured as they
    // arrive, averaged over a tenth of a second.
    void SetMaxRate(unsigned long long bytesPerSecond) noexcept;
    unsigned long long maxRate() const noexcept;

    // ---- Requests.
    // Redirects followed per download, over http and https only and never
    // from https to http (5); whether a redirect to another scheme, host or
    // port gets the download headers too (off: only Range and If-Range).
    void SetMaxRedirects(unsigned n) noexcept;
    unsigned maxRedirects() const noexcept;
    void SetLocationTrusted(bool on) noexcept;
    bool locationTrusted() const noexcept;
    // A header added to every download request (an empty value is sent
    // empty). False, and nothing added, when the name is not an HTTP token,
    // the value holds a line break or another control character, or the
    // header frames the message or names the host (Host, Content-Length,
    // Transfer-Encoding, Connection, Upgrade, TE, Trailer, Expect, Keep-Alive,
    // Proxy-Connection), or is Range or If-Range: which bytes are asked for
    // is each record's, and which version of them the run's.
    bool AddHeader(std::string_view name, std::string_view value);
    void ClearHeaders() noexcept;
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept;
    // PEM certificates trusted for https instead of the system's (empty: the system's).
    void SetCaFile(std::string path);
    const std::string& caFile() const noexcept;
    // The User-Agent sent ("tavrin-downloads/VERSION"; empty: none).
    void SetUserAgent(std::string userAgent);
    const std::string& userAgent() const noexcept;
    // The proxy that http URLs, and the one that https URLs (through
    // CONNECT), are asked through, each hop of a redirect by its own scheme:
    // "[scheme://][user:password@]host[:port]" as libcurl reads a proxy
    // (http, https, socks4, socks4a, socks5, socks5h; no scheme: http).
    // Empty (the default): none. The environment's proxy variables are never
    // read: an application that honours them passes them here.
    void SetHttpProxy(std::string url);
    const std::string& httpProxy() const noexcept;
    void SetHttpsProxy(std::string url);
    const std::string& httpsProxy() const noexcept;
    // The hosts reached without a proxy, as libcurl's CURLOPT_NOPROXY reads
    // them: names (each also its subdomains), addresses or CIDR ranges,
    // separated by commas; "*": every host (empty: none).
    void SetNoProxy(std::string hosts);
    const std::string& noProxy() const noexcept;

    // ---- Files.
    // Temporary files are named PREFIX-PID-INDEX.part in the folder while
    // they are written (".tavrin-downloads"). At the start of a run, such
    // files of this prefix that processes no longer alive left are removed.
    // False unless the prefix begins with "." and holds only letters,
    // digits, ".", "_" and "-" (at most 64 bytes), so that it never names a
    // record's file nor leaves the folder.
    bool SetTempFilePrefix(std::string_view prefix);
    const std::string& tempFilePrefix() const noexcept;
    // Flush the files to disk before they take their final names (on).
    void SetSyncFiles(bool on) noexcept;
    bool syncFiles() const noexcept;
    // The records' file names, from a template of their fields. Empty (the
    // default): SOURCE_BOID_TYPE_ELEMENT_vVERSION.EXT, its empty parts left
    // out, EXT the extension of the record's filename ("record" when nothing
    // is left). Placeholders: {source} {boid} {filename} {stem} (the
    // filename without its extension) {ext} {format} {version} {type}
    // {element} {hash} (8 hex digits of the record's fields); "{{" and "}}"
    // stand for braces. Every value is made safe for a name (see
    // DownloadToFolder). False, with `why` when given, for a template that
    // holds "/" or "\" (it would name a folder), an unknown placeholder, an
    // unmatched brace, or no placeholder (every record would have one name).
    bool SetFileNameTemplate(std::string_view nameTemplate, std::string* why = nullptr);
    const std::string& fileNameTemplate() const noexcept;
    // Never replace a file that exists (off: a record's file replaces what
    // has its name, never following a link). A record whose name is taken
    // when the run starts is not fetched; one whose name is taken by the time
    // its file is complete drops its bytes; either is kKept, and whatever
    // holds the name (a file, a link, a folder) stays as it was.
    void SetNoClobber(bool on) noexcept;
    bool noClobber() const noexcept;
    // A file takes the time its answer's Last-Modified gives, as its
    // modification and access times (off: the time it was written; also when
    // the answer gives none, or one that cannot be read).
    void SetRemoteTime(bool on) noexcept;
    bool remoteTime() const noexcept;
    // Continue the runs that filled the folder (off), as wget2's -c and
    // curl's -C - do. The folder keeps a small state file (PREFIX-state, see
    // SetTempFilePrefix): for each file a resuming run wrote, the record it
    // is of (its fields, not its URL, which a service signs anew), its
    // length and time, and the version of its resource it was checked
    // against. A later resuming run
    // - asks each resource whose records' files are complete whether it is
    //   still that version (one request of its first byte a resource, under
    //   If-None-Match for a strong ETag: "304 Not Modified" brings no body
    //   byte); its records are then kUpToDate, not fetched again; those of
    //   a changed resource are fetched and replace their files;
    // - keeps, as kKept (not replaced, and said in its reason), a file whose
    //   length or time is not what the state gives: it was edited since;
    // - fetches, as without resuming, a record the state knows nothing of,
    //   or whose version no validator names;
    // - goes on from the first bytes a run left of a record (interrupted,
    //   past its retries or its max time), kept in PREFIX-resume-NAME.part:
    //   only the rest is asked for, with If-Range of their version (an
    //   answer of another version replaces them whole).
    // The state file is outside input: one that cannot be read as this
    // library writes it is not used (Report::notes says why). Resuming is the
    // folder's: without it the state is neither read nor written, and a
    // record not written leaves no file. Within a run, resuming or not, a
    // record's new attempt after a fault asks only for the bytes it lacks
    // (into a folder: DownloadToSink's records are asked again whole).
    void SetResume(bool on) noexcept;
    bool resume() const noexcept;

    // ---- Callbacks (none by default), all on the calling thread.
    // Called at most every 100 ms while the run goes on, and once at its end.
    void SetProgress(std::function<void(const Progress&)> progress);
    // Polled at least every 100 ms (between rounds too); once it returns
    // true, the run ends: transfers are stopped, complete files still take
    // their names, and every record not in place is interrupted.
    void SetCancelCheck(std::function<bool()> cancelled);
    // Called with each libcurl easy handle (a CURL*) before its request is
    // sent (once a request: a redirect's hops keep the handle's options),
    // after the library set its own options: for the application's TLS,
    // proxy, resolve and authentication options. It must not set the
    // URL, the headers, the callbacks, CURLOPT_PRIVATE nor the redirect,
    // protocol or time options, on which the library's checks rely.
    void SetHandleHook(std::function<void(void* easyHandle)> hook);
    // Called with each line of a trace of the HTTP exchanges (none by
    // default), without its line end: "[N] > " a request line or header
    // sent, "[N] < " a status line or header received, "[N] * " a note (the
    // URL asked and the proxy, a failure), N the exchange's number in the
    // call. What may be a secret is masked as "***": the query values whose
    // names speak of a signature, token, key, password, secret, session,
    // credentials or authentication ("sgn", "sig", "X-Amz-Signature"...) and
    // a URL's password (a proxy's too), and the values of every header but
    // those known to carry none (Range, If-Range, Host, User-Agent, Accept,
    // the Content- and validator headers, Date, Location's URL masked,
    // Retry-After, Server and the like): Authorization, Cookie,
    // Proxy-Authorization and an application's own headers are masked.
    // Outside text is shown as printable ASCII (\xHH), cut after 2000 bytes.
    void SetTrace(std::function<void(std::string_view line)> trace);
    // The trace shows what it masks otherwise (off).
    void SetTraceSecrets(bool on) noexcept;
    bool traceSecrets() const noexcept;

private:
    friend struct detail::Access;
    std::unique_ptr<detail::SettingsData> data_;
};

// What became of one record: a view into its Report, valid while the
// report lives and is not assigned to.
class TAVRIN_DOWNLOADS_API RecordResult {
public:
    Outcome outcome() const noexcept;
    // The status of the last answer that concerned it (0: none came).
    int status() const noexcept;
    // HTTP requests that asked for its bytes.
    unsigned requests() const noexcept;
    // Attempts that failed with a fault (counted toward the retries).
    unsigned faults() const noexcept;
    TransportFault transport() const noexcept;
    // The version its bytes were checked against ("ETag ..." or
    // "Last-Modified ..."; empty when the server gave none).
    const std::string& validator() const noexcept;
    // The path of its file (empty unless written or kept, and for a sink's
    // record) and the bytes written to it (0 when kept).
    const std::string& file() const noexcept;
    unsigned long long bytes() const noexcept;
    // Why it was not written, in words (empty when written). reason() is
    // cause() followed by a note on the attempts: " (N attempts)" when the
    // faults used up the retries, " (no attempt left)" when the rounds ran out.
    const std::string& reason() const noexcept;
    std::string_view cause() const noexcept;
    // Another record of the run would have had its name: its name carries
    // "~HASH", a hash of its own fields (before the extension).
    bool nameShared() const noexcept;

private:
    friend class Report;
    RecordResult(const detail::ReportData* data, std::size_t index) noexcept : data_(data), index_(index) {}
    const detail::ReportData* data_;
    std::size_t index_;
};

// The result of a run: one RecordResult per record, in order, and the totals.
class TAVRIN_DOWNLOADS_API Report {
public:
    Report();
    ~Report();
    // A moved-from report holds no record.
    Report(Report&& other) noexcept;
    Report& operator=(Report&& other) noexcept;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    std::size_t size() const noexcept;
    // Record i; past size(), a result of no record (kNoAttemptLeft, empty texts).
    RecordResult operator[](std::size_t i) const noexcept;
    std::size_t written() const noexcept;  // records written
    unsigned long long requests() const noexcept;
    unsigned rounds() const noexcept;
    // Answers by HTTP status; 0: a transfer that got no answer.
    const std::map<int, unsigned long long>& statuses() const noexcept;
    // The cancel check ended the run.
    bool interrupted() const noexcept;
    // What the run says beside its records, in words: a state file it could
    // not use or write (Settings::SetResume), and why.
    const std::vector<std::string>& notes() const noexcept;

private:
    friend struct detail::Access;
    std::unique_ptr<detail::ReportData> data_;
};

// Downloads every record into `folder` (made with its missing parents):
// each record's bytes into its own file, named from its fields (see
// Settings::SetFileNameTemplate). A name keeps UTF-8 as it is and escapes
// as %XX only what is unsafe in a name: "/", "\", control characters, the
// bytes : * ? " < > | that common file systems refuse, "%", bytes that are
// not UTF-8, and a "." that begins the name or follows another "."; it is
// cut at 200 bytes (its extension kept, a hash of the whole added). A name
// depends on the record's fields alone: records of one run whose names would
// be equal each take "~HASH" of their own fields, never their place in the
// batch (RecordResult::nameShared). True with `report` replaced; false with
// `error` (naming the folder), and `report` untouched, only when nothing
// could start: the folder cannot be made or opened.
[[nodiscard]] TAVRIN_DOWNLOADS_API bool DownloadToFolder(const std::vector<Record>& records, const std::string& folder,
                                                         const Settings& settings, Report& report, std::string& error);

// The application's own destination for the records' bytes, for
// DownloadToSink: four callbacks, each given the record's index in the
// records downloaded. Every call comes on the thread that called
// DownloadToSink, one at a time, never after it returned. For each record
// the calls come in this order: Open, then Writes, then Commit once every
// byte was written and checked (no Write of that opening follows it), or
// Abandon. A record may be opened again after an Abandon (a fault asked it
// again, a changed resource restarts it). Abandon may also follow a Commit:
// when the resource changed during the run, the committed bytes are of a
// version the run gave up, and the record is opened again. A callback not
// set accepts (and keeps nothing).
class TAVRIN_DOWNLOADS_API Sink {
public:
    Sink();
    ~Sink();
    // Copied, also where it is moved from (which then stays as it was).
    Sink(const Sink& other);
    Sink& operator=(const Sink& other);

    // The record's bytes are about to come. False refuses them: the record
    // fails (kWriteFailed), with `error` in its reason.
    void SetOpen(std::function<bool(std::size_t record, std::string& error)> open);
    // Bytes of the record at `offset` within its bytes, in any order (the
    // parts of an answer come as the server sends them). False fails the
    // record (kWriteFailed, with `error` in its reason); it is then abandoned
    // and no other record is affected.
    void SetWrite(std::function<bool(std::size_t record, unsigned long long offset, const char* data, std::size_t size,
                                     std::string& error)>
                      write);
    // The record's `length` bytes are all written and checked against what
    // it asked: they may be made final. False fails the record (kWriteFailed,
    // with `error`), which is then abandoned.
    void SetCommit(std::function<bool(std::size_t record, unsigned long long length, std::string& error)> commit);
    // What was written (or committed) for the record is to be forgotten: it
    // failed, was interrupted, or is to be asked again.
    void SetAbandon(std::function<void(std::size_t record)> abandon);

private:
    friend struct detail::Access;
    std::unique_ptr<detail::SinkData> data_;
};

// Downloads every record into `sink`, as DownloadToFolder does into files,
// with the same checks, rounds and bounds: a record is written once its
// Commit accepted it. The report names no file. True with `report` replaced;
// false with `error`, and `report` untouched, only when nothing could start
// (no such case today: it is kept for the future).
[[nodiscard]] TAVRIN_DOWNLOADS_API bool DownloadToSink(const std::vector<Record>& records, const Sink& sink,
                                                       const Settings& settings, Report& report, std::string& error);

// The service's batch request: the access URLs, the request's options and
// the headers that go with it only (the service's authentication).
class TAVRIN_DOWNLOADS_API ServiceRequest {
public:
    ServiceRequest();
    ~ServiceRequest();
    // Copied, also where it is moved from (which then stays as it was).
    ServiceRequest(const ServiceRequest& other);
    ServiceRequest& operator=(const ServiceRequest& other);

    void SetAccessUrls(std::vector<std::string> urls);
    const std::vector<std::string>& accessUrls() const noexcept;
    void SetBatchOptions(const Services::BatchOptions& options);
    const Services::BatchOptions& batchOptions() const noexcept;
    // As Settings::AddHeader, but for Range and If-Range, which it takes.
    bool AddHeader(std::string_view name, std::string_view value);
    void ClearHeaders() noexcept;
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept;
    // The longest answer taken (256 MiB).
    void SetMaxAnswerBytes(unsigned long long n) noexcept;
    unsigned long long maxAnswerBytes() const noexcept;

private:
    friend struct detail::Access;
    std::unique_ptr<detail::ServiceRequestData> data_;
};

// POSTs the batch request to its request URL (and nowhere else: no redirect
// is followed), with the settings' time bound, certificates, user agent,
// cancel check and handle hook; transport faults, 408, 429 and 5xx are
// asked again up to the settings' retries. True with the answer's text;
// false with a reason that quotes no header value.
[[nodiscard]] TAVRIN_DOWNLOADS_API bool RequestBatchAnswer(const ServiceRequest& request, const Settings& settings,
                                                           std::string& answer, std::string& error);

}  // namespace tavrin::downloads
