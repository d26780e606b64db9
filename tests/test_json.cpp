// The JSON scanner, value extraction and record-array reading.
#include "support.h"

#include <fstream>
#include <random>
#include <sstream>

#include "batch/batch_answer.h"
#include "json/record_array.h"
#include "json/scans.h"
#include "json/structurals.h"

namespace {

template <class T>
class Json : public ::testing::Test {};
TYPED_TEST_SUITE(Json, StringTypes);

template <class T>
using F = typename TavrinURLServices<T>::EField;

// Value position of field in the object at 0, or -1.
template <class T>
int Search(const std::string& json, F<T> field, int scopeEnd = -1) {
    return Access::Search(Make<T>(json), 0, scopeEnd, field);
}

TYPED_TEST(Json, SearchFindsOnlyDirectMembers) {
    using T = TypeParam;
    struct Case {
        const char* json;
        F<T> field;
        int expected;
    };
    const Case cases[] = {
        {R"({"a":{"tenant":"x"},"tenant":"y"})", F<T>::tenant, 29},  // nested occurrence skipped
        {"{ \"tenant\" \t:\r\n \"x\" }", F<T>::tenant, 16},          // blanks around the colon
        {R"({"a":"tenant","tenant":"z"})", F<T>::tenant, 23},        // a name that occurs as a value
        {R"({"Tenant":"x"})", F<T>::tenant, -1},                     // case matters
        {R"({"x":"a","tenant":5})", F<T>::tenant, 18},
        {R"({"tenant" "x"})", F<T>::tenant, -1},     // no colon
        {"{\"tenant\"\f:\"x\"}", F<T>::tenant, -1},  // only the four blanks count
        // Strings are strings: brackets, quotes and names inside them do not count.
        {R"({"filename":"a]b{","url":"u"})", F<T>::url, 25},
        {R"({"x":"\"url\":1","url":"u"})", F<T>::url, 23},
        {R"({"x":"a\\","url":"u"})", F<T>::url, 17},
        {R"({"x":["]","{"],"url":"u"})", F<T>::url, 21},
        // Escaped names denote the same name.
        {R"({"u\u0072l":"u"})", F<T>::url, 12},
        // Unbalanced or truncated scopes: nothing found, no read outside the text.
        {R"({"url":"u")", F<T>::url, -1},
        {R"({"url)", F<T>::url, -1},
        {"{", F<T>::url, -1},
        {"", F<T>::url, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Search<T>(c.json, c.field), c.expected) << c.json;
    }
}

TYPED_TEST(Json, SearchNeverLeavesTheScope) {
    using T = TypeParam;
    // The property lies only in a sibling after the scope's closing bracket.
    const T json = Make<T>(R"([{"x":1},{"tenant":"t"}])");
    int end = -1;
    EXPECT_EQ(Access::Search(json, 1, end, F<T>::tenant), -1);
    EXPECT_EQ(end, 7);  // the cache was filled
    // A cached end is taken as given.
    int cached = 7;
    EXPECT_EQ(Access::Search(json, 1, cached, F<T>::tenant), -1);
    int second = -1;
    EXPECT_EQ(Access::Search(json, 9, second, F<T>::tenant), 19);
    int unbalanced = -1;
    EXPECT_EQ(Access::Search(Make<T>(R"({"tenant":"x")"), 0, unbalanced, F<T>::tenant), -1);
    EXPECT_EQ(unbalanced, -1);
}

TYPED_TEST(Json, PropertyValueChecksWhatSurroundsTheName) {
    using T = TypeParam;
    const T json = Make<T>(R"({ "a" : 1, ["b": 2 "c" 3)");
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 100, 2, 3), 8);    // after "{"
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 100, 12, 3), 17);  // after "["
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 100, 19, 3), -1);  // no "," or bracket before, no colon after
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 6, 2, 3), -1);     // the colon lies beyond the limit
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 100, 0, 3), -1);   // nothing before position 0
    EXPECT_EQ(Access::GetJSONPropertyValue(json, 100, 500, 3), -1);
}

