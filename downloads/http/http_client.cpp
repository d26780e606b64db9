#include "http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "text/ascii.h"
#include "trace.h"

namespace tavrin::downloads::detail {

namespace {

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
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

// The bytes of a redirect's own body read at most (and dropped) before the
// connection is given up to follow it.
constexpr std::size_t kMaxRedirectBody = std::size_t{64} * 1024;

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URL parsed by libcurl, freed with the object.
class ParsedURL {
public:
    ParsedURL() : url_(curl_url()) {}
    ~ParsedURL() { curl_url_cleanup(url_); }
    ParsedURL(const ParsedURL&) = delete;
    ParsedURL& operator=(const ParsedURL&) = delete;

    // Any scheme is read, so that the caller can say which it refuses;
    // spaces and other bytes a Location may hold are encoded, as libcurl
    // does when it follows a redirect.
    bool Set(const std::string& url) {
        return url_ != nullptr && curl_url_set(url_, CURLUPART_URL, url.c_str(), kFlags) == CURLUE_OK;
    }
    // The part, empty when absent; a port, the scheme's default when none
    // is written.
    std::string Get(CURLUPart part) const {
        char* text = nullptr;
        const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0U;
        if (url_ == nullptr || curl_url_get(url_, part, &text, flags) != CURLUE_OK) {
            return {};
        }
        std::string out = text;
        curl_free(text);
        return out;
    }

private:
#ifdef CURLU_ALLOW_SPACE
    static constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
#else
    static constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
#endif
    CURLU* url_;
};

// Acknowledges what arrives at once rather than on the delayed-ACK timer.
// Having sent a request right after reading an answer, the kernel holds its
// ACKs back (40 ms at most) to carry them on the next request; a server that
// keeps the last short segment of an answer until the previous one is
// acknowledged (Nagle's rule: nginx with `sendfile on; tcp_nopush on`, whose
// multipart answers often end in such a segment) then waits for that timer on
// every answer of a reused connection. Set once an answer begins, the
// pending ACK goes out and those that follow do not wait.
void AckPromptly(curl_socket_t sock) {
#ifdef TCP_QUICKACK
    if (sock != CURL_SOCKET_BAD) {
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
#else
    (void)sock;
#endif
}

// The port and address of one end of a connected socket (0 when unknown).
int EndOf(curl_socket_t sock, bool peer, std::string& ip) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    auto* any = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(sock, any, &size) : ::getsockname(sock, any, &size)) != 0) {
        return 0;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ip = ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr ? text : "";
        return ntohs(v4->sin_port);
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ip = ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr ? text : "";
        return ntohs(v6->sin6_port);
    }
    return 0;
}

// Transport failures after which a new attempt can help.
bool Retryable(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_NOT_BUILT_IN:
        case CURLE_WRITE_ERROR:
        case CURLE_OUT_OF_MEMORY:
        // A certificate that is not trusted stays untrusted: asking again
        // only waits longer for the same refusal.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_ABORTED_BY_CALLBACK: return false;
        default: return true;
    }
}

// The failure as the companion knows it. `refused`: the client itself
// refused a redirect (a URL it cannot use, or from https to http).
TransportFault FaultOf(CURLcode code, bool refused) {
    if (refused) {
        return TransportFault::kRedirectRefused;
    }
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return TransportFault::kRedirectRefused;
        case CURLE_TOO_MANY_REDIRECTS: return TransportFault::kTooManyRedirects;
        case CURLE_OPERATION_TIMEDOUT: return TransportFault::kStalled;
        case CURLE_COULDNT_CONNECT: return TransportFault::kConnectionRefused;
        case CURLE_ABORTED_BY_CALLBACK: return TransportFault::kCancelled;
        case CURLE_PEER_FAILED_VERIFICATION: return TransportFault::kUntrustedCertificate;
        default: return TransportFault::kOther;
    }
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

std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

long long HttpDate(const std::string& text) {
    return static_cast<long long>(curl_getdate(text.c_str(), nullptr));
}

bool IsHttpURL(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = url.substr(0, colon);
    return IEquals(scheme, "http") || IEquals(scheme, "https");
}

std::string RedirectTarget(const std::string& from, const std::string& location) {
    ParsedURL url;
    if (location.empty() || !url.Set(from) || !url.Set(location)) {
        return {};
    }
    return url.Get(CURLUPART_URL);
}

