// The downloads library through its public header only, as an application
// links it: records downloaded into a folder from a loopback server, each
// record's outcome, the progress callback, the handle hook and the settings'
// refusals, and a run cancelled while its bodies never end.
#include <gtest/gtest.h>

#include <TavrinDownloads.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "servers/loopback_http.h"
#include "servers/test_folder.h"

namespace {

namespace fs = std::filesystem;
namespace downloads = tavrin::downloads;
using Clock = std::chrono::steady_clock;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;

// Bytes that differ at every position, so that a slice from the wrong place
// cannot pass for the right one.
std::string Content(std::size_t size) {
    return tavrin_test::GeneratedBytes(size);
}

// A fresh folder per test, removed after unless the test failed.
class Folder : public tavrin_test::TestFolder {
public:
    Folder() : TestFolder(TAVRIN_TEST_WORK_DIR) {}
    const std::string& path() const { return dir(); }
    std::vector<std::string> Entries(const std::string& sub) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir() + "/" + sub)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

downloads::Record Make(const std::string& url, const std::string& boid, const std::string& range,
                       std::optional<unsigned long long> element = std::nullopt) {
    downloads::Record r;
    r.url = url;
    r.source = "src";
    r.boid = boid;
    r.type = "BIN";
    r.element = element;
    if (!range.empty()) {
        r.headers = {{"Range", range}};
    }
    return r;
}

// /content answers as common servers do (with an ETag), /gone 404, /teapot
// 418; the request heads are kept.
class Server {
public:
    explicit Server(std::string content)
        : content_(std::move(content)), server_([this](const LoopbackRequest& r, LoopbackConnection& c) {
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  requests_.push_back(r);
              }
              if (r.target == "/content") {
                  const auto range = r.headers.find("range");
                  std::string answer =
                      tavrin_test::RangeResponse(content_, range == r.headers.end() ? "" : range->second);
                  answer.insert(answer.find("\r\n") + 2, "ETag: \"v1\"\r\n");
                  c.Send(answer);
              } else if (r.target == "/teapot") {
                  c.Send("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 0\r\n\r\n");
              } else {
                  c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
              }
          }) {}
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::vector<LoopbackRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::string content_;
    std::mutex mutex_;
    std::vector<LoopbackRequest> requests_;
    LoopbackServer server_;
};

