// The download and get commands of the tavrin tool against five real HTTP
// servers, a stand-in service and a misbehaving server, plus the file names
// made from the service's records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_names.h"
#include "files/output_file.h"
#include "http/http_client.h"
#include "servers/loopback_http.h"
#include "servers/real_servers.h"
#include "servers/test_folder.h"
#include "servers/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::downloads::detail::NameParts;
using tavrin::downloads::detail::SafeFileNames;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;
using tavrin_test::Quote;
using tavrin_test::RealServer;
using tavrin_test::ServerKind;

// 1,048,576 bytes, the size given to r1.bin. Spread and PassThrough compute offsets from this
// constant and not from the string they are passed, so the r1 they get must be exactly this long.
constexpr unsigned long long kResourceSize = 1 << 20;

// Bytes that differ at every position, so that a slice from the wrong place
// cannot pass for the right one.
std::string Resource(unsigned long long size, std::uint64_t seed) {
    return tavrin_test::GeneratedBytes(size, seed);
}

// A scratch folder under the build tree, one per test process, removed after.
class Scratch {
public:
    // Must be constructed inside a running test, because the folder is named after the current one
    // and GoogleTest has no current test outside of it.
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (auto& c : name) {
            // Names of parameterised tests contain "/", which would otherwise make nested folders.
            // With this, "FiveServers/RealServerGet" becomes the single component
            // "FiveServers_RealServerGet".
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        m_dir = std::string(TAVRIN_TEST_WORK_DIR) + "/" + name + "." + std::to_string(::getpid());
        // A failed test keeps its folder, and process numbers come round again, so a folder of the
        // same name may be left from an earlier run. It is cleared before the new one is made.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir + "/content");
        // Set explicitly because the umask may have taken rights away at creation. A web server
        // that runs as another user must be able to enter both folders.
        fs::permissions(m_dir, fs::perms(0755));
        fs::permissions(m_dir + "/content", fs::perms(0755));
    }
    ~Scratch() {
        // After a failure the folder stays, with the tool's output and the servers' files in it,
        // so that the failure can be looked into.
        if (!::testing::Test::HasFailure()) {
            fs::remove_all(m_dir);
        }
    }
    const std::string& dir() const { return m_dir; }
    std::string content() const { return m_dir + "/content"; }
    // Writes the bytes under the served folder and then sets mode 0644, again independent of the
    // umask, so that a server's own user can read the file.
    void AddContent(const std::string& name, const std::string& bytes) const {
        tavrin_test::Spit(content() + "/" + name, bytes);
        ::chmod((content() + "/" + name).c_str(), 0644);
    }

private:
    std::string m_dir;
};

// One record of a batch answer and what must become of it.
struct Rec {
    std::string url;
    // With source, type and element this makes the file name: the defaults and element 0 give
    // "src_B1_BIN_0", which several tests below look up literally. Changing a default here breaks
    // those tests.
    std::string boid = "B1";
    std::string source = "src";
    std::string type = "BIN";
    // When unset, Answer leaves the key out of the JSON altogether and the file name has no number
    // at its end.
    std::optional<unsigned long long> element;
    std::vector<std::pair<std::string, std::string>> headers;
    // Expected: the bytes [first, last] of `content` (clamped to its end), or a failure.
    const std::string* content = nullptr;
    // Both offsets are inclusive, as in a Range header: first 0 and last 99 mean 100 bytes.
    unsigned long long first = 0;
    unsigned long long last = 0;
    std::string failure;  // a part of the reason, when the record must fail
};

// Builds the commonest record: one Range header, and the same range as the expectation.
// Ranged(url, c, 100, 199, 4) sends "bytes=100-199" and expects 100 bytes of c. The record keeps a
// pointer to the content and not a copy, so the string must outlive the record; a temporary must
// not be passed.
Rec Ranged(const std::string& url, const std::string& content, unsigned long long first, unsigned long long last,
           unsigned long long element) {
    Rec r;
    r.url = url;
    r.element = element;
    r.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
    r.content = &content;
    r.first = first;
    r.last = last;
    return r;
}

// Turns records into the JSON the download command reads. Only the request side of a Rec goes in;
// the expected bytes and the failure text stay behind for CheckOutcome. The order of the records
// is kept, because CheckOutcome matches them up by index.
std::string Answer(const std::vector<Rec>& recs) {
    json files = json::array();
    for (const auto& r : recs) {
        json f = {{"source", r.source}, {"boid", r.boid}, {"type", r.type}, {"url", r.url}};
        if (r.element) {
            f["element"] = *r.element;
        }
        json h = json::array();
        for (const auto& [n, v] : r.headers) {
            h.push_back({{"name", n}, {"value", v}});
        }
        // Written even when there are no headers, as an empty array, so a record for a whole
        // resource still has the key.
        f["headers"] = h;
        files.push_back(f);
    }
    return json{{"files", files}}.dump();
}

// Every record as expected: ok ones written whole and alone under the output
// folder, failed ones with the expected reason and no file.
void CheckOutcome(const tavrin_test::ToolRun& run, const std::vector<Rec>& recs, const std::string& outDir) {
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    const json& list = run.summary["records"];
    ASSERT_EQ(list.size(), recs.size());
    bool anyFailure = false;
    std::set<std::string> files;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        const json& j = list[i];
        SCOPED_TRACE("record " + std::to_string(i) + " " + j.dump());
        EXPECT_EQ(j["index"], i);
        if (!r.failure.empty()) {
            anyFailure = true;
            EXPECT_TRUE(j["file"].is_null());
            EXPECT_NE(j["result"].get<std::string>().find(r.failure), std::string::npos);
            continue;
        }
        ASSERT_EQ(j["result"], "ok");
        const std::string file = j["file"];
        EXPECT_TRUE(files.insert(file).second) << "two records wrote " << file;
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(outDir));
        const std::string got = tavrin_test::Slurp(file);
        const unsigned long long end = std::min<unsigned long long>(r.last, r.content->size() - 1);
        const std::string want =
            r.content->substr(static_cast<std::size_t>(r.first), static_cast<std::size_t>(end - r.first + 1));
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the file differs from its slice";
        EXPECT_EQ(j["bytes"], want.size());
    }
    EXPECT_EQ(run.status, anyFailure ? 1 : 0) << run.err;
    // Standard error (not a terminal) names the failed records and, when
    // names were shared, says so once; nothing else.
    std::string err = run.err;
    ASSERT_TRUE(run.summary.contains("collisions")) << run.out;
    const std::size_t shared = run.summary["collisions"].size();
    const std::string note = "tavrin download: " + std::to_string(shared) + " records would have shared";
    const std::size_t at = err.find(note);
    EXPECT_EQ(at != std::string::npos, shared > 0) << run.err;
    if (at != std::string::npos) {
        err.erase(at, err.find('\n', at) + 1 - at);
    }
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const bool named = err.find("record " + std::to_string(i) + " (") != std::string::npos;
        EXPECT_EQ(named, !recs[i].failure.empty()) << i << "\n" << run.err;
    }
    if (!anyFailure) {
        EXPECT_EQ(err, "");
    }
    // Nothing else: no temporary or partial file.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(outDir)) {
        EXPECT_TRUE(files.count(e.path().string()) == 1) << "stray file " << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, files.size());
}

// The requests the merge limits allow: per URL, a request per `maxRanges`
// ranged records, and one per record that cannot be merged.
unsigned long long RequestBound(const std::vector<Rec>& recs, unsigned long long maxRanges) {
    std::map<std::string, unsigned long long> ranged;
    unsigned long long bound = 0;
    for (const auto& r : recs) {
        // A record counts as mergeable with exactly one header, spelled "Range", whose value does
        // not end in "-". An open-ended range, a second header or no header at all costs a request
        // of its own.
        const bool mergeable =
            r.headers.size() == 1 && r.headers[0].first == "Range" && r.headers[0].second.back() != '-';
        if (mergeable) {
            ++ranged[r.url];
        } else {
            ++bound;
        }
    }
    for (const auto& [url, n] : ranged) {
        // Division rounded up: with a limit of 10, 10 records need 1 request, 11 need 2 and 201
        // need 21.
        bound += (n + maxRanges - 1) / maxRanges;
    }
    return bound;
}

// ---------------------------------------------------------------------------
// Five real servers.

struct ServerCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    // Records on the server (base URL given), with the resources they read.
    std::vector<Rec> (*make)(const std::string& base, const std::string& r1, const std::string& r2);
    std::string args;              // beyond the defaults
    unsigned long long maxRanges;  // the limit the bound is computed with
    // The value 1 also switches on the check against RequestBound. Cases that expect ranges to be
    // asked for again set it higher and are held to this limit per record alone.
    unsigned maxRequestsPerRecord;
};

std::vector<Rec> Spread(const std::string& base, const std::string& r1, unsigned long long n) {
    // n ranges of varied lengths over the whole resource, in a scrambled order.
    std::vector<Rec> recs;
    // The resource is cut into n equal strides and each record stays within its own. For n = 200 a
    // stride is 5242 bytes.
    const unsigned long long stride = kResourceSize / n;
    for (unsigned long long k = 0; k < n; ++k) {
        // 7919 is prime, so for the counts used here the product runs through every i below n
        // exactly once. For n = 10 the order is 0, 9, 8 and so on down to 1.
        const unsigned long long i = (k * 7919) % n;
        const unsigned long long first = i * stride + i % 7;
        // The length is at most half a stride, and the start is shifted by at most 6, so
        // neighbouring ranges never touch. For n = 200 and i = 3: first is 15726 + 3 = 15729,
        // length is 1 + 393 = 394, last is 16122. For n = 1 the single record asks for just one
        // byte.
        const unsigned long long length = 1 + (i * 131) % (stride / 2);
        recs.push_back(Ranged(base + "/r1.bin", r1, first, first + length - 1, i));
    }
    return recs;
}

// Fixes the number of records at compile time, so that each count gives a plain function that fits
// the table's function pointer.
template <unsigned long long N>
std::vector<Rec> Count(const std::string& base, const std::string& r1, const std::string&) {
    return Spread(base, r1, N);
}

// Forty ranges of 1000 bytes, each starting at the byte after the one before: 5000-5999, 6000-6999
// and so on to 44000-44999. They can be asked for as one long range, which then has to be cut
// apart again at the right bytes.
std::vector<Rec> Touching(const std::string& base, const std::string& r1, const std::string&) {
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 40; ++i) {
        recs.push_back(Ranged(base + "/r1.bin", r1, 5000 + i * 1000, 5000 + i * 1000 + 999, i));
    }
    return recs;
}

