// The batch request, the decoding of its answer and the merging of its records.
#include "support.h"

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch/batch_answer.h"
#include "generated_answers.h"
#include "urls_request/urls_answer.h"

namespace {

// The fixture holds nothing; it only carries the type parameter. Each TYPED_TEST below runs once
// for std::string and once for OskUnicodeString, and texts are compared as UTF-8, so both string
// types are held to the same expectations.
template <class T>
class Batch : public ::testing::Test {};
TYPED_TEST_SUITE(Batch, StringTypes);

// ---------------------------------------------------------------- request

TYPED_TEST(Batch, RequestTexts) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    const std::string p = "https://eu-1.example/store/";
    const std::string reps = p + "api/v1/reps";
    struct Case {
        std::vector<std::string> urls;
        bool allowPartial, fallback, checkVersion;
        long result;
        std::string url, body;
    };
    // The server part comes from the first URL that is not empty: the third URL of the second case
    // lies on another host, yet the request still goes to the first one's. An empty URL, or one
    // without known fields, still gets its own {} so that items stay in step with the list.
    // Unknown keys and empty pairs are dropped, and a value is split from its name at the first
    // "=", so sgn=a=b gives "a=b". Options that are off are left out of the body instead of being
    // written as false.
    const Case cases[] = {
        {{p + "api/v1/rep?t=A&s=B&id=C&e=4&v=D&type=E"},
         true,
         false,
         true,
         tavrin::kOk,
         reps,
         R"({"files":[{"source":"B", "boid":"C", "element":4, "version":"D", "type":"E"}], "allowPartial": true, )"
         R"("checkVersion": true})"},
        {{p + "api/v1/rep?", p + "api/v1/rep?t=x&zz=1&&=q&s=S&", "y://other-9/api/v1/rep?ts=1&sgn=a=b&s=S"},
         true,
         true,
         true,
         tavrin::kOk,
         reps,
         R"({"files":[{}, {"source":"S"}, {"timestamp":"1", "signature":"a=b", "source":"S"}], "allowPartial": true, )"
         R"("fallback": true, "checkVersion": true})"},
        {{"", p + "api/v1/rep?s=S"}, false, false, false, tavrin::kOk, reps, R"({"files":[{}, {"source":"S"}]})"},
        {{}, false, false, false, tavrin::kInvalidArg, "old", "old"},
        {{""}, false, false, false, tavrin::kInvalidArg, "old", "old"},
        {{p + "api/v1/rep?s=S", "x://h-1/nothing"}, false, false, false, tavrin::kFail, "old", "old"},
        {{p + "api/v1/rep?s=S&e=abc"}, false, false, false, tavrin::kInvalidArg, "old", "old"},
        {{p + "api/v1/rep?s=S&e=18446744073709551616"}, false, false, false, tavrin::kInvalidArg, "old", "old"},
        {{p + "api/v1/rep?s=S&e=18446744073709551615"},
         false,
         false,
         false,
         tavrin::kOk,
         reps,
         R"({"files":[{"source":"S", "element":18446744073709551615}]})"},
    };
    for (const Case& c : cases) {
        // Both outputs start as "old", the text that the failing cases expect back: a builder that
        // wrote to either before it had checked the whole list would be caught here.
        T url = Make<T>("old");
        T body = Make<T>("old");
        typename S::BatchOptions options;
        options.allowPartial = c.allowPartial;
        options.fallback = c.fallback;
        options.checkVersion = c.checkVersion;
        EXPECT_EQ(S::CreateBatchURLAndBody(MakeAll<T>(c.urls), url, body, options), c.result) << c.body;
        EXPECT_EQ(Utf8(url), c.url);
        EXPECT_EQ(Utf8(body), c.body);
    }
}

TYPED_TEST(Batch, RequestOfTheExamplesParses) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // An empty line would be kept as an empty URL, which gets an item of its own in the body, so
    // the count of items must equal the count of lines.
    std::vector<std::string> lines;
    std::istringstream in(ReadExample("access_urls.txt"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    T url;
    T body;
    ASSERT_EQ(S::CreateBatchURLAndBody(MakeAll<T>(lines), url, body, S::kDefaultBatchOptions), tavrin::kOk);
    EXPECT_EQ(Utf8(url), "https://eu-west-1.tavrin.example/content/api/v1/reps");
    const auto parsed = nlohmann::json::parse(Utf8(body));
    ASSERT_EQ(parsed["files"].size(), lines.size());
    // The comparison is with the number 1, so an element written as the string "1" would fail.
    EXPECT_EQ(parsed["files"][1]["element"], 1);
    EXPECT_FALSE(parsed["files"][0].contains("tenant"));
}

// The first URL refused decides the result, and the Diagnostic names it:
// its index in the list, the reason, and where in it the refused value lies.
// The outputs are untouched on failure; the result is the plain overload's.
TYPED_TEST(Batch, RequestDiagnosticNamesTheURLRefused) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    const std::string good = "https://eu-1.example/store/api/v1/rep?s=a&id=b&e=4&v=1&type=t";
    const std::string noMarker = "https://eu-1.example/store/elsewhere?s=a";
    const std::string badElement = "https://eu-1.example/store/api/v1/rep?s=a&id=b&e=04&v=1&type=t";
    struct Case {
        std::vector<std::string> urls;
        long result;
        Reason reason;
        std::size_t index;
        std::size_t position;
    };
    // The position counts from the start of the URL and points at the value, not at its key: here
    // the "04" after "e=" lies at 49. The value 04 is refused while 4 is accepted; JSON has no
    // numbers with a leading zero, and the element goes into the body as a bare number.
    const std::size_t at04 = badElement.find("04");
    const Case cases[] = {
        {{good}, tavrin::kOk, Reason::kNone, tavrin::kNoIndex, tavrin::kNoIndex},
        {{"", good, ""}, tavrin::kOk, Reason::kNone, tavrin::kNoIndex, tavrin::kNoIndex},
        {{}, tavrin::kInvalidArg, Reason::kEmptyList, tavrin::kNoIndex, tavrin::kNoIndex},
        {{"", ""}, tavrin::kInvalidArg, Reason::kNoServer, tavrin::kNoIndex, tavrin::kNoIndex},
        {{good, noMarker}, tavrin::kFail, Reason::kNoMarker, 1, tavrin::kNoIndex},
        {{good, good, badElement}, tavrin::kInvalidArg, Reason::kBadRequestElement, 2, at04},
        // Whichever comes first: a bad element before a URL without the marker.
        {{"", badElement, noMarker}, tavrin::kInvalidArg, Reason::kBadRequestElement, 1, at04},
        {{noMarker, badElement}, tavrin::kFail, Reason::kNoMarker, 0, tavrin::kNoIndex},
        // The batch builder only needs the marker: no "-" in the host is needed.
        {{"http://127.0.0.1:8080/x/api/v1/rep?s=a&id=b&v=1&type=t"},
         tavrin::kOk,
         Reason::kNone,
         tavrin::kNoIndex,
         tavrin::kNoIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urls.empty() ? std::string("(none)") : c.urls.back());
        const std::vector<T> urls = MakeAll<T>(c.urls);
        T url = Make<T>("old"), body = Make<T>("old");
        T plainURL = url, plainBody = body;
        // Each member starts with a value that none of the cases expects, so one that the call
        // leaves unwritten shows up, on success as well as on failure.
        tavrin::Diagnostic d{tavrin::kFalse, Reason::kAnswerCut, 7, 7};
        const long r = S::CreateBatchURLAndBody(urls, url, body, S::kDefaultBatchOptions, d);
        // The plain overload gets its own pair of outputs, started with the same texts, so that
        // the comparisons below cover what the two overloads write and also what they leave alone.
        EXPECT_EQ(r, S::CreateBatchURLAndBody(urls, plainURL, plainBody, S::kDefaultBatchOptions));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.index, c.index);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(Utf8(url), Utf8(plainURL));
        EXPECT_EQ(Utf8(body), Utf8(plainBody));
        if (tavrin::Failed(r)) {
            EXPECT_EQ(Utf8(url), "old");
            EXPECT_EQ(Utf8(body), "old");
        }
    }
}

