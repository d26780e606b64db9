// End-to-end tests of the tavrin command-line tool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// What one run of the tool left behind. status is the exit status, or -1 when the shell itself did
// not exit normally.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error. RunTool leans on this when
// standard output went to another file, and tests that compare two files must therefore check that
// they are not both empty.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// TAVRIN_EXAMPLES_DIR is a string literal that the build defines. The result is put into shell
// commands as it is, so the folder's path must hold nothing that the shell would split or expand.
std::string Example(const std::string& name) {
    return std::string(TAVRIN_EXAMPLES_DIR) + "/" + name;
}

// The process's scratch folder, removed with all it holds when the process
// ends (by the process that made it, not by a child forked from it): a run
// of the tests leaves nothing behind, not even an installed prefix.
class ScratchFolder {
public:
    // The process id in the name keeps test processes that run at the same time apart. path_ is
    // built from owner_, so owner_ has to be declared, and thus initialized, before it.
    ScratchFolder() : owner_(::getpid()), path_(::testing::TempDir() + "tavrin_tool_" + std::to_string(owner_)) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        if (::getpid() == owner_) {
            // The overload with an error_code does not report a failed removal by throwing, which
            // inside a destructor would end the process.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    pid_t owner_;
    std::string path_;
};

std::string Scratch(const std::string& name) {
    // Made by the first call and kept until the process ends, so the paths handed out stay usable
    // for the whole run. The same name gives the same path each time, and a later test that uses
    // it again overwrites the file.
    static const ScratchFolder folder;
    return folder.path() + "/" + name;
}

// A scratch file holding text; its path.
std::string WriteScratch(const std::string& name, const std::string& text) {
    const std::string path = Scratch(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the tool can read all of it as soon as the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Ends in a blank because RunTool puts the quoted path of the tool directly after it.
constexpr const char* kWithoutProxies =
    "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY ";

// Runs the tool with a shell command line of arguments and optional standard
// input; standard output goes to stdoutFile when one is given.
Outcome RunTool(const std::string& args, const std::string& stdinFile = "/dev/null",
                const std::string& stdoutFile = "") {
    // Each run writes to the same two files, "run.out" and "run.err", so runs must not overlap.
    // The Outcome holds copies of their contents and stays good after the next run.
    const std::string base = Scratch("run");
    // args goes into the command line unquoted: callers quote what the shell must not split, and
    // may use shell syntax such as $(printf ...) on purpose. The two file names are quoted here.
    const std::string out = stdoutFile.empty() ? base + ".out" : stdoutFile;
    // Without the environment's proxies, which the tool honours: the tests'
    // traffic stays on loopback.
    const std::string command = std::string(kWithoutProxies) + "'" + TAVRIN_TOOL + "' " + args + " < '" + stdinFile +
                                "' > '" + out + "' 2> '" + base + ".err'";
    // Without this, a run whose standard output goes to stdoutFile would report the output of the
    // run before it. With it, out is empty in that case.
    std::remove((base + ".out").c_str());
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, which has to be unpacked. A tool killed by a signal shows
    // up as the exit status the shell makes of it, 128 plus the signal's number, not as -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
}

// The same command in both instantiations must print the same.
Outcome RunBoth(const std::string& args, const std::string& stdinFile = "/dev/null") {
    // The narrow run's outcome is returned, so what a caller checks in err comes from that run
    // alone. Exit status and standard output are compared here; a failure's JSON output carries
    // the error text, so in those formats the reason is compared too. EXPECT lets the caller go on
    // after a difference.
    const Outcome narrow = RunTool(args, stdinFile);
    const Outcome unicode = RunTool(args + " --unicode", stdinFile);
    EXPECT_EQ(narrow.status, unicode.status) << args;
    EXPECT_EQ(narrow.out, unicode.out) << args;
    return narrow;
}

TEST(Tool, DemoShowsTheWholeBatchRoad) {
    const Outcome o = RunTool("demo --format text");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("POST https://eu-west-1.tavrin.example/content/api/v1/reps"), std::string::npos);
    EXPECT_NE(o.out.find("decoded into 5 records"), std::string::npos);
    EXPECT_NE(o.out.find("5 records, 3 downloads (S_OK)"), std::string::npos);
    // The text demo keeps the three touching thumbnails as separate ranges of 16384 bytes each:
    // 0-16383, 16384-32767 and 32768-49151.
    EXPECT_NE(o.out.find("Range: bytes=0-16383,16384-32767,32768-49151"), std::string::npos);
    const Outcome u = RunTool("demo --format text --unicode");
    ASSERT_EQ(u.status, 0);
    // Both outputs are cut at their first line end before the comparison.
    EXPECT_EQ(o.out.substr(o.out.find('\n')), u.out.substr(u.out.find('\n')));  // only the heading differs
}

// The demo goes on to the bytes: the answers five real servers gave to the
// merged thumbnails download (bundled, captured as received) are split back
// into each record's bytes, whatever shape each server chose.
TEST(Tool, DemoEndsAtEachRecordsBytes) {
    const auto demo = nlohmann::json::parse(RunBoth("demo").out);
    const auto& split = demo["split"];
    EXPECT_EQ(split["url"], "https://cdn-7.tavrin.example/blob/9c2e77?sig=XyZ");
    ASSERT_EQ(split["answers"].size(), 5U) << split;
    // A set of bool can reach size 2 only if both answers occurred, so the check after the loop
    // fails when the bundled servers all chose the same shape.
    std::set<bool> multipart;
    for (const auto& answer : split["answers"]) {
        EXPECT_EQ(answer["status"], 206) << answer["server"];
        EXPECT_EQ(answer["result"], "S_OK") << answer["server"];
        // rfind(text, 0) can match at position 0 alone, so comparing it with 0 asks whether the
        // string begins with the text. The same idiom is used throughout this file.
        multipart.insert(answer["contentType"].get<std::string>().rfind("multipart/byteranges", 0) == 0);
        ASSERT_EQ(answer["records"].size(), 3U) << answer["server"];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& record = answer["records"][k];
            // The thumbnails are records 1 to 3 of the batch, counted from 0, and their element
            // numbers are the same. The first bytes name the element, so bytes handed to the wrong
            // record would show.
            EXPECT_EQ(record["index"], k + 1);
            EXPECT_EQ(record["found"], true);
            EXPECT_EQ(record["bytes"], 16384);
            EXPECT_EQ(record["begins"], "thumbnail, element " + std::to_string(k + 1) + " | thumbnai")
                << answer["server"];
        }
    }
    EXPECT_EQ(multipart.size(), 2U);  // multipart from some, one coalesced part from others
    const Outcome text = RunTool("demo --format text");
    EXPECT_NE(text.out.find("5. The answers five servers gave"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("   lighttpd  206 single part  1       16384        thumbnail, element 1 |"),
              std::string::npos)
        << text.out;
}

TEST(Tool, KeysObjectsAndCompatibility) {
    const Outcome keys = RunBoth("key --format text", Example("access_urls.txt"));
    ASSERT_EQ(keys.status, 0) << keys.err;
    // Only the first line is compared; the command prints one key for each URL of the sample list.
    EXPECT_EQ(keys.out.substr(0, keys.out.find('\n')),
              "/api/v1/rep?s=archive&id=INV-2026-0042&f=invoice.pdf&fmt=pdf&v=3&type=PDF");
    const Outcome object = RunBoth("object 'x://ab-c/api/v1/rep?s=Src&id=B1&e=7&v=3&type=pdf'");
    ASSERT_EQ(object.status, 0);
    const auto j = nlohmann::json::parse(object.out).at(0);
    // "ab-c" shows the rules for the parts of an object: the host prefix ends before the "-" and
    // is given in capitals, the source "Src" is given in small letters, and "e" comes out as a
    // number.
    EXPECT_EQ(j["hostPrefix"], "AB");
    EXPECT_EQ(j["source"], "src");
    EXPECT_EQ(j["element"], 7);
    const Outcome compatible =
        RunBoth("fetch-compatible --format ndjson 'x://a-b/api/v1/rep?type=av' 'x://a-b/api/v1/rep?type=pdf'");
    EXPECT_EQ(compatible.out,
              "{\"input\":\"x://a-b/api/v1/rep?type=av\",\"fetchCompatible\":false}\n"
              "{\"input\":\"x://a-b/api/v1/rep?type=pdf\",\"fetchCompatible\":true}\n");
}

TEST(Tool, RequestsCarryEveryOption) {
    const Outcome urls = RunBoth("urls-request --fallback", Example("urls_request.txt"));
    ASSERT_EQ(urls.status, 0) << urls.err;
    // The body is itself JSON held in a JSON string, so it takes two parses to reach its members:
    // one for the tool's answer and one for the request inside.
    const auto urlsBody = nlohmann::json::parse(urls.out)["body"].get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(urlsBody)["files"].size(), 2U);
    EXPECT_NE(urlsBody.find("\"fallback\": true"), std::string::npos);
    const Outcome fetch = RunBoth(
        "fetch-request --split-targeted-size 1000 --allow-partial --check-version --correlation-id K1 "
        "'x://ab-c/api/v1/rep?s=S&id=B&v=1&type=t'");
    ASSERT_EQ(fetch.status, 0) << fetch.err;
    const auto request = nlohmann::json::parse(fetch.out);
    EXPECT_EQ(request["url"], "x://ab-c/api/v1/fetch");
    // Compared as text, not as parsed JSON, so the spacing and the order of the members are fixed
    // by this test. In the same way the batch body below must end with its options in exactly this
    // order.
    EXPECT_EQ(request["body"].get<std::string>() + "\n",
              "{\"files\":[{\"source\":\"S\", \"boid\":\"B\", \"version\":\"1\", \"type\":\"t\", "
              "\"correlationID\":\"K1\"}], \"splitTargetedSize\": 1000, \"allowPartial\": true, \"checkVersion\": "
              "true}\n");
    const Outcome batch =
        RunBoth("batch-request --allow-partial --fallback --check-version", Example("access_urls.txt"));
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string body = nlohmann::json::parse(batch.out)["body"].get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(body)["files"].size(), 5U);
    // The closing brace in the expected text ties the three options to the very end of the body.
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
    // The two samples differ in their white space, which must leave no trace in what the tool
    // prints.
    EXPECT_EQ(pretty.out, minified.out);
    EXPECT_EQ(nlohmann::json::parse(pretty.out)["files"].size(), 5U);
    const Outcome merged = RunBoth("merge --no-coalesce " + Example("batch_answer.json"));
    ASSERT_EQ(merged.status, 0);
    const auto groups = nlohmann::json::parse(merged.out);
    ASSERT_EQ(groups.size(), 3U);
    // The downloads are sorted by URL, which puts the thumbnails' URL last of the three.
    EXPECT_EQ(groups[2]["headers"][0]["value"], "bytes=0-16383,16384-32767,32768-49151");
    // A thumbnail's range counts 16383 (last - first), so one fits under 20000 and two do not. The
    // three stay apart and the sample's other two downloads are as before: 3 + 2 = 5.
    const Outcome capped = RunBoth("merge --max-range-size 20000 " + Example("batch_answer.json"));
    EXPECT_EQ(nlohmann::json::parse(capped.out).size(), 5U);  // no two thumbnails fit under the cap
    const Outcome table = RunBoth("decode batch --format text " + Example("batch_answer.json"));
    EXPECT_EQ(table.out.rfind("boid", 0), 0U);
}

