// One version per resource from every sign a server gives, and nothing "ok"
// that was not delivered: the version policy as tables, without a network;
// then the tool's accounting of every input: the answer's entries that
// cannot be downloaded, the access URLs a service leaves out, and the
// summary whatever ends a run. The servers that change between requests,
// ignore If-Range, drip, repeat or cut their parts are quirk files
// (tests/data/quirks/versions_*, complete_*, bounds_*, statuses_*), played
// by test_download_quirks.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/version_policy.h"
#include "servers/loopback_http.h"
#include "servers/test_folder.h"
#include "servers/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::downloads::detail::AwaitsLength;
using tavrin::downloads::detail::CompareLength;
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
using tavrin_test::Quote;

// ---------------------------------------------------------------------------
// The policy, without a network.

VersionFacts Facts(const std::string& etag, const std::string& lastModified,
                   std::optional<unsigned long long> length = std::nullopt) {
    // An empty string stands for a header the answer did not send, and a missing length for an
    // answer that showed none, which is why the expected words below say "no ETag" where a row
    // passes "".
    VersionFacts f;
    f.etag = etag;
    f.lastModified = lastModified;
    f.length = length;
    return f;
}

// Two dates a day apart whose weekdays differ, so a row can look for "then Last-Modified Tue" and
// know that the later date was the one reported.
const std::string kDay1 = "Mon, 01 Jan 2024 00:00:00 GMT";
const std::string kDay2 = "Tue, 02 Jan 2024 00:00:00 GMT";

// Each row plays two answers for one resource: the first is kept, the second compared with it. One
// differing sign is enough for kChanged even when another sign agrees, as with the same ETag and a
// length going from 1048576 to 20500.
TEST(VersionPolicy, EverySignOfALaterAnswerIsComparedWithTheFirst) {
    const struct {
        const char* name;
        VersionFacts first;
        VersionFacts later;
        VersionVerdict verdict;
        // An empty text is found at position 0 of every string, so rows expecting kSame check the
        // verdict and not the words.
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
        // A fresh KeptVersion for each row, since what is kept builds up and a row must not
        // inherit the signs of the one before it.
        KeptVersion kept;
        // Compared before anything is kept, so the verdict has to be kFirst whatever the facts
        // hold, even for the row that shows no sign at all.
        EXPECT_EQ(CompareVersion(kept, c.first).verdict, VersionVerdict::kFirst);
        KeepVersion(kept, c.first);
        const auto check = CompareVersion(kept, c.later);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_NE(check.change.find(c.change), std::string::npos) << check.change;
    }
}

// Slices tell about the length without a header. One that is not cut proves that the resource
// reaches at least its end; a cut one proves that it stops there. With no length kept, {900, cut}
// followed by {901, not cut} is thus a contradiction, while {500, not cut} followed by {900, cut}
// is not.
TEST(VersionPolicy, SlicesFoundBoundTheLengthAndACutOneFixesIt) {
    const struct {
        const char* name;
        std::optional<unsigned long long> length;                 // kept from a head
        // The end is one past the last byte, so 1000 still fits a length of 1000 and 1001 does
        // not. The order matters, because each slice is judged against what the earlier ones left
        // in the kept version.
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
        // The ETag is the same in all rows, so a mismatch can come from lengths and slices alone.
        KeepVersion(kept, Facts("\"v1\"", "", c.length));
        bool fits = true;
        std::string change;
        for (const auto& [end, cut] : c.slices) {
            // Overwritten at each turn: the rows state the outcome of the last slice, and the
            // earlier ones only prepare the kept version for it.
            fits = SliceFits(kept, end, cut, change);
        }
        EXPECT_EQ(fits, c.fits);
        EXPECT_NE(change.find(c.change), std::string::npos) << change;
    }
    // A head's length below what slices found is another version too.
    KeptVersion kept;
    // Nothing is known from this head, so the slice ending at 900000 becomes the only bound, and a
    // later head showing 20500 bytes falls short of it.
    KeepVersion(kept, Facts("", ""));
    std::string change;
    ASSERT_TRUE(SliceFits(kept, 900000, false, change));
    EXPECT_EQ(CompareVersion(kept, Facts("", "", 20500)).verdict, VersionVerdict::kChanged);
}

