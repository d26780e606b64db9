// HTTP exchanges run side by side on libcurl's multi interface. This folder
// alone includes libcurl: what a transfer's failure was leaves it as a
// TransportFault and a word on whether a new attempt can help.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinDownloads.h>

namespace tavrin::downloads::detail {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    bool post = false;
    std::string body;  // for a POST
    bool followRedirects = true;
};

struct HttpOutcome {
    // The transport failed: the answer did not come whole, and not because
    // the exchange ended it (abortedByUs).
    bool transportFailed = false;
    bool retryable = false;  // when transportFailed: a new attempt can help
    TransportFault fault = TransportFault::kNone;
    bool abortedByUs = false;     // OnBody returned false
    int status = 0;               // of the last response, 0 when none came
    long retryAfterSeconds = -1;  // the last response's Retry-After, -1 when absent
    std::string error;            // the transport's failure in words; never holds a header value
    std::string refusal;          // set when the client itself refused to go on (a redirect), in words
};

// One exchange's side of the conversation.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;
    // A response begins (again, after a redirect): forget its headers so far.
    virtual void OnResponse(int status) = 0;
    virtual void OnHeader(std::string_view name, std::string_view value) = 0;
    // Body bytes of the final response; false ends the exchange.
    virtual bool OnBody(const char* data, std::size_t size) = 0;
    virtual void OnDone(const HttpOutcome& outcome) = 0;
    // Asked while the exchange runs, bytes moving or not (about once a
    // second at least); false ends it as OnBody's false does.
    virtual bool KeepGoing() { return true; }
};

struct HttpClientSettings {
    unsigned parallel = 8;
    unsigned timeoutSeconds = 30;
    unsigned maxTimeSeconds = 0;        // the longest an exchange may take (0: no bound)
    unsigned long long speedLimit = 0;  // bytes a second, averaged over speedTimeSeconds (0: no bound)
    unsigned speedTimeSeconds = 30;
    unsigned maxRedirects = 5;
    // The most body bytes a second all exchanges together receive (0: no
    // cap): a transfer past the client's share waits, paused, and its
    // waiting counts toward neither the timeout nor the speed limit.
    unsigned long long maxRate = 0;
    std::string userAgent;
    std::string caFile;  // PEM certificates to trust for https (empty: the system's)
    // On a redirect to another origin, send the request's headers too.
    bool locationTrusted = false;
    // Called with each easy handle (a CURL*) before its request is sent.
    std::function<void(void*)> handleHook;
    // The proxy of http URLs and of https URLs (empty: none; the
    // environment's variables are never read) and the hosts reached without
    // one, as libcurl's CURLOPT_NOPROXY reads them.
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;
    // Called with each line of the trace (see trace.h), on the thread that
    // runs the client; `traceSecrets` shows what is masked otherwise.
    std::function<void(std::string_view)> trace;
    bool traceSecrets = false;
};

// Runs exchanges, at most `parallel` at once, over http and https only.
// Redirects of a GET are followed here, not by libcurl, so that each hop is
// checked: only to http and https, never from https to http, and to another
// origin (scheme, host or port) with no header of the request but the ones
// that say which bytes are asked for (Range, If-Range), unless
// `locationTrusted`. Not thread-safe: one thread drives it.
class HttpClient {
public:
    explicit HttpClient(const HttpClientSettings& settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues an exchange; it starts when a slot is free. The exchange must
    // outlive its OnDone.
    void Add(HttpRequest request, HttpExchange* exchange);
    // Runs until every queued exchange is done, or until `stop` says so
    // (checked at least ten times a second; exchanges still running are then
    // ended with OnDone). `tick` is called as often.
    void Run(const std::function<void()>& tick, const std::function<bool()>& stop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The header line handed to libcurl ("Name;" sends an empty value).
std::string HeaderLine(const std::string& name, const std::string& value);

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and
// the older forms); -1 when it cannot be read.
long long HttpDate(const std::string& text);

// True for a URL whose scheme is http or https (in any case).
bool IsHttpURL(std::string_view url);

// Where a redirect leads: `location` (absolute or relative) read against
// `from`. Empty when it makes no URL.
std::string RedirectTarget(const std::string& from, const std::string& location);

// True when both URLs name the same scheme, host and port (default ports
// filled in, names compared without regard to case).
bool SameOrigin(const std::string& a, const std::string& b);

// True for a header line ("Name: value" or "Name;") that goes along on a
// redirect to another origin: one that says which bytes are asked for.
bool SentToAnyOrigin(std::string_view headerLine);

}  // namespace tavrin::downloads::detail
