// Every server quirk of tests/data/quirks/ played by the loopback server
// through the downloads library's DownloadToFolder, through DownloadToSink
// into a sink that records every call, and, where the file says "play ...
// tool", through the tavrin binary's download command: each record's
// outcome, reason and bytes, what the server was asked and sent, and the
// run's bounds, as the file expects; for the sink, also the order of its
// calls, their thread, and that nothing is committed but the bytes asked.
#include <gtest/gtest.h>

#include <TavrinDownloads.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/system_calls.h"
#include "quirks/quirk_file.h"
#include "quirks/quirk_server.h"
#include "servers/test_folder.h"
#include "servers/tool_run.h"

#ifdef TAVRIN_TOOL
constexpr bool kHaveTool = true;
#else
constexpr bool kHaveTool = false;
#define TAVRIN_TOOL ""
#endif

namespace {

namespace fs = std::filesystem;
namespace downloads = tavrin::downloads;
namespace quirks = tavrin_test::quirks;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrin_test::Quote;

// One case: a quirk file and the way it is played.
enum class Route : std::uint8_t { kFolder, kSink, kTool };

struct Case {
    std::string file;
    Route route = Route::kFolder;
};

const char* RouteName(Route r) {
    return r == Route::kFolder ? "api" : r == Route::kSink ? "sink" : "tool";
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file << " (" << RouteName(c.route) << ")";
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(TAVRIN_QUIRKS_DIR)) {
        if (e.path().extension() == ".quirk") {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        quirks::Quirk q;
        // A file that cannot be read is still a case: it fails, naming its
        // line. Only its play line is read here: every test process lists
        // the cases, and making every file's contents each time was slow
        // under the sanitizers.
        const bool read = quirks::ReadPlayWays(f, q);
        if (!read || q.playFolder) {
            cases.push_back({f, Route::kFolder});
        }
        if (!read || q.playSink) {
            cases.push_back({f, Route::kSink});
        }
        if (read && q.playTool && kHaveTool) {
            cases.push_back({f, Route::kTool});
        }
    }
    return cases;
}

// What became of a record, as the API's report or the tool's summary says.
struct Got {
    bool written = false;
    std::string outcome;  // the API's only
    std::string file;
    unsigned long long bytes = 0;
    unsigned requests = 0;
    std::string reason;
    std::string validator;
};

struct Outcomes {
    std::vector<Got> records;
    int exitStatus = -1;
    double seconds = 0;
    std::string output;  // the tool's standard output and error
};

std::string Hyphens(std::string name) {
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

// A scratch folder for one case, removed after unless the case failed.
class Scratch : public tavrin_test::TestFolder {
public:
    explicit Scratch(const std::string& name) : TestFolder(TAVRIN_TEST_WORK_DIR, name) {}
};

// ---------------------------------------------------------------------------
// The two ways to play.

using Setter = std::function<void(downloads::Settings&, const std::string&)>;

unsigned U(const std::string& v) {
    return static_cast<unsigned>(std::stoul(v));
}

bool On(const std::string& v) {
    return v == "on";
}

// Each setting: how the API takes it, and the tool's option for it.
const std::map<std::string, std::pair<Setter, std::function<std::string(const std::string&)>>>& SettingTable() {
    static const std::map<std::string, std::pair<Setter, std::function<std::string(const std::string&)>>> kTable = {
        {"retries", {[](auto& s, auto& v) { s.SetRetries(U(v)); }, [](auto& v) { return "--retries " + v; }}},
        {"timeout", {[](auto& s, auto& v) { s.SetTimeoutSeconds(U(v)); }, [](auto& v) { return "--timeout " + v; }}},
        {"max-time", {[](auto& s, auto& v) { s.SetMaxTimeSeconds(U(v)); }, [](auto& v) { return "--max-time " + v; }}},
        {"max-retry-wait",
         {[](auto& s, auto& v) { s.SetMaxRetryWaitSeconds(U(v)); }, [](auto& v) { return "--max-retry-wait " + v; }}},
        {"speed-limit",
         {[](auto& s, auto& v) { s.SetSpeedLimit(std::stoull(v)); }, [](auto& v) { return "--speed-limit " + v; }}},
        {"speed-time",
         {[](auto& s, auto& v) { s.SetSpeedTimeSeconds(U(v)); }, [](auto& v) { return "--speed-time " + v; }}},
        {"parallel", {[](auto& s, auto& v) { s.SetParallel(U(v)); }, [](auto& v) { return "--parallel " + v; }}},
        {"max-ranges",
         {[](auto& s, auto& v) { s.SetMaxRanges(std::stoull(v)); }, [](auto& v) { return "--max-ranges " + v; }}},
        {"max-range-length",
         {[](auto& s, auto& v) { s.SetMaxRangeValueLength(std::stoull(v)); },
          [](auto& v) { return "--max-range-length " + v; }}},
        {"coalesce",
         {[](auto& s, auto& v) { s.SetCoalesce(On(v)); }, [](auto& v) { return On(v) ? "" : "--no-coalesce"; }}},
        {"max-redirects",
         {[](auto& s, auto& v) { s.SetMaxRedirects(U(v)); }, [](auto& v) { return "--max-redirects " + v; }}},
        {"sync", {[](auto& s, auto& v) { s.SetSyncFiles(On(v)); }, [](auto& v) { return On(v) ? "" : "--no-sync"; }}},
        {"header",
         {[](auto& s, auto& v) {
              const auto colon = v.find(':');
              EXPECT_TRUE(s.AddHeader(v.substr(0, colon), v.substr(v.find_first_not_of(' ', colon + 1))));
          },
          [](auto& v) { return "--header " + Quote(v); }}},
    };
    return kTable;
}

std::vector<downloads::Record> Records(const quirks::Quirk& q, const quirks::QuirkServer& server) {
    std::vector<downloads::Record> records;
    for (std::size_t i = 0; i < q.records.size(); ++i) {
        const quirks::RecordCase& c = q.records[i];
        downloads::Record r;
        r.url = server.Url(c.url);
        r.source = c.source;
        r.boid = c.boid.value_or(c.url);
        r.type = c.type;
        if (!c.noElement) {
            r.element = c.element.value_or(i);
        }
        for (const auto& [name, value] : c.headers) {
            r.headers.push_back({name, value});
        }
        records.push_back(r);
    }
    return records;
}

// Watches the run as it goes on: the most records in place (`inPlace`)
// while an answer to each `early` path was being sent.
class Watcher {
public:
    Watcher(const quirks::Quirk& q, quirks::QuirkServer& server, std::function<std::size_t()> inPlace)
        : most_(q.early.size(), 0), thread_([this, &q, &server, inPlace] {
              while (!done_) {
                  for (std::size_t k = 0; k < q.early.size(); ++k) {
                      if (server.Answering(q.early[k].path) > 0) {
                          most_[k] = std::max(most_[k], inPlace());
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    std::vector<std::size_t> Stop() {
        done_ = true;
        thread_.join();
        return most_;
    }

private:
    std::atomic<bool> done_{false};
    std::vector<std::size_t> most_;
    std::thread thread_;
};

// Files whose names are final (temporary names begin with ".").
std::size_t FinalFiles(const std::string& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        n += it->path().filename().string()[0] != '.' ? 1U : 0U;
    }
    return n;
}

// A sink that keeps every record's bytes and checks every call as it comes:
// on the thread that runs the download, Open before Write, no Write after
// Commit, a Commit only of bytes the record asked (of a version of the
// content, or as much of them as an answer said the content holds: a record
// may be committed, then abandoned when its resource changed), and an Abandon
// only of what was opened or committed.
class RecordingSink {
public:
    // `refuse`: a record whose writes the sink refuses.
    explicit RecordingSink(const quirks::Quirk& q, std::optional<std::size_t> refuse = std::nullopt)
        : q_(q), refuse_(refuse), records_(q.records.size()) {}

    struct Kept {
        bool open = false;
        bool committed = false;
        std::string bytes;
        std::vector<bool> have;
        unsigned opens = 0;
        unsigned commits = 0;
        unsigned abandons = 0;
        unsigned abandonedAfterCommit = 0;
        unsigned writes = 0;
    };

    downloads::Sink Make() {
        downloads::Sink sink;
        sink.SetOpen([this](std::size_t i, std::string&) { return Open(i); });
        sink.SetWrite([this](std::size_t i, unsigned long long at, const char* data, std::size_t n, std::string& e) {
            return Write(i, at, data, n, e);
        });
        sink.SetCommit([this](std::size_t i, unsigned long long length, std::string&) { return Commit(i, length); });
        sink.SetAbandon([this](std::size_t i) { Abandon(i); });
        return sink;
    }
    // Called on the thread that runs the download, before it does.
    void Runs() { thread_ = std::this_thread::get_id(); }
    const Kept& operator[](std::size_t i) const { return records_.at(i); }
    std::size_t committed() const { return committedNow_; }
    const std::vector<std::string>& faults() const { return faults_; }

private:
    bool Known(std::size_t i, const char* call) {
        if (std::this_thread::get_id() != thread_) {
            faults_.push_back(std::string(call) + " on another thread");
        }
        if (i >= records_.size()) {
            faults_.push_back(std::string(call) + " of record " + std::to_string(i) + ", past the records");
            return false;
        }
        return true;
    }
    void Fault(std::size_t i, const std::string& what) {
        faults_.push_back("record " + std::to_string(i) + ": " + what);
    }

    bool Open(std::size_t i) {
        if (!Known(i, "Open")) {
            return false;
        }
        Kept& k = records_[i];
        if (k.open || k.committed) {
            Fault(i, "opened again without an abandon");
        }
        k.open = true;
        k.bytes.clear();
        k.have.clear();
        ++k.opens;
        return true;
    }

    bool Write(std::size_t i, unsigned long long at, const char* data, std::size_t n, std::string& error) {
        if (!Known(i, "Write")) {
            return false;
        }
        Kept& k = records_[i];
        ++k.writes;
        if (k.committed) {
            Fault(i, "a write after its commit");
        } else if (!k.open) {
            Fault(i, "a write before its open");
        }
        if (refuse_ && *refuse_ == i) {
            error = "no room for record " + std::to_string(i);
            return false;
        }
        const auto end = static_cast<std::size_t>(at) + n;
        if (k.bytes.size() < end) {
            k.bytes.resize(end);
            k.have.resize(end, false);
        }
        for (std::size_t b = 0; b < n; ++b) {
            const auto pos = static_cast<std::size_t>(at) + b;
            if (k.have[pos] && k.bytes[pos] != data[b]) {
                Fault(i, "byte " + std::to_string(pos) + " written twice with other values");
            }
            k.bytes[pos] = data[b];
            k.have[pos] = true;
        }
        return true;
    }

    bool Commit(std::size_t i, unsigned long long length) {
        if (!Known(i, "Commit")) {
            return false;
        }
        Kept& k = records_[i];
        if (!k.open || k.committed) {
            Fault(i, "a commit of what is not open");
        }
        if (k.bytes.size() != length || std::find(k.have.begin(), k.have.end(), false) != k.have.end()) {
            Fault(i, "committed at " + std::to_string(length) + " bytes with " + std::to_string(k.bytes.size()) +
                         " written, some missing");
        }
        // The bytes it asked of a version of the content, or the first of
        // them where an answer said the content ends (a length is part of a
        // version: an answer that then says another one restarts the record,
        // and what stays committed at the end is checked whole).
        const auto acceptable = q_.Acceptable(q_.records[i]);
        const auto asked = [&k](const std::string& want) {
            return !k.bytes.empty() && want.compare(0, k.bytes.size(), k.bytes) == 0;
        };
        if (!acceptable.empty() && std::find_if(acceptable.begin(), acceptable.end(), asked) == acceptable.end()) {
            Fault(i, "committed bytes that are not those it asked");
        }
        k.open = false;
        k.committed = true;
        ++k.commits;
        ++committedNow_;
        return true;
    }

    void Abandon(std::size_t i) {
        if (!Known(i, "Abandon")) {
            return;
        }
        Kept& k = records_[i];
        if (!k.open && !k.committed) {
            Fault(i, "an abandon of what is neither open nor committed");
        }
        if (k.committed) {
            ++k.abandonedAfterCommit;
            --committedNow_;
        }
        k.open = false;
        k.committed = false;
        ++k.abandons;
    }

    const quirks::Quirk& q_;
    const std::optional<std::size_t> refuse_;
    std::vector<Kept> records_;
    std::thread::id thread_;
    std::atomic<std::size_t> committedNow_{0};
    std::vector<std::string> faults_;
};

downloads::Settings SettingsOf(const quirks::Quirk& q) {
    downloads::Settings settings;
    for (const auto& [name, value] : q.settings) {
        const auto it = SettingTable().find(name);
        if (it == SettingTable().end()) {
            ADD_FAILURE() << "unknown setting " << name;
            continue;
        }
        it->second.first(settings, value);
    }
    return settings;
}

// Through the library: into the folder `out`, or into `sink` when given.
Outcomes PlayApi(const quirks::Quirk& q, quirks::QuirkServer& server, const std::string& out,
                 RecordingSink* sink = nullptr) {
    const downloads::Settings settings = SettingsOf(q);
    const auto records = Records(q, server);
    downloads::Report report;
    std::string error;
    const auto start = Clock::now();
    if (sink != nullptr) {
        sink->Runs();
        EXPECT_TRUE(downloads::DownloadToSink(records, sink->Make(), settings, report, error)) << error;
    } else {
        EXPECT_TRUE(downloads::DownloadToFolder(records, out, settings, report, error)) << error;
    }
    Outcomes run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.exitStatus = report.written() == records.size() ? 0 : 1;
    for (std::size_t i = 0; i < report.size(); ++i) {
        const downloads::RecordResult r = report[i];
        Got g;
        g.written = r.outcome() == downloads::Outcome::kWritten;
        g.outcome = Hyphens(downloads::OutcomeName(r.outcome()));
        g.file = r.file();
        g.bytes = r.bytes();
        g.requests = r.requests();
        g.reason = r.reason();
        g.validator = r.validator();
        run.records.push_back(g);
    }
    return run;
}

Outcomes PlayTool(const quirks::Quirk& q, quirks::QuirkServer& server, const std::string& out,
                  const std::string& scratch) {
    json files = json::array();
    for (const auto& r : Records(q, server)) {
        json f = {{"source", r.source}, {"boid", r.boid}, {"type", r.type}, {"url", r.url}};
        if (r.element) {
            f["element"] = *r.element;
        }
        json h = json::array();
        for (const auto& header : r.headers) {
            h.push_back({{"name", header.name}, {"value", header.value}});
        }
        f["headers"] = h;
        files.push_back(f);
    }
    tavrin_test::Spit(scratch + "/answer.json", json{{"files", files}}.dump());
    std::string options;
    for (const auto& [name, value] : q.settings) {
        options += " " + SettingTable().at(name).second(value);
    }
    const auto tool = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "download " + Quote(scratch + "/answer.json") + " -o " + Quote(out) + options, scratch + "/tool",
        "/dev/null", static_cast<int>(q.TimeBound()) + 30);
    Outcomes run;
    run.seconds = tool.seconds;
    run.exitStatus = tool.status;
    run.output = tool.out + tool.err;
    EXPECT_TRUE(tool.summary.is_object()) << tool.out << tool.err;
    if (!tool.summary.is_object()) {
        return run;
    }
    for (const auto& j : tool.summary["records"]) {
        Got g;
        g.written = j["result"] == "ok";
        g.file = j["file"].is_string() ? j["file"].get<std::string>() : "";
        g.bytes = j["bytes"];
        g.requests = j["requests"];
        g.reason = g.written ? "" : j["result"].get<std::string>();
        g.validator = j["validator"].is_string() ? j["validator"].get<std::string>() : "";
        run.records.push_back(g);
    }
    // Standard error (not a terminal) names each failed record, and no
    // header value of the settings reaches either output.
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        const bool named = tool.err.find("record " + std::to_string(i) + " (") != std::string::npos;
        EXPECT_EQ(named, !run.records[i].written) << "record " << i << "\n" << tool.err;
    }
    for (const auto& [name, value] : q.settings) {
        if (name == "header") {
            const std::string secret = value.substr(value.find(':') + 1);
            EXPECT_EQ(run.output.find(secret.substr(secret.find_first_not_of(' '))), std::string::npos);
        }
    }
    return run;
}

// ---------------------------------------------------------------------------
// What the file expects.

// `sink`: the sink the run wrote to, else the folder `out`.
void CheckRecords(const quirks::Quirk& q, const Outcomes& run, const std::string& out, bool tool,
                  const RecordingSink* sink) {
    ASSERT_EQ(run.records.size(), q.records.size());
    std::set<std::string> files;
    for (std::size_t i = 0; i < q.records.size(); ++i) {
        const quirks::Expected& e = q.records[i].expect;
        const Got& g = run.records[i];
        SCOPED_TRACE("record " + std::to_string(i) + " (" + q.records[i].url + "): " + g.outcome + " " + g.reason);
        if (!tool) {
            EXPECT_EQ(g.outcome, e.outcome);
        }
        for (const auto& c : e.requests) {
            EXPECT_TRUE(c.Holds(g.requests)) << g.requests << " requests, expected " << c.Text();
        }
        if (!e.validator.empty()) {
            EXPECT_EQ(g.validator, e.validator == "none" ? std::string() : e.validator);
        }
        if (e.outcome != "written") {
            EXPECT_FALSE(g.written);
            EXPECT_EQ(g.file, "");
            const std::string& words = tool && !e.toolReason.empty() ? e.toolReason : e.reason;
            EXPECT_NE(g.reason.find(words), std::string::npos) << "expected: " << words;
            if (sink != nullptr) {
                EXPECT_FALSE((*sink)[i].committed) << "a failed record's bytes stay committed";
                EXPECT_FALSE((*sink)[i].open) << "a failed record was left open";
            }
            continue;
        }
        ASSERT_TRUE(g.written);
        EXPECT_EQ(g.reason, "");
        const std::string want = q.Want(e);
        std::string got;
        if (sink != nullptr) {
            EXPECT_EQ(g.file, "");
            EXPECT_TRUE((*sink)[i].committed);
            got = (*sink)[i].bytes;
        } else {
            EXPECT_TRUE(files.insert(g.file).second) << "two records wrote " << g.file;
            EXPECT_EQ(fs::path(g.file).parent_path(), fs::path(out));
            got = tavrin_test::Slurp(g.file);
        }
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the file differs from what was asked";
        EXPECT_EQ(g.bytes, want.size());
    }
    // Nothing else in the folder: no temporary file, no file of a failed record.
    if (fs::is_directory(out)) {
        for (const auto& entry : fs::directory_iterator(out)) {
            EXPECT_EQ(files.count(entry.path().string()), 1U) << "stray file " << entry.path();
        }
    }
}

void CheckServer(const quirks::Quirk& q, const std::vector<quirks::SeenRequest>& seen) {
    for (const auto& c : q.requests) {
        EXPECT_TRUE(c.Holds(static_cast<double>(seen.size()))) << seen.size() << " requests, expected " << c.Text();
    }
    for (const auto& p : q.paths) {
        std::vector<const quirks::SeenRequest*> of;
        for (const auto& r : seen) {
            if (r.path == p.path) {
                of.push_back(&r);
            }
        }
        if (p.what == "requests") {
            EXPECT_TRUE(p.check.Holds(static_cast<double>(of.size())))
                << p.path << ": " << of.size() << " requests, expected " << p.check.Text();
        } else if (p.what == "sent") {
            for (const auto* r : of) {
                EXPECT_TRUE(p.check.Holds(static_cast<double>(r->sent)))
                    << p.path << ": sent " << r->sent << " bytes, expected " << p.check.Text();
            }
        } else {
            for (std::size_t k = 1; k < of.size(); ++k) {
                EXPECT_TRUE(p.check.Holds(of[k]->at - of[k - 1]->at))
                    << p.path << ": " << of[k]->at - of[k - 1]->at << " s between requests, expected "
                    << p.check.Text();
            }
        }
    }
    for (const auto& c : q.requestHeaders) {
        ASSERT_LE(c.number, seen.size()) << "request " << c.number << " never came";
        const auto& headers = seen[c.number - 1].headers;
        const auto it = headers.find(c.header);
        if (c.value) {
            EXPECT_TRUE(it != headers.end() && it->second == *c.value) << "request " << c.number << " " << c.header;
        } else {
            EXPECT_TRUE(it == headers.end()) << "request " << c.number << " carried " << c.header;
        }
    }
    for (const auto& [header, check] : q.headersSeen) {
        const auto colon = header.find(':');
        const std::string name = header.substr(0, colon);
        const std::string value = header.substr(header.find_first_not_of(' ', colon + 1));
        std::size_t times = 0;
        for (const auto& r : seen) {
            const auto it = r.headers.find(name);
            times += it != r.headers.end() && it->second == value ? 1U : 0U;
        }
        EXPECT_TRUE(check.Holds(static_cast<double>(times))) << header << " seen " << times << " times";
    }
}

class QuirkCase : public ::testing::TestWithParam<Case> {};

TEST_P(QuirkCase, PlaysAsTheFileExpects) {
    const Case& c = GetParam();
    quirks::Quirk q;
    std::string error;
    ASSERT_TRUE(quirks::ReadQuirk(c.file, q, error)) << error;
    SCOPED_TRACE(q.name + ": " + q.description);
    Scratch scratch(q.name + "_" + RouteName(c.route));
    const std::string out = scratch.dir() + "/out";
    quirks::QuirkServer server(q);
    RecordingSink sink(q);
    const bool intoSink = c.route == Route::kSink;
    Watcher watcher(q, server, [&] { return intoSink ? sink.committed() : FinalFiles(out); });
    const Outcomes run = c.route == Route::kTool ? PlayTool(q, server, out, scratch.dir())
                                                 : PlayApi(q, server, out, intoSink ? &sink : nullptr);
    const std::vector<std::size_t> early = watcher.Stop();
    server.Stop();
    CheckRecords(q, run, out, c.route == Route::kTool, intoSink ? &sink : nullptr);
    if (intoSink) {
        EXPECT_TRUE(sink.faults().empty()) << ::testing::PrintToString(sink.faults());
        EXPECT_FALSE(fs::exists(out));
    }
    CheckServer(q, server.Requests());
    if (q.exitStatus) {
        EXPECT_EQ(run.exitStatus, *q.exitStatus) << run.output;
    }
    for (const auto& s : q.seconds) {
        EXPECT_TRUE(s.Holds(run.seconds)) << run.seconds << " s, expected " << s.Text();
    }
    for (std::size_t k = 0; k < q.early.size(); ++k) {
        EXPECT_GE(early[k], q.early[k].files) << "files in place while " << q.early[k].path << " was answered";
    }
}

// ---------------------------------------------------------------------------
// The application's sink: what it sees when records restart, and a sink
// that refuses a record's bytes.

// Plays the quirk file NAME into `sink`; the server's requests in `seen`.
Outcomes PlayIntoSink(const std::string& name, quirks::Quirk& q, std::unique_ptr<RecordingSink>& sink,
                      std::vector<quirks::SeenRequest>& seen, std::optional<std::size_t> refuse = std::nullopt) {
    std::string error;
    EXPECT_TRUE(quirks::ReadQuirk(std::string(TAVRIN_QUIRKS_DIR) + "/" + name + ".quirk", q, error)) << error;
    quirks::QuirkServer server(q);
    sink = std::make_unique<RecordingSink>(q, refuse);
    const Outcomes run = PlayApi(q, server, "", sink.get());
    server.Stop();
    seen = server.Requests();
    EXPECT_TRUE(sink->faults().empty()) << ::testing::PrintToString(sink->faults());
    return run;
}

TEST(DownloadToSink, ARecordRestartedIsAbandonedThenCommittedWithTheBytesAsked) {
    {
        SCOPED_TRACE("a reset in the middle of the body");
        quirks::Quirk q;
        std::unique_ptr<RecordingSink> sink;
        std::vector<quirks::SeenRequest> seen;
        const Outcomes run = PlayIntoSink("reset_once", q, sink, seen);
        ASSERT_EQ(run.records.size(), 1U);
        EXPECT_TRUE(run.records[0].written);
        const RecordingSink::Kept& k = (*sink)[0];
        EXPECT_EQ(k.opens, 2U);
        EXPECT_EQ(k.abandons, 1U);  // the bytes of the reset answer
        EXPECT_EQ(k.abandonedAfterCommit, 0U);
        EXPECT_EQ(k.commits, 1U);
        EXPECT_GT(k.writes, 1U);
        EXPECT_TRUE(k.bytes == q.Want(q.records[0].expect));
    }
    {
        // The first answer served records 0 and 1 from version 0, which were
        // committed at the round's end; the next answer is of version 1.
        SCOPED_TRACE("the resource changed after its first answer");
        quirks::Quirk q;
        std::unique_ptr<RecordingSink> sink;
        std::vector<quirks::SeenRequest> seen;
        const Outcomes run = PlayIntoSink("changed_once", q, sink, seen);
        ASSERT_EQ(run.records.size(), 10U);
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            SCOPED_TRACE(i);
            const RecordingSink::Kept& k = (*sink)[i];
            EXPECT_TRUE(run.records[i].written);
            EXPECT_TRUE(k.committed);
            EXPECT_TRUE(k.bytes == q.Want(q.records[i].expect)) << "not the newest version's bytes";
            EXPECT_EQ(k.commits, i < 2 ? 2U : 1U);
            EXPECT_EQ(k.abandonedAfterCommit, i < 2 ? 1U : 0U);
            EXPECT_EQ(k.opens, k.commits);
        }
    }
}

TEST(DownloadToSink, ASinkThatRefusesARecordsBytesFailsThatRecordAlone) {
    for (const std::size_t refused : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        SCOPED_TRACE(refused);
        quirks::Quirk q;
        std::unique_ptr<RecordingSink> sink;
        std::vector<quirks::SeenRequest> seen;
        const Outcomes run = PlayIntoSink("ten_ranges_one_request", q, sink, seen, refused);
        ASSERT_EQ(run.records.size(), 10U);
        EXPECT_EQ(seen.size(), 1U);  // the others went on in the same answer
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            SCOPED_TRACE(i);
            const Got& g = run.records[i];
            const RecordingSink::Kept& k = (*sink)[i];
            if (i == refused) {
                EXPECT_EQ(g.outcome, "write-failed");
                EXPECT_NE(g.reason.find("no room for record " + std::to_string(i)), std::string::npos) << g.reason;
                EXPECT_EQ(k.writes, 1U);  // nothing more after the refusal
                EXPECT_EQ(k.abandons, 1U);
                EXPECT_FALSE(k.committed);
                EXPECT_FALSE(k.open);
            } else {
                EXPECT_EQ(g.outcome, "written");
                EXPECT_TRUE(k.committed);
                EXPECT_TRUE(k.bytes == q.Want(q.records[i].expect));
            }
        }
        EXPECT_EQ(run.exitStatus, 1);
    }
}

// ---------------------------------------------------------------------------
// The folder's file calls made to fail (files/system_calls.h): the record
// whose call failed fails with the system's reason, the others are written,
// and nothing is left under a temporary or a final name but the written
// records' files.

namespace failing {

namespace d = tavrin::downloads::detail;

// Which call fails, counted from 1 over the run (the folder's probe for
// unnamed files included), and with which errno.
struct Plan {
    int createFrom = 0;  // openat with O_CREAT or O_TMPFILE: this one and the next `createCount - 1`
    int createCount = 1;
    int writeAt = 0;   // pwrite
    int linkAt = 0;    // linkat
    int renameAt = 0;  // renameat
    int error = 0;
    bool noUnnamedFiles = false;  // O_TMPFILE refused, as by a file system without it
};

Plan g_plan;
std::atomic<int> g_creates{0};
std::atomic<int> g_writes{0};
std::atomic<int> g_links{0};
std::atomic<int> g_renames{0};

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && g_plan.noUnnamedFiles) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (unnamed || (flags & O_CREAT) != 0) {
        const int n = ++g_creates;
        if (g_plan.createFrom > 0 && n >= g_plan.createFrom && n < g_plan.createFrom + g_plan.createCount) {
            errno = g_plan.error;
            return -1;
        }
    }
    return d::RealSystemCalls().openat(dir, path, flags, mode);
}

ssize_t PWrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (++g_writes == g_plan.writeAt) {
        errno = g_plan.error;
        return -1;
    }
    return d::RealSystemCalls().pwrite(fd, data, size, offset);
}