// ---------------------------------------------------------------- answer

template <class T>
gen::Entry ToEntry(const typename TavrinURLServices<T>::DynamicURLOnObject& r) {
    // The values fill the entry by position. Most are strings, so two of them swapped here would
    // still compile and show only as records that differ from the expected ones. The conversion to
    // UTF-8 lets records of both string types be compared with the same expected entries.
    gen::Entry e{Utf8(r.source), Utf8(r.boid),           Utf8(r.filename), Utf8(r.format), Utf8(r.version),
                 Utf8(r.type),   Utf8(r.derivedVersion), Utf8(r.url),      r.element,      {}};
    for (const auto& h : r.headers) {
        e.headers.push_back({Utf8(h.name), Utf8(h.value)});
    }
    return e;
}

// The nested optional has three states. Left out, the public DecodeBatchAnswer runs; an empty
// std::optional<ScanPath> inside it asks for the byte walk; a path inside it asks for the token
// walk on that path. The byte walk must therefore be requested with std::optional<ScanPath>(),
// because a plain std::nullopt empties the outer optional and selects the public decoder instead.
// T cannot be deduced from the arguments and has to be named by the caller.
template <class T>
std::vector<gen::Entry> Decode(const std::string& answer, long* result = nullptr,
                               std::optional<std::optional<tavrin::detail::ScanPath>> path = std::nullopt) {
    std::vector<typename TavrinURLServices<T>::DynamicURLOnObject> records;
    const long r = path ? tavrin::detail::DecodeBatchAnswerOn(Make<T>(answer), records, *path)
                        : TavrinURLServices<T>::DecodeBatchAnswer(Make<T>(answer), records);
    if (result != nullptr) {
        *result = r;
    }
    std::vector<gen::Entry> out;
    for (const auto& rec : records) {
        out.push_back(ToEntry<T>(rec));
    }
    return out;
}

TYPED_TEST(Batch, AnswerResultsAndSelection) {
    using T = TypeParam;
    struct Case {
        const char* answer;
        long result;
        std::size_t records;
    };
    // A text that does not begin with an object is an invalid argument; an object without a closed
    // "files" array is a failure. The elements are read up to the first that is no object, so "x"
    // in front hides the record after it. An object counts as a record through a field such as url
    // or a numeric element; derivedVersion and headers alone do not make one, nor does an element
    // that is true. In the last case two whole objects were readable, but the array never closes
    // and neither is given out.
    const Case cases[] = {
        {"", tavrin::kInvalidArg, 0},
        {"   ", tavrin::kInvalidArg, 0},
        {R"([{"files":[]}])", tavrin::kInvalidArg, 0},
        {"{}", tavrin::kFail, 0},
        {R"({"files":{}})", tavrin::kFail, 0},
        {R"({"files":[]})", tavrin::kOk, 0},
        {R"({"files":["x",{"url":"u"}]})", tavrin::kOk, 0},
        {R"({"files":[{"derivedVersion":"2"}]})", tavrin::kOk, 0},
        {R"({"files":[{"derivedVersion":"2","headers":[{"name":"Range"}]}]})", tavrin::kOk, 0},
        {R"({"files":[{"url":"u"}]})", tavrin::kOk, 1},
        {R"({"files":[{"element":7}]})", tavrin::kOk, 1},
        {R"({"files":[{"element":true}]})", tavrin::kOk, 0},
        {R"({"files":[{"url":"u"},{"url":"v"})", tavrin::kFail, 0},
    };
    for (const Case& c : cases) {
        long result = 0;
        EXPECT_EQ(Decode<T>(c.answer, &result).size(), c.records) << c.answer;
        EXPECT_EQ(result, c.result) << c.answer;
    }
}

TYPED_TEST(Batch, AnswerHeadersAndElement) {
    using T = TypeParam;
    // Members of the wrong kind do not cost the record: a quoted or negative element is left
    // empty, and headers given as an object or a string yield no headers, while the url of the
    // same record is still taken.
    const auto records = Decode<T>(
        R"({"files":[{"url":"u","headers":[{"name":"Range","value":"bytes=0-99"},{},{"name":"X"}],"element":7},)"
        R"({"url":"v","element":"7","headers":{"name":"Range"}},{"url":"w","headers":"x","element":-1}]})");
    ASSERT_EQ(records.size(), 3U);
    // The empty header object is dropped, but one with a name and no value is kept with an empty
    // value, so three objects in the answer give two headers.
    EXPECT_EQ(records[0].headers, (std::vector<gen::Header>{{"Range", "bytes=0-99"}, {"X", ""}}));
    EXPECT_EQ(records[0].element, 7U);
    EXPECT_TRUE(records[1].headers.empty());
    EXPECT_FALSE(records[1].element.has_value());
    EXPECT_TRUE(records[2].headers.empty());
    EXPECT_FALSE(records[2].element.has_value());
}

TYPED_TEST(Batch, AnswerAppendsAfterWhatTheVectorHolds) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::vector<typename S::DynamicURLOnObject> records;
    ASSERT_EQ(S::DecodeBatchAnswer(Make<T>(R"({"files":[{"url":"a"}]})"), records), tavrin::kOk);
    ASSERT_EQ(S::DecodeBatchAnswer(Make<T>(R"({"files":[{"url":"b"},{"url":"c"}]})"), records), tavrin::kOk);
    // The failing call comes last on purpose of the count: the three records gathered by the two
    // calls before it must survive it. A caller that reuses a vector for separate answers has to
    // clear it itself.
    ASSERT_EQ(S::DecodeBatchAnswer(Make<T>(R"({"files":7})"), records), tavrin::kFail);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(Utf8(records[0].url), "a");
    EXPECT_EQ(Utf8(records[2].url), "c");
}

