// The fetch request and the decoding of its answer.
#include "support.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fetch/fetch_answer.h"

namespace {

// Runs the fetch request builder and the answer decoders of TavrinURLServices once for each string
// type in StringTypes, mostly from tables of inputs and literal results. Text goes in through Make
// or MakeAll and comes back through Utf8, so the same UTF-8 literals serve every string type.
// Requests are checked as exact text, then through an independent JSON parser, then for their
// Diagnostic. Answers are checked by result code, by the number of entries added and by field
// values, and at the end by comparing the token walk with the byte walk. Several tests preset the
// outputs, because what a refused call leaves behind is also checked.
template <class T>
class Fetch : public ::testing::Test {};
TYPED_TEST_SUITE(Fetch, StringTypes);

// The builder keeps what stands before "api/v1/rep" and puts "api/v1/fetch" after it, so the
// "/store/" part of the path has to survive into the request URL.
const std::string kP = "https://eu-1.example/store/";

// One call of the builder with its expected outcome. The two lists are paired by position, so
// lists of different lengths are refused instead of being cut to the shorter one.
struct RequestCase {
    std::vector<std::string> urls;
    std::vector<std::string> ids;
    // Zero leaves "splitTargetedSize" out of the body. The largest value used,
    // 18446744073709551615, fills 64 bits and would come out as -1 if it were printed as a signed
    // number.
    unsigned long long split;
    // A false flag is left out of the body, not written as false, so a row with 0, false, false
    // ends right after the files array.
    bool allowPartial;
    bool checkVersion;
    long result;
    // A borrowed pointer: the successful rows point into the buffer of fetchURL, so that string
    // must outlive the table and stay unchanged while it is used.
    const char* url;   // expected request URL ("old" when untouched)
    const char* body;  // expected body ("old" when untouched)
};

TYPED_TEST(Fetch, RequestTexts) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // The pair t=A does not show up in the expected bodies, while s, id, v and type turn into
    // source, boid, version and type in the order of the query.
    const std::string u1 = kP + "api/v1/rep?t=A&s=B&id=C&v=D&type=E";
    const std::string fetchURL = kP + "api/v1/fetch";
    // Bodies are compared as whole strings, so spacing and member order count. In the second row
    // the server comes from the first URL although the other names a different host, "sgn=ab==" is
    // split at its first "=" only, and the repeated s gives "source" twice. The element is written
    // without quotes, so its text has to be a valid JSON number: 4 passes, while 007, an empty
    // value and a value that carries further JSON text are refused.
    const RequestCase cases[] = {
        {{u1},
         {"K1"},
         1000,
         true,
         false,
         tavrin::kOk,
         fetchURL.c_str(),
         R"({"files":[{"source":"B", "boid":"C", "version":"D", "type":"E", "correlationID":"K1"}], )"
         R"("splitTargetedSize": 1000, "allowPartial": true})"},
        {{u1, "x://other-1/api/v1/rep?e=4&ts=1&sgn=ab==&s=S&s=S2"},
         {"K1", ""},
         18446744073709551615ULL,
         true,
         true,
         tavrin::kOk,
         fetchURL.c_str(),
         R"({"files":[{"source":"B", "boid":"C", "version":"D", "type":"E", "correlationID":"K1"}, )"
         R"({"element":4, "timestamp":"1", "signature":"ab==", "source":"S", "source":"S2", "correlationID":""}], )"
         R"("splitTargetedSize": 18446744073709551615, "allowPartial": true, "checkVersion": true})"},
        // A URL whose query gives no field carries its correlation ID alone.
        {{kP + "api/v1/rep?t=A&x=1&&", kP + "api/v1/rep?"},
         {"K1", "K2"},
         0,
         false,
         false,
         tavrin::kOk,
         fetchURL.c_str(),
         R"({"files":[{"correlationID":"K1"}, {"correlationID":"K2"}]})"},
        // Empty access URLs keep their places; the server comes from the first non-empty one.
        {{"", u1},
         {"K0", "K1"},
         0,
         false,
         false,
         tavrin::kOk,
         fetchURL.c_str(),
         R"({"files":[{}, {"source":"B", "boid":"C", "version":"D", "type":"E", "correlationID":"K1"}]})"},
        {{}, {}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
        {{u1, u1}, {"K1"}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
        // No server to send to.
        {{""}, {"K1"}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
        // All or nothing.
        {{u1, "x://h-1/no-marker"}, {"K1", "K2"}, 0, false, false, tavrin::kFail, "old", "old"},
        {{kP + "api/v1/rep?s=B&e=007"}, {"K1"}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
        {{kP + "api/v1/rep?s=B&e=3, \"boid\":\"X"}, {"K1"}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
        {{kP + "api/v1/rep?s=B&e="}, {"K1"}, 0, false, false, tavrin::kInvalidArg, "old", "old"},
    };
    for (const RequestCase& c : cases) {
        // Presetting both outputs makes a partial write visible: a refused request must leave
        // "old" in each, even when an earlier URL in the list was good.
        T url = Make<T>("old");
        T body = Make<T>("old");
        typename S::FetchOptions options;
        options.splitTargetedSize = c.split;
        options.allowPartial = c.allowPartial;
        options.checkVersion = c.checkVersion;
        EXPECT_EQ(S::CreateFetchURLAndBody(MakeAll<T>(c.urls), MakeAll<T>(c.ids), url, body, options), c.result)
            << c.body;
        EXPECT_EQ(Utf8(url), c.url);
        EXPECT_EQ(Utf8(body), c.body);
    }
}

TYPED_TEST(Fetch, RequestValuesReadBackThroughAJSONParser) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // Both IDs hold characters that JSON must escape: quotes and a backslash, a tab and a control
    // character. The space after \x02 is needed, since "c", "a" and "f" are hex digits and would
    // otherwise become part of the escape.
    const std::vector<std::string> ids = {"K\"}, {\"source\":\"x", "\\\t\x02 caf\xC3\xA9"};
    // The id value of the first URL reads like the end of a string followed by a new "type"
    // member; it must stay one value. The v value is a single control character.
    const std::vector<std::string> urls = {
        kP + "api/v1/rep?s=a\"b&id=B1\", \"type\":\"X&v=\x01&type={}",
        kP + "api/v1/rep?s=\\&f=%22&e=0",
    };
    T url;
    T body;
    // An ASSERT, because the parser below has nothing to read when no body was built.
    ASSERT_EQ(S::CreateFetchURLAndBody(MakeAll<T>(urls), MakeAll<T>(ids), url, body, S::kDefaultFetchOptions),
              tavrin::kOk);
    // The parser throws on malformed JSON, which also fails the test, so the body is proved well
    // formed before its values are looked at.
    const auto parsed = nlohmann::json::parse(Utf8(body));
    const auto& files = parsed.at("files");
    ASSERT_EQ(files.size(), 2U);
    // Four query fields and the correlation ID. A parsed object holds one entry per name, so this
    // count alone would not reveal a second "type"; the checks of boid and type below do that.
    EXPECT_EQ(files[0].size(), 5U);
    EXPECT_EQ(files[0]["source"], "a\"b");
    EXPECT_EQ(files[0]["boid"], "B1\", \"type\":\"X");
    EXPECT_EQ(files[0]["version"], "\x01");
    EXPECT_EQ(files[0]["type"], "{}");
    EXPECT_EQ(files[0]["correlationID"], ids[0]);
    EXPECT_EQ(files[1]["source"], "\\");
    EXPECT_EQ(files[1]["filename"], "%22");  // no percent-decoding
    // Compared as a number, so an element written as the string "0" would fail here. A lone zero
    // is valid, unlike the 007 refused above.
    EXPECT_EQ(files[1]["element"], 0);
    EXPECT_EQ(files[1]["correlationID"], ids[1]);
}

// The fetch builder's own refusals, and the first URL refused, named by the
// Diagnostic; the outputs stay as they were.
TYPED_TEST(Fetch, RequestDiagnosticNamesTheURLRefused) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    const std::string good = kP + "api/v1/rep?s=a&id=b&v=1&type=t";
    // The refused value stands in the middle of the query, with good pairs on both sides, so the
    // reported position cannot simply be the start or the end of the URL.
    const std::string bad = kP + "api/v1/rep?s=a&e=1.5&id=b&v=1&type=t";
    struct Case {
        std::vector<std::string> urls;
        std::vector<std::string> ids;
        long result;
        Reason reason;
        // The place in the URL list, counted from 0. It stays kNoIndex when the lists as a whole
        // are refused, or when no URL names a server.
        std::size_t index;
        // The offset inside the refused URL where the bad value starts. For bad that is 27
        // characters of kP, 11 of "api/v1/rep?", 4 of "s=a&" and 2 of "e=", so 44. A missing
        // marker has no such place and gives kNoIndex although the index is known.
        std::size_t position;
    };
    const Case cases[] = {
        {{good}, {"c"}, tavrin::kOk, Reason::kNone, tavrin::kNoIndex, tavrin::kNoIndex},
        {{}, {}, tavrin::kInvalidArg, Reason::kEmptyList, tavrin::kNoIndex, tavrin::kNoIndex},
        {{good}, {}, tavrin::kInvalidArg, Reason::kListSizesDiffer, tavrin::kNoIndex, tavrin::kNoIndex},
        {{good}, {"c", "d"}, tavrin::kInvalidArg, Reason::kListSizesDiffer, tavrin::kNoIndex, tavrin::kNoIndex},
        {{""}, {"c"}, tavrin::kInvalidArg, Reason::kNoServer, tavrin::kNoIndex, tavrin::kNoIndex},
        {{good, "x://a-b/rep?s=a"}, {"c", "d"}, tavrin::kFail, Reason::kNoMarker, 1, tavrin::kNoIndex},
        {{good, bad}, {"c", "d"}, tavrin::kInvalidArg, Reason::kBadRequestElement, 1, bad.find("1.5")},
    };
    for (const Case& c : cases) {
        // back() on an empty vector is undefined, so the row without URLs needs its own label.
        SCOPED_TRACE(c.urls.empty() ? std::string("(none)") : c.urls.back());
        const std::vector<T> urls = MakeAll<T>(c.urls), ids = MakeAll<T>(c.ids);
        T url = Make<T>("old"), body = Make<T>("old");
        // Copied before the first call, so both overloads start from the same preset text.
        T plainURL = url, plainBody = body;
        // Preset to values that no row expects, so a field the builder forgets to set shows up, on
        // success as well as on refusal.
        tavrin::Diagnostic d{tavrin::kFalse, Reason::kAnswerCut, 7, 7};
        const long r = S::CreateFetchURLAndBody(urls, ids, url, body, S::kDefaultFetchOptions, d);
        // The overload without a Diagnostic must give the same result and the same outputs; asking
        // for the reason may not change the outcome.
        EXPECT_EQ(r, S::CreateFetchURLAndBody(urls, ids, plainURL, plainBody, S::kDefaultFetchOptions));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.index, c.index);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(Utf8(url), Utf8(plainURL));
        EXPECT_EQ(Utf8(body), Utf8(plainBody));
        EXPECT_EQ(Utf8(url), tavrin::Failed(r) ? "old" : kP + "api/v1/fetch");
    }
}

// Both fetch decoders say why an answer is refused; none of the three arrays
// is what "no array" means here.
TYPED_TEST(Fetch, AnswerDiagnosticSaysWhyItIsRefused) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    struct Case {
        std::string answer;
        long result;
        Reason reason;
        std::size_t position;
    };
    // An empty array is enough for success, while an object with none of the known arrays fails.
    // In the last row the array is complete but the closing brace is missing: the text is 44
    // characters long, and the position reported is that end, 44.
    const Case cases[] = {
        {R"({"filesNotFound":[]})", tavrin::kOk, Reason::kNone, tavrin::kNoIndex},
        {R"({"inaccurateFiles":[]})", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},  // for the first overload
        {"x", tavrin::kInvalidArg, Reason::kNotAnObject, 0},
        {R"({"files":[]})", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},
        {R"({"ticketWrappers":[{"url":"u","ticket":"t"}])", tavrin::kFail, Reason::kAnswerCut, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const T answer = Make<T>(c.answer);
        std::vector<typename S::OrvelMedia> medias, plainMedias;
        std::vector<typename S::FetchObject> objects, plainObjects;
        std::vector<typename S::InaccurateObject> inaccurate, plainInaccurate;
        // Again preset to values that no row expects, so success has to clear the Diagnostic too.
        tavrin::Diagnostic d{tavrin::kFalse, Reason::kNoServer, 1, 1};
        const long r = S::DecodeFetchAnswer(answer, medias, objects, d);
        EXPECT_EQ(r, S::DecodeFetchAnswer(answer, plainMedias, plainObjects));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.index, tavrin::kNoIndex);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(medias.size(), plainMedias.size());
        // With the inaccurate files, an answer holding only them is read.
        const bool onlyInaccurate = c.answer.find("inaccurateFiles") != std::string::npos;
        // The same Diagnostic is used again without a reset. For the row with only inaccurate
        // files it still holds kFail and kNoArray from the first call, and must now turn to kOk
        // and kNone.
        const long all = S::DecodeFetchAnswer(answer, medias, objects, inaccurate, d);
        EXPECT_EQ(all, S::DecodeFetchAnswer(answer, plainMedias, plainObjects, plainInaccurate));
        EXPECT_EQ(all, onlyInaccurate ? tavrin::kOk : c.result);
        EXPECT_EQ(d.result, all);
        EXPECT_EQ(d.reason, onlyInaccurate ? Reason::kNone : c.reason);
    }
}

TYPED_TEST(Fetch, AnswerDecoding) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    struct Case {
        const char* answer;
        long result2;  // the overload without inaccurate files
        long result3;
        // Entries added by the call, not final sizes; the vectors already hold one entry each.
        std::size_t medias, objects, inaccurate;
    };
    // Leading blanks are skipped, but a blank text alone is an invalid argument. An array name
    // counts only at the top level and only with an array as its value. A media without a url is
    // still added, whereas a filesNotFound entry with just a correlation ID and a reason adds no
    // object, though the answer is accepted; one with a boid or an element does add one.
    const Case cases[] = {
        {"", tavrin::kInvalidArg, tavrin::kInvalidArg, 0, 0, 0},
        {" ", tavrin::kInvalidArg, tavrin::kInvalidArg, 0, 0, 0},
        {"  {\"ticketWrappers\":[]}", tavrin::kOk, tavrin::kOk, 0, 0, 0},
        {R"({"other":1})", tavrin::kFail, tavrin::kFail, 0, 0, 0},
        {R"({"inaccurateFiles":[{"boid":"b"}]})", tavrin::kFail, tavrin::kOk, 0, 0, 1},
        {R"({"ticketWrappers":{"url":"u"}})", tavrin::kFail, tavrin::kFail, 0, 0, 0},
        {R"({"ticketWrappers":[{"ticket":"t"}]})", tavrin::kOk, tavrin::kOk, 1, 0, 0},
        {R"({"filesNotFound":[{"correlationID":"c","emptyReason":"r"}]})", tavrin::kOk, tavrin::kOk, 0, 0, 0},
        {R"({"x":{"ticketWrappers":[{"url":"u"}]}})", tavrin::kFail, tavrin::kFail, 0, 0, 0},
        {R"({"ticketWrappers":[{"url":"u"}],"filesNotFound":[{"boid":"b"},{"element":1}]})", tavrin::kOk, tavrin::kOk,
         1, 2, 0},
    };
    for (const Case& c : cases) {
        // One entry is already there in each vector, which shows that decoding appends: a decoder
        // that cleared its outputs would miss every size by one.
        std::vector<typename S::OrvelMedia> medias(1);
        std::vector<typename S::FetchObject> objects(1);
        std::vector<typename S::InaccurateObject> inaccurate(1);
        EXPECT_EQ(S::DecodeFetchAnswer(Make<T>(c.answer), medias, objects), c.result2) << c.answer;
        EXPECT_EQ(medias.size(), 1 + c.medias) << c.answer;
        EXPECT_EQ(objects.size(), 1 + c.objects) << c.answer;
        // Back to one entry, so the second overload is counted from the same start. The inaccurate
        // vector was not passed to the first call and needs no reset.
        medias.resize(1);
        objects.resize(1);
        EXPECT_EQ(S::DecodeFetchAnswer(Make<T>(c.answer), medias, objects, inaccurate), c.result3) << c.answer;
        EXPECT_EQ(medias.size(), 1 + c.medias) << c.answer;
        EXPECT_EQ(objects.size(), 1 + c.objects) << c.answer;
        EXPECT_EQ(inaccurate.size(), 1 + c.inaccurate) << c.answer;
    }
}

