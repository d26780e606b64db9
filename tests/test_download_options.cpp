// The download's options as curl and wget2 users expect them: file names from
// the records' fields, stable across runs and batches; files kept or
// replaced; the servers' times; a rate cap for the whole run; a trace with
// its secrets masked; proxies; the summary's formats; the progress bar on a
// terminal of any width.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <TavrinDownloads.h>

#include "files/file_names.h"
#include "files/output_file.h"
#include "servers/loopback_http.h"
#include "servers/test_folder.h"
#include "servers/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::downloads::detail::FieldsHash;
using tavrin::downloads::detail::NameParts;
using tavrin::downloads::detail::NameTemplate;
using tavrin::downloads::detail::SafeFileNames;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;
using tavrin_test::Quote;

NameParts Parts(const std::string& source, const std::string& boid, const std::string& type,
                std::optional<unsigned long long> element = std::nullopt, const std::string& version = "",
                const std::string& filename = "") {
    NameParts p;
    p.source = source;
    p.boid = boid;
    p.type = type;
    p.element = element;
    p.version = version;
    p.filename = filename;
    return p;
}

std::string NameOf(const NameParts& p) {
    return SafeFileNames({p}).names.front();
}

// True for bytes that are UTF-8 throughout.
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// Bytes that differ at every position, so that a slice from the wrong place
// cannot pass for the right one.
std::string Content(std::size_t size, std::uint64_t seed = 1) {
    return tavrin_test::GeneratedBytes(size, seed);
}

// A scratch folder under the build tree, one per test, removed after unless
// the test failed.
class Scratch : public tavrin_test::TestFolder {
public:
    Scratch() : TestFolder(TAVRIN_TEST_WORK_DIR) {}
    std::set<std::string> Entries(const std::string& sub) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir() + "/" + sub)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
};

// A loopback server of one content, in the common style (200, 206, 416),
// with an ETag and a Last-Modified; it keeps every request it is sent and
// lets `special` answer it instead (true when it did).
class Served {
public:
    using Special = std::function<bool(const LoopbackRequest&, LoopbackConnection&)>;
    explicit Served(std::string content, Special special = {})
        : content_(std::move(content)),
          special_(std::move(special)),
          server_([this](const LoopbackRequest& q, LoopbackConnection& c) { Handle(q, c); }) {}

    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::vector<LoopbackRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    const std::string& content() const { return content_; }
    // The Last-Modified every answer gives.
    static constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    static constexpr long long kLastModifiedSeconds = 784111777;

private:
    void Handle(const LoopbackRequest& q, LoopbackConnection& conn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(q);
        }
        if (special_ && special_(q, conn)) {
            return;
        }
        const auto range = q.headers.find("range");
        std::string answer = tavrin_test::RangeResponse(content_, range == q.headers.end() ? "" : range->second);
        answer.insert(answer.find("\r\n") + 2, std::string("ETag: \"v1\"\r\nLast-Modified: ") + kLastModified + "\r\n");
        conn.Send(answer);
    }

    std::string content_;
    Special special_;
    std::mutex mutex_;
    std::vector<LoopbackRequest> requests_;
    LoopbackServer server_;  // last: stops before the rest goes
};

// One record of a batch answer: its url, boid, Range and other fields.
json Record(const std::string& url, const std::string& boid, unsigned long long first, unsigned long long last,
            json fields = json::object()) {
    json r = {{"source", "src"}, {"boid", boid}, {"type", "BIN"}, {"url", url}};
    r["headers"] =
        json::array({{{"name", "Range"}, {"value", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}}});
    for (const auto& [k, v] : fields.items()) {
        r[k] = v;
    }
    return r;
}

// Writes the answer of these records and runs the tool on it; `args` come
// after "download ANSWER".
tavrin_test::ToolRun Download(const Scratch& scratch, const std::vector<json>& records, const std::string& args,
                              int limitSeconds = 60) {
    tavrin_test::Spit(scratch / "answer.json", json{{"files", records}}.dump());
    return tavrin_test::RunTavrin(TAVRIN_TOOL, "download " + Quote(scratch / "answer.json") + " " + args,
                                  scratch / "tool", "/dev/null", limitSeconds);
}

// ---------------------------------------------------------------------------
// Names.