TEST(Tool, ErrorsNameTheInputAndTheReason) {
    // One good URL and two refused ones in a single run: the good one is still answered, and the
    // exit status is 1 because at least one was refused.
    const Outcome key =
        RunBoth("key --format text 'x://ab-c/api/v1/rep?s=S&id=B&e=1&v=1&type=t' 'no scheme' 'x://host/path'");
    EXPECT_EQ(key.status, 1);
    EXPECT_EQ(key.out, "/api/v1/rep?s=s&id=B&e=1&v=1&type=T\n-\n-\n");  // every input keeps its row
    EXPECT_NE(key.err.find("no scheme: it lacks \"://\" (E_FAIL"), std::string::npos) << key.err;
    EXPECT_NE(key.err.find("x://host/path: it has no \"-\""), std::string::npos) << key.err;
    const Outcome batch = RunBoth("batch-request 'x://ab-c/nothing'");
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("lacks \"api/v1/rep?\""), std::string::npos);
    const Outcome decode = RunBoth("decode batch", Example("access_urls.txt"));
    EXPECT_EQ(decode.status, 1);
    EXPECT_NE(decode.err.find("does not begin with \"{\" (E_INVALIDARG (0x80070057))"), std::string::npos);
    // Status 1 means that the input was refused or could not be read; the lines after this one
    // expect 2, which means that the command line itself was wrong.
    EXPECT_EQ(RunTool("decode batch /nonexistent/file").status, 1);
    EXPECT_EQ(RunTool("unknown-command").status, 2);
    EXPECT_EQ(RunTool("decode xml").status, 2);
    // One correlation id cannot serve two URLs, so this is an error of the command line and not of
    // either URL.
    EXPECT_EQ(RunTool("fetch-request --correlation-id A 'x://a-b/api/v1/rep?s=1' 'x://a-b/api/v1/rep?s=2'").status, 2);
    EXPECT_EQ(RunTool("--help").status, 0);
    // TAVRIN_VERSION is a string literal from the build, joined to its neighbours by the compiler.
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
    // The reasons are matched as prefixes, so some stop inside the code, as in "(E_FAIL".
    // 18446744073709551616 is 2^64, one more than 64 bits can hold. "01" and "1x" are refused as
    // well: neither a leading zero nor a trailing letter passes for a number.
    const Case cases[] = {
        {"object", "no scheme", "it lacks \"://\" (E_FAIL"},
        {"object", "x://host/api/v1/rep?s=a", "it has no \"-\" after \"://\" to end the host prefix (E_FAIL"},
        {"key", "x://ab-c/nothing", "it lacks \"api/v1/rep?\" (E_FAIL"},
        {"key", "x://api/v1/rep?s=a-b", "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix (E_FAIL"},
        {"object", "x://ab-c/api/v1/rep?s=a&id=b&v=1", "its query lacks one of s, id, v and type"},
        {"key", "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=x",
         "its \"e\" value \"x\" is not an unsigned number (E_INVALIDARG"},
        {"object", "x://ab-c/api/v1/rep?s=a&id=b&e=18446744073709551616&v=1&type=t",
         "its \"e\" value \"18446744073709551616\" is not an unsigned number"},
        {"key", "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t",
         "a key needs \"e\", or both \"f\" and \"fmt\" (E_INVALIDARG"},
        {"batch-request", "x://ab-c/api/v1/rep?s=a&e=01", "its \"e\" value \"01\" is not an unsigned integer"},
        {"fetch-request", "x://ab-c/api/v1/rep?s=a&e=99999999999999999999",
         "its \"e\" value \"99999999999999999999\" is not an unsigned integer"},
        {"batch-request", "x://ab-c/api/v1/rep?s=a& e = 1x &v=1", "its \"e\" value \"1x\" is not an unsigned integer"},
        // Positions are code units of each string type: UTF-16 units are fewer than bytes.
        {"fetch-request", "x://ab-c/api/v1/rep?s=\xc3\xa9t\xc3\xa9\xe2\x82\xac&e=2x",
         "its \"e\" value \"2x\" is not an unsigned integer"},
    };
    for (const Case& c : cases) {
        // The URL stands between single quotes, so the shell leaves "&" and blanks alone; a case's
        // URL must not hold a single quote itself. The default output is JSON and includes the
        // error text, so RunBoth also compares the reason between the two string types.
        const Outcome outcome = RunBoth(std::string(c.command) + " '" + c.url + "'");
        EXPECT_EQ(outcome.status, 1) << c.command << " " << c.url;
        EXPECT_NE(outcome.err.find(std::string(c.url) + ": " + c.reason), std::string::npos)
            << c.command << " " << c.url << ": " << outcome.err;
    }
}

// A request of several URLs is refused for the first URL the library
// refuses, and that is the URL the message names, with the code that URL
// gave: not a later URL of another fault.
TEST(Tool, RefusedRequestNamesTheURLTheLibraryRefused) {
    // Two URLs with different faults and different codes, E_INVALIDARG and E_FAIL. Giving them in
    // both orders shows that the order decides which one is named, not the kind of fault.
    const std::string badElement = "x://ab-c/api/v1/rep?s=a&e=01";
    const std::string noMarker = "x://ab-c/nothing";
    for (const char* command : {"batch-request", "fetch-request"}) {
        const Outcome first = RunBoth(std::string(command) + " '" + badElement + "' '" + noMarker + "'");
        EXPECT_EQ(first.status, 1) << command;
        EXPECT_NE(first.err.find(badElement + ": its \"e\" value \"01\" is not an unsigned integer (E_INVALIDARG"),
                  std::string::npos)
            << command << ": " << first.err;
        // The message must not mention the second URL at all, since the library stopped at the
        // first.
        EXPECT_EQ(first.err.find(noMarker), std::string::npos) << command << ": " << first.err;
        EXPECT_EQ(nlohmann::json::parse(first.out)["error"]["input"], badElement) << first.out;
        const Outcome second = RunBoth(std::string(command) + " '" + noMarker + "' '" + badElement + "'");
        EXPECT_NE(second.err.find(noMarker + ": it lacks \"api/v1/rep?\" (E_FAIL"), std::string::npos)
            << command << ": " << second.err;
        EXPECT_EQ(second.err.find(badElement), std::string::npos) << command << ": " << second.err;
    }
    // An empty argument is an input that is refused, so the status is 1; no argument and no input
    // at all would be 2.
    const Outcome empty = RunBoth("batch-request ''");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("access URLs: every access URL is empty: there is no server (E_INVALIDARG"),
              std::string::npos)
        << empty.err;
}

TEST(Tool, PipelineOfTenThousandURLs) {
    const std::string input = ::testing::TempDir() + "tavrin_urls.txt";
    {
        // The inner block ends the stream's life, which flushes the file before the tool is
        // started on it.
        std::ofstream out(input);
        for (int i = 0; i < 10000; ++i) {
            out << "https://h-" << i % 7 << ".example/api/v1/rep?t=T&s=Src&id=B" << i << "&e=" << i
                << "&v=1&type=pdf&ts=1&sgn=s\n";
        }
    }
    const Outcome o = RunBoth("key --format text", input);
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    int count = 0;
    // count numbers the expected key of each line as well as counting lines, so a key that is
    // lost, doubled or out of order fails at the first wrong line.
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line,
                  "/api/v1/rep?s=src&id=B" + std::to_string(count) + "&e=" + std::to_string(count) + "&v=1&type=PDF");
    }
    EXPECT_EQ(count, 10000);
}

// Lines of text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives a last line without a line end like any other, adds nothing for the line end
    // that closes the text, and gives an empty string for a blank line in between.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The pair covers the two ways to form a key: kGood has "e", and kGood2 has both "f" and "fmt"
// instead.
const char* const kGood = "x://ab-c/api/v1/rep?s=S&id=B&e=1&v=1&type=t";
const char* const kGood2 = "x://ab-c/api/v1/rep?s=S&id=B2&f=a.pdf&fmt=pdf&v=1&type=pdf";

// A text as one shell word.
std::string Arg(const std::string& text) {
    // There is no escaping inside single quotes, so text must not hold a single quote.
    return "'" + text + "'";
}

TEST(Tool, EveryCommandKeepsItsShapeWhateverTheNumberOfInputs) {
    const std::string none = "/dev/null";
    const std::string one = WriteScratch("one.txt", std::string(kGood) + "\n");
    // kGood stands in the list twice, so three values are expected: equal inputs are not folded
    // into one.
    const std::string three = WriteScratch("three.txt", std::string(kGood) + "\n" + kGood2 + "\n" + kGood + "\n");
    // Per-input commands: always an array, one value per input, even for none.
    for (const std::string command : {"key", "object", "fetch-compatible"}) {
        // Zero, one and three inputs go through the same checks. With /dev/null the answer must be
        // an empty array, neither empty output nor an error.
        for (const auto& [input, count] : {std::pair{none, 0U}, std::pair{one, 1U}, std::pair{three, 3U}}) {
            const Outcome o = RunBoth(command, input);
            ASSERT_EQ(o.status, 0) << command << " " << o.err;
            const auto j = nlohmann::json::parse(o.out);
            ASSERT_TRUE(j.is_array()) << command << ": " << o.out;
            EXPECT_EQ(j.size(), count) << command;
            for (const auto& value : j) {
                EXPECT_TRUE(value.is_object() && value.contains("input")) << command << ": " << value;
            }
        }
    }
    // Request builders: one {"url", "body"} object for one input or several.
    for (const std::string command : {"fetch-request", "batch-request"}) {
        // input and one are paths, so input == one below asks which file is being used and not
        // what it holds.
        for (const auto& input : {one, three}) {
            const Outcome o = RunBoth(command, input);
            ASSERT_EQ(o.status, 0) << command << " " << o.err;
            const auto j = nlohmann::json::parse(o.out);
            // The request goes to the host of the access URLs, with "rep?" and the query replaced
            // by "reps" for a batch and by "fetch" for a fetch request.
            EXPECT_EQ(j["url"], "x://ab-c/api/v1/" + std::string(command == "batch-request" ? "reps" : "fetch"));
            const auto body = nlohmann::json::parse(j["body"].get<std::string>());
            EXPECT_EQ(body["files"].size(), input == one ? 1U : 3U) << command;
        }
        EXPECT_EQ(RunTool(command, none).status, 2) << command;  // no access URL: nothing to build
    }
    // The three words name an entry but no server, so there is a body and the url is null.
    const Outcome urls = RunBoth("urls-request S B T");
    EXPECT_TRUE(nlohmann::json::parse(urls.out)["url"].is_null());
    EXPECT_EQ(RunTool("urls-request", none).status, 2);
    // decode and merge: one document, from a file, "-" or standard input alike.
    const std::string empty = WriteScratch("empty_answer.json", "{\"files\": []}");
    for (const std::string args : {"decode batch", "decode batch -", "merge", "merge -"}) {
        for (const auto& [input, count] :
             {std::pair{empty, 0U}, std::pair{Example("batch_answer.json"), args[0] == 'd' ? 5U : 3U}}) {
            const Outcome o = RunBoth(args, input);
            ASSERT_EQ(o.status, 0) << args << " " << o.err;
            const auto j = nlohmann::json::parse(o.out);
            // The first letter of args tells decode from merge: decode puts its records in the
            // "files" member, 5 in the sample, and merge writes an array, which joins them to 3
            // downloads.
            EXPECT_EQ((args[0] == 'd' ? j["files"] : j).size(), count) << args;
        }
    }
    // demo: JSON too unless --format text.
    const auto demo = nlohmann::json::parse(RunBoth("demo").out);
    EXPECT_EQ(demo["merge"]["downloads"].size(), 3U);
    EXPECT_EQ(demo["accessKeys"].size(), 5U);
}

TEST(Tool, NdjsonAnswersLineUpWithInputs) {
    // By line: 1 is good, 2 is blank, 3 has no "://", 4 is good and ends in CR LF, 5 has no "-" in
    // its host. That makes four inputs, two of them refused, with the line numbers 3 and 5.
    const std::string input =
        WriteScratch("mixed.txt", std::string(kGood) + "\n\nnot a url\n" + kGood2 + "\r\nx://host/path\n");
    for (const std::string command : {"key", "object", "fetch-compatible"}) {
        // The empty format is the default, one JSON array; the other two write one value a line.
        // The values are gathered into one vector, so the same checks hold for all three.
        for (const std::string format : {"--format ndjson", "--format ndjson --compact", ""}) {
            const Outcome o = RunBoth(command + " " + format, input);
            // Two refused inputs make the status 1 although the two others are answered.
            EXPECT_EQ(o.status, 1) << command;
            std::vector<nlohmann::json> values;
            if (format.empty()) {
                for (const auto& v : nlohmann::json::parse(o.out)) {
                    values.push_back(v);
                }
            } else {
                for (const auto& line : SplitLines(o.out)) {
                    values.push_back(nlohmann::json::parse(line));
                }
            }
            ASSERT_EQ(values.size(), 4U) << command << " " << format << ":\n" << o.out;
            EXPECT_EQ(values[0]["input"], kGood);
            EXPECT_FALSE(values[0].contains("error"));
            EXPECT_EQ(values[1]["input"], "not a url");
            EXPECT_EQ(values[1]["line"], 3);  // the blank line 2 is skipped but counted
            EXPECT_EQ(values[1]["code"], "E_FAIL (0x80004005)");
            EXPECT_NE(values[1]["error"].get<std::string>().find("lacks \"://\""), std::string::npos);
            EXPECT_EQ(values[2]["input"], kGood2);  // the carriage return is not part of it
            EXPECT_FALSE(values[2].contains("error"));
            EXPECT_EQ(values[3]["line"], 5);
            // The message names the command, the source of the input with its line number, and
            // then the input itself.
            EXPECT_NE(o.err.find("tavrin " + command + ": standard input:3: not a url: "), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("tavrin " + command + ": standard input:5: x://host/path: "), std::string::npos)
                << o.err;
        }
    }
    // Arguments and "-" mix, in order; arguments carry no line.
    const Outcome mixed = RunTool("key --format ndjson 'no scheme' - 'x://h/p'", WriteScratch("k.txt", kGood));
    // The file from WriteScratch has no line end after its only line, which counts as an input all
    // the same.
    const auto lines = SplitLines(mixed.out);
    ASSERT_EQ(lines.size(), 3U) << mixed.out;
    // The whole object is compared, so a "line" member on an input from the command line would
    // fail here.
    EXPECT_EQ(nlohmann::json::parse(lines[0]),
              (nlohmann::json{{"input", "no scheme"}, {"error", "it lacks \"://\""}, {"code", "E_FAIL (0x80004005)"}}));
    EXPECT_EQ(nlohmann::json::parse(lines[1])["key"], "/api/v1/rep?s=s&id=B&e=1&v=1&type=T");
    EXPECT_FALSE(nlohmann::json::parse(lines[2]).contains("line"));
}

