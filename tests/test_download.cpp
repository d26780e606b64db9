// The download and get commands of the tavrin tool against five real HTTP
// servers, a stand-in service and a misbehaving server, plus the file names
// made from the service's records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_names.h"
#include "servers/loopback_http.h"
#include "servers/real_servers.h"
#include "servers/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;
using tavrin_test::Quote;
using tavrin_test::RealServer;
using tavrin_test::ServerKind;
using tavrin_tool::download::NameParts;
using tavrin_tool::download::SafeFileNames;

constexpr unsigned long long kResourceSize = 1 << 20;

// Bytes that differ at every position, so that a slice from the wrong place
// cannot pass for the right one.
std::string Resource(unsigned long long size, std::uint64_t seed) {
    std::string s(static_cast<std::size_t>(size), '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

// A scratch folder under the build tree, one per test process, removed after.
class Scratch {
public:
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (auto& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        m_dir = std::string(TAVRIN_TEST_WORK_DIR) + "/" + name + "." + std::to_string(::getpid());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir + "/content");
        fs::permissions(m_dir, fs::perms(0755));
        fs::permissions(m_dir + "/content", fs::perms(0755));
    }
    ~Scratch() {
        if (!::testing::Test::HasFailure()) {
            fs::remove_all(m_dir);
        }
    }
    const std::string& dir() const { return m_dir; }
    std::string content() const { return m_dir + "/content"; }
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
    std::string boid = "B1";
    std::string source = "src";
    std::string type = "BIN";
    std::optional<unsigned long long> element;
    std::vector<std::pair<std::string, std::string>> headers;
    // Expected: the bytes [first, last] of `content` (clamped to its end), or a failure.
    const std::string* content = nullptr;
    unsigned long long first = 0;
    unsigned long long last = 0;
    std::string failure;  // a part of the reason, when the record must fail
};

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
    // Standard error (not a terminal) names the failed records and nothing else.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const bool named = run.err.find("record " + std::to_string(i) + " (") != std::string::npos;
        EXPECT_EQ(named, !recs[i].failure.empty()) << i << "\n" << run.err;
    }
    if (!anyFailure) {
        EXPECT_EQ(run.err, "");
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
        const bool mergeable =
            r.headers.size() == 1 && r.headers[0].first == "Range" && r.headers[0].second.back() != '-';
        if (mergeable) {
            ++ranged[r.url];
        } else {
            ++bound;
        }
    }
    for (const auto& [url, n] : ranged) {
        bound += (n + maxRanges - 1) / maxRanges;
    }
    return bound;
}

// ---------------------------------------------------------------------------
// Five real servers.

struct ServerCase {
    const char* name;
    // Records on the server (base URL given), with the resources they read.
    std::vector<Rec> (*make)(const std::string& base, const std::string& r1, const std::string& r2);
    std::string args;              // beyond the defaults
    unsigned long long maxRanges;  // the limit the bound is computed with
    unsigned maxRequestsPerRecord;
};

std::vector<Rec> Spread(const std::string& base, const std::string& r1, unsigned long long n) {
    // n ranges of varied lengths over the whole resource, in a scrambled order.
    std::vector<Rec> recs;
    const unsigned long long stride = kResourceSize / n;
    for (unsigned long long k = 0; k < n; ++k) {
        const unsigned long long i = (k * 7919) % n;
        const unsigned long long first = i * stride + i % 7;
        const unsigned long long length = 1 + (i * 131) % (stride / 2);
        recs.push_back(Ranged(base + "/r1.bin", r1, first, first + length - 1, i));
    }
    return recs;
}