TEST(DownloadNames, TheDefaultKeepsTheExtensionTheVersionAndUtf8) {
    const struct {
        const char* what;
        NameParts parts;
        std::string name;
    } cases[] = {
        {"filename's extension and the version", Parts("archive", "INV-1", "PDF", {}, "3", "doc.pdf"),
         "archive_INV-1_PDF_v3.pdf"},
        {"an element, no filename", Parts("archive", "INV-1", "THUMB", 1, "3"), "archive_INV-1_THUMB_1_v3"},
        {"UTF-8 as it is", Parts("s", "Rechnung-M\xC3\xA4rz \xE2\x82\xAC", "T", {}, "", "r\xC3\xA9sum\xC3\xA9.PDF"),
         "s_Rechnung-M\xC3\xA4rz \xE2\x82\xAC_T.PDF"},
        {"a character outside the first plane", Parts("s", "\xF0\x9F\x93\x84", "T"), "s_\xF0\x9F\x93\x84_T"},
        {"separators and what file systems refuse", Parts("s", "a/b\\c:d*e?f\"g<h>i|j%k", "T"),
         "s_a%2Fb%5Cc%3Ad%2Ae%3Ff%22g%3Ch%3Ei%7Cj%25k_T"},
        {"control characters, C0, DEL and C1", Parts("s", "x\x01\x1b\x7f\xC2\x85y", "T"), "s_x%01%1B%7F%C2%85y_T"},
        {"bytes that are not UTF-8", Parts("s", "\xFF\xC3(\xC0\xAF\xED\xA0\x80", "T"), "s_%FF%C3(%C0%AF%ED%A0%80_T"},
        {"a leading dot", Parts(".hidden", "B", "T"), "%2Ehidden_B_T"},
        {"dots after dots", Parts("s", "..", "T"), "s_.%2E_T"},
        {"the last extension only", Parts("s", "B", "T", {}, "", "a.tar.gz"), "s_B_T.gz"},
        {"a path's last extension", Parts("s", "B", "T", {}, "", "dir.x/file.txt"), "s_B_T.txt"},
        {"no extension: a leading dot", Parts("s", "B", "T", {}, "", ".bashrc"), "s_B_T"},
        {"no extension: too long", Parts("s", "B", "T", {}, "", "a.abcdefghijklmnopq"), "s_B_T"},
        {"no extension: not letters and digits", Parts("s", "B", "T", {}, "", "a.p$f"), "s_B_T"},
        {"the access URL's escapes decoded", Parts("files", "a%20b%26c.txt", "file", {}, "1", "a%20b%26c.txt"),
         "files_a b&c.txt_file_v1.txt"},
        {"decoded, then made safe", Parts("s", "a%2Fb%25c%zz%2", "T"), "s_a%2Fb%25c%25zz%252_T"},
        {"nothing", Parts("", "", ""), "record"},
        {"a filename alone", Parts("", "", "", {}, "", "a.pdf"), "record.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = NameOf(c.parts);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(IsUtf8(name));
    }
}

TEST(DownloadNames, CollisionsTakeTheRecordsOwnHashNeverTheirPlace) {
    NameParts v1 = Parts("s", "DUP", "T", {}, "1");
    NameParts v2 = Parts("s", "DUP", "T", {}, "2");
    // Two versions of one object do not collide.
    const auto versions = SafeFileNames({v1, v2});
    EXPECT_EQ(versions.names, (std::vector<std::string>{"s_DUP_T_v1", "s_DUP_T_v2"}));
    EXPECT_EQ(versions.shared, (std::vector<bool>{false, false}));

    // A record that shares its name with none keeps it in every batch.
    NameParts a = Parts("s", "A", "T");
    NameParts b = Parts("s", "B", "T");
    EXPECT_EQ(SafeFileNames({a}).names[0], SafeFileNames({b, a}).names[1]);

    // Two parts of one object: each takes its own fields' hash, whatever
    // their order in the batch, and is said to.
    NameParts p1 = Parts("s", "DUP", "T");
    NameParts p2 = p1;
    p1.ranges = "bytes=0-9;";
    p2.ranges = "bytes=10-19;";
    const auto forward = SafeFileNames({p1, p2, a});
    const auto backward = SafeFileNames({a, p2, p1});
    EXPECT_EQ(forward.names[0], "s_DUP_T~" + FieldsHash(p1));
    EXPECT_EQ(forward.names[1], "s_DUP_T~" + FieldsHash(p2));
    EXPECT_NE(FieldsHash(p1), FieldsHash(p2));
    EXPECT_EQ(backward.names[2], forward.names[0]);
    EXPECT_EQ(backward.names[1], forward.names[1]);
    EXPECT_EQ(forward.shared, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(backward.names[0], "s_A_T");

    // The suffix goes before the extension.
    NameParts d1 = Parts("s", "D", "T", {}, "", "x.pdf");
    NameParts d2 = d1;
    d2.format = "other";
    const auto withExt = SafeFileNames({d1, d2});
    EXPECT_EQ(withExt.names[0], "s_D_T~" + FieldsHash(d1) + ".pdf");

    // A record whose plain name is what another's suffix makes: all distinct.
    NameParts looksSuffixed = Parts("s", "DUP", "T~" + FieldsHash(p1));
    looksSuffixed.type.clear();
    looksSuffixed.boid = "DUP_T~" + FieldsHash(p1);
    const auto tricky = SafeFileNames({p1, p2, looksSuffixed});
    EXPECT_EQ(std::set<std::string>(tricky.names.begin(), tricky.names.end()).size(), 3U);
    EXPECT_EQ(tricky.names[2], "s_DUP_T~" + FieldsHash(p1));
    EXPECT_EQ(tricky.names[0], "s_DUP_T~" + FieldsHash(p1) + "~2");
}

TEST(DownloadNames, LongNamesAreCutAtACharacterKeepingTheExtension) {
    std::string boid;
    for (int i = 0; i < 400; ++i) {
        boid += "\xC3\xA9";  // é, two bytes
    }
    NameParts first = Parts("s", boid, "T", {}, "", "f.pdf");
    NameParts second = Parts("s", boid + "x", "T", {}, "", "f.pdf");
    NameParts escaped = Parts("s", std::string(300, '%'), "T");
    const auto names = SafeFileNames({first, second, escaped}).names;
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_LE(n.size(), tavrin::downloads::detail::kMaxNameBytes);
        EXPECT_TRUE(IsUtf8(n));
        // Never a cut escape: every "%" begins one.
        for (std::size_t at = n.find('%'); at != std::string::npos; at = n.find('%', at + 1)) {
            ASSERT_LE(at + 3, n.size());
            EXPECT_EQ(n.substr(at, 3), "%25");
        }
    }
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".pdf");
    EXPECT_NE(names[0], names[1]);
}

TEST(DownloadNames, TemplatesAreCheckedAndTheirNamesMadeSafe) {
    const struct {
        const char* text;
        const char* why;  // a part of the refusal; nullptr: taken
    } checks[] = {
        {"{boid}.{ext}", nullptr},
        {"{source}-{boid}-{version}{{x}}", nullptr},
        {"{hash}", nullptr},
        {"{source}/{boid}", "folder"},
        {"{source}\\{boid}", "folder"},
        {"{nope}", "is no placeholder"},
        {"{boid", "is not closed"},
        {"boid}", "closes no placeholder"},
        {"fixed.txt", "every record would have the same name"},
        {"{{boid}}", "every record would have the same name"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.text);
        NameTemplate t;
        std::string why;
        EXPECT_EQ(t.Parse(c.text, why), c.why == nullptr) << why;
        if (c.why != nullptr) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    NameParts p = Parts("archive", "../../etc/passwd", "PDF", 2, "3", "Lettre \xC3\xA0 Z.pdf");
    p.format = "pdf";
    const struct {
        const char* text;
        std::string name;
    } names[] = {
        {"{filename}", "Lettre \xC3\xA0 Z.pdf"},
        {"{stem}_{version}.{ext}", "Lettre \xC3\xA0 Z_3.pdf"},
        {"{boid}", "%2E.%2F.%2E%2Fetc%2Fpasswd"},
        {"{{{type}}}-{element}-{format}", "{PDF}-2-pdf"},
        {".{type}", "%2EPDF"},
        {"{hash}", FieldsHash(p)},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.text);
        NameTemplate t;
        std::string why;
        ASSERT_TRUE(t.Parse(n.text, why)) << why;
        EXPECT_EQ(SafeFileNames({p}, t).names[0], n.name);
    }
    // A template whose values are equal for every record: each name takes
    // its record's hash, and the collision is said.
    NameTemplate byType;
    std::string why;
    ASSERT_TRUE(byType.Parse("{type}.{ext}", why));
    NameParts other = p;
    other.boid = "B2";
    const auto shared = SafeFileNames({p, other}, byType);
    EXPECT_EQ(shared.shared, (std::vector<bool>{true, true}));
    EXPECT_EQ(shared.names[0], "PDF~" + FieldsHash(p) + ".pdf");
    EXPECT_EQ(shared.names[1], "PDF~" + FieldsHash(other) + ".pdf");
}