std::vector<Rec> Overlapping(const std::string& base, const std::string& r1, const std::string&) {
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 40; ++i) {
        // Each overlaps the one before by half, in descending order, and
        // every fifth is asked for twice.
        const unsigned long long first = 100000 - i * 300;
        // With steps of 300 and lengths of 600, record 0 covers 100000-100599 and record 1 covers
        // 99700-100299, so 300 bytes belong to both and must be written to both files.
        recs.push_back(Ranged(base + "/r1.bin", r1, first, first + 599, i));
        if (i % 5 == 0) {
            // The same range under another element number, so that the two files have different
            // names. This adds 8 repeats to the 40 records.
            recs.push_back(Ranged(base + "/r1.bin", r1, first, first + 599, 1000 + i));
        }
    }
    return recs;
}

std::vector<Rec> Gapped(const std::string& base, const std::string& r1, const std::string&) {
    std::vector<Rec> recs;
    unsigned long long pos = 7;
    for (unsigned long long i = 0; i < 40; ++i) {
        recs.push_back(Ranged(base + "/r1.bin", r1, pos, pos + 49 + i, i));
        // Moves past the range just added, whose length is 50 + i, and then past the gap. Record 0
        // is 7-56 and the next starts at 58, a gap of one byte; record 1 is 58-108 and the next
        // starts at 112, a gap of three.
        pos += 50 + i + 1 + (i * 2) % 90;  // gaps of 1 to 89 bytes
    }
    return recs;
}

// Mixes ranges that merge with records that must go alone. By RequestBound the six plain ranges of
// r1.bin cost one request, the clamped one of r2.bin another, and the whole body, the record with
// two headers and the open-ended range one each: five in all.
std::vector<Rec> PassThrough(const std::string& base, const std::string& r1, const std::string& r2) {
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 6; ++i) {
        recs.push_back(Ranged(base + "/r1.bin", r1, i * 2000, i * 2000 + 999, i));
    }
    Rec whole;  // no header: the whole resource
    whole.url = base + "/r2.bin";
    whole.boid = "B2";
    whole.element = 1;
    whole.content = &r2;
    whole.last = r2.size() - 1;
    // Put in the middle of the list, so that the merged group is not a contiguous run of records
    // and the tool has to map answers back to the right positions.
    recs.insert(recs.begin() + 2, whole);
    Rec extra = Ranged(base + "/r1.bin", r1, 300000, 300999, 50);  // two headers: not merged
    extra.headers.emplace_back("X-Trace", "1");
    recs.insert(recs.begin() + 4, extra);
    Rec open = Ranged(base + "/r1.bin", r1, kResourceSize - 5000, kResourceSize - 1, 51);  // open-ended range
    // Replaces the header that Ranged made but keeps its expectation. The request says
    // "bytes=1043576-" while the check still expects the last 5000 bytes.
    open.headers = {{"Range", "bytes=" + std::to_string(kResourceSize - 5000) + "-"}};
    recs.push_back(open);
    Rec clamped = Ranged(base + "/r2.bin", r2, r2.size() - 10, r2.size() + 500, 2);  // past the end
    clamped.boid = "B2";
    recs.push_back(clamped);
    return recs;
}

std::vector<Rec> PastTheEnd(const std::string& base, const std::string&, const std::string& r2) {
    // A range wholly past the end, merged with ones the server can serve.
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 4; ++i) {
        recs.push_back(Ranged(base + "/r2.bin", r2, i * 700, i * 700 + 199, i));
    }
    // Asks for 3100-3199 of a 3000-byte resource. In a request with several ranges a server simply
    // leaves such a range out, so the tool has to ask for it alone to learn that the answer is
    // 416. That is why this case allows two requests per record.
    Rec past = Ranged(base + "/r2.bin", r2, r2.size() + 100, r2.size() + 199, 9);
    past.failure = "HTTP 416";
    recs.insert(recs.begin() + 2, past);
    // A request of nothing but such ranges: 416, then one a request.
    for (unsigned long long i = 0; i < 2; ++i) {
        // The query makes this another URL, so these two form a group in which no range can be
        // served. The first of them starts at byte 3000, the first offset that does not exist.
        Rec alone = Ranged(base + "/r2.bin?past", r2, r2.size() + i * 300, r2.size() + i * 300 + 99, 20 + i);
        alone.boid = "P";
        alone.failure = "HTTP 416";
        recs.push_back(alone);
    }
    return recs;
}

std::vector<Rec> Missing(const std::string& base, const std::string& r1, const std::string&) {
    // Twelve good records surround three that are not found, placed at positions 0, 4 and 8. The
    // failures must stay with the missing URL and must not disturb the group of r1.bin.
    std::vector<Rec> recs = Spread(base, r1, 12);
    for (unsigned long long i = 0; i < 3; ++i) {
        Rec gone = Ranged(base + "/missing.bin", r1, i * 100, i * 100 + 99, 100 + i);
        gone.boid = "GONE";
        gone.failure = "HTTP 404";
        recs.insert(recs.begin() + static_cast<long>(i * 4), gone);
    }
    return recs;
}

std::vector<Rec> Escape(const std::string& base, const std::string& r1, const std::string& r2) {
    std::vector<Rec> recs;
    const std::vector<std::string> boids = {"../../../escape",     "/etc/passwd", "a\\\\b",    "..",
                                            std::string(400, 'x'), ".hidden",     "new\\nline"};
    unsigned long long e = 0;
    for (const auto& b : boids) {
        // The query differs for each name, so these records share no request and each name is
        // exercised by a transfer of its own.
        Rec r = Ranged(base + "/r2.bin?o=" + std::to_string(e), r2, e * 10, e * 10 + 9, e);
        r.boid = b;
        r.source = "../..";
        r.type = "../x";
        recs.push_back(r);
        ++e;
    }
    // Records whose names are the same, and one whose name is what a
    // collision suffix would make.
    for (unsigned long long i = 0; i < 3; ++i) {
        // No element and the same source, boid and type, so that all three would be called
        // "src_same_BIN". They are records 7, 8 and 9 of the list, after the seven names above.
        Rec r = Ranged(base + "/r1.bin", r1, i * 10, i * 10 + 9, 0);
        r.boid = "same";
        r.element.reset();
        recs.push_back(r);
    }
    Rec tricky = Ranged(base + "/r1.bin?t", r1, 500, 509, 0);
    tricky.boid = "same";
    // Record 8 is told apart from its namesakes by a "~8" at the end, as the file name test below
    // shows. This type spells the same text out, so the names would collide if "~" were taken over
    // as it stands.
    tricky.type = "BIN~8";
    tricky.element.reset();
    recs.push_back(tricky);
    return recs;
}

// A test refers to its case by the position in this table and is named after the entry's name, so
// a new entry is picked up by the instantiation below without further changes.
const ServerCase kServerCases[] = {
    {"records_1", &Count<1>, "", 10, 1},
    {"records_10", &Count<10>, "", 10, 1},
    {"records_11", &Count<11>, "", 10, 1},
    {"records_200", &Count<200>, "", 10, 1},
    {"records_201", &Count<201>, "", 10, 1},
    {"records_1000", &Count<1000>, "", 10, 1},
    {"touching", &Touching, "", 10, 1},
    {"overlapping", &Overlapping, "", 10, 1},
    {"gapped", &Gapped, "", 10, 1},
    {"gapped_no_coalescing", &Gapped, "--no-coalesce", 10, 1},
    {"pass_through", &PassThrough, "", 10, 1},
    {"not_found", &Missing, "", 10, 1},
    {"past_the_end", &PastTheEnd, "", 10, 2},
    {"escaping_names", &Escape, "", 10, 1},
    // More ranges a request than some servers serve: dropped ranges come
    // again with fewer a request.
    {"records_201_max_ranges_50", &Count<201>, "--max-ranges 50", 50, 3},
    // No limit at all: refused heads and whole bodies are dealt with.
    {"records_1000_no_limits", &Count<1000>, "--max-ranges 0 --max-range-length 0", 1000, 8},
};

using ServerParam = std::tuple<ServerKind, std::size_t>;

// The parameter is a server kind and an index into kServerCases. Six kinds and sixteen cases make
// 96 tests, each with its own server and scratch folder.
class RealServerDownload : public ::testing::TestWithParam<ServerParam> {};

TEST_P(RealServerDownload, EveryFileIsItsSliceWithinTheRequestBound) {
    const auto [kind, caseIndex] = GetParam();
    const ServerCase& c = kServerCases[caseIndex];
    Scratch scratch;
    const std::string r1 = Resource(kResourceSize, 1);
    const std::string r2 = Resource(3000, 2);
    scratch.AddContent("r1.bin", r1);
    scratch.AddContent("r2.bin", r2);
    auto server = RealServer::Start(kind, scratch.dir() + "/server", scratch.content());
    // The records can be made only now, because their URLs contain the address the server was
    // started on.
    const std::vector<Rec> recs = c.make(server->Url(""), r1, r2);
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL,
        "download " + Quote(scratch.dir() + "/answer.json") + " --output " + Quote(out) + " --no-sync " + c.args,
        scratch.dir() + "/tool");
    // CheckOutcome proves the files; what follows adds the number of requests and the contents of
    // the scratch folder.
    CheckOutcome(run, recs, out);
    ASSERT_TRUE(run.summary.is_object());
    const unsigned long long requests = run.summary["requests"];
    // With a limit of one request per record nothing was asked twice, so the total must stay
    // within the bound. Where ranges may be asked for again, the total has no such simple limit.
    if (c.maxRequestsPerRecord == 1) {
        EXPECT_LE(requests, RequestBound(recs, c.maxRanges));
    }
    for (const auto& j : run.summary["records"]) {
        // Even a record that failed must have been asked for at least once, so a failure cannot be
        // reported without a request.
        EXPECT_GE(j["requests"].get<unsigned>(), 1U);
        EXPECT_LE(j["requests"].get<unsigned>(), c.maxRequestsPerRecord) << j.dump();
    }
    // Nothing was written outside the output folder.
    for (const auto& e : fs::directory_iterator(scratch.dir())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "content" || name == "server" || name == "out" || name == "answer.json" ||
                    name.rfind("tool.", 0) == 0)
            << name;
    }
}

// nginx both as built and as Debian configures it.
const ServerKind kKinds[] = {ServerKind::kNginx, ServerKind::kApache, ServerKind::kLighttpd,
                             ServerKind::kCaddy, ServerKind::kH2o,    ServerKind::kNginxDebian};

// Combine pairs each server kind with each index, and the function at the end joins the server's
// name and the case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(FiveServers, RealServerDownload,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Range<std::size_t>(0, std::size(kServerCases))),
                         [](const ::testing::TestParamInfo<ServerParam>& p) {
                             return std::string(tavrin_test::ServerName(std::get<0>(p.param))) + "_" +
                                    kServerCases[std::get<1>(p.param)].name;
                         });