int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (++g_links == g_plan.linkAt) {
        errno = g_plan.error;
        return -1;
    }
    return d::RealSystemCalls().linkat(fromDir, from, toDir, to, flags);
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to) {
    if (++g_renames == g_plan.renameAt) {
        errno = g_plan.error;
        return -1;
    }
    return d::RealSystemCalls().renameat(fromDir, from, toDir, to);
}

// The system's calls with the plan's failures in place while it lives.
class Failing {
public:
    explicit Failing(const Plan& plan) : calls_(d::RealSystemCalls()) {
        g_plan = plan;
        g_creates = g_writes = g_links = g_renames = 0;
        calls_.openat = &OpenAt;
        calls_.pwrite = &PWrite;
        calls_.linkat = &LinkAt;
        calls_.renameat = &RenameAt;
        d::UseSystemCalls(&calls_);
    }
    ~Failing() { d::UseSystemCalls(nullptr); }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;

private:
    d::SystemCalls calls_;
};

}  // namespace failing

TEST(DownloadToFolderFiles, AFailedFileCallFailsItsRecordAloneAndLeavesNothingPartial) {
    const struct {
        const char* what;
        failing::Plan plan;
        const char* reason;
    } cases[] = {
        // The first record's write fails: the folder's probe writes nothing.
        {"a full disk at a write", {0, 1, 3, 0, 0, ENOSPC, false}, "No space left on device"},
        // The probe is the first creation; the third and fourth are one
        // record's, unnamed then named.
        {"too many open files at an open", {3, 2, 0, 0, 0, EMFILE, false}, "Too many open files"},
        // The probe links once; the third link is a record's, into place.
        {"a failing link into place", {0, 1, 0, 3, 0, EIO, false}, "Input/output error"},
        // Without unnamed files every record is renamed into place.
        {"a failing rename into place", {0, 1, 0, 0, 4, EIO, true}, "Input/output error"},
    };
    quirks::Quirk q;
    std::string error;
    ASSERT_TRUE(quirks::ReadQuirk(std::string(TAVRIN_QUIRKS_DIR) + "/ten_ranges_one_request.quirk", q, error)) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch(std::string("failing_") + std::to_string(&c - cases));
        const std::string out = scratch.dir() + "/out";
        quirks::QuirkServer server(q);
        Outcomes run;
        {
            failing::Failing calls(c.plan);
            run = PlayApi(q, server, out);
        }
        server.Stop();
        ASSERT_EQ(run.records.size(), q.records.size());
        std::size_t failed = 0;
        std::set<std::string> files;
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            const Got& g = run.records[i];
            SCOPED_TRACE("record " + std::to_string(i) + ": " + g.outcome + ", " + g.reason);
            if (!g.written) {
                ++failed;
                EXPECT_EQ(g.outcome, "write-failed");
                EXPECT_NE(g.reason.find(c.reason), std::string::npos);
                EXPECT_EQ(g.reason.find(out + "/src_"), std::string::npos);  // no record's name given
                continue;
            }
            files.insert(fs::path(g.file).filename().string());
            EXPECT_TRUE(tavrin_test::Slurp(g.file) == q.Want(q.records[i].expect));
        }
        EXPECT_EQ(failed, 1U);
        EXPECT_EQ(server.Requests().size(), 1U);  // the others went on in the same answer
        std::set<std::string> entries;
        for (const auto& e : fs::directory_iterator(out)) {
            entries.insert(e.path().filename().string());
        }
        EXPECT_EQ(entries, files) << "only the written records' files are left";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, QuirkCase, ::testing::ValuesIn(Cases()), [](const ::testing::TestParamInfo<Case>& p) {
    std::string name = fs::path(p.param.file).stem().string() + "_" + RouteName(p.param.route);
    for (auto& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
});

}  // namespace