TEST(Tool, AFullDiskIsAnError) {
    // /dev/full takes an open like any file and fails each write with "No space left on device".
    // The test is skipped where it does not exist.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    // The list goes through the different kinds of output: values, tables, documents, a raw body,
    // help texts and the man page. Each must notice that its writing failed, also when the failure
    // shows only as a buffer is flushed at the end.
    for (const std::string& args : std::vector<std::string>{
             "key " + Arg(kGood), "key --format text " + Arg(kGood), "merge " + Example("batch_answer.json"),
             "decode batch " + Example("batch_answer.json"), "batch-request --body " + Arg(kGood), "demo --format text",
             "--help", "help key", "--print-man-page"}) {
        // With /dev/full as standard output there is nothing to read back, so the status and the
        // message are what is checked.
        const Outcome o = RunTool(args, "/dev/null", "/dev/full");
        EXPECT_EQ(o.status, 1) << args;
        EXPECT_NE(o.err.find("cannot be written: No space left on device"), std::string::npos) << args << ": " << o.err;
    }
    const Outcome big = RunTool("key", Example("access_urls.txt"), "/dev/full");  // from standard input
    EXPECT_EQ(big.status, 1);
}

TEST(Tool, OutputFileAndQuiet) {
    const std::string file = Scratch("answer.json");
    // With -o the answer goes to the file and standard output stays empty.
    const Outcome o = RunTool("key -o '" + file + "' " + Arg(kGood));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(nlohmann::json::parse(Slurp(file))[0]["key"], "/api/v1/rep?s=s&id=B&e=1&v=1&type=T");
    const Outcome missing = RunTool("key --output /nonexistent/dir/answer.json " + Arg(kGood));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(
        missing.err.find("tavrin key: /nonexistent/dir/answer.json: cannot be written: No such file or directory"),
        std::string::npos)
        << missing.err;
    // Two hosts: a warning, which --quiet silences; errors stay.
    const std::string twoHosts = Arg(kGood) + " 'y://zz-q/api/v1/rep?s=S&id=B&v=1&type=t'";
    for (const std::string command : {"batch-request", "fetch-request"}) {
        const Outcome warned = RunBoth(command + " " + twoHosts);
        EXPECT_EQ(warned.status, 0);
        EXPECT_NE(warned.err.find("tavrin " + command + ": warning: the access URLs name 2 hosts (ab-c, zz-q)"),
                  std::string::npos)
            << warned.err;
        const Outcome quiet = RunTool(command + " --quiet " + twoHosts);
        EXPECT_EQ(quiet.err, "");
        // --quiet must take away the warning and leave the answer as it was.
        EXPECT_EQ(quiet.out, warned.out);
        EXPECT_EQ(RunTool(command + " " + Arg(kGood) + " " + Arg(kGood2)).err, "");  // one host: nothing to say
    }
    // -q silences warnings, not the reason why an input was refused.
    EXPECT_NE(RunTool("key -q 'no scheme'").err.find("no scheme: it lacks"), std::string::npos);
}

TEST(Tool, RequestPartsRawForCurl) {
    // The JSON answer is the reference: --url and --body must print exactly its two strings,
    // unquoted and followed by one line end, ready to be passed on to another program.
    const Outcome whole = RunBoth("batch-request --check-version " + Arg(kGood));
    const auto j = nlohmann::json::parse(whole.out);
    EXPECT_EQ(RunBoth("batch-request --check-version --url " + Arg(kGood)).out, j["url"].get<std::string>() + "\n");
    EXPECT_EQ(RunBoth("batch-request --check-version --body " + Arg(kGood)).out, j["body"].get<std::string>() + "\n");
    EXPECT_EQ(RunTool("batch-request --body --url " + Arg(kGood)).status, 2);
    const Outcome text = RunBoth("fetch-request --format text " + Arg(kGood));
    // The text form reads as a request: the method and URL, a blank line, then the body.
    EXPECT_EQ(text.out.rfind("POST x://ab-c/api/v1/fetch\n\n{\"files\":", 0), 0U) << text.out;
    const Outcome compact = RunBoth("fetch-request --compact " + Arg(kGood));
    EXPECT_EQ(SplitLines(compact.out).size(), 1U);
    // Parsed values are compared, so --compact may change the white space and nothing else.
    EXPECT_EQ(nlohmann::json::parse(compact.out), nlohmann::json::parse(RunTool("fetch-request " + Arg(kGood)).out));
    // A body whose values hold quotes stays a JSON string: it cannot change the
    // answer's own structure.
    const Outcome quoted = RunBoth("batch-request 'x://ab-c/api/v1/rep?s=a\"},\"url\":\"evil&id=B&v=1&type=t'");
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    // The source holds quotation marks, a brace and what looks like another "url" member. The
    // parsed answer must still have two members, with the url made from the host.
    const auto q = nlohmann::json::parse(quoted.out);
    EXPECT_EQ(q.size(), 2U);
    EXPECT_EQ(q["url"], "x://ab-c/api/v1/reps");
}

TEST(Tool, InvalidUtf8BecomesReplacementCharacters) {
    // "a\xff" and "b" are separate literals because a hex escape takes in as many hex digits as
    // follow, and "b" is one. The compiler joins the two afterwards.
    const std::string answer = WriteScratch("bad_utf8.json",
                                            "{\"files\":[{\"source\":\"a\xff"
                                            "b\",\"boid\":\"\xc3\",\"url\":\"u\xe2\x82\",\"type\":\"t\xed\xa0\x80\","
                                            "\"headers\":[{\"name\":\"Range\",\"value\":\"bytes=0-1\xf8\"}]}]}");
    // The formats begin with a blank because they are appended directly to the file's name.
    for (const std::string format : {"", " --compact", " --format ndjson"}) {
        const Outcome o = RunBoth("decode batch " + answer + format);
        ASSERT_EQ(o.status, 0) << o.err;
        const auto doc = nlohmann::json::parse(o.out);
        const auto f = format.find("ndjson") != std::string::npos ? doc : doc["files"][0];  // one record a line
        // EF BF BD is U+FFFD in UTF-8. The byte FF cannot begin a sequence and is replaced by one
        // such character, while the letters on both sides stay as they are.
        EXPECT_EQ(f["source"],
                  "a\xef\xbf\xbd"
                  "b");
        EXPECT_EQ(f["boid"], "\xef\xbf\xbd");
        EXPECT_EQ(f["url"], "u\xef\xbf\xbd");                           // a cut sequence: one U+FFFD
        EXPECT_EQ(f["type"], "t\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // an encoded surrogate: one per byte
        EXPECT_EQ(f["headers"][0]["value"], "bytes=0-1\xef\xbf\xbd");
    }
    const Outcome text = RunBoth("decode batch --format text " + answer);
    EXPECT_NE(text.out.find("\xef\xbf\xbd"), std::string::npos);
    // The header value here ends in a byte that is not UTF-8; merge must still write its answer
    // and succeed.
    const Outcome merged = RunBoth("merge " + answer);
    EXPECT_EQ(merged.status, 0) << merged.err;
    const Outcome key =
        RunBoth("key --format ndjson", WriteScratch("bad_url.txt", "x://ab-c/api/v1/rep?s=\xff&id=B&e=1&v=1&type=t\n"));
    // The same replacement applies to a URL read from a list. The other parts of the key are
    // formed as usual.
    EXPECT_EQ(nlohmann::json::parse(key.out)["key"], "/api/v1/rep?s=\xef\xbf\xbd&id=B&e=1&v=1&type=T");
}

// ---------------------------------------------------------------------------
// JSON output is JSON whatever a value holds: every code unit below 0x20 is
// escaped, in texts of every length (the writer's fast scan handles 16
// bytes at a time, so short and long texts take different paths).

// Texts of lengths 0 to 64 made of one code unit that JSON escapes (each
// below 0x20, the quotation mark, the backslash) alone, or holding one among
// letters.
std::vector<std::string> ControlTexts() {
    // The list holds 34 units: the quotation mark, the backslash and the 32 values from 0 to 31,
    // NUL among them.
    std::vector<char> units = {'"', '\\'};
    for (char unit = 0; unit < 0x20; ++unit) {
        units.push_back(unit);
    }
    // One empty text, then two for each of the 34 units at each of the 64 lengths: 1 + 64 * 34 * 2
    // = 4353 texts. At length 1 the two are equal, because the only letter is the one replaced, so
    // texts are told apart by their index and not by their content.
    std::vector<std::string> texts{""};
    for (std::size_t length = 1; length <= 64; ++length) {
        for (const char unit : units) {
            texts.emplace_back(length, unit);
            std::string among(length, 'x');
            // The unit goes to the middle, so it moves through the 16-byte blocks as the length
            // grows: at length 20 it is at offset 10, in the first block, and at length 40 at
            // offset 20, in the second.
            among[length / 2] = unit;
            texts.push_back(among);
        }
    }
    return texts;
}

// text as a JSON string, every code unit below 0x20 written \u00XX.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative and pass
        // the test for being below 0x20.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(ch)));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The values a command wrote in a format: the json document's values at
// list ("" for the document's own; nullptr: the document is the one value),
// or the ndjson lines. A value that is no JSON fails the test.
std::vector<nlohmann::json> WrittenValues(const Outcome& o, const std::string& format, const char* list) {
    std::vector<nlohmann::json> values;
    if (format == "--format ndjson") {
        for (const auto& line : SplitLines(o.out)) {
            // The false argument turns exceptions off: text that is no JSON comes back as a
            // discarded value, and the test can report the line instead of ending at it.
            values.push_back(nlohmann::json::parse(line, nullptr, false));
            EXPECT_FALSE(values.back().is_discarded()) << format << ": not JSON: " << line.substr(0, 200);
        }
        return values;
    }
    const auto doc = nlohmann::json::parse(o.out, nullptr, false);
    // Returns an empty vector after noting the failure, so the caller's check of the number of
    // values stops it before it looks into them.
    if (doc.is_discarded()) {
        ADD_FAILURE() << format << ": not JSON";
        return values;
    }
    if (list == nullptr) {
        return {doc};
    }
    // An empty list name means that the document is itself the array, as merge and the per-input
    // commands write it.
    const auto& array = *list == '\0' ? doc : doc[list];
    for (const auto& v : array) {
        values.push_back(v);
    }
    return values;
}

const char* const kJsonFormats[] = {"", "--compact", "--format ndjson"};

TEST(ToolJson, DecodeAndMergeEscapeEveryControlCharacter) {
    const auto texts = ControlTexts();
    // The index comes before the text, which keeps the URLs distinct even where two texts are
    // equal; otherwise merge could join two of these records.
    const auto url = [&](std::size_t i) { return "https://h.example/" + std::to_string(i) + "/" + texts[i]; };
    // Three answers are built side by side from the same texts, one for each kind that decode
    // knows. Each text is put into a URL and also into a field or header value of its own.
    std::string batch = "{\"files\":[";
    std::string urls = "{\"urls\":[";
    std::string fetch = "{\"ticketWrappers\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string sep = i == 0 ? "" : ",";
        const std::string text = JsonString(texts[i]);
        batch += sep + "{\"source\":\"S\",\"boid\":" + text + ",\"url\":" + JsonString(url(i)) +
                 ",\"headers\":[{\"name\":\"X\",\"value\":" + text + "}]}";
        urls += sep + "{\"source\":\"S\",\"boid\":" + text + ",\"url\":" + JsonString(url(i)) + "}";
        fetch += sep + "{\"url\":" + JsonString(url(i)) + ",\"ticket\":" + text + "}";
    }
    const std::string batchFile = WriteScratch("control_batch.json", batch + "]}");
    const std::string urlsFile = WriteScratch("control_urls.json", urls + "]}");
    const std::string fetchFile = WriteScratch("control_fetch.json", fetch + "]}");
    for (const std::string format : kJsonFormats) {
        // field names the member that holds the plain text in each kind of record: "ticket" for a
        // fetch answer and "boid" for the others.
        const struct {
            std::string args;
            const char* list;   // the array of the json document
            const char* field;  // holds texts[i]
        } cases[] = {
            {"decode batch " + batchFile, "files", "boid"},
            {"decode urls " + urlsFile, "urls", "boid"},
            {"decode fetch " + fetchFile, "ticketWrappers", "ticket"},
            {"merge " + batchFile, "", "boid"},
        };
        for (const auto& c : cases) {
            const Outcome o = RunBoth(c.args + " " + format);
            ASSERT_EQ(o.status, 0) << c.args << " " << format << ": " << o.err;
            const auto values = WrittenValues(o, format, c.list);
            // Checked before the loop, because a decoded value is matched with its text by
            // position.
            ASSERT_EQ(values.size(), texts.size()) << c.args << " " << format;
            // v has to stay a reference: &v - values.data() gives the position only while v is the
            // element itself and not a copy. Merged values come sorted by URL as text, where
            // ".../10/" precedes ".../2/", so their position says nothing about the text.
            for (const auto& v : values) {
                // merge sorts its downloads by URL: each names its record.
                const std::size_t i = *c.list == '\0' ? v["objects"][0]["index"].get<std::size_t>()
                                                      : static_cast<std::size_t>(&v - values.data());
                ASSERT_LT(i, texts.size());
                EXPECT_EQ(v["url"], url(i)) << c.args << " " << format << ": text " << i;
                EXPECT_EQ(v[c.field], texts[i]) << c.args << " " << format << ": text " << i;
                if (v.contains("headers")) {
                    EXPECT_EQ(v["headers"][0]["value"], texts[i]) << c.args << " " << format << ": text " << i;
                }
            }
        }
    }
}

