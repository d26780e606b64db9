/*
 * Turns each request into a recorded entry and a scripted answer. Handle logs the request under
 * the mutex, picks the answer whose path and per-path number fit, and lets a Player run its steps
 * without holding the lock. The Player builds text in a pending buffer, which later steps may
 * still edit, and sends it when a step acts on the connection or the steps run out. A step that
 * returns false ends the answer at once. The byte count goes back into the log only when the
 * answer is over.
 */
#include "quirk_server.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "servers/real_servers.h"

namespace tavrin_test::quirks {

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes one answer sends, whatever it repeats.
constexpr unsigned long long kMaxAnswerBytes = 8ULL << 30;

// The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can be.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Where the head of an answer ends (after its blank line); npos when it does not.
std::size_t HeadEnd(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    // npos is passed on as it is, since npos + 4 would wrap round to 3 and look like a real
    // offset.
    return end == std::string::npos ? end : end + 4;
}

}  // namespace

// Runs one answer's steps on a connection.
class QuirkServer::Player {
public:
    Player(const QuirkServer& server, const LoopbackRequest& request, LoopbackConnection& conn, std::size_t number,
           unsigned long long& sent)
        : server_(server),
          request_(request),
          conn_(conn),
          number_(number),
          sent_(sent),
          until_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(server.quirk_.TimeBound() + 5))) {}

    void Play(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            if (!Do(s)) {
                return;
            }
        }
        // Reached only when every step returned true. After a failed send, a reset or a close,
        // nothing more is sent.
        Flush();
    }