template <unsigned long long N>
std::vector<Rec> Count(const std::string& base, const std::string& r1, const std::string&) {
    return Spread(base, r1, N);
}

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
        recs.push_back(Ranged(base + "/r1.bin", r1, first, first + 599, i));
        if (i % 5 == 0) {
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
        pos += 50 + i + 1 + (i * 2) % 90;  // gaps of 1 to 89 bytes
    }
    return recs;
}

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
    recs.insert(recs.begin() + 2, whole);
    Rec extra = Ranged(base + "/r1.bin", r1, 300000, 300999, 50);  // two headers: not merged
    extra.headers.emplace_back("X-Trace", "1");
    recs.insert(recs.begin() + 4, extra);
    Rec open = Ranged(base + "/r1.bin", r1, kResourceSize - 5000, kResourceSize - 1, 51);  // open-ended range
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
    Rec past = Ranged(base + "/r2.bin", r2, r2.size() + 100, r2.size() + 199, 9);
    past.failure = "HTTP 416";
    recs.insert(recs.begin() + 2, past);
    // A request of nothing but such ranges: 416, then one a request.
    for (unsigned long long i = 0; i < 2; ++i) {
        Rec alone = Ranged(base + "/r2.bin?past", r2, r2.size() + i * 300, r2.size() + i * 300 + 99, 20 + i);
        alone.boid = "P";
        alone.failure = "HTTP 416";
        recs.push_back(alone);
    }
    return recs;
}

std::vector<Rec> Missing(const std::string& base, const std::string& r1, const std::string&) {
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
        Rec r = Ranged(base + "/r1.bin", r1, i * 10, i * 10 + 9, 0);
        r.boid = "same";
        r.element.reset();
        recs.push_back(r);
    }
    Rec tricky = Ranged(base + "/r1.bin?t", r1, 500, 509, 0);
    tricky.boid = "same";
    tricky.type = "BIN~8";
    tricky.element.reset();
    recs.push_back(tricky);
    return recs;
}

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
    const std::vector<Rec> recs = c.make(server->Url(""), r1, r2);
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL,
        "download " + Quote(scratch.dir() + "/answer.json") + " --output " + Quote(out) + " --no-sync " + c.args,
        scratch.dir() + "/tool");
    CheckOutcome(run, recs, out);
    ASSERT_TRUE(run.summary.is_object());
    const unsigned long long requests = run.summary["requests"];
    if (c.maxRequestsPerRecord == 1) {
        EXPECT_LE(requests, RequestBound(recs, c.maxRanges));
    }
    for (const auto& j : run.summary["records"]) {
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

const ServerKind kKinds[] = {ServerKind::kNginx, ServerKind::kApache, ServerKind::kLighttpd, ServerKind::kCaddy,
                             ServerKind::kH2o};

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

TEST_P(RealServerGet, AccessURLsBecomeFilesThroughTheService) {
    Scratch scratch;
    const std::string r1 = Resource(kResourceSize, 1);
    scratch.AddContent("r1.bin", r1);
    auto server = RealServer::Start(GetParam(), scratch.dir() + "/server", scratch.content());
    const std::string token = "Bearer s3cret-token-value";
    std::mutex mutex;
    std::vector<std::string> targets;
    // The service: element e of object B1 is bytes [e*1000, e*1000+499] of r1.bin.
    LoopbackServer service([&](const LoopbackRequest& q, LoopbackConnection& conn) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            targets.push_back(q.method + " " + q.target);
        }
        const auto auth = q.headers.find("authorization");
        if (auth == q.headers.end() || auth->second != token) {
            conn.Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const json body = json::parse(q.body, nullptr, false);
        json files = json::array();
        for (const auto& f : body["files"]) {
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
        recs.push_back(Ranged("", r1, e * 1000, e * 1000 + 499, e));
    }
    tavrin_test::Spit(scratch.dir() + "/urls.txt", urls);
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(
        TAVRIN_TOOL, "get --header " + Quote("Authorization: " + token) + " --output " + Quote(out) + " --no-sync",
        scratch.dir() + "/tool", scratch.dir() + "/urls.txt");
    CheckOutcome(run, recs, out);
    EXPECT_LE(run.summary["requests"].get<unsigned>(), 3U);
    EXPECT_EQ(targets, std::vector<std::string>{"POST /svc/api/v1/reps"});
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);

    // Without the service's authentication: its refusal is named, nothing is written.
    const std::string out2 = scratch.dir() + "/out2";
    const auto refused = tavrin_test::RunTavrin(TAVRIN_TOOL, "get --output " + Quote(out2), scratch.dir() + "/tool2",
                                                scratch.dir() + "/urls.txt");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("HTTP 401"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out2) && !fs::is_empty(out2));
}