// Walks an array with the private operation; returns the element positions.
template <class T>
std::vector<int> Walk(const std::string& text, unsigned start = 0) {
    const T json = Make<T>(text);
    std::vector<int> found;
    int end = -1;
    unsigned previous = start;
    for (int guard = 0; guard < 100; ++guard) {
        const int e = Access::NextObject(json, start, end, previous);
        if (e <= static_cast<int>(start)) {
            break;
        }
        found.push_back(e);
        previous = static_cast<unsigned>(e);
    }
    return found;
}

TYPED_TEST(Json, ArrayWalkVisitsObjectElementsOnly) {
    using T = TypeParam;
    using V = std::vector<int>;
    EXPECT_EQ(Walk<T>("[]"), V{});
    EXPECT_EQ(Walk<T>("[ {\"a\":1} ,\n{} ]"), (V{2, 12}));
    EXPECT_EQ(Walk<T>(R"(["a",{}])"), V{});
    EXPECT_EQ(Walk<T>(R"([{},"a",{}])"), V{1});
    EXPECT_EQ(Walk<T>("[{}{}]"), V{1});                   // missing comma ends the walk
    EXPECT_EQ(Walk<T>(R"([{"n":"]"},{}])"), (V{1, 11}));  // a "]" in a string is text
    EXPECT_EQ(Walk<T>(R"([{"n":1],{}])"), V{1});          // "{" closed by "]" is rejected
    // Truncated or misplaced: -1, never a read outside the text.
    EXPECT_EQ(Walk<T>("["), V{});
    EXPECT_EQ(Walk<T>(R"([{"a":1},{"b":2})"), V{});
    EXPECT_EQ(Walk<T>("{}"), V{});
    EXPECT_EQ(Walk<T>("[]", 7), V{});
}

TYPED_TEST(Json, CopyStringValuesDecodesJSONStrings) {
    using T = TypeParam;
    struct Case {
        const char* json;
        bool found;
        std::string value;  // UTF-8
    };
    const Case cases[] = {
        {R"({"url":"a\"b"})", true, "a\"b"},
        {R"({"url":"\\ \/ \b\f\n\r\t"})", true, "\\ / \b\f\n\r\t"},
        {R"({"url":"\u00e9\u20AC"})", true, "\xC3\xA9\xE2\x82\xAC"},
        {R"({"url":"\ud83d\ude00!"})", true, "\xF0\x9F\x98\x80!"},
        {R"({"url":"\u0000"})", true, std::string(1, '\0')},
        // Malformed escapes are kept as they stand.
        {R"({"url":"\x \u12 \ud800 \udc00x"})", true, R"(\x \u12 \ud800 \udc00x)"},
        {R"({"url":"caf\u00e9 a]b"})", true, "caf\xC3\xA9 a]b"},
        {R"({"url":null})", false, "old"},
        {R"({"url":12})", false, "old"},
        {R"({"url":{"url":"x"}})", false, "old"},
        {R"({"a":{"url":"x"}})", false, "old"},
        {R"({"url":"unterminated})", false, "old"},
    };
    for (const Case& c : cases) {
        const T json = Make<T>(c.json);
        T url = Make<T>("old");
        T* targets[24] = {};
        targets[16] = &url;
        int end = -1;
        const unsigned mask = Access::CopyStrings(json, 0, end, targets);
        EXPECT_EQ(mask, c.found ? 1U << 16 : 0U) << c.json;
        EXPECT_EQ(Utf8(url), c.value) << c.json;
    }
}

