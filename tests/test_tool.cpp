// End-to-end tests of the tavrin command-line tool.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Example(const std::string& name) {
    return std::string(TAVRIN_EXAMPLES_DIR) + "/" + name;
}

// Runs the tool with a shell command line of arguments and optional standard input.
Outcome RunTool(const std::string& args, const std::string& stdinFile = "/dev/null") {
    const std::string base = ::testing::TempDir() + "tavrin_tool_" + std::to_string(::getpid());
    const std::string command = std::string("'") + TAVRIN_TOOL + "' " + args + " < '" + stdinFile + "' > '" + base +
                                ".out' 2> '" + base + ".err'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
}

// The same command in both instantiations must print the same.
Outcome RunBoth(const std::string& args, const std::string& stdinFile = "/dev/null") {
    const Outcome narrow = RunTool(args, stdinFile);
    const Outcome unicode = RunTool(args + " --unicode", stdinFile);
    EXPECT_EQ(narrow.status, unicode.status) << args;
    EXPECT_EQ(narrow.out, unicode.out) << args;
    return narrow;
}

TEST(Tool, DemoShowsTheWholeBatchRoad) {
    const Outcome o = RunTool("demo");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("POST https://eu-west-1.tavrin.example/content/api/v1/reps"), std::string::npos);
    EXPECT_NE(o.out.find("decoded into 5 records"), std::string::npos);
    EXPECT_NE(o.out.find("5 records, 3 downloads (S_OK)"), std::string::npos);
    EXPECT_NE(o.out.find("Range: bytes=0-16383,16384-32767,32768-49151"), std::string::npos);
    const Outcome u = RunTool("demo --unicode");
    ASSERT_EQ(u.status, 0);
    EXPECT_EQ(o.out.substr(o.out.find('\n')), u.out.substr(u.out.find('\n')));  // only the heading differs
}

TEST(Tool, KeysObjectsAndCompatibility) {
    const Outcome keys = RunBoth("key", Example("access_urls.txt"));
    ASSERT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(keys.out.substr(0, keys.out.find('\n')),
              "/api/v1/rep?s=archive&id=INV-2026-0042&f=invoice.pdf&fmt=pdf&v=3&type=PDF");
    const Outcome object = RunBoth("object 'x://ab-c/api/v1/rep?s=Src&id=B1&e=7&v=3&type=pdf'");
    ASSERT_EQ(object.status, 0);
    const auto j = nlohmann::json::parse(object.out);
    EXPECT_EQ(j["hostPrefix"], "AB");
    EXPECT_EQ(j["source"], "src");
    EXPECT_EQ(j["element"], 7);
    const Outcome compatible = RunBoth("fetch-compatible 'x://a-b/api/v1/rep?type=av' 'x://a-b/api/v1/rep?type=pdf'");
    EXPECT_EQ(compatible.out, "false\ntrue\n");
}

TEST(Tool, RequestsCarryEveryOption) {
    const Outcome urls = RunBoth("urls-request --fallback", Example("urls_request.txt"));
    ASSERT_EQ(urls.status, 0) << urls.err;
    EXPECT_EQ(nlohmann::json::parse(urls.out)["files"].size(), 2U);
    EXPECT_NE(urls.out.find("\"fallback\": true"), std::string::npos);
    const Outcome fetch = RunBoth(
        "fetch-request --split-targeted-size 1000 --allow-partial --check-version --correlation-id K1 "
        "'x://ab-c/api/v1/rep?s=S&id=B&v=1&type=t'");
    ASSERT_EQ(fetch.status, 0) << fetch.err;
    EXPECT_EQ(
        fetch.out,
        "x://ab-c/api/v1/fetch\n{\"files\":[{\"source\":\"S\", \"boid\":\"B\", \"version\":\"1\", \"type\":\"t\", "
        "\"correlationID\":\"K1\"}], \"splitTargetedSize\": 1000, \"allowPartial\": true, \"checkVersion\": "
        "true}\n");
    const Outcome batch =
        RunBoth("batch-request --allow-partial --fallback --check-version", Example("access_urls.txt"));
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string body = batch.out.substr(batch.out.find('\n') + 1);
    EXPECT_EQ(nlohmann::json::parse(body)["files"].size(), 5U);
    EXPECT_NE(body.find("\"allowPartial\": true, \"fallback\": true, \"checkVersion\": true}"), std::string::npos);
}

