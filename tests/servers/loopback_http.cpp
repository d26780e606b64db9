/*
 * Accepts loopback TCP connections on one thread and serves each on a worker thread of its own,
 * which cuts requests out of the byte stream and passes them to the handler. The handler answers
 * through the connection object, and the worker goes on with the next request for as long as that
 * object stays open. The stop flag and the list of open sockets tie the threads to the destructor,
 * which ends them in a fixed order. The free functions build answers for handlers: range replies,
 * and a body repeated up to a limit.
 */
#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tavrin_test {

bool LoopbackConnection::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // The kernel may take fewer bytes than offered, so the loop goes on from `done`.
        // MSG_NOSIGNAL turns a write to a vanished peer into an error return; without it SIGPIPE
        // would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

void LoopbackConnection::Reset() {
    if (m_fd >= 0) {
        // Linger switched on with a zero timeout makes close drop unsent data and send RST rather
        // than FIN.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }
}

void LoopbackConnection::Close() {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // The -1 is what closed() reports, and it turns later Send, Reset and Close calls into
        // no-ops, so a descriptor number that was reused is not touched.
        m_fd = -1;
    }
}

LoopbackServer::LoopbackServer(LoopbackHandler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still 0 at bind, so the kernel picks a free one; getsockname writes it
    // back into `a` for m_port.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("the loopback server cannot listen");
    }
    m_port = ntohs(a.sin_port);
    // Started in the body, once m_port is set and the members declared after m_acceptor (the mutex
    // and both lists) exist, because the thread uses them at once.
    m_acceptor = std::thread([this] {
        while (!m_stopping) {
            pollfd p{m_listen, POLLIN, 0};
            // A plain blocking accept would not notice m_stopping; the 50 ms timeout has the flag
            // looked at again.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // The socket is listed and its worker started under one lock, so the worker, which
            // needs the lock to take the socket off the list, cannot do so before it is there.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    });
}

LoopbackServer::~LoopbackServer() {
    m_stopping = true;
    // The acceptor ends first, so that no worker or socket is added while the lists are walked.
    // Shutting the sockets down then wakes workers blocked in recv or send. The lock is released
    // before the joins, because each worker takes it on its way out.
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& w : m_workers) {
        w.join();
    }
    ::close(m_listen);
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackServer::Serve(int fd) {
    LoopbackConnection conn(fd);
    std::string buffer;
    char chunk[65536];
    while (!m_stopping && !conn.closed()) {
        // The buffer outlives one request: bytes read past its end may already hold the next
        // request's head, which is looked for before reading more.
        auto end = buffer.find("\r\n\r\n");
        while (end == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (m_stopping) {
                break;
            }
            if (ready <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            end = buffer.find("\r\n\r\n");
        }
        if (end == std::string::npos) {
            break;
        }
        LoopbackRequest request;
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t pos = head.find("\r\n");
        const std::string line = head.substr(0, pos);
        const auto s1 = line.find(' ');
        const auto s2 = line.find(' ', s1 + 1);
        request.method = line.substr(0, s1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4 on, "/a".
        request.target = line.substr(s1 + 1, s2 - s1 - 1);
        // `pos` stands at the line end before the next header, and is npos after the last one.
        // Lines without a colon are skipped, and a repeated name keeps its last value.
        while (pos != std::string::npos) {
            const std::size_t next = head.find("\r\n", pos + 2);
            const std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const auto colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                std::string value = h.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers[name] = value;
            }
            pos = next;
        }
        const auto length = request.headers.find("content-length");
        const std::size_t want = length == request.headers.end() ? 0 : std::stoul(length->second);
        // This recv has no poll before it; at shutdown the destructor's shutdown call wakes it. If
        // the peer stops early, the handler still gets the shorter body.
        while (buffer.size() < want) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, want);
        buffer.erase(0, std::min(want, buffer.size()));
        m_handler(request, conn);
    }
    conn.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
}

std::size_t SendEndless(LoopbackConnection& conn, const std::string& head, const std::string& pattern, std::size_t cap,
                        int pauseMs, double seconds) {
    if (!conn.Send(head)) {
        return 0;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t sent = 0;
    // The cap is checked before a send, so the total can pass it by less than one pattern: with a
    // cap of 10 and a pattern of 4 bytes it returns 12. A pattern whose send failed is not
    // counted.
    while (sent < cap && std::chrono::steady_clock::now() < until && conn.Send(pattern)) {
        sent += pattern.size();
        if (pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    return sent;
}

std::vector<std::pair<unsigned long long, unsigned long long>> ParseRanges(const std::string& value) {
    std::vector<std::pair<unsigned long long, unsigned long long>> out;
    if (value.rfind("bytes=", 0) != 0) {
        return {};
    }
    std::size_t pos = 6;
    // In "bytes=0-4,10-19" the items start at 6 and 10, and `pos` ends at 16, past the size of 15.
    // The `<=` lets a trailing comma yield an empty item, which is refused.
    while (pos <= value.size()) {
        const std::size_t comma = std::min(value.find(',', pos), value.size());
        const std::string item = value.substr(pos, comma - pos);
        const auto dash = item.find('-');
        // Both ends must be given: "-5" and "5-" make the whole value unreadable, not just that
        // item.
        if (dash == std::string::npos || dash == 0 || dash + 1 >= item.size()) {
            return {};
        }
        out.emplace_back(std::stoull(item.substr(0, dash)), std::stoull(item.substr(dash + 1)));
        pos = comma + 1;
    }
    return out;
}

std::string RangeResponse(const std::string& content, const std::string& range) {
    const std::string size = std::to_string(content.size());
    auto ranges = ParseRanges(range);
    std::vector<std::pair<unsigned long long, unsigned long long>> valid;
    for (auto [first, last] : ranges) {
        if (first < content.size() && first <= last) {
            // With 100 bytes of content, 90-200 becomes 90-99. Since `first` is below the size,
            // the content is not empty here and size - 1 cannot wrap.
            valid.emplace_back(first, std::min<unsigned long long>(last, content.size() - 1));
        }
    }
    // Tested before `valid`, so that an unreadable header gets the whole content, while readable
    // ranges that all miss the content get 416.
    if (range.empty() || ranges.empty()) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
               content;
    }
    if (valid.empty()) {
        return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + size + "\r\nContent-Length: 0\r\n\r\n";
    }
    const auto cr = [&](std::pair<unsigned long long, unsigned long long> r) {
        return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.second) + "/" + size;
    };
    const auto slice = [&](std::pair<unsigned long long, unsigned long long> r) {
        return content.substr(r.first, r.second - r.first + 1);
    };
    // Counts the ranges left after filtering, so two requested ranges of which one misses the
    // content are answered as a single part.
    if (valid.size() == 1) {
        const std::string body = slice(valid[0]);
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + cr(valid[0]) +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
    }
    std::string body;
    for (const auto& r : valid) {
        body += "\r\n--LOOPBACK\r\nContent-Type: application/octet-stream\r\nContent-Range: " + cr(r) + "\r\n\r\n" +
                slice(r);
    }
    body += "\r\n--LOOPBACK--\r\n";
    return "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=LOOPBACK\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace tavrin_test