TYPED_TEST(Json, NumbersAreUnsignedDigitRunsWithinSixtyFourBits) {
    using T = TypeParam;
    struct Case {
        const char* value;
        bool found;
        unsigned long long number;
    };
    const Case cases[] = {
        {"12", true, 12},
        {"0", true, 0},
        {"18446744073709551615", true, 18446744073709551615ULL},
        {" 7 ", true, 7},
        // Not a plain integer: left out, never read as its leading digits.
        {"12.5", false, 0},
        {"1e3", false, 0},
        {"1E2", false, 0},
        {"12abc", false, 0},
        {"12 x", false, 0},
        {"18446744073709551616", false, 0},
        {"000000000000000000001", false, 0},
        {"-3", false, 0},
        {"1-2", false, 0},
        {"true", false, 0},
        {"null", false, 0},
        {"\"12\"", false, 0},
        {"[1]", false, 0},
    };
    for (const Case& c : cases) {
        const T json = Make<T>(std::string(R"({"x":1, "element":)") + c.value + "}");
        std::optional<unsigned long long> number = 99;
        T text = Make<T>("old");
        std::optional<unsigned long long>* numberTargets[24] = {};
        numberTargets[5] = &number;
        T* stringTargets[24] = {};
        stringTargets[5] = &text;
        int end = -1;
        EXPECT_EQ(Access::CopyNumbers(json, 0, end, numberTargets), c.found ? 32U : 0U) << c.value;
        EXPECT_EQ(Access::CopyStrings(json, 0, end, stringTargets), c.found ? 32U : 0U) << c.value;
        EXPECT_EQ(*number, c.found ? c.number : 99ULL) << c.value;
        EXPECT_EQ(Utf8(text), c.found ? std::to_string(c.number) : "old") << c.value;
    }
}

// The number forms a service could send for a record's element, through
// every decoder, on the byte walk and on the tokens of every path: a plain
// non-negative integer is read; any other number leaves the element out (the
// record is still kept for its other members), as a negative one does.
TYPED_TEST(Json, ElementNumberFormsThroughEveryDecoder) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::detail::ScanPath;
    struct Case {
        const char* value;
        std::optional<unsigned long long> element;
    };
    const Case cases[] = {
        {"0", 0ULL},
        {"7", 7ULL},
        {"1000", 1000ULL},
        {"18446744073709551615", 18446744073709551615ULL},
        {" 42 ", 42ULL},
        {"\n42\t", 42ULL},
        {"2.5", std::nullopt},
        {"2.0", std::nullopt},
        {"0.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1E2", std::nullopt},
        {"1e+3", std::nullopt},
        {"12abc", std::nullopt},
        {"12 abc", std::nullopt},
        {"-3", std::nullopt},
        {"-0", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"\"12\"", std::nullopt},
    };
    std::vector<std::optional<ScanPath>> paths = {std::nullopt};
    for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
        if (tavrin::detail::Available(path)) {
            paths.emplace_back(path);
        }
    }
    for (const Case& c : cases) {
        const std::string value = c.value;
        // Element last (closed by "}") and element first (ended by ",").
        for (const std::string& entry : {R"({"url":"u","source":"s","element":)" + value + "}",
                                         R"({"element":)" + value + R"(,"url":"u","source":"s"})"}) {
            SCOPED_TRACE(entry);
            for (const auto& path : paths) {
                std::vector<typename S::DynamicURLOnObject> files;
                ASSERT_EQ(tavrin::detail::DecodeBatchAnswerOn(Make<T>(R"({"files":[)" + entry + "]}"), files, path),
                          tavrin::kOk);
                ASSERT_EQ(files.size(), 1U);
                EXPECT_EQ(files[0].element, c.element);
                EXPECT_EQ(Utf8(files[0].url), "u");
            }
            std::vector<typename S::URLOnObject> urls;
            ASSERT_EQ(S::DecodeURLsRequestAnswer(Make<T>(R"({"urls":[)" + entry + "]}"), urls), tavrin::kOk);
            ASSERT_EQ(urls.size(), 1U);
            EXPECT_EQ(urls[0].element, c.element);
            std::vector<typename S::OrvelMedia> medias;
            std::vector<typename S::FetchObject> notFound;
            std::vector<typename S::InaccurateObject> inaccurate;
            ASSERT_EQ(S::DecodeFetchAnswer(
                          Make<T>(R"({"filesNotFound":[)" + entry + R"(],"inaccurateFiles":[)" + entry + "]}"), medias,
                          notFound, inaccurate),
                      tavrin::kOk);
            ASSERT_EQ(notFound.size(), 1U);
            ASSERT_EQ(inaccurate.size(), 1U);
            EXPECT_EQ(notFound[0].element, c.element);
            EXPECT_EQ(inaccurate[0].element, c.element);
        }
    }
}

