/*
 * Runs HTTP transfers side by side on one libcurl multi handle, all on the thread that calls Run.
 * A request waits in a queue until fewer than settings.parallel transfers are running; Start then
 * sets up an easy handle, and libcurl's callbacks pass status, headers and body to the request's
 * HttpExchange as they arrive. Finish takes the transfer down, keeps the easy handle for reuse and
 * calls OnDone last. OnDone may queue more work through Add, which the loop in Run picks up. The
 * caller keeps each exchange alive until its OnDone has returned.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

namespace tavrin_tool::download {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 127 can be, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Only the back sheds line ends, because libcurl hands over each header line with its CR LF.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Only http and https, for the first request and for every redirect.
void RestrictProtocols(CURL* easy) {
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    // Older libcurl lacks the options that take names and needs a bit mask.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

struct GlobalInit {
    GlobalInit() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl cannot be initialised");
        }
    }
    ~GlobalInit() { curl_global_cleanup(); }
};

}  // namespace

bool IsHttpURL(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = url.substr(0, colon);
    return IEquals(scheme, "http") || IEquals(scheme, "https");
}

struct HttpClient::Impl {
    // One transfer under way. libcurl keeps raw pointers to it, so it lives behind a unique_ptr
    // and stays at one address while the vector grows.
    struct Running {
        HttpClient::Impl* owner = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        HttpRequest request;
        HttpExchange* exchange = nullptr;
        HttpOutcome outcome;
        bool aborted = false;
        // The limit that ProgressCallback found exceeded; Finish uses it to report a timeout
        // instead of libcurl's abort code.
        HttpOutcome::Bound bound = HttpOutcome::Bound::kNone;
        // No real count is -1, so the first progress call counts as movement and starts the stall
        // clock.
        curl_off_t lastCount = -1;
        std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
        // Members initialise in declared order, so lastChange has to stay above start and
        // windowStart.
        std::chrono::steady_clock::time_point start = lastChange;
        std::chrono::steady_clock::time_point windowStart = lastChange;  // of the speed check
        curl_off_t windowCount = 0;
    };

    HttpClientSettings settings;
    CURLM* multi = nullptr;
    std::deque<std::pair<HttpRequest, HttpExchange*>> queue;
    std::vector<std::unique_ptr<Running>> running;
    std::vector<CURL*> idle;  // easy handles kept for reuse

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* r = static_cast<Running*>(user);
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        // Each answer opens with a status line, redirects and interim 1xx answers included, so
        // OnResponse can come several times in one transfer; outcome keeps the last status.
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            const auto space = line.find(' ');
            int status = 0;
            if (space != std::string_view::npos) {
                // Reads up to three digits after the first space: "HTTP/1.1 206 Partial" builds 2,
                // 20, 206. A character that is no digit makes the status 0.
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') {
                        status = 0;
                        break;
                    }
                    status = status * 10 + (line[i] - '0');
                }
            }
            r->outcome.status = status;
            r->exchange->OnResponse(status);
            return n;
        }
        const auto colon = line.find(':');
        // Splitting at the first colon leaves later ones, as in a time of day, in the value. The
        // blank line that ends the headers has no colon and is not passed on.
        if (colon != std::string_view::npos && colon > 0) {
            r->exchange->OnHeader(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        return n;
    }

    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* r = static_cast<Running*>(user);
        const std::size_t n = size * count;
        if (!r->exchange->OnBody(data, n)) {
            // Remembers that the exchange chose to stop, since libcurl itself will report a write
            // error.
            r->aborted = true;
            return 0;  // any count but n ends the transfer
        }
        return n;
    }

    // A transfer that moves no byte, either way, for the timeout has stalled
    // (libcurl's own low-speed check averages over seconds and reacts late).
    static int ProgressCallback(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* r = static_cast<Running*>(user);
        const curl_off_t count = downloaded + uploaded;
        const auto now = std::chrono::steady_clock::now();
        const HttpClientSettings& s = r->owner->settings;
        // start is never moved, so this bounds the whole transfer, connecting and redirects
        // included; 0 turns it off.
        if (s.maxTimeSeconds > 0 && now - r->start >= std::chrono::seconds(s.maxTimeSeconds)) {
            r->bound = HttpOutcome::Bound::kMaxTime;
            return 1;
        }
        // Windows follow one another rather than slide: with a limit of 1000 and 30 seconds, each
        // must move 30000 bytes, and 29999 end the transfer.
        if (s.speedLimit > 0 && now - r->windowStart >= std::chrono::seconds(s.speedTimeSeconds)) {
            const auto moved = static_cast<unsigned long long>(count - r->windowCount);
            if (moved < s.speedLimit * s.speedTimeSeconds) {
                r->bound = HttpOutcome::Bound::kTooSlow;
                return 1;
            }
            r->windowStart = now;
            r->windowCount = count;
        }
        if (count != r->lastCount) {
            r->lastCount = count;
            r->lastChange = now;
            return 0;
        }
        if (now - r->lastChange >= std::chrono::seconds(r->owner->settings.timeoutSeconds)) {
            r->bound = HttpOutcome::Bound::kStalled;
            return 1;
        }
        return 0;
    }

    CURL* TakeEasy() {
        if (!idle.empty()) {
            CURL* e = idle.back();
            idle.pop_back();
            // Drops the options of the last transfer, among them pointers to a Running that Finish
            // has already destroyed.
            curl_easy_reset(e);
            return e;
        }
        CURL* e = curl_easy_init();
        if (e == nullptr) {
            throw std::runtime_error("libcurl cannot make a transfer");
        }
        return e;
    }

    void Start(HttpRequest request, HttpExchange* exchange) {
        auto r = std::make_unique<Running>();
        r->owner = this;
        r->request = std::move(request);
        r->exchange = exchange;
        r->easy = TakeEasy();
        CURL* e = r->easy;
        curl_easy_setopt(e, CURLOPT_URL, r->request.url.c_str());
        RestrictProtocols(e);
        // Requests go to the URL itself: no proxy from the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        // Keeps libcurl from using signals for its timeouts, which could disturb other threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r->request.followRedirects ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(settings.maxRedirects));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeoutSeconds));
        // libcurl calls the progress function only with this set to 0; without it none of the
        // three bounds would be checked.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024L);
        if (!settings.caFile.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
        }
        if (!settings.userAgent.empty()) {
            curl_easy_setopt(e, CURLOPT_USERAGENT, settings.userAgent.c_str());
        }
        for (const auto& h : r->request.headers) {
            curl_slist* next = curl_slist_append(r->headers, h.c_str());
            if (next == nullptr) {
                throw std::runtime_error("out of memory");
            }
            r->headers = next;
        }
        if (r->request.post) {
            // A header name with nothing after it removes that header, so libcurl does not wait
            // for a 100 Continue before sending the body.
            r->headers = curl_slist_append(r->headers, "Expect:");
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // libcurl does not copy this body; it stays valid because the Running owns the request
            // until Finish.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->request.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->request.body.size()));
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteCallback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
        // Lets Run find the Running again from the easy handle in a completion message.
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        curl_multi_add_handle(multi, e);
        running.push_back(std::move(r));
    }

    void Finish(Running* r, CURLcode code) {
        // The handle has to leave the multi handle before its header list is freed and before it
        // can be reused.
        curl_multi_remove_handle(multi, r->easy);
        if (r->bound != HttpOutcome::Bound::kNone) {
            code = CURLE_OPERATION_TIMEDOUT;
        }
        r->outcome.bound = r->bound;
        r->outcome.curlCode = static_cast<int>(code);
        r->outcome.abortedByUs = r->aborted;
        if (code != CURLE_OK && !r->aborted) {
            r->outcome.curlError = curl_easy_strerror(code);
        }
        curl_off_t retryAfter = -1;
        // libcurl gives 0 when the answer had no Retry-After, so a 429 with "Retry-After: 30"
        // yields 30 and one without it yields 0. Other statuses below 500 leave the outcome's
        // default.
        if (curl_easy_getinfo(r->easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter >= 0 &&
            (r->outcome.status == 429 || r->outcome.status == 503 || r->outcome.status >= 500)) {
            r->outcome.retryAfterSeconds = static_cast<long>(retryAfter);
        }
        curl_slist_free_all(r->headers);
        r->headers = nullptr;
        idle.push_back(r->easy);
        r->easy = nullptr;
        HttpExchange* exchange = r->exchange;
        // Copied because the erase below destroys the Running, and r with it.
        const HttpOutcome outcome = r->outcome;
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->get() == r) {
                running.erase(it);
                break;
            }
        }
        // Comes last, when the transfer is gone from running, so the exchange can call Add from
        // here.
        exchange->OnDone(outcome);
    }
};

HttpClient::HttpClient(const HttpClientSettings& settings) : m_impl(std::make_unique<Impl>()) {
    // Set up once, by the first client, and cleaned up at exit; if it throws, the next client
    // tries again.
    static GlobalInit init;
    m_impl->settings = settings;
    // With 0, Run would start nothing and loop for as long as the queue held a request.
    if (m_impl->settings.parallel == 0) {
        m_impl->settings.parallel = 1;
    }
    m_impl->multi = curl_multi_init();
    if (m_impl->multi == nullptr) {
        throw std::runtime_error("libcurl cannot make a transfer set");
    }
    curl_multi_setopt(m_impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_impl->settings.parallel));
}

// Transfers still running are dropped without an OnDone. Easy handles go before the multi handle
// that held them.
HttpClient::~HttpClient() {
    for (auto& r : m_impl->running) {
        curl_multi_remove_handle(m_impl->multi, r->easy);
        curl_slist_free_all(r->headers);
        curl_easy_cleanup(r->easy);
    }
    for (CURL* e : m_impl->idle) {
        curl_easy_cleanup(e);
    }
    curl_multi_cleanup(m_impl->multi);
}

// Sends nothing by itself; the request starts in Run. The exchange is not owned.
void HttpClient::Add(HttpRequest request, HttpExchange* exchange) {
    m_impl->queue.emplace_back(std::move(request), exchange);
}

void HttpClient::Run(const std::function<void()>& tick, const std::function<bool()>& stop) {
    Impl& m = *m_impl;
    while (!m.queue.empty() || !m.running.empty()) {
        if (stop && stop()) {
            // Running transfers still get their OnDone, with an abort code; Finish erases the
            // front one each time, which ends the loop.
            while (!m.running.empty()) {
                m.running.front()->aborted = false;
                m.Finish(m.running.front().get(), CURLE_ABORTED_BY_CALLBACK);
            }
            // Cleared after the loop above, so that requests added by those OnDone calls go too.
            // Queued requests get no OnDone.
            m.queue.clear();
            break;
        }
        while (!m.queue.empty() && m.running.size() < m.settings.parallel) {
            auto next = std::move(m.queue.front());
            m.queue.pop_front();
            m.Start(std::move(next.first), next.second);
        }
        int still = 0;
        curl_multi_perform(m.multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            void* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            // Finish removes the handle, which invalidates msg, so the result goes by value and
            // msg is not touched afterwards.
            m.Finish(static_cast<Impl::Running*>(priv), msg->data.result);
        }
        if (tick) {
            tick();
        }
        if (!m.running.empty()) {
            // Wakes on network activity or after 100 ms, so tick and stop get their turn on quiet
            // connections too.
            curl_multi_poll(m.multi, nullptr, 0, 100, nullptr);
        }
    }
}

}  // namespace tavrin_tool::download