TYPED_TEST(Batch, SampleAnswersDecode) {
    using T = TypeParam;
    for (const char* name : {"batch_answer.json", "batch_answer.min.json"}) {
        const std::string text = ReadExample(name);
        long result = 0;
        const auto records = Decode<T>(text, &result);
        EXPECT_EQ(result, tavrin::kOk) << name;
        // The comparison with the oracle covers every member of every record. The fixed
        // expectations after it do not rest on the oracle, so they would still catch a mistake
        // that it shared with the decoder, for instance in the escaped quotes of the last
        // filename.
        EXPECT_EQ(records, gen::Oracle(text)) << name;
        ASSERT_EQ(records.size(), 5U) << name;
        EXPECT_EQ(records[0].url, "https://cdn-7.tavrin.example/blob/4f9a01?sig=AbC");  // not the nested url
        EXPECT_EQ(records[2].element, 2U);
        EXPECT_EQ(records[4].filename, "harbour \"north\".jpg");
        EXPECT_EQ(records[4].url, "https://cdn-2.tavrin.example/blob/a77d10?sig=QwE");
        EXPECT_EQ(records[4].headers.size(), 2U);
    }
}

TYPED_TEST(Batch, DecodingAgreesWithAJSONParser) {
    using T = TypeParam;
    // The seed is fixed, so a failing answer comes up again in the next run, and the message
    // prints its whole text.
    gen::Generator generator(20261222);
    for (int i = 0; i < 3000; ++i) {
        const std::string answer = generator.Answer();
        long result = 0;
        const auto records = Decode<T>(answer, &result);
        ASSERT_EQ(result, tavrin::kOk) << answer;
        const auto expected = gen::Oracle(answer);
        // The sizes are asserted first because the loop below indexes both lists with the same k.
        ASSERT_EQ(records.size(), expected.size()) << answer;
        for (std::size_t k = 0; k < records.size(); ++k) {
            ASSERT_EQ(records[k], expected[k]) << "record " << k << " of " << answer;
        }
    }
}

// The walk on the tokens of the structural pass, classified one unit at a
// time, with SSE2 and with AVX2 (where the processor has them), reads every
// answer as the byte walk does: generated answers, the sample cut at every
// length, and garbled ones full of brackets, quotes and backslashes (a
// backslash outside strings hands the text to the byte walk).
TYPED_TEST(Batch, TokenPathsReadAsTheByteWalk) {
    using T = TypeParam;
    using tavrin::detail::ScanPath;
    std::vector<std::string> answers;
    gen::Generator generator(77);
    for (int i = 0; i < 300; ++i) {
        answers.push_back(generator.Answer());
    }
    const std::string sample = ReadExample("batch_answer.json");
    // The cuts are taken at lengths 0, 7, 14 and so on, each of them a proper prefix of the
    // sample.
    for (std::size_t n = 0; n < sample.size(); n += 7) {
        answers.push_back(sample.substr(0, n));
    }
    std::mt19937 rng(11);
    const char noise[] = "{}[]\",:\\ -0a\\\"";
    for (int i = 0; i < 1500; ++i) {
        // Odd rounds damage the sample, even rounds a generated answer. The index modulo 300 stays
        // within the generated answers at the front, although the list grows with each round; with
        // fewer than 300 of them in front it would pick cut samples instead.
        std::string garbled = i % 2 ? sample : answers[static_cast<std::size_t>(i) % 300];
        for (int k = 0; k < 1 + i % 5; ++k) {
            // The size of noise includes the terminating zero, which the minus one keeps out of
            // the choice. The text to damage must not be empty, since its size is the divisor.
            garbled[rng() % garbled.size()] = noise[rng() % (sizeof noise - 1)];
        }
        answers.push_back(garbled);
    }
    for (const std::string& answer : answers) {
        long expected = 0;
        // The byte walk gives the reference for this answer; it is read once and then compared
        // with each path.
        const auto bytes = Decode<T>(answer, &expected, std::optional<ScanPath>());
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            // A path that the processor lacks has to be skipped before it is called, since running
            // its instructions there would end the whole test program.
            if (!tavrin::detail::Available(path)) {
                continue;
            }
            long result = 1;
            const auto records = Decode<T>(answer, &result, std::optional<ScanPath>(path));
            ASSERT_EQ(result, expected) << static_cast<int>(path) << " " << answer;
            ASSERT_EQ(records, bytes) << static_cast<int>(path) << " " << answer;
        }
    }
}

// The one-pass reader of each instruction set, with the token walk behind
// it for the texts it does not take; taken receives whether it took one.
template <class T>
std::vector<gen::Entry> DecodeOnePass(const std::string& answer, tavrin::detail::ScanPath path, long& result,
                                      bool& taken) {
    std::vector<typename TavrinURLServices<T>::DynamicURLOnObject> records;
    // The result and the records are final whether or not the one-pass reader took the text,
    // because the token walk has already stepped in where it did not. The caller needs taken only
    // to check which of the two did the work.
    result = tavrin::detail::DecodeBatchAnswerOnePassOn(Make<T>(answer), records, path, &taken);
    std::vector<gen::Entry> out;
    for (const auto& rec : records) {
        out.push_back(ToEntry<T>(rec));
    }
    return out;
}

// Generated answers, the sample cut at every length, garbled ones, and texts
// whose last string, name or number ends where the text ends at every
// offset of a vector: the one-pass reader of every path gives the byte
// walk's result and records, and it takes every well-formed generated
// answer.
TYPED_TEST(Batch, OnePassReaderReadsAsTheByteWalk) {
    using T = TypeParam;
    using tavrin::detail::ScanPath;
    std::vector<std::string> answers;
    // This list runs parallel to answers, so each push to one needs a push to the other. True
    // demands that the one-pass reader takes the text itself; false demands nothing, as a damaged
    // text may still happen to be one that it can read.
    std::vector<bool> mustTake;
    gen::Generator generator(2027);
    for (int i = 0; i < 400; ++i) {
        answers.push_back(generator.Answer());
        mustTake.push_back(true);
    }
    for (const char* name : {"batch_answer.json", "batch_answer.min.json"}) {
        const std::string sample = ReadExample(name);
        answers.push_back(sample);
        mustTake.push_back(true);
        // Unlike the test above, this one cuts at each single length, so the text ends once at
        // every unit of both samples.
        for (std::size_t n = 0; n < sample.size(); ++n) {
            answers.push_back(sample.substr(0, n));
            mustTake.push_back(false);
        }
    }
    // The run of "x" takes the lengths 0 to 69, more than the 64 units of a block, so whatever
    // follows it falls on each offset of a block at least once.
    for (std::size_t n = 0; n < 70; ++n) {
        const std::string run(n, 'x');
        // The texts put the run in a value, after an escape, in a name, in a skipped array and in
        // a nested value. The number has 1 to 24 digits: from twenty sevens on it is larger than
        // 18446744073709551615, and the reader must take such a text all the same.
        for (const std::string& a :
             {R"({"files":[{"url":")" + run + R"("}]})", R"({"files":[{"url":"a\")" + run + R"("}]})",
              R"({"files":[{")" + run + R"(":1,"url":"u"}]})", R"({"files":[{"url":"u","x":[")" + run + R"("]}]})",
              R"({"files":[{"element":)" + std::string(1 + n % 24, '7') + "}]}",
              // a nested value stepped over across blocks of 64 units, with
              // escapes and brackets in its strings on both sides of a block's end
              R"({"files":[{"x":{"a":[")" + run + R"(\\\"]}\\)" + run + R"(",{"b":"\\"}],"c":{}},"url":"u"}]})"}) {
            // Each text is used at five lengths, from four units short up to the whole, so that
            // the end falls inside the closing quote and brackets. Only the whole one must be
            // taken.
            for (std::size_t cut = a.size() - 4; cut <= a.size(); ++cut) {
                answers.push_back(a.substr(0, cut));
                mustTake.push_back(cut == a.size());
            }
        }
    }
    std::mt19937 rng(5);
    const char noise[] = "{}[]\",:\\ -0a\\\"";
    for (int i = 0; i < 1500; ++i) {
        // The index stays within the 400 generated answers pushed first, so the damage starts from
        // well-formed texts and not from the cut ones behind them.
        std::string garbled = answers[static_cast<std::size_t>(i) % 400];
        for (int k = 0; k < 1 + i % 4; ++k) {
            garbled[rng() % garbled.size()] = noise[rng() % (sizeof noise - 1)];
        }
        answers.push_back(garbled);
        mustTake.push_back(false);
    }
    std::size_t takenCount = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        long expected = 0;
        const auto bytes = Decode<T>(answers[i], &expected, std::optional<ScanPath>());
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            if (!tavrin::detail::Available(path)) {
                continue;
            }
            // The checks in this loop compare with the byte walk whether or not the text was
            // taken, so a reader that takes a text and misreads it fails here too.
            long result = 1;
            bool taken = false;
            const auto records = DecodeOnePass<T>(answers[i], path, result, taken);
            ASSERT_EQ(result, expected) << static_cast<int>(path) << " " << answers[i];
            ASSERT_EQ(records, bytes) << static_cast<int>(path) << " " << answers[i];
            if (mustTake[i]) {
                ASSERT_TRUE(taken) << static_cast<int>(path) << " " << answers[i];
            }
            takenCount += taken ? 1 : 0;
        }
    }
    // The count runs over all paths. If no path were available, the inner loop would skip every
    // comparison and the test would pass without having checked anything; this line makes it fail.
    EXPECT_GT(takenCount, 400U);
}