TYPED_TEST(Json, CopyFillsEveryWantedFieldAndSharesTheScopeEnd) {
    using T = TypeParam;
    const T json = Make<T>(R"({"boid":"B","source":"S","type":3,"url":"u","url":"second","x":{"boid":"n"}})");
    T source, boid, type, url;
    T* targets[24] = {};
    targets[1] = &source;
    targets[2] = &boid;
    targets[7] = &type;
    targets[16] = &url;
    int end = -1;
    EXPECT_EQ(Access::CopyStrings(json, 0, end, targets), (1U << 1) | (1U << 2) | (1U << 16));
    EXPECT_EQ(end, static_cast<int>(Utf8(json).size()) - 1);
    EXPECT_EQ(Utf8(source), "S");
    EXPECT_EQ(Utf8(boid), "B");
    EXPECT_EQ(Utf8(url), "u");  // the first occurrence decides
    EXPECT_EQ(Utf8(type), "");
}

// A record reading over the test's own record.
struct Entry {
    std::string url;
    std::string ticket;
};
struct EntryReading : tavrin::detail::NoExtra {
    static constexpr std::uint32_t kTextFields =
        tavrin::detail::Bit(tavrin::detail::kUrl) | tavrin::detail::Bit(tavrin::detail::kTicket);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& record, unsigned f) {
        return f == tavrin::detail::kUrl ? record.url : record.ticket;
    }
};

// Reads with the byte walk, then checks that the walk on tokens of every
// available path gives the same result and records.
bool Read(const std::string& text, std::vector<Entry>& out) {
    using namespace tavrin::detail;
    const std::vector<Entry> before = out;
    ByteScan bytes;
    const bool present =
        ReadRecordArray<std::string, Entry, EntryReading>(text, 0, text.size(), kUrls, Bit(kUrl), out, bytes);
    for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
        if (!Available(path)) {
            continue;
        }
        std::vector<Entry> again = before;
        TokenScan<char> tokens(text, path);
        const bool again_present =
            ReadRecordArray<std::string, Entry, EntryReading>(text, 0, text.size(), kUrls, Bit(kUrl), again, tokens);
        EXPECT_EQ(again_present, present) << text;
        EXPECT_FALSE(tokens.Broken()) << text;
        EXPECT_EQ(again.size(), out.size()) << text;
        for (std::size_t i = 0; i < again.size() && i < out.size(); ++i) {
            EXPECT_EQ(again[i].url, out[i].url) << text;
        }
    }
    return present;
}

TEST(RecordArray, PresenceAndSelection) {
    struct Case {
        const char* json;
        bool present;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {R"({"urls":[]})", true, {}},
        {R"({"urls":{}})", false, {}},
        {R"({"urls":"x"})", false, {}},
        {R"({"other":1})", false, {}},
        {R"({"urls":["x",{"url":"u"}]})", true, {}},
        {R"({"urls":[{"url":"a"},"b",{"url":"c"}]})", true, {"a"}},
        {R"({"urls":[{"ticket":"t"},{"url":"b"}]})", true, {"b"}},  // ticket is not selected
        {R"({"a":{"urls":[{"url":"x"}]}})", false, {}},
        {R"({"urls":[{"url":"u","headers":[{"url":"h"}]}]})", true, {"u"}},
        {R"({"urls":[{"filename":"a]b.pdf","url":"u"},{"url":"v"}]})", true, {"u", "v"}},
        // A cut answer: the array does not close, nothing is taken.
        {R"({"urls":[{"url":"u"},{"url":"v"})", false, {}},
        {R"({"urls":[{"url":"u"},{"url":"v)", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> out{{"kept", ""}};
        EXPECT_EQ(Read(c.json, out), c.present) << c.json;
        ASSERT_EQ(out.size(), c.urls.size() + 1) << c.json;
        EXPECT_EQ(out[0].url, "kept");
        for (std::size_t i = 0; i < c.urls.size(); ++i) {
            EXPECT_EQ(out[i + 1].url, c.urls[i]) << c.json;
        }
    }
}

}  // namespace