// A length an answer shows after its head (a multipart body's first total,
// a 200's end) is compared with the version kept alone, and an answer that
// may still show one holds its records while the version kept has a length.
TEST(VersionPolicy, ALengthShownAfterTheHeadIsComparedAndAwaited) {
    // Two questions are asked of each row: whether the later answer's records must wait, which
    // depends on the kept length and on what the later head showed, and what the verdict is once a
    // length turns up. The two are independent: the first row waits and then finds the same
    // length.
    const struct {
        const char* name;
        VersionFacts first;                           // the version kept
        unsigned long long foundTo;                   // a slice found ends there (0: none)
        unsigned long long later;                     // the length shown later
        VersionVerdict verdict;                       // of the length shown
        const char* change;                           // a part of the words, when changed
        std::optional<unsigned long long> laterHead;  // what the later answer's head showed
        bool awaits;                                  // its records wait for its length
    } cases[] = {
        {"the same length", Facts("", "", 65536), 0, 65536, VersionVerdict::kSame, "", std::nullopt, true},
        {"another length, no validator", Facts("", "", 65536), 0, 40000, VersionVerdict::kChanged,
         "65536 bytes, then 40000 bytes", std::nullopt, true},
        {"another length, same ETag", Facts("\"v1\"", "", 65536), 0, 40000, VersionVerdict::kChanged,
         "65536 bytes, then 40000 bytes", std::nullopt, true},
        {"a longer one", Facts("", "", 40000), 0, 65536, VersionVerdict::kChanged, "40000 bytes, then 65536 bytes",
         std::nullopt, true},
        {"no length kept, inside what was found", Facts("", ""), 7000, 40000, VersionVerdict::kSame, "", std::nullopt,
         false},
        {"no length kept, short of what was found", Facts("", ""), 7000, 6999, VersionVerdict::kChanged,
         "at least 7000 bytes, then 6999 bytes", std::nullopt, false},
        {"the head showed it already", Facts("", "", 65536), 0, 65536, VersionVerdict::kSame, "", 65536ULL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptVersion kept;
        // Without a kept version there is nothing a late length could contradict, so a first
        // answer does not wait even though its head showed no length.
        EXPECT_FALSE(AwaitsLength(kept, std::nullopt)) << "nothing kept yet";
        KeepVersion(kept, c.first);
        std::string change;
        if (c.foundTo != 0) {
            // Passed as not cut, so it sets a lower bound and does not fix the length: after 7000,
            // a length of 40000 is still possible but 6999 is not.
            ASSERT_TRUE(SliceFits(kept, c.foundTo, false, change));
        }
        // With 65536 kept and no length at the later head the records wait; with 65536 already
        // shown at that head, or with no length kept, they do not.
        EXPECT_EQ(AwaitsLength(kept, c.laterHead), c.awaits);
        // The same kept version is used again for the whole comparison below. If this call
        // replaced a kept 65536 with the later 40000, that comparison would answer kSame and the
        // row would fail.
        const auto check = CompareLength(kept, c.later);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_NE(check.change.find(c.change), std::string::npos) << check.change;
        // The same as the whole comparison of an answer of those validators
        // showing that length at its head.
        VersionFacts seen = c.first;
        seen.length = c.later;
        EXPECT_EQ(CompareVersion(kept, seen).verdict, c.verdict);
    }
}

TEST(VersionPolicy, IfRangeCarriesAStrongValidatorOnlyAndLabelsNameTheVersion) {
    // The same moment as kDay1, in seconds since 1970. It is passed as a number beside the text,
    // because the two-second rule is arithmetic while the If-Range value must repeat the text that
    // the server sent.
    const long long lm = 1704067200;  // kDay1
    const struct {
        VersionFacts facts;
        // When the answer was made, in the same seconds as lm. The row with -1 lies before lm, so
        // the date cannot serve as a validator there.
        long long date;
        // Empty when no If-Range may be sent. A weak ETag is never expected here, although it
        // still names the version in the label.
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
        // Several rows share a label and differ by their date alone, so both go into the trace.
        SCOPED_TRACE(c.label + " " + std::to_string(c.date));
        // lm is passed even for rows without a Last-Modified text; those must give an empty
        // validator unless they have a strong ETag.
        EXPECT_EQ(IfRangeValidator(c.facts, c.date, lm), c.ifRange);
        EXPECT_EQ(VersionLabel(c.facts), c.label);
    }
}

// ---------------------------------------------------------------------------
// Every input accounted for, by the tool.

// A scratch folder for one test, removed after unless it failed.
class Scratch : public tavrin_test::TestFolder {
public:
    Scratch() : TestFolder(TAVRIN_TEST_WORK_DIR) {}
};

// A content served in the common style; the Range of each request kept.
class ContentServer {
public:
    // The handler keeps a pointer to this object, so the object must stay where it was built; its
    // mutex already rules out copying and moving.
    explicit ContentServer(std::string content)
        : content_(std::move(content)), server_([this](const LoopbackRequest& q, LoopbackConnection& c) {
              // Header names are looked up in lower case. A request without a Range is kept as an
              // empty string, not skipped, so a fetch of the whole resource shows up in Ranges().
              const auto range = q.headers.find("range");
              {
                  // The lock covers only the list and is released before the send, so a slow
                  // client does not hold up a call to Ranges().
                  std::lock_guard<std::mutex> lock(mutex_);
                  ranges_.push_back(range == q.headers.end() ? "" : range->second);
              }
              c.Send(tavrin_test::RangeResponse(content_, range == q.headers.end() ? "" : range->second));
          }) {}
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::vector<std::string> Ranges() {
        // Returns a copy made under the lock, so the caller can loop over it while further
        // requests are being added.
        std::lock_guard<std::mutex> lock(mutex_);
        return ranges_;
    }
    const std::string& content() const { return content_; }

private:
    std::string content_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the
    // content, mutex and list that the handler uses exist before the server starts and outlive it.
    LoopbackServer server_;
};

// The tests pass the entry's place in the answer as `element`, and the rest is the same for all
// but the url and range. The nested braces make `headers` a list holding one object with a name
// and a value.
json Entry(const std::string& url, const std::string& range, unsigned long long element) {
    return {{"source", "src"},    {"boid", "B1"}, {"type", "BIN"},
            {"element", element}, {"url", url},   {"headers", json::array({{{"name", "Range"}, {"value", range}}})}};
}

// Bad entries stand between good ones to show that one of them does not end the run or shift the
// numbering: thirteen entries go in and thirteen records must come out, in the same order.
TEST(GetAndDownload, EveryEntryOfTheAnswerIsDownloadedOrNamed) {
    Scratch scratch;
    ContentServer server(std::string(4096, 'c'));
    const std::string url = server.Url("/r");
    json nul = Entry(url, "bytes=0-9", 7);
    // The NUL is built with a count because a "\0" literal would be appended as an empty string.
    // Code that treated this url as a C string would stop at the NUL and fetch the valid /r in
    // front of it.
    nul["url"] = url + std::string(1, '\0') + "/../other";
    json stringHeaders = Entry(url, "bytes=0-9", 5);
    stringHeaders["headers"] = "Range: bytes=0-9";
    // The header has a name but no value. The expected reason gives its place in the list, counted
    // from 0.
    json noValue = Entry(url, "bytes=0-9", 6);
    noValue["headers"] = json::array({{{"name", "Range"}}});
    json numberURL = Entry(url, "bytes=0-9", 1);
    numberURL["url"] = 5;
    const struct {
        json entry;
        std::string result;  // "ok", or a part of the reason
    } entries[] = {
        {Entry(url, "bytes=0-99", 0), "ok"},
        {numberURL, "cannot be downloaded: its url is a number"},
        {json{{"url", nullptr}}, "cannot be downloaded: its url is null"},
        {json{{"url", json::array({"x"})}}, "cannot be downloaded: its url is a list"},
        {json{{"url", json{{"a", 1}}}}, "cannot be downloaded: its url is an object"},
        {stringHeaders, "cannot be downloaded: its headers are a string, not a list"},
        {noValue, "cannot be downloaded: its header 0 has no value"},
        {nul, "its url holds a control character or NUL"},
        {Entry("ftp://127.0.0.1/r", "bytes=0-9", 8), "its url is neither http nor https"},
        {json{{"derivedVersion", "2"}}, "cannot be downloaded: it has no url"},
        {Entry(url, "bytes=200-299", 10), "ok"},
        {json("x"), "cannot be downloaded: it is not an object"},
        {Entry(url, "bytes=300-399", 12), "cannot be downloaded: it follows entry 11"},
    };
    json files = json::array();
    // The last entry is well formed and still fails, since the one before it is not an object and
    // the reason names that entry. Entry 10 also follows a failed entry, but one that is an
    // object, and it is downloaded.
    for (const auto& e : entries) {
        files.push_back(e.entry);
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", json{{"files", files}}.dump());
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(scratch.dir() + "/out"),
        scratch.dir() + "/tool");
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    // Checked as an assertion because the loop below indexes the records by the number of entries.
    ASSERT_EQ(run.summary["records"].size(), std::size(entries)) << run.out;
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const json& r = run.summary["records"][i];
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["index"], i);
        const std::string result = r["result"];
        EXPECT_NE(result.find(entries[i].result), std::string::npos);
        // Each failure is named on standard error too.
        EXPECT_EQ(run.err.find("record " + std::to_string(i) + (i == 0 || i == 10 ? " (" : "")) != std::string::npos,
                  entries[i].result != "ok")
            << run.err;
    }
    // Entries 0 and 10 are written and the other eleven fail, which is enough for exit status 1
    // although data was delivered.
    EXPECT_EQ(run.summary["written"], 2);
    EXPECT_EQ(run.summary["failed"], std::size(entries) - 2);
    EXPECT_EQ(run.status, 1);
    // Nothing fetched but what the two records asked: no whole resource.
    for (const auto& range : server.Ranges()) {
        // The two good slices travel in one request as a list, despite the failed entries between
        // them. A request without a Range would appear here as an empty string and fail.
        EXPECT_EQ(range, "bytes=0-99,200-299");
    }
}