TYPED_TEST(Fetch, AnswerFillsEveryField) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    const T answer = Make<T>(R"({
      "ticketWrappers": [{"url": "https://dl/1", "ticket": "T\u00e9"}],
      "filesNotFound": [{"source": "s", "boid": "b", "filename": "f", "format": "fm", "version": "v",
                         "type": "t", "element": 12, "correlationID": "c", "emptyReason": "gone"}],
      "inaccurateFiles": [{"boid": "b2", "correlationID": "c2", "derivedVersion": "3",
                           "updatedAccessURL": "x://h-1/api/v1/rep?s=a"}]
    })");
    std::vector<typename S::OrvelMedia> medias;
    std::vector<typename S::FetchObject> objects;
    std::vector<typename S::InaccurateObject> inaccurate;
    ASSERT_EQ(S::DecodeFetchAnswer(answer, medias, objects, inaccurate), tavrin::kOk);
    ASSERT_EQ(medias.size(), 1U);
    EXPECT_EQ(Utf8(medias[0].url), "https://dl/1");
    EXPECT_EQ(Utf8(medias[0].ticket), "T\xC3\xA9");
    ASSERT_EQ(objects.size(), 1U);
    EXPECT_EQ(Utf8(objects[0].source), "s");
    EXPECT_EQ(Utf8(objects[0].filename), "f");
    EXPECT_EQ(Utf8(objects[0].format), "fm");
    EXPECT_EQ(Utf8(objects[0].version), "v");
    EXPECT_EQ(Utf8(objects[0].type), "t");
    // The element is optional, and an empty one compares unequal to 12, so this checks both that
    // it is there and its value.
    EXPECT_EQ(objects[0].element, 12U);
    EXPECT_EQ(Utf8(objects[0].correlationID), "c");
    EXPECT_EQ(Utf8(objects[0].emptyReason), "gone");
    ASSERT_EQ(inaccurate.size(), 1U);
    EXPECT_EQ(Utf8(inaccurate[0].boid), "b2");
    EXPECT_EQ(Utf8(inaccurate[0].correlationID), "c2");
    EXPECT_EQ(Utf8(inaccurate[0].derivedVersion), "3");
    EXPECT_EQ(Utf8(inaccurate[0].updatedAccessURL), "x://h-1/api/v1/rep?s=a");
}

