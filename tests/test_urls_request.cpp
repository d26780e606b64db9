// The URLs request: its body and the decoding of its answer.
#include "support.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "urls_request/urls_answer.h"

namespace {

// Checks, once for each string type in StringTypes, how a list of entries becomes the JSON body of
// a request and how the text of an answer becomes records. Rows of UTF-8 text go through Make into
// the string type under test, and results come back through Utf8, so one table of expected texts
// serves every type. Outputs are often preset, so that a check can tell an untouched, a replaced
// and an extended value apart. The last test compares the decoder's token paths with its byte
// walk.
template <class T>
class UrlsRequest : public ::testing::Test {};
TYPED_TEST_SUITE(UrlsRequest, StringTypes);

// Fills each entry by position: source, then boid, then type. T cannot be deduced from rows, so
// callers have to name it, as in Entries<T>(rows).
template <class T>
std::vector<typename TavrinURLServices<T>::RequestedDerivedObject> Entries(
    const std::vector<std::array<std::string, 3>>& rows) {
    std::vector<typename TavrinURLServices<T>::RequestedDerivedObject> out;
    for (const auto& r : rows) {
        out.push_back({Make<T>(r[0]), Make<T>(r[1]), Make<T>(r[2])});
    }
    return out;
}

TYPED_TEST(UrlsRequest, BodyTexts) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    struct Case {
        std::vector<std::array<std::string, 3>> rows;
        bool fallback;
        const char* body;
    };
    // The comparison is of exact text, blanks included: a comma and a blank part members and
    // entries, and only the colon after fallback is followed by a blank. With fallback false that
    // member is left out, not written as false.
    const Case cases[] = {
        {{{"a", "b", "c"}}, false, R"({"files":[{"source":"a", "boid":"b", "type":"c"}]})"},
        {{{"a", "b", "c"}}, true, R"({"files":[{"source":"a", "boid":"b", "type":"c"}], "fallback": true})"},
        {{{"s1", "B1", "T1"}, {"s2", "B2", "T2"}, {"S3", "", ""}},
         false,
         R"({"files":[{"source":"s1", "boid":"B1", "type":"T1"}, {"source":"s2", "boid":"B2", "type":"T2"}, )"
         R"({"source":"S3", "boid":"", "type":""}]})"},
        // Values are escaped: a boid cannot add members.
        {{{"a", "B1\", \"type\":\"X", "c\\d\n"}},
         false,
         R"({"files":[{"source":"a", "boid":"B1\", \"type\":\"X", "type":"c\\d\n"}]})"},
    };
    for (const Case& c : cases) {
        // The old text shows that a successful call replaces body and does not append to it.
        T body = Make<T>("old");
        typename S::URLsRequestOptions options;
        options.fallback = c.fallback;
        EXPECT_EQ(S::CreateURLsRequestBody(Entries<T>(c.rows), body, options), tavrin::kOk);
        EXPECT_EQ(Utf8(body), c.body);
    }
    // An empty list is refused, and body keeps its former text.
    T body = Make<T>("old");
    EXPECT_EQ(S::CreateURLsRequestBody({}, body, S::kDefaultRequestOptions), tavrin::kInvalidArg);
    EXPECT_EQ(Utf8(body), "old");
}

TYPED_TEST(UrlsRequest, BodyReadsBackThroughAJSONParser) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // Each row holds text that plain copying would break: control characters need escapes, the
    // four-byte character takes a surrogate pair in UTF-16, and the last value would open a second
    // entry if its quotes were copied unescaped.
    const std::vector<std::array<std::string, 3>> rows = {
        {"q\"uote", "back\\slash", "ctl\x01\x1f\t"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "{\"}]", "\"},{\"source\":\"x"},
    };
    T body;
    ASSERT_EQ(S::CreateURLsRequestBody(Entries<T>(rows), body, S::kDefaultRequestOptions), tavrin::kOk);
    // parse throws on malformed JSON, which fails the test before any value is compared.
    const auto parsed = nlohmann::json::parse(Utf8(body));
    // Has to hold before the loop: parsed is const, and indexing a const array past its end is
    // undefined.
    ASSERT_EQ(parsed["files"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(parsed["files"][i]["source"], rows[i][0]);
        EXPECT_EQ(parsed["files"][i]["boid"], rows[i][1]);
        EXPECT_EQ(parsed["files"][i]["type"], rows[i][2]);
    }
}