bool SameOrigin(const std::string& a, const std::string& b) {
    ParsedURL x;
    ParsedURL y;
    if (!x.Set(a) || !y.Set(b)) {
        return false;
    }
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        const std::string p = LowerAscii(x.Get(part));
        if (p.empty() || p != LowerAscii(y.Get(part))) {
            return false;
        }
    }
    return true;
}

bool SentToAnyOrigin(std::string_view headerLine) {
    const std::string_view name = Trim(headerLine.substr(0, headerLine.find_first_of(":;")));
    return IEquals(name, "Range") || IEquals(name, "If-Range");
}

struct HttpClient::Impl {
    struct Running {
        HttpClient::Impl* owner = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        HttpRequest request;
        std::string url;  // of the hop under way
        unsigned redirects = 0;
        std::string location;          // the current response's Location
        std::string retryAfter;        // the current response's Retry-After, as given (empty: none)
        std::size_t redirectBody = 0;  // bytes of a redirect's body dropped
        bool redirectCut = false;      // a redirect's body was too long to read on
        HttpExchange* exchange = nullptr;
        curl_socket_t socket = CURL_SOCKET_BAD;  // of the connection the request went out on
        HttpOutcome outcome;
        bool aborted = false;
        TransportFault bound = TransportFault::kNone;  // the time bound that ended it, if one did
        curl_off_t lastCount = -1;
        std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point start = lastChange;
        std::chrono::steady_clock::time_point windowStart = lastChange;  // of the speed check
        curl_off_t windowCount = 0;
        bool paused = false;  // waiting for the rate cap's share
        unsigned id = 0;      // the exchange's number in the trace

        // The current response is a redirect this client follows itself.
        bool Redirecting() const {
            return request.followRedirects && !request.post && IsRedirectStatus(outcome.status) && !location.empty();
        }
    };

    HttpClientSettings settings;
    CURLM* multi = nullptr;
    std::deque<std::pair<HttpRequest, HttpExchange*>> queue;
    std::vector<std::unique_ptr<Running>> running;
    std::vector<CURL*> idle;  // easy handles kept for reuse

    // The rate cap: body bytes the exchanges may still receive now, filled
    // at maxRate a second up to a tenth of a second's worth, and spent by
    // each piece of body as it comes (possibly into debt, by one piece).
    double allowance = 0;
    std::chrono::steady_clock::time_point filled = std::chrono::steady_clock::now();
    std::size_t pausedCount = 0;
    unsigned exchanges = 0;  // numbered for the trace

    void Trace(const Running& r, char direction, const std::string& text) const {
        settings.trace("[" + std::to_string(r.id) + "] " + direction + " " + text);
    }