TEST(DownloadsApi, RecordsLandInTheFolderEachWithItsOutcome) {
    const std::string content = Content(64 * 1024);
    Server server(content);
    Folder folder;
    const std::vector<downloads::Record> records = {
        // Three elements of one object: one request.
        Make(server.Url("/content"), "A", "bytes=0-999", 0),
        Make(server.Url("/content"), "A", "bytes=5000-5999", 1),
        Make(server.Url("/content"), "A", "bytes=60000-70000", 2),  // cut at the content's end
        Make(server.Url("/gone"), "D", "bytes=0-9"),
        Make(server.Url("/teapot"), "E", "bytes=0-9"),
        Make("ftp://127.0.0.1/x", "F", "bytes=0-9"),
    };
    downloads::Settings settings;
    ASSERT_TRUE(settings.AddHeader("X-App", "demo"));
    std::vector<downloads::Progress> seen;
    settings.SetProgress([&seen](const downloads::Progress& p) { seen.push_back(p); });
    unsigned hooked = 0;
    settings.SetHandleHook([&hooked](void* handle) { hooked += handle != nullptr ? 1 : 0; });
    downloads::Report report;
    std::string error;
    ASSERT_TRUE(downloads::DownloadToFolder(records, folder.path() + "/out", settings, report, error)) << error;

    struct Want {
        downloads::Outcome outcome;
        int status;
        std::size_t first, last;  // the content's bytes it holds, when written
        const char* reason;       // a part of its reason, when not written
    };
    const Want wants[] = {
        {downloads::Outcome::kWritten, 206, 0, 999, ""},
        {downloads::Outcome::kWritten, 206, 5000, 5999, ""},
        {downloads::Outcome::kWritten, 206, 60000, content.size() - 1, ""},
        {downloads::Outcome::kNotFound, 404, 0, 0, "HTTP 404"},
        {downloads::Outcome::kRefusedByStatus, 418, 0, 0, "HTTP 418"},
        {downloads::Outcome::kCannotBeSent, 0, 0, 0, "neither http nor https"},
    };
    ASSERT_EQ(report.size(), records.size());
    unsigned long long written = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const downloads::RecordResult r = report[i];
        const Want& w = wants[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + downloads::OutcomeName(r.outcome()) + ", " + r.reason());
        EXPECT_EQ(r.outcome(), w.outcome);
        EXPECT_EQ(r.status(), w.status);
        EXPECT_EQ(r.requests(), w.status == 0 ? 0U : 1U);
        EXPECT_EQ(r.faults(), 0U);
        EXPECT_EQ(r.transport(), downloads::TransportFault::kNone);
        if (w.outcome == downloads::Outcome::kWritten) {
            EXPECT_EQ(r.file(), folder.path() + "/out/src_A_BIN_" + std::to_string(i));
            EXPECT_TRUE(Slurp(r.file()) == content.substr(w.first, w.last - w.first + 1));
            EXPECT_EQ(r.bytes(), w.last - w.first + 1);
            EXPECT_EQ(r.validator(), "ETag \"v1\"");
            EXPECT_EQ(r.reason(), "");
            written += r.bytes();
        } else {
            EXPECT_EQ(r.file(), "");
            EXPECT_EQ(r.bytes(), 0U);
            EXPECT_NE(r.reason().find(w.reason), std::string::npos);
            EXPECT_EQ(r.cause(), r.reason());  // no retry was spent
        }
    }
    // Past the end: a result of no record.
    EXPECT_EQ(report[records.size()].outcome(), downloads::Outcome::kNoAttemptLeft);
    EXPECT_EQ(report[records.size()].reason(), "");
    EXPECT_EQ(report.written(), 3U);
    EXPECT_FALSE(report.interrupted());
    EXPECT_EQ(report.rounds(), 1U);
    // The three ranges of /content went in one request.
    EXPECT_EQ(report.requests(), 3U);
    EXPECT_EQ(hooked, 3U);
    EXPECT_EQ(report.statuses(), (std::map<int, unsigned long long>{{206, 1}, {404, 1}, {418, 1}}));
    // Only the written files, under their names.
    EXPECT_EQ(folder.Entries("out"), (std::vector<std::string>{"src_A_BIN_0", "src_A_BIN_1", "src_A_BIN_2"}));
    // Every request carried the application's header and the library's user agent.
    for (const auto& r : server.Requests()) {
        EXPECT_EQ(r.headers.at("x-app"), "demo");
        EXPECT_EQ(r.headers.at("user-agent"), std::string("tavrin-downloads/") + TAVRIN_DOWNLOADS_VERSION_STRING);
    }
    // Progress: bytes never go back, settled records never pass the records,
    // and the last call gives the end.
    ASSERT_FALSE(seen.empty());
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].records, records.size());
        EXPECT_EQ(seen[k].totalBytes, 1000U + 1000U + 10001U + 10U + 10U);  // not the one that cannot be sent
        EXPECT_LE(seen[k].recordsSettled, records.size());
        if (k > 0) {
            EXPECT_GE(seen[k].bytes, seen[k - 1].bytes);
            EXPECT_GE(seen[k].recordsSettled, seen[k - 1].recordsSettled);
        }
    }
    EXPECT_EQ(seen.back().recordsSettled, records.size());
    EXPECT_EQ(seen.back().bytes, written);
}

