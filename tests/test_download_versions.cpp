// One version per resource from every sign a server gives, and nothing "ok"
// that was not delivered: the version policy as a table, then small
// misbehaving servers on loopback that change between requests, ignore
// If-Range, drip, repeat or cut their parts, and services that leave
// objects out, each against the downloads library and the tool.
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
#include <thread>
#include <tuple>
#include <vector>

#include "policy/version_policy.h"
#include "servers/loopback_http.h"

namespace {

namespace fs = std::filesystem;
namespace downloads = tavrin::downloads;
using tavrin::downloads::detail::CompareVersion;
using tavrin::downloads::detail::IfRangeValidator;
using tavrin::downloads::detail::KeepVersion;
using tavrin::downloads::detail::KeptVersion;
using tavrin::downloads::detail::SliceFits;
using tavrin::downloads::detail::VersionFacts;
using tavrin::downloads::detail::VersionLabel;
using tavrin::downloads::detail::VersionVerdict;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;

// ---------------------------------------------------------------------------
// The policy, without a network.

VersionFacts Facts(const std::string& etag, const std::string& lastModified,
                   std::optional<unsigned long long> length = std::nullopt) {
    VersionFacts f;
    f.etag = etag;
    f.lastModified = lastModified;
    f.length = length;
    return f;
}

const std::string kDay1 = "Mon, 01 Jan 2024 00:00:00 GMT";
const std::string kDay2 = "Tue, 02 Jan 2024 00:00:00 GMT";

TEST(VersionPolicy, EverySignOfALaterAnswerIsComparedWithTheFirst) {
    const struct {
        const char* name;
        VersionFacts first;
        VersionFacts later;
        VersionVerdict verdict;
        const char* change;  // a part of the words, when changed
    } cases[] = {
        {"same strong ETag", Facts("\"v1\"", ""), Facts("\"v1\"", ""), VersionVerdict::kSame, ""},
        {"strong ETag changes", Facts("\"v1\"", ""), Facts("\"v2\"", ""), VersionVerdict::kChanged,
         "ETag \"v1\", then ETag \"v2\""},
        {"strong ETag disappears", Facts("\"v1\"", kDay1), Facts("", kDay1), VersionVerdict::kChanged,
         "ETag \"v1\", then no ETag"},
        {"strong ETag becomes weak", Facts("\"v1\"", ""), Facts("W/\"v1\"", ""), VersionVerdict::kChanged,
         "then ETag W/\"v1\""},
        {"weak ETag changes", Facts("W/\"v1\"", ""), Facts("W/\"v2\"", ""), VersionVerdict::kChanged,
         "ETag W/\"v1\", then ETag W/\"v2\""},
        {"same weak ETag", Facts("W/\"v1\"", ""), Facts("W/\"v1\"", ""), VersionVerdict::kSame, ""},
        {"an ETag appears", Facts("", ""), Facts("\"v2\"", ""), VersionVerdict::kChanged, "no ETag, then ETag \"v2\""},
        {"a date appears", Facts("\"v1\"", ""), Facts("\"v1\"", kDay2), VersionVerdict::kChanged,
         "no Last-Modified, then Last-Modified"},
        {"the date changes", Facts("", kDay1), Facts("", kDay2), VersionVerdict::kChanged, "then Last-Modified Tue"},
        {"a date, then an ETag only", Facts("", kDay1), Facts("\"v2\"", ""), VersionVerdict::kChanged,
         "no ETag, then ETag"},
        {"same ETag, another length", Facts("\"v1\"", "", 1048576), Facts("\"v1\"", "", 20500),
         VersionVerdict::kChanged, "1048576 bytes, then 20500 bytes"},
        {"no validator, another length", Facts("", "", 1048576), Facts("", "", 20500), VersionVerdict::kChanged,
         "1048576 bytes, then 20500 bytes"},
        {"no validator, same length", Facts("", "", 1048576), Facts("", "", 1048576), VersionVerdict::kSame, ""},
        // A length only one of them shows is compared where both show it.
        {"length first unseen", Facts("\"v1\"", ""), Facts("\"v1\"", "", 20500), VersionVerdict::kSame, ""},
        {"length later unseen", Facts("\"v1\"", "", 20500), Facts("\"v1\"", ""), VersionVerdict::kSame, ""},
        {"nothing shown, twice", Facts("", ""), Facts("", ""), VersionVerdict::kSame, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptVersion kept;
        EXPECT_EQ(CompareVersion(kept, c.first).verdict, VersionVerdict::kFirst);
        KeepVersion(kept, c.first);
        const auto check = CompareVersion(kept, c.later);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_NE(check.change.find(c.change), std::string::npos) << check.change;
    }
}

TEST(VersionPolicy, SlicesFoundBoundTheLengthAndACutOneFixesIt) {
    const struct {
        const char* name;
        std::optional<unsigned long long> length;                 // kept from a head
        std::vector<std::pair<unsigned long long, bool>> slices;  // (end, cut), in order
        bool fits;                                                // the last one
        const char* change;
    } cases[] = {
        {"inside the length", 1000, {{500, false}, {1000, false}}, true, ""},
        {"cut where it ends", 1000, {{1000, true}}, true, ""},
        {"past the length", 1000, {{1001, false}}, false, "1000 bytes, then at least 1001 bytes"},
        {"cut before the end", 1000, {{900, true}}, false, "1000 bytes, then 900 bytes"},
        {"a cut fixes an unknown length",
         std::nullopt,
         {{900, true}, {901, false}},
         false,
         "900 bytes, then at least 901 bytes"},
        {"a cut below what was found",
         std::nullopt,
         {{5000, false}, {900, true}},
         false,
         "at least 5000 bytes, then 900 bytes"},
        {"found then cut further on", std::nullopt, {{500, false}, {900, true}, {900, true}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptVersion kept;
        KeepVersion(kept, Facts("\"v1\"", "", c.length));
        bool fits = true;
        std::string change;
        for (const auto& [end, cut] : c.slices) {
            fits = SliceFits(kept, end, cut, change);
        }
        EXPECT_EQ(fits, c.fits);
        EXPECT_NE(change.find(c.change), std::string::npos) << change;
    }
    // A head's length below what slices found is another version too.
    KeptVersion kept;
    KeepVersion(kept, Facts("", ""));
    std::string change;
    ASSERT_TRUE(SliceFits(kept, 900000, false, change));
    EXPECT_EQ(CompareVersion(kept, Facts("", "", 20500)).verdict, VersionVerdict::kChanged);
}

TEST(VersionPolicy, IfRangeCarriesAStrongValidatorOnlyAndLabelsNameTheVersion) {
    const long long lm = 1704067200;  // kDay1
    const struct {
        VersionFacts facts;
        long long date;
        std::string ifRange;
        std::string label;
    } cases[] = {
        {Facts("\"v1\"", kDay1), lm, "\"v1\"", "ETag \"v1\""},
        {Facts("W/\"v1\"", ""), lm, "", "ETag W/\"v1\""},
        // A date stands in for a strong validator only two seconds or more
        // before the answer.
        {Facts("W/\"v1\"", kDay1), lm + 2, kDay1, "ETag W/\"v1\""},
        {Facts("", kDay1), lm + 1, "", "Last-Modified " + kDay1},
        {Facts("", kDay1), lm + 2, kDay1, "Last-Modified " + kDay1},
        {Facts("", kDay1), -1, "", "Last-Modified " + kDay1},
        {Facts("", "", 20500), lm, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + std::to_string(c.date));
        EXPECT_EQ(IfRangeValidator(c.facts, c.date, lm), c.ifRange);
        EXPECT_EQ(VersionLabel(c.facts), c.label);
    }
}

// ---------------------------------------------------------------------------
// Downloads from servers that change between requests.

// Bytes that differ at every position, so that a slice from the wrong place
// or the wrong version cannot pass for the right one.
std::string Content(std::size_t size, std::uint64_t seed) {
    std::string s(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test (and per case), removed after unless the test failed.
class Folder {
public:
    explicit Folder(const std::string& sub = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::string(TAVRIN_TEST_WORK_DIR) + "/" + info->name() + "." + std::to_string(::getpid());
        for (const char c : sub) {
            path_ += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        if (!::testing::Test::HasFailure()) {
            fs::remove_all(path_);
        }
    }
    const std::string& path() const { return path_; }
    std::size_t Files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
    }

private:
    std::string path_;
};

downloads::Record Ranged(const std::string& url, unsigned long long first, unsigned long long last,
                         unsigned long long element) {
    downloads::Record r;
    r.url = url;
    r.source = "src";
    r.boid = "B1";
    r.type = "BIN";
    r.element = element;
    r.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
    return r;
}

// One version of a resource: its bytes and the head lines it is served with.
struct Served {
    std::string content;
    std::string head;  // "ETag: ...\r\n" and the like
};

// Serves the first version to its first request, and only the first
// `firstServes` ranges asked (as a server with a range limit of its own
// does), then the second version to every later request, ranges as asked
// whatever If-Range says.
class IgnoresIfRange {
public:
    IgnoresIfRange(Served first, Served later, std::size_t firstServes)
        : first_(std::move(first)),
          later_(std::move(later)),
          firstServes_(firstServes),
          server_([this](const LoopbackRequest& q, LoopbackConnection& c) { Handle(q, c); }) {}
    std::string Url() const { return server_.Url("/r"); }
    std::vector<std::string> IfRanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ifRanges_;
    }

private:
    void Handle(const LoopbackRequest& q, LoopbackConnection& conn) {
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n = answers_++;
            ifRanges_.push_back(q.headers.count("if-range") != 0 ? q.headers.at("if-range") : "");
        }
        const Served& v = n == 0 ? first_ : later_;
        std::string range = q.headers.count("range") != 0 ? q.headers.at("range") : "";
        const auto ranges = tavrin_test::ParseRanges(range);
        if (n == 0 && ranges.size() > firstServes_) {
            range = "bytes=";
            for (std::size_t i = 0; i < firstServes_; ++i) {
                range += (i == 0 ? "" : ",") + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].second);
            }
        }
        std::string answer = tavrin_test::RangeResponse(v.content, range);
        answer.insert(answer.find("\r\n") + 2, v.head);
        conn.Send(answer);
    }

    Served first_;
    Served later_;
    std::size_t firstServes_;
    std::mutex mutex_;
    std::size_t answers_ = 0;
    std::vector<std::string> ifRanges_;
    LoopbackServer server_;
};

// Ten records over 64 KiB, one of them at 20000-20999.
std::vector<downloads::Record> TenRecords(const std::string& url) {
    std::vector<downloads::Record> records;
    for (unsigned long long i = 0; i < 10; ++i) {
        const unsigned long long first = i == 3 ? 20000 : i * 6000;
        records.push_back(Ranged(url, first, first + 999, i));
    }
    return records;
}

// Every record holds the bytes of `version` it asked for (cut at its end),
// under `label`, or failed with `failure` when its range lies past that
// version's end: never bytes of another version, never a short file.
void ExpectAllOf(const downloads::Report& report, const std::vector<downloads::Record>& records,
                 const std::string& version, const std::string& label, const std::string& failure) {
    ASSERT_EQ(report.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + ": " + report[i].reason());
        const std::string& range = records[i].headers.front().value;
        const unsigned long long first = std::stoull(range.substr(6));
        const unsigned long long last = std::stoull(range.substr(range.find('-') + 1));
        if (first >= version.size()) {
            EXPECT_NE(report[i].outcome(), downloads::Outcome::kWritten);
            EXPECT_NE(report[i].reason().find(failure), std::string::npos);
            continue;
        }
        ASSERT_EQ(report[i].outcome(), downloads::Outcome::kWritten);
        const std::size_t n =
            static_cast<std::size_t>(std::min<unsigned long long>(last, version.size() - 1) - first + 1);
        EXPECT_TRUE(Slurp(report[i].file()) == version.substr(static_cast<std::size_t>(first), n))
            << "the file is not its slice of the version kept";
        EXPECT_EQ(report[i].bytes(), n);
        EXPECT_EQ(report[i].validator(), label);
    }
}

downloads::Report Download(const std::vector<downloads::Record>& records, const Folder& folder,
                           const downloads::Settings& settings = downloads::Settings()) {
    downloads::Report report;
    std::string error;
    EXPECT_TRUE(downloads::DownloadToFolder(records, folder.path(), settings, report, error)) << error;
    return report;
}

TEST(DownloadVersions, EverySignOfAChangeGivesTheRecordsOfOneVersion) {
    const std::string v1 = Content(64 * 1024, 1);
    const std::string v2 = Content(64 * 1024, 2);
    const std::string shorter = Content(20500, 3);
    const std::string etag1 = "ETag: \"v1\"\r\n";
    const std::string lm1 = "Last-Modified: " + kDay1 + "\r\n";
    const struct {
        const char* name;
        Served first;
        Served later;
        std::size_t firstServes;
        std::string label;  // of the later version
    } cases[] = {
        {"a strong ETag, then none", {v1, etag1}, {v2, ""}, 2, ""},
        {"a strong ETag, then a date only",
         {v1, etag1},
         {v2, "Last-Modified: " + kDay2 + "\r\n"},
         2,
         "Last-Modified " + kDay2},
        {"a strong ETag, then a weak one", {v1, etag1}, {v2, "ETag: W/\"v2\"\r\n"}, 2, "ETag W/\"v2\""},
        {"weak ETags only", {v1, "ETag: W/\"v1\"\r\n"}, {v2, "ETag: W/\"v2\"\r\n"}, 2, "ETag W/\"v2\""},
        {"no validator, then a strong ETag", {v1, ""}, {v2, "ETag: \"v2\"\r\n"}, 2, "ETag \"v2\""},
        {"a date, then a strong ETag only", {v1, lm1}, {v2, "ETag: \"v2\"\r\n"}, 2, "ETag \"v2\""},
        // The first answer's head shows the content's length (one part).
        {"the same ETag, a shorter content", {v1, etag1}, {shorter, etag1}, 1, "ETag \"v1\""},
        {"no validator, a shorter content", {v1, ""}, {shorter, ""}, 1, ""},
        // A multipart first answer shows no length in its head: its slices
        // found say how far the content reaches at least.
        {"the same ETag, shorter than a slice found", {v1, etag1}, {shorter, etag1}, 6, "ETag \"v1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IgnoresIfRange server(c.first, c.later, c.firstServes);
        Folder folder(c.name);
        const auto records = TenRecords(server.Url());
        const downloads::Report report = Download(records, folder);
        ExpectAllOf(report, records, c.later.content, c.label, "HTTP 416");
        for (const auto& sent : server.IfRanges()) {
            EXPECT_EQ(sent.rfind("W/", 0), std::string::npos) << "a weak ETag went into If-Range";
        }
        EXPECT_EQ(folder.Files(), report.written());
    }
}

// ---------------------------------------------------------------------------
// Every wait bounded on the defaults.

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends `head` and `body`, then `rest` a byte at a time, `perSecond` bytes a
// second (0: none at all), for at most `seconds`.
void Drip(LoopbackConnection& conn, const std::string& head, const std::string& body, const std::string& rest,
          int perSecond, double seconds) {
    conn.Send(head + body);
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (Since(start) < seconds && !conn.closed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(perSecond > 0 ? 1000 / perSecond : 50));
        if (perSecond > 0 && sent < rest.size() && !conn.Send(rest.substr(sent++, 1))) {
            break;
        }
    }
    conn.Close();
}

TEST(DownloadBounds, TheBytesAfterTheLastNeededOneAreReadForASecondAtMost) {
    const std::string content = Content(128 * 1024, 4);
    const std::string pad(60000, 'x');
    LoopbackServer server([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        const std::string range = q.headers.count("range") != 0 ? q.headers.at("range") : "";
        const int rate = q.target.find("silent") != std::string::npos ? 0 : 2;
        if (q.target.rfind("/whole", 0) == 0) {
            // A 200 of the whole content, its last 60,000 bytes dripped.
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
            Drip(conn, head, content.substr(0, content.size() - 60000), content.substr(content.size() - 60000), rate,
                 8);
            return;
        }
        // Every part as asked, then an epilogue that the stated length holds.
        std::string whole = tavrin_test::RangeResponse(content, range);
        const std::size_t end = whole.find("\r\n\r\n") + 4;
        std::string head = whole.substr(0, end);
        const std::size_t at = head.find("Content-Length: ") + 16;
        const std::size_t length = std::stoul(head.substr(at));
        head.replace(at, head.find("\r\n", at) - at, std::to_string(length + pad.size()));
        Drip(conn, head, whole.substr(end), pad, rate, 8);
    });
    for (const std::string path : {"/whole", "/whole-silent", "/parts", "/parts-silent"}) {
        SCOPED_TRACE(path);
        Folder folder(path);
        // The last needed byte lies within 64 KiB of the stated end.
        const std::vector<downloads::Record> records = {Ranged(server.Url(path), 60000, 60999, 0),
                                                        Ranged(server.Url(path), 70000, 70999, 1)};
        const auto start = Clock::now();
        const downloads::Report report = Download(records, folder);
        EXPECT_LT(Since(start), 5) << "the drain waited on the server";
        ExpectAllOf(report, records, content, "", "");
    }
}

TEST(DownloadFaults, A304IsNamedAndA5xxWithoutRetryAfterBacksOff) {
    const std::string content = Content(8 * 1024, 5);
    std::mutex mutex;
    std::vector<double> times;
    const auto start = Clock::now();
    LoopbackServer server([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        if (q.target == "/not-modified") {
            conn.Send("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n");
            return;
        }
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(Since(start));
            n = times.size();
        }
        conn.Send(n <= 3 ? "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"
                         : tavrin_test::RangeResponse(content, q.headers.at("range")));
    });
    Folder folder;
    std::vector<downloads::Record> records = {Ranged(server.Url("/not-modified"), 0, 99, 0),
                                              Ranged(server.Url("/busy"), 0, 99, 1)};
    records[0].headers.push_back({"If-None-Match", "\"v1\""});
    const downloads::Report report = Download(records, folder);
    EXPECT_EQ(report[0].outcome(), downloads::Outcome::kRefusedByStatus);
    EXPECT_EQ(report[0].reason(), "HTTP 304: the server answered \"not modified\" and sent no content");
    EXPECT_EQ(report[1].outcome(), downloads::Outcome::kWritten) << report[1].reason();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(times.size(), 4U);
    // 0.25 s, 0.5 s, 1 s: the waits of any fault.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 0.2 * static_cast<double>(1U << (i - 1))) << i;
    }
}