namespace {

TEST(FieldNames, EveryNameFindsItsFieldAndNoOther) {
    using tavrin::detail::FieldOfName;
    for (unsigned f = 0; f < tavrin::detail::kFieldCount; ++f) {
        const std::string name(tavrin::detail::kFields[f].json);
        EXPECT_EQ(FieldOfName<char>(name, false), static_cast<int>(f)) << name;
        EXPECT_EQ(FieldOfName<char16_t>(std::u16string(name.begin(), name.end()), false), static_cast<int>(f));
        EXPECT_EQ(FieldOfName<char>(name + "x", false), tavrin::detail::kNoField) << name;
        EXPECT_NE(FieldOfName<char>(name.substr(0, name.size() - 1), false), static_cast<int>(f)) << name;
        // One character changed anywhere: no field, in either string type.
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            changed[i] = static_cast<char>(changed[i] ^ 0x20);
            EXPECT_EQ(FieldOfName<char>(changed, false), tavrin::detail::kNoField) << changed;
            EXPECT_EQ(FieldOfName<char16_t>(std::u16string(changed.begin(), changed.end()), false),
                      tavrin::detail::kNoField)
                << changed;
        }
    }
    EXPECT_EQ(FieldOfName<char>("", false), tavrin::detail::kNoField);
    EXPECT_EQ(FieldOfName<char>("\xC3\xA9l", false), tavrin::detail::kNoField);
    EXPECT_EQ(FieldOfName<char>("ticker", false), tavrin::detail::kNoField);
}

// The lookup on masked words reads 16 bytes from the name's start whatever
// its length: it must name the same field as the lookup byte by byte for
// every field name and its near misses, whatever bytes follow the name.
TEST(FieldNames, PaddedLookupAgreesWithTheByteLookup) {
    using tavrin::detail::FieldOfByteName;
    using tavrin::detail::FieldOfPaddedName;
    std::vector<std::string> names = {"", "x", "\xC3\xA9l", "ticker", "updatedAccessURLs", "aaaaaaaaaaaaaaaa"};
    for (unsigned f = 0; f < tavrin::detail::kFieldCount; ++f) {
        const std::string name(tavrin::detail::kFields[f].json);
        names.push_back(name);
        names.push_back(name + "x");
        names.push_back(name.substr(0, name.size() - 1));
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            changed[i] = static_cast<char>(changed[i] ^ 0x20);
            names.push_back(changed);
            changed[i] = '\0';
            names.push_back(changed);
        }
    }
    const std::vector<std::string> tails = {std::string(16, '"'), std::string(16, '\0'),
                                            std::string("\":\"urlsource\"}\xFF\xFF\xFF")};
    for (const std::string& name : names) {
        for (const std::string& tail : tails) {
            const std::string text = name + tail;
            ASSERT_GE(text.size(), tavrin::detail::kPaddedName);
            EXPECT_EQ(FieldOfPaddedName(text.data(), name.size()), FieldOfByteName(text.data(), name.size())) << name;
        }
    }
    for (unsigned f = 0; f < tavrin::detail::kFieldCount; ++f) {
        for (const std::string& tail : tails) {
            const std::string name(tavrin::detail::kFields[f].json);
            EXPECT_EQ(FieldOfPaddedName((name + tail).data(), name.size()), static_cast<int>(f)) << name;
        }
    }
}

// ---------------------------------------------------------------- cut answers

// What every decoder made of one answer: its result and how many records it
// appended to each output, each output holding a sentinel record before.
struct Decoded {
    long urls, fetch2, fetch3, batch;
    std::vector<std::size_t> appended;
    bool sentinelsKept;
};