private:
    // Asked before each send and in each slice of a sleep, so that a stopped server, a closed
    // connection or a passed deadline ends even an endless answer.
    bool Going() const { return !server_.stopping_ && !conn_.closed() && Clock::now() < until_; }

    // Sends `bytes`, dripping them when asked.
    bool Out(const std::string& bytes) {
        if (dripBytes_ == 0) {
            if (!Going() || !conn_.Send(bytes)) {
                return false;
            }
            sent_ += bytes.size();
            return true;
        }
        // The wait comes between pieces, not before the first: 10 bytes at 4 a time go out as 4, 4
        // and 2 with two waits.
        for (std::size_t at = 0; at < bytes.size(); at += dripBytes_) {
            if (at > 0 && !Sleep(dripMs_)) {
                return false;
            }
            const std::string piece = bytes.substr(at, dripBytes_);
            if (!Going() || !conn_.Send(piece)) {
                return false;
            }
            sent_ += piece.size();
        }
        return true;
    }

    bool Flush() {
        std::string bytes;
        // The buffer is emptied before the send, so a failed send does not leave its bytes to be
        // sent again.
        bytes.swap(pending_);
        return bytes.empty() || Out(bytes);
    }

    bool Sleep(unsigned long long ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (!Going()) {
                return false;
            }
            // Sleeps in slices of at most 20 ms, so that a long pause still notices a stop or a
            // closed connection.
            std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
        }
        return true;
    }

    // The last version in file order whose `after` is below the request's number wins, so versions
    // must be listed by rising `after`. With versions after 0 and after 2, request 2 gets the
    // first and request 3 the second. A content name the quirk does not have makes at() throw.
    const ContentVersion& VersionOf(const std::string& name) const {
        const auto& versions = server_.quirk_.contents.at(name);
        const ContentVersion* v = &versions.front();
        for (const auto& candidate : versions) {
            v = candidate.after < number_ ? &candidate : v;
        }
        return *v;
    }

    std::string Header(const std::string& name) const {
        const auto it = request_.headers.find(name);
        return it == request_.headers.end() ? std::string() : it->second;
    }

    // The common style: 200 whole, 206 single part, 206 multipart, 416; the
    // validators of the version, and If-Range honoured.
    std::string Range(const Step& s) const {
        const ContentVersion& v = VersionOf(s.content);
        // The step's own text takes precedence over the client's Range header; an empty string
        // stands for no range.
        std::string range = s.whole ? std::string() : !s.text.empty() ? s.text : Header("range");
        const std::string ifRange = Header("if-range");
        // If-Range must equal one of the two validators character for character, ETag quotes
        // included.
        if (!s.ignoreIfRange && !ifRange.empty() && ifRange != v.etag && ifRange != v.lastModified) {
            range.clear();  // another version: the whole of this one
        }
        if (s.limit > 0) {
            const auto asked = ParseRanges(range);
            // The header is rewritten only when it asks too much; otherwise the client's own text
            // goes on unchanged. With a limit of 2, three parsed ranges 0-1, 4-5 and 8-9 become
            // "bytes=0-1,4-5".
            if (asked.size() > s.limit) {
                range = "bytes=";
                for (std::size_t k = 0; k < s.limit; ++k) {
                    range +=
                        (k == 0 ? "" : ",") + std::to_string(asked[k].first) + "-" + std::to_string(asked[k].second);
                }
            }
        }
        std::string answer = RangeResponse(v.bytes, range);
        std::string validators;
        validators += v.etag.empty() ? "" : "ETag: " + v.etag + "\r\n";
        validators += v.lastModified.empty() ? "" : "Last-Modified: " + v.lastModified + "\r\n";
        answer.insert(answer.find("\r\n") + 2, validators);
        return answer;
    }

    void Remove(const std::string& name) {
        const std::size_t head = std::min(HeadEnd(pending_), pending_.size());
        // `at` rests on the CR LF before the line being looked at, starting with the one that ends
        // the status line, so the status line itself is never compared.
        std::size_t at = pending_.find("\r\n");
        while (at != std::string::npos && at + 2 < head) {
            const std::size_t next = pending_.find("\r\n", at + 2);
            const std::string line = pending_.substr(at + 2, next - at - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos && SameName(line.substr(0, colon), name)) {
                // Takes out the line with the CR LF before it and leaves the one after it. `at`
                // then already points before the following line, hence no step forward.
                pending_.erase(at, next - at);
                continue;
            }
            at = next;
        }
    }

    void FixLength() {
        const std::size_t head = HeadEnd(pending_);
        if (head == std::string::npos) {
            return;
        }
        // Measured before Remove, which may shorten the text and so make `head` a wrong offset.
        const std::size_t body = pending_.size() - head;
        Remove("Content-Length");
        pending_.insert(pending_.find("\r\n") + 2, "Content-Length: " + std::to_string(body) + "\r\n");
    }

    bool Repeat(const Step& s) {
        if (!Flush() || s.text.empty()) {
            return false;
        }
        // Sent in pieces of about 64 KiB (or as dripped).
        std::string piece;
        // Text of 100 bytes is sent 655 copies at a time, so 1000 repeats go out as 655 and then
        // 345. Text longer than 64 KiB goes one copy at a time, and so does dripped text, to get
        // the wait between copies.
        const std::size_t copies = dripBytes_ > 0 ? 1 : std::max<std::size_t>(1, (64 * 1024) / s.text.size());
        for (std::size_t k = 0; k < copies; ++k) {
            piece += s.text;
        }
        unsigned long long left = s.forever ? ~0ULL : s.n;
        unsigned long long total = 0;
        while (left > 0 && total < kMaxAnswerBytes) {
            const unsigned long long n = std::min<unsigned long long>(left, copies);
            const std::string bytes =
                n == copies ? piece : piece.substr(0, static_cast<std::size_t>(n) * s.text.size());
            // Out waits only within one call, so the wait between two dripped copies has to be
            // made here.
            if (total > 0 && dripBytes_ > 0 && !Sleep(dripMs_)) {
                return false;
            }
            if (!Out(bytes)) {
                return false;
            }
            total += bytes.size();
            left -= n;
        }
        return true;
    }

    bool Do(const Step& s) {
        using K = Step::Kind;
        switch (s.kind) {
            case K::kRange: pending_ += Range(s); return true;
            case K::kStatus: pending_.replace(0, pending_.find("\r\n"), s.text); return true;
            // Goes in directly after the status line, so of two header steps the later one stands
            // first in the answer.
            case K::kHeader: pending_.insert(pending_.find("\r\n") + 2, s.text + "\r\n"); return true;
            case K::kRemove: Remove(s.text); return true;
            case K::kLine: pending_ += s.text + "\r\n"; return true;
            case K::kText: pending_ += s.text; return true;
            case K::kBytes: {
                const std::string& bytes = VersionOf(s.content).bytes;
                for (const auto& [first, last] : s.ranges) {
                    // A range that starts past the end adds nothing. This also keeps size() - 1
                    // from wrapping on empty content.
                    if (first < bytes.size()) {
                        // An open end is clamped to the last byte: 4 to ~0 of 10 bytes gives bytes
                        // 4 to 9.
                        const auto end = std::min<unsigned long long>(last, bytes.size() - 1);
                        pending_ +=
                            bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
                    }
                }
                return true;
            }
            case K::kCut: {
                // 25 percent of 1000 pending bytes cuts 250. The next line clamps a cut larger
                // than the buffer, which then leaves it empty.
                const auto n = s.percent ? pending_.size() * s.n / 100 : s.n;
                pending_.resize(pending_.size() - std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(n)));
                return true;
            }
            case K::kFixLength: FixLength(); return true;
            case K::kPause: return Flush() && Sleep(s.n);
            case K::kDrip:
                // What was pending before this step still goes out at the old pace.
                if (!Flush()) {
                    return false;
                }
                dripBytes_ = static_cast<std::size_t>(std::max<unsigned long long>(1, s.n));
                dripMs_ = s.m;
                return true;
            case K::kRepeat: return Repeat(s);
            case K::kReset:
                // The result is ignored because the connection ends either way; returning false
                // then keeps Play from sending again.
                Flush();
                conn_.Reset();
                return false;
            case K::kClose:
                Flush();
                conn_.Close();
                return false;
        }
        return false;
    }

    const QuirkServer& server_;
    const LoopbackRequest& request_;
    LoopbackConnection& conn_;
    // Counted over the whole server, unlike the per-path number that chose the answer; it selects
    // the content version.
    const std::size_t number_;
    unsigned long long& sent_;
    const Clock::time_point until_;
    std::string pending_;
    std::size_t dripBytes_ = 0;
    unsigned long long dripMs_ = 0;
};

