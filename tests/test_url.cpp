// Access URLs: query pairs, requested objects and access keys.
#include "support.h"

#include <cctype>
#include <climits>
#include <random>
#include <set>

#include "platform/text.h"
#include "url/access_url.h"
#include "url/query.h"
#include "url/url_reasons.h"

namespace {

// The fixture holds no state: it only lets googletest run a TYPED_TEST body once for each type in
// StringTypes. The tables therefore keep their texts as narrow literals, Make<T> turns them into
// the string type under test, and Utf8 turns results back for comparing and printing.
template <class T>
class Url : public ::testing::Test {};
TYPED_TEST_SUITE(Url, StringTypes);

template <class T>
using F = typename TavrinURLServices<T>::EField;

// A pair is cut at its first "=", so "sgn=ab==" gives the value "ab==". Blanks are trimmed around
// both key and value but kept inside, so "s= a b " gives "a b". An empty value is accepted, while
// an empty key, a missing "=" or a key in another case is refused.
TYPED_TEST(Url, GetURLFieldReadsOnePair) {
    using T = TypeParam;
    struct Case {
        const char* pair;
        // Bit n admits the field numbered n. 254 has bits 1 to 7 set, so "t" (field 0) is refused
        // under it and accepted under mask 1, and "sgn" (field 9) needs 1U << 9.
        unsigned mask;
        bool ok;
        unsigned field;
        const char* value;
    };
    const Case cases[] = {
        {"s=abc", 254, true, 1, "abc"},      {"t=abc", 254, false, 0, ""},     {"t=abc", 1, true, 0, "abc"},
        {" s = abc ", 254, true, 1, "abc"},  {"s= a b ", 254, true, 1, "a b"}, {"\ts\r\n=\tx\n", 254, true, 1, "x"},
        {"\vs=x", 254, false, 0, ""},  // other control characters are not blanks
        {"type=", 254, true, 7, ""},         {"s=   ", 254, true, 1, ""},      {"sgn=ab==", 1U << 9, true, 9, "ab=="},
        {"=abc", 254, false, 0, ""},         {"abc", 254, false, 0, ""},       {"", 254, false, 0, ""},
        {"   =abc", 254, false, 0, ""},      {"S=abc", 254, false, 0, ""},     {"Id=x", 254, false, 0, ""},
        {"e=12", 0xFFFFFFFF, true, 5, "12"},
    };
    for (const Case& c : cases) {
        // Both outputs start with recognisable values, so a refusal that wrote to either would
        // show. The enumerator urls has the number 20, which is what the check of a refused pair
        // expects to find still there.
        F<T> field = F<T>::urls;
        T value = Make<T>("untouched");
        EXPECT_EQ(Access::GetURLField(Make<T>(c.pair), c.mask, field, value), c.ok) << c.pair;
        EXPECT_EQ(static_cast<unsigned>(field), c.ok ? c.field : 20U) << c.pair;
        EXPECT_EQ(Utf8(value), c.ok ? c.value : "untouched") << c.pair;
    }
}

struct ObjectCase {
    const char* url;
    long result;
    const char* host;  // expected host prefix ("-" when untouched)
    // In the order source, boid, filename, format, version, type. The loop in
    // RequestedObjectFromURL walks an array of member pointers in the same order, so the two must
    // change together. An empty string also stands for a field that no pair has set.
    const char* fields[6];
    std::optional<unsigned long long> element;
};

// Every URL key of the vocabulary finds its field, and only where admitted.
TEST(URLKeys, EveryKeyFindsItsFieldAndNoOther) {
    using tavrin::detail::FieldOfURLKey;
    using tavrin::detail::kFields;
    // Counts the table entries that have a URL key. Entries without one are skipped, so without
    // the final count a table that had lost its keys would pass the loop unchecked.
    int keys = 0;
    for (unsigned f = 0; f < tavrin::detail::kFieldCount; ++f) {
        const std::string key(kFields[f].url);
        if (key.empty()) {
            continue;
        }
        ++keys;
        // Copying char by char is a correct widening here because the keys are plain ASCII.
        const std::u16string wide(key.begin(), key.end());
        EXPECT_EQ(FieldOfURLKey<char>(key, 0xFFFFFFFFU), static_cast<int>(f)) << key;
        EXPECT_EQ(FieldOfURLKey<char16_t>(wide, 0xFFFFFFFFU), static_cast<int>(f)) << key;
        // With the key's own bit cleared and the other bits set, the answer must be -1, so a key
        // that is not admitted never falls through to another field.
        EXPECT_EQ(FieldOfURLKey<char>(key, ~tavrin::detail::Bit(f)), -1) << key;
        EXPECT_EQ(FieldOfURLKey<char>(key + "x", 0xFFFFFFFFU), -1) << key;
        for (std::size_t i = 0; i < key.size(); ++i) {
            std::string changed = key;
            // Flipping bit 0x20 changes the case of an ASCII letter, so "id" is tried as "Id" and
            // then as "iD". Changing one position at a time shows a comparison that ignores case,
            // or skips a character, anywhere in the key.
            changed[i] = static_cast<char>(changed[i] ^ 0x20);
            EXPECT_EQ(FieldOfURLKey<char>(changed, 0xFFFFFFFFU), -1) << changed;
        }
    }
    EXPECT_EQ(keys, 10);
    EXPECT_EQ(FieldOfURLKey<char>("", 0xFFFFFFFFU), -1);
    EXPECT_EQ(FieldOfURLKey<char16_t>(u"\u00e9", 0xFFFFFFFFU), -1);
}

// The fault the URL reading names agrees with what the operations return:
// the tool explains refusals with it.
TEST(URLFaults, AgreeWithTheOperations) {
    using S = TavrinURLServices<std::string>;
    using tavrin::detail::URLFault;
    // The element values sit at the edges of what can be read: 18446744073709551615 is the largest
    // 64-bit unsigned number and the next entry is one more. "01" is there because JSON allows no
    // leading zero, and " e = 2 " because blanks around key and value are trimmed. In one URL the
    // bad element comes before the required fields, in others after them.
    const char* urls[] = {
        "",
        "no scheme",
        "x://host/api/v1/rep?s=a&id=b&v=1&type=t",
        "x://ab-c/nothing",
        "x://api/v1/rep?s=a-b&id=b&v=1&type=t",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=7",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=x",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=01",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=18446744073709551615",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=18446744073709551616",
        "x://ab-c/api/v1/rep?e=x&s=a&id=b&v=1&type=t",
        "x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t& e = 2 ",
        "x://ab-c/api/v1/rep?t=x&ts=1&sgn=s&s=a&id=b&v=1&type=t&e=",
    };
    for (const char* url : urls) {
        std::string host;
        S::RequestedObject object;
        const long read = S::GetRequestedObjectFromURL(url, host, object);
        const URLFault fault = tavrin::detail::RequestedObjectFault<char>(url);
        // The faults fall into two results. A missing field or a bad element means the query was
        // reached but is unusable, which is kInvalidArg. The remaining faults concern the scheme,
        // the host end or the marker and give kFail. A new URLFault lands in the default branch,
        // so it needs its own case if it should give kInvalidArg.
        switch (fault) {
            case URLFault::kNone: EXPECT_EQ(read, tavrin::kOk) << url; break;
            case URLFault::kMissingField:
            case URLFault::kBadElement: EXPECT_EQ(read, tavrin::kInvalidArg) << url; break;
            default: EXPECT_EQ(read, tavrin::kFail) << url; break;
        }
        if (*url == '\0') {
            continue;  // the builders skip an empty URL
        }
        std::string requestURL, body;
        // The list holds just this URL, so the result of the builder can be set against the fault
        // named for this URL alone.
        const long built = S::CreateBatchURLAndBody({url}, requestURL, body, S::kDefaultBatchOptions);
        std::string_view value;
        // Building a request has its own fault function, apart from the one for reading an object.
        // Any fault other than kNoMarker is expected to be about the element, and value then holds
        // the element's text, which must not be a JSON integer. In the other two branches value is
        // not looked at.
        switch (tavrin::detail::RequestFault<char>(url, &value)) {
            case URLFault::kNone: EXPECT_EQ(built, tavrin::kOk) << url; break;
            case URLFault::kNoMarker: EXPECT_EQ(built, tavrin::kFail) << url; break;
            default:
                EXPECT_EQ(built, tavrin::kInvalidArg) << url;
                EXPECT_FALSE(tavrin::detail::IsJSONInteger(value)) << url;
                break;
        }
    }
}

TYPED_TEST(Url, RequestedObjectFromURL) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    const std::string base = "x://ab-c/api/v1/rep?t=T1&s=Src&id=B1&v=3&type=pdf&ts=9&sgn=Z";
    const ObjectCase cases[] = {
        {"x://ab-c/api/v1/rep?t=T1&s=Src&id=B1&v=3&type=pdf&ts=9&sgn=Z",
         tavrin::kOk,
         "AB",
         {"src", "B1", "", "", "3", "PDF"},
         std::nullopt},
        {"x://ab-c/api/v1/rep?t=T1&s=Src&id=B1&v=3&type=pdf&ts=9&sgn=Z&f=a.txt&fmt=txt&e=7",
         tavrin::kOk,
         "AB",
         {"src", "B1", "a.txt", "txt", "3", "PDF"},
         7},
        {"no scheme", tavrin::kFail, "-", {"", "", "", "", "", ""}, std::nullopt},
        {"x://host/api/v1/rep?s=a", tavrin::kFail, "-", {"", "", "", "", "", ""}, std::nullopt},
        {"x://host/a-b/api/v1/rep?s=S&id=I&v=1&type=t",
         tavrin::kOk,
         "HOST/A",
         {"s", "I", "", "", "1", "T"},
         std::nullopt},
        // The only "-" lies in the query: the marker begins before it.
        {"x://host/api/v1/rep?s=a-b&id=I&v=1&type=t",
         tavrin::kFail,
         "HOST/API/V1/REP?S=A",
         {"", "", "", "", "", ""},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=I&type=t", tavrin::kInvalidArg, "H", {"s", "I", "", "", "", "T"}, std::nullopt},
        // A bad element stops the reading at once.
        {"x://h-1/api/v1/rep?s=S&e=1x&id=I&v=1&type=t",
         tavrin::kInvalidArg,
         "H",
         {"s", "", "", "", "", ""},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=I&v=1&type=t&e=",
         tavrin::kInvalidArg,
         "H",
         {"s", "I", "", "", "1", "T"},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=I&v=1&type=t&e=-1",
         tavrin::kInvalidArg,
         "H",
         {"s", "I", "", "", "1", "T"},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=I&v=1&type=t&e=18446744073709551616",
         tavrin::kInvalidArg,
         "H",
         {"s", "I", "", "", "1", "T"},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=I&v=1&type=t&e=18446744073709551615",
         tavrin::kOk,
         "H",
         {"s", "I", "", "", "1", "T"},
         18446744073709551615ULL},
        {"x://h-1/api/v1/rep?s=A&s=b&id=I&v=1&type=t", tavrin::kOk, "H", {"b", "I", "", "", "1", "T"}, std::nullopt},
        {"x://h-1/api/v1/rep?S=x&id=I&v=1&type=t", tavrin::kInvalidArg, "H", {"", "I", "", "", "1", "T"}, std::nullopt},
        {"x://h-1/api/v1/rep? s = Src &&id=I&v=1&type=t&",
         tavrin::kOk,
         "H",
         {"src", "I", "", "", "1", "T"},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=S&id=api/v1/rep?x&v=1&type=t",
         tavrin::kOk,
         "H",
         {"s", "api/v1/rep?x", "", "", "1", "T"},
         std::nullopt},
        {"x://h-1/api/v1/rep?s=%41&id=I&v=1&type=t", tavrin::kOk, "H", {"%41", "I", "", "", "1", "T"}, std::nullopt},
    };
    for (const ObjectCase& c : cases) {
        typename S::RequestedObject object;
        T host = Make<T>("-");
        EXPECT_EQ(S::GetRequestedObjectFromURL(Make<T>(c.url), host, object), c.result) << c.url;
        EXPECT_EQ(Utf8(host), c.host) << c.url;
        const T* fields[6] = {&object.source, &object.boid,    &object.filename,
                              &object.format, &object.version, &object.type};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Utf8(*fields[i]), c.fields[i]) << c.url << " field " << i;
        }
        EXPECT_EQ(object.element, c.element) << c.url;
    }
}