// A stand-in service answering the batch request as `answer` says.
class Service {
public:
    using Answer = std::function<void(const json& body, LoopbackConnection& conn)>;
    explicit Service(Answer answer)
        : answer_(std::move(answer)), server_([this](const LoopbackRequest& q, LoopbackConnection& c) {
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  // Noted on arrival, before the answer is made, so the gaps between entries
                  // measure when the client asked and not how long an answer took.
                  posts_.push_back(std::chrono::steady_clock::now());
              }
              // Parsing with exceptions off gives a discarded value for a malformed body, so
              // nothing is thrown inside the handler.
              answer_(json::parse(q.body, nullptr, false), c);
          }) {}
    // The id is the only part that varies. It comes back as `boid` in the batch request, which is
    // how the answers below tell the inputs apart.
    std::string AccessURL(const std::string& boid) const {
        return server_.Url("/svc/api/v1/rep?t=x&s=src&id=" + boid + "&e=0&v=1&type=BIN&ts=1&sgn=abc");
    }
    std::vector<std::chrono::steady_clock::time_point> Posts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }

private:
    Answer answer_;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> posts_;
    // Last for the same reason as in ContentServer: the answer function, mutex and list must be
    // ready before a request arrives.
    LoopbackServer server_;
};

void SendJson(LoopbackConnection& conn, const json& answer) {
    // Serialised once, so that Content-Length counts the bytes of exactly the text that is sent.
    const std::string text = answer.dump();
    conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
              "\r\n\r\n" + text);
}

