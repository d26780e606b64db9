// Downloads a batch answer's records into a folder through the companion
// library, as an application linked against the installed library does: a
// server of its own on a free loopback port serves one content whole (and
// 404 for anything else), then drips another body that the program cancels.
#include <TavrinDownloads.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(TAVRIN_EXPECTED_CPLUSPLUS)
// A build that fell back to another standard than the one asked for stops here, at compile time,
// rather than passing under the wrong one.
static_assert(__cplusplus == TAVRIN_EXPECTED_CPLUSPLUS, "built with another language standard than asked for");
#endif

namespace {

namespace downloads = tavrin::downloads;
using Clock = std::chrono::steady_clock;

// The letters step by 7 through the alphabet: index 0 gives 'a', 1 gives 'h', 4 gives 'c' (28 % 26
// = 2). As 7 and 26 share no factor, the pattern repeats only after 26 bytes, so a slice cut a few
// bytes off its place differs from the expected one.
const std::string kContent = [] {
    std::string s(4096, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return s;
}();

// One connection: /content whole, /drip a byte every 20 ms (for 10 s at
// most), anything else 404.
void Answer(int fd, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several pieces, so it is gathered until the blank line that ends it.
    // The size cap bounds what a peer can make this hold, and a peer that closes or stays silent
    // for 5 s gets no answer.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // MSG_NOSIGNAL turns a write to a connection the peer has closed, as a cancelled drip may be,
    // into an error instead of a SIGPIPE that would end the program. A short write counts as a
    // failure too.
    const auto send = [fd](const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    // rfind at position 0 tests for a prefix, and the space after the path keeps a longer path
    // from matching. The Range header is not looked at: the answer is a 200 with all 4096 bytes,
    // so the asked ranges must be cut out on the client's side.
    if (head.rfind("GET /content ", 0) == 0) {
        send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(kContent.size()) + "\r\nConnection: close\r\n\r\n" + kContent);
    } else if (head.rfind("GET /drip ", 0) == 0) {
        bool ok = send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        // At most 500 of the promised 1000000 bytes are sent, so this body cannot complete. The
        // loop ends sooner when a send fails or the server is stopping.
        for (int i = 0; ok && i < 500 && !stopping; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = send("x");
        }
    } else {
        send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
}

// One thread accepts and each connection gets a worker of its own, so a slow drip holds up no
// other request. The threads use members through this, which is why the destructor joins them
// before the members go away.
class Server {
public:
    Server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname then overwrites a with the port chosen. The || chain keeps the needed order
        // of bind, listen and getsockname, and any failure ends the program.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        port_ = ntohs(a.sin_port);
        // Started last, once fd_ and port_ are set. Polling for 100 ms at a time, rather than
        // blocking in accept, lets the loop notice stopping_.
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        // Only this thread touches workers_ until the destructor has joined it, so
                        // the vector needs no lock.
                        workers_.emplace_back([c, this] {
                            Answer(c, stopping_);
                            ::close(c);
                        });
                    }
                }
            }
        });
    }
    ~Server() {
        // The order counts: the flag ends the accept loop and the drips, joining thread_
        // guarantees that workers_ grows no more, and only then can the workers be joined one by
        // one. The listening socket closes last, since the accept loop polls it.
        stopping_ = true;
        thread_.join();
        for (auto& w : workers_) {
            w.join();
        }
        ::close(fd_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// Both ends are inclusive, as in HTTP: first 0 and last 9 ask bytes=0-9, which is ten bytes.
downloads::Record Ranged(const std::string& url, const std::string& boid, unsigned first, unsigned last) {
    downloads::Record r;
    r.url = url;
    r.source = "app";
    r.boid = boid;
    r.type = "BIN";
    r.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
    return r;
}

// Returns false whatever the message, so that a check can print and fail in one return statement.
bool Fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return false;
}

// Three ranges of one URL become one request; the fourth record is not found.
bool DownloadsIntoTheFolder(const Server& server, const std::string& folder) {
    const std::vector<downloads::Record> records = {
        Ranged(server.Url("/content"), "A", 0, 9), Ranged(server.Url("/content"), "B", 10, 19),
        Ranged(server.Url("/content"), "C", 100, 4095), Ranged(server.Url("/missing"), "D", 0, 9)};
    downloads::Settings settings;
    std::size_t calls = 0;
    settings.SetProgress([&calls](const downloads::Progress&) { ++calls; });
    downloads::Report report;
    std::string error;
    // The return value speaks for the run as a whole. The fourth record's 404 must still leave it
    // true and shows in that record's own outcome.
    if (!downloads::DownloadToFolder(records, folder, settings, report, error)) {
        return Fail("the download did not start: " + error);
    }
    const unsigned firsts[] = {0, 10, 100};
    const unsigned lasts[] = {9, 19, 4095};
    for (std::size_t i = 0; i < 3; ++i) {
        std::ifstream in(report[i].file(), std::ios::binary);
        const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The report is indexed as the records are. With inclusive ends the length is last - first
        // + 1, so 100 to 4095 compares 3996 bytes.
        if (report[i].outcome() != downloads::Outcome::kWritten ||
            got != kContent.substr(firsts[i], lasts[i] - firsts[i] + 1)) {
            return Fail("record " + std::to_string(i) + ": " + downloads::OutcomeName(report[i].outcome()) + ", " +
                        report[i].reason());
        }
    }
    // Progress only has to have been reported at least once; how often it comes is left open.
    if (report[3].outcome() != downloads::Outcome::kNotFound || report[3].status() != 404 || report.written() != 3 ||
        calls == 0) {
        return Fail(std::string("the missing record: ") + downloads::OutcomeName(report[3].outcome()));
    }
    return true;
}

// The same records into the application's own sink: its bytes kept in
// memory, each record committed once complete.
bool DownloadsIntoASink(const Server& server) {
    const std::vector<downloads::Record> records = {Ranged(server.Url("/content"), "A", 0, 9),
                                                    Ranged(server.Url("/content"), "B", 10, 19),
                                                    Ranged(server.Url("/missing"), "D", 0, 9)};
    // Sized before the run because the callbacks index by record without growing anything. They
    // hold references, so both vectors must live until DownloadToSink returns.
    std::vector<std::string> kept(records.size());
    std::vector<bool> committed(records.size(), false);
    downloads::Sink sink;
    // Clearing on open makes a record that is opened again start from nothing.
    sink.SetOpen([&kept](std::size_t i, std::string&) {
        kept[i].clear();
        return true;
    });
    sink.SetWrite([&kept](std::size_t i, unsigned long long at, const char* data, std::size_t n, std::string&) {
        // A write says where its bytes belong, so the buffer grows to fit: 6 bytes at offset 4 of
        // an empty buffer make it 10 long. Taking the maximum keeps a write to an earlier place
        // from cutting off what already lies behind it.
        kept[i].resize(std::max<std::size_t>(kept[i].size(), static_cast<std::size_t>(at) + n));
        kept[i].replace(static_cast<std::size_t>(at), n, data, n);
        return true;
    });
    // The value of the assignment is also the callback's answer, so a commit reports success.
    sink.SetCommit([&committed](std::size_t i, unsigned long long, std::string&) { return committed[i] = true; });
    // Undoes both the bytes and the mark, so a record given up cannot look complete in the check
    // below.
    sink.SetAbandon([&kept, &committed](std::size_t i) {
        kept[i].clear();
        committed[i] = false;
    });
    downloads::Report report;
    std::string error;
    if (!downloads::DownloadToSink(records, sink, downloads::Settings(), report, error)) {
        return Fail("the download to the sink did not start: " + error);
    }
    // The missing record must not be committed, and a record that went to a sink must name no
    // file.
    if (!committed[0] || !committed[1] || committed[2] || kept[0] != kContent.substr(0, 10) ||
        kept[1] != kContent.substr(10, 10) || report.written() != 2 ||
        report[2].outcome() != downloads::Outcome::kNotFound || !report[0].file().empty()) {
        return Fail("the sink's records: " + std::string(downloads::OutcomeName(report[0].outcome())) + ", " +
                    downloads::OutcomeName(report[2].outcome()));
    }
    return true;
}

// A body that never ends, cancelled after 300 ms: the call returns soon after,
// the record interrupted and no file left.
bool CancelsARun(const Server& server, const std::string& folder) {
    downloads::Settings settings;
    const auto start = Clock::now();
    // The clock starts before the call, so the 300 ms include connecting. The lambda copies start
    // and depends on no local.
    settings.SetCancelCheck([start] { return Clock::now() - start > std::chrono::milliseconds(300); });
    downloads::Report report;
    std::string error;
    if (!downloads::DownloadToFolder({Ranged(server.Url("/drip"), "E", 0, 99999)}, folder, settings, report, error)) {
        return Fail("the cancelled download did not start: " + error);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The drip would last about 10 s, so the 5 s limit fails a call that waits for the body to end
    // instead of heeding the cancel check.
    if (report[0].outcome() != downloads::Outcome::kInterrupted || !report.interrupted() || seconds > 5) {
        return Fail(std::string("the cancelled record: ") + downloads::OutcomeName(report[0].outcome()) + " after " +
                    std::to_string(seconds) + " s");
    }
    return true;
}

}  // namespace

int main() {
    // Compares what the loaded library reports at run time with the constant compiled in from the
    // header, which catches a loader that picked up another build.
    if (downloads::LoadedVersion() != downloads::kHeaderVersion) {
        std::printf("loaded downloads library differs from its header\n");
        return 1;
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tavrin-downloads-consumer-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    bool ok = false;
    {
        // The inner block destroys the server, and so joins its threads, before the cleanup. The
        // && chain stops at the first check that fails.
        Server server;
        ok = DownloadsIntoTheFolder(server, folder + "/files") && DownloadsIntoASink(server) &&
             CancelsARun(server, folder + "/cancelled");
    }
    // With an error_code remove_all reports a failed cleanup without throwing, so it cannot change
    // the result. The folder goes whether or not the checks passed.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!ok) {
        return 1;
    }
    std::printf("3 records written, 1 not found, 2 into a sink, 1 interrupted (downloads library %d.%d.%d)\n",
                downloads::LoadedVersion().major, downloads::LoadedVersion().minor, downloads::LoadedVersion().patch);
    return 0;
}