// The URL has neither "f" nor "e", so the filename and the element set beforehand survive a
// successful read. A caller that reads several URLs must pass a fresh record each time, or an
// element left from one URL would end up in the key made for the next.
TYPED_TEST(Url, RecordsAreNeverReset) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    typename S::RequestedObject object;
    object.filename = Make<T>("keep");
    object.element = 4;
    T host;
    EXPECT_EQ(S::GetRequestedObjectFromURL(Make<T>("x://h-1/api/v1/rep?s=S&id=I&v=1&type=t"), host, object),
              tavrin::kOk);
    EXPECT_EQ(Utf8(object.filename), "keep");
    EXPECT_EQ(object.element, 4U);
}

TYPED_TEST(Url, AccessKeys) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    struct Case {
        const char* url;
        long result;
        const char* key;
    };
    // A key lists s, id, f, fmt, e, v and type in this fixed order whatever the order in the URL,
    // and leaves out f, fmt or e when absent. It needs an element or both f and fmt. The element
    // counts by being present, not by its value, so "e=0" is enough. Source, boid, version and
    // type must not be empty. A refusal leaves the key string as it was, here "old".
    const Case cases[] = {
        {"x://ab-c/api/v1/rep?s=Src&id=B1&e=7&v=3&type=pdf", tavrin::kOk, "/api/v1/rep?s=src&id=B1&e=7&v=3&type=PDF"},
        {"x://ab-c/api/v1/rep?type=pdf&fmt=txt&v=3&f=a.txt&id=B1&s=Src", tavrin::kOk,
         "/api/v1/rep?s=src&id=B1&f=a.txt&fmt=txt&v=3&type=PDF"},
        {"x://ab-c/api/v1/rep?s=S&id=B&e=0&fmt=x&v=1&type=t", tavrin::kOk, "/api/v1/rep?s=s&id=B&fmt=x&e=0&v=1&type=T"},
        {"x://ab-c/api/v1/rep?s=S&id=B&v=1&type=t", tavrin::kInvalidArg, "old"},  // neither element nor f and fmt
        {"x://ab-c/api/v1/rep?s=S&id=B&e=-1&v=1&type=t", tavrin::kInvalidArg, "old"},
        {"x://ab-c/api/v1/rep?s=&id=B&e=1&v=1&type=t", tavrin::kInvalidArg, "old"},
        {"x://host/api/v1/rep?s=S&id=B&e=1&v=1&type=t", tavrin::kFail, "old"},
        {"nothing", tavrin::kFail, "old"},
    };
    for (const Case& c : cases) {
        T key = Make<T>("old");
        EXPECT_EQ(S::GetAccessKeyFromURL(Make<T>(c.url), key), c.result) << c.url;
        EXPECT_EQ(Utf8(key), c.key) << c.url;
    }
}