// The URLs decoder on the same reader: generated answers (the batch
// generator's, their array named "urls"), the sample cut at every length
// and garbled, on every path, against the byte walk.
TYPED_TEST(Batch, OnePassReaderReadsURLsAnswersAsTheByteWalk) {
    using T = TypeParam;
    using tavrin::detail::ScanPath;
    using Record = typename TavrinURLServices<T>::URLOnObject;
    // Result and records are written into one text, so a single comparison covers both and a
    // failure prints them side by side. An absent element becomes "-", which keeps it apart from
    // an element of 0.
    const auto text = [](const std::vector<Record>& records, long result) {
        std::string out = std::to_string(result) + "\n";
        for (const Record& r : records) {
            for (const T* s :
                 {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
                out += Utf8(*s) + "|";
            }
            out += (r.element ? std::to_string(*r.element) : "-") + "\n";
        }
        return out;
    };
    std::vector<std::string> answers;
    gen::Generator generator(31);
    for (int i = 0; i < 300; ++i) {
        std::string a = generator.Answer();
        // The search goes on from the place just replaced. That ends because the new text does not
        // contain the old one; 7 is the length of "files" with its two quotes. Every occurrence is
        // renamed, nested ones included, which does no harm here as both readers get the same
        // text.
        for (std::size_t at = a.find("\"files\""); at != std::string::npos; at = a.find("\"files\"", at)) {
            a.replace(at, 7, "\"urls\"");
        }
        answers.push_back(a);
    }
    const std::string sample = ReadExample("urls_answer.json");
    // The loop includes the full length, so after the 300 generated answers the whole sample lies
    // at index 300 + sample.size(). The check further down relies on that index, so anything
    // pushed in between would have to move it.
    for (std::size_t n = 0; n <= sample.size(); ++n) {
        answers.push_back(sample.substr(0, n));
    }
    std::mt19937 rng(3);
    const char noise[] = "{}[]\",:\\ -0a";
    for (int i = 0; i < 600; ++i) {
        std::string garbled = i % 2 ? sample : answers[static_cast<std::size_t>(i) % 300];
        garbled[rng() % garbled.size()] = noise[rng() % (sizeof noise - 1)];
        answers.push_back(garbled);
    }
    std::size_t taken = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        std::vector<Record> bytes;
        // The empty path asks for the byte walk, whose result and records are the reference for
        // all paths below.
        const long expected = tavrin::detail::DecodeURLsAnswerOn(Make<T>(answers[i]), bytes, std::nullopt);
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            if (!tavrin::detail::Available(path)) {
                continue;
            }
            std::vector<Record> records;
            bool took = false;
            const long result = tavrin::detail::DecodeURLsAnswerOnePassOn(Make<T>(answers[i]), records, path, &took);
            ASSERT_EQ(text(records, result), text(bytes, expected)) << static_cast<int>(path) << " " << answers[i];
            // Every generated answer and the whole sample are well formed.
            if (i < 300 || i == 300 + sample.size()) {
                ASSERT_TRUE(took) << answers[i];
            }
            taken += took ? 1 : 0;
        }
    }
    // Three hundred generated answers and the whole sample must be taken on each path that runs,
    // so one path is enough to exceed 300. With none available the loop checks nothing, and this
    // line fails.
    EXPECT_GT(taken, 300U);
}

// The shapes the one-pass reader hands on to the token walk, and what the
// decoder then gives for them (the byte walk's reading).
TYPED_TEST(Batch, OnePassReaderHandsOnOtherShapes) {
    using T = TypeParam;
    struct Case {
        const char* answer;
        bool taken;
        long result;
        std::size_t records;
    };
    const Case cases[] = {
        {R"({"files":[{"url":"u"}]} trailing)", true, tavrin::kOk, 1},
        {R"( {"a":[1,{"b":"]"}],"files":[{"url":"u","x":{"y":["}"]}}]})", true, tavrin::kOk, 1},
        {R"({"fil\u0065s":[{"\u0075rl":"u"}]})", true, tavrin::kOk, 1},
        {R"({"files":["x",{"url":"u"}]})", true, tavrin::kOk, 0},   // the elements end at one that is no object
        {R"({"files":[{"url":"u"},]})", true, tavrin::kOk, 1},      // a trailing comma: the elements end there
        {R"({"files":[{"url":"u",}]})", false, tavrin::kOk, 1},     // a trailing comma among members
        {R"({"files":[{"url":"u" "x"}]})", false, tavrin::kOk, 1},  // no comma
        {R"({"files":[{"url":"u","element":1 2}]})", false, tavrin::kOk, 1},  // two values
        {R"({"files":[{"url":}]})", false, tavrin::kOk, 0},                   // no value
        {R"({"files":[{"url":"u","headers":[{"name":"a"},7,{"x":"]"}]}]})", true, tavrin::kOk, 1},
        {R"({"files":[{"url":"u"}])", false, tavrin::kFail, 0},  // the object does not close
        {R"({"files":{}})", false, tavrin::kFail, 0},
        {R"({"other":[]})", false, tavrin::kFail, 0},
        {R"({"files":[{"url":"u"}]}})", true, tavrin::kOk, 1},
        // More headers than an entry keeps in place, and than the estimate of room waits for.
        {R"({"files":[{"url":"u","headers":[{"name":"a","value":"1"},{"name":"b"},{"value":"3"},{"x":4},)"
         R"({"name":"e","value":"5"},{"name":"f","value":"6"},{"name":"g","value":"7"},{"name":"h","value":"8"},)"
         R"({"name":"i\t","value":"9"}]}]})",
         true, tavrin::kOk, 1},
    };
    for (const Case& c : cases) {
        // The second path depends on the processor; where it is the scalar one as well, the case
        // simply runs twice.
        for (const auto path : {tavrin::detail::ScanPath::kScalar, tavrin::detail::BestScanPath()}) {
            long result = 1;
            // The flag starts as the opposite of what the case expects, so a reader that does not
            // write it fails the check.
            bool taken = !c.taken;
            const auto records = DecodeOnePass<T>(c.answer, path, result, taken);
            EXPECT_EQ(taken, c.taken) << c.answer;
            EXPECT_EQ(result, c.result) << c.answer;
            EXPECT_EQ(records.size(), c.records) << c.answer;
            // The count of records alone would let wrong texts through; this compares their
            // contents, including the headers, with the byte walk's.
            EXPECT_EQ(records, Decode<T>(c.answer, nullptr, std::optional<tavrin::detail::ScanPath>())) << c.answer;
        }
    }
}