// ---------------------------------------------------------------------------
// Complete means checked.

// A multipart/byteranges body of `parts` (first, last, bytes) of a content of
// `size` bytes, framed as common servers frame it.
std::string Multipart(const std::vector<std::tuple<unsigned long long, unsigned long long, std::string>>& parts,
                      std::size_t size, const std::string& epilogue = "") {
    std::string body;
    for (const auto& [first, last, bytes] : parts) {
        body += "\r\n--SEP\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n\r\n" + bytes;
    }
    body += "\r\n--SEP--\r\n" + epilogue;
    return "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=SEP\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DownloadCompletion, APartShorterThanItsContentRangeCompletesNothingAndIsAskedAgain) {
    const std::string content = Content(16 * 1024, 6);
    const auto slice = [&](unsigned long long first, std::size_t n) {
        return content.substr(static_cast<std::size_t>(first), n);
    };
    const struct {
        const char* name;
        std::size_t shortBy;  // bytes missing from the part of 1000-1999
        bool lastPart;        // that part comes last, before the close delimiter
    } cases[] = {
        {"ten bytes short", 10, false},
        {"one byte short", 1, false},
        {"the last part short", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> requests{0};
        LoopbackServer server([&](const LoopbackRequest& q, LoopbackConnection& conn) {
            const auto ranges = tavrin_test::ParseRanges(q.headers.at("range"));
            if (requests++ > 0 || ranges.size() < 2) {
                conn.Send(tavrin_test::RangeResponse(content, q.headers.at("range")));
                return;
            }
            // The part says 1000-1999 but holds fewer bytes: the next
            // delimiter comes inside the length it states.
            std::vector<std::tuple<unsigned long long, unsigned long long, std::string>> parts = {
                {1000, 1999, slice(1000, 1000 - c.shortBy)}, {5000, 5999, slice(5000, 1000)}};
            if (c.lastPart) {
                std::swap(parts[0], parts[1]);
            }
            // Sent in two, cut where the short part's stated length ends, so
            // that what follows it comes in a chunk of its own.
            const std::string answer = Multipart(parts, content.size());
            const std::string header = "Content-Range: bytes 1000-1999/" + std::to_string(content.size()) + "\r\n\r\n";
            const std::size_t cut = answer.find(header) + header.size() + 1000;
            conn.Send(answer.substr(0, cut));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            conn.Send(answer.substr(cut));
        });
        Folder folder(c.name);
        const std::vector<downloads::Record> records = {Ranged(server.Url("/r"), 1000, 1999, 0),
                                                        Ranged(server.Url("/r"), 5000, 5999, 1)};
        const downloads::Report report = Download(records, folder);
        ExpectAllOf(report, records, content, "", "");
        EXPECT_EQ(report[0].requests(), 2U) << "the short part was taken";
    }
}

TEST(DownloadBounds, PartsThatRepeatOrPassWhatWasAskedEndTheAnswer) {
    const std::string content = Content(16 * 1024, 7);
    const auto part = [&](unsigned long long first, unsigned long long last) {
        return "\r\n--SEP\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(content.size()) + "\r\n\r\n" +
               content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    };
    const std::string head =
        "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=SEP\r\n"
        "Connection: close\r\n\r\n";
    std::atomic<unsigned long long> sent{0};
    LoopbackServer server([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        const auto ranges = tavrin_test::ParseRanges(q.headers.at("range"));
        if (ranges.size() < 2) {
            conn.Send(tavrin_test::RangeResponse(content, q.headers.at("range")));
            return;
        }
        const unsigned long long cap = 256ULL << 20;  // ends the server on a run that never would
        const std::string first = part(ranges[0].first, ranges[0].second);
        if (q.target == "/repeat") {
            // The first part asked, over and over; the others never.
            sent += tavrin_test::SendEndless(conn, head, first, cap);
        } else if (q.target == "/repeat-two") {
            // The first two parts asked, over and over; the third never.
            sent += tavrin_test::SendEndless(conn, head, first + part(ranges[1].first, ranges[1].second), cap);
        } else {
            // The first part, then pieces of it, for ever.
            sent +=
                tavrin_test::SendEndless(conn, head + first, part(ranges[0].first + 500, ranges[0].first + 599), cap);
        }
        conn.Close();
    });
    for (const std::string path : {"/repeat", "/repeat-two", "/inside"}) {
        SCOPED_TRACE(path);
        sent = 0;
        Folder folder(path);
        const std::vector<downloads::Record> records = {Ranged(server.Url(path), 1000, 1999, 0),
                                                        Ranged(server.Url(path), 5000, 5999, 1),
                                                        Ranged(server.Url(path), 9000, 9999, 2)};
        const auto start = Clock::now();
        const downloads::Report report = Download(records, folder);
        EXPECT_LT(Since(start), 10);
        // What the sockets' buffers hold, not more.
        EXPECT_LT(sent, 64ULL << 20);
        ExpectAllOf(report, records, content, "", "");
    }
}

}  // namespace
