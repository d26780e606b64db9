// What an application checks and chooses before it sends a download: that a
// record cannot mean more than one request (CheckSendable), and the merge
// limits that the servers measured all serve (RecommendedMergeOptions).
#include "support.h"

#include <string>
#include <type_traits>

namespace {

using tavrin::Reason;

// The empty fixture carries the type: the TYPED_TESTs below run once for each string type in
// StringTypes.
template <class T>
class SendCheck : public ::testing::Test {};
TYPED_TEST_SUITE(SendCheck, StringTypes);

template <class T>
using S = TavrinURLServices<T>;
template <class T>
using Record = typename S<T>::DynamicURLOnObject;

// Makes a T from UTF-8 text that may hold NUL (which Make would end at).
template <class T>
T MakeWhole(const std::string& utf8) {
    // A std::string keeps its length apart from its bytes, so an inner NUL survives as it is.
    if constexpr (std::is_same_v<T, std::string>) {
        return utf8;
    } else {
        std::u16string units;
        std::size_t from = 0;
        // Text is converted piece by piece between NULs, and the NULs are put back by hand. For
        // "ab" and a NUL the first round adds both and sets from to 3; 3 <= size still holds, so a
        // second round adds the empty rest and breaks. Once nul is npos, substr simply stops at
        // the end of the text.
        for (std::size_t nul = utf8.find('\0'); from <= utf8.size(); nul = utf8.find('\0', from)) {
            units += Make<T>(utf8.substr(from, nul - from)).View();
            if (nul == std::string::npos) {
                break;
            }
            units.push_back(u'\0');
            from = nul + 1;
        }
        return T(std::u16string_view(units));
    }
}

template <class T>
Record<T> RecordOf(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
    Record<T> r;
    r.url = MakeWhole<T>(url);
    for (const auto& [name, value] : headers) {
        r.headers.push_back({MakeWhole<T>(name), MakeWhole<T>(value)});
    }
    return r;
}

TYPED_TEST(SendCheck, RecordsThatCanMeanOnlyOneRequest) {
    using T = TypeParam;
    using H = std::vector<std::pair<std::string, std::string>>;
    // Stands for index and position alike where there is no header, or no place in a text, to
    // point at.
    constexpr std::size_t kNo = tavrin::kNoIndex;
    struct Case {
        const char* what;
        std::string url;
        H headers;
        Reason reason;  // kNone: sendable
        std::size_t index, position;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"https with a Range", "https://cdn.example/o1?x=1", {{"Range", "bytes=0-9"}}, Reason::kNone, kNo, kNo},
        {"http in capitals, a value with tabs and text outside ASCII",
         "HTTP://cdn.example/\xC3\xA9",
         {{"X-Note", "a\tb \xC3\xA9"}, {"Authorization", ""}},
         Reason::kNone,
         kNo,
         kNo},
        {"a file URL", "file:///etc/passwd", {}, Reason::kNotHttpURL, kNo, 0},
        {"no scheme", "cdn.example/o1", {}, Reason::kNotHttpURL, kNo, 0},
        {"a scheme only like http", "httpx://cdn.example/", {}, Reason::kNotHttpURL, kNo, 0},
        {"empty", "", {}, Reason::kNotHttpURL, kNo, 0},
        {"a NUL inside", "https://cdn.example/o1" + nul + "/../secret", {}, Reason::kControlInURL, kNo, 22},
        {"a line end inside", "https://cdn.example/o1\r\nHost: evil", {}, Reason::kControlInURL, kNo, 22},
        {"a DEL", "http://a/\x7F", {}, Reason::kControlInURL, kNo, 9},
        {"a value holding a header of its own",
         "https://cdn.example/o1",
         {{"Range", "bytes=0-9"}, {"Range", "bytes=0-9\r\nX-Evil: 1"}},
         Reason::kBadHeaderValue,
         1,
         9},
        {"a value holding LF", "https://a/", {{"X", "a\nb"}}, Reason::kBadHeaderValue, 0, 1},
        {"a value holding NUL", "https://a/", {{"X", "ab" + nul}}, Reason::kBadHeaderValue, 0, 2},
        {"a name with a blank", "https://a/", {{"X Y", "1"}}, Reason::kBadHeaderName, 0, 1},
        {"a name with a colon", "https://a/", {{"Range:", "1"}}, Reason::kBadHeaderName, 0, 5},
        {"an empty name", "https://a/", {{"", "1"}}, Reason::kBadHeaderName, 0, 0},
        {"a name outside ASCII", "https://a/", {{"R\xC3\xA4nge", "1"}}, Reason::kBadHeaderName, 0, 1},
    };
    for (const Case& c : cases) {
        const Record<T> record = RecordOf<T>(c.url, c.headers);
        const long want = c.reason == Reason::kNone ? tavrin::kOk : tavrin::kInvalidArg;
        // Both overloads are asked, so the one without a Diagnostic cannot drift from the one that
        // explains itself.
        EXPECT_EQ(S<T>::CheckSendable(record), want) << c.what;
        tavrin::Diagnostic why;
        EXPECT_EQ(S<T>::CheckSendable(record, why), want) << c.what;
        EXPECT_EQ(why.result, want) << c.what;
        EXPECT_EQ(why.reason, c.reason) << c.what;
        EXPECT_EQ(why.index, c.index) << c.what;
        EXPECT_EQ(why.position, c.position) << c.what;
    }
    // A merged entry is checked as the record it is.
    typename S<T>::MergedURLOnObjects entry;
    // The cast assigns the record part alone; the entry's own members, such as objects, stay as
    // they were constructed.
    static_cast<Record<T>&>(entry) = RecordOf<T>("gopher://a/", {});
    EXPECT_EQ(S<T>::CheckSendable(entry), tavrin::kInvalidArg);
}