// Three inputs meet three fates: B1 gets a record, B2 is listed as not found with a reason, and B3
// is left out of both lists. The tool has to notice the last one by itself, by comparing the
// answer with what it asked for.
TEST(GetAndDownload, EveryAccessURLTheServiceLeftOutIsNamedByItsLine) {
    Scratch scratch;
    ContentServer content(std::string(4096, 'c'));
    // Holds `content` by reference, so that server is declared first and outlives this one.
    Service service([&](const json& body, LoopbackConnection& conn) {
        json files = json::array();
        json notFound = json::array();
        for (const auto& f : body["files"]) {
            if (f["boid"] == "B1") {
                json e = Entry(content.Url("/r"), "bytes=0-99", 0);
                files.push_back(e);
            } else if (f["boid"] == "B2") {
                notFound.push_back({{"source", "src"}, {"boid", "B2"}, {"emptyReason", "removed by its owner"}});
            }
        }
        SendJson(conn, json{{"files", files}, {"filesNotFound", notFound}});
    });
    tavrin_test::Spit(scratch.dir() + "/urls.txt", service.AccessURL("B1") + "\n" + service.AccessURL("B2") + "\n\n" +
                                                       service.AccessURL("B3") + "\n");
    const struct {
        std::string options;
        int status;
    } cases[] = {{"", 1}, {" --allow-partial", 0}};
    // The same input runs twice. --allow-partial turns exit status 1 into 0 and changes nothing
    // else: both missing inputs are still listed, counted and named on standard error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL, "get -o " + Quote(scratch.dir() + "/out") + c.options,
                                                scratch.dir() + "/tool", scratch.dir() + "/urls.txt");
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_TRUE(run.summary.is_object()) << run.out;
        // Only B1 has a record. The inputs that were not delivered appear under `inputs`, not as
        // failed records.
        ASSERT_EQ(run.summary["records"].size(), 1U);
        EXPECT_EQ(run.summary["records"][0]["result"], "ok");
        EXPECT_EQ(run.summary["records"][0].value("input", json()), 0);  // the record maps back to its access URL
        ASSERT_TRUE(run.summary.contains("inputs")) << run.out;
        const json& inputs = run.summary["inputs"];
        ASSERT_EQ(inputs.size(), 3U) << run.out;
        EXPECT_EQ(inputs[0]["result"], "delivered");
        EXPECT_EQ(inputs[1]["line"], 2);
        EXPECT_EQ(inputs[1]["result"], "not delivered: the service says it is not found (removed by its owner)");
        EXPECT_EQ(inputs[2]["line"], 4);
        EXPECT_EQ(inputs[2]["result"], "not delivered: the service's answer has no record of it");
        EXPECT_EQ(run.summary.value("undelivered", 0), 2);
        EXPECT_NE(run.err.find("standard input:2: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("standard input:4: "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("standard input:1: "), std::string::npos) << run.err;
    }
}