TYPED_TEST(Url, KeysIgnoreHostTenantTimestampSignatureOrderAndCase) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // The three differ in scheme, host, path before the marker, tenant, timestamp, signature, pair
    // order, and the case of source and type. None of these may reach the key, or one stored
    // object would get several keys.
    const char* same[] = {
        "https://eu-1.example/api/v1/rep?t=A&s=Src&id=B1&f=a.txt&fmt=txt&v=3&type=pdf&ts=1&sgn=X",
        "http://us-2/x/api/v1/rep?t=B&s=SRC&id=B1&f=a.txt&fmt=txt&v=3&type=PDF&ts=2&sgn=Y",
        "x://z-/api/v1/rep?type=Pdf&v=3&fmt=txt&f=a.txt&id=B1&s=src",
    };
    T first;
    ASSERT_EQ(S::GetAccessKeyFromURL(Make<T>(same[0]), first), tavrin::kOk);
    for (const char* url : same) {
        T key;
        EXPECT_EQ(S::GetAccessKeyFromURL(Make<T>(url), key), tavrin::kOk) << url;
        EXPECT_EQ(Utf8(key), Utf8(first)) << url;
    }
    // Compared with the shared key, each URL here changes one thing that must count: the case of
    // the boid, the version, an added element, or the case of the filename. Adding "e=0" must
    // change the key too, so an element of 0 is not the same as no element.
    const char* different[] = {
        "x://z-/api/v1/rep?s=src&id=b1&f=a.txt&fmt=txt&v=3&type=pdf",  // boid case matters
        "x://z-/api/v1/rep?s=src&id=B1&f=a.txt&fmt=txt&v=4&type=pdf",
        "x://z-/api/v1/rep?s=src&id=B1&f=a.txt&fmt=txt&e=0&v=3&type=pdf",
        "x://z-/api/v1/rep?s=src&id=B1&f=A.txt&fmt=txt&v=3&type=pdf",
    };
    for (const char* url : different) {
        T key;
        EXPECT_EQ(S::GetAccessKeyFromURL(Make<T>(url), key), tavrin::kOk) << url;
        EXPECT_NE(Utf8(key), Utf8(first)) << url;
    }
}