// The URLs request refuses only an empty list; its decoder says why an
// answer is refused.
TYPED_TEST(UrlsRequest, Diagnostics) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    T body = Make<T>("old");
    // Filled with values that the refusal must overwrite: a reason of kAnswerCut or an index of 1
    // would show up below if left over.
    tavrin::Diagnostic d{tavrin::kOk, Reason::kAnswerCut, 1, 1};
    EXPECT_EQ(S::CreateURLsRequestBody({}, body, S::kDefaultRequestOptions, d), tavrin::kInvalidArg);
    EXPECT_EQ(d.result, tavrin::kInvalidArg);
    EXPECT_EQ(d.reason, Reason::kEmptyList);
    EXPECT_EQ(d.index, tavrin::kNoIndex);
    EXPECT_EQ(Utf8(body), "old");
    // d still holds the refusal, so this also checks that success resets result and reason.
    EXPECT_EQ(S::CreateURLsRequestBody(Entries<T>({{"s", "b", "t"}}), body, S::kDefaultRequestOptions, d), tavrin::kOk);
    EXPECT_EQ(d.result, tavrin::kOk);
    EXPECT_EQ(d.reason, Reason::kNone);

    struct Case {
        std::string answer;
        long result;
        Reason reason;
        // Offset of the fault in the answer, or kNoIndex. The tab case gives 1, the quote after
        // the tab at 0. The cut case gives 21, the length of its text: the closing brace is
        // missing after characters 0 to 20.
        std::size_t position;
    };
    const Case cases[] = {
        {R"({"urls":[{"url":"u"}]})", tavrin::kOk, Reason::kNone, tavrin::kNoIndex},
        {"\t\"urls\"", tavrin::kInvalidArg, Reason::kNotAnObject, 1},
        {R"({"files":[{"url":"u"}]})", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},
        {R"({"urls":[{"url":"u"}])", tavrin::kFail, Reason::kAnswerCut, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Both overloads decode the same answer into lists of their own; the one with a diagnostic
        // must return the same result and as many records.
        std::vector<typename S::URLOnObject> records, plain;
        const long r = S::DecodeURLsRequestAnswer(Make<T>(c.answer), records, d);
        EXPECT_EQ(r, S::DecodeURLsRequestAnswer(Make<T>(c.answer), plain));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(records.size(), plain.size());
    }
}

TYPED_TEST(UrlsRequest, AnswerDecoding) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    struct Case {
        const char* answer;
        long result;
        // The url of each record expected to be added, in order. One empty string stands for a
        // record without a url, an empty list for no record.
        std::vector<std::string> urls;
    };
    // Text that does not start an object is kInvalidArg; an object without a top-level urls array
    // is kFail. Elements are read up to the first that is not an object, so "b" keeps "c" out.
    // derivedVersion alone makes no record, while a boid does, even beside a source that is a
    // number.
    const Case cases[] = {
        {"", tavrin::kInvalidArg, {}},
        {" ", tavrin::kInvalidArg, {}},
        {R"([{"url":"u"}])", tavrin::kInvalidArg, {}},
        {R"(error)", tavrin::kInvalidArg, {}},
        {R"({"urls":[]})", tavrin::kOk, {}},
        {" \r\n\t{\"urls\":[{\"url\":\"u\"}]}", tavrin::kOk, {"u"}},
        {R"({"other":1})", tavrin::kFail, {}},
        {R"({"urls":{}})", tavrin::kFail, {}},
        {R"({"x":{"urls":[{"url":"u"}]}})", tavrin::kFail, {}},
        {R"({"urls":[{"derivedVersion":"2"}]})", tavrin::kOk, {}},
        {R"({"urls":[{"url":"a"},"b",{"url":"c"}]})", tavrin::kOk, {"a"}},
        {R"({"urls":[{"source":5,"boid":"B"}]})", tavrin::kOk, {""}},
        {R"({"urls":[{"url":"u"},{"url":"v"})", tavrin::kFail, {}},  // cut answer
    };
    for (const Case& c : cases) {
        // One record is already there: decoding has to append after it, and on failure leave the
        // list as it was.
        std::vector<typename S::URLOnObject> out(1);
        out[0].url = Make<T>("kept");
        EXPECT_EQ(S::DecodeURLsRequestAnswer(Make<T>(c.answer), out), c.result) << c.answer;
        // Stops here on a wrong count, as the loop below reads out[i + 1] unchecked.
        ASSERT_EQ(out.size(), c.urls.size() + 1) << c.answer;
        EXPECT_EQ(Utf8(out[0].url), "kept");
        for (std::size_t i = 0; i < c.urls.size(); ++i) {
            EXPECT_EQ(Utf8(out[i + 1].url), c.urls[i]) << c.answer;
        }
    }
}