// Runs get in the background on `urls`, SIGINT after `delay` when set; the
// exit status and what it wrote.
tavrin_test::ToolRun RunGet(const Scratch& scratch, const std::string& urls, const std::string& options,
                            std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt) {
    // All files of a run share this base and are overwritten by the next run in the same scratch
    // folder.
    const std::string base = scratch.dir() + "/get";
    tavrin_test::Spit(base + ".urls", urls);
    // The tool runs in the background of the shell so that its process id can be written while it
    // is still running; `wait` then collects its exit status. The id is that of `timeout`, which
    // passes SIGINT on to the tool and returns the tool's status. A run that hangs is killed after
    // 30 seconds and ends with a status that no row expects.
    const std::string command = "timeout -s KILL 30 " + Quote(TAVRIN_TOOL) + " get -o " +
                                Quote(scratch.dir() + "/out") + " " + options + " < " + Quote(base + ".urls") + " > " +
                                Quote(base + ".out") + " 2> " + Quote(base + ".err") + " & echo $! > " +
                                Quote(base + ".pid") + "; wait $!; echo $? > " + Quote(base + ".status");
    const auto start = std::chrono::steady_clock::now();
    // std::system returns only when the shell has ended, so it gets its own thread and this one
    // stays free to send the signal. The thread reads `command` by reference, which is why it is
    // joined before the function returns.
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    if (interruptAfter) {
        std::this_thread::sleep_for(*interruptAfter);
        // The leading "0" turns an empty file into 0 instead of an exception, and leaves a real id
        // unchanged since the number is read as decimal. The check for a positive id matters: kill
        // with 0 would signal the test's own process group.
        const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
        if (pid > 0) {
            ::kill(pid, SIGINT);
        }
    }
    tool.join();
    tavrin_test::ToolRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = std::stoi("0" + tavrin_test::Slurp(base + ".status"));
    run.out = tavrin_test::Slurp(base + ".out");
    run.err = tavrin_test::Slurp(base + ".err");
    // Output that is not JSON gives a discarded value, for which is_object() is false, so callers
    // must test that before reading fields.
    run.summary = json::parse(run.out, nullptr, false);
    return run;
}