// Bodies that never end: the run is cancelled after 300 ms, returns soon
// after with every record interrupted, and leaves no file behind.
TEST(DownloadsApi, ACancelEndsTheRunWithinItsBoundAndInterruptsTheRest) {
    std::atomic<int> answered{0};
    LoopbackServer server([&answered](const LoopbackRequest&, LoopbackConnection& c) {
        ++answered;
        tavrin_test::SendEndless(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", std::string(64, 'x'), ~0ULL,
                                 20, 30);
    });
    Folder folder;
    std::vector<downloads::Record> records;
    for (int i = 0; i < 4; ++i) {
        records.push_back(Make(server.Url("/drip" + std::to_string(i)), "R" + std::to_string(i), ""));
    }
    downloads::Settings settings;
    settings.SetParallel(2);  // two wait for a slot when the cancel comes
    const auto start = Clock::now();
    std::vector<Clock::time_point> polls;
    settings.SetCancelCheck([&] {
        polls.push_back(Clock::now());
        return Clock::now() - start > std::chrono::milliseconds(300);
    });
    downloads::Report report;
    std::string error;
    ASSERT_TRUE(downloads::DownloadToFolder(records, folder.path() + "/out", settings, report, error)) << error;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    EXPECT_LE(answered.load(), 2);
    // Polled all along the run, at least every 100 ms as promised (with a
    // loaded machine's margin).
    ASSERT_GE(polls.size(), 3U);
    for (std::size_t k = 1; k < polls.size(); ++k) {
        EXPECT_LT(std::chrono::duration<double>(polls[k] - polls[k - 1]).count(), 0.5);
    }
    EXPECT_TRUE(report.interrupted());
    ASSERT_EQ(report.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(report[i].outcome(), downloads::Outcome::kInterrupted) << i;
        EXPECT_EQ(report[i].reason(), "interrupted") << i;
        EXPECT_EQ(report[i].file(), "") << i;
    }
    EXPECT_EQ(folder.Entries("out"), std::vector<std::string>{});
}

// What the settings refuse leaves them as they were; the defaults are the
// limits every common server serves as asked.
TEST(DownloadsApi, SettingsRefuseWhatCannotBeSentOrNamed) {
    downloads::Settings s;
    EXPECT_EQ(s.maxRanges(), 10U);
    EXPECT_EQ(s.maxRangeValueLength(), 4000U);
    EXPECT_EQ(s.parallel(), 8U);
    EXPECT_EQ(s.retries(), 3U);
    EXPECT_EQ(s.timeoutSeconds(), 30U);
    EXPECT_EQ(s.tempFilePrefix(), ".tavrin-downloads");
    const std::pair<const char*, const char*> headers[] = {
        {"Host", "elsewhere"},        {"content-length", "1"}, {"Bad Name", "x"},   {"", "x"},
        {"X-Ok", "a\r\nInjected: 1"}, {"X-Ok", "a\nb"},        {"X-Ok", "nul\x01"},
    };
    for (const auto& [name, value] : headers) {
        EXPECT_FALSE(s.AddHeader(name, value)) << name << ": " << value;
    }
    EXPECT_TRUE(s.headers().empty());
    EXPECT_TRUE(s.AddHeader("Authorization", "Bearer t"));
    EXPECT_TRUE(s.AddHeader("X-Empty", ""));
    EXPECT_EQ(s.headers().size(), 2U);
    for (const char* prefix : {"", ".", "tavrin", "./x", ".a/b", ".a b", ".\xC3\xA9"}) {
        EXPECT_FALSE(s.SetTempFilePrefix(prefix)) << prefix;
    }
    EXPECT_FALSE(s.SetTempFilePrefix("." + std::string(64, 'a')));
    EXPECT_EQ(s.tempFilePrefix(), ".tavrin-downloads");
    EXPECT_TRUE(s.SetTempFilePrefix(".app_tmp-1"));
    EXPECT_EQ(s.tempFilePrefix(), ".app_tmp-1");
    s.SetParallel(0);
    s.SetTimeoutSeconds(0);
    s.SetRetries(5000);
    EXPECT_EQ(s.parallel(), 1U);
    EXPECT_EQ(s.timeoutSeconds(), 1U);
    EXPECT_EQ(s.retries(), 1000U);
}

// A folder that cannot be made: nothing starts, the report stays as it was.
TEST(DownloadsApi, AFolderThatCannotBeMadeStartsNothing) {
    Folder folder;
    std::ofstream(folder.path() + "/file") << "in the way";
    downloads::Report report;
    std::string error;
    EXPECT_FALSE(downloads::DownloadToFolder({Make("http://127.0.0.1:1/x", "A", "")}, folder.path() + "/file/out",
                                             downloads::Settings(), report, error));
    EXPECT_NE(error.find(folder.path() + "/file/out"), std::string::npos) << error;
    EXPECT_EQ(report.size(), 0U);
}

}  // namespace