TYPED_TEST(Url, KeyFromRecord) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // Builds a record field by field without going through a URL, so values that a URL pair could
    // not carry, such as one holding "&", can be tested as well.
    const auto object = [](const char* s, const char* id, const char* f, const char* fmt, const char* v,
                           const char* type, std::optional<unsigned long long> e) {
        typename S::RequestedObject o;
        o.source = Make<T>(s);
        o.boid = Make<T>(id);
        o.filename = Make<T>(f);
        o.format = Make<T>(fmt);
        o.version = Make<T>(v);
        o.type = Make<T>(type);
        o.element = e;
        return o;
    };
    struct Case {
        typename S::RequestedObject object;
        long result;
        const char* key;
    };
    // A filename without a format does not name an object unless there is an element; with an
    // element, either may be missing. Source and type get their case changed here too, so a record
    // filled by hand gives the same key as one read from a URL. Blanks inside a value are kept as
    // they are.
    const Case cases[] = {
        {object("Src", "B1", "a.txt", "txt", "3", "pdf", std::nullopt), tavrin::kOk,
         "/api/v1/rep?s=src&id=B1&f=a.txt&fmt=txt&v=3&type=PDF"},
        {object("s", "b", "f", "", "v", "t", std::nullopt), tavrin::kInvalidArg, "old"},
        {object("s", "b", "", "x", "v", "t", 9), tavrin::kOk, "/api/v1/rep?s=s&id=b&fmt=x&e=9&v=v&type=T"},
        {object("s", "b", "f", "x", "v", "t", 1), tavrin::kOk, "/api/v1/rep?s=s&id=b&f=f&fmt=x&e=1&v=v&type=T"},
        {object("a b", "b", "", "", "v", "t", 1), tavrin::kOk, "/api/v1/rep?s=a b&id=b&e=1&v=v&type=T"},
        {object("s", "", "", "", "v", "t", 1), tavrin::kInvalidArg, "old"},
        {object("s", "b", "", "", "", "t", 1), tavrin::kInvalidArg, "old"},
        {object("s", "b", "", "", "v", "", 1), tavrin::kInvalidArg, "old"},
        // "&" in a value would make the key ambiguous: boid "B&f=a" against boid "B" with filename "a".
        {object("s", "B&f=a", "", "x", "v", "t", 1), tavrin::kInvalidArg, "old"},
        {object("s&", "b", "", "", "v", "t", 1), tavrin::kInvalidArg, "old"},
        {object("s", "b", "", "", "v", "t&x", 1), tavrin::kInvalidArg, "old"},
    };
    for (const Case& c : cases) {
        T key = Make<T>("old");
        EXPECT_EQ(S::GetAccessKeyFromRequestedObject(c.object, key), c.result) << c.key;
        EXPECT_EQ(Utf8(key), c.key);
    }
}