TEST(DownloadNames, TheToolNamesFilesAsDocumentedAndSaysWhichCollided) {
    Scratch scratch;
    Served server(Content(4096));
    const std::string url = server.Url("/r");
    const json pdf = {{"source", "archive"}, {"boid", "INV-1"}, {"type", "PDF"}, {"filename", "doc.pdf"}};
    json v4 = pdf;
    v4["version"] = "4";
    json v3 = pdf;
    v3["version"] = "3";
    const std::vector<json> records = {
        Record(url, "INV-1", 0, 99, v3),
        Record(url, "INV-1", 100, 199, v4),
        Record(url, "INV-1", 200, 299, {{"source", "archive"}, {"type", "THUMB"}, {"element", 1}, {"version", "3"}}),
        Record(url, "DUP", 300, 399, {{"source", "s"}, {"type", "T"}}),
        Record(url, "DUP", 400, 499, {{"source", "s"}, {"type", "T"}}),
        Record(url, "M\u00e4rz/..", 500, 599),
    };
    const auto run = Download(scratch, records, "--no-sync -o " + Quote(scratch / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    NameParts d1 = Parts("s", "DUP", "T");
    d1.ranges = "bytes=300-399;";
    NameParts d2 = d1;
    d2.ranges = "bytes=400-499;";
    const std::vector<std::string> names = {
        "archive_INV-1_PDF_v3.pdf",  "archive_INV-1_PDF_v4.pdf",  "archive_INV-1_THUMB_1_v3",
        "s_DUP_T~" + FieldsHash(d1), "s_DUP_T~" + FieldsHash(d2), "src_M\xC3\xA4rz%2F.%2E_BIN",
    };
    ASSERT_EQ(run.summary["records"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(run.summary["records"][i]["file"], scratch / "out/" + names[i]) << i;
        EXPECT_EQ(tavrin_test::Slurp(scratch / "out/" + names[i]), server.content().substr(i * 100, 100)) << i;
    }
    EXPECT_EQ(scratch.Entries("out"), std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(run.summary.value("collisions", json()), json::array({3, 4}));
    EXPECT_NE(run.err.find("2 records would have shared their file names"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(records 3, 4)"), std::string::npos) << run.err;

    // Run again: the same names, whatever the order of the records.
    std::vector<json> reversed(records.rbegin(), records.rend());
    const auto again = Download(scratch, reversed, "--no-sync -o " + Quote(scratch / "out"));
    ASSERT_EQ(again.status, 0) << again.err;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(again.summary["records"][names.size() - 1 - i]["file"], scratch / "out/" + names[i]) << i;
    }
    EXPECT_EQ(scratch.Entries("out"), std::set<std::string>(names.begin(), names.end()));

    // A template of the records' fields; values made safe the same way.
    const auto named = Download(scratch, {records[0], records[5]},
                                "--no-sync -o " + Quote(scratch / "named") + " --name '{boid}-{version}.{ext}'");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(scratch.Entries("named"), (std::set<std::string>{"INV-1-3.pdf", "M\xC3\xA4rz%2F.%2E-."}));
}

TEST(DownloadNames, ATemplateThatNamesAFolderOrOneNameIsAUsageError) {
    Scratch scratch;
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"x/{boid}", "cannot name a folder"},
        {"{boid}\\x", "cannot name a folder"},
        {"summary.bin", "every record would have the same name"},
        {"{size}", "{size} is no placeholder"},
        {"{boid", "is not closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = Download(scratch, {Record("http://127.0.0.1:9/x", "B", 0, 9)},
                                  "-o " + Quote(scratch / "out") + " --name " + Quote(c.name));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--name"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(scratch / "out"));
    }
}

// ---------------------------------------------------------------------------
// Files that exist: replaced, or kept with --no-clobber.

std::string RangeOf(const LoopbackRequest& q) {
    const auto range = q.headers.find("range");
    return range == q.headers.end() ? std::string() : range->second;
}

TEST(DownloadKeep, NoClobberKeepsWhatIsThereAndAsksNothingForIt) {
    Scratch scratch;
    Served server(Content(4096));
    const std::vector<json> records = {Record(server.Url("/r"), "B0", 0, 99), Record(server.Url("/r"), "B1", 100, 199),
                                       Record(server.Url("/r"), "B2", 200, 299)};
    tavrin_test::Spit(scratch / "victim", "outside");
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "--no-clobber" : "replacing");
        const std::string out = scratch / (keep ? "kept" : "replaced");
        fs::create_directories(out);
        tavrin_test::Spit(out + "/src_B1_BIN", "mine");
        fs::create_symlink(scratch / "victim", out + "/src_B2_BIN");
        const std::size_t asked = server.Requests().size();
        const auto run = Download(scratch, records, "--no-sync -o " + Quote(out) + (keep ? " --no-clobber" : ""));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const json& list = run.summary["records"];
        EXPECT_EQ(tavrin_test::Slurp(out + "/src_B0_BIN"), server.content().substr(0, 100));
        EXPECT_EQ(tavrin_test::Slurp(scratch / "victim"), "outside");
        if (keep) {
            EXPECT_EQ(tavrin_test::Slurp(out + "/src_B1_BIN"), "mine");
            EXPECT_TRUE(fs::is_symlink(out + "/src_B2_BIN"));
            for (const std::size_t i : {1U, 2U}) {
                EXPECT_EQ(list[i]["result"], "kept") << list[i];
                EXPECT_EQ(list[i]["file"], out + "/src_B" + std::to_string(i) + "_BIN");
                EXPECT_EQ(list[i]["requests"], 0);
                EXPECT_EQ(list[i]["bytes"], 0);
            }
            EXPECT_EQ(run.summary["written"], 1);
            EXPECT_EQ(run.summary["kept"], 2);
            EXPECT_EQ(run.summary["failed"], 0);
            // Only the record whose name was free was asked for.
            const auto requests = server.Requests();
            ASSERT_EQ(requests.size(), asked + 1);
            EXPECT_EQ(RangeOf(requests.back()), "bytes=0-99");
        } else {
            // As documented: a record's file replaces what has its name,
            // never through a link.
            EXPECT_EQ(tavrin_test::Slurp(out + "/src_B1_BIN"), server.content().substr(100, 100));
            EXPECT_FALSE(fs::is_symlink(out + "/src_B2_BIN"));
            EXPECT_EQ(tavrin_test::Slurp(out + "/src_B2_BIN"), server.content().substr(200, 100));
            EXPECT_EQ(run.summary.value("kept", -1), 0);
            EXPECT_EQ(run.summary["written"], 3);
        }
    }
}

// A name taken while the record is on its way: with no-clobber its bytes are
// dropped and what took the name stays, whatever it is.
TEST(DownloadKeep, ANameTakenDuringTheRunIsKeptWhateverHoldsIt) {
    namespace downloads = tavrin::downloads;
    Scratch scratch;
    const std::string out = scratch / "out";
    std::atomic<int> plant{0};
    Served server(Content(4096), [&](const LoopbackRequest& q, LoopbackConnection&) {
        // Before answering: what the record's name will hold by the time its
        // file is complete.
        const std::string at = out + "/src_" + q.target.substr(1) + "_BIN";
        if (q.target == "/file") {
            tavrin_test::Spit(at, "planted");
        } else if (q.target == "/link") {
            fs::create_symlink(scratch / "victim", at);
        } else if (q.target == "/folder") {
            fs::create_directory(at);
        }
        ++plant;
        return false;
    });
    tavrin_test::Spit(scratch / "victim", "outside");
    std::vector<downloads::Record> records;
    for (const char* what : {"file", "link", "folder", "free"}) {
        downloads::Record r;
        r.url = server.Url(std::string("/") + what);
        r.source = "src";
        r.boid = what;
        r.type = "BIN";
        r.headers = {{"Range", "bytes=0-99"}};
        records.push_back(r);
    }
    downloads::Settings settings;
    settings.SetNoClobber(true);
    settings.SetSyncFiles(false);
    EXPECT_TRUE(settings.noClobber());
    downloads::Report report;
    std::string error;
    ASSERT_TRUE(downloads::DownloadToFolder(records, out, settings, report, error)) << error;
    EXPECT_EQ(plant.load(), 4);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(records[i].boid + ": " + report[i].reason());
        EXPECT_EQ(report[i].outcome(), downloads::Outcome::kKept);
        EXPECT_EQ(report[i].file(), out + "/src_" + records[i].boid + "_BIN");
        EXPECT_EQ(report[i].bytes(), 0U);
        EXPECT_EQ(report[i].requests(), 1U);
    }
    EXPECT_STREQ(downloads::OutcomeName(downloads::Outcome::kKept), "kept");
    EXPECT_EQ(report[3].outcome(), downloads::Outcome::kWritten);
    EXPECT_EQ(tavrin_test::Slurp(out + "/src_file_BIN"), "planted");
    EXPECT_TRUE(fs::is_symlink(out + "/src_link_BIN"));
    EXPECT_TRUE(fs::is_directory(out + "/src_folder_BIN"));
    EXPECT_EQ(tavrin_test::Slurp(scratch / "victim"), "outside");
    EXPECT_EQ(tavrin_test::Slurp(out + "/src_free_BIN"), Content(4096).substr(0, 100));
    // No temporary file is left.
    EXPECT_EQ(scratch.Entries("out"),
              (std::set<std::string>{"src_file_BIN", "src_link_BIN", "src_folder_BIN", "src_free_BIN"}));
}