INSTANTIATE_TEST_SUITE_P(FiveServers, RealServerGet, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ServerKind>& p) {
                             return std::string(tavrin_test::ServerName(p.param));
                         });

// ---------------------------------------------------------------------------
// https: nginx with a certificate from a throwaway CA that only --cacert trusts.

struct TestCa {
    std::string caFile;
    tavrin_test::TlsFiles server;
};

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command line under `dir`.
TestCa MakeTestCa(const std::string& dir) {
    const std::string openssl = "/usr/bin/openssl";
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
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script = "cd " + d + " && " + o + " req -x509" + key +
                               " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tavrin test CA' && " + o + " req" + key +
                               " -keyout server.key -out server.csr -subj '/CN=localhost' && " + o +
                               " x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                               " -extfile server.ext -out server.pem";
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
    EXPECT_TRUE(refused.summary.is_null()) << refused.out;
    EXPECT_NE(refused.err.find("the batch request failed"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out2) && !fs::is_empty(out2));
}

// ---------------------------------------------------------------------------
// A misbehaving server: every fault at once, and the other records still
// complete.

class FaultServer {
public:
    explicit FaultServer(const std::string& content)
        : m_content(content), m_server([this](const LoopbackRequest& q, LoopbackConnection& c) { Handle(q, c); }) {}

    std::string Url(const std::string& path) const { return m_server.Url(path); }
    // Times of the requests to a path, in seconds since the server began.
    std::vector<double> Times(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times[path];
    }
    std::vector<std::string> SeenHeaders() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seenHeaders;
    }