// The key is made from the URL's pairs directly: it must be what reading the
// URL into a record and making that record's key gives, result and key, on
// hand-picked URLs and on generated ones full of the characters that cut,
// split and trim pairs.
TYPED_TEST(Url, KeyFromURLIsTheKeyOfTheURLsRecord) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // The reference result: read the URL into a new record, then make the key of that record. If
    // the reading fails, its result is returned and key is left alone, which is also what the
    // direct way must do.
    const auto twoSteps = [](const T& url, T& key) {
        typename S::RequestedObject object;
        T host;
        const long r = S::GetRequestedObjectFromURL(url, host, object);
        return tavrin::Failed(r) ? r : S::GetAccessKeyFromRequestedObject(object, key);
    };
    std::vector<std::string> urls = {
        "x://a-b/api/v1/rep?s=A&s=B&id=1&id=2&e=3&e=4&v=5&type=t&type=u",  // the last pair of a key wins
        "x://a-b/api/v1/rep? s = Src & id=B 1 &e=7&&v=3&type= pdf ",       // blanks trimmed at the ends only
        "x://a-b/api/v1/rep?s=a=b&id==&e=1&v=3&type=x=y",                  // values holding "="
        "x://a-b/api/v1/rep?=s&s=S&id=I&e=1&v=V&type=T&",                  // a piece beginning with "="
        "x://a-b/api/v1/rep?s=S&id=I&e=1&e=x&v=V&type=T",                  // a bad element after a good one
        "x://a-b/api/v1/rep?s=S&id=I&e=99999999999999999999&v=V&type=T",   // beyond 64 bits
        "x://a-b/api/v1/rep?s=S&id=I&e=007&v=V&type=T&t=x&ts=1&sgn=a",
        "x://a-b/api/v1/rep?s=S&id=I&f=a&fmt=&v=V&type=T",  // empty format, no element
        "x://a-b/api/v1/rep?s=S&id=I&f=&fmt=b&e=2&v=V&type=T",
        "x://a-b/api/v1/rep?s=S&id=I&e=1&v=&type=T",
        "x://a-b/api/v1/rep?S=S&id=I&e=1&v=V&type=T",  // keys are case-sensitive
        "x://a-b/api/v1/rep?s=S&id=I&e=1&v=V&type=T&api/v1/rep?s=Q",
        "x://api/v1/rep?-s=S&id=I&e=1&v=V&type=T",  // the marker before the host's dash
        "x://a-b/api/v1/rep?",
        "x:/a-b/api/v1/rep?s=S&id=I&e=1&v=V&type=T",
        "x://ab/api/v1/rep?s=S&id=I&e=1&v=V&type=T",
        "x://a-b/api/v1/rep?s=S&id=I&e=1&v=V&type=T&sixteen_chars_xx=&k=0123456789abcdef0123456789",
    };
    // The fixed seed makes repeated runs of one build generate the same URLs, so a failure comes
    // back, and the checks below print the URL concerned.
    std::mt19937 rng(7);
    // Besides the real keys the list has an unknown one, two with a blank to trim and an empty
    // one, so some pieces have to be ignored and others recognised only after trimming.
    const std::vector<std::string> keys = {"s", "id", "f", "fmt", "e", "v", "type", "t", "ts", "x", " s", "e ", ""};
    const std::string alphabet = "aZ09&= \t-_.";
    for (int n = 0; n < 400; ++n) {
        // Both beginnings have "://", a "-" after it and the marker, so the generated URLs get
        // past the landmark checks and differ in how their pairs are read.
        std::string url = n % 5 == 0 ? "x://a-b/api/v1/rep?" : "https://eu-1.example/c/api/v1/rep?";
        const int pairs = static_cast<int>(rng() % 12);
        for (int k = 0; k < pairs; ++k) {
            // The first piece gets no "&" before it, and about one piece in eight gets no "=",
            // which makes it a piece without a value unless the random text that follows supplies
            // one.
            url += (k ? "&" : "") + keys[rng() % keys.size()] + (rng() % 8 ? "=" : "");
            const int len = static_cast<int>(rng() % 6);
            for (int c = 0; c < len; ++c) {
                const char ch = alphabet[rng() % alphabet.size()];
                // Two characters in three are digits, so values of "e" are often readable numbers
                // and some URLs do yield a key. The rest come from the alphabet, whose "&" and "="
                // can split a value into further pieces.
                url += rng() % 3 ? static_cast<char>('0' + rng() % 10) : ch;
            }
        }
        urls.push_back(url);
    }
    for (const std::string& u : urls) {
        const T url = Make<T>(u);
        // Both strings start as "old", so for a refused URL the comparison also shows that neither
        // way has written to its output.
        T expected = Make<T>("old");
        T key = Make<T>("old");
        EXPECT_EQ(S::GetAccessKeyFromURL(url, key), twoSteps(url, expected)) << u;
        EXPECT_EQ(Utf8(key), Utf8(expected)) << u;
    }
    // The URL and the key in one string.
    T same = Make<T>("https://eu-1.example/api/v1/rep?s=Src&id=B1&e=2&v=3&type=pdf");
    // Input and output are the same string here. The key has to be complete before it replaces the
    // URL, because writing into it earlier would overwrite pairs that are still to be read.
    ASSERT_EQ(S::GetAccessKeyFromURL(same, same), tavrin::kOk);
    EXPECT_EQ(Utf8(same), "/api/v1/rep?s=src&id=B1&e=2&v=3&type=PDF");
}