// However the batch request ends, standard output must still hold a JSON summary with no records
// and with every access URL counted as undelivered.
TEST(GetAndDownload, TheSummaryIsWrittenWhateverEndsTheBatchRequest) {
    Scratch scratch;
    // Atomic because the test sets it while the service's handler reads it; one service thus plays
    // all the rows.
    std::atomic<int> mode{0};
    Service service([&](const json&, LoopbackConnection& conn) {
        switch (mode.load()) {
            case 0: conn.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"); break;
            case 1: {
                // A success status with a body that is not JSON: the status alone must not make
                // the tool accept the answer.
                const std::string page = "<html>busy</html>\r\n";
                conn.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(page.size()) + "\r\n\r\n" + page);
                break;
            }
            // A valid answer that lists nothing. No error text is expected for it, yet both inputs
            // are undelivered and the status is 1.
            case 2: SendJson(conn, json{{"files", json::array()}}); break;
            default:
                // Holds the answer back until the client goes.
                for (int i = 0; i < 100 && conn.Send(""); ++i) {
                    // A hundred rounds of 50 ms hold the answer for about 5 seconds, far beyond
                    // the SIGINT sent after 700 ms. The loop ends sooner once Send reports
                    // failure.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                break;
        }
    });
    const std::string urls = service.AccessURL("B1") + "\n" + service.AccessURL("B2") + "\n";
    // Nothing listens on the discard port of loopback.
    const std::string down = "http://127.0.0.1:9/svc/api/v1/rep?s=src&id=B1&v=1&type=BIN\n";
    const struct {
        const char* name;
        int mode;
        std::string urls;
        // 130 is the usual 128 plus the number of SIGINT, 2, and sets an interrupted run apart
        // from a failed one.
        int status;
        std::string error;  // a part of the summary's error
        // Equals the number of access URLs in the row's input: one for the service that is down,
        // two for the others.
        std::size_t undelivered;
    } cases[] = {
        {"service down", 0, down, 1, "the batch request failed", 1},
        {"500 every time", 0, urls, 1, "HTTP 500", 2},
        {"an HTML page", 1, urls, 1, "the service's answer", 2},
        {"no record at all", 2, urls, 1, "", 2},
        {"interrupted", 3, urls, 130, "interrupted", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mode = c.mode;
        // The service's list grows over all the rows, so this row's requests are those after this
        // count.
        const std::size_t postsBefore = service.Posts().size();
        const auto run = RunGet(scratch, c.urls, "--retries 3",
                                c.mode == 3 ? std::optional<std::chrono::milliseconds>(700) : std::nullopt);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.summary.is_object()) << run.out << run.err;
        if (!run.summary.is_object()) {
            // Goes on to the next row instead of ending the test; the failure is already recorded
            // by the check above.
            continue;
        }
        EXPECT_TRUE(run.summary.value("records", json::array()).empty());
        EXPECT_EQ(run.summary.value("undelivered", std::size_t{0}), c.undelivered) << run.out;
        // A summary without the field counts as not interrupted, so it may be absent from the
        // other rows.
        EXPECT_EQ(run.summary.value("interrupted", false), c.mode == 3) << run.out;
        if (!c.error.empty()) {
            EXPECT_NE(run.summary.value("error", "").find(c.error), std::string::npos) << run.out;
        }
        if (std::string(c.name) == "500 every time") {
            // Asked again as downloads are: 0.25 s, 0.5 s, 1 s apart.
            const auto posts = service.Posts();
            // The first request and the three that `--retries 3` allows.
            ASSERT_EQ(posts.size() - postsBefore, 4U);
            // Starts at the second request of this row, so the gap to an earlier row's last
            // request is not measured.
            for (std::size_t i = postsBefore + 1; i < posts.size(); ++i) {
                // Only a lower bound, set a little under the shortest pause of 0.25 s, so a slow
                // machine cannot make it fail.
                EXPECT_GE(std::chrono::duration<double>(posts[i] - posts[i - 1]).count(), 0.2);
            }
        }
    }
}

}  // namespace