    // The head lines libcurl sends and receives, for the trace.
    static int DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        auto* r = static_cast<Running*>(user);
        const Impl& owner = *r->owner;
        if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) {
            return 0;
        }
        const bool out = type == CURLINFO_HEADER_OUT;
        std::string_view head(data, size);
        for (bool first = true; !head.empty(); first = false) {
            const std::size_t end = head.find('\n');
            const std::string_view line = head.substr(0, end);
            head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
            const bool status = !out && line.substr(0, 5) == "HTTP/";
            const std::string shown = TraceHeadLine(line, out ? first : status, out, owner.settings.traceSecrets);
            if (!shown.empty()) {
                owner.Trace(*r, out ? '>' : '<', shown);
            }
        }
        return 0;
    }

    // The proxy for a hop to `url`, by its scheme; none unless set, and
    // then never one from the environment.
    const std::string& ProxyFor(const std::string& url) const {
        static const std::string kNone;
        const std::string scheme = LowerAscii(std::string_view(url).substr(0, url.find(':')));
        return scheme == "https" ? settings.httpsProxy : scheme == "http" ? settings.httpProxy : kNone;
    }
    void UseProxy(Running& r) {
        const std::string& proxy = ProxyFor(r.url);
        curl_easy_setopt(r.easy, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(r.easy, CURLOPT_NOPROXY, settings.noProxy.c_str());
        // The proxy's own answer to CONNECT is not the exchange's.
        curl_easy_setopt(r.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, proxy.empty() ? 0L : 1L);
        if (settings.trace) {
            Trace(r, '*',
                  std::string(r.request.post ? "POST " : "GET ") + MaskedURL(r.url) +
                      (proxy.empty() ? ""
                                     : " (through the proxy " + MaskedURL(proxy) + ", unless it is a no-proxy host)"));
        }
    }

    double Burst() const { return std::max(static_cast<double>(settings.maxRate) / 10.0, 1024.0); }
    // Adds what the time since the last fill allows.
    void Fill() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - filled).count();
        filled = now;
        allowance = std::min(Burst(), allowance + seconds * static_cast<double>(settings.maxRate));
    }
    // Resumes the exchanges that waited, once there is something to spend:
    // their waiting was no stall.
    void Resume() {
        if (pausedCount == 0 || allowance <= 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto& r : running) {
            if (r->paused) {
                r->paused = false;
                --pausedCount;
                r->lastChange = now;
                r->windowStart = now;
                r->windowCount = r->lastCount < 0 ? 0 : r->lastCount;
                curl_easy_pause(r->easy, CURLPAUSE_CONT);  // may hand out the piece it held at once
            }
        }
    }
    // How long the loop may wait for the network: less while exchanges
    // wait for the cap.
    long PollMilliseconds() const {
        if (pausedCount == 0 || settings.maxRate == 0) {
            return 100;
        }
        const double ms = -allowance * 1000.0 / static_cast<double>(settings.maxRate);
        return static_cast<long>(std::min(100.0, std::max(1.0, ms)));
    }

    // The sockets of the client's connections, with their ends once read, so
    // that a request finds the one it goes out on (libcurl says which only
    // by address and port).
    struct Socket {
        int localPort = 0;
        int peerPort = 0;
        std::string peerIp;
    };
    std::unordered_map<curl_socket_t, Socket> sockets;

    static curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        const curl_socket_t sock = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (sock != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) {
            static_cast<Impl*>(user)->sockets[sock];
        }
        return sock;
    }

    static int CloseSocket(void* user, curl_socket_t sock) {
        static_cast<Impl*>(user)->sockets.erase(sock);
        return ::close(sock);
    }

    curl_socket_t FindSocket(const char* peerIp, int peerPort, int localPort) {
        for (auto& [sock, ends] : sockets) {
            if (ends.localPort == 0) {
                std::string local;
                ends.localPort = EndOf(sock, false, local);
                ends.peerPort = EndOf(sock, true, ends.peerIp);
            }
            if (ends.localPort == localPort && ends.peerPort == peerPort && ends.peerIp == peerIp) {
                return sock;
            }
        }
        return CURL_SOCKET_BAD;
    }

    // Called with the connection made (or taken again), just before the
    // request goes out on it.
    static int Prerequest(void* user, char* peerIp, char*, int peerPort, int localPort) {
        auto* r = static_cast<Running*>(user);
        r->socket = r->owner->FindSocket(peerIp, peerPort, localPort);
        return CURL_PREREQFUNC_OK;
    }

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* r = static_cast<Running*>(user);
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            const auto space = line.find(' ');
            int status = 0;
            if (space != std::string_view::npos) {
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') {
                        status = 0;
                        break;
                    }
                    status = status * 10 + (line[i] - '0');
                }
            }
            AckPromptly(r->socket);
            r->outcome.status = status;
            r->location.clear();
            r->retryAfter.clear();
            r->exchange->OnResponse(status);
            return n;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            const std::string_view name = Trim(line.substr(0, colon));
            const std::string_view value = Trim(line.substr(colon + 1));
            if (IEquals(name, "Location")) {
                r->location = value;
            } else if (IEquals(name, "Retry-After")) {
                r->retryAfter = value;
            }
            r->exchange->OnHeader(name, value);
        }
        return n;
    }

    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto* r = static_cast<Running*>(user);
        const std::size_t n = size * count;
        Impl& owner = *r->owner;
        if (owner.settings.maxRate > 0) {
            owner.Fill();
            if (owner.allowance <= 0) {
                // libcurl keeps the piece and hands it out again once resumed.
                if (!r->paused) {
                    r->paused = true;
                    ++owner.pausedCount;
                }
                return CURL_WRITEFUNC_PAUSE;
            }
            owner.allowance -= static_cast<double>(n);
        }
        if (r->Redirecting()) {
            // Not the answer: dropped, and not read on for long.
            r->redirectBody += n;
            if (r->redirectBody > kMaxRedirectBody) {
                r->redirectCut = true;
                return 0;
            }
            return n;
        }
        if (!r->exchange->OnBody(data, n)) {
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
        if (!r->Redirecting() && !r->exchange->KeepGoing()) {
            r->aborted = true;
            return 1;
        }
        if (s.maxTimeSeconds > 0 && now - r->start >= std::chrono::seconds(s.maxTimeSeconds)) {
            r->bound = TransportFault::kPastMaxTime;
            return 1;
        }
        if (r->paused) {
            return 0;  // waiting for the rate cap is no stall
        }
        if (s.speedLimit > 0 && now - r->windowStart >= std::chrono::seconds(s.speedTimeSeconds)) {
            const auto moved = static_cast<unsigned long long>(count - r->windowCount);
            // The bytes the window must see, saturating: a limit so high that
            // the product passes 64 bits is one no transfer meets.
            const unsigned long long window = std::max(1U, s.speedTimeSeconds);
            const unsigned long long least = s.speedLimit > ~0ULL / window ? ~0ULL : s.speedLimit * window;
            if (moved < least) {
                r->bound = TransportFault::kTooSlow;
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
            r->bound = TransportFault::kStalled;
            return 1;
        }
        return 0;
    }

    CURL* TakeEasy() {
        if (!idle.empty()) {
            CURL* e = idle.back();
            idle.pop_back();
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
        r->url = r->request.url;
        r->exchange = exchange;
        r->easy = TakeEasy();
        CURL* e = r->easy;
        curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
        RestrictProtocols(e);
        r->id = ++exchanges;
        if (settings.trace) {
            curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &DebugCallback);
            curl_easy_setopt(e, CURLOPT_DEBUGDATA, r.get());
        }
        // Requests go to the URL itself, or through the proxy the settings
        // name: never one from the environment.
        UseProxy(*r);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed by Follow, hop by hop.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeoutSeconds));
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
        // Under a rate cap, pieces of a tenth of a second's worth at most, so
        // that the cap is kept smoothly.
        const unsigned long long piece =
            settings.maxRate == 0 ? 128ULL * 1024 : std::min(128ULL * 1024, std::max(1024ULL, settings.maxRate / 10));
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(piece));
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Prerequest);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, r.get());
        if (!settings.caFile.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
        }
        if (!settings.userAgent.empty()) {
            curl_easy_setopt(e, CURLOPT_USERAGENT, settings.userAgent.c_str());
        }
        SetHeaders(*r, true);
        if (r->request.post) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->request.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->request.body.size()));
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteCallback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        if (settings.handleHook) {
            settings.handleHook(e);
        }
        curl_multi_add_handle(multi, e);
        running.push_back(std::move(r));
    }

    // The request's header lines for the hop under way: all of them, or
    // across origins only those that say which bytes are asked for.
    static void SetHeaders(Running& r, bool all) {
        curl_slist_free_all(r.headers);
        r.headers = nullptr;
        const auto add = [&r](const char* line) {
            curl_slist* next = curl_slist_append(r.headers, line);
            if (next == nullptr) {
                throw std::runtime_error("out of memory");
            }
            r.headers = next;
        };
        for (const auto& h : r.request.headers) {
            if (all || SentToAnyOrigin(h)) {
                add(h.c_str());
            }
        }
        if (r.request.post) {
            add("Expect:");
        }
        curl_easy_setopt(r.easy, CURLOPT_HTTPHEADER, r.headers);
    }

    // Goes on to where the redirect leads, or says why not (then false, with
    // `code` and the refusal set).
    bool Follow(Running* r, CURLcode& code) {
        if (r->redirects >= settings.maxRedirects) {
            code = CURLE_TOO_MANY_REDIRECTS;
            return false;
        }
        const std::string target = RedirectTarget(r->url, r->location);
        if (target.empty()) {
            code = CURLE_URL_MALFORMAT;
            r->outcome.refusal = "a redirect leads to no usable URL";
            return false;
        }
        if (!IsHttpURL(target)) {
            code = CURLE_UNSUPPORTED_PROTOCOL;
            return false;
        }
        const auto scheme = [](const std::string& url) {
            return LowerAscii(std::string_view(url).substr(0, url.find(':')));
        };
        if (scheme(r->url) == "https" && scheme(target) == "http") {
            code = CURLE_UNSUPPORTED_PROTOCOL;
            r->outcome.refusal =
                "a redirect from https to http is refused: the bytes and headers would travel in clear";
            return false;
        }
        ++r->redirects;
        r->url = target;
        r->outcome.status = 0;
        r->location.clear();
        r->redirectBody = 0;
        r->redirectCut = false;
        r->lastCount = -1;
        r->lastChange = std::chrono::steady_clock::now();
        // The new hop counts its bytes from zero; the max time keeps the
        // transfer's own start.
        r->windowStart = r->lastChange;
        r->windowCount = 0;
        // Headers go to the origin the request was made for; elsewhere only
        // when trusted.
        SetHeaders(*r, settings.locationTrusted || SameOrigin(r->request.url, target));
        curl_easy_setopt(r->easy, CURLOPT_URL, r->url.c_str());
        UseProxy(*r);
        curl_multi_add_handle(multi, r->easy);
        return true;
    }

    void Finish(Running* r, CURLcode code) {
        curl_multi_remove_handle(multi, r->easy);
        // A handle that ends paused may hold a piece it would hand out
        // again: it is not taken for another exchange.
        const bool reusable = !r->paused;
        if (r->paused) {
            r->paused = false;
            --pausedCount;
        }
        if (r->bound != TransportFault::kNone) {
            code = CURLE_OPERATION_TIMEDOUT;
        }
        if (r->Redirecting() && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && r->redirectCut)) &&
            Follow(r, code)) {
            return;
        }
        r->outcome.abortedByUs = r->aborted;
        if (code != CURLE_OK && !r->aborted) {
            r->outcome.transportFailed = true;
            r->outcome.retryable = Retryable(code);
            r->outcome.fault =
                r->bound != TransportFault::kNone ? r->bound : FaultOf(code, !r->outcome.refusal.empty());
            r->outcome.error = r->outcome.refusal.empty() ? curl_easy_strerror(code) : r->outcome.refusal;
            if (settings.trace) {
                Trace(*r, '*', "failed: " + r->outcome.error);
            }
        }
        // libcurl gives 0 both for "Retry-After: 0" and for no header (or
        // one it cannot read): only a header it read is the server's wait,
        // so that the others back off as any fault does.
        curl_off_t retryAfter = -1;
        if (!r->retryAfter.empty() && curl_easy_getinfo(r->easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
            (retryAfter > 0 || r->retryAfter == "0") &&
            (r->outcome.status == 429 || r->outcome.status == 503 || r->outcome.status >= 500)) {
            r->outcome.retryAfterSeconds = static_cast<long>(retryAfter);
        }
        curl_slist_free_all(r->headers);
        r->headers = nullptr;
        if (reusable) {
            idle.push_back(r->easy);
        } else {
            curl_easy_cleanup(r->easy);
        }
        r->easy = nullptr;
        HttpExchange* exchange = r->exchange;
        const HttpOutcome outcome = r->outcome;
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->get() == r) {
                running.erase(it);
                break;
            }
        }
        exchange->OnDone(outcome);
    }
};