TYPED_TEST(Batch, CutAndGarbledAnswersGiveAResultCode) {
    using T = TypeParam;
    const std::string sample = ReadExample("batch_answer.json");
    const std::size_t objectClose = sample.rfind('}');
    // This checks the sample's shape, on which the loop below rests: the array must close before
    // the object does, with "stats" in between, so that some cuts fall after a complete array. If
    // the text is not found, find gives the largest size, and the assertion fails as well.
    ASSERT_LT(sample.find("\n  ],\n  \"stats\""), objectClose);
    const auto whole = Decode<T>(sample);
    for (std::size_t n = 0; n < sample.size(); ++n) {
        long result = 0;
        const auto records = Decode<T>(sample.substr(0, n), &result);
        // A prefix of length n does not hold the unit at n, so with n equal to objectClose the
        // closing brace is still missing. From objectClose + 1 on only what follows the brace is
        // lost, and the answer must read as the whole one does.
        if (n <= objectClose) {
            // The answer is cut, inside the "files" array or after it: none
            // of it is taken.
            EXPECT_TRUE(result == tavrin::kInvalidArg || result == tavrin::kFail) << n;
            EXPECT_TRUE(records.empty()) << n;
        } else {
            EXPECT_EQ(result, tavrin::kOk) << n;
            EXPECT_EQ(records, whole) << n;
        }
    }
    std::mt19937 rng(7);
    const char noise[] = "{}[]\",:\\ -0a";
    for (int i = 0; i < 2000; ++i) {
        std::string garbled = sample;
        for (int k = 0; k < 4; ++k) {
            garbled[rng() % garbled.size()] = noise[rng() % (sizeof noise - 1)];
        }
        long result = 1;
        Decode<T>(garbled, &result);
        // Four random replacements may leave the text readable or not, so no single code can be
        // expected. What is checked is that decoding comes to an end and gives one of its three
        // codes.
        EXPECT_TRUE(result == tavrin::kOk || result == tavrin::kInvalidArg || result == tavrin::kFail);
    }
}

// Why an answer is refused, and where: the result and the records are the
// plain overload's (appended on success, none on failure).
TYPED_TEST(Batch, AnswerDiagnosticSaysWhyItIsRefused) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    struct Case {
        std::string answer;
        long result;
        Reason reason;
        std::size_t position;
    };
    // Here the array is closed and only the object's own brace is missing, which is still a cut
    // answer.
    const std::string cut = R"({"files":[{"url":"u"},{"url":"v"}])";
    // For a text that is no object the position is that of the first unit that is not blank, or
    // the end of the text if all are: 2 for two spaces before "[", 3 for the three blanks. A cut
    // answer gives its full length, 22 and 7 in the last two cases. A missing array has no place
    // to point at, and "files" holding an object counts as missing.
    const Case cases[] = {
        {R"({"files":[{"url":"u"}]})", tavrin::kOk, Reason::kNone, tavrin::kNoIndex},
        {"", tavrin::kInvalidArg, Reason::kNotAnObject, 0},
        {" \n ", tavrin::kInvalidArg, Reason::kNotAnObject, 3},
        {R"(  [{"files":[]}])", tavrin::kInvalidArg, Reason::kNotAnObject, 2},
        {"{}", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},
        {R"({"urls":[{"url":"u"}]})", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},
        {R"({"files":{"url":"u"}})", tavrin::kFail, Reason::kNoArray, tavrin::kNoIndex},
        {cut, tavrin::kFail, Reason::kAnswerCut, cut.size()},
        {R"({"files":[{"url":"u"},)", tavrin::kFail, Reason::kAnswerCut, 22},
        {R"({"x":1,)", tavrin::kFail, Reason::kAnswerCut, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const T answer = Make<T>(c.answer);
        // Both vectors start with one record, so a good answer appends a second one and a refused
        // answer leaves the one. With empty vectors, appending and replacing would look the same.
        std::vector<typename S::DynamicURLOnObject> records(1), plain(1);
        // These values differ from what the cases expect, index included, so a member left
        // unwritten is noticed.
        tavrin::Diagnostic d{tavrin::kFalse, Reason::kNoServer, 1, 1};
        const long r = S::DecodeBatchAnswer(answer, records, d);
        EXPECT_EQ(r, S::DecodeBatchAnswer(answer, plain));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.index, tavrin::kNoIndex);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(records.size(), plain.size());
    }
}

// ---------------------------------------------------------------- merging

template <class T>
typename TavrinURLServices<T>::DynamicURLOnObject Rec(const std::string& url, const std::string& boid,
                                                      std::optional<unsigned long long> element,
                                                      std::vector<std::pair<std::string, std::string>> headers) {
    typename TavrinURLServices<T>::DynamicURLOnObject r;
    // All records share one source, so records of one URL agree unless the caller passes different
    // boids or changes a member afterwards; the merge refuses those that disagree.
    r.source = Make<T>("src");
    r.boid = Make<T>(boid);
    r.url = Make<T>(url);
    r.element = element;
    for (const auto& [name, value] : headers) {
        r.headers.push_back({Make<T>(name), Make<T>(value)});
    }
    return r;
}

// Three adjoining ranges of one object. Sizes in the merge are last minus first, so each of these
// counts 99 although it covers 100 bytes, and together they make 297.
template <class T>
std::vector<typename TavrinURLServices<T>::DynamicURLOnObject> ThreeRanges() {
    return {Rec<T>("u", "B", 1, {{"Range", "bytes=0-99"}}), Rec<T>("u", "B", 2, {{"Range", "bytes=100-199"}}),
            Rec<T>("u", "B", 3, {{"Range", "bytes=200-299"}})};
}