template <class T>
Decoded DecodeAll(const T& answer) {
    using S = TavrinURLServices<T>;
    const T sentinel = Make<T>("sentinel");
    std::vector<typename S::URLOnObject> urls(1);
    std::vector<typename S::OrvelMedia> medias2(1), medias3(1);
    std::vector<typename S::FetchObject> objects2(1), objects3(1);
    std::vector<typename S::InaccurateObject> inaccurate(1);
    std::vector<typename S::DynamicURLOnObject> batch(1);
    urls[0].url = medias2[0].url = medias3[0].url = batch[0].url = sentinel;
    objects2[0].boid = objects3[0].boid = inaccurate[0].boid = sentinel;
    Decoded d{};
    d.urls = S::DecodeURLsRequestAnswer(answer, urls);
    d.fetch2 = S::DecodeFetchAnswer(answer, medias2, objects2);
    d.fetch3 = S::DecodeFetchAnswer(answer, medias3, objects3, inaccurate);
    d.batch = S::DecodeBatchAnswer(answer, batch);
    d.appended = {urls.size() - 1,     medias2.size() - 1,    objects2.size() - 1, medias3.size() - 1,
                  objects3.size() - 1, inaccurate.size() - 1, batch.size() - 1};
    d.sentinelsKept = urls[0].url == sentinel && medias2[0].url == sentinel && medias3[0].url == sentinel &&
                      batch[0].url == sentinel && objects2[0].boid == sentinel && objects3[0].boid == sentinel &&
                      inaccurate[0].boid == sentinel;
    return d;
}

// An answer whose top-level object does not close is refused by every
// decoder, whatever it held before the cut; once the object has closed, what
// follows changes nothing. Over every prefix of every sample answer.
TYPED_TEST(Json, CutAnswersAreRefusedWhole) {
    using T = TypeParam;
    for (const char* name : {"urls_answer.json", "urls_answer.min.json", "fetch_answer.json", "fetch_answer.min.json",
                             "batch_answer.json", "batch_answer.min.json"}) {
        const std::string sample = ReadExample(name);
        ASSERT_FALSE(sample.empty()) << name;
        const std::size_t open = sample.find('{');
        const std::size_t close = sample.rfind('}');
        ASSERT_NE(close, std::string::npos) << name;

        const Decoded whole = DecodeAll(Make<T>(sample));
        ASSERT_TRUE(whole.sentinelsKept) << name;
        // Each sample decodes with its own decoder and gives records.
        const std::string kind(name);
        if (kind.rfind("urls", 0) == 0) {
            EXPECT_EQ(whole.urls, tavrin::kOk) << name;
            EXPECT_GT(whole.appended[0], 0U) << name;
        } else if (kind.rfind("fetch", 0) == 0) {
            EXPECT_EQ(whole.fetch2, tavrin::kOk) << name;
            EXPECT_EQ(whole.fetch3, tavrin::kOk) << name;
            EXPECT_GT(whole.appended[1], 0U) << name;
            EXPECT_GT(whole.appended[5], 0U) << name;
        } else {
            EXPECT_EQ(whole.batch, tavrin::kOk) << name;
            EXPECT_GT(whole.appended[6], 0U) << name;
        }

        for (std::size_t n = 0; n <= sample.size(); ++n) {
            const Decoded cut = DecodeAll(Make<T>(sample.substr(0, n)));
            ASSERT_TRUE(cut.sentinelsKept) << name << " cut at " << n;
            if (n <= close) {
                // Nothing of an object begun yet is E_INVALIDARG; a begun
                // object that does not close is E_FAIL.
                const long expected = n <= open ? tavrin::kInvalidArg : tavrin::kFail;
                ASSERT_EQ(cut.urls, expected) << name << " cut at " << n;
                ASSERT_EQ(cut.fetch2, expected) << name << " cut at " << n;
                ASSERT_EQ(cut.fetch3, expected) << name << " cut at " << n;
                ASSERT_EQ(cut.batch, expected) << name << " cut at " << n;
                ASSERT_EQ(cut.appended, std::vector<std::size_t>(7, 0)) << name << " cut at " << n;
            } else {
                ASSERT_EQ(cut.urls, whole.urls) << name << " cut at " << n;
                ASSERT_EQ(cut.fetch2, whole.fetch2) << name << " cut at " << n;
                ASSERT_EQ(cut.fetch3, whole.fetch3) << name << " cut at " << n;
                ASSERT_EQ(cut.batch, whole.batch) << name << " cut at " << n;
                ASSERT_EQ(cut.appended, whole.appended) << name << " cut at " << n;
            }
        }
    }
}