// Both ways a file waits for its name (unnamed, and put aside under its
// temporary name): not to replace, what has the name stays and is said.
TEST(DownloadKeep, APublicationThatMayNotReplaceLeavesTheNameAsItIs) {
    using tavrin::downloads::detail::OutputDir;
    using tavrin::downloads::detail::OutputFile;
    using tavrin::downloads::detail::RenameInto;
    Scratch scratch;
    const std::string out = scratch / "out";
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool taken;
    } cases[] = {
        {"nothing", [](const std::string&) {}, false},
        {"a file", [](const std::string& at) { tavrin_test::Spit(at, "older"); }, true},
        {"a link", [&](const std::string& at) { fs::create_symlink(scratch / "nowhere", at); }, true},
        {"a folder", [](const std::string& at) { fs::create_directory(at); }, true},
    };
    for (const bool aside : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (aside ? ", put aside" : ", unnamed"));
            fs::remove_all(out);
            OutputDir dir;
            std::string error;
            ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
            c.plant(out + "/record");
            OutputFile f;
            ASSERT_TRUE(f.Create(dir, ".tavrin-1-3.part", error)) << error;
            ASSERT_TRUE(f.WriteAt(0, "bytes", 5, error)) << error;
            if (aside) {
                f.Suspend();
            }
            ASSERT_TRUE(f.Close(5, error)) << error;
            bool taken = false;
            EXPECT_EQ(RenameInto(dir, ".tavrin-1-3.part", "record", error, false, &taken), !c.taken) << error;
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(scratch.Entries("out"), std::set<std::string>{"record"});  // no temporary name left
            struct stat st {};
            ASSERT_EQ(::lstat((out + "/record").c_str(), &st), 0);
            if (!c.taken) {
                EXPECT_EQ(tavrin_test::Slurp(out + "/record"), "bytes");
            } else if (std::string(c.what) == "a file") {
                EXPECT_EQ(tavrin_test::Slurp(out + "/record"), "older");
            } else {
                EXPECT_EQ(S_ISLNK(st.st_mode), std::string(c.what) == "a link");
                EXPECT_EQ(S_ISDIR(st.st_mode), std::string(c.what) == "a folder");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The servers' file times (-R, --remote-time).

long long ModifiedAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

TEST(DownloadTimes, RemoteTimeGivesEachFileItsAnswersLastModified) {
    Scratch scratch;
    Served server(Content(64 * 1024), [](const LoopbackRequest& q, LoopbackConnection& c) {
        if (q.target != "/nodate") {
            return false;
        }
        c.Send(tavrin_test::RangeResponse(Content(64 * 1024), RangeOf(q)));
        return true;
    });
    // Twenty parts of one answer: more files than a transfer holds open, so
    // that some are put aside under their temporary names on the way.
    std::vector<json> records;
    for (unsigned long long i = 0; i < 20; ++i) {
        records.push_back(Record(server.Url("/r"), "B", i * 1000, i * 1000 + 499, {{"element", i}}));
    }
    records.push_back(Record(server.Url("/nodate"), "N", 0, 99));
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "-R" : "without -R");
        const std::string out = scratch / (remote ? "remote" : "local");
        const auto before = static_cast<long long>(::time(nullptr));
        const auto run =
            Download(scratch, records, "--no-sync --max-ranges 20 -o " + Quote(out) + (remote ? " -R" : ""));
        const auto after = static_cast<long long>(::time(nullptr));
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.summary["requests"], 2);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string file = run.summary["records"][i]["file"];
            const long long t = ModifiedAt(file);
            if (remote && i < 20) {
                EXPECT_EQ(t, Served::kLastModifiedSeconds) << file;
            } else {
                // The time it was written: also with -R when the answer gives none.
                EXPECT_GE(t, before - 1) << file;
                EXPECT_LE(t, after + 1) << file;
            }
        }
    }
}

// Both ways a file waits for its name: the time is the one given.
TEST(DownloadTimes, AFileKeepsTheTimeGivenWhetherUnnamedOrPutAside) {
    using tavrin::downloads::detail::OutputDir;
    using tavrin::downloads::detail::OutputFile;
    using tavrin::downloads::detail::RenameInto;
    Scratch scratch;
    OutputDir dir;
    std::string error;
    ASSERT_TRUE(dir.Open(scratch / "out", ".tavrin", error)) << error;
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "put aside" : "unnamed");
        const std::string temp = std::string(".tavrin-1-") + (aside ? "1" : "0") + ".part";
        const std::string name = aside ? "aside" : "unnamed";
        OutputFile f;
        ASSERT_TRUE(f.Create(dir, temp, error)) << error;
        ASSERT_TRUE(f.WriteAt(0, "bytes", 5, error)) << error;
        if (aside) {
            f.Suspend();
        }
        ASSERT_TRUE(f.Close(5, error, Served::kLastModifiedSeconds)) << error;
        ASSERT_TRUE(RenameInto(dir, temp, name, error)) << error;
        EXPECT_EQ(ModifiedAt(scratch / "out/" + name), Served::kLastModifiedSeconds);
        EXPECT_EQ(tavrin_test::Slurp(scratch / "out/" + name), "bytes");
    }
}

// ---------------------------------------------------------------------------
// The rate cap (--limit-rate): for the whole run, as wget2 keeps it.