TEST(ToolJson, InputsAndRequestsEscapeEveryControlCharacter) {
    // Access URLs one a line: every text but those holding a line end.
    std::vector<std::string> boids;
    // boids and lines grow together, so index i means the same URL in both and in the answers.
    std::vector<std::string> lines;
    std::string input;
    for (const auto& text : ControlTexts()) {
        // A text with a line feed would break one URL into two lines. The 128 texts that hold one
        // are left out, which leaves 4225 of the 4353.
        if (text.find('\n') == std::string::npos) {
            // The letters around the text keep the id from being empty and show whether a unit at
            // either edge of it was lost.
            boids.push_back("B" + text + "Z");
            lines.push_back("x://ab-c/api/v1/rep?s=S&id=" + boids.back() + "&e=1&v=1&type=t");
            input += lines.back() + "\n";
        }
    }
    const std::string file = WriteScratch("control_urls.txt", input);
    for (const std::string format : kJsonFormats) {
        for (const std::string command : {"key", "object", "fetch-compatible"}) {
            const Outcome o = RunBoth(command + " " + format, file);
            const auto values = WrittenValues(o, format, "");
            // One value for each line, the numbers being equal, shows that none of the other
            // control characters ends a line or makes it count as blank.
            ASSERT_EQ(values.size(), lines.size()) << command << " " << format << ": " << o.err.substr(0, 500);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(values[i]["input"], lines[i]) << command << " " << format << ": line " << i + 1;
                if (command == "key") {
                    // The key changes the case of the source and the type, while the id, with the
                    // control characters in it, must come through unchanged.
                    EXPECT_EQ(values[i]["key"], "/api/v1/rep?s=s&id=" + boids[i] + "&e=1&v=1&type=T")
                        << "line " << i + 1;
                }
            }
        }
        for (const std::string command : {"batch-request", "fetch-request"}) {
            const Outcome o = RunBoth(command + " " + format, file);
            ASSERT_EQ(o.status, 0) << command << " " << format << ": " << o.err.substr(0, 500);
            const auto values = WrittenValues(o, format, nullptr);
            // nullptr was passed for the list, so the document is the one value in the JSON
            // formats, as the single line is in ndjson.
            ASSERT_EQ(values.size(), 1U) << command << " " << format;
            // The body, a JSON text of the library's, holds every URL's values.
            const auto body = nlohmann::json::parse(values[0]["body"].get<std::string>(), nullptr, false);
            ASSERT_FALSE(body.is_discarded()) << command << " " << format;
            ASSERT_EQ(body["files"].size(), boids.size()) << command << " " << format;
            for (std::size_t i = 0; i < boids.size(); ++i) {
                EXPECT_EQ(body["files"][i]["boid"], boids[i]) << command << " " << format << ": line " << i + 1;
            }
        }
    }
}

// A UTF-8 byte order mark before an answer or a list, as some editors write
// one, is skipped: the answer is the same as without it, and no input or
// request holds the mark.
TEST(Tool, AByteOrderMarkIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string urls = Slurp(Example("access_urls.txt"));
    // A folder for the download command to write to. Its answer lists no files, so nothing is
    // fetched.
    const std::string dir = Scratch("bom_download");
    const struct {
        std::string args;  // FILE stands for the file, "" for standard input
        std::string text;
    } cases[] = {
        {"decode batch FILE", Slurp(Example("batch_answer.json"))},
        {"decode batch", Slurp(Example("batch_answer.min.json"))},
        {"decode urls FILE", Slurp(Example("urls_answer.json"))},
        {"decode fetch", Slurp(Example("fetch_answer.json"))},
        {"merge FILE", Slurp(Example("batch_answer.json"))},
        {"merge --format ndjson", Slurp(Example("batch_answer.json"))},
        {"download --quiet -o " + dir + " FILE", "{\"files\": []}"},
        {"key", urls},
        {"object --format ndjson", urls},
        {"fetch-compatible", urls},
        {"batch-request", urls},
        {"fetch-request --format text", urls},
        {"urls-request", Slurp(Example("urls_request.txt"))},
        {"key", "\n" + urls},  // the mark alone on the first line
    };
    for (const auto& c : cases) {
        const std::string plain = WriteScratch("plain.txt", c.text);
        const std::string marked = WriteScratch("marked.txt", bom + c.text);
        // Runs one case on a given file. Where args holds "FILE" the path takes its place, the 4
        // skipped below being the length of that word; otherwise the file becomes standard input.
        const auto run = [&](const std::string& file) {
            const auto at = c.args.find("FILE");
            const std::string args =
                at == std::string::npos ? c.args : c.args.substr(0, at) + file + c.args.substr(at + 4);
            const std::string in = at == std::string::npos ? file : "/dev/null";
            // download has the narrow instantiation only.
            return c.args.rfind("download", 0) == 0 ? RunTool(args, in) : RunBoth(args, in);
        };
        const Outcome without = run(plain);
        // The run without the mark has to succeed first; two runs that failed alike would
        // otherwise pass for equal answers.
        ASSERT_EQ(without.status, 0) << c.args << ": " << without.err;
        const Outcome with = run(marked);
        EXPECT_EQ(with.status, 0) << c.args << ": " << with.err;
        EXPECT_EQ(with.out, without.out) << c.args;
        EXPECT_EQ(with.err, without.err) << c.args;
    }
}

// An answer of another kind is named as what it looks like, with the command
// that reads it; only an answer that does not close is said to be cut short.
TEST(Tool, AnAnswerOfAnotherKindIsNamed) {
    // The "files" array is complete here, but "next" has no value and the outer brace never
    // closes. The answer must be refused as cut short even though its records could be read.
    const std::string cut = WriteScratch("cut.json", "{\"files\": [{\"url\": \"u\"}], \"next\": ");
    const std::string empty = WriteScratch("empty_object.json", "{}");
    const struct {
        std::string args;
        const char* words;
    } cases[] = {
        {"decode urls " + Example("batch_answer.json"),
         "the answer has no complete top-level \"urls\" array; it looks like a batch answer (\"tavrin decode batch\" "
         "reads it)"},
        {"decode batch " + Example("urls_answer.json"),
         "no complete top-level \"files\" array; it looks like a urls answer (\"tavrin decode urls\" reads it)"},
        {"decode batch " + Example("fetch_answer.min.json"), "it looks like a fetch answer (\"tavrin decode fetch\""},
        {"decode fetch " + Example("batch_answer.json"), "it looks like a batch answer (\"tavrin decode batch\""},
        {"decode urls " + Example("fetch_answer.json"), "it looks like a fetch answer"},
        {"merge " + Example("urls_answer.json"), "it looks like a urls answer (\"tavrin decode urls\" reads it)"},
        {"decode fetch " + empty, "the answer has none of the top-level arrays"},
        {"decode batch " + cut, "the answer's top-level object does not close: it was cut short"},
        {"merge " + cut, "the answer's top-level object does not close: it was cut short"},
    };
    // Each case asks for ndjson, where a refused document is one line, so all of standard output
    // parses as the failure object.
    for (const auto& c : cases) {
        const Outcome o = RunBoth(c.args + " --format ndjson");
        EXPECT_EQ(o.status, 1) << c.args;
        EXPECT_NE(o.err.find(c.words), std::string::npos) << c.args << ": " << o.err;
        // The two explanations exclude each other. Cases are told apart by "cut" in args, which is
        // there through the file name cut.json, so renaming that file, or using "cut" in another
        // case's name, would turn the check around.
        EXPECT_EQ(o.err.find(c.args.find("cut") == std::string::npos ? "cut short" : "looks like"), std::string::npos)
            << c.args << ": " << o.err;
        const auto failure = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(failure.is_object()) << c.args << ": " << o.out;
        EXPECT_NE(failure["error"].get<std::string>().find(c.words), std::string::npos) << c.args;
        EXPECT_EQ(failure["code"], "E_FAIL (0x80004005)") << c.args;
    }
}

// Text after the answer's top-level object is ignored, as the library
// ignores it, and said in a warning: the answer and the exit status are
// those of the object alone.
TEST(Tool, TextAfterTheAnswerIsAWarning) {
    std::string answer = Slurp(Example("batch_answer.min.json"));
    // Takes away the line ends at the end of the sample, so that each case decides by itself what
    // follows the closing brace.
    answer.erase(answer.find_last_not_of('\n') + 1);
    // In the "url" an escaped quotation mark stands between brackets, so the string goes on past
    // it. The "boid" is an escaped backslash, so the quotation mark after it does end the string.
    // Reading either the wrong way would find the end of the object in the wrong place.
    const std::string tricky = "{\"files\": [{\"url\": \"a}\\\"}]\", \"boid\": \"\\\\\"}], \"x\": \"{[\"}";
    // White space around the rest is not counted: " trailing" with its line end is 8 bytes. One
    // byte is said in the singular, a control character is shown as \x01, and a long rest is cut
    // after 40 characters, with "..." added.
    const struct {
        std::string text;
        std::string alone;    // the answer without what follows it
        std::string warning;  // "": none
    } cases[] = {
        {answer + "\n\n \t\r\n", answer, ""},
        {answer + " trailing\n", answer, "8 bytes after the answer's top-level object are ignored: \"trailing\""},
        {answer + "\n" + answer + "\n", answer,
         std::to_string(answer.size()) + " bytes after the answer's top-level object are ignored: \"" +
             answer.substr(0, 40) + "...\""},
        {answer + "\n]", answer, "1 byte after the answer's top-level object is ignored: \"]\""},
        // Brackets and escaped quotation marks inside strings do not end the object.
        {tricky, tricky, ""},
        {tricky + ",\x01", tricky, "2 bytes after the answer's top-level object are ignored: \",\\x01\""},
    };
    for (const auto& c : cases) {
        const std::string file = WriteScratch("trailing.json", c.text);
        const std::string alone = WriteScratch("alone.json", c.alone);
        for (const std::string command : {"decode batch", "merge --format ndjson", "decode fetch", "decode urls"}) {
            const Outcome o = RunBoth(command, file);
            // The same command on the object alone gives the expected answer and status, also for
            // the kinds that refuse this sample.
            const Outcome expected = RunBoth(command, alone);
            EXPECT_EQ(o.status, expected.status) << command << ": " << c.text;
            EXPECT_EQ(o.out, expected.out) << command << ": " << c.text;
            if (expected.status != 0) {  // refused as the wrong kind: nothing said of what follows
                EXPECT_EQ(o.err, expected.err) << command << ": " << c.text;
                continue;
            }
            if (c.warning.empty()) {
                EXPECT_EQ(o.err, "") << command << ": " << c.text;
            } else {
                // Messages name the command without its argument: "decode batch" becomes "decode".
                const std::string name = command.substr(0, command.find(' '));
                EXPECT_EQ(o.err, "tavrin " + name + ": warning: standard input: " + c.warning + "\n") << c.text;
                // --quiet takes the warning away and there is nothing else to say.
                EXPECT_EQ(RunTool(command + " --quiet", file).err, "") << command;
            }
        }
    }
}

// Every "code" the tool writes is a result code of the library, the
// system's name of a file's error, or "exception": those the README lists.
TEST(ToolContract, EveryCodeIsOneTheReadmeLists) {
    // The inputs are chosen to fail in different ways: text that is no JSON, an entry of two
    // words, a URL without "://", answers of another kind, a missing file and a folder given as a
    // file.
    const std::string notJson = WriteScratch("codes_not_json.txt", "not json\n");
    const std::string entries = WriteScratch("codes_entries.txt", "S B T\nS B\n");
    const std::string urls = WriteScratch("codes_urls.txt", "x://ab-c/api/v1/rep?s=S&id=B&e=1&v=1&type=t\nno scheme\n");
    const struct {
        std::string args;
        std::string stdinFile;
    } cases[] = {
        {"urls-request", entries},
        {"urls-request --format ndjson", entries},
        {"key", urls},
        {"object --format ndjson", urls},
        {"fetch-compatible", urls},
        {"batch-request", urls},
        {"fetch-request", urls},
        {"decode batch " + notJson, "/dev/null"},
        {"decode urls " + Example("batch_answer.json"), "/dev/null"},
        {"decode fetch /nonexistent/answer.json", "/dev/null"},
        {"merge " + Example("urls_answer.json"), "/dev/null"},
        {"merge " + ::testing::TempDir(), "/dev/null"},
    };
    const std::set<std::string> listed = {"S_OK", "S_FALSE", "E_INVALIDARG (0x80070057)", "E_FAIL (0x80004005)",
                                          "exception"};
    // Collects the codes met in all cases, so that the checks at the end can tell whether the
    // cases brought about the errors they are meant to.
    std::set<std::string> seen;
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.args, c.stdinFile);
        EXPECT_EQ(o.status, 1) << c.args;
        std::vector<nlohmann::json> values;
        for (const auto& line : SplitLines(o.out)) {
            // In ndjson each line is a document; in the json format the document spans lines and
            // is parsed whole in the step after this loop.
            if (c.args.find("ndjson") != std::string::npos) {
                values.push_back(nlohmann::json::parse(line));
            }
        }
        if (values.empty()) {
            values.push_back(nlohmann::json::parse(o.out));
        }
        std::size_t codes = 0;
        // std::function gives the lambda a name it can call itself by, which a lambda held in auto
        // does not have here.
        std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& v) {
            // is_structured keeps the walk out of plain values: the library's iterators treat a
            // number or string as a sequence holding itself, so without the test the recursion
            // would not end.
            for (auto it = v.begin(); v.is_structured() && it != v.end(); ++it) {
                if (v.is_object() && it.key() == "code") {
                    const std::string code = it.value();
                    ++codes;
                    seen.insert(code);
                    // Accepts names such as ENOENT, which are an E followed by capitals and digits
                    // only. "E_FAIL (0x80004005)" has an underscore and blanks, so it can pass by
                    // the list alone.
                    const bool systems =
                        code.size() > 1 && code[0] == 'E' &&
                        code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos;
                    EXPECT_TRUE(listed.count(code) == 1 || systems) << c.args << ": \"" << code << "\"";
                }
                visit(it.value());
            }
        };
        for (const auto& v : values) {
            visit(v);
        }
        // Without this a command that wrote no code at all would pass.
        EXPECT_GE(codes, 1U) << c.args << ": " << o.out;
    }
    EXPECT_EQ(seen.count("E_FAIL (0x80004005)"), 1U);
    // ENOENT comes from the file that does not exist and EISDIR from the folder given to merge.
    EXPECT_EQ(seen.count("ENOENT"), 1U);
    EXPECT_EQ(seen.count("EISDIR"), 1U);
}