// Bytes after a closed top-level object are read as before: a closed object
// decodes whatever follows it, and a member after the array must close too.
TYPED_TEST(Json, WhatFollowsTheArrayDecidesWhetherTheAnswerCloses) {
    using T = TypeParam;
    struct Case {
        const char* answer;
        long urls;
        long fetch;
        long batch;
    };
    const long ok = tavrin::kOk;
    const long fail = tavrin::kFail;
    const Case cases[] = {
        {R"({"urls":[{"url":"u"}]})", ok, fail, fail},
        {R"({"urls":[{"url":"u"}]} trailing {)", ok, fail, fail},
        {R"({"urls":[{"url":"u"}]}])", ok, fail, fail},
        {R"({"urls":[{"url":"u"}], "more":{"a":[1,2]}})", ok, fail, fail},
        {R"({"urls":[{"url":"u"}], "more":{"a":[1,2]})", fail, fail, fail},
        {R"({"urls":[{"url":"u"}], "more":"}")", fail, fail, fail},
        {R"({"urls":[{"url":"u"}], "more":"})", fail, fail, fail},
        {R"({"urls":[{"url":"u"}],)", fail, fail, fail},
        {R"({"ticketWrappers":[{"ticket":"t"}],"filesNotFound":[]})", fail, ok, fail},
        {R"({"filesNotFound":[],"ticketWrappers":[{"ticket":"t"}],"x":[)", fail, fail, fail},
        {R"({"ticketWrappers":[{"ticket":"t"}],"inaccurateFiles":[{"boid":"b"}]})", fail, ok, fail},
        {R"({"files":[{"url":"u","headers":[{"name":"n"}]}]})", fail, fail, ok},
        {R"({"files":[{"url":"u","headers":[{"name":"n"}]}], "stats": {})", fail, fail, fail},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeAll(Make<T>(c.answer));
        EXPECT_TRUE(d.sentinelsKept) << c.answer;
        EXPECT_EQ(d.urls, c.urls) << c.answer;
        EXPECT_EQ(d.fetch2, c.fetch) << c.answer;
        EXPECT_EQ(d.fetch3, c.fetch) << c.answer;
        EXPECT_EQ(d.batch, c.batch) << c.answer;
        if (c.urls != ok) {
            EXPECT_EQ(d.appended[0], 0U) << c.answer;
        }
        if (c.fetch != ok) {
            EXPECT_EQ(d.appended[1] + d.appended[2] + d.appended[3] + d.appended[4] + d.appended[5], 0U) << c.answer;
        }
        if (c.batch != ok) {
            EXPECT_EQ(d.appended[6], 0U) << c.answer;
        }
    }
}