// ---------------------------------------------------------------------------
// get: access URLs to a stand-in service, download URLs on the real servers.

class RealServerGet : public ::testing::TestWithParam<ServerKind> {};

// Follows the whole way of the get command: access URLs on standard input become one POST to the
// service, whose answer points at a real server, from which the ranges are then fetched. The same
// run without the header shows what a refusal by the service looks like.
TEST_P(RealServerGet, AccessURLsBecomeFilesThroughTheService) {
    Scratch scratch;
    const std::string r1 = Resource(kResourceSize, 1);
    scratch.AddContent("r1.bin", r1);
    auto server = RealServer::Start(GetParam(), scratch.dir() + "/server", scratch.content());
    const std::string token = "Bearer s3cret-token-value";
    // The service's handler runs on another thread than the test, so the list of targets is
    // touched under this lock on both sides.
    std::mutex mutex;
    std::vector<std::string> targets;
    // The service: element e of object B1 is bytes [e*1000, e*1000+499] of r1.bin.
    LoopbackServer service([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            targets.push_back(q.method + " " + q.target);
        }
        // Header names are looked up in lower case, the form in which LoopbackRequest keeps them.
        const auto auth = q.headers.find("authorization");
        if (auth == q.headers.end() || auth->second != token) {
            conn.Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // The last argument turns exceptions off: a body that is not JSON gives a discarded value
        // instead of throwing inside the server's handler.
        const json body = json::parse(q.body, nullptr, false);
        json files = json::array();
        for (const auto& f : body["files"]) {
            // The element number of the request picks the range, so a mix-up of records shows as
            // wrong bytes. Element 3 gets 3000-3499.
            const unsigned long long e = f["element"];
            files.push_back({{"source", f["source"]},
                             {"boid", f["boid"]},
                             {"type", f["type"]},
                             {"element", e},
                             {"url", server->Url("/r1.bin")},
                             {"headers", json::array({{{"name", "Range"},
                                                       {"value", "bytes=" + std::to_string(e * 1000) + "-" +
                                                                     std::to_string(e * 1000 + 499)}}})}});
        }
        const std::string answer = json{{"files", files}}.dump();
        conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(answer.size()) + "\r\n\r\n" + answer);
    });
    std::vector<Rec> recs;
    std::string urls;
    for (unsigned long long e = 0; e < 25; ++e) {
        urls +=
            service.Url("/svc/api/v1/rep?t=x&s=src&id=B1&e=" + std::to_string(e) + "&v=1&type=BIN&ts=1&sgn=abc") + "\n";
        // The URL stays empty because it comes from the service's answer; only the expected bytes
        // are used from this record.
        recs.push_back(Ranged("", r1, e * 1000, e * 1000 + 499, e));
    }
    tavrin_test::Spit(scratch.dir() + "/urls.txt", urls);
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "get --header " + Quote("Authorization: " + token) + " --output " + Quote(out) + " --no-sync",
        scratch.dir() + "/tool", scratch.dir() + "/urls.txt");
    CheckOutcome(run, recs, out);
    // 25 ranges of one URL at ten a request need three requests.
    EXPECT_LE(run.summary["requests"].get<unsigned>(), 3U);
    {
        std::lock_guard<std::mutex> lock(mutex);  // written by the service's thread
        // All 25 access URLs must have been gathered into a single POST, sent to the plural form
        // of their path.
        EXPECT_EQ(targets, std::vector<std::string>{"POST /svc/api/v1/reps"});
    }
    // The token was given on the command line, and not even a part of it may show up on standard
    // error.
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);

    // Without the service's authentication: its refusal is named, nothing is written.
    const std::string out2 = scratch.dir() + "/out2";
    const auto refused = tavrin_test::RunTavrin(TAVRIN_TOOL, "get --output " + Quote(out2), scratch.dir() + "/tool2",
                                                scratch.dir() + "/urls.txt");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("HTTP 401"), std::string::npos) << refused.err;
    // Both outcomes are accepted, a folder that was never made and one that is empty. What counts
    // is that no file was written.
    EXPECT_FALSE(fs::exists(out2) && !fs::is_empty(out2));
}

INSTANTIATE_TEST_SUITE_P(FiveServers, RealServerGet, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ServerKind>& p) {
                             return std::string(tavrin_test::ServerName(p.param));
                         });

// ---------------------------------------------------------------------------
// https: nginx with a certificate from a throwaway CA that only --cacert trusts.

struct TestCa {
    // The path passed to --cacert. The machine's own certificate store knows nothing of this CA,
    // so leaving the option out must make the connection fail.
    std::string caFile;
    tavrin_test::TlsFiles server;
};

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command line under `dir`.
TestCa MakeTestCa(const std::string& dir) {
    const std::string openssl = "/usr/bin/openssl";
    // Checked first so that a missing program gives a clear reason, instead of a shell error from
    // the script further down. The exception fails the test that asked for the certificates.
    if (::access(openssl.c_str(), X_OK) != 0) {
        throw std::runtime_error("openssl is not installed (" + openssl +
                                 "): the package list in .ci/deps installs it");
    }
    fs::create_directories(dir);
    TestCa ca;
    ca.caFile = dir + "/ca.pem";
    ca.server.certFile = dir + "/server.pem";
    ca.server.keyFile = dir + "/server.key";
    tavrin_test::Spit(dir + "/server.ext",
                      "basicConstraints = CA:FALSE\nkeyUsage = digitalSignature, keyEncipherment\n"
                      "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n");
    const std::string o = Quote(openssl);
    const std::string d = Quote(dir);
    // -nodes leaves the key without a passphrase, so that the server can start without someone
    // typing one.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Three steps joined by "&&", each of which needs the files of the one before: a self-signed
    // CA, a key and a signing request for the server, and the server's certificate signed by the
    // CA. The first failure stops the rest and gives the status tested below.
    const std::string script = "cd " + d + " && " + o + " req -x509" + key +
                               " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tavrin test CA' && " + o + " req" + key +
                               " -keyout server.key -out server.csr -subj '/CN=localhost' && " + o +
                               " x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                               " -extfile server.ext -out server.pem";
    // The parentheses make the redirection cover the whole chain, so the log holds the messages of
    // whichever step failed.
    const int status = std::system(("(" + script + ") >" + Quote(dir + "/openssl.log") + " 2>&1").c_str());
    if (status != 0) {
        throw std::runtime_error("openssl could not make the test certificates:\n" +
                                 tavrin_test::Slurp(dir + "/openssl.log"));
    }
    ::chmod(ca.server.keyFile.c_str(), 0644);  // read by the server's user too
    return ca;
}

// A few records over `url` (r1 then r2 of the content): ranges with gaps, so
// that one request takes several (a multipart answer), and a whole body.
std::vector<Rec> HttpsRecords(const std::string& url, const std::string& r1, const std::string& r2) {
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 5; ++i) {
        // The file name is appended directly, so the URL passed in must end with "/". Ranges start
        // 70000 bytes apart and are 5000 to 5004 bytes long, which leaves wide gaps between them.
        recs.push_back(Ranged(url + "r1.bin", r1, 1000 + i * 70000, 1000 + i * 70000 + 4999 + i, i));
    }
    Rec whole;
    whole.url = url + "r2.bin";
    whole.boid = "B2";
    whole.element = 1;
    whole.content = &r2;
    whole.last = r2.size() - 1;
    recs.insert(recs.begin() + 2, whole);
    Rec tail = Ranged(url + "r2.bin", r2, r2.size() - 100, r2.size() - 1, 2);
    tail.boid = "B2";
    recs.push_back(tail);
    return recs;
}