TEST(Tool, NumbersAreCheckedNotWrapped) {
    // Begins with a blank, so it can be appended directly to an option's value.
    const std::string url = " " + Arg(kGood);
    // Each entry is a command and one option, parted by the first blank; the checks below split it
    // there to find the command and the option in the message.
    for (const std::string option :
         {"fetch-request --split-targeted-size", "merge --max-range-size", "merge --max-ranges",
          "merge --max-range-length", "merge --coalesce-gap", "demo --max-range-size", "download --max-ranges",
          "download --parallel", "get --timeout"}) {
        // 18446744073709551616 is 2^64 and does not fit. -18446744073709551615 is the treacherous
        // one: a conversion that wraps negative numbers, as strtoull does, would turn it into 1.
        for (const std::string value : {"-5", "-18446744073709551615", "18446744073709551616",
                                        "99999999999999999999999", "abc", "1e3", "0x10", "+5", "''", "' 5'", "5.0"}) {
            const Outcome o = RunTool(option + " " + value + url);
            EXPECT_EQ(o.status, 2) << option << " " << value << ": " << o.out;
            // A wrong number has to be found before any work is done, so nothing may have been
            // written.
            EXPECT_EQ(o.out, "") << option << " " << value;
            EXPECT_EQ(o.err.rfind("tavrin " + option.substr(0, option.find(' ')) + ": ", 0), 0U) << o.err;
            EXPECT_NE(o.err.find(option.substr(option.find(' ') + 1)), std::string::npos) << o.err;
        }
    }
    // 18446744073709551615 is 2^64 - 1, the largest value that fits, and must arrive in the
    // request digit for digit.
    const Outcome biggest = RunBoth("fetch-request --split-targeted-size 18446744073709551615" + url);
    ASSERT_EQ(biggest.status, 0) << biggest.err;
    // The body is a JSON string inside the JSON answer, so its quotation marks appear with a
    // backslash before them.
    EXPECT_NE(biggest.out.find("\\\"splitTargetedSize\\\": 18446744073709551615"), std::string::npos) << biggest.out;
    // A size of 0 means no limit: the sample still gives 3 downloads, as it does without the
    // option.
    EXPECT_EQ(nlohmann::json::parse(RunBoth("merge --max-range-size 0 " + Example("batch_answer.json")).out).size(),
              3U);
}