// Every classifier of the structural pass gives the one-unit-at-a-time
// classifier's masks, on blocks dense in the units that matter and on every
// byte value; UTF-16 units that only look like them when cut to a byte
// (0x0122, 0x8022, 0xFF5B) are none of them.
TEST(Structurals, ClassifiersAgree) {
    using namespace tavrin::detail;
    std::mt19937 rng(5);
    const char16_t units[] = {u'"', u'\\', u'{', u'}', u'[',   u']',   u' ',   u'a',   u':',   u',',  0x00,
                              0x7F, 0x80,  0xFF, 0xE9, 0x0122, 0x8022, 0xFF5B, 0x015C, 0x7B7B, 0xDC22};
    const auto same = [](BlockMasks a, BlockMasks b) {
        return a.quotes == b.quotes && a.backslashes == b.backslashes && a.brackets == b.brackets;
    };
    for (int round = 0; round < 2000; ++round) {
        char bytes[64];
        char16_t wide[64];
        for (int i = 0; i < 64; ++i) {
            wide[i] = round % 3 == 0 ? static_cast<char16_t>(rng()) : units[rng() % (sizeof units / sizeof units[0])];
            bytes[i] = round < 4 ? static_cast<char>(round * 64 + i) : static_cast<char>(wide[i]);
        }
        const BlockMasks narrow = ClassifierFor(ScanPath::kScalar, bytes)(bytes);
        const BlockMasks unicode = ClassifierFor(ScanPath::kScalar, wide)(wide);
        for (const ScanPath path : {ScanPath::kSse2, ScanPath::kAvx2}) {
            if (Available(path)) {
                EXPECT_TRUE(same(ClassifierFor(path, bytes)(bytes), narrow)) << static_cast<int>(path);
                EXPECT_TRUE(same(ClassifierFor(path, wide)(wide), unicode)) << static_cast<int>(path);
            }
        }
        for (int i = 0; i < 64; ++i) {
            const unsigned c = wide[i];
            EXPECT_EQ((unicode.quotes >> i) & 1U, c == '"' ? 1U : 0U);
            EXPECT_EQ((unicode.brackets >> i) & 1U, c == '{' || c == '}' || c == '[' || c == ']' ? 1U : 0U);
            EXPECT_EQ((unicode.backslashes >> i) & 1U, c == '\\' ? 1U : 0U);
        }
    }
}

// The cursor hands out the quotes and the brackets outside strings that a
// reading unit by unit finds, with which strings hold a backslash, across
// block boundaries; a backslash outside strings breaks it.
TEST(Structurals, TokensAreThoseOfAReadingUnitByUnit) {
    using namespace tavrin::detail;
    std::mt19937 rng(9);
    const char alphabet[] = "\"\"\\\\{}[]a :,";
    for (int round = 0; round < 3000; ++round) {
        std::string text = "{";
        const int length = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < length; ++i) {
            text += alphabet[rng() % (sizeof alphabet - 1)];
        }
        std::vector<std::size_t> expected;
        std::vector<bool> expectedEscaped;
        bool broken = false;
        bool inString = false;
        bool escaped = false;
        for (std::size_t i = 0; i < text.size() && !broken; ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\') {
                    escaped = true;
                    ++i;
                } else if (c == '"') {
                    expected.push_back(i);
                    expectedEscaped.push_back(escaped);
                    inString = false;
                }
            } else if (c == '\\') {
                broken = true;
            } else if (c == '"') {
                expected.push_back(i);
                expectedEscaped.push_back(false);
                inString = true;
                escaped = false;
            } else if (c == '{' || c == '}' || c == '[' || c == ']') {
                expected.push_back(i);
                expectedEscaped.push_back(false);
            }
        }
        for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
            if (!Available(path)) {
                continue;
            }
            Structurals<char> tokens(text, path);
            tokens.Restart(0);
            std::vector<std::size_t> got;
            std::vector<bool> gotEscaped;
            for (std::size_t t = tokens.Next(); t != kNpos; t = tokens.Next()) {
                got.push_back(t);
                gotEscaped.push_back(text[t] == '"' && tokens.LastAfterBackslash());
            }
            EXPECT_EQ(tokens.Broken(), broken) << text;
            if (!broken) {
                EXPECT_EQ(got, expected) << text;
                // Only a closing quote tells whether its string holds a backslash.
                for (std::size_t k = 0; k < got.size() && k < expected.size(); ++k) {
                    if (text[got[k]] == '"' && expectedEscaped[k]) {
                        EXPECT_TRUE(gotEscaped[k]) << text << " at " << got[k];
                    }
                }
            } else {
                // Up to the block where the text broke, the tokens are the same.
                EXPECT_LE(got.size(), expected.size()) << text;
                for (std::size_t k = 0; k < got.size() && k < expected.size(); ++k) {
                    EXPECT_EQ(got[k], expected[k]) << text;
                }
            }
        }
    }
}

}  // namespace