TEST(Tool, DecodeAndMergeTheSamples) {
    const Outcome urls = RunBoth("decode urls " + Example("urls_answer.json"));
    ASSERT_EQ(urls.status, 0) << urls.err;
    EXPECT_EQ(nlohmann::json::parse(urls.out)["urls"].size(), 2U);
    const Outcome fetch = RunBoth("decode fetch", Example("fetch_answer.min.json"));
    ASSERT_EQ(fetch.status, 0) << fetch.err;
    const auto f = nlohmann::json::parse(fetch.out);
    EXPECT_EQ(f["ticketWrappers"].size(), 2U);
    EXPECT_EQ(f["filesNotFound"].size(), 1U);
    EXPECT_EQ(f["inaccurateFiles"][0]["element"], 0);
    const Outcome pretty = RunBoth("decode batch " + Example("batch_answer.json"));
    const Outcome minified = RunBoth("decode batch " + Example("batch_answer.min.json"));
    ASSERT_EQ(pretty.status, 0);
    EXPECT_EQ(pretty.out, minified.out);
    EXPECT_EQ(nlohmann::json::parse(pretty.out)["files"].size(), 5U);
    const Outcome merged = RunBoth("merge " + Example("batch_answer.json"));
    ASSERT_EQ(merged.status, 0);
    const auto groups = nlohmann::json::parse(merged.out);
    ASSERT_EQ(groups.size(), 3U);
    EXPECT_EQ(groups[2]["headers"][0]["value"], "bytes=0-16383,16384-32767,32768-49151");
    const Outcome capped = RunBoth("merge --max-range-size 20000 " + Example("batch_answer.json"));
    EXPECT_EQ(nlohmann::json::parse(capped.out).size(), 5U);  // no two thumbnails fit under the cap
    const Outcome table = RunBoth("decode batch --format text " + Example("batch_answer.json"));
    EXPECT_EQ(table.out.rfind("boid", 0), 0U);
}

TEST(Tool, ErrorsNameTheInputAndTheReason) {
    const Outcome key = RunBoth("key 'x://ab-c/api/v1/rep?s=S&id=B&e=1&v=1&type=t' 'no scheme' 'x://host/path'");
    EXPECT_EQ(key.status, 1);
    EXPECT_EQ(key.out, "/api/v1/rep?s=s&id=B&e=1&v=1&type=T\n");  // the good input is still printed
    EXPECT_NE(key.err.find("no scheme: it lacks \"://\" (E_FAIL"), std::string::npos) << key.err;
    EXPECT_NE(key.err.find("x://host/path: it has no \"-\""), std::string::npos) << key.err;
    const Outcome batch = RunBoth("batch-request 'x://ab-c/nothing'");
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("lacks \"api/v1/rep?\""), std::string::npos);
    const Outcome decode = RunBoth("decode batch", Example("access_urls.txt"));
    EXPECT_EQ(decode.status, 1);
    EXPECT_NE(decode.err.find("does not begin with \"{\" (E_INVALIDARG (0x80070057))"), std::string::npos);
    EXPECT_EQ(RunTool("decode batch /nonexistent/file").status, 1);
    EXPECT_EQ(RunTool("unknown-command").status, 2);
    EXPECT_EQ(RunTool("decode xml").status, 2);
    EXPECT_EQ(RunTool("fetch-request --correlation-id A 'x://a-b/api/v1/rep?s=1' 'x://a-b/api/v1/rep?s=2'").status, 2);
    EXPECT_EQ(RunTool("--help").status, 0);
    EXPECT_EQ(RunTool("--version").out, "tavrin " TAVRIN_VERSION "\n");
}

// The reason given for a refused access URL is the library's own: every
// fault of the URL reading, and an "e" value too large for 64 bits, which
// the request builders refuse as well.
TEST(Tool, RefusedURLsAreExplainedByTheLibrarysReading) {
    struct Case {
        const char* command;
        const char* url;
        const char* reason;
    };
    const Case cases[] = {
        {"object", "no scheme", "it lacks \"://\" (E_FAIL"},
        {"object", "x://host/api/v1/rep?s=a", "it has no \"-\" after \"://\" to end the host prefix (E_FAIL"},
        {"key", "x://ab-c/nothing", "it lacks \"api/v1/rep?\" (E_FAIL"},
        {"key", "x://api/v1/rep?s=a-b", "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix (E_FAIL"},
        {"object", "x://ab-c/api/v1/rep?s=a&id=b&v=1", "its query lacks one of s, id, v and type"},
        {"key", "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=x",
         "its query lacks one of s, id, v and type, or has an \"e\" that is not an unsigned number"},
        {"batch-request", "x://ab-c/api/v1/rep?s=a&e=01", "its \"e\" value \"01\" is not an unsigned integer"},
        {"fetch-request", "x://ab-c/api/v1/rep?s=a&e=99999999999999999999",
         "its \"e\" value \"99999999999999999999\" is not an unsigned integer"},
        {"batch-request", "x://ab-c/api/v1/rep?s=a& e = 1x &v=1", "its \"e\" value \"1x\" is not an unsigned integer"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunBoth(std::string(c.command) + " '" + c.url + "'");
        EXPECT_EQ(outcome.status, 1) << c.command << " " << c.url;
        EXPECT_NE(outcome.err.find(std::string(c.url) + ": " + c.reason), std::string::npos)
            << c.command << " " << c.url << ": " << outcome.err;
    }
}

TEST(Tool, PipelineOfTenThousandURLs) {
    const std::string input = ::testing::TempDir() + "tavrin_urls.txt";
    {
        std::ofstream out(input);
        for (int i = 0; i < 10000; ++i) {
            out << "https://h-" << i % 7 << ".example/api/v1/rep?t=T&s=Src&id=B" << i << "&e=" << i
                << "&v=1&type=pdf&ts=1&sgn=s\n";
        }
    }
    const Outcome o = RunBoth("key", input);
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line,
                  "/api/v1/rep?s=src&id=B" + std::to_string(count) + "&e=" + std::to_string(count) + "&v=1&type=PDF");
    }
    EXPECT_EQ(count, 10000);
}

}  // namespace