private:
    void Handle(const LoopbackRequest& q, LoopbackConnection& conn) {
        const std::string path = q.target.substr(0, q.target.find('?'));
        std::size_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& t = m_times[path];
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
            seen = t.size();
            for (const auto& [name, value] : q.headers) {
                m_seenHeaders.push_back(name + ": " + value);
            }
        }
        const auto range = q.headers.count("range") != 0 ? q.headers.at("range") : std::string();
        const std::string ok = tavrin_test::RangeResponse(m_content, range);
        if (path == "/ok" || (path == "/reset-once" && seen > 1) || (path == "/busy" && seen > 2) ||
            (path == "/slow-down" && seen > 1)) {
            conn.Send(ok);
        } else if (path == "/reset" || path == "/reset-once") {
            conn.Send(ok.substr(0, ok.size() - 200));
            conn.Reset();
        } else if (path == "/stall") {
            conn.Send(ok.substr(0, ok.size() - 200));
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            conn.Close();
        } else if (path == "/truncated") {
            // A multipart body cut after its first part, with a length that
            // says it is complete; a single part is served right.
            if (ok.find("multipart") == std::string::npos) {
                conn.Send(ok);
                return;
            }
            const std::string head = ok.substr(0, ok.find("\r\n\r\n") + 4);
            std::string body = ok.substr(head.size());
            body = body.substr(0, body.find("\r\n--LOOPBACK", 4));
            conn.Send(
                "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=LOOPBACK\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (path == "/short-part") {
            // A Content-Range that promises more bytes than the body holds.
            const auto r = tavrin_test::ParseRanges(range).at(0);
            const std::string body = m_content.substr(static_cast<std::size_t>(r.first),
                                                      static_cast<std::size_t>((r.second - r.first + 1) / 2));
            conn.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(r.first) + "-" +
                      std::to_string(r.second) + "/" + std::to_string(m_content.size()) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (path == "/wrong-range") {
            // Another range than the one asked for.
            conn.Send(tavrin_test::RangeResponse(m_content, "bytes=0-9"));
        } else if (path == "/busy") {
            conn.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/slow-down") {
            conn.Send("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/always-busy") {
            conn.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3600\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/gzip") {
            // Bytes of an encoding, which no byte range of the resource describes.
            std::string encoded = ok;
            encoded.insert(encoded.find("\r\n") + 2, "Content-Encoding: gzip\r\n");
            conn.Send(encoded);
        } else if (path == "/redirect-file") {
            conn.Send("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/redirect-ok") {
            conn.Send("HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n");
        } else {
            conn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
        }
    }

    std::string m_content;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex m_mutex;
    std::map<std::string, std::vector<double>> m_times;
    std::vector<std::string> m_seenHeaders;
    LoopbackServer m_server;  // last: stops before the rest goes
};

TEST(DownloadFaults, BoundedRetriesThenNamedFailuresWhileTheRestCompletes) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 3);
    FaultServer server(content);
    const int closedPort = tavrin_test::FreeLoopbackPort();
    std::vector<Rec> recs;
    unsigned long long e = 0;
    const auto add = [&](const std::string& url, unsigned long long first, unsigned long long last,
                         const std::string& failure) {
        Rec r = Ranged(url, content, first, last, e++);
        r.boid = url;  // one object per URL
        r.failure = failure;
        recs.push_back(r);
    };
    for (unsigned long long i = 0; i < 8; ++i) {
        add(server.Url("/ok"), i * 3000, i * 3000 + 1499, "");
    }
    for (auto& r : recs) {  // records of one URL share the object
        r.boid = "OK";
    }
    // Records of one URL that disagree on the object cannot be merged: each goes alone.
    add(server.Url("/ok?disagree"), 100, 199, "");
    add(server.Url("/ok?disagree"), 300, 399, "");
    add(server.Url("/reset-once"), 100, 40000, "");
    add(server.Url("/reset"), 100, 40000, "transfer failed");
    add(server.Url("/stall"), 100, 40000, "stalled");
    add(server.Url("/truncated"), 0, 999, "");
    recs.back().boid = "T";
    add(server.Url("/truncated"), 5000, 5999, "");
    recs.back().boid = "T";
    add(server.Url("/short-part"), 1000, 2999, "does not match its Content-Range");
    add(server.Url("/wrong-range"), 1000, 2999, "not in the answer");
    add(server.Url("/busy"), 0, 99, "");
    add(server.Url("/slow-down"), 0, 99, "");
    add(server.Url("/always-busy"), 0, 99, "HTTP 503");
    add(server.Url("/gone"), 0, 99, "HTTP 404");
    add(server.Url("/gzip"), 0, 99, "content-encoded");
    add(server.Url("/redirect-file"), 0, 99, "scheme other than http and https");
    add(server.Url("/redirect-ok"), 10, 99, "");
    add("http://127.0.0.1:" + std::to_string(closedPort) + "/x", 0, 99, "refused");
    add("ftp://127.0.0.1/x", 0, 99, "neither http nor https");
    add("file:///etc/hostname", 0, 99, "neither http nor https");
    tavrin_test::Spit(scratch.dir() + "/answer.json", Answer(recs));
    const std::string out = scratch.dir() + "/out";
    const auto run = tavrin_test::RunTavrin(TAVRIN_TOOL,
                                            "download " + Quote(scratch.dir() + "/answer.json") + " -o " + Quote(out) +
                                                " --timeout 1 --retries 2 --max-retry-wait 1 --header " +
                                                Quote("X-Client-Key: k3y-value"),
                                            scratch.dir() + "/tool");
    CheckOutcome(run, recs, out);
    ASSERT_TRUE(run.summary.is_object());
    const auto requests = [&](const std::string& path) { return server.Times(path).size(); };
    EXPECT_EQ(requests("/gone"), 1U);           // no retry can help
    EXPECT_EQ(requests("/redirect-file"), 1U);  // and the file was never read
    EXPECT_EQ(requests("/always-busy"), 3U);    // 1 + --retries
    EXPECT_EQ(requests("/reset"), 3U);
    EXPECT_EQ(requests("/stall"), 3U);
    EXPECT_EQ(requests("/reset-once"), 2U);
    EXPECT_GE(requests("/truncated"), 2U);  // a multipart answer, then one range a request
    EXPECT_LE(requests("/truncated"), 3U);
    // Retry-After was honoured, up to the cap.
    const auto busy = server.Times("/busy");
    ASSERT_EQ(busy.size(), 3U);
    EXPECT_GE(busy[1] - busy[0], 0.9);
    EXPECT_GE(busy[2] - busy[1], 0.9);
    EXPECT_LT(run.seconds, 30);
    // The extra header went with every download; no header value is logged.
    std::size_t withKey = 0;
    for (const auto& h : server.SeenHeaders()) {
        withKey += h == "x-client-key: k3y-value" ? 1U : 0U;
    }
    EXPECT_GE(withKey, 20U);
    EXPECT_EQ(run.err.find("k3y-value"), std::string::npos);
    EXPECT_EQ(run.out.find("k3y-value"), std::string::npos);
}