// The walk on the tokens of every available path reads fetch answers as the
// byte walk does: the example answer cut at every length and garbled with
// brackets, quotes and backslashes.
TYPED_TEST(Fetch, TokenPathsReadAsTheByteWalk) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::detail::ScanPath;
    const std::string sample = ReadExample("fetch_answer.json");
    ASSERT_FALSE(sample.empty());
    const std::vector<std::string> answers = CutAndGarbled(sample, 3, 1500, 21);
    // Flattens one decoding into a string that starts with the result code, so a single comparison
    // covers the code, the entries and their order. Without a path the byte walk runs; with one,
    // the walk on the tokens of that path.
    const auto decode = [](const std::string& answer, std::optional<ScanPath> path) {
        std::vector<typename S::OrvelMedia> medias;
        std::vector<typename S::FetchObject> objects;
        std::vector<typename S::InaccurateObject> inaccurate;
        std::string out =
            std::to_string(tavrin::detail::DecodeFetchAnswerOn(Make<T>(answer), medias, objects, &inaccurate, path));
        for (const auto& m : medias) {
            out += "|" + Utf8(m.url) + "," + Utf8(m.ticket);
        }
        for (const auto& o : objects) {
            out += "|" + Utf8(o.source) + "," + Utf8(o.boid) + "," + Utf8(o.correlationID) + "," +
                   (o.element ? std::to_string(*o.element) : "-");
        }
        for (const auto& o : inaccurate) {
            out += "|" + Utf8(o.boid) + "," + Utf8(o.updatedAccessURL) + "," + Utf8(o.derivedVersion);
        }
        return out;
    };
    // The byte walk is the reference and runs once per answer. Paths that Available turns down are
    // skipped without a failure, so a pass says nothing about them.
    for (const std::string& answer : answers) {
        const std::string bytes = decode(answer, std::nullopt);
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            if (tavrin::detail::Available(path)) {
                ASSERT_EQ(decode(answer, path), bytes) << static_cast<int>(path) << " " << answer;
            }
        }
    }
}