TEST(DownloadRate, TheCapHoldsForTheWholeRunAndItsWaitsAreNoStall) {
    Scratch scratch;
    Served server(Content(32 * 1024));
    // Four transfers at once, of 32 KiB each: 128 KiB at 64 KiB a second
    // take two seconds together, half a second if each had the cap.
    std::vector<json> records;
    for (const char* path : {"/a", "/b", "/c", "/d"}) {
        records.push_back(Record(server.Url(path), path + 1, 0, 32 * 1024 - 1));
    }
    // A bound that counted the waits would fail every transfer: a second
    // without a byte, and 16 KiB a second at least.
    const auto run = Download(scratch, records,
                              "--no-sync --parallel 4 --limit-rate 64k --timeout 1 --speed-limit 16384 --speed-time 1 "
                              "-o " +
                                  Quote(scratch / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(tavrin_test::Slurp(run.summary["records"][i]["file"]), server.content()) << i;
    }
    EXPECT_EQ(run.summary["requests"], 4);
    // At least the bytes over the rate, less the tenth of a second's worth
    // that may go at once.
    EXPECT_GE(run.seconds, (128.0 - 6.4) / 64.0 - 0.2) << run.seconds;
}

TEST(DownloadRate, RatesAreReadAsCurlReadsThem) {
    Scratch scratch;
    for (const char* bad : {"", "k", "-1", "1.5M", "10 k", "1kb", "1T", "99999999999999999999", "17179869184G"}) {
        const auto run = Download(scratch, {Record("http://127.0.0.1:9/x", "B", 0, 9)},
                                  "-o " + Quote(scratch / "out") + " --limit-rate " + Quote(bad));
        EXPECT_EQ(run.status, 2) << bad << ": " << run.err;
        EXPECT_NE(run.err.find("--limit-rate"), std::string::npos) << run.err;
    }
    // Taken (nothing listens where the record points: the run itself fails).
    for (const char* fine : {"0", "1000", "200k", "200K", "3m", "1G", "17179869183G"}) {
        const auto run = Download(scratch, {Record("http://127.0.0.1:9/x", "B", 0, 9)},
                                  "-o " + Quote(scratch / "out") + " --retries 0 --limit-rate " + Quote(fine));
        EXPECT_EQ(run.status, 1) << fine << ": " << run.err;
        EXPECT_EQ(run.err.find("--limit-rate"), std::string::npos) << run.err;
    }
}

// ---------------------------------------------------------------------------
// The trace (-v): what was asked and answered, its secrets masked.

TEST(DownloadTrace, WhatWasAskedAndAnsweredWithItsSecretsMasked) {
    Scratch scratch;
    std::atomic<int> busy{0};
    Served server(Content(4096), [&busy](const LoopbackRequest& q, LoopbackConnection& c) {
        if (RangeOf(q) == "bytes=200-299" && busy++ == 0) {
            // Asked again in the next round, with the validator of the first answer.
            c.Send("HTTP/1.1 503 Busy\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        if (q.method != "POST") {
            return false;
        }
        // The service: one record of the access URL, at /r.
        const std::string body = json{
            {"files",
             {Record("http://127.0.0.1:" + q.headers.at("host").substr(10) + "/r?sig=GETSIGSECRET", "B9", 0,
                     9)}}}.dump();
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
        return true;
    });
    const std::string query = "/r?s=src&sgn=SGNSECRET&sig=SIGSECRET&X-Amz-Signature=AMZSECRET&id=B1";
    std::string url = server.Url(query);
    url.insert(url.find("://") + 3, "user:PASSSECRET@");
    json withAuth = {{"element", 0}};
    std::vector<json> records = {Record(url, "B1", 0, 99, {{"element", 0}}),
                                 Record(url, "B1", 200, 299, {{"element", 1}})};
    records[0]["headers"].push_back({{"name", "Authorization"}, {"value", "Bearer AUTHSECRET"}});
    const auto run = Download(scratch, records,
                              "--no-sync -v --parallel 1 --max-ranges 1 -H 'Cookie: COOKIESECRET' -H 'X-Api-Key: "
                              "KEYSECRET' -o " +
                                  Quote(scratch / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.summary.is_object()) << run.out;  // the summary alone on standard output
    const std::string masked = "/r?s=src&sgn=***&sig=***&X-Amz-Signature=***&id=B1";
    for (const std::string& line : {
             "* GET http://user:***@127.0.0.1:" + url.substr(url.find("@127.0.0.1:") + 11, 5),
             "> GET " + masked + " HTTP/1.1",
             std::string("> Range: bytes=0-99"),
             std::string("> Range: bytes=200-299"),
             std::string("> If-Range: \"v1\""),
             std::string("> Authorization: ***"),
             std::string("> Cookie: ***"),
             std::string("> X-Api-Key: ***"),
             std::string("< HTTP/1.1 206 Partial Content"),
             std::string("< HTTP/1.1 503 Busy"),
             std::string("< Retry-After: 0"),
             std::string("< ETag: \"v1\""),
             std::string("< Last-Modified: ") + Served::kLastModified,
             std::string("< Content-Range: bytes 0-99/4096"),
             std::string("< Content-Length: 100"),
             std::string("< Content-Type: application/octet-stream"),
         }) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    // The server got every secret; the trace shows none.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_NE(requests[0].target.find("sgn=SGNSECRET"), std::string::npos);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer AUTHSECRET");
    EXPECT_EQ(requests[1].headers.at("cookie"), "COOKIESECRET");
    for (const char* secret : {"SECRET", "dXNlcjpQQVNTU0VDUkVU" /* user:PASSSECRET in base64 */}) {
        EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << "\n" << run.err;
    }
    // Every line of the trace is one exchange's, numbered.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
        EXPECT_EQ(run.err[at], '[') << run.err.substr(at, 80);
        ++lines;
    }
    EXPECT_GT(lines, 20U);

    // get: the service's batch request too, its authentication masked.
    const std::string access = server.Url("/api/v1/rep?s=src&id=B9&v=1&type=BIN&sgn=ACCESSSECRET");
    const auto got = tavrin_test::RunTavrin(
        TAVRIN_TOOL,
        "get -v --no-sync -H 'Authorization: Bearer SERVICESECRET' -o " + Quote(scratch / "got") + " " + Quote(access),
        scratch / "get");
    ASSERT_EQ(got.status, 0) << got.err;
    for (const char* line : {"> POST /api/v1/reps HTTP/1.1", "> Authorization: ***", "> Content-Type: application/json",
                             "< HTTP/1.1 200 OK", "> GET /r?sig=*** HTTP/1.1", "< HTTP/1.1 206 Partial Content"}) {
        EXPECT_NE(got.err.find(line), std::string::npos) << line << "\n" << got.err;
    }
    EXPECT_EQ(got.err.find("SECRET"), std::string::npos) << got.err;
}

TEST(DownloadTrace, TheLibraryShowsSecretsOnlyWhenAsked) {
    namespace downloads = tavrin::downloads;
    Scratch scratch;
    Served server(Content(4096));
    downloads::Record r;
    r.url = server.Url("/r?token=TOKENSECRET");
    r.boid = "B";
    r.headers = {{"Range", "bytes=0-9"}, {"Authorization", "Basic AUTHSECRET"}};
    for (const bool secrets : {false, true}) {
        downloads::Settings settings;
        std::vector<std::string> lines;
        settings.SetTrace([&lines](std::string_view line) { lines.emplace_back(line); });
        settings.SetTraceSecrets(secrets);
        EXPECT_EQ(settings.traceSecrets(), secrets);
        downloads::Report report;
        std::string error;
        ASSERT_TRUE(
            downloads::DownloadToFolder({r}, scratch / (secrets ? "shown" : "masked"), settings, report, error));
        ASSERT_EQ(report[0].outcome(), downloads::Outcome::kWritten) << report[0].reason();
        std::string all;
        for (const auto& line : lines) {
            all += line + "\n";
            EXPECT_EQ(line.find('\n'), std::string::npos);
        }
        EXPECT_EQ(all.find("TOKENSECRET") != std::string::npos, secrets) << all;
        EXPECT_EQ(all.find("Authorization: Basic AUTHSECRET") != std::string::npos, secrets) << all;
        EXPECT_NE(all.find(secrets ? "> GET /r?token=TOKENSECRET HTTP/1.1" : "> GET /r?token=*** HTTP/1.1"),
                  std::string::npos)
            << all;
    }
}

// ---------------------------------------------------------------------------
// Proxies: the usual variables as curl reads them, --proxy and --noproxy.

// A proxy on loopback: it answers a request in absolute form itself, with
// the content's range, and refuses every CONNECT; it keeps what it saw.
class Proxy {
public:
    explicit Proxy(std::string content)
        : content_(std::move(content)), server_([this](const LoopbackRequest& q, LoopbackConnection& c) {
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  seen_.push_back(q);
              }
              if (q.method == "CONNECT") {
                  c.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                  return;
              }
              c.Send(tavrin_test::RangeResponse(content_, RangeOf(q)));
          }) {}
    std::string Url() const { return server_.Url(""); }
    std::vector<LoopbackRequest> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::string content_;
    std::mutex mutex_;
    std::vector<LoopbackRequest> seen_;
    LoopbackServer server_;
};

TEST(DownloadProxy, TheUsualVariablesAsCurlReadsThemAndTheOptions) {
    Scratch scratch;
    const std::string content = Content(4096);
    Proxy proxy(content);
    Served origin(content);
    const std::string p = proxy.Url();
    const std::string dead = "http://127.0.0.1:9/x";  // nothing listens: only a proxy answers
    const std::string direct = origin.Url("/x");
    const struct {
        const char* what;
        std::string env;
        std::string options;
        std::string url;
        std::string seen;  // the proxy's request line target, or "" when it must see nothing
        bool ok;
    } cases[] = {
        {"http_proxy", "http_proxy=" + p, "", dead, "http://127.0.0.1:9/x", true},
        {"HTTP_PROXY is not read, as curl does", "HTTP_PROXY=" + p, "", dead, "", false},
        {"ALL_PROXY", "ALL_PROXY=" + p, "", dead, "http://127.0.0.1:9/x", true},
        {"all_proxy", "all_proxy=" + p, "", dead, "http://127.0.0.1:9/x", true},
        {"no_proxy", "http_proxy=" + p + " no_proxy=127.0.0.1", "", direct, "", true},
        {"NO_PROXY", "http_proxy=" + p + " NO_PROXY=localhost,127.0.0.1", "", direct, "", true},
        {"--proxy", "", "--proxy " + p, dead, "http://127.0.0.1:9/x", true},
        {"--proxy over http_proxy", "http_proxy=http://127.0.0.1:9", "--proxy " + p, dead, "http://127.0.0.1:9/x",
         true},
        {"--proxy \"\": none", "http_proxy=" + p, "--proxy ''", direct, "", true},
        {"--noproxy '*'", "http_proxy=" + p, "--noproxy '*'", direct, "", true},
        {"--noproxy over no_proxy", "http_proxy=" + p + " no_proxy=127.0.0.1", "--noproxy example.invalid", dead,
         "http://127.0.0.1:9/x", true},
        {"https_proxy", "https_proxy=" + p, "", "https://127.0.0.1:9/x", "127.0.0.1:9", false},
        {"HTTPS_PROXY", "HTTPS_PROXY=" + p, "", "https://127.0.0.1:9/x", "127.0.0.1:9", false},
        {"http_proxy is for http only", "http_proxy=" + p, "", "https://127.0.0.1:9/x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = proxy.Seen().size();
        tavrin_test::Spit(scratch / "answer.json", json{{"files", {Record(c.url, "B", 0, 99)}}}.dump());
        fs::remove_all(scratch / "out");
        const auto run =
            tavrin_test::RunTavrin("env",
                                   c.env + " " + Quote(TAVRIN_TOOL) + " download " + Quote(scratch / "answer.json") +
                                       " --retries 0 --no-sync -o " + Quote(scratch / "out") + " " + c.options,
                                   scratch / "tool");
        EXPECT_EQ(run.status, c.ok ? 0 : 1) << run.err;
        const auto seen = proxy.Seen();
        if (c.seen.empty()) {
            EXPECT_EQ(seen.size(), before);
        } else {
            ASSERT_EQ(seen.size(), before + 1);
            EXPECT_EQ(seen.back().target, c.seen);
            EXPECT_EQ(seen.back().method, c.seen.find("://") == std::string::npos ? "CONNECT" : "GET");
        }
        if (c.ok) {
            EXPECT_EQ(tavrin_test::Slurp(run.summary["records"][0]["file"]), content.substr(0, 100));
        }
    }
}

TEST(DownloadProxy, AProxysCredentialsGoToItAndNowhereInTheTrace) {
    Scratch scratch;
    const std::string content = Content(4096);
    Proxy proxy(content);
    std::string p = proxy.Url();
    p.insert(p.find("://") + 3, "puser:PROXYSECRET@");
    const auto run = Download(scratch, {Record("http://127.0.0.1:9/x?sgn=SGNSECRET", "B", 0, 99)},
                              "--no-sync -v --proxy " + Quote(p) + " -o " + Quote(scratch / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto seen = proxy.Seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].headers.at("proxy-authorization"), "Basic cHVzZXI6UFJPWFlTRUNSRVQ=");  // puser:PROXYSECRET
    EXPECT_NE(run.err.find("> GET http://127.0.0.1:9/x?sgn=*** HTTP/1.1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("> Proxy-Authorization: ***"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("puser:***@127.0.0.1:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SECRET"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cHVzZXI6UFJPWFlTRUNSRVQ"), std::string::npos) << run.err;
}

// The library's default: no proxy unless the application names one, the
// environment's variables never read.
TEST(DownloadProxy, TheLibraryReadsNoProxyFromTheEnvironment) {
    namespace downloads = tavrin::downloads;
    Scratch scratch;
    const std::string content = Content(4096);
    Proxy proxy(content);
    Served origin(content);
    downloads::Record r;
    r.url = origin.Url("/x");
    r.boid = "B";
    r.headers = {{"Range", "bytes=0-99"}};
    ::setenv("http_proxy", proxy.Url().c_str(), 1);
    ::setenv("ALL_PROXY", proxy.Url().c_str(), 1);
    downloads::Report report;
    std::string error;
    const bool ran = downloads::DownloadToFolder({r}, scratch / "out", downloads::Settings(), report, error);
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(ran) << error;
    EXPECT_EQ(report[0].outcome(), downloads::Outcome::kWritten) << report[0].reason();
    EXPECT_TRUE(proxy.Seen().empty());
    EXPECT_EQ(origin.Requests().size(), 1U);
    // Named by the application, it is used.
    downloads::Settings through;
    through.SetHttpProxy(proxy.Url());
    EXPECT_EQ(through.httpProxy(), proxy.Url());
    r.url = "http://127.0.0.1:9/x";
    ASSERT_TRUE(downloads::DownloadToFolder({r}, scratch / "proxied", through, report, error)) << error;
    EXPECT_EQ(report[0].outcome(), downloads::Outcome::kWritten) << report[0].reason();
    ASSERT_EQ(proxy.Seen().size(), 1U);
    EXPECT_EQ(proxy.Seen()[0].target, "http://127.0.0.1:9/x");
}

// ---------------------------------------------------------------------------
// The progress bar on a terminal of any width.

// The frames a terminal was sent: the text between carriage returns and
// line ends.
std::vector<std::string> Frames(const std::string& screen) {
    std::vector<std::string> frames;
    std::string frame;
    for (const char c : screen) {
        if (c == '\r' || c == '\n') {
            if (!frame.empty()) {
                frames.push_back(frame);
            }
            frame.clear();
        } else {
            frame += c;
        }
    }
    if (!frame.empty()) {
        frames.push_back(frame);
    }
    return frames;
}

TEST(DownloadProgress, EveryFrameFitsTheTerminalsWidth) {
    Scratch scratch;
    Served server(Content(64 * 1024));
    std::vector<json> records;
    for (unsigned long long i = 0; i < 4; ++i) {
        records.push_back(Record(server.Url("/r"), "B", i * 16384, i * 16384 + 16383, {{"element", i}}));
    }
    tavrin_test::Spit(scratch / "answer.json", json{{"files", records}}.dump());
    // 64 KiB at 64 KiB a second: frames for a second.
    const std::string download = Quote(TAVRIN_TOOL) + " download " + Quote(scratch / "answer.json") +
                                 " --no-sync --max-ranges 1 --parallel 1 --limit-rate 64k";
    for (const std::size_t columns : {40U, 80U}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::string out = scratch / ("out" + std::to_string(columns));
        // script(1) gives the tool a terminal of that width; the summary goes to a file.
        const std::string inner = "stty cols " + std::to_string(columns) + " rows 24; " + download + " -o " +
                                  Quote(out) + " > " + Quote(scratch / "summary.json");
        const auto run =
            tavrin_test::RunTavrin("script", "-qec " + Quote(inner) + " /dev/null", scratch / "tty", "/dev/null", 60);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto frames = Frames(run.out);
        ASSERT_GE(frames.size(), 5U) << run.out;
        for (const auto& f : frames) {
            EXPECT_LT(f.size(), columns) << "[" << f << "]";
        }
        EXPECT_EQ(frames.front().front(), '[') << frames.front();
        // The last frame: all of it, and the time it took.
        EXPECT_NE(frames.back().find("4/4 records"), std::string::npos) << frames.back();
        EXPECT_EQ(frames.back().find("ETA"), std::string::npos) << frames.back();
        if (columns == 80) {
            EXPECT_NE(frames.back().find("64.0 KiB of 64.0 KiB"), std::string::npos) << frames.back();
            EXPECT_NE(frames.back().find(" in "), std::string::npos) << frames.back();
        }
    }
    // Not a terminal: --progress draws it, COLUMNS wide; --no-progress never.
    for (const char* how : {"--progress", "--no-progress"}) {
        const auto run = tavrin_test::RunTavrin(
            "env", "COLUMNS=30 " + download + " -o " + Quote(scratch / how) + " " + how, scratch / "plain");
        ASSERT_EQ(run.status, 0) << run.err;
        const auto frames = Frames(run.err);
        if (std::string(how) == "--progress") {
            ASSERT_GE(frames.size(), 3U) << run.err;
            for (const auto& f : frames) {
                EXPECT_LT(f.size(), 30U) << "[" << f << "]";
                EXPECT_NE(f.find("records"), std::string::npos) << "[" << f << "]";
            }
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    const auto both = Download(scratch, records, "-o " + Quote(scratch / "both") + " --progress --no-progress");
    EXPECT_EQ(both.status, 2) << both.err;
}

TEST(DownloadProgress, AnInterruptedRunsLastFrameSaysSo) {
    Scratch scratch;
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& c) {
        tavrin_test::SendEndless(c, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n", std::string(1024, 'x'),
                                 ~0ULL, 50, 20);
    });
    tavrin_test::Spit(
        scratch / "answer.json",
        json{{"files", {Record(server.Url("/a"), "A", 0, 99999), Record(server.Url("/b"), "B", 0, 99)}}}.dump());
    const std::string inner = "stty cols 80 rows 24; " + Quote(TAVRIN_TOOL) + " download " +
                              Quote(scratch / "answer.json") + " --no-sync -o " + Quote(scratch / "out") + " > " +
                              Quote(scratch / "summary.json") + " & pid=$!; sleep 1.5; kill -INT $pid; wait $pid";
    const auto run =
        tavrin_test::RunTavrin("script", "-qec " + Quote(inner) + " /dev/null", scratch / "tty", "/dev/null", 60);
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    // The bar's frames (the messages naming the records follow them).
    std::vector<std::string> frames;
    for (const auto& f : Frames(run.out)) {
        if (f.rfind("[", 0) == 0 || f.rfind("interrupted", 0) == 0) {
            frames.push_back(f);
        }
    }
    ASSERT_GE(frames.size(), 3U) << run.out;
    // While it ran: the time left; at its end, that it was interrupted.
    EXPECT_NE(frames[frames.size() - 2].find("ETA"), std::string::npos) << frames[frames.size() - 2];
    EXPECT_EQ(frames.back().rfind("interrupted", 0), 0U) << frames.back();
    EXPECT_EQ(frames.back().find("ETA"), std::string::npos) << frames.back();
    EXPECT_NE(frames.back().find("1/2 records written"), std::string::npos) << frames.back();
    EXPECT_NE(run.out.find("record 0 (A): interrupted"), std::string::npos) << run.out;
    const json summary = json::parse(tavrin_test::Slurp(scratch / "summary.json"), nullptr, false);
    EXPECT_EQ(summary.value("interrupted", false), true) << summary;
}

// ---------------------------------------------------------------------------
// The summary's formats.

TEST(DownloadSummary, CompactAndNdjsonSayWhatTheDefaultSays) {
    Scratch scratch;
    Served server(Content(4096), [](const LoopbackRequest& q, LoopbackConnection& c) {
        if (q.target != "/gone") {
            return false;
        }
        c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return true;
    });
    const std::vector<json> records = {Record(server.Url("/r"), "A", 0, 99, {{"element", 0}}),
                                       Record(server.Url("/r"), "A", 100, 199, {{"element", 1}}),
                                       Record(server.Url("/gone"), "G", 0, 9)};
    const auto run = [&](const std::string& how) {
        fs::remove_all(scratch / "out");
        return Download(scratch, records, "--no-sync -q -o " + Quote(scratch / "out") + " " + how);
    };
    const auto indented = run("");
    ASSERT_EQ(indented.status, 1) << indented.err;
    ASSERT_TRUE(indented.summary.is_object()) << indented.out;
    EXPECT_GT(std::count(indented.out.begin(), indented.out.end(), '\n'), 20);
    for (const char* compact : {"--compact", "--format json --compact"}) {
        const auto one = run(compact);
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(one.summary, indented.summary) << compact;
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1) << one.out;
        EXPECT_LT(one.out.size(), indented.out.size());
    }
    for (const char* lines : {"--format ndjson", "--format ndjson --compact"}) {
        const auto nd = run(lines);
        EXPECT_EQ(nd.status, 1);
        std::vector<json> values;
        for (std::size_t at = 0, end = 0; at < nd.out.size(); at = end + 1) {
            end = nd.out.find('\n', at);
            ASSERT_NE(end, std::string::npos) << nd.out;
            values.push_back(json::parse(nd.out.substr(at, end - at)));
        }
        ASSERT_EQ(values.size(), records.size() + 1) << nd.out;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(values[i], indented.summary["records"][i]) << i;
        }
        json totals = indented.summary;
        totals.erase("records");
        EXPECT_EQ(values.back(), totals);
        EXPECT_FALSE(values.back().contains("index"));
    }
    const auto xml = run("--format xml");
    EXPECT_EQ(xml.status, 2);
    EXPECT_NE(xml.err.find("--format"), std::string::npos) << xml.err;
}

