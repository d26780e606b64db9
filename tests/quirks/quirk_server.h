// Plays a quirk's answers on the loopback server (tests/servers/
// loopback_http.h) and keeps what it was asked and what it sent. Every
// answer is bounded: by the quirk's time bound, by 8 GiB, and by the
// server's end (which stops every answer still being sent).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quirk_file.h"
#include "servers/loopback_http.h"

namespace tavrin_test::quirks {

// One request the server got.
struct SeenRequest {
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names lower case
    double at = 0;                               // seconds since the server began
    unsigned long long sent = 0;                 // bytes of its answer sent
};

class QuirkServer {
public:
    explicit QuirkServer(const Quirk& quirk);
    ~QuirkServer();
    QuirkServer(const QuirkServer&) = delete;
    QuirkServer& operator=(const QuirkServer&) = delete;

    // A record's URL as the run asks it: "/p" on this server, "closed:/p" on
    // a port where nothing listens, anything else as it is.
    std::string Url(const std::string& recordUrl) const;
    // Ends every answer and the server; what it saw stays to be read.
    void Stop();
    std::vector<SeenRequest> Requests();
    // Answers to `path` being sent now.
    int Answering(const std::string& path);

private:
    class Player;
    void Handle(const LoopbackRequest& request, LoopbackConnection& conn);

    const Quirk& quirk_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const int closedPort_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    std::map<std::string, std::size_t> perPath_;
    std::map<std::string, int> answering_;
    std::unique_ptr<LoopbackServer> server_;  // last: stops before the rest goes
};

}  // namespace tavrin_test::quirks