// The quirk is kept by reference, so it must outlive the server.
QuirkServer::QuirkServer(const Quirk& quirk) : quirk_(quirk), closedPort_(FreeLoopbackPort()) {
    server_ = std::make_unique<LoopbackServer>(
        [this](const LoopbackRequest& request, LoopbackConnection& conn) { Handle(request, conn); });
    port_ = server_->port();
}

QuirkServer::~QuirkServer() {
    Stop();
}

void QuirkServer::Stop() {
    // Set before the server is destroyed, so that answers still pausing or repeating see it and
    // give up. A second call, as from the destructor after an explicit Stop, finds no server and
    // does nothing.
    stopping_ = true;
    server_.reset();
}

std::string QuirkServer::Url(const std::string& recordUrl) const {
    if (!recordUrl.empty() && recordUrl[0] == '/') {
        return "http://127.0.0.1:" + std::to_string(port_) + recordUrl;
    }
    if (recordUrl.rfind("closed:", 0) == 0) {
        return "http://127.0.0.1:" + std::to_string(closedPort_) + recordUrl.substr(7);
    }
    return recordUrl;
}

std::vector<SeenRequest> QuirkServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Covers the time from the logging of a request until its byte count is stored. A path not yet
// asked for is entered with 0.
int QuirkServer::Answering(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answering_[path];
}

void QuirkServer::Handle(const LoopbackRequest& request, LoopbackConnection& conn) {
    SeenRequest seen;
    seen.path = request.target.substr(0, request.target.find('?'));
    seen.headers = request.headers;
    seen.at = std::chrono::duration<double>(Clock::now() - start_).count();
    std::size_t number = 0;
    std::size_t perPath = 0;
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(seen);
        // An index is kept rather than a reference, as another request's push_back may move the
        // vector's elements while this answer is being sent.
        index = requests_.size() - 1;
        number = requests_.size();
        perPath = ++perPath_[seen.path];
        ++answering_[seen.path];
    }
    const Answer* answer = nullptr;
    // The first fitting answer wins, so where ranges of request numbers overlap, the order in the
    // quirk decides.
    for (const auto& a : quirk_.answers) {
        if (a.path == seen.path && perPath >= a.from && perPath <= a.to) {
            answer = &a;
            break;
        }
    }
    unsigned long long sent = 0;
    if (answer == nullptr) {
        const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
        sent = conn.Send(notFound) ? notFound.size() : 0;
    } else {
        Player(*this, request, conn, number, sent).Play(answer->steps);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Until this point the logged entry shows 0 bytes sent, even for an answer well under way.
    requests_[index].sent = sent;
    --answering_[seen.path];
}

}  // namespace tavrin_test::quirks