// ---------------------------------------------------------------------------
// The folder option, headers that cannot go, and the answers download reads.

TEST(DownloadUsage, AFolderOptionThatNamesAFileAndARangeOfTheOptionsAreRefused) {
    Scratch scratch;
    Served server(Content(4096));
    const std::vector<json> records = {Record(server.Url("/r"), "A", 0, 99)};
    tavrin_test::Spit(scratch / "summary.json", "an earlier summary");
    const struct {
        std::string args;
        const char* message;
    } refused[] = {
        {"-o " + Quote(scratch / "summary.json"), "names a file: it is the folder for the records' files"},
        {"--output " + Quote(scratch / "summary.json"), "names a file"},
        {"--output-dir " + Quote(scratch / "summary.json"), "names a file"},
        {"-o " + Quote(scratch / "out") + " -H 'Range: bytes=0-1'",
         "--header \"Range: bytes=0-1\": a Range header is not added to downloads"},
        {"-o " + Quote(scratch / "out") + " -H 'range: bytes=0-1'", "a range header is not added"},
        {"-o " + Quote(scratch / "out") + " --header 'If-Range: \"v1\"'", "an If-Range header is not added"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.args);
        const auto run = Download(scratch, records, r.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_EQ(tavrin_test::Slurp(scratch / "summary.json"), "an earlier summary");
        EXPECT_FALSE(fs::exists(scratch / "out"));
    }
    EXPECT_TRUE(server.Requests().empty());
    const auto get = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "get --download-header 'Range: bytes=0-1' " + Quote(server.Url("/api/v1/rep?s=a&id=b&v=1&type=t")),
        scratch / "get");
    EXPECT_EQ(get.status, 2) << get.err;
    EXPECT_NE(get.err.find("--download-header \"Range: bytes=0-1\""), std::string::npos) << get.err;
    // The library refuses them too.
    tavrin::downloads::Settings settings;
    EXPECT_FALSE(settings.AddHeader("Range", "bytes=0-1"));
    EXPECT_FALSE(settings.AddHeader("if-range", "\"v1\""));
    EXPECT_TRUE(settings.headers().empty());
    // --output-dir is the folder, as -o.
    const auto dir = Download(scratch, records, "--no-sync --output-dir " + Quote(scratch / "dir"));
    ASSERT_EQ(dir.status, 0) << dir.err;
    EXPECT_EQ(scratch.Entries("dir"), std::set<std::string>{"src_A_BIN"});
}

