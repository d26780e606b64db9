// The loopback server the README's downloading sample is run against: it
// prints a batch answer of three records on its own URL to standard output
// (read by the sample on its standard input), then serves their ranges of a
// generated content in the common style, and ends once no request came for
// two seconds after the first, or after thirty seconds in all.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "servers/loopback_http.h"

int main() {
    std::string content(4096, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    using Clock = std::chrono::steady_clock;
    std::atomic<long long> last{0};  // ms since start of the last request, 0: none yet
    const auto start = Clock::now();
    tavrin_test::LoopbackServer server([&](const tavrin_test::LoopbackRequest& q, tavrin_test::LoopbackConnection& c) {
        last = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() + 1;
        const auto range = q.headers.find("range");
        c.Send(tavrin_test::RangeResponse(content, range == q.headers.end() ? "" : range->second));
    });
    std::string files;
    const char* ranges[] = {"bytes=0-99", "bytes=1000-1999", "bytes=4000-4095"};
    for (int e = 0; e < 3; ++e) {
        files += std::string(e == 0 ? "" : ",") + R"({"source":"demo","boid":"OBJ","type":"BIN","element":)" +
                 std::to_string(e) + R"(,"url":")" + server.Url("/content.bin") +
                 R"(","headers":[{"name":"Range","value":")" + ranges[e] + R"("}]})";
    }
    std::printf("{\"files\": [%s]}\n", files.c_str());
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
    while (Clock::now() - start < std::chrono::seconds(30)) {
        const long long at = last;
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (at > 0 && now - at > 2000) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