// The narrow case conversions change ASCII letters only: the "C" locale's
// tolower and toupper, byte for byte, over all 256 values.
TEST(CaseConversion, NarrowTextIsTheCLocalesByteByByte) {
    using Narrow = tavrin::detail::Text<std::string>;
    std::string all;
    std::string lower;
    std::string upper;
    // The counter stays an int from 0 to 255, the range for which tolower and toupper are defined;
    // a negative char passed to them directly would be undefined behaviour.
    for (int c = 0; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
        lower.push_back(static_cast<char>(std::tolower(c)));
        upper.push_back(static_cast<char>(std::toupper(c)));
    }
    std::string s = all;
    Narrow::ToLower(s);
    EXPECT_EQ(s, lower);
    s = all;
    Narrow::ToUpper(s);
    EXPECT_EQ(s, upper);
    // The starting "x" shows that AppendLower adds to the end and keeps what is already there; "y"
    // does the same for AppendUpper.
    std::string out = "x";
    Narrow::AppendLower(out, all);
    EXPECT_EQ(out, "x" + lower);
    out = "y";
    Narrow::AppendUpper(out, all);
    EXPECT_EQ(out, "y" + upper);

    // Through a key: every byte but "&" in the source and the type value.
    std::string inner;
    // The loop starts at 1, so the zero byte is left out along with "&", which would end the pair.
    // "=" may stay, because a pair is cut at its first "=" and later ones belong to the value.
    for (int c = 1; c < 256; ++c) {
        if (c != '&') {
            inner.push_back(static_cast<char>(c));
        }
    }
    // The letters at both ends keep the blanks in between away from the trimming, so the value
    // arrives whole. They are also changed by one conversion each: source must begin and end with
    // "q", type with "Q".
    const std::string value = "q" + inner + "Q";
    std::string expectedSource;
    std::string expectedType;
    for (const char c : value) {
        // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
        // numbers where char is signed.
        expectedSource.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        expectedType.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    std::string key;
    ASSERT_EQ(TavrinURLServices<std::string>::GetAccessKeyFromURL(
                  "x://a-b/api/v1/rep?s=" + value + "&id=I&e=1&v=V&type=" + value, key),
              tavrin::kOk);
    EXPECT_EQ(key, "/api/v1/rep?s=" + expectedSource + "&id=I&e=1&v=V&type=" + expectedType);
}

TEST(Reasons, NamesAndMeaningsOfResultCodes) {
    struct Case {
        long code;
        const char* name;
    };
    // Where long has 64 bits, 0x80070057L is the positive number 2147942487, while the real code
    // is negative. Where long has 32 bits the literal does not fit a long and the braced
    // initialiser would not compile, so that row depends on LONG_MAX.
    const Case cases[] = {
        {tavrin::kOk, "S_OK"},
        {tavrin::kFalse, "S_FALSE"},
        {tavrin::kInvalidArg, "E_INVALIDARG"},
        {tavrin::kFail, "E_FAIL"},
        {2, "unknown"},
        {-1, "unknown"},
#if LONG_MAX > 0x7fffffffL
        {0x80070057L, "unknown"},  // not sign-extended: not the code
#endif
    };
    std::set<std::string> meanings;
    for (const Case& c : cases) {
        EXPECT_STREQ(tavrin::ResultCodeName(c.code), c.name) << c.code;
        // This must be an ASSERT: the next line builds a std::string from the pointer, which is
        // undefined behaviour for null.
        ASSERT_NE(tavrin::ResultCodeMeaning(c.code), nullptr);
        meanings.insert(tavrin::ResultCodeMeaning(c.code));
    }
    EXPECT_EQ(meanings.size(), 5U);  // one for each code and one for the rest
}

TEST(Reasons, EveryReasonHasItsOwnText) {
    using tavrin::Reason;
    std::set<std::string> texts;
    // The loop relies on the values of Reason running from 0 without gaps and on kAnswerCut being
    // the last. A reason added after it would not be tested until this bound is moved.
    for (std::uint32_t r = 0; r <= static_cast<std::uint32_t>(Reason::kAnswerCut); ++r) {
        const char* text = tavrin::ReasonText(static_cast<Reason>(r));
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown reason") << r;
        texts.insert(text);
    }
    // The set keeps equal texts only once, so two reasons sharing a text would make it smaller
    // than the number of reasons.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(Reason::kAnswerCut) + 1);
    EXPECT_STREQ(tavrin::ReasonText(static_cast<Reason>(999)), "unknown reason");
    EXPECT_STREQ(tavrin::ReasonText(Reason::kNoScheme), "the URL lacks \"://\"");
}

// The code units of T before the first occurrence of at in utf8: where a
// diagnostic's position points.
template <class T>
std::size_t UnitsBefore(const std::string& utf8, const std::string& at) {
    const std::size_t found = utf8.find(at);
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one. If the text is not found, the failure is recorded and the length of the
    // whole string is returned.
    EXPECT_NE(found, std::string::npos) << at;
    return tavrin::detail::Text<T>::ViewOf(Make<T>(utf8.substr(0, found))).size();
}

// Each refusal of an access URL and of an access key, with where it lies: the
// result is the plain overload's, the outputs are what it leaves, and a
// Diagnostic that held another call's answer is replaced.
TYPED_TEST(Url, DiagnosticsSayWhyAURLIsRefused) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    struct Case {
        const char* url;
        long object;  // GetRequestedObjectFromURL's result
        long key;     // GetAccessKeyFromURL's result
        Reason reason;
        Reason keyReason;
        const char* at;  // where the position points, or null for none
    };
    // Faults of the host, including a marker that comes before the "-", point just behind "://". A
    // bad element points at its value, and the first bad one counts: with "e=x7&e=y" that is "x7".
    // A missing scheme, marker or field has no place in the text and gives no position.
    const Case cases[] = {
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=7", tavrin::kOk, tavrin::kOk, Reason::kNone, Reason::kNone,
         nullptr},
        {"", tavrin::kFail, tavrin::kFail, Reason::kNoScheme, Reason::kNoScheme, nullptr},
        {"not a url", tavrin::kFail, tavrin::kFail, Reason::kNoScheme, Reason::kNoScheme, nullptr},
        {"x://host/api/v1/rep?s=a&id=b&v=1&type=t", tavrin::kFail, tavrin::kFail, Reason::kNoHostEnd,
         Reason::kNoHostEnd, "host/"},
        {"x://ab-c/nothing", tavrin::kFail, tavrin::kFail, Reason::kNoMarker, Reason::kNoMarker, nullptr},
        {"http://127.0.0.1:8080/store/api/v1/rep?s=a&id=b&v=1&type=t", tavrin::kFail, tavrin::kFail, Reason::kNoHostEnd,
         Reason::kNoHostEnd, "127."},
        {"x://api/v1/rep?s=a-b&id=b&v=1&type=t", tavrin::kFail, tavrin::kFail, Reason::kMarkerInHost,
         Reason::kMarkerInHost, "api/"},
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1", tavrin::kInvalidArg, tavrin::kInvalidArg, Reason::kMissingField,
         Reason::kMissingField, nullptr},
        {"x://äb-c/api/v1/rep?s=a&id=b&v=1&type=t&e=x7&e=y", tavrin::kInvalidArg, tavrin::kInvalidArg,
         Reason::kBadElement, Reason::kBadElement, "x7"},
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=18446744073709551616", tavrin::kInvalidArg, tavrin::kInvalidArg,
         Reason::kBadElement, Reason::kBadElement, "18446744073709551616"},
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&e=-1", tavrin::kInvalidArg, tavrin::kInvalidArg, Reason::kBadElement,
         Reason::kBadElement, "-1"},
        // Read as an object, refused as a key.
        {"x://ab-c/api/v1/rep?s=&id=b&v=1&type=t&e=1", tavrin::kOk, tavrin::kInvalidArg, Reason::kNone,
         Reason::kEmptyKeyValue, nullptr},
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&f=name", tavrin::kOk, tavrin::kInvalidArg, Reason::kNone,
         Reason::kNoKeyName, nullptr},
        {"x://ab-c/api/v1/rep?s=a&id=b&v=1&type=t&f=name&fmt=pdf", tavrin::kOk, tavrin::kOk, Reason::kNone,
         Reason::kNone, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const T url = Make<T>(c.url);
        // UnitsBefore takes the first occurrence, so the text in a case's at must not appear
        // earlier in its URL.
        const std::size_t position = c.at == nullptr ? tavrin::kNoIndex : UnitsBefore<T>(c.url, c.at);

        T host = Make<T>("held"), plainHost = host;
        typename S::RequestedObject object, plainObject;
        tavrin::Diagnostic d{tavrin::kFail, Reason::kAnswerCut, 3, 4};
        const long read = S::GetRequestedObjectFromURL(url, host, object, d);
        EXPECT_EQ(read, S::GetRequestedObjectFromURL(url, plainHost, plainObject));
        EXPECT_EQ(read, c.object);
        EXPECT_EQ(d.result, c.object);
        EXPECT_EQ(d.reason, c.reason) << tavrin::ReasonText(d.reason);
        EXPECT_EQ(d.index, tavrin::kNoIndex);
        EXPECT_EQ(d.position, c.reason == Reason::kNone ? tavrin::kNoIndex : position);
        // The outputs are compared after refusals too: the overload with a Diagnostic must leave
        // the same partly filled host and record as the plain one.
        EXPECT_EQ(Utf8(host), Utf8(plainHost));
        EXPECT_EQ(Utf8(object.type), Utf8(plainObject.type));
        EXPECT_EQ(object.element, plainObject.element);

        T key = Make<T>("held");
        tavrin::Diagnostic k{tavrin::kOk, Reason::kNoServer, 1, 2};
        const long made = S::GetAccessKeyFromURL(url, key, k);
        T plainKey = Make<T>("held");
        EXPECT_EQ(made, S::GetAccessKeyFromURL(url, plainKey));
        EXPECT_EQ(made, c.key);
        EXPECT_EQ(k.result, c.key);
        EXPECT_EQ(k.reason, c.keyReason) << tavrin::ReasonText(k.reason);
        // When reading already fails, the key operation reports the same reason at the same place.
        // When only the key is refused, as for an empty source, the fault concerns a value missing
        // from the key and no position is given.
        EXPECT_EQ(k.position, c.keyReason == c.reason && c.reason != Reason::kNone ? position : tavrin::kNoIndex);
        EXPECT_EQ(Utf8(key), Utf8(plainKey));
    }
}