// Runs the same records four ways: https directly and through a redirect from http, each with and
// without the CA file. The certificate has to be checked in the redirected case as strictly as in
// the direct one.
TEST(DownloadHttps, TrustedThroughCacertAndRefusedWithoutIt) {
    Scratch scratch;
    const std::string r1 = Resource(kResourceSize, 3);
    const std::string r2 = Resource(3000, 4);
    scratch.AddContent("r1.bin", r1);
    scratch.AddContent("r2.bin", r2);
    const TestCa ca = MakeTestCa(scratch.dir() + "/tls");
    auto server = RealServer::Start(ServerKind::kNginx, scratch.dir() + "/server", scratch.content(), &ca.server);
    const struct {
        const char* name;
        std::string base;  // the records' URLs begin with it
        bool trusted;      // --cacert given
    } cases[] = {
        {"https", server->HttpsUrl("/"), true},
        {"https_untrusted", server->HttpsUrl("/"), false},
        {"http_redirected_to_https", server->Url("/to-https/"), true},
        {"http_redirected_untrusted", server->Url("/to-https/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rec> recs = HttpsRecords(c.base, r1, r2);
        if (!c.trusted) {
            for (auto& r : recs) {
                // Without the CA no record can succeed, and each must give the certificate as the
                // reason and not a general transfer failure.
                r.failure = "certificate";
            }
        }
        const std::string answer = scratch.dir() + "/" + c.name + ".json";
        tavrin_test::Spit(answer, Answer(recs));
        const std::string out = scratch.dir() + "/out_" + c.name;
        const auto run =
            tavrin_test::RunTavrin(TAVRIN_TOOL,
                                   "download " + Quote(answer) + " --output " + Quote(out) + " --no-sync --retries 3" +
                                       (c.trusted ? " --cacert " + Quote(ca.caFile) : ""),
                                   scratch.dir() + "/tool_" + c.name);
        CheckOutcome(run, recs, out);
        ASSERT_TRUE(run.summary.is_object());
        // The ranges of r1 went as one request (one multipart answer); an
        // untrusted certificate is not asked again.
        EXPECT_LE(run.summary["requests"].get<unsigned long long>(), RequestBound(recs, 10)) << run.out;
    }
}

// get: the batch request and the downloads both over https, both trusted
// through the one --cacert.
TEST(DownloadHttps, GetTrustsTheCacertForTheServiceAndTheDownloads) {
    Scratch scratch;
    const std::string r1 = Resource(kResourceSize, 5);
    scratch.AddContent("r1.bin", r1);
    TestCa ca = MakeTestCa(scratch.dir() + "/tls");
    // nginx answers the batch request itself, naming its own https port.
    std::vector<Rec> recs;
    for (unsigned long long e = 0; e < 4; ++e) {
        recs.push_back(Ranged("https://127.0.0.1:$server_port/r1.bin", r1, e * 20000, e * 20000 + 999, e));
    }
    ca.server.batchAnswer = Answer(recs);
    auto server = RealServer::Start(ServerKind::kNginx, scratch.dir() + "/server", scratch.content(), &ca.server);
    std::string urls;
    for (unsigned long long e = 0; e < recs.size(); ++e) {
        urls +=
            server->HttpsUrl("/svc/api/v1/rep?t=x&s=src&id=B1&e=" + std::to_string(e) + "&v=1&type=BIN&ts=1&sgn=abc") +
            "\n";
    }
    tavrin_test::Spit(scratch.dir() + "/urls.txt", urls);
    const std::string out = scratch.dir() + "/out";
    const auto run =
        tavrin_test::RunTavrin(TAVRIN_TOOL, "get --output " + Quote(out) + " --no-sync --cacert " + Quote(ca.caFile),
                               scratch.dir() + "/tool", scratch.dir() + "/urls.txt");
    CheckOutcome(run, recs, out);
    ASSERT_TRUE(run.summary.is_object());
    EXPECT_EQ(run.summary["requests"], 1U) << run.out;

    // Without it the batch request itself is refused: named, nothing written.
    const std::string out2 = scratch.dir() + "/out2";
    const auto refused = tavrin_test::RunTavrin(TAVRIN_TOOL, "get --retries 0 --output " + Quote(out2),
                                                scratch.dir() + "/tool2", scratch.dir() + "/urls.txt");
    EXPECT_EQ(refused.status, 1);
    // The summary is still written: no record, every access URL undelivered.
    ASSERT_TRUE(refused.summary.is_object()) << refused.out;
    EXPECT_TRUE(refused.summary["records"].empty()) << refused.out;
    EXPECT_EQ(refused.summary["undelivered"], recs.size()) << refused.out;
    EXPECT_NE(refused.err.find("the batch request failed"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out2) && !fs::is_empty(out2));
}

// ---------------------------------------------------------------------------
// The tool against a small loopback server: signals, the service, files,
// progress and usage. The server quirks themselves (faults, bounds, versions,
// answers other than asked) are files of tests/data/quirks/, played by
// test_download_quirks through the library and the tool.

// A loopback server that keeps every request it is sent and lets `special`
// answer it (true when it did); otherwise the content's range, in the
// common style.
class Recorder {
public:
    using Special = std::function<bool(const LoopbackRequest&, LoopbackConnection&)>;
    // The special handler is optional: an empty one means that each request gets the plain range
    // answer.
    explicit Recorder(const std::string& content, Special special = {})
        : m_content(content),
          m_special(std::move(special)),
          m_server([this](const LoopbackRequest& q, LoopbackConnection& c) { Handle(q, c); }) {}

    std::string Url(const std::string& path) const { return m_server.Url(path); }
    int port() const { return m_server.port(); }
    std::vector<LoopbackRequest> Requests() {
        // Returns a copy made under the lock, so a test can go through the requests while the
        // server goes on receiving others.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }

private:
    void Handle(const LoopbackRequest& q, LoopbackConnection& conn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Kept before anything is sent, so once the tool has seen an answer, its request is
            // certain to be in the list.
            m_requests.push_back(q);
        }
        if (m_special && m_special(q, conn)) {
            return;
        }
        const auto range = q.headers.find("range");
        conn.Send(tavrin_test::RangeResponse(m_content, range == q.headers.end() ? std::string() : range->second));
    }

    std::string m_content;
    Special m_special;
    std::mutex m_mutex;
    std::vector<LoopbackRequest> m_requests;
    LoopbackServer m_server;  // last: stops before the rest goes
};

std::string PathOf(const LoopbackRequest& q) {
    // Without a "?" find returns npos, and substr then gives the whole target.
    return q.target.substr(0, q.target.find('?'));
}

std::string RangeOf(const LoopbackRequest& q) {
    const auto range = q.headers.find("range");
    return range == q.headers.end() ? std::string() : range->second;
}

// Waits (bounded) until `done` says so.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The tool's temporary files in a folder.
std::vector<std::string> TempFiles(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that the tool has not made yet counts as having no temporary files; iterating over
    // it would throw.
    if (!fs::is_directory(dir)) {
        return names;
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Both ends of the name must fit. The length test keeps the subtraction from wrapping
        // round on short names.
        if (name.rfind(".tavrin-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::size_t RequestsTo(Recorder& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& q : server.Requests()) {
        n += PathOf(q) == path ? 1U : 0U;
    }
    return n;
}

// /stall: all of the answer but its last 200 bytes, then silence for 2.5 s.
Recorder::Special Stall(const std::string& content) {
    return [content](const LoopbackRequest& q, LoopbackConnection& conn) {
        if (PathOf(q) != "/stall") {
            return false;
        }
        const std::string ok = tavrin_test::RangeResponse(content, RangeOf(q));
        conn.Send(ok.substr(0, ok.size() - 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        conn.Close();
        return true;
    };
}

TEST(DownloadFaults, AnInterruptedDownloadLeavesNoFile) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 4);
    Recorder server(content, Stall(content));
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 4; ++i) {
        Rec r = Ranged(server.Url("/stall"), content, i * 1000, i * 1000 + 30000, i);
        r.failure = "interrupted";
        recs.push_back(r);
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const std::string base = scratch.dir() + "/tool";
    // Stopped while the server holds the bodies back: bytes were written aside.
    const std::string command = "timeout -s KILL 20 " + Quote(TAVRIN_TOOL) + " download " +
                                Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) +
                                " --timeout 30 --no-coalesce --max-ranges 1 > " + Quote(base + ".out") + " 2> " +
                                Quote(base + ".err") + " & echo $! > " + Quote(base + ".pid") +
                                "; wait $!; echo $? > " + Quote(base + ".status");
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RequestsTo(server, "/stall") < recs.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the bodies arrive
    const auto stopped = std::chrono::steady_clock::now();
    const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    tool.join();
    tavrin_test::ToolRun run;
    run.status = std::stoi("0" + tavrin_test::Slurp(base + ".status"));
    run.out = tavrin_test::Slurp(base + ".out");
    run.err = tavrin_test::Slurp(base + ".err");
    run.summary = json::parse(run.out, nullptr, false);
    EXPECT_EQ(RequestsTo(server, "/stall"), recs.size());
    // SIGTERM ends the run with 143, as shells report it; the summary is the
    // one of a run whose records failed.
    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(run.summary.value("interrupted", false), true) << run.out;
    run.status = 1;
    CheckOutcome(run, recs, out);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 3);
}

TEST(DownloadGet, TheServiceKeepsItsAuthenticationAndIsAskedAgainWhenBusy) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 8);
    Recorder downloads(content);
    std::mutex mutex;
    std::vector<double> posts;
    const auto start = std::chrono::steady_clock::now();
    LoopbackServer service([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            n = posts.size();
        }
        if (n == 1) {
            conn.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const auto auth = q.headers.find("authorization");
        if (q.method != "POST" || auth == q.headers.end() || auth->second != "Bearer tok-123") {
            conn.Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string answer =
            json{{"files", json::array({{{"source", "src"},
                                         {"boid", "B1"},
                                         {"type", "BIN"},
                                         {"element", 1},
                                         {"url", downloads.Url("/ok")},
                                         {"headers", json::array({{{"name", "Range"}, {"value", "bytes=10-59"}}})}}})}}
                .dump();
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer);
    });
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL,
        "get " + Quote(service.Url("/svc/api/v1/rep?s=src&id=B1&e=1&v=1&type=BIN")) +
            " --header 'Authorization: Bearer tok-123' --download-header 'X-Dl: yes' -o " + Quote(out),
        scratch.dir() + "/tool");
    Rec want = Ranged("", content, 10, 59, 1);
    CheckOutcome(run, {want}, out);
    {
        std::lock_guard<std::mutex> lock(mutex);  // written by the server's thread
        ASSERT_EQ(posts.size(), 2U);
        EXPECT_GE(posts[1] - posts[0], 0.9);  // Retry-After honoured
    }
    bool sawDownloadHeader = false;
    for (const auto& q : downloads.Requests()) {
        for (const auto& [name, value] : q.headers) {
            EXPECT_EQ(value.find("tok-123"), std::string::npos) << name << ": " << value;
            sawDownloadHeader = sawDownloadHeader || (name == "x-dl" && value == "yes");
        }
    }
    EXPECT_TRUE(sawDownloadHeader);
}