TEST(DownloadAnswers, WrongKindsCutAnswersAndTextAfterTheAnswerAreSaid) {
    Scratch scratch;
    Served server(Content(4096));
    const std::string batch = json{{"files", {Record(server.Url("/r"), "A", 0, 99)}}}.dump();
    const struct {
        std::string answer;
        int status;
        const char* message;  // "" when standard error stays empty
    } cases[] = {
        {R"({"urls":[{"url":"http://h/x"}]})", 1, "it looks like a urls answer"},
        {R"({"files":[{"url":"http://h/x"})", 1, "was cut short"},
        {"[]", 1, "does not begin with \"{\""},
        {"\xEF\xBB\xBF" + batch, 0, ""},
        {batch + "\n{\"files\": []}\n", 0, "answer.json: 13 bytes after the answer's top-level object are ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        tavrin_test::Spit(scratch / "answer.json", c.answer);
        fs::remove_all(scratch / "out");
        const auto run = tavrin_test::RunTavrin(
            TAVRIN_TOOL, "download --no-sync " + Quote(scratch / "answer.json") + " -o " + Quote(scratch / "out"),
            scratch / "tool");
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.message == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
    }
}

// A stand-in service that answers every batch request with `answer`, BOM
// and all, and serves the content at /r.
TEST(DownloadGet, SaveAnswerKeepsTheServicesAnswerAsItCameForALaterDownload) {
    Scratch scratch;
    std::mutex mutex;
    std::string answer;  // under mutex: the server's threads read it
    const auto setAnswer = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = text;
    };
    Served server(Content(4096), [&](const LoopbackRequest& q, LoopbackConnection& c) {
        if (q.method != "POST") {
            return false;
        }
        std::string body;
        {
            std::lock_guard<std::mutex> lock(mutex);
            body = answer;
        }
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
        return true;
    });
    const std::string first = "\xEF\xBB\xBF" + json{{"files", {Record(server.Url("/r"), "A", 0, 99)}}}.dump();
    setAnswer(first);
    const std::string access = Quote(server.Url("/api/v1/rep?s=src&id=A&v=1&type=BIN&sgn=x"));
    const auto got = tavrin_test::RunTavrin(TAVRIN_TOOL,
                                            "get --no-sync --save-answer " + Quote(scratch / "answer.json") + " -o " +
                                                Quote(scratch / "got") + " " + access,
                                            scratch / "get");
    ASSERT_EQ(got.status, 0) << got.err;  // its byte order mark skipped
    EXPECT_EQ(tavrin_test::Slurp(scratch / "answer.json"), first);
    const auto later = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "download --no-sync " + Quote(scratch / "answer.json") + " -o " + Quote(scratch / "later"),
        scratch / "download");
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(scratch.Entries("later"), scratch.Entries("got"));
    EXPECT_EQ(tavrin_test::Slurp(scratch / "later/src_A_BIN"), server.content().substr(0, 100));

    // An answer that cannot be read is kept too, to be looked at.
    const std::string cutAnswer = "{\"files\": [";
    setAnswer(cutAnswer);
    const auto cut = tavrin_test::RunTavrin(
        TAVRIN_TOOL,
        "get --no-sync --save-answer " + Quote(scratch / "cut.json") + " -o " + Quote(scratch / "cut") + " " + access,
        scratch / "get");
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("the service's answer: the answer's top-level object does not close"), std::string::npos)
        << cut.err;
    EXPECT_EQ(tavrin_test::Slurp(scratch / "cut.json"), cutAnswer);

    // Where it cannot be written, nothing is downloaded.
    const std::size_t asked = server.Requests().size();
    const auto unwritable = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "get --save-answer " + Quote(scratch.dir()) + " -o " + Quote(scratch / "none") + " " + access,
        scratch / "get");
    EXPECT_EQ(unwritable.status, 1) << unwritable.err;
    EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
    EXPECT_EQ(server.Requests().size(), asked + 1);  // the batch request alone
    const auto dash = tavrin_test::RunTavrin(TAVRIN_TOOL, "get --save-answer - " + access, scratch / "get");
    EXPECT_EQ(dash.status, 2) << dash.err;
}

// ---------------------------------------------------------------------------
// The speed limit's bound, whatever its value.

// A limit whose bytes over its window pass 64 bits is met by no transfer:
// the transfer fails as too slow, as a lower one would.
TEST(DownloadBounds, ASpeedLimitPast64BitsOverItsWindowStillBounds) {
    Scratch scratch;
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& c) {
        tavrin_test::SendEndless(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100, 'x'), 100000,
                                 100, 15);
    });
    const auto run =
        Download(scratch, {Record(server.Url("/drip"), "D", 0, 99999)},
                 "--no-sync -q --retries 0 --max-time 8 --speed-time 2 --speed-limit 9223372036854775808 -o " +
                     Quote(scratch / "out"));
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_TRUE(run.summary.is_object()) << run.out;
    const std::string result = run.summary["records"][0]["result"];
    EXPECT_NE(result.find("slower than --speed-limit 9223372036854775808 bytes/s for 2 s"), std::string::npos)
        << result;
    EXPECT_LT(run.seconds, 7.0);
}

}  // namespace