// hostPrefix is written once "://" and the "-" after it are found, even when
// the URL is then refused, and a URL refused for its query keeps the pairs
// read; a URL refused for its landmarks leaves the record alone.
TYPED_TEST(Url, HostPrefixOfARefusedURL) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    struct Case {
        const char* url;
        long result;
        const char* host;
        const char* source;
    };
    // The first URL has its "-" but no marker, so the prefix is written and "s=a" is never read.
    // The second reaches its query, so the source is kept although id, v and type are missing. The
    // third has no "-" after "://", so the host string stays as it was.
    const Case cases[] = {
        {"x://ab-c/nothing?s=a", tavrin::kFail, "AB", ""},
        {"x://ab-c/api/v1/rep?s=a", tavrin::kInvalidArg, "AB", "a"},
        {"x://abc/api/v1/rep?s=a&id=b&v=1&type=t", tavrin::kFail, "held", ""},
    };
    for (const Case& c : cases) {
        T host = Make<T>("held");
        typename S::RequestedObject object;
        EXPECT_EQ(S::GetRequestedObjectFromURL(Make<T>(c.url), host, object), c.result) << c.url;
        EXPECT_EQ(Utf8(host), c.host) << c.url;
        EXPECT_EQ(Utf8(object.source), c.source) << c.url;
    }
}