TEST(DownloadFiles, OneAnswerOfManyObjectsWithFewFileDescriptors) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 6);
    Recorder server(content);
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 300; ++i) {
        recs.push_back(Ranged(server.Url("/ok"), content, i * 200, i * 200 + 99, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    // 300 files written from one multipart answer, under a limit of 40 descriptors.
    const auto run = tavrin_test::RunTavrin("sh",
                                            "-c " + Quote("ulimit -n 40 && exec " + Quote(TAVRIN_TOOL) + " download " +
                                                          Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) +
                                                          " --max-ranges 0 --max-range-length 0"),
                                            scratch.dir() + "/tool");
    CheckOutcome(run, recs, out);
    ASSERT_TRUE(run.summary.is_object());
    EXPECT_EQ(run.summary["requests"], 1);
}

TEST(DownloadFiles, LinksPlantedInTheFolderAreReplacedNotFollowed) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 7);
    Recorder server(content);
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 3; ++i) {
        recs.push_back(Ranged(server.Url("/ok"), content, i * 100, i * 100 + 99, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const std::string victim = scratch.dir() + "/victim";
    tavrin_test::Spit(victim, "keep");
    fs::create_directories(out);
    // A link at a record's final name, to a file outside the folder.
    fs::create_symlink(victim, out + "/src_B1_BIN_0");
    // The answer on standard input this time.
    const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL, "download -o " + Quote(out), scratch.dir() + "/tool",
                                            scratch.dir() + "/answer.json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tavrin_test::Slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(out + "/src_B1_BIN_0"));
    EXPECT_EQ(tavrin_test::Slurp(out + "/src_B1_BIN_0"), content.substr(0, 100));
}

TEST(DownloadProgress, ABarOnATerminalAndNothingWhenQuiet) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 5);
    Recorder server(content);
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 5; ++i) {
        recs.push_back(Ranged(server.Url("/ok"), content, i * 1000, i * 1000 + 999, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    for (const bool quiet : {false, true}) {
        const std::string out = scratch.dir() + (quiet ? "/quiet" : "/out");
        // script(1) gives the tool a terminal; standard output goes to a file.
        const std::string inner = Quote(TAVRIN_TOOL) + " download " + Quote(scratch.dir() + "/answer.json") + " -o " +
                                  Quote(out) + (quiet ? " --quiet" : "") + " > " +
                                  Quote(scratch.dir() + "/summary.json");
        const auto run = tavrin_test::RunTavrin("script", "-qec " + Quote(inner) + " /dev/null", scratch.dir() + "/tty",
                                                "/dev/null", 30);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const json summary = json::parse(tavrin_test::Slurp(scratch.dir() + "/summary.json"), nullptr, false);
        ASSERT_TRUE(summary.is_object());
        EXPECT_EQ(summary["written"], 5);
        // The terminal's text is what script captured.
        if (quiet) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(run.out.find("5/5 records"), std::string::npos) << run.out;
            // Bytes against the total the records' ranges add up to.
            EXPECT_NE(run.out.find("4.9 KiB of 4.9 KiB"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("/s"), std::string::npos) << run.out;
        }
    }
}

TEST(DownloadUsage, BadFlagsAndAnswersAreRefused) {
    Scratch scratch;
    tavrin_test::Spit(scratch.dir() + "/bad.json", "[]");
    tavrin_test::Spit(scratch.dir() + "/malformed.json",
                      R"({"files":[{"url":"http://127.0.0.1:9/x","element":true}]})");
    // Status 2 stands for a command line that cannot be used, status 1 for input that was
    // understood as an argument but turned out to be bad.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"download --header 'NoColon'", 2, "--header"},
        {"download --header \"$(printf 'X-A: b\\r\\nHost: evil')\"", 2, "--header"},
        {"download --header 'Host: evil'", 2, "--header"},
        {"download --parallel 0", 2, ""},
        {"download " + Quote(scratch.dir() + "/bad.json"), 1, "does not begin with"},
        {"download " + Quote(scratch.dir() + "/none.json"), 1, "cannot be read"},
        {"get", 2, "no access URL"},
        {"get 'http://127.0.0.1:9/no-marker'", 1, "api/v1/rep?"},
    };
    for (const auto& c : cases) {
        const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL, c.args + " -o " + Quote(scratch.dir() + "/out"),
                                                scratch.dir() + "/tool");
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        // An empty message is found in any text, so for "--parallel 0" only the status is checked.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
    }
}

// ---------------------------------------------------------------------------
// Bounds that need the tool's process: a file-size limit, and a kill.

std::vector<std::pair<std::string, std::string>> RangeOf(const std::string& value) {
    return {{"Range", value}};
}

TEST(DownloadBounds, AFullDiskEndsAnEndlessBody) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 23);
    std::atomic<unsigned long long> sent{0};
    LoopbackServer server([&](const LoopbackRequest&, LoopbackConnection& conn) {
        // Has no length and no end, so the tool would read on as long as its own writes succeed.
        sent += tavrin_test::SendEndless(conn, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                         std::string(64 * 1024, 'x'), 8ULL << 30);
        conn.Close();
    });
    Rec r;
    r.url = server.Url("/endless");
    r.element = 0;
    r.headers = RangeOf("bytes=0-99999999");  // 100 MB, far past what the file may hold
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer({r}));
    const std::string out = scratch.dir() + "/out";
    // Files may hold 1 MiB at most (writes past it fail, as on a full disk).
    const auto run =
        tavrin_test::RunTavrin("bash",
                               "-c " + Quote("trap '' XFSZ; ulimit -f 1024; exec " + Quote(TAVRIN_TOOL) + " download " +
                                             Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out)),
                               scratch.dir() + "/tool", "/dev/null", 30);
    ASSERT_TRUE(run.summary.is_object()) << run.err;
    EXPECT_NE(run.summary["records"][0]["result"].get<std::string>().find("cannot write"), std::string::npos)
        << run.summary;
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.seconds, 10);
    EXPECT_LT(sent, 64ULL << 20);
    // The part already written must be gone again, and the folder itself must still be there.
    EXPECT_TRUE(fs::is_empty(out));
}

// A process that is killed cannot tidy up, so what lies in the folder at that moment is all there
// will be. Files under their final names must be whole, and the number of temporary ones must stay
// small.
TEST(DownloadBounds, AKillLeavesWholeRecordsInPlaceAndFewPartFiles) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 24);
    std::atomic<std::size_t> requests{0};
    std::atomic<bool> killed{false};
    LoopbackServer server([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        ++requests;
        // The first half of the answer, then silence until the tool is gone.
        const std::string whole = tavrin_test::RangeResponse(content, q.headers.at("range"));
        // Half of a multipart answer with ten parts holds the first few records completely, and
        // these should be in place before the transfer has ended.
        conn.Send(whole.substr(0, whole.size() / 2));
        // Waits at most 200 times 50 ms, ten seconds, and leaves early once the test says that the
        // tool is gone.
        for (int i = 0; i < 200 && !killed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        conn.Close();
    });
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 200; ++i) {
        // 200 records in requests of ten give twenty requests, of which --parallel 2 lets two run
        // at a time.
        recs.push_back(Ranged(server.Url("/half"), content, i * 300, i * 300 + 99, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const std::string base = scratch.dir() + "/tool";
    const std::string command =
        "timeout -s KILL 20 " + Quote(TAVRIN_TOOL) + " download " + Quote(scratch.dir() + "/answer.json") + " -o " +
        Quote(out) + " --parallel 2 --no-coalesce > /dev/null 2>&1 & echo $! > " + Quote(base + ".pid") + "; wait $!";
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the halves arrive and are flushed
    const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    tool.join();
    // Releases the handlers that are still waiting, so that the server can stop without sitting
    // out their ten seconds.
    killed = true;
    std::size_t parts = 0;
    std::size_t whole = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".tavrin-", 0) == 0) {
            ++parts;
            continue;
        }
        // A final name holds its record whole.
        const unsigned long long i = std::stoull(name.substr(name.rfind('_') + 1));
        EXPECT_EQ(tavrin_test::Slurp(e.path().string()), content.substr(static_cast<std::size_t>(i * 300), 100))
            << name;
        ++whole;
    }
    EXPECT_GT(whole, 0U) << "complete records waited for their transfer's end";
    // The limit is 40 files. Far more would mean that the tool had created files for records whose
    // turn had not come.
    EXPECT_LE(parts, 2U * 2U * 10U);  // at most twice --parallel transfers of --max-ranges records
}

// A resource that becomes a new version (new content, ETag and date) after
// `stable` answers; it honours If-Range, and its first answer serves only
// the first two ranges asked (as a server with a range limit does).
// ---------------------------------------------------------------------------
// File names made from outside input.

TEST(DownloadFileNames, StayInsideTheFolderAndDistinct) {
    const std::string longText(1000, 'y');
    const auto part = [](const std::string& source, const std::string& boid, const std::string& type,
                         std::optional<unsigned long long> element) {
        NameParts p;
        p.source = source;
        p.boid = boid;
        p.type = type;
        p.element = element;
        return p;
    };
    std::vector<NameParts> parts = {
        part("src", "B1", "PDF", 3),
        part("..", "..", "..", std::nullopt),
        part("", "../../etc/passwd", "", std::nullopt),
        part("a/b", "c\\d", "e\x01\x7f", 1),
        part(".", ".hidden", "", std::nullopt),
        part("", "", "", std::nullopt),
        part("src", longText, "T", 1),
        part("src", longText + "z", "T", 1),
        part("src", "B1", "PDF", 3),               // the same as the first
        part("src", "B1", "PDF~8", std::nullopt),  // looks like a collision suffix, and is told apart
        part("", "%2E%2E", "", std::nullopt),
        part("s", "x..y", "", std::nullopt),
    };
    const auto names = SafeFileNames(parts).names;
    ASSERT_EQ(names.size(), parts.size());
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(n.empty());
        EXPECT_LE(n.size(), tavrin::downloads::detail::kMaxNameBytes + 24);
        EXPECT_NE(n.front(), '.');
        EXPECT_EQ(n.find('/'), std::string::npos);
        EXPECT_EQ(n.find('\\'), std::string::npos);
        EXPECT_EQ(n.find(".."), std::string::npos);
        for (const char c : n) {
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
        }
    }
    // Records equal in every field: the hash of their fields, then their
    // order among themselves.
    const std::string hash = tavrin::downloads::detail::FieldsHash(parts[0]);
    EXPECT_EQ(names[0], "src_B1_PDF_3~" + hash);
    EXPECT_EQ(names[8], "src_B1_PDF_3~" + hash + "~2");
    EXPECT_EQ(names[5], "record");
    EXPECT_EQ(names[9], "src_B1_PDF~8");
    EXPECT_EQ(names[10], "%2E.");  // the escapes decoded, then the dots made safe
    EXPECT_EQ(names[11], "s_x.%2Ey");
    EXPECT_NE(names[6], names[7]);  // long names cut, kept apart by their hash
}

// ---------------------------------------------------------------------------
// Redirects and headers; the files of the output folder.

TEST(DownloadRedirectsAndFiles, HeadersReachAnotherOriginOnlyWhenTrusted) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 11);
    Recorder other(content);
    // The handler needs the port of the server it belongs to, which exists only after
    // construction. It is filled in below, before any request is made, and is atomic because the
    // handler reads it on another thread.
    std::atomic<int> selfPort{0};
    Recorder first(content, [&](const LoopbackRequest& q, LoopbackConnection& conn) {
        const std::string path = PathOf(q);
        std::string to;
        if (path == "/to-other") {
            to = other.Url("/land");  // another port
        } else if (path == "/to-name") {
            to = "http://localhost:" + std::to_string(selfPort.load()) + "/land";  // the same server, another name
        } else if (path == "/to-self") {
            to = "/land";
        } else {
            // Leaves the request to the common answer, which is how "/land" gets served.
            return false;
        }
        conn.Send("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
        return true;
    });
    selfPort = first.port();
    const struct {
        const char* path;
        bool trusted;  // --location-trusted
        Recorder* landing;
        bool headersArrive;
    } cases[] = {
        {"/to-other", false, &other, false},
        {"/to-name", false, &first, false},
        {"/to-self", false, &first, true},
        {"/to-other", true, &other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.trusted ? " trusted" : ""));
        first.Clear();
        other.Clear();
        // A record with headers of its own (sent alone, with them), and two
        // plain ranges merged into one request.
        std::vector<Rec> recs;
        for (unsigned long long i = 0; i < 3; ++i) {
            recs.push_back(Ranged(first.Url(c.path), content, i * 2000, i * 2000 + 999, i));
        }
        // With headers of its own record 0 cannot be merged, so it travels alone and records 1 and
        // 2 share a request. That makes the two hops and two landings counted below.
        recs[0].headers.emplace_back("X-Record-Key", "rec-key");
        recs[0].headers.emplace_back("Authorization", "Bearer rec-token");
        const std::string name = std::string(c.path).substr(1) + (c.trusted ? "_trusted" : "");
        tavrin_test::Spit(scratch.dir() + "/" + name + ".json", Answer(recs));
        const std::string out = scratch.dir() + "/out_" + name;
        const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL,
                                                "download " + Quote(scratch.dir() + "/" + name + ".json") + " -o " +
                                                    Quote(out) + " --no-sync -H 'X-Client-Key: cli-key'" +
                                                    (c.trusted ? " --location-trusted" : ""),
                                                scratch.dir() + "/tool_" + name);
        CheckOutcome(run, recs, out);
        // The first hop had every header; the landing, each request's Range,
        // and the others only where they may go.
        std::size_t hops = 0;
        for (const auto& q : first.Requests()) {
            // For some cases one server receives both the first hop and the landing, so the
            // requests are told apart by their path.
            if (PathOf(q) == c.path) {
                ++hops;
                EXPECT_EQ(q.headers.count("x-client-key"), 1U);
            }
        }
        EXPECT_EQ(hops, 2U);
        std::size_t landed = 0;
        std::size_t withClientKey = 0;
        std::size_t withRecordKey = 0;
        std::size_t withAuthorization = 0;
        for (const auto& q : c.landing->Requests()) {
            if (PathOf(q) != "/land") {
                continue;
            }
            ++landed;
            EXPECT_NE(RangeOf(q), "");
            withClientKey += q.headers.count("x-client-key");
            withRecordKey += q.headers.count("x-record-key");
            withAuthorization += q.headers.count("authorization");
        }
        EXPECT_EQ(landed, 2U);
        // Both requests carry the header from the command line, but only the one of record 0
        // carries that record's own two headers.
        EXPECT_EQ(withClientKey, c.headersArrive ? 2U : 0U);
        EXPECT_EQ(withRecordKey, c.headersArrive ? 1U : 0U);
        EXPECT_EQ(withAuthorization, c.headersArrive ? 1U : 0U);
    }
}