TEST(Tool, UnknownCommandsAndHelp) {
    // Suggestions cover a missing letter ("decod"), two letters swapped ("kye", "mrege") and the
    // beginning of several names ("fetch"). A word that resembles no command gets none.
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"frobnicate", "tavrin frobnicate: unknown command; \"tavrin --help\" lists them\n"},
        {"decod", "tavrin decod: unknown command (did you mean \"decode\"?); \"tavrin --help\" lists them\n"},
        {"fetch",
         "tavrin fetch: unknown command (did you mean \"fetch-compatible\" or \"fetch-request\"?); \"tavrin "
         "--help\" lists them\n"},
        {"kye", "tavrin kye: unknown command (did you mean \"key\"?); \"tavrin --help\" lists them\n"},
        {"help mrege", "tavrin mrege: unknown command (did you mean \"merge\"?); \"tavrin --help\" lists them\n"},
        {"", "tavrin: a command is required; \"tavrin --help\" lists them\n"},
        {"--unicode key", "tavrin: --unicode: unknown option; options go after the command (\"tavrin --help\")\n"},
        {"help --frobnicate", "tavrin help: --frobnicate: unknown option; \"tavrin help --help\" shows the usage\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        // The whole message is compared, so nothing may come before or after this one line.
        EXPECT_EQ(o.err, c.message) << c.args;
        EXPECT_EQ(o.out, "") << c.args;
    }
    const Outcome badOption = RunTool("key --frobnicate");
    EXPECT_EQ(badOption.status, 2);
    EXPECT_EQ(badOption.err.rfind("tavrin key: ", 0), 0U) << badOption.err;
    EXPECT_EQ(RunTool("decode xml").err.rfind("tavrin decode: ", 0), 0U);
    const Outcome help = RunTool("--help");
    ASSERT_EQ(help.status, 0);
    for (const char* word :
         {"Output:", "ndjson", "--compact", "U+FFFD", "tavrin COMMAND: INPUT: reason (code)", "demo", "key", "object",
          "fetch-compatible", "urls-request", "fetch-request", "batch-request", "decode", "merge"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    // What the tool is for, in its first words, includes its downloads.
    EXPECT_NE(help.out.substr(0, help.out.find("\n\n")).find("(download, get)"), std::string::npos)
        << help.out.substr(0, 300);
    // help's own help, however it is asked for.
    for (const char* args : {"help --help", "help -h"}) {
        const Outcome helpHelp = RunTool(args);
        EXPECT_EQ(helpHelp.status, 0) << args << ": " << helpHelp.err;
        EXPECT_EQ(helpHelp.out, RunTool("help help").out) << args;
        EXPECT_EQ(helpHelp.out.rfind("Usage: tavrin help [COMMAND]", 0), 0U) << args << ": " << helpHelp.out;
    }
    const Outcome keyHelp = RunTool("help key");
    EXPECT_EQ(keyHelp.status, 0);
    // Both ways of asking must give the same text.
    EXPECT_EQ(keyHelp.out, RunTool("key --help").out);
    EXPECT_NE(keyHelp.out.find("Usage: tavrin key"), std::string::npos) << keyHelp.out;
}

TEST(Tool, MessagesNameCommandInputReasonAndCode) {
    const Outcome missing = RunTool("decode batch /nonexistent/answer.json");
    EXPECT_EQ(missing.status, 1);
    // The whole line is fixed here: command, input, reason, and the system's name for the error in
    // brackets.
    EXPECT_EQ(missing.err,
              "tavrin decode: /nonexistent/answer.json: cannot be read: No such file or directory (ENOENT)\n");
    // A folder can be opened for reading on Linux, and only the read fails, so this is another way
    // to fail than a missing file.
    const Outcome directory = RunTool("merge " + ::testing::TempDir());
    EXPECT_EQ(directory.status, 1);
    EXPECT_NE(directory.err.find("cannot be read: Is a directory"), std::string::npos) << directory.err;
    // One prefix for every kind of answer; a failed decode answers with the
    // failure in the JSON formats.
    const Outcome decode = RunBoth("decode fetch --format ndjson", Example("access_urls.txt"));
    EXPECT_EQ(decode.status, 1);
    EXPECT_EQ(decode.err.rfind("tavrin decode: standard input: the answer does not begin", 0), 0U) << decode.err;
    EXPECT_EQ(nlohmann::json::parse(decode.out)["input"], "standard input");
    // In the text format a refused document leaves standard output empty; the reason is on
    // standard error.
    EXPECT_EQ(RunTool("decode fetch --format text", Example("access_urls.txt")).out, "");
    // fetch-compatible refuses what is no access URL at all.
    const Outcome compatible = RunBoth("fetch-compatible --format ndjson '' 'not a url' 'x://a-b/api/v1/rep?type=av'");
    EXPECT_EQ(compatible.status, 1);
    const auto lines = SplitLines(compatible.out);
    // The empty argument is an input like the others and gets its line. In the message it is shown
    // as two quotation marks, so that it can be seen.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["error"], "not an access URL: it lacks \"://\"");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["input"], "not a url");
    EXPECT_EQ(nlohmann::json::parse(lines[2])["fetchCompatible"], false);
    EXPECT_NE(compatible.err.find("tavrin fetch-compatible: \"\": not an access URL"), std::string::npos)
        << compatible.err;
}

TEST(Tool, TextTablesKeepOneRecordPerRow) {
    const std::string answer =
        WriteScratch("newline.json",
                     "{\"files\":[{\"boid\":\"B\\nC\",\"type\":\"t\",\"url\":\"u\\r\\tv\",\"headers\":[]},"
                     "{\"boid\":\"D\",\"type\":\"t\",\"url\":\"w\",\"headers\":[]}]}");
    // The decoder copies values raw, so the record holds a backslash and "n":
    // both forms show what the service sent.
    const Outcome o = RunBoth("decode batch --format text " + answer);
    ASSERT_EQ(o.status, 0) << o.err;
    // Three lines: the heading and one row for each of the two records.
    EXPECT_EQ(SplitLines(o.out).size(), 3U) << o.out;
    const std::string raw = WriteScratch("raw_newline.txt", "x://ab-c/api/v1/rep?s=S&id=B\x01&e=1&v=1&type=t\n");
    const Outcome key = RunBoth("key --format text", raw);
    // The byte 01 is printed as the four characters \x01, so a key with a control character still
    // takes exactly one row.
    EXPECT_EQ(key.out, "/api/v1/rep?s=s&id=B\\x01&e=1&v=1&type=T\n");
    const Outcome object = RunBoth("object --format text 'x://ab-c/api/v1/rep?s=S&id=B\n2&e=1&v=1&type=t'");
    // Inside single quotes the shell passes a line end on as part of the URL. The value is printed
    // with \n in its place, and the row stays one line.
    EXPECT_NE(object.out.find("boid        B\\n2\n"), std::string::npos) << object.out;
}

TEST(Tool, MergedDownloadsShowRangeSizeAndFetchedBytes) {
    const auto groups = nlohmann::json::parse(RunBoth("merge " + Example("batch_answer.json")).out);
    ASSERT_EQ(groups.size(), 3U);
    // By default the three ranges are joined to "bytes=0-49151", whose last - first is 49151. The
    // 49149 is 3 * 16383, so the sum runs over the records' own ranges and not over the joined
    // one.
    EXPECT_EQ(groups[2]["rangeSize"], 49149);     // the sum of last - first
    EXPECT_EQ(groups[2]["fetchedBytes"], 49152);  // 3 x 16384
    const Outcome demo = RunTool("demo --format text");
    EXPECT_NE(demo.out.find("rangeSize 49149 (the sum of last - first over its ranges), 49152 bytes fetched"),
              std::string::npos)
        << demo.out;
    EXPECT_EQ(demo.out.find("spanning"), std::string::npos);
    EXPECT_NE(RunBoth("merge --format text " + Example("batch_answer.json")).out.find("fetchedBytes"),
              std::string::npos);
}

// Two records of one URL that name other objects: the answer is refused
// whole, unless --isolate-disagreement, which passes that URL's records
// through unmerged and merges the other URLs as usual.
TEST(Tool, MergeIsolatesAURLWhoseRecordsDisagree) {
    const std::string answer = ::testing::TempDir() + "tavrin_disagree.json";
    {
        std::ofstream out(answer);
        // Writes the header's name in small letters on purpose; the merge has to take it for Range
        // all the same.
        const auto record = [](const char* boid, const char* url, const char* range) {
            return std::string("{\"source\":\"S\",\"boid\":\"") + boid + "\",\"url\":\"" + url +
                   "\",\"headers\":[{\"name\":\"range\",\"value\":\"" + range + "\"}]}";
        };
        // A and B share one URL but differ in boid, so they disagree. The two records of C agree
        // and lie apart, 0-9 and 100-109, so they merge to one request of two ranges.
        out << "{\"files\":[" << record("A", "https://a.example/x", "bytes=0-9") << ","
            << record("B", "https://a.example/x", "bytes=20-29") << ","
            << record("C", "https://b.example/y", "bytes=0-9") << ","
            << record("C", "https://b.example/y", "bytes=100-109") << "]}";
    }
    const Outcome refused = RunBoth("merge " + answer);
    EXPECT_EQ(refused.status, 1);
    // The message also names the option that would let the rest of the answer through.
    EXPECT_NE(refused.err.find("differ in source or boid (--isolate-disagreement"), std::string::npos) << refused.err;
    const Outcome isolated = RunBoth("merge --isolate-disagreement " + answer);
    ASSERT_EQ(isolated.status, 0) << isolated.err;
    const auto entries = nlohmann::json::parse(isolated.out);
    // Two records passed through singly and one merged download, in the order of their URLs.
    ASSERT_EQ(entries.size(), 3U) << isolated.out;
    // Passed through, each names its record, as every other download does.
    EXPECT_EQ(entries[0]["boid"], "A");
    // The element is null because the records of this answer have none; the index is the record's
    // place in the answer.
    EXPECT_EQ(entries[0]["objects"], nlohmann::json::parse(R"([{"index": 0, "element": null}])"));
    EXPECT_EQ(entries[1]["boid"], "B");
    EXPECT_EQ(entries[1]["objects"], nlohmann::json::parse(R"([{"index": 1, "element": null}])"));
    // The other URL merges, its lower-case "range" headers read as Range.
    EXPECT_EQ(entries[2]["url"], "https://b.example/y");
    EXPECT_EQ(entries[2]["objects"].size(), 2U);
    EXPECT_EQ(entries[2]["headers"][0]["value"], "bytes=0-9,100-109");
}

// Every download lists the records it stands for, whatever made it: a
// group, a record alone on its URL, one whose Range cannot be joined, an
// isolated one. Each record is in exactly one download.
TEST(Tool, EveryMergedDownloadNamesItsRecords) {
    const auto record = [](const char* boid, const char* url, const char* range) {
        // An empty range leaves the headers out altogether, which is not the same as an empty
        // value.
        return std::string("{\"source\":\"S\",\"boid\":\"") + boid + "\",\"url\":\"" + url + "\"" +
               (*range == '\0' ? std::string()
                               : ",\"headers\":[{\"name\":\"Range\",\"value\":\"" + std::string(range) + "\"}]") +
               "}";
    };
    // By index: 0 has no Range, 1 has an open one, 2 and 3 can be joined to each other, 4 and 5
    // share a URL but name other objects, and 6 has a Range that is no range. Between them they
    // take each road through the merge.
    const std::string answer = WriteScratch(
        "pass_through.json", "{\"files\":[" + record("A", "u1", "") + "," + record("A", "u1", "bytes=5-") + "," +
                                 record("A", "u1", "bytes=0-1") + "," + record("A", "u1", "bytes=3-4") + "," +
                                 record("B", "u2", "bytes=0-9") + "," + record("C", "u2", "bytes=20-29") + "," +
                                 record("D", "u3", "-") + "]}");
    for (const std::string args : {"--isolate-disagreement", "--isolate-disagreement --no-coalesce"}) {
        const Outcome o = RunBoth("merge " + args + " --format ndjson " + answer);
        ASSERT_EQ(o.status, 0) << o.err;
        // One counter for each of the seven records. After the loop each must stand at 1: a 0 is a
        // record that was lost, and a 2 one that would be fetched twice.
        std::vector<int> seen(7, 0);
        for (const auto& line : SplitLines(o.out)) {
            const auto download = nlohmann::json::parse(line);
            ASSERT_FALSE(download["objects"].empty()) << args << ": " << line;
            for (const auto& object : download["objects"]) {
                const std::size_t index = object["index"];
                ASSERT_LT(index, seen.size());
                ++seen[index];
            }
        }
        EXPECT_EQ(seen, std::vector<int>(7, 1)) << args << ":\n" << o.out;
    }
    const Outcome help = RunTool("merge --help");
    EXPECT_NE(help.out.find("a download passed through unmerged lists its one record"), std::string::npos) << help.out;
    // The help must not describe an empty list, since the check above refuses one.
    EXPECT_EQ(help.out.find("empty for one passed through"), std::string::npos) << help.out;
}

TEST(Tool, MergeTakesTheLimitsOfServers) {
    // The sample's three touching thumbnails on one URL.
    const auto ranges = [](const std::string& args) {
        // Gives the Range values of the thumbnails' downloads in the order of the output, one for
        // each request the merge made of them.
        std::vector<std::string> values;
        for (const auto& group :
             nlohmann::json::parse(RunBoth("merge " + args + " " + Example("batch_answer.json")).out)) {
            if (group["url"] == "https://cdn-7.tavrin.example/blob/9c2e77?sig=XyZ") {
                values.push_back(group["headers"][0]["value"]);
            }
        }
        return values;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ranges("--no-coalesce"), (V{"bytes=0-16383,16384-32767,32768-49151"}));
    EXPECT_EQ(ranges("--no-coalesce --max-ranges 2"), (V{"bytes=0-16383,16384-32767", "bytes=32768-49151"}));
    // "bytes=0-16383,16384-32767" is 25 characters long, which fits in 26; the third range would
    // bring it to 37, so it goes into a request of its own.
    EXPECT_EQ(ranges("--no-coalesce --max-range-length 26"), (V{"bytes=0-16383,16384-32767", "bytes=32768-49151"}));
    // Coalescing is the default, as in download; --coalesce says so.
    EXPECT_EQ(ranges(""), (V{"bytes=0-49151"}));
    EXPECT_EQ(ranges("--coalesce"), (V{"bytes=0-49151"}));
    // The ranges touch and become a single one before the limit is applied, so even a limit of 1
    // gives one request.
    EXPECT_EQ(ranges("--max-ranges 1"), (V{"bytes=0-49151"}));
    // A gap without coalescing, and both switches, are usage errors.
    for (const std::string args : {"--no-coalesce --coalesce-gap 5", "--coalesce --no-coalesce"}) {
        const Outcome o = RunTool("merge " + args + " " + Example("batch_answer.json"));
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_EQ(o.out, "") << args;
        // Both misuses must name --no-coalesce, the option that the other one contradicts.
        EXPECT_NE(o.err.find("--no-coalesce"), std::string::npos) << o.err;
    }
}

// Reads from fd until text holds what (or, for "", until the end), for at
// most ten seconds.
bool ReadUntil(int fd, std::string& text, const std::string& what) {
    // A round is either a wait of up to 100 ms or one read, and there are 100 at most, which gives
    // the ten seconds. Text is appended, so a later call on the same fd carries on where the last
    // one stopped and also finds what had already come.
    for (int rounds = 0; rounds < 100 && (what.empty() || text.find(what) == std::string::npos); ++rounds) {
        pollfd p{fd, POLLIN, 0};
        // Nothing came in this round, or the wait was interrupted; both use up one round and try
        // again.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The end of the stream is success only for a caller that waits for it by passing "". For
        // any other text it means that the text can no longer come.
        if (n <= 0) {
            return what.empty();
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // With "" this is reached only when the rounds ran out before the stream ended, which is a
    // failure.
    return !what.empty() && text.find(what) != std::string::npos;
}

TEST(Tool, AnswersComeBeforeTheInputEnds) {
    for (const char* format : {"ndjson", "json"}) {
        // Two pipes stand in for the tool's standard input and output, since RunTool can only give
        // it a finished file.
        int in[2];
        int out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // After fork the child only moves its descriptors and becomes the tool. If that fails it
        // leaves by _exit, which runs no destructors, and not by returning into the test program.
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(TAVRIN_TOOL, "tavrin", "key", "--format", format, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        const std::string first = std::string(kGood) + "\n";
        // One short line fits into an empty pipe, so this write cannot block, even if the tool has
        // not started to read.
        ASSERT_EQ(::write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        std::string text;
        // The input stays open: the first answer must come without it ending.
        EXPECT_TRUE(ReadUntil(out[0], text, "type=T\"")) << format << ": " << text;
        const std::string second = std::string(kGood2) + "\n";
        // The second URL goes in before the input is closed; the tool must answer it and then
        // finish its output.
        EXPECT_EQ(::write(in[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
        ::close(in[1]);
        // The output ends when the tool exits, but only because the parent closed its own copy of
        // the writing end above. With that copy open, the read would never see the end.
        EXPECT_TRUE(ReadUntil(out[0], text, "")) << format << ": " << text;
        EXPECT_NE(text.find("type=PDF\""), std::string::npos) << format << ": " << text;
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Also shows that the tool ended by itself and without an error once its input was closed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(Tool, ManPageAndCompletionsAreInstalled) {
    const std::string prefix = Scratch("prefix");
    // Installs from the build folder into a prefix inside the scratch folder, so the system's own
    // folders are not touched and the prefix goes with the scratch folder at the end. The
    // installer's words go to a log, shown if it fails.
    const std::string command = std::string("'") + CMAKE_COMMAND + "' --install '" + TAVRIN_BUILD_DIR + "' --prefix '" +
                                prefix + "' > '" + prefix + ".log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(prefix + ".log");
    // The page is installed compressed and is unpacked to a file beside the prefix, to be read as
    // text.
    const std::string unpack = "gzip -dc '" + prefix + "/share/man/man1/tavrin.1.gz' > '" + prefix + ".1'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const std::string man = Slurp(prefix + ".1");
    const std::string bash = Slurp(prefix + "/share/bash-completion/completions/tavrin");
    const std::string zsh = Slurp(prefix + "/share/zsh/site-functions/_tavrin");
    EXPECT_EQ(man.rfind(".TH TAVRIN 1", 0), 0U);
    EXPECT_EQ(zsh.rfind("#compdef tavrin\n", 0), 0U);
    // The page is made in the build tree but read where the tool is
    // installed: neither the build tree's path nor the source tree's is in
    // it, as written or as roff writes it.
    const std::string sourceDir =
        std::string(TAVRIN_EXAMPLES_DIR).substr(0, std::string(TAVRIN_EXAMPLES_DIR).rfind('/'));
    // The source folder is the examples folder's path without its last component. roff writes "-"
    // as "\-", so a path like /a-b could also stand in the page as /a\-b; both forms are looked
    // for.
    for (const std::string& path : {sourceDir, std::string(TAVRIN_BUILD_DIR)}) {
        std::string roff;
        for (const char ch : path) {
            roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        }
        EXPECT_EQ(man.find(path), std::string::npos) << path;
        EXPECT_EQ(man.find(roff), std::string::npos) << roff;
    }
    // download and get in its NAME line; SEE ALSO names its neighbours and
    // download.md, installed beside it.
    const std::string nameLine =
        man.substr(man.find(".SH NAME\n") + 9, man.find("\n.SH SYNOPSIS") - man.find(".SH NAME\n") - 9);
    // The text between the two headings; the 9 used to cut it is the length of ".SH NAME" and its
    // line end.
    EXPECT_NE(nameLine.find("downloads (download, get)"), std::string::npos) << nameLine;
    EXPECT_EQ(nameLine.find('\n'), std::string::npos) << nameLine;
    // If the section is missing, find gives npos; the min turns that into the end of the page, and
    // substr returns an empty string instead of throwing.
    const std::string seeAlso = man.substr(std::min(man.find(".SH \"SEE ALSO\"\n"), man.size()));
    for (const char* word : {".BR curl (1)", ".BR jq (1)", ".BR wget2 (1)", "download.md", "share/doc/tavrin"}) {
        EXPECT_NE(seeAlso.find(word), std::string::npos) << word << "\n" << seeAlso;
    }
    EXPECT_EQ(Slurp(prefix + "/share/doc/tavrin/download.md"), Slurp(sourceDir + "/docs/download.md"));
    // Slurp gives "" for a file it cannot open, so two missing files would have passed the
    // comparison above.
    EXPECT_NE(Slurp(sourceDir + "/docs/download.md").size(), 0U);
    // Generated from the commands: each one, with its own options.
    for (const char* name : {"demo", "key", "object", "fetch-compatible", "urls-request", "fetch-request",
                             "batch-request", "decode", "merge"}) {
        // The man page needs each command's name in roff's spelling, "fetch\-request", while the
        // two completion files hold it as it is.
        std::string roff;
        for (const char* p = name; *p != '\0'; ++p) {
            roff += *p == '-' ? std::string("\\-") : std::string(1, *p);
        }
        EXPECT_NE(man.find(".SS \"" + roff), std::string::npos) << name;
        EXPECT_NE(bash.find("        " + std::string(name) + ")\n"), std::string::npos) << name;
        EXPECT_NE(zsh.find("'" + std::string(name) + ":"), std::string::npos) << name;
    }
    EXPECT_NE(man.find("\\-\\-split\\-targeted\\-size"), std::string::npos);
    EXPECT_NE(bash.find("--split-targeted-size"), std::string::npos);
    EXPECT_NE(zsh.find("'1:KIND:(urls fetch batch)'"), std::string::npos);
    // The bash completion loads and completes.
    const std::string check = "bash -c '. \"" + prefix +
                              "/share/bash-completion/completions/tavrin\" && COMP_WORDS=(tavrin fetch-r) "
                              "COMP_CWORD=1 && _tavrin && echo \"${COMPREPLY[*]}\"' > '" +
                              prefix + ".bash' 2>&1";
    // The completion is loaded in a bash of its own, with the variables set by hand that bash
    // would set for the line "tavrin fetch-r". COMP_CWORD=1 says that the second word is being
    // completed.
    ASSERT_EQ(std::system(check.c_str()), 0) << Slurp(prefix + ".bash");
    // "fetch-r" fits fetch-request and not fetch-compatible, so there is exactly one answer.
    EXPECT_EQ(Slurp(prefix + ".bash"), "fetch-request\n");
}

// ---------------------------------------------------------------------------
// One contract for every command: whatever fails, the answer keeps its shape
// in every format, and the exit status says the same thing everywhere.

// The shape of a command's answer in the json format.
enum class Shape {
    kPerInput,  // an array, one value per input
    kDecode,    // {"files": [], ..., "error": FAILURE}
    kArray,     // [FAILURE]
    kRequest,   // {"url": null, "body": null, "error": FAILURE}
};

TEST(ToolContract, EveryFailureKeepsTheAnswersShapeInEveryFormat) {
    // Input that is no JSON is used for the commands that read answers, and a list whose second
    // line lacks a word for urls-request.
    const std::string notJson = WriteScratch("not_json.txt", "not json\n");
    const std::string badLine = WriteScratch("bad_entry.txt", "S B T\nS B\n");
    const std::string missing = "/nonexistent/answer.json";
    const struct {
        std::string args;
        std::string stdinFile;
        Shape shape;
        // Per-input commands are given a good URL first and a refused one second, so they count 2.
        // The others answer for the request or document as a whole and count 1.
        std::size_t inputs;  // values in ndjson and rows in text (per-input commands)
    } cases[] = {
        {"key " + Arg(kGood) + " 'no scheme'", "/dev/null", Shape::kPerInput, 2},
        {"object " + Arg(kGood) + " 'x://host/path'", "/dev/null", Shape::kPerInput, 2},
        {"fetch-compatible " + Arg(kGood) + " 'no scheme'", "/dev/null", Shape::kPerInput, 2},
        {"batch-request " + Arg(kGood) + " 'x://ab-c/nothing'", "/dev/null", Shape::kRequest, 1},
        {"fetch-request " + Arg(kGood) + " 'x://ab-c/api/v1/rep?s=a&e=01'", "/dev/null", Shape::kRequest, 1},
        {"urls-request", badLine, Shape::kRequest, 1},
        {"decode batch " + notJson, "/dev/null", Shape::kDecode, 1},
        {"decode fetch " + missing, "/dev/null", Shape::kDecode, 1},
        {"decode urls", notJson, Shape::kDecode, 1},
        {"merge " + notJson, "/dev/null", Shape::kArray, 1},
        {"merge " + missing, "/dev/null", Shape::kArray, 1},
    };
    for (const auto& c : cases) {
        const Outcome json = RunBoth(c.args, c.stdinFile);
        EXPECT_EQ(json.status, 1) << c.args << "\n" << json.err;
        const auto doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << c.args << ": " << json.out;
        // Taken from where the command's shape puts it; from there on all shapes share the same
        // checks, also against the ndjson form.
        nlohmann::json failure;
        switch (c.shape) {
            case Shape::kPerInput:
                ASSERT_TRUE(doc.is_array() && doc.size() == c.inputs) << c.args << ": " << json.out;
                // The good input keeps its ordinary value; the failure concerns the second one
                // alone.
                EXPECT_FALSE(doc[0].contains("error")) << c.args;
                failure = doc[1];
                break;
            case Shape::kDecode:
                ASSERT_TRUE(doc.is_object()) << c.args;
                for (const auto& [name, value] : doc.items()) {
                    // The arrays are still there, empty, so a reader that goes through them needs
                    // no special case for a failure.
                    EXPECT_TRUE(name == "error" || (value.is_array() && value.empty())) << c.args << ": " << name;
                }
                failure = doc["error"];
                break;
            case Shape::kArray:
                ASSERT_TRUE(doc.is_array() && doc.size() == 1) << c.args << ": " << json.out;
                failure = doc[0];
                break;
            case Shape::kRequest:
                ASSERT_TRUE(doc.is_object()) << c.args;
                EXPECT_TRUE(doc["url"].is_null() && doc["body"].is_null()) << c.args << ": " << json.out;
                failure = doc["error"];
                break;
        }
        EXPECT_TRUE(failure.contains("input") && failure.contains("error") && failure.contains("code"))
            << c.args << ": " << failure;
        // ndjson: one value a line, the failure its own line.
        const Outcome ndjson = RunBoth(c.args + " --format ndjson", c.stdinFile);
        EXPECT_EQ(ndjson.status, 1) << c.args;
        const auto lines = SplitLines(ndjson.out);
        ASSERT_EQ(lines.size(), c.inputs) << c.args << ":\n" << ndjson.out;
        // The failure is the same object in both formats, member for member, and it is the last
        // line because the refused input came last.
        EXPECT_EQ(nlohmann::json::parse(lines.back()), failure) << c.args;
        // text: a refused URL keeps its row; a refused document prints none.
        const Outcome text = RunBoth(c.args + " --format text", c.stdinFile);
        EXPECT_EQ(text.status, 1) << c.args;
        if (c.shape != Shape::kPerInput) {
            EXPECT_EQ(text.out, "") << c.args;
        } else if (c.args.rfind("object", 0) != 0) {
            // key and fetch-compatible print one row for each input. object prints a block of
            // several lines instead, which is why its failure is looked for by its words.
            EXPECT_EQ(SplitLines(text.out).size(), c.inputs) << c.args << ":\n" << text.out;
        } else {
            EXPECT_NE(text.out.find("x://host/path\n  error  it has no \"-\""), std::string::npos) << text.out;
        }
    }
}

// ndjson: one record a line for decode and merge too, as for every command.
TEST(ToolContract, DecodeAndMergeWriteOneRecordALine) {
    const struct {
        std::string args;
        std::size_t lines;
        // "url" and "objects" are members of the records themselves. For a fetch answer the test
        // asks for "list", as its lines come from several arrays of the answer.
        const char* member;  // every line has it
    } cases[] = {
        {"decode batch " + Example("batch_answer.json"), 5, "url"},
        {"decode urls " + Example("urls_answer.json"), 2, "url"},
        {"decode fetch " + Example("fetch_answer.json"), 4, "list"},
        {"merge " + Example("batch_answer.json"), 3, "objects"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunBoth(c.args + " --format ndjson");
        ASSERT_EQ(o.status, 0) << c.args << "\n" << o.err;
        const auto lines = SplitLines(o.out);
        EXPECT_EQ(lines.size(), c.lines) << c.args << "\n" << o.out;
        for (const auto& line : lines) {
            const auto value = nlohmann::json::parse(line);
            EXPECT_TRUE(value.is_object() && value.contains(c.member)) << c.args << ": " << line;
        }
    }
}

TEST(ToolContract, TheSameSituationHasTheSameExitStatus) {
    const std::string answer = Example("batch_answer.json");
    // The status is the third column: 0 for success, 1 for a refused input, 2 for a command line
    // that cannot be carried out.
    const struct {
        std::string args;
        std::string stdinFile;
        int status;
    } cases[] = {
        // Nothing on standard input: the per-input commands answer [] ...
        {"key", "/dev/null", 0},
        {"object", "/dev/null", 0},
        {"fetch-compatible", "/dev/null", 0},
        // ... and those that need an input say it is missing.
        {"urls-request", "/dev/null", 2},
        {"fetch-request", "/dev/null", 2},
        {"batch-request", "/dev/null", 2},
        {"decode batch", "/dev/null", 2},
        {"merge", "/dev/null", 2},
        {"download", "/dev/null", 2},
        {"get", "/dev/null", 2},
        // An empty file is an answer, refused.
        {"decode batch " + WriteScratch("empty.json", ""), "/dev/null", 1},
        // Extra arguments are usage errors wherever they go.
        {"help key extra", "/dev/null", 2},
        {"--version extra", "/dev/null", 2},
        {"--help extra", "/dev/null", 2},
        {"decode batch " + answer + " extra", "/dev/null", 2},
        {"help help", "/dev/null", 0},
        // A gap without coalescing is not silently ignored.
        {"merge --no-coalesce --coalesce-gap 5 " + answer, "/dev/null", 2},
        {"download --no-coalesce --coalesce-gap 5 " + answer, "/dev/null", 2},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.args, c.stdinFile);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        // A usage error writes no answer and explains itself in a single line.
        if (c.status == 2) {
            EXPECT_EQ(o.out, "") << c.args;
            EXPECT_EQ(SplitLines(o.err).size(), 1U) << c.args << "\n" << o.err;
        }
    }
    EXPECT_NE(RunTool("help help").out.find("Usage: tavrin help [COMMAND]"), std::string::npos);
    // A closed pipe ends the tool as it ends shell tools: by SIGPIPE (141).
    const std::string big = WriteScratch("many.txt", [] {
        // 200000 lines of 44 bytes make 8800000 bytes. The answer is longer still and cannot fit
        // into a pipe, so the tool is certain to be writing when head has gone.
        std::string text;
        for (int i = 0; i < 200000; ++i) {
            text += std::string(kGood) + "\n";
        }
        return text;
    }());
    // PIPESTATUS is bash's own and holds the status of each part of the pipeline; element 0 is the
    // tool's, where $? would be head's. The backslash before the "$" keeps the outer shell from
    // expanding it.
    const std::string pipe = "bash -c \"'" + std::string(TAVRIN_TOOL) + "' key < '" + big +
                             "' | head -c 10 > /dev/null; exit \\${PIPESTATUS[0]}\"";
    const int raw = std::system(pipe.c_str());
    // 141 is 128 + 13, the number of SIGPIPE.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 141) << raw;
}

TEST(ToolContract, MessagesShowInputsEscapedAndCut) {
    const Outcome control = RunTool("key \"$(printf 'x\\ny\\033[2J\\302\\233')\"");
    EXPECT_EQ(control.status, 1);
    EXPECT_EQ(control.err, "tavrin key: x\\ny\\x1B[2J\\u009B: it lacks \"://\" (E_FAIL (0x80004005))\n");
    // The unknown command's name is an input too, and is shown escaped by the same rule.
    const Outcome command = RunTool("\"$(printf '\\033[2Jkey')\"");
    EXPECT_EQ(command.err.find('\x1b'), std::string::npos) << command.err;
    // A line of 4 MiB: a message of a few hundred bytes, no copy of the line.
    const std::string huge = WriteScratch("huge.txt", "x://" + std::string(4U << 20, 'a') + "\n");
    const Outcome cut = RunTool("key --format text", huge);
    EXPECT_EQ(cut.status, 1);
    // Holds for the whole of standard error, so the long line can appear neither in full nor
    // twice.
    EXPECT_LT(cut.err.size(), 400U) << cut.err.substr(0, 400);
    EXPECT_NE(cut.err.find("... (4194308 bytes in all): it has no \"-\""), std::string::npos) << cut.err.substr(0, 400);
    EXPECT_EQ(cut.out, "-\n");
    // A URL that names a file: the hint to give its lines on standard input.
    const Outcome file = RunTool("key " + Example("access_urls.txt"));
    EXPECT_NE(file.err.find("it names a file"), std::string::npos) << file.err;
}

TEST(ToolContract, EntriesAreOneALineAndABadLineIsNamed) {
    const Outcome o =
        RunBoth("urls-request --body", WriteScratch("entries.txt", "Archive INV-1 PDF extra\nPhotos IMG\n"));
    // The two lines hold four words and two, six in all, which would make two neat triples if the
    // words were simply counted through. The first line must be refused instead.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");  // no body made of words taken across lines
    EXPECT_NE(o.err.find("standard input:1: Archive INV-1 PDF extra: a line holds one entry"), std::string::npos)
        << o.err;
    const Outcome good = RunBoth("urls-request --body", WriteScratch("entries2.txt", "A B C\n\nD E F\n"));
    ASSERT_EQ(good.status, 0) << good.err;
    // The blank line between the two entries is skipped and does not count as an entry without
    // words.
    EXPECT_EQ(nlohmann::json::parse(good.out)["files"].size(), 2U);
    EXPECT_EQ(RunTool("urls-request A B").status, 2);  // arguments: triples
}

TEST(ToolContract, ObjectShowsWhatAURLLeavesOutAlike) {
    const auto j = nlohmann::json::parse(RunBoth("object 'x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t'").out).at(0);
    // This URL has no "f", "fmt" or "e". The members are there with null, so they are always found
    // in the answer; the text form prints "-" for them.
    EXPECT_TRUE(j["filename"].is_null() && j["format"].is_null() && j["element"].is_null()) << j;
    const Outcome text = RunBoth("object --format text 'x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t'");
    EXPECT_NE(text.out.find("  filename    -\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  element     -\n"), std::string::npos) << text.out;
}

// Every command's help and parse errors in the tool's words: no notation of
// the parser, every option with a value says its default.
TEST(ToolContract, OptionsSpeakTheToolsWords) {
    for (const char* command : {"demo", "key", "object", "fetch-compatible", "urls-request", "fetch-request",
                                "batch-request", "decode", "merge", "download", "get"}) {
        const Outcome help = RunTool(std::string("help ") + command);
        ASSERT_EQ(help.status, 0) << command;
        // Words that belong to the option parser's own way of describing types and limits; the
        // help must say such things in its own sentences.
        for (const char* notation : {"UINT", "TEXT", "in [", "=8", "REQUIRED", "Excludes"}) {
            EXPECT_EQ(help.out.find(notation), std::string::npos) << command << ": " << notation << "\n" << help.out;
        }
        // On from the line "Options:" until the next blank line, so indented lines in other parts
        // of the help are not taken for options.
        bool inOptions = false;
        for (const auto& line : SplitLines(help.out)) {
            inOptions = line == "Options:" || (inOptions && !line.empty());
            // "  --name VALUE   words": an option that takes a value.
            if (inOptions && line.rfind("  -", 0) == 0 && line.find("-h,--help") == std::string::npos) {
                // The name runs from the third column to the next blank.
                const auto name = line.substr(2, line.find(' ', 2) - 2);
                // One blank and then a word means that a value follows, as in "  --name VALUE";
                // several blanks mean that the description begins, as for a switch. The size is
                // checked first because both characters are read by position.
                const bool value =
                    line.size() > 3 + name.size() && line[2 + name.size()] == ' ' && line[3 + name.size()] != ' ';
                if (value) {
                    EXPECT_NE(line.find("default"), std::string::npos) << command << ": " << line;
                }
            }
        }
    }
    const struct {
        const char* args;
        const char* words;
    } cases[] = {
        {"download --parallel abc", "tavrin download: --parallel: \"abc\" is not a whole number from 1 to 256"},
        {"download --parallel 300", "--parallel: \"300\" is not a whole number from 1 to 256"},
        {"key --format", "tavrin key: --format needs a value"},
        {"key --format xml", "--format: \"xml\" is not \"json\", \"ndjson\" or \"text\""},
        {"key --frobnicate", "tavrin key: unknown option --frobnicate"},
        {"decode batch a b", "tavrin decode: unexpected argument \"b\""},
        {"download --unicode", "tavrin download: unknown option --unicode"},
        {"download --format text", "--format: \"text\" is not \"json\" or \"ndjson\""},
        {"batch-request --url --body", "cannot be given together"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_NE(o.err.find(c.words), std::string::npos) << c.args << "\n" << o.err;
        // Phrases of the parser's own messages, which must not come through beside the tool's
        // wording.
        for (const char* parser : {"The following", "not in range", "required TEXT", "Value "}) {
            EXPECT_EQ(o.err.find(parser), std::string::npos) << c.args << "\n" << o.err;
        }
    }
}

TEST(ToolContract, TheManPageSaysExitStatusDefaultsAndArguments) {
    const Outcome man = RunTool("--print-man-page");
    ASSERT_EQ(man.status, 0);
    // A heading of more than one word is quoted in roff; unquoted, each word would be an argument
    // of its own.
    EXPECT_NE(man.out.find(".SH \"EXIT STATUS\""), std::string::npos);
    EXPECT_NE(man.out.find(".SH \"RESULT CODES\""), std::string::npos);
    // .nf turns filling off in roff, so its absence before "Output" shows that the paragraph is
    // set as running text.
    EXPECT_EQ(man.out.find(".nf\nOutput"), std::string::npos);  // filled, not preformatted
    EXPECT_NE(man.out.find(".SS \"key [URL...]\""), std::string::npos);
    EXPECT_NE(man.out.find(".SS \"decode KIND [FILE]\""), std::string::npos);
    EXPECT_NE(man.out.find("(default: 8)"), std::string::npos);  // --parallel
    EXPECT_EQ(man.out.find("VALUE"), std::string::npos);
    const Outcome help = RunTool("--help");
    EXPECT_NE(help.out.find("E_INVALIDARG (0x80070057) the input is not of the kind"), std::string::npos);
    // 141 is the status of a tool ended by a closed pipe, which the help has to mention.
    EXPECT_NE(help.out.find("141"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The stand-in service of examples/service, which the README's walk-through
// of get starts: on a free loopback port it answers the batch request for
// its folder's files, and tavrin get through it writes each record's bytes.

// The service, started on a free port of 127.0.0.1 and stopped by its
// process id when the test ends.
class StandInService {
public:
    // Starts the service and returns once it has said where it listens. If any step fails, port_
    // stays 0, which is what a test has to check before it uses the object.
    StandInService(const std::string& folder, const std::string& urlsFile) {
        // Carries the service's standard error to the test. Its standard output, the list of
        // access URLs, goes to urlsFile.
        int err[2];
        if (::pipe(err) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child's standard output is this file, emptied first, so a list left by an
            // earlier run cannot be mistaken for the new one.
            const int out = ::open(urlsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err[1], 2);
            ::close(err[0]);
            ::close(err[1]);
            ::execl(TAVRIN_STAND_IN_SERVICE, "stand_in_service", "--port", "0", folder.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        // "serving FOLDER on http://127.0.0.1:PORT": within ten seconds.
        std::string said;
        // Waits for the last words of the sentence and not for the address alone, so the digits of
        // the port have all arrived when they are read.
        if (ReadUntil(err[0], said, "(Ctrl-C ends it)\n")) {
            const auto at = said.find("http://127.0.0.1:");
            // atoi stops at the first character that is no digit, so the rest of the sentence does
            // no harm.
            port_ = std::atoi(said.c_str() + at + std::strlen("http://127.0.0.1:"));
        }
        // Kept whether or not the service came up, so that a test can show it as the reason for a
        // failure.
        said_ = said;
        ::close(err[0]);
    }
    // Stops the service on each way out of a test, also when an ASSERT leaves it early.
    ~StandInService() { Stop(); }
    // The object owns the process; a copy would stop and wait for the same process id a second
    // time.
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const { return port_; }
    const std::string& said() const { return said_; }
    // Ends the service (SIGTERM, then waits for it); how it ended.
    int Stop() {
        // The test matters: a pid_ of -1, as after a failed fork or an earlier Stop, would make
        // kill signal every process that the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status_, 0);
            // Makes a second call do nothing but return the status kept from the first, so a test
            // can call Stop itself and leave the destructor nothing to do.
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = 0;
    std::string said_;
};

// One HTTP/1.1 exchange with 127.0.0.1:port, read to the end of the
// connection (the service closes each one), in at most ten seconds.
std::string Exchange(int port, const std::string& request) {
    // SOCK_CLOEXEC keeps the socket from being inherited by programs that the tests start later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    // If the connection or the sending fails, the answer stays empty, and the caller's check of
    // the status line reports it. MSG_NOSIGNAL makes a closed connection an error of send instead
    // of a SIGPIPE that would end the test program.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        ReadUntil(fd, answer, "");
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return answer;
}

TEST(ToolExample, TheStandInServiceAnswersTheBatchRequestAndServesGet) {
    namespace fs = std::filesystem;
    const std::string dir = Scratch("stand_in");
    fs::remove_all(dir);
    // Only the folder "served" is given to the service; dir itself also holds what must stay
    // outside it and the results of get.
    fs::create_directories(dir + "/served");
    std::string data;
    // The text counts upwards, so bytes taken from a wrong offset differ from those expected.
    // 50000 bytes make three pieces of 16384, together 49152, and a last one of 848.
    for (int i = 0; data.size() < 50000; ++i) {
        data += "byte " + std::to_string(i) + ";";
    }
    data.resize(50000);
    // The names serve as ids too. The one with blanks and "&" has to be encoded in a URL and
    // decoded again on the way to the file.
    const std::map<std::string, std::string> files = {
        {"data.bin", data}, {"notes.txt", "a short note\n"}, {"a b&c.txt", "a name to encode\n"}};
    for (const auto& [name, content] : files) {
        std::ofstream(dir + "/served/" + name, std::ios::binary) << content;
    }
    // Three things the service must leave out: a file beside the folder, a hidden file in it, and
    // a link in it that leads to the file outside.
    std::ofstream(dir + "/outside.txt") << "not served\n";
    std::ofstream(dir + "/served/.hidden") << "not served\n";
    fs::create_symlink(dir + "/outside.txt", dir + "/served/link.txt");

    StandInService service(dir + "/served", dir + "/urls.txt");
    // Without a port nothing below can work; what the service said is printed to explain why.
    ASSERT_GT(service.port(), 0) << service.said();
    // The access URLs: each file whole, and data.bin's four pieces of 16384
    // bytes; nothing of the hidden file or the link.
    const auto urls = SplitLines(Slurp(dir + "/urls.txt"));
    // Three files whole and four pieces of data.bin: 3 + 4 = 7.
    ASSERT_EQ(urls.size(), 7U) << Slurp(dir + "/urls.txt");
    for (const auto& url : urls) {
        EXPECT_EQ(
            url.rfind("http://127.0.0.1:" + std::to_string(service.port()) + "/stand-in/api/v1/rep?s=files&id=", 0), 0U)
            << url;
        EXPECT_EQ(url.find("link"), std::string::npos) << url;
        EXPECT_EQ(url.find("hidden"), std::string::npos) << url;
    }
    // Reading the list with the tool's own key command checks each URL against the library's
    // rules.
    EXPECT_EQ(RunTool("key", dir + "/urls.txt").status, 0);  // every one an access URL

    // The batch request: a record for each entry that names a file or piece.
    const std::string body =
        R"({"files":[{"source":"files","boid":"data.bin","element":2,"version":"1","type":"piece"},)"
        R"({"boid":"link.txt"},{"boid":"..%2Foutside.txt"},{"boid":"data.bin","element":4},)"
        R"({"source":"files","boid":"a%20b%26c.txt","version":"1","type":"file"}]})";
    const std::string answer = Exchange(service.port(),
                                        "POST /stand-in/api/v1/reps HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << answer;
    // The JSON begins after the blank line that ends the head, hence the 4 for its two line ends.
    const auto records = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["files"];
    // Of the five entries two give records. The link, the path that leads out of the folder and
    // element 4 are left out without an error; data.bin has the elements 0 to 3.
    ASSERT_EQ(records.size(), 2U) << answer;
    EXPECT_EQ(records[0]["element"], 2);
    // Element 2 begins at 2 * 16384 = 32768 and ends at 49151, the byte before the next piece.
    EXPECT_EQ(records[0]["headers"][0]["value"], "bytes=32768-49151");
    EXPECT_EQ(records[1]["filename"], "a b&c.txt");
    // A file asked for whole needs no Range, so its headers are an empty array, not a missing
    // member.
    EXPECT_TRUE(records[1]["headers"].empty());
    const std::string fileURL = records[0]["url"];
    // Only the path from "/files/" on is sent, as a request line wants it. Byte 60000 lies past
    // the end of the 50000, so the range cannot be served and the answer is 416.
    EXPECT_EQ(Exchange(service.port(), "GET " + fileURL.substr(fileURL.find("/files/")) +
                                           " HTTP/1.1\r\nHost: x\r\nRange: bytes=60000-\r\n\r\n")
                  .rfind("HTTP/1.1 416 ", 0),
              0U);

    // get through it: every URL, and pieces 0 and 2 alone (a gap between
    // them: asked for in one request of two ranges).
    std::string pieces;
    for (const auto& url : urls) {
        // The "&" on both sides keeps the match to exactly the elements 0 and 2.
        if (url.find("&e=0&") != std::string::npos || url.find("&e=2&") != std::string::npos) {
            pieces += url + "\n";
        }
    }
    const std::string someURLs = WriteScratch("stand_in_some.txt", pieces);
    // The number of URLs also names the output folder, got_7 or got_2, so the second run cannot
    // find files left by the first.
    for (const auto& [list, count] : {std::pair{dir + "/urls.txt", urls.size()}, std::pair{someURLs, std::size_t{2}}}) {
        const std::string out = dir + "/got_" + std::to_string(count);
        const Outcome got = RunTool("get --no-sync -q -o '" + out + "'", list);
        ASSERT_EQ(got.status, 0) << got.err << got.out;
        const auto summary = nlohmann::json::parse(got.out);
        // The URLs in the order they were given, to be looked up by each record's index.
        const auto taken = SplitLines(Slurp(list));
        ASSERT_EQ(summary["records"].size(), count) << got.out;
        if (count == 2) {
            EXPECT_EQ(summary["requests"], 1) << got.out;  // one request, a part for each piece
        }
        for (const auto& record : summary["records"]) {
            // Goes by the record's own index, so the check does not depend on the order in which
            // the summary lists the records.
            const std::string url = taken.at(record["index"].get<std::size_t>());
            // The id is what stands between "id=" and the next "&", still encoded. Only one of the
            // names needs decoding, so it is mapped by hand in the next line.
            const auto id = url.substr(url.find("id=") + 3, url.find('&', url.find("id=")) - url.find("id=") - 3);
            const std::string name = id == "a%20b%26c.txt" ? "a b&c.txt" : id;
            std::string want = files.at(name);
            if (url.find("&e=") != std::string::npos) {
                // stoul stops at the "&" after the digits. Piece k is the 16384 bytes from k *
                // 16384; for the last one substr stops at the end of the file and gives 848.
                const std::size_t k = std::stoul(url.substr(url.find("&e=") + 3));
                want = want.substr(k * 16384, 16384);
            }
            EXPECT_EQ(Slurp(record["file"]), want) << url;
            if (name == "a b&c.txt") {
                // The service's texts keep the access URL's escapes: the
                // name shows what they stand for, and its extension.
                EXPECT_EQ(record["file"], out + "/files_a b&c.txt_file_v1.txt");
            }
        }
    }
    // Stopped here and not in the destructor, because the test wants to see how the service ended:
    // by the SIGTERM itself and not by a crash or an early exit.
    const int status = service.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