// The walk on tokens reads the three arrays in one walk of the top-level
// object; the byte walk finds each with a walk of its own. Both read the first
// member of each name (even when it holds no array), skip the inaccurate
// files unless asked for them, and refuse an answer whose object does not
// close after the arrays.
TYPED_TEST(Fetch, OneWalkReadsTheArraysAsTheByteWalk) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::detail::ScanPath;
    const std::string media = R"({"url":"u","ticket":"t"})";
    const std::string object = R"({"boid":"b","source":"s","correlationID":"c"})";
    // The order matters, since the checks at the end pick answers by index. Brackets and an
    // escaped quote inside a string must not count as structure, and the last answer holds blanks
    // and a line break around its punctuation.
    const std::vector<std::string> answers = {
        "{\"inaccurateFiles\":[" + object + "],\"filesNotFound\":[" + object + "],\"ticketWrappers\":[" + media + "]}",
        "{\"filesNotFound\":5,\"filesNotFound\":[" + object + "],\"ticketWrappers\":[" + media + "]}",
        "{\"ticketWrappers\":[" + media + "],\"ticketWrappers\":[" + media + "," + media + "]}",
        "{\"x\":{\"ticketWrappers\":[" + media + "]},\"s\":\"]}[\\\"\",\"filesNotFound\":[" + object + "]}",
        "{\"inaccurateFiles\":[" + object + "]}",
        "{\"ticketWrappers\":[" + media + "],\"filesNotFound\":[" + object + "],\"tail\":[1,{\"a\":\"b\"}]",
        "{\"ticketWrappers\":[" + media + "],\"filesNotFound\":[" + object + ",\"tail\":1}",
        "{\"ticketWrappers\":[" + media + "],\"n\":\"unclosed}",
        "{ \"ticketWrappers\" : [ " + media + " ] , \"filesNotFound\" :\n[" + object + "] }",
    };
    const auto decode = [](const std::string& answer, bool withInaccurate, std::optional<ScanPath> path) {
        std::vector<typename S::OrvelMedia> medias(1);
        std::vector<typename S::FetchObject> objects(1);
        std::vector<typename S::InaccurateObject> inaccurate(1);
        // A null pointer in place of the vector means that the inaccurate files are not asked for;
        // the result must then be the same as if their array were absent.
        std::string out = std::to_string(tavrin::detail::DecodeFetchAnswerOn(
            Make<T>(answer), medias, objects, withInaccurate ? &inaccurate : nullptr, path));
        out += " " + std::to_string(medias.size()) + " " + std::to_string(objects.size()) + " " +
               std::to_string(inaccurate.size());
        for (const auto& o : objects) {
            out += "|" + Utf8(o.boid) + "," + Utf8(o.correlationID);
        }
        return out;
    };
    for (const std::string& answer : answers) {
        for (const bool withInaccurate : {false, true}) {
            const std::string bytes = decode(answer, withInaccurate, std::nullopt);
            for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
                if (tavrin::detail::Available(path)) {
                    EXPECT_EQ(decode(answer, withInaccurate, path), bytes)
                        << static_cast<int>(path) << " " << withInaccurate << " " << answer;
                }
            }
        }
    }
    // What the byte walk reads, spelled out for the first answers.
    EXPECT_EQ(decode(answers[0], false, std::nullopt), "0 2 2 1|,|b,c");
    // Reads as result code, then the sizes of medias, objects and inaccurate, each one more than
    // was added, then the objects. The first "|," is the empty object put in beforehand, "|b,c"
    // the decoded one.
    EXPECT_EQ(decode(answers[0], true, std::nullopt), "0 2 2 2|,|b,c");
    // The first filesNotFound is the number 5, so the later array of that name is ignored and no
    // object is added; the media array alone makes the answer a success.
    EXPECT_EQ(decode(answers[1], true, std::nullopt), "0 2 1 1|,");
    // Two medias are the preset one and the one from the first array; the second array with its
    // two entries is not read.
    EXPECT_EQ(decode(answers[2], true, std::nullopt), "0 2 1 1|,");
    EXPECT_EQ(decode(answers[4], false, std::nullopt), std::to_string(tavrin::kFail) + " 1 1 1|,");
    // Both arrays were complete before the text broke off, yet the sizes are still 1: entries from
    // a refused answer do not reach the caller.
    EXPECT_EQ(decode(answers[5], true, std::nullopt), std::to_string(tavrin::kFail) + " 1 1 1|,");
}

}  // namespace