// IsURLFetchCompatible looks for a type value beginning with "av" and at
// nothing else: a text that is no access URL is compatible unless it holds
// such a pair.
TYPED_TEST(Url, FetchCompatibilityLooksOnlyForAnAvType) {
    using S = TavrinURLServices<TypeParam>;
    EXPECT_TRUE(S::IsURLFetchCompatible(Make<TypeParam>("not a url")));
    // The "&" makes "type=AVI" a piece of its own even without a scheme or a marker, and "av" is
    // matched whatever its case.
    EXPECT_FALSE(S::IsURLFetchCompatible(Make<TypeParam>("not a url&type=AVI")));
    // Only the text is looked at: a percent-encoded "&" is not a cut.
    EXPECT_TRUE(S::IsURLFetchCompatible(Make<TypeParam>("x://h-a/api/v1/rep?s=a%26type=av")));
}

// The reasons are the faults the tool explains URLs with, one for one.
TEST(URLFaults, EveryFaultHasItsReason) {
    using tavrin::Reason;
    using tavrin::detail::URLFault;
    EXPECT_EQ(tavrin::detail::ReasonOf(URLFault::kNone), Reason::kNone);
    std::set<Reason> reasons;
    // The faults are listed by hand, so a new URLFault has to be added here and the expected count
    // raised. Seven distinct reasons for seven faults mean that no two faults share one.
    for (const URLFault f : {URLFault::kNoScheme, URLFault::kNoHostEnd, URLFault::kNoMarker, URLFault::kMarkerInHost,
                             URLFault::kMissingField, URLFault::kBadElement, URLFault::kBadRequestElement}) {
        EXPECT_NE(tavrin::detail::ReasonOf(f), Reason::kNone);
        reasons.insert(tavrin::detail::ReasonOf(f));
    }
    EXPECT_EQ(reasons.size(), 7U);
}

TYPED_TEST(Url, DiagnosticsSayWhyARecordHasNoKey) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using tavrin::Reason;
    // Complete with an element and without filename or format, so taking the element away is
    // enough to leave the record without a name.
    typename S::RequestedObject good;
    good.source = Make<T>("s");
    good.boid = Make<T>("b");
    good.version = Make<T>("1");
    good.type = Make<T>("T");
    good.element = 3;
    struct Case {
        const char* what;
        typename S::RequestedObject object;
        Reason reason;
    };
    // Each further case is a copy of good that is then spoiled through back(). The changes must
    // directly follow their push_back, or they would hit another case.
    std::vector<Case> cases = {{"good", good, Reason::kNone}};
    cases.push_back({"empty boid", good, Reason::kEmptyKeyValue});
    cases.back().object.boid = T();
    cases.push_back({"no element", good, Reason::kNoKeyName});
    cases.back().object.element.reset();
    // A filename alone does not replace the missing element, because the format is still empty.
    cases.back().object.filename = Make<T>("f");
    cases.push_back({"ampersand", good, Reason::kAmpersandInValue});
    // Written into a key, this version would look like version "1" followed by a pair "e=2", so it
    // has to be refused.
    cases.back().object.version = Make<T>("1&e=2");
    for (const Case& c : cases) {
        T key = Make<T>("held"), plainKey = key;
        tavrin::Diagnostic d{tavrin::kFail, Reason::kAnswerCut, 3, 4};
        const long r = S::GetAccessKeyFromRequestedObject(c.object, key, d);
        EXPECT_EQ(r, S::GetAccessKeyFromRequestedObject(c.object, plainKey)) << c.what;
        EXPECT_EQ(r, c.reason == Reason::kNone ? tavrin::kOk : tavrin::kInvalidArg) << c.what;
        EXPECT_EQ(d.result, r) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
        EXPECT_EQ(d.index, tavrin::kNoIndex) << c.what;
        // A record has no URL text that a position could point into, so none is given even when a
        // reason is.
        EXPECT_EQ(d.position, tavrin::kNoIndex) << c.what;
        EXPECT_EQ(Utf8(key), Utf8(plainKey)) << c.what;
    }
}

}  // namespace