TYPED_TEST(UrlsRequest, AnswerFillsEveryField) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // The nested url "no" checks that a member of an inner object does not overwrite the record's
    // own url, "u1".
    const T answer = Make<T>(R"({"urls":[{"source":"s1","boid":"B1","type":"T1","derivedVersion":"2","url":"u1",
        "filename":"f","format":"fm","version":"v","element":3,"extra":{"url":"no"}},
        {"boid":"B2","element":"4"}]})");
    std::vector<typename S::URLOnObject> out;
    ASSERT_EQ(S::DecodeURLsRequestAnswer(answer, out), tavrin::kOk);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(Utf8(out[0].source), "s1");
    EXPECT_EQ(Utf8(out[0].boid), "B1");
    EXPECT_EQ(Utf8(out[0].filename), "f");
    EXPECT_EQ(Utf8(out[0].format), "fm");
    EXPECT_EQ(Utf8(out[0].version), "v");
    EXPECT_EQ(Utf8(out[0].type), "T1");
    EXPECT_EQ(out[0].element, 3U);
    EXPECT_EQ(Utf8(out[0].derivedVersion), "2");
    EXPECT_EQ(Utf8(out[0].url), "u1");
    EXPECT_EQ(Utf8(out[1].boid), "B2");
    EXPECT_FALSE(out[1].element.has_value());  // a string is not a number
}

// The walk on the tokens of every available path reads URLs answers as the
// byte walk does: the example answer cut at every length and garbled with
// brackets, quotes and backslashes.
TYPED_TEST(UrlsRequest, TokenPathsReadAsTheByteWalk) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::detail::ScanPath;
    const std::string sample = ReadExample("urls_answer.json");
    // An empty sample would leave the comparisons below with next to nothing to compare.
    ASSERT_FALSE(sample.empty());
    const std::vector<std::string> answers = CutAndGarbled(sample, 3, 1500, 22);
    // Flattens the result code and the records into one string, so that a single comparison covers
    // both; "-" keeps a missing element apart from 0. Without a path it runs the byte walk.
    const auto decode = [](const std::string& answer, std::optional<ScanPath> path) {
        std::vector<typename S::URLOnObject> urls;
        std::string out = std::to_string(tavrin::detail::DecodeURLsAnswerOn(Make<T>(answer), urls, path));
        for (const auto& u : urls) {
            out += "|" + Utf8(u.source) + "," + Utf8(u.boid) + "," + Utf8(u.filename) + "," + Utf8(u.url) + "," +
                   Utf8(u.derivedVersion) + "," + (u.element ? std::to_string(*u.element) : "-");
        }
        return out;
    };
    for (const std::string& answer : answers) {
        const std::string bytes = decode(answer, std::nullopt);
        // Paths that are not available are skipped, so a run may compare fewer than three.
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            if (tavrin::detail::Available(path)) {
                ASSERT_EQ(decode(answer, path), bytes) << static_cast<int>(path) << " " << answer;
            }
        }
    }
}

}  // namespace