// A compact picture of a merge result: per entry "url|first header value|rangeSize|indexes".
template <class T>
std::vector<std::string> Picture(const std::vector<typename TavrinURLServices<T>::MergedURLOnObjects>& merged) {
    std::vector<std::string> out;
    for (const auto& m : merged) {
        // A missing rangeSize is shown as 999, which keeps it apart from a size of 0, the value
        // that pass-through entries must carry.
        std::string s = Utf8(m.url) + "|" + (m.headers.empty() ? "" : Utf8(m.headers[0].value)) + "|" +
                        std::to_string(m.rangeSize.value_or(999)) + "|";
        for (const auto& o : m.objects) {
            // "0e1 " stands for the record at index 0 of the input with element 1. The "E2" that
            // may follow is the entry's own element, which is set for a record passed through and
            // not for a group.
            s += std::to_string(o.index) + (o.element ? "e" + std::to_string(*o.element) : "") + " ";
        }
        s += m.element ? "E" + std::to_string(*m.element) : "";
        out.push_back(s);
    }
    return out;
}

TYPED_TEST(Batch, MergeThreeRangesUnderCaps) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using V = std::vector<std::string>;
    struct Case {
        unsigned long long cap;
        long result;
        V picture;
    };
    // A cap of 0 means no limit. Under 150 a second range would bring the sum to 99 + 99 = 198, so
    // each stays alone and the result is kFalse, nothing having been merged. A cap of 198 is met
    // exactly, which is allowed, and the third range opens a new entry. Under 50 each range is
    // already too large by itself and still comes out, alone.
    const Case cases[] = {
        {0, tavrin::kOk, {"u|bytes=0-99,100-199,200-299|297|0e1 1e2 2e3 "}},
        {150, tavrin::kFalse, {"u|bytes=0-99|99|0e1 ", "u|bytes=100-199|99|1e2 ", "u|bytes=200-299|99|2e3 "}},
        {198, tavrin::kOk, {"u|bytes=0-99,100-199|198|0e1 1e2 ", "u|bytes=200-299|99|2e3 "}},
        {50, tavrin::kFalse, {"u|bytes=0-99|99|0e1 ", "u|bytes=100-199|99|1e2 ", "u|bytes=200-299|99|2e3 "}},
    };
    for (const Case& c : cases) {
        // The output starts with two blank entries, so a merge that appended instead of replacing
        // would show them in the picture.
        std::vector<typename S::MergedURLOnObjects> merged(2);
        EXPECT_EQ(S::MergeBatchAnswer(ThreeRanges<T>(), merged, c.cap), c.result) << c.cap;
        EXPECT_EQ(Picture<T>(merged), c.picture) << c.cap;
    }
}

TYPED_TEST(Batch, MergeOrderPassThroughAndUnreadableRanges) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using V = std::vector<std::string>;
    struct Case {
        std::vector<typename S::DynamicURLOnObject> input;
        long result;
        V picture;
    };
    const auto range = [](const char* v) { return std::vector<std::pair<std::string, std::string>>{{"Range", v}}; };
    // Entries come out ordered by URL, so "a" precedes "b" although it was second in the input. A
    // record without a readable range passes through when it follows others of its URL, but as the
    // first of its URL it opens an entry with an object of its own, which a range after it cannot
    // join. The result depends on the counts: three records in two entries give kOk, two in two
    // give kFalse. An empty URL groups like any other, and 5-5 has size 0.
    const Case cases[] = {
        {{}, tavrin::kFalse, {}},
        {{Rec<T>("b", "B", 1, range("bytes=0-9")), Rec<T>("a", "A", 2, range("bytes=0-9"))},
         tavrin::kFalse,
         {"a|bytes=0-9|9|1e2 ", "b|bytes=0-9|9|0e1 "}},
        // A pass-through entry comes out before the group that surrounds it.
        {{Rec<T>("u", "B", 1, range("bytes=0-9")), Rec<T>("u", "B", 2, {}), Rec<T>("u", "B", 3, range("bytes=20-29"))},
         tavrin::kOk,
         {"u||0|E2", "u|bytes=0-9,20-29|18|0e1 2e3 "}},
        {{Rec<T>("u", "B", 1, {}), Rec<T>("u", "B", 2, range("bytes=0-9"))},
         tavrin::kFalse,
         {"u||0|0e1 ", "u|bytes=0-9|9|1e2 "}},
        // Not readable: these pass through with their own header.
        {{Rec<T>("u", "B", 1, range("bytes=0-9")), Rec<T>("u", "B", 2, {{"range", "bytes=10-19"}}),
          Rec<T>("u", "B", 3, range("bytes=9-5")), Rec<T>("u", "B", 4, range("Bytes=0-9")),
          Rec<T>("u", "B", 5, range("bytes=0-99,200-299")), Rec<T>("u", "B", 6, range("bytes=100-")),
          Rec<T>("u", "B", 7, range("bytes=-100")), Rec<T>("u", "B", 8, range("bytes=1-2-3")),
          Rec<T>("u", "B", 9, range("bytes=0-18446744073709551616")), Rec<T>("u", "B", 10, range("bytes=")),
          Rec<T>("u", "B", 11, {{"Range", "bytes=0-1"}, {"X", "y"}})},
         tavrin::kFalse,
         {"u|bytes=10-19|0|E2", "u|bytes=9-5|0|E3", "u|Bytes=0-9|0|E4", "u|bytes=0-99,200-299|0|E5",
          "u|bytes=100-|0|E6", "u|bytes=-100|0|E7", "u|bytes=1-2-3|0|E8", "u|bytes=0-18446744073709551616|0|E9",
          "u|bytes=|0|E10", "u|bytes=0-1|0|E11", "u|bytes=0-9|9|0e1 "}},
        // The span can be the whole 64-bit range; sums never wrap.
        {{Rec<T>("u", "B", 1, range("bytes=0-18446744073709551615")), Rec<T>("u", "B", 2, range("bytes=0-1"))},
         tavrin::kFalse,
         {"u|bytes=0-18446744073709551615|18446744073709551615|0e1 ", "u|bytes=0-1|1|1e2 "}},
        {{Rec<T>("", "B", 1, range("bytes=5-5")), Rec<T>("", "B", 2, range("bytes=6-6"))},
         tavrin::kOk,
         {"|bytes=5-5,6-6|0|0e1 1e2 "}},
    };
    for (const Case& c : cases) {
        std::vector<typename S::MergedURLOnObjects> merged(3);
        EXPECT_EQ(S::MergeBatchAnswer(c.input, merged, 0), c.result);
        EXPECT_EQ(Picture<T>(merged), c.picture);
    }
}

TYPED_TEST(Batch, MergeRefusesRecordsOfOneURLThatDisagree) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::vector<typename S::MergedURLOnObjects> merged(1);
    merged[0].url = Make<T>("kept");
    auto input = ThreeRanges<T>();
    // One record that disagrees refuses the whole batch, not just its own URL, and the entry held
    // by the output stays as it was.
    input[2].boid = Make<T>("other");
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, 0), tavrin::kInvalidArg);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(Utf8(merged[0].url), "kept");
    input[2].boid = Make<T>("B");
    // The source differs only in case, which is enough: the comparison is exact.
    input[2].source = Make<T>("SRC");
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, 0), tavrin::kInvalidArg);
    // Other fields may differ: the group shows the first record's.
    input[2].source = Make<T>("src");
    input[1].filename = Make<T>("f2");
    input[2].type = Make<T>("T3");
    input[0].filename = Make<T>("f1");
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, 0), tavrin::kOk);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(Utf8(merged[0].filename), "f1");
    // The type stays empty although the third record has one: members the first record lacks are
    // not filled in from later ones.
    EXPECT_EQ(Utf8(merged[0].type), "");
}