TEST(DownloadRedirectsAndFiles, NoRedirectFromHttpsToHttp) {
    Scratch scratch;
    const std::string r1 = Resource(64ULL * 1024, 12);
    scratch.AddContent("r1.bin", r1);
    const TestCa ca = MakeTestCa(scratch.dir() + "/tls");
    auto server = RealServer::Start(ServerKind::kNginx, scratch.dir() + "/server", scratch.content(), &ca.server);
    Recorder plain(r1);
    // The address to redirect to is appended to this, so that each record chooses its own
    // destination.
    const std::string redirect = server->HttpsUrl("/redirect?to=");
    std::vector<Rec> recs = {
        Ranged(redirect + plain.Url("/r1.bin"), r1, 0, 999, 0),             // to another host, in clear
        Ranged(redirect + server->Url("/r1.bin"), r1, 1000, 1999, 1),       // to its own http port
        Ranged(redirect + server->HttpsUrl("/r1.bin"), r1, 2000, 2999, 2),  // https to https: followed
        Ranged(server->Url("/to-https/r1.bin"), r1, 3000, 3999, 3),         // http to https: followed
    };
    recs[0].failure = "from https to http is refused";
    recs[1].failure = "from https to http is refused";
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    // Trusting the redirects' hosts with the headers does not lift the refusal.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "--location-trusted" : "");
        const std::string out = scratch.dir() + (trusted ? "/out_trusted" : "/out");
        const auto run =
            tavrin_test::RunTavrin(TAVRIN_TOOL,
                                   "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) +
                                       " --no-sync --retries 3 --cacert " + Quote(ca.caFile) +
                                       " -H 'X-Client-Key: cli-key'" + (trusted ? " --location-trusted" : ""),
                                   scratch.dir() + "/tool");
        CheckOutcome(run, recs, out);
        ASSERT_TRUE(run.summary.is_object());
        // The refusal must come before the connection: the plain server saw no request at all,
        // with or without trust.
        EXPECT_TRUE(plain.Requests().empty());
        // A refusal is not asked again.
        EXPECT_EQ(run.summary["records"][0]["requests"], 1);
        EXPECT_EQ(run.summary["records"][1]["requests"], 1);
    }
}

// What counts as the same origin: scheme, host and port as a URL parser
// reads them, default ports filled in.
TEST(DownloadRedirectsAndFiles, OriginsAsAURLParserReadsThem) {
    using tavrin::downloads::detail::SameOrigin;
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?c#d", true},
        {"HTTP://Example.COM/a", "http://example.com:80/b", true},
        {"https://example.com/a", "https://example.com:443/", true},
        {"http://example.com/a", "https://example.com/a", false},
        {"http://example.com:8080/", "http://example.com:8081/", false},
        {"http://127.0.0.1/", "http://localhost/", false},
        {"http://example.com/", "http://example.com.evil.test/", false},
        {"http://example.com/", "http://example.com@evil.test/", false},
        {"http://example.com/", "http://evil.test/?http://example.com/", false},
        {"http://example.com/", "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(SameOrigin(c.b, c.a), c.same) << c.b << " " << c.a;
    }
    using tavrin::downloads::detail::RedirectTarget;
    EXPECT_EQ(RedirectTarget("http://h:81/a/b?q", "/c"), "http://h:81/c");
    EXPECT_EQ(RedirectTarget("http://h:81/a/b?q", "c d"), "http://h:81/a/c%20d");
    EXPECT_EQ(RedirectTarget("https://h/a", "//other/x"), "https://other/x");
    EXPECT_EQ(RedirectTarget("https://h/a", "file:///etc/passwd"), "file:///etc/passwd");
    EXPECT_EQ(RedirectTarget("https://h/a", ""), "");
}

TEST(DownloadRedirectsAndFiles, AHardLinkPlantedAtATempNameIsNeitherWrittenNorCut) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 13);
    std::atomic<bool> halfSent{false};
    std::atomic<bool> goOn{false};
    // A multipart answer of 20 parts sent up to the middle of the 18th, then
    // a pause the test waits for, then the rest. By then records 0 to 16 have
    // all their bytes (record 0's file put aside: a transfer holds few
    // descriptors) and record 17 is being written.
    Recorder server(content, [&](const LoopbackRequest& q, LoopbackConnection& conn) {
        const std::string ok = tavrin_test::RangeResponse(content, RangeOf(q));
        std::size_t cut = 0;
        // Each round moves to the next delimiter, so after 18 rounds the position is at the one
        // that opens part 17, counted from 0.
        for (int part = 0; part < 18 && cut != std::string::npos; ++part) {
            cut = ok.find("\r\n--LOOPBACK", cut + 1);
        }
        cut = cut == std::string::npos ? cut : ok.find("\r\n\r\n", cut);
        if (cut == std::string::npos) {
            // An answer with fewer than 18 parts has no such place and is left to the common
            // handler, which sends it without a pause.
            return false;
        }
        // Goes past the empty line that ends the part's headers and then 50 bytes into its body,
        // half of the 100 that record 17 asked for.
        cut += 4 + 50;
        conn.Send(ok.substr(0, cut));
        halfSent = true;
        // Waits 20 seconds at most, so a test that stops early cannot leave the handler waiting
        // for ever.
        WaitFor([&] { return goOn.load(); }, 20);
        conn.Send(ok.substr(cut));
        return true;
    });
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 20; ++i) {
        // The command allows 30 ranges a request, so that all twenty come in one multipart answer.
        recs.push_back(Ranged(server.Url("/slow"), content, i * 1000, i * 1000 + 99, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    // A file outside the folder for each record whose temporary name gets a
    // hard link to it.
    const std::vector<std::size_t> linked = {0, 17};
    std::map<std::size_t, std::string> kept;
    for (const std::size_t k : linked) {
        // Different bytes for each of the two files, so that a mix-up between them would show.
        kept[k] = Resource(5000, 100 + k);
        tavrin_test::Spit(scratch.dir() + "/victim" + std::to_string(k), kept[k]);
    }
    tavrin_test::ToolRun run;
    // The result is written by this thread and read only after it has been joined.
    std::thread tool([&] {
        run = tavrin_test::RunTavrin(TAVRIN_TOOL,
                                     "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) +
                                         " --no-sync --retries 0 --max-ranges 30",
                                     scratch.dir() + "/tool", "/dev/null", 60);
    });
    const bool paused = WaitFor([&] { return halfSent.load(); }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the parts sent are written
    std::set<std::size_t> planted;
    const std::vector<std::string> seen = TempFiles(out);
    for (const auto& name : seen) {
        for (const std::size_t k : linked) {
            // The dash in front keeps record 0 from matching the name of record 10, which ends in
            // "10.part".
            const std::string end = "-" + std::to_string(k) + ".part";
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
                // The tool's file is removed first, as a hard link cannot be made over an existing
                // name. The name then leads to the file outside the folder.
                fs::remove(out + "/" + name);
                fs::create_hard_link(scratch.dir() + "/victim" + std::to_string(k), out + "/" + name);
                planted.insert(k);
            }
        }
    }
    // The server is released and the tool joined before any check that could leave the test,
    // because destroying a thread that was not joined would end the whole process.
    goOn = true;
    tool.join();
    ASSERT_TRUE(paused);
    // Record 17 is in the middle of its bytes, so its temporary file is there
    // whenever files are made under their temporary names; where they are
    // made unnamed (O_TMPFILE), a file being written has no name to plant a
    // link at, and none is seen.
    if (!seen.empty()) {
        ASSERT_EQ(planted.count(17), 1U) << "record 17's temporary file was not found";
    }
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    for (const std::size_t k : planted) {
        SCOPED_TRACE("record " + std::to_string(k));
        // The linked file outside the folder is as it was, and the link is gone.
        const std::string victim = scratch.dir() + "/victim" + std::to_string(k);
        EXPECT_TRUE(tavrin_test::Slurp(victim) == kept[k]) << "the file outside the output folder was changed";
        // A count of 1 means that the planted name is gone and only the file's own name is left.
        EXPECT_EQ(fs::hard_link_count(victim), 1U);
        // The record failed saying why (or, if asked again, was written right).
        const std::string result = run.summary["records"][k]["result"];
        if (result != "ok") {
            EXPECT_NE(result.find("was replaced by another file"), std::string::npos) << result;
            // Which records got a link depends on the timing and the file system, so the expected
            // failure is filled in here, and CheckOutcome can then hold all twenty records to
            // account.
            recs[k].failure = "was replaced by another file";
        }
    }
    // The other records were written; nothing else is in the folder.
    CheckOutcome(run, recs, out);
}

TEST(DownloadRedirectsAndFiles, AKilledRunsTempFilesGoWithTheNextRun) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 15);
    std::atomic<bool> release{false};
    // /hold: half of each answer, then nothing until the test is done.
    Recorder server(content, [&](const LoopbackRequest& q, LoopbackConnection& conn) {
        if (PathOf(q) != "/hold") {
            return false;
        }
        const std::string ok = tavrin_test::RangeResponse(content, RangeOf(q));
        conn.Send(ok.substr(0, ok.size() / 2));
        WaitFor([&] { return release.load(); }, 30);
        conn.Close();
        return true;
    });
    std::vector<Rec> held;
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 4; ++i) {
        // The two lists ask for the same bytes and differ only in the path, so the second run
        // would write the same names as the killed one.
        held.push_back(Ranged(server.Url("/hold"), content, i * 5000, i * 5000 + 3999, i));
        recs.push_back(Ranged(server.Url("/ok"), content, i * 5000, i * 5000 + 3999, i));
    }
    tavrin_test::Spit(scratch.dir() + "/held.json", Answer(held));
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const std::string base = scratch.dir() + "/killed";
    // The tool itself is the background job, so that $! is its pid (and the
    // shell says nothing of its end).
    const std::string command = "exec 2>/dev/null; " + Quote(TAVRIN_TOOL) + " download " +
                                Quote(scratch.dir() + "/held.json") + " -o " + Quote(out) +
                                " --no-sync --no-coalesce --max-ranges 1 --timeout 30 > " + Quote(base + ".out") +
                                " 2> " + Quote(base + ".err") + " & echo $! > " + Quote(base + ".pid") + "; wait $!";
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    // Every held record has had its first bytes written.
    const bool started = WaitFor([&] { return server.Requests().size() == held.size(); }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The shell writes the file on its own time, so the test waits until there is something in it
    // before reading the number.
    WaitFor([&] { return !tavrin_test::Slurp(base + ".pid").empty(); }, 5);
    const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
    tool.join();
    // Lets the handlers of the killed run end, so that the server is free for the next one.
    release = true;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(started) << server.Requests().size() << " requests";
    const std::string dead = std::to_string(pid);
    std::vector<std::string> left = TempFiles(out);
    if (left.empty()) {
        // Files made unnamed (O_TMPFILE) go with the process: the kill left
        // nothing. What it would have left under temporary names is put in
        // their place.
        for (std::size_t i = 0; i < held.size(); ++i) {
            left.push_back(".tavrin-" + dead + "-" + std::to_string(i) + ".part");
            tavrin_test::Spit(out + "/" + left.back(), "half");
        }
    }
    // Either way there are now four files under the dead process's number, one for each held
    // record.
    ASSERT_EQ(left.size(), held.size());
    // Names that are not a dead run's temporary files stay: a live process's
    // (this test's), names of another form, a folder.
    const std::vector<std::string> others = {".tavrin-" + std::to_string(::getpid()) + "-7.part", ".tavrin-x-1.part",
                                             ".tavrin-" + dead + "-1.part.keep", ".tavrin-" + dead + "-.part",
                                             "tavrin-" + dead + "-1.part"};
    for (const auto& name : others) {
        tavrin_test::Spit(out + "/" + name, "other");
    }
    // This name fits the pattern fully, but it belongs to a folder and not to a file, and must
    // stay for that reason.
    fs::create_directory(out + "/.tavrin-" + dead + "-9.part");

    // The next run, under a PID that an earlier run had too (as in a fresh
    // container): what it finds under its own PID is left over as well.
    const auto run = tavrin_test::RunTavrin(
        "sh",
        "-c " + Quote("touch " + Quote(out) + "/.tavrin-$$-99.part && exec " + Quote(TAVRIN_TOOL) + " download " +
                      Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) + " --no-sync"),
        scratch.dir() + "/tool");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.summary.is_object()) << run.out << run.err;
    // Other names of this form may remain, as the list above contains some, so only the file made
    // with the tool's own number is looked for.
    for (const auto& name : TempFiles(out)) {
        EXPECT_EQ(name.find("-99.part"), std::string::npos) << name << " was left";
    }
    for (const auto& name : left) {
        EXPECT_FALSE(fs::exists(out + "/" + name)) << name << " was left";
    }
    for (const auto& name : others) {
        EXPECT_EQ(tavrin_test::Slurp(out + "/" + name), "other") << name;
    }
    EXPECT_TRUE(fs::is_directory(out + "/.tavrin-" + dead + "-9.part"));
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const json& j = run.summary["records"][i];
        ASSERT_EQ(j["result"], "ok") << j.dump();
        EXPECT_TRUE(tavrin_test::Slurp(j["file"]) == content.substr(i * 5000, 4000)) << i;
    }
}