TEST(DownloadFaults, AnInterruptedDownloadLeavesNoFile) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 4);
    FaultServer server(content);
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
    while (server.Times("/stall").size() < recs.size() && std::chrono::steady_clock::now() < until) {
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
    EXPECT_EQ(server.Times("/stall").size(), recs.size());
    CheckOutcome(run, recs, out);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 3);
}

TEST(DownloadGet, TheServiceKeepsItsAuthenticationAndIsAskedAgainWhenBusy) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 8);
    FaultServer downloads(content);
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
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_GE(posts[1] - posts[0], 0.9);  // Retry-After honoured
    bool sawDownloadHeader = false;
    for (const auto& h : downloads.SeenHeaders()) {
        EXPECT_EQ(h.find("tok-123"), std::string::npos) << h;
        sawDownloadHeader = sawDownloadHeader || h == "x-dl: yes";
    }
    EXPECT_TRUE(sawDownloadHeader);
}

TEST(DownloadFiles, OneAnswerOfManyObjectsWithFewFileDescriptors) {
    Scratch scratch;
    const std::string content = Resource(64ULL * 1024, 6);
    FaultServer server(content);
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
    FaultServer server(content);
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
    FaultServer server(content);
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
            EXPECT_NE(run.out.find("/s"), std::string::npos) << run.out;
        }
    }
}

TEST(DownloadUsage, BadFlagsAndAnswersAreRefused) {
    Scratch scratch;
    tavrin_test::Spit(scratch.dir() + "/bad.json", "[]");
    tavrin_test::Spit(scratch.dir() + "/malformed.json",
                      R"({"files":[{"url":"http://127.0.0.1:9/x","element":true}]})");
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
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
    }
}

// ---------------------------------------------------------------------------
// File names made from outside input.

TEST(DownloadFileNames, StayInsideTheFolderAndDistinct) {
    const std::string longText(1000, 'y');
    std::vector<NameParts> parts = {
        {"src", "B1", "PDF", 3},
        {"..", "..", "..", std::nullopt},
        {"", "../../etc/passwd", "", std::nullopt},
        {"a/b", "c\\d", "e\x01\x7f", 1},
        {".", ".hidden", "", std::nullopt},
        {"", "", "", std::nullopt},
        {"src", longText, "T", 1},
        {"src", longText + "z", "T", 1},
        {"src", "B1", "PDF", 3},               // the same as the first
        {"src", "B1", "PDF~8", std::nullopt},  // "~" is escaped: no name looks like a collision suffix
        {"", "%2E%2E", "", std::nullopt},
        {"s", "x..y", "", std::nullopt},
    };
    const auto names = SafeFileNames(parts);
    ASSERT_EQ(names.size(), parts.size());
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(n.empty());
        EXPECT_LE(n.size(), tavrin_tool::download::kMaxNameBytes + 24);
        EXPECT_NE(n.front(), '.');
        EXPECT_EQ(n.find('/'), std::string::npos);
        EXPECT_EQ(n.find('\\'), std::string::npos);
        EXPECT_EQ(n.find(".."), std::string::npos);
        for (const char c : n) {
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
        }
    }
    EXPECT_EQ(names[0], "src_B1_PDF_3~0");
    EXPECT_EQ(names[8], "src_B1_PDF_3~8");
    EXPECT_EQ(names[5], "record");
    EXPECT_EQ(names[9], "src_B1_PDF%7E8");
    EXPECT_EQ(names[10], "%252E%252E");
    EXPECT_EQ(names[11], "s_x.%2Ey");
    EXPECT_NE(names[6], names[7]);  // long names cut, kept apart by their hash
}

}  // namespace