// S_FALSE means nothing was merged, and the output is still replaced; a
// pass-through entry has no objects and a rangeSize of 0, engaged.
TYPED_TEST(Batch, MergeReplacesItsOutputEvenWhenNothingMerges) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::vector<typename S::MergedURLOnObjects> merged(2);
    merged[0].url = Make<T>("held");
    const auto range = [](const char* v) { return std::vector<std::pair<std::string, std::string>>{{"Range", v}}; };
    const std::vector<typename S::DynamicURLOnObject> apart = {Rec<T>("a", "A", 1, range("bytes=0-9")),
                                                               Rec<T>("b", "B", 2, range("bytes=0-9"))};
    EXPECT_EQ(S::MergeBatchAnswer(apart, merged, 0), tavrin::kFalse);
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(Utf8(merged[0].url), "a");
    // An empty input also replaces the output, so the two entries from the call before are gone.
    EXPECT_EQ(S::MergeBatchAnswer({}, merged, 0), tavrin::kFalse);
    EXPECT_TRUE(merged.empty());

    const std::vector<typename S::DynamicURLOnObject> passing = {Rec<T>("u", "B", 1, range("bytes=0-9")),
                                                                 Rec<T>("u", "B", 2, {})};
    EXPECT_EQ(S::MergeBatchAnswer(passing, merged, 0), tavrin::kFalse);
    ASSERT_EQ(merged.size(), 2U);
    for (const auto& entry : merged) {
        ASSERT_TRUE(entry.rangeSize.has_value());
        // One formula fits both kinds of entry: the range entry has one object and the size 9 - 0
        // = 9, the pass-through entry has no objects and the size 0.
        EXPECT_EQ(*entry.rangeSize, 9U * entry.objects.size());
    }
    // The pass-through entry is found by its empty object list, so this check does not depend on
    // the order of the two.
    const auto& passThrough = merged[0].objects.empty() ? merged[0] : merged[1];
    EXPECT_TRUE(passThrough.objects.empty());
    EXPECT_EQ(passThrough.element, 2U);  // it is the record itself
}

// The merge as first written, on an ordered map of URLs and with the range
// read anew for every record: the reference for the hash index, the sort of
// the URLs and the ranges read ahead in input order. The output as text.
template <class T>
std::string ReferenceMerge(const std::vector<typename TavrinURLServices<T>::DynamicURLOnObject>& input,
                           unsigned long long cap) {
    using S = TavrinURLServices<T>;
    // The map keeps the URLs in byte order, and walking it later gives the order in which the
    // merge has to deliver its entries. The index lists stay in input order, since records are
    // added as they come.
    std::map<std::string, std::vector<std::size_t>> index;
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto& listed = index[Utf8(input[i].url)];
        // Each record is compared with the first of its URL only, which is enough, as all the
        // others were found equal to that one. The check covers the whole input before any entry
        // is written.
        if (!listed.empty() &&
            (!(input[listed[0]].source == input[i].source) || !(input[listed[0]].boid == input[i].boid))) {
            return "refused";
        }
        listed.push_back(i);
    }
    // Gives last minus first for a record whose only header is a Range with one closed range, and
    // nothing for any other. An engaged 0, as for 5-5, is therefore different from unreadable, and
    // the tests below must look at the optional and not at its value.
    const auto span = [&](std::size_t i) -> std::optional<unsigned long long> {
        const auto& h = input[i].headers;
        if (h.size() != 1 || Utf8(h[0].name) != "Range") {
            return std::nullopt;
        }
        const std::string v = Utf8(h[0].value);
        // Six is the length of "bytes=". A value shorter than that gives npos here, so the search
        // may come before the prefix is checked.
        const auto dash = v.find('-', 6);
        // The first unit from 6 on that is no digit must be the dash, and after the dash there may
        // be digits only. In bytes=1-2-3 the dash is at 7 and another non-digit follows at 9, so
        // it is refused; bytes=-100 fails as its dash is at 6, bytes=100- as nothing follows it.
        if (v.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash == 6 || dash + 1 == v.size() ||
            v.find_first_not_of("0123456789", 6) != dash ||
            v.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
            return std::nullopt;
        }
        // std::stoull throws when a number does not fit, so this reference suits batches with
        // numbers inside 64 bits, as the test below makes them.
        const unsigned long long a = std::stoull(v.substr(6, dash - 6));
        const unsigned long long b = std::stoull(v.substr(dash + 1));
        return b < a ? std::nullopt : std::optional<unsigned long long>(b - a);
    };
    std::string out;
    const auto entry = [&](std::size_t first, const std::string& value, const std::string& objects,
                           unsigned long long size) {
        out += Utf8(input[first].url) + "|" + value + "|" + objects + "|" + std::to_string(size) + "\n";
    };
    for (const auto& [url, listed] : index) {
        // These variables describe the entry that is still open: its first record, whether it
        // holds ranges, its joined header value, its index list and its size. The URL's first
        // record always opens one, readable or not.
        std::size_t first = listed[0];
        std::optional<unsigned long long> size = span(first);
        bool rangeGroup = size.has_value();
        std::string value = input[first].headers.empty() ? "" : Utf8(input[first].headers[0].value);
        std::string objects = std::to_string(first);
        unsigned long long total = size.value_or(0);
        for (std::size_t k = 1; k < listed.size(); ++k) {
            const std::size_t i = listed[k];
            const auto s = span(i);
            // An entry can be full from its first record on: with a cap of 50 and a size of 99
            // nothing more may join it.
            const bool full = cap != 0 && total >= cap;
            // A record without a readable range is written at once while the open entry waits,
            // which is why it comes out before the group around it. If the open entry is full, the
            // record does not pass through but opens the next entry below.
            if (!full && !s) {
                entry(i, input[i].headers.empty() ? "" : Utf8(input[i].headers[0].value), "pass", 0);
                continue;
            }
            // The order of the tests matters. A full entry is settled first, so s is not read
            // where it may be empty, and cap - total cannot wrap because total is below the cap by
            // then. Comparing with the room left also avoids a sum that could overflow. With cap
            // 198 and total 99, a size of 99 is not above 99 and joins; the total is then 198, and
            // the next record finds the entry full.
            if (full || !rangeGroup || *s > (cap != 0 ? cap : ~0ULL) - total) {
                entry(first, value, objects, total);
                first = i;
                rangeGroup = s.has_value();
                value = input[i].headers.empty() ? "" : Utf8(input[i].headers[0].value);
                objects = std::to_string(i);
                total = s.value_or(0);
                continue;
            }
            total += *s;
            objects += "," + std::to_string(i);
            // Without its first six units bytes=100-199 becomes 100-199, so the joined value reads
            // bytes=0-99,100-199 with the prefix once.
            value += "," + Utf8(input[i].headers[0].value).substr(6);
        }
        // The loop writes an entry only when another takes its place, so the last one of each URL
        // is written here.
        entry(first, value, objects, total);
    }
    static_cast<void>(sizeof(S));
    return out;
}