// Records decoded from an answer pass the decoder and the merge as they are;
// the check is what stops them.
TYPED_TEST(SendCheck, DecodedAndMergedRecordsAreCheckedBeforeSending) {
    using T = TypeParam;
    // The raw string literal keeps the backslashes, so the decoder is given JSON escapes here, not
    // a CR and an LF.
    const std::string answer =
        R"({"files":[{"url":"https://cdn/x","headers":[{"name":"Range","value":"bytes=0-9\r\nX-Evil: 1"}]},)"
        R"({"url":"file:///etc/passwd"},{"url":"https://cdn/y","headers":[{"name":"Range","value":"bytes=0-9"}]}]})";
    std::vector<Record<T>> records;
    ASSERT_EQ(S<T>::DecodeBatchAnswer(Make<T>(answer), records), tavrin::kOk);
    std::vector<typename S<T>::MergedURLOnObjects> downloads;
    ASSERT_GE(S<T>::MergeBatchAnswer(records, downloads, S<T>::RecommendedMergeOptions()), 0);
    std::vector<Reason> reasons;
    for (const auto& d : downloads) {
        tavrin::Diagnostic why;
        (void)S<T>::CheckSendable(d, why);
        reasons.push_back(why.reason);
    }
    // The order is the merge's, by URL, not the answer's: "file:" sorts before "https:", so the
    // second record comes out first.
    EXPECT_EQ(reasons, (std::vector<Reason>{Reason::kNotHttpURL, Reason::kBadHeaderValue, Reason::kNone}));
}

// 300 records of one URL: the recommended limits make requests every server
// measured serves whole; default options keep meaning no limit.
TYPED_TEST(SendCheck, RecommendedMergeOptions) {
    using T = TypeParam;
    std::vector<Record<T>> records;
    for (unsigned long long i = 0; i < 300; ++i) {
        // Ranges of ten bytes start a million apart, so none touch and coalescing joins none: 300
        // records at ten ranges a request make the 30 downloads expected below. Ten of the longest
        // ranges need 10 * 19 + 9 commas + 6 for "bytes=", or 205 characters, so the count limit
        // is reached long before the length limit.
        const unsigned long long first = i * 1000000;
        records.push_back(RecordOf<T>("https://cdn.example/o1",
                                      {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 9)}}));
    }
    const typename S<T>::MergeOptions recommended = S<T>::RecommendedMergeOptions();
    EXPECT_EQ(recommended.maxRanges, 10U);
    EXPECT_EQ(recommended.maxRangeValueLength, 4000U);
    EXPECT_TRUE(recommended.coalesceRanges);
    std::vector<typename S<T>::MergedURLOnObjects> downloads;
    ASSERT_EQ(S<T>::MergeBatchAnswer(records, downloads, recommended), tavrin::kOk);
    EXPECT_EQ(downloads.size(), 30U);
    for (const auto& d : downloads) {
        EXPECT_EQ(d.objects.size(), 10U);
        EXPECT_LE(Utf8(d.headers[0].value).size(), 4000U);
    }
    // Touching ranges are asked as one.
    std::vector<Record<T>> touching = {RecordOf<T>("https://a/", {{"Range", "bytes=0-9"}}),
                                       RecordOf<T>("https://a/", {{"Range", "bytes=10-19"}})};
    ASSERT_EQ(S<T>::MergeBatchAnswer(touching, downloads, recommended), tavrin::kOk);
    EXPECT_EQ(Utf8(downloads[0].headers[0].value), "bytes=0-19");
    const typename S<T>::MergeOptions none{};
    ASSERT_EQ(S<T>::MergeBatchAnswer(records, downloads, none), tavrin::kOk);
    ASSERT_EQ(downloads.size(), 1U);
    // In one request the 300 ranges take 5773 characters, commas and "bytes=" included, so the
    // value passes 4000 only because no limit was applied.
    EXPECT_GT(Utf8(downloads[0].headers[0].value).size(), 4000U);
}

}  // namespace