HttpClient::HttpClient(const HttpClientSettings& settings) : impl_(std::make_unique<Impl>()) {
    static GlobalInit init;
    impl_->settings = settings;
    if (impl_->settings.parallel == 0) {
        impl_->settings.parallel = 1;
    }
    impl_->multi = curl_multi_init();
    if (impl_->multi == nullptr) {
        throw std::runtime_error("libcurl cannot make a transfer set");
    }
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(impl_->settings.parallel));
}

HttpClient::~HttpClient() {
    for (auto& r : impl_->running) {
        curl_multi_remove_handle(impl_->multi, r->easy);
        curl_slist_free_all(r->headers);
        curl_easy_cleanup(r->easy);
    }
    for (CURL* e : impl_->idle) {
        curl_easy_cleanup(e);
    }
    curl_multi_cleanup(impl_->multi);
}

void HttpClient::Add(HttpRequest request, HttpExchange* exchange) {
    impl_->queue.emplace_back(std::move(request), exchange);
}

void HttpClient::Run(const std::function<void()>& tick, const std::function<bool()>& stop) {
    Impl& m = *impl_;
    while (!m.queue.empty() || !m.running.empty()) {
        if (stop && stop()) {
            while (!m.running.empty()) {
                m.running.front()->aborted = false;
                m.Finish(m.running.front().get(), CURLE_ABORTED_BY_CALLBACK);
            }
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
            m.Finish(static_cast<Impl::Running*>(priv), msg->data.result);
        }
        if (tick) {
            tick();
        }
        if (m.settings.maxRate > 0) {
            m.Fill();
            m.Resume();
        }
        if (!m.running.empty()) {
            curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(m.PollMilliseconds()), nullptr);
        }
    }
}

}  // namespace tavrin::downloads::detail