TYPED_TEST(Batch, MergeAgreesWithAnOrderedMapMerge) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::mt19937 rng(123);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 300; ++round) {
        // Every third round draws from up to 400 URLs, which gives many small groups and puts load
        // on the index; the others use at most 20, so that groups grow long enough to meet the
        // cap.
        const int urls = 1 + pick(round % 3 == 0 ? 400 : 20);
        const int n = pick(600);
        std::vector<typename S::DynamicURLOnObject> input;
        for (int i = 0; i < n; ++i) {
            const int u = pick(urls);
            // Long shared prefixes, the empty URL, and URLs one unit apart.
            const std::string url = u == 0 ? "" : "https://cdn.example/blob/" + std::to_string(u) + (u % 7 ? "" : "x");
            const unsigned long long first = rng() % 100000;
            std::vector<std::pair<std::string, std::string>> headers;
            // Nine kinds in twelve carry a readable range. The rest have a range ending at 1,
            // which is reversed unless it starts at 0 or 1, a header of another name, or no header
            // at all.
            const int kind = pick(12);
            if (kind < 9) {
                headers.push_back(
                    {"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + rng() % 5000)});
            } else if (kind == 9) {
                headers.push_back({"Range", "bytes=" + std::to_string(first) + "-1"});
            } else if (kind == 10) {
                headers.push_back({"Accept", "*/*"});
            }
            // The boid follows from the URL, so records of one URL agree. In every fiftieth round
            // the last record gets a "!" added, and the batch must be refused if its URL occurred
            // before.
            input.push_back(Rec<T>(url, "B" + std::to_string(u) + (round % 50 == 0 && i == n - 1 ? "!" : ""),
                                   static_cast<unsigned long long>(i), headers));
        }
        const unsigned long long cap = pick(2) == 0 ? 0 : static_cast<unsigned long long>(pick(40000));
        std::vector<typename S::MergedURLOnObjects> merged(1);
        const long result = S::MergeBatchAnswer(input, merged, cap);
        const std::string expected = ReferenceMerge<T>(input, cap);
        // A refusal must leave the one entry that the output held, so there is nothing further to
        // compare in this round.
        if (expected == "refused") {
            EXPECT_EQ(result, tavrin::kInvalidArg);
            EXPECT_EQ(merged.size(), 1U);
            continue;
        }
        std::string got;
        for (const auto& m : merged) {
            std::string objects;
            for (const auto& o : m.objects) {
                objects += (objects.empty() ? "" : ",") + std::to_string(o.index);
            }
            // The layout has to match the lines that ReferenceMerge writes, down to "pass" for an
            // entry without objects, since the two texts are compared as a whole.
            got += Utf8(m.url) + "|" + (m.headers.empty() ? "" : Utf8(m.headers[0].value)) + "|" +
                   (objects.empty() ? "pass" : objects) + "|" + std::to_string(*m.rangeSize) + "\n";
        }
        ASSERT_EQ(got, expected) << "round " << round;
        // Fewer entries than records means that something was joined. An empty batch has 0 of both
        // and so gives kFalse.
        EXPECT_EQ(result, merged.size() < input.size() ? tavrin::kOk : tavrin::kFalse);
    }
}

TYPED_TEST(Batch, MergePropertiesOnGeneratedBatches) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::mt19937 rng(99);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 2000; ++round) {
        std::vector<typename S::DynamicURLOnObject> input;
        const int n = pick(30);
        for (int i = 0; i < n; ++i) {
            // With four URLs for up to 29 records most batches repeat their URLs, and the boid
            // made from the URL below keeps them from being refused.
            const std::string url = "u" + std::to_string(pick(4));
            std::vector<std::pair<std::string, std::string>> headers;
            const int kind = pick(10);
            const unsigned long long first = rng() % 1000;
            const unsigned long long last = first + rng() % 300;
            if (kind < 7) {
                headers.push_back({"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
            } else if (kind == 7) {
                headers.push_back({"Range", "bytes=" + std::to_string(first) + "-"});
            } else if (kind == 8) {
                headers.push_back({"Authorization", "x"});
            }
            // The element is the record's own index. A pass-through entry has no object list, so
            // this number is what leads from it back to its record.
            input.push_back(Rec<T>(url, "B" + url, static_cast<unsigned long long>(i), headers));
        }
        const unsigned long long cap = pick(3) == 0 ? 0 : static_cast<unsigned long long>(pick(700));
        std::vector<typename S::MergedURLOnObjects> merged;
        const long result = S::MergeBatchAnswer(input, merged, cap);
        // Counts how often each record turns up in the output, as an object of an entry or passed
        // through; at the end each count must be 1, so neither a lost nor a doubled record goes
        // unnoticed.
        std::vector<int> seen(input.size(), 0);
        for (const auto& m : merged) {
            if (m.objects.empty()) {  // pass-through: a record as it was
                ASSERT_TRUE(m.element.has_value());
                ++seen[static_cast<std::size_t>(*m.element)];
                EXPECT_EQ(*m.rangeSize, 0U);
                continue;
            }
            // An entry with objects has no element of its own; the elements are kept with the
            // objects, as they may differ within a group.
            EXPECT_FALSE(m.element.has_value());
            std::string expected;
            unsigned long long sum = 0;
            std::size_t previous = 0;
            for (std::size_t k = 0; k < m.objects.size(); ++k) {
                const auto& o = m.objects[k];
                ++seen[static_cast<std::size_t>(o.index)];
                EXPECT_EQ(o.element, input[static_cast<std::size_t>(o.index)].element);
                EXPECT_EQ(Utf8(input[static_cast<std::size_t>(o.index)].url), Utf8(m.url));
                if (k > 0) {
                    EXPECT_GT(o.index, previous);  // input order
                }
                previous = static_cast<std::size_t>(o.index);
                // An entry of one object may stand for a record without any header, so headers[0]
                // may be read only when there are several objects: such a group is made of
                // readable ranges.
                if (m.objects.size() > 1) {
                    const std::string v = Utf8(input[static_cast<std::size_t>(o.index)].headers[0].value);
                    // Rebuilds the joined value from the input: the first range gets "bytes=" in
                    // front, later ones a comma, so 5-9 and 20-29 give bytes=5-9,20-29 and the sum
                    // 4 + 9 = 13.
                    expected += (k ? "," : "bytes=") + v.substr(6);
                    const auto dash = v.find('-', 6);
                    sum += std::stoull(v.substr(dash + 1)) - std::stoull(v.substr(6, dash - 6));
                }
            }
            if (m.objects.size() > 1) {
                EXPECT_EQ(Utf8(m.headers[0].value), expected);
                EXPECT_EQ(*m.rangeSize, sum);
                if (cap != 0) {
                    EXPECT_LE(*m.rangeSize, cap);  // only a single record may pass the cap
                }
            }
        }
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(seen[i], 1) << "record " << i << " in round " << round;
        }
        // Since each record was seen once, fewer entries than records can only mean that some
        // entry holds several, and the result must say so.
        EXPECT_EQ(result, merged.size() < input.size() ? tavrin::kOk : tavrin::kFalse);
    }
}

}  // namespace