TEST(DownloadRedirectsAndFiles, TheFolderIsMadeWithItsParentsAndNamedWhenItCannotBe) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 16);
    Recorder server(content);
    std::vector<Rec> recs;
    for (unsigned long long i = 0; i < 2; ++i) {
        recs.push_back(Ranged(server.Url("/ok"), content, i * 100, i * 100 + 99, i));
    }
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string deep = scratch.dir() + "/a/b/c";
    const auto made = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(deep), scratch.dir() + "/t0");
    CheckOutcome(made, recs, deep);

    const std::string plain = scratch.dir() + "/plain";
    tavrin_test::Spit(plain, "a file");
    for (const std::string& folder : {plain + "/sub", plain, plain + "/sub/deeper"}) {
        SCOPED_TRACE(folder);
        const auto run = tavrin_test::RunTavrin(
            TAVRIN_TOOL, "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(folder),
            scratch.dir() + "/t1");
        EXPECT_TRUE(run.summary.is_null()) << run.out;
        if (folder == plain) {
            // A file where the folder is to be: -o names it as it does
            // elsewhere, so the usage is refused before anything is sent.
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find("\"" + plain + "\" names a file"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1);
        // The folder that could not be made or opened, and why.
        const std::string named = folder == plain + "/sub/deeper" ? plain + "/sub" : folder;
        EXPECT_NE(run.err.find(named + ": Not a directory"), std::string::npos) << run.err;
    }
    EXPECT_EQ(tavrin_test::Slurp(plain), "a file");
}

// ---------------------------------------------------------------------------
// download and get as commands of the tool: their options, their summary on
// the tool's checked output, their exit statuses.

TEST(DownloadCommand, HeaderOptionsTakeOneValueEach) {
    Scratch scratch;
    std::mutex mutex;
    std::vector<LoopbackRequest> posts;
    LoopbackServer service([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back(q);
        }
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"files\": []}");
    });
    // The server's thread writes them: read and cleared under its lock.
    const auto seen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    };
    const auto forget = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        posts.clear();
    };
    const std::string url1 = service.Url("/svc/api/v1/rep?s=src&id=B1&e=1&v=1&type=BIN&sgn=one");
    const std::string url2 = service.Url("/svc/api/v1/rep?s=src&id=B2&e=1&v=1&type=BIN&sgn=two");
    const std::string out = Quote(scratch.dir() + "/out");
    const struct {
        std::string args;
        std::size_t files;  // in the batch request's body
    } cases[] = {
        {"get -o " + out + " -H 'Authorization: Bearer x' " + Quote(url1) + " " + Quote(url2), 2},
        {"get -o " + out + " --header 'Authorization: Bearer x' -H 'X-B: c' " + Quote(url1), 1},
        {"get -o " + out + " --download-header 'X: y' " + Quote(url1) + " " + Quote(url2), 2},
    };
    for (const auto& c : cases) {
        forget();
        const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL, c.args, scratch.dir() + "/tool");
        // The service answers with no record: every access URL is undelivered.
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.err;
        ASSERT_TRUE(run.summary.is_object()) << run.out;
        EXPECT_EQ(run.summary["undelivered"], c.files) << run.out;
        auto got = seen();
        ASSERT_EQ(got.size(), 1U) << c.args << "\n" << run.err;
        const auto body = json::parse(got[0].body, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << got[0].body;
        EXPECT_EQ(body["files"].size(), c.files) << c.args;
        for (const auto& [name, value] : got[0].headers) {
            EXPECT_EQ(value.find("sgn="), std::string::npos) << name << ": " << value;  // no URL taken as a header
        }
        if (c.args.find("Bearer") != std::string::npos) {
            EXPECT_EQ(got[0].headers["authorization"], "Bearer x");
        }
    }
    // A refused access URL among good ones is named by its line, and nothing
    // is sent.
    forget();
    tavrin_test::Spit(scratch.dir() + "/urls.txt", url1 + "\nhttp://127.0.0.1:9/no-marker\n" + url2 + "\n");
    const std::string err = scratch.dir() + "/err.txt";
    const int raw = std::system((Quote(TAVRIN_TOOL) + " get -o " + out + " < " + Quote(scratch.dir() + "/urls.txt") +
                                 " > /dev/null 2> " + Quote(err))
                                    .c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    const std::string said = tavrin_test::Slurp(err);
    EXPECT_NE(said.find("tavrin get: standard input:2: http://127.0.0.1:9/no-marker: it lacks"), std::string::npos)
        << said;
    EXPECT_TRUE(seen().empty());
}

TEST(DownloadCommand, ASummaryThatCannotBeWrittenIsExitOneWithTheReason) {
    Scratch scratch;
    tavrin_test::Spit(scratch.dir() + "/none.json", "{\"files\": []}");
    const std::string args = "download " + Quote(scratch.dir() + "/none.json") + " -o " + Quote(scratch.dir() + "/out");
    // "/dev/full" fails each write with ENOSPC, and ">&-" starts the tool with standard output
    // closed, which gives EBADF. The tool must notice both and not end with 0 after its report was
    // lost.
    const struct {
        const char* redirect;
        const char* reason;
    } cases[] = {
        {"> /dev/full", "standard output: cannot be written: No space left on device (ENOSPC)"},
        {">&-", "standard output: cannot be written: Bad file descriptor (EBADF)"},
    };
    for (const auto& c : cases) {
        const std::string err = scratch.dir() + "/err.txt";
        const std::string command = Quote(TAVRIN_TOOL) + " " + args + " " + c.redirect + " 2> " + Quote(err);
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.redirect << ": " << raw;
        EXPECT_NE(tavrin_test::Slurp(err).find(c.reason), std::string::npos) << tavrin_test::Slurp(err);
    }
    const auto fine = tavrin_test::RunTavrin(TAVRIN_TOOL, args, scratch.dir() + "/tool");
    EXPECT_EQ(fine.status, 0) << fine.err;
    // The default is true here, so a summary without the key fails the check just as a wrong value
    // would.
    EXPECT_EQ(fine.summary.value("interrupted", true), false) << fine.out;
}

