// A tiny HTTP/1.1 server on 127.0.0.1 inside the test process, for answers
// that a real server will not give: a stand-in service, and faults.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_test {

struct LoopbackRequest {
    std::string method;
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// One connection, handed to the handler to answer as it likes.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : m_fd(fd) {}
    bool Send(const std::string& bytes);
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    void Close();
    bool closed() const { return m_fd < 0; }

private:
    int m_fd;
};

// Answers a request; may leave the connection open for the next request.
using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackConnection&)>;

class LoopbackServer {
public:
    explicit LoopbackServer(LoopbackHandler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    std::string Url(const std::string& path) const;

private:
    void Serve(int fd);

    LoopbackHandler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
};

// The usual answer to a GET with an optional Range header, in the common
// style: 200 whole, 206 single part, 206 multipart/byteranges, 416.
std::string RangeResponse(const std::string& content, const std::string& range);

// Sends `head`, then `pattern` over and over until the peer goes away or
// `cap` bytes of body were sent, waiting `pauseMs` between sends (bounded by
// `seconds` in all); the body bytes sent.
std::size_t SendEndless(LoopbackConnection& conn, const std::string& head, const std::string& pattern, std::size_t cap,
                        int pauseMs = 0, double seconds = 60);

// Ranges "bytes=a-b,c-d" as (first, last) pairs; empty when unreadable.
std::vector<std::pair<unsigned long long, unsigned long long>> ParseRanges(const std::string& value);

}  // namespace tavrin_test