TEST(DownloadCommand, SigintIsExit130WithTheSummaryWritten) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 4);
    Recorder server(content, Stall(content));
    Rec r = Ranged(server.Url("/stall"), content, 0, 30000, 0);
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer({r}));
    const std::string base = scratch.dir() + "/tool";
    const std::string command = "timeout -s KILL 20 " + Quote(TAVRIN_TOOL) + " download " +
                                Quote(scratch.dir() + "/answer.json") + " -o " + Quote(scratch.dir() + "/out") + " > " +
                                Quote(base + ".out") + " 2> " + Quote(base + ".err") + " & echo $! > " +
                                Quote(base + ".pid") + "; wait $!; echo $? > " + Quote(base + ".status");
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RequestsTo(server, "/stall") == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGINT);
    tool.join();
    EXPECT_EQ(std::stoi("0" + tavrin_test::Slurp(base + ".status")), 130) << tavrin_test::Slurp(base + ".err");
    const auto summary = json::parse(tavrin_test::Slurp(base + ".out"), nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << tavrin_test::Slurp(base + ".out");
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["records"][0]["result"], "interrupted");
}

// ---------------------------------------------------------------------------
// Publishing files: unnamed until complete (where the file system allows),
// then linked or renamed into place; what is put aside keeps its identity.

using tavrin::downloads::detail::DiscardTemp;
using tavrin::downloads::detail::OutputDir;
using tavrin::downloads::detail::OutputFile;

// Names without their folder, hidden ones included, as a set, so that comparisons do not depend on
// the order in which the system lists them.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The count includes the descriptor that the listing itself uses. Two counts taken in the same way
// both include it, so their difference is right.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(DownloadPublishing, AFileHasNoNameUntilItIsCompleteAndTakesItsOwnWhole) {
    Scratch scratch;
    const std::string out = scratch.dir() + "/out";
    OutputDir dir;
    std::string error;
    ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
    // ext4 and tmpfs, where the tests run, make unnamed files.
    ASSERT_TRUE(dir.MakesUnnamedFiles());
    const std::string bytes = Resource(300000, 21);
    OutputFile f;
    ASSERT_TRUE(f.Create(dir, ".tavrin-1-0.part", error)) << error;
    // Out of order, as the parts of an answer may come.
    ASSERT_TRUE(f.WriteAt(100000, bytes.data() + 100000, 200000, error)) << error;
    ASSERT_TRUE(f.WriteAt(0, bytes.data(), 100000, error)) << error;
    EXPECT_TRUE(Names(out).empty());  // nothing to see, nothing to plant a link at
    ASSERT_TRUE(f.Close(bytes.size(), error)) << error;
    EXPECT_TRUE(Names(out).empty());
    ASSERT_TRUE(RenameInto(dir, ".tavrin-1-0.part", "record", error)) << error;
    EXPECT_EQ(Names(out), std::set<std::string>{"record"});
    EXPECT_TRUE(tavrin_test::Slurp(out + "/record") == bytes);
    // A name that holds no file of this run takes none.
    EXPECT_FALSE(RenameInto(dir, ".tavrin-1-0.part", "again", error));
    EXPECT_EQ(Names(out), std::set<std::string>{"record"});
}

TEST(DownloadPublishing, WhatIsAtTheFinalNameIsReplacedNeverFollowed) {
    Scratch scratch;
    const std::string out = scratch.dir() + "/out";
    const std::string victim = scratch.dir() + "/victim";
    tavrin_test::Spit(victim, "keep");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool published;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}, true},
        {"an older file", [](const std::string& at) { tavrin_test::Spit(at, "older"); }, true},
        {"a link out of the folder", [&](const std::string& at) { fs::create_symlink(victim, at); }, true},
        {"a hard link to a file outside", [&](const std::string& at) { fs::create_hard_link(victim, at); }, true},
        {"a folder", [](const std::string& at) { fs::create_directory(at); }, false},
    };
    // Both ways a file waits for its name: unnamed, and put aside under its
    // temporary name.
    for (const bool aside : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (aside ? ", put aside" : ", unnamed"));
            fs::remove_all(out);
            OutputDir dir;
            std::string error;
            ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
            c.plant(out + "/record");
            const std::string bytes = Resource(5000, 22);
            OutputFile f;
            ASSERT_TRUE(f.Create(dir, ".tavrin-1-3.part", error)) << error;
            ASSERT_TRUE(f.WriteAt(0, bytes.data(), 2000, error)) << error;
            if (aside) {
                f.Suspend();
                EXPECT_FALSE(f.HasDescriptor());
                EXPECT_EQ(Names(out).count(".tavrin-1-3.part"), 1U);
            }
            ASSERT_TRUE(f.WriteAt(2000, bytes.data() + 2000, 3000, error)) << error;
            ASSERT_TRUE(f.Close(bytes.size(), error)) << error;
            EXPECT_EQ(RenameInto(dir, ".tavrin-1-3.part", "record", error), c.published) << error;
            EXPECT_EQ(tavrin_test::Slurp(victim), "keep");
            EXPECT_EQ(fs::hard_link_count(victim), 1U);
            EXPECT_EQ(Names(out), std::set<std::string>{"record"});  // no temporary name left
            if (c.published) {
                EXPECT_FALSE(fs::is_symlink(out + "/record"));
                EXPECT_TRUE(tavrin_test::Slurp(out + "/record") == bytes);
            } else {
                EXPECT_TRUE(fs::is_directory(out + "/record"));
            }
        }
    }
}

TEST(DownloadPublishing, AFilePutAsideIsWrittenOnlyWhileItIsTheOneMade) {
    Scratch scratch;
    const std::string out = scratch.dir() + "/out";
    const std::string victim = scratch.dir() + "/victim";
    const std::string kept = Resource(4000, 23);
    tavrin_test::Spit(victim, kept);
    OutputDir dir;
    std::string error;
    ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
    OutputFile f;
    ASSERT_TRUE(f.Create(dir, ".tavrin-1-5.part", error)) << error;
    ASSERT_TRUE(f.WriteAt(0, "abc", 3, error)) << error;
    f.Suspend();
    // A hard link to a file outside the folder takes the temporary name.
    fs::remove(out + "/.tavrin-1-5.part");
    fs::create_hard_link(victim, out + "/.tavrin-1-5.part");
    // Refused when written: at once, or at Close for bytes gathered first.
    if (f.WriteAt(3, "def", 3, error)) {
        EXPECT_FALSE(f.Close(6, error));
    } else {
        std::string again;
        EXPECT_FALSE(f.Close(6, again));
    }
    EXPECT_NE(error.find("was replaced by another file"), std::string::npos) << error;
    EXPECT_TRUE(tavrin_test::Slurp(victim) == kept);  // neither written nor cut
    EXPECT_FALSE(RenameInto(dir, ".tavrin-1-5.part", "record", error));
    EXPECT_FALSE(fs::exists(out + "/record"));
}

TEST(DownloadPublishing, ManyCompleteFilesHoldFewDescriptorsAndEachLandsOnce) {
    Scratch scratch;
    const std::string out = scratch.dir() + "/out";
    const std::size_t before = OpenDescriptors();
    {
        OutputDir dir;
        std::string error;
        ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
        constexpr std::size_t kFiles = 600;
        const auto temp = [](std::size_t i) { return ".tavrin-1-" + std::to_string(i) + ".part"; };
        for (std::size_t i = 0; i < kFiles; ++i) {
            const std::string bytes = std::to_string(i) + Resource(100, i);
            OutputFile f;
            ASSERT_TRUE(f.Create(dir, temp(i), error)) << error;
            ASSERT_TRUE(f.WriteAt(0, bytes.data(), bytes.size(), error)) << error;
            // Every tenth is cut short: its length is not where its bytes end.
            ASSERT_TRUE(f.Close(i % 10 == 0 ? 50 : bytes.size(), error)) << error;
        }
        // At most 256 wait unnamed, each with its descriptor; the rest wait
        // under their temporary names.
        EXPECT_LE(OpenDescriptors(), before + 1 + 256);
        EXPECT_GE(Names(out).size(), kFiles - 256);
        for (std::size_t i = 0; i < kFiles; ++i) {
            if (i % 7 == 0) {
                DiscardTemp(dir, temp(i));  // given up: it takes no name
                EXPECT_FALSE(RenameInto(dir, temp(i), "f" + std::to_string(i), error));
            } else {
                ASSERT_TRUE(RenameInto(dir, temp(i), "f" + std::to_string(i), error)) << error;
            }
        }
        for (std::size_t i = 0; i < kFiles; ++i) {
            const std::string path = out + "/f" + std::to_string(i);
            if (i % 7 == 0) {
                EXPECT_FALSE(fs::exists(path)) << path;
                continue;
            }
            const std::string bytes = std::to_string(i) + Resource(100, i);
            EXPECT_TRUE(tavrin_test::Slurp(path) == (i % 10 == 0 ? bytes.substr(0, 50) : bytes)) << path;
        }
        EXPECT_EQ(Names(out).size(), kFiles - (kFiles + 6) / 7);  // no temporary name left
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DownloadPublishing, GatheredPiecesLandAsWrittenInAnyOrder) {
    Scratch scratch;
    const std::string out = scratch.dir() + "/out";
    OutputDir dir;
    std::string error;
    ASSERT_TRUE(dir.Open(out, ".tavrin", error)) << error;
    const std::string bytes = Resource(3ULL << 20, 24);
    // Pieces as (offset, length), each written from `bytes` at its offset;
    // the file must equal `bytes` up to `length`, whatever was gathered.
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::size_t length;
    };
    std::vector<std::pair<std::size_t, std::size_t>> small;
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        small.emplace_back(at, 16384);  // a body as libcurl hands it over
    }
    std::vector<std::pair<std::size_t, std::size_t>> backwards(small.rbegin(), small.rend());
    const std::vector<Case> cases = {
        {"contiguous small pieces", small, bytes.size()},
        {"the same pieces backwards", backwards, bytes.size()},
        {"large, small, large", {{0, 700000}, {700000, 100}, {700100, 1000000}, {1700100, 1445628}}, bytes.size()},
        {"overlapping and repeated", {{0, 5000}, {3000, 5000}, {0, 100}, {7000, 3000}, {0, 10000}}, 10000},
        {"one byte at a time, then a gap filled", {{0, 1}, {1, 1}, {2, 1}, {10, 5}, {3, 7}}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutputFile f;
        ASSERT_TRUE(f.Create(dir, ".tavrin-1-9.part", error)) << error;
        for (const auto& [at, n] : c.pieces) {
            ASSERT_TRUE(f.WriteAt(at, bytes.data() + at, n, error)) << error;
        }
        ASSERT_TRUE(f.Close(c.length, error)) << error;
        ASSERT_TRUE(RenameInto(dir, ".tavrin-1-9.part", "record", error)) << error;
        EXPECT_TRUE(tavrin_test::Slurp(out + "/record") == bytes.substr(0, c.length));
    }
}

}  // namespace
