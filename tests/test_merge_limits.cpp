// Merging under limits: the most ranges and the longest value of a group, and
// ranges that lie close together written as one.
#include "support.h"

#include <limits>
#include <map>
#include <random>

namespace {

// Runs each test once per type in StringTypes. The cases are written in std::string, the helpers
// below turn them into T, and results are compared after Utf8 has turned them back, so one table
// of expectations serves each string type.
template <class T>
class MergeLimits : public ::testing::Test {};
TYPED_TEST_SUITE(MergeLimits, StringTypes);

template <class T>
using Record = typename TavrinURLServices<T>::DynamicURLOnObject;
template <class T>
using Merged = typename TavrinURLServices<T>::MergedURLOnObjects;
template <class T>
using Options = typename TavrinURLServices<T>::MergeOptions;

// Source and boid are fixed so that records of one URL agree with each other; a test that wants a
// disagreement overwrites them afterwards. The record carries a single header, which OwnRange
// depends on.
template <class T>
Record<T> RangeRecord(const std::string& url, unsigned long long element, const std::string& value) {
    Record<T> r;
    r.source = Make<T>("src");
    r.boid = Make<T>("B");
    r.url = Make<T>(url);
    r.element = element;
    r.headers.push_back({Make<T>("Range"), Make<T>(value)});
    return r;
}

// Puts all the records on the one URL "u" and sets element to the position in the list, so a
// record's element and its index in the merge input are the same number.
template <class T>
std::vector<Record<T>> Ranges(const std::vector<std::string>& values) {
    std::vector<Record<T>> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.push_back(RangeRecord<T>("u", i, "bytes=" + values[i]));
    }
    return out;
}

// Per entry "first header value|rangeSize|indexes".
template <class T>
std::vector<std::string> Picture(const std::vector<Merged<T>>& merged) {
    std::vector<std::string> out;
    // Two entries with the same picture can still differ in URL, source, boid or later headers.
    // Tests that care about those compare them separately.
    for (const auto& m : merged) {
        // An absent rangeSize shows as 999, so it can't be mistaken for a size of 0, which the
        // tables expect for pass-through entries and for one-byte ranges.
        std::string s =
            (m.headers.empty() ? "" : Utf8(m.headers[0].value)) + "|" + std::to_string(m.rangeSize.value_or(999)) + "|";
        for (const auto& o : m.objects) {
            s += std::to_string(o.index) + " ";
        }
        // The tables expect the element on entries without objects: "bytes=0-9|0|E9" is a record
        // passed through with element 9, while "bytes=0-99|99|0 " is a group holding only the
        // record at index 0.
        s += m.element ? "E" + std::to_string(*m.element) : "";
        out.push_back(s);
    }
    return out;
}

// A zero for the size, the range count or the value length means no such limit. A zero gap still
// joins ranges that touch or overlap, provided coalesce is set.
Options<std::string> Opt(unsigned long long maxRangeSize, unsigned long long maxRanges, unsigned long long maxLength,
                         bool coalesce = false, unsigned long long gap = 0) {
    Options<std::string> o;
    o.maxRangeSize = maxRangeSize;
    o.maxRanges = maxRanges;
    o.maxRangeValueLength = maxLength;
    o.coalesceRanges = coalesce;
    o.coalesceGap = gap;
    return o;
}

// Options of two string types are unrelated types, being nested in different instances of the
// class template, so the fields are copied one by one. An option missing here keeps its default in
// T's options; isolateDisagreement is one, and the test that needs it sets it on Options<T>
// directly.
template <class T>
Options<T> As(const Options<std::string>& o) {
    Options<T> r;
    r.maxRangeSize = o.maxRangeSize;
    r.maxRanges = o.maxRanges;
    r.maxRangeValueLength = o.maxRangeValueLength;
    r.coalesceRanges = o.coalesceRanges;
    r.coalesceGap = o.coalesceGap;
    return r;
}

// Each row merges its ranges as records of one URL and compares the result code and the picture.
// The size in a picture is the sum of last minus first over the records, not a byte count and not
// the width of the joined range: 0-99, 50-149 and 10-20 are written as 0-149 but give 99 + 99 + 10
// = 208.
TYPED_TEST(MergeLimits, EachOptionOnATableOfRecords) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    using V = std::vector<std::string>;
    // Serves as the largest possible gap, for the row that joins position 0 with the very last
    // 64-bit position.
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    struct Case {
        V ranges;
        Options<std::string> options;
        long result;
        V picture;
    };
    // Each range has a size of 99 and 100 bytes lie between neighbours, so with coalescing off
    // only the limits decide where a group ends.
    const V five = {"0-99", "200-299", "400-499", "600-699", "800-899"};
    // Value lengths count the whole text. "bytes=0-99,200-299" is 6 + 4 + 1 + 7 = 18 characters
    // and "bytes=400-499,600-699" is 21, so a limit of 18 allows only the first pair, 21 allows
    // both and 17 neither. When no two records share an entry the expected result is kFalse, not
    // kOk. Gaps count the bytes strictly between ranges: from 0-99 to 110-199 that is 110 - 99 - 1
    // = 10.
    const Case cases[] = {
        // The most ranges of a group.
        {five,
         Opt(0, 2, 0),
         tavrin::kOk,
         {"bytes=0-99,200-299|198|0 1 ", "bytes=400-499,600-699|198|2 3 ", "bytes=800-899|99|4 "}},
        {five,
         Opt(0, 1, 0),
         tavrin::kFalse,
         {"bytes=0-99|99|0 ", "bytes=200-299|99|1 ", "bytes=400-499|99|2 ", "bytes=600-699|99|3 ",
          "bytes=800-899|99|4 "}},
        {five, Opt(0, 5, 0), tavrin::kOk, {"bytes=0-99,200-299,400-499,600-699,800-899|495|0 1 2 3 4 "}},
        // The longest value, "bytes=" included: reached exactly, then passed.
        {five,
         Opt(0, 0, 18),
         tavrin::kOk,
         {"bytes=0-99,200-299|198|0 1 ", "bytes=400-499|99|2 ", "bytes=600-699|99|3 ", "bytes=800-899|99|4 "}},
        {five,
         Opt(0, 0, 21),
         tavrin::kOk,
         {"bytes=0-99,200-299|198|0 1 ", "bytes=400-499,600-699|198|2 3 ", "bytes=800-899|99|4 "}},
        {five,
         Opt(0, 0, 17),
         tavrin::kFalse,
         {"bytes=0-99|99|0 ", "bytes=200-299|99|1 ", "bytes=400-499|99|2 ", "bytes=600-699|99|3 ",
          "bytes=800-899|99|4 "}},
        // A record longer than the limit on its own still forms its group.
        {{"0-99", "1000000-2000000", "5-6"},
         Opt(0, 0, 12),
         tavrin::kFalse,
         {"bytes=0-99|99|0 ", "bytes=1000000-2000000|1000000|1 ", "bytes=5-6|1|2 "}},
        // The limits together: whichever is met first closes the group.
        {five,
         Opt(250, 3, 40),
         tavrin::kOk,
         {"bytes=0-99,200-299|198|0 1 ", "bytes=400-499,600-699|198|2 3 ", "bytes=800-899|99|4 "}},
        {five,
         Opt(0, 3, 24),
         tavrin::kOk,
         {"bytes=0-99,200-299|198|0 1 ", "bytes=400-499,600-699|198|2 3 ", "bytes=800-899|99|4 "}},
        // Touching, overlapping, contained and reversed neighbours become one range.
        {{"0-99", "100-199"}, Opt(0, 0, 0, true), tavrin::kOk, {"bytes=0-199|198|0 1 "}},
        {{"0-99", "50-149", "10-20"}, Opt(0, 0, 0, true), tavrin::kOk, {"bytes=0-149|208|0 1 2 "}},
        {{"100-199", "0-99"}, Opt(0, 0, 0, true), tavrin::kOk, {"bytes=0-199|198|0 1 "}},
        // A gap of 10 bytes: closed with a gap of 10 or more, kept below.
        {{"0-99", "110-199"}, Opt(0, 0, 0, true, 16), tavrin::kOk, {"bytes=0-199|188|0 1 "}},
        {{"0-99", "110-199"}, Opt(0, 0, 0, true, 10), tavrin::kOk, {"bytes=0-199|188|0 1 "}},
        {{"0-99", "110-199"}, Opt(0, 0, 0, true, 9), tavrin::kOk, {"bytes=0-99,110-199|188|0 1 "}},
        {{"0-99", "110-199"}, Opt(0, 0, 0, false, 16), tavrin::kOk, {"bytes=0-99,110-199|188|0 1 "}},
        // Only the last range written is extended.
        {{"0-99", "500-599", "100-199"}, Opt(0, 0, 0, true), tavrin::kOk, {"bytes=0-99,500-599,100-199|297|0 1 2 "}},
        {{"0-99", "500-599", "600-699", "700-799"},
         Opt(0, 0, 0, true),
         tavrin::kOk,
         {"bytes=0-99,500-799|396|0 1 2 3 "}},
        // One range a request: one group per run of nearby objects.
        {{"0-99", "100-199", "300-399", "400-499", "450-460"},
         Opt(0, 1, 0, true),
         tavrin::kOk,
         {"bytes=0-199|198|0 1 ", "bytes=300-499|208|2 3 4 "}},
        // A coalesced range whose text grows can pass the longest value.
        {{"0-99", "100-1000"}, Opt(0, 0, 11, true), tavrin::kFalse, {"bytes=0-99|99|0 ", "bytes=100-1000|900|1 "}},
        {{"0-99", "100-1000"}, Opt(0, 0, 12, true), tavrin::kOk, {"bytes=0-1000|999|0 1 "}},
        // A coalesced range does not count as a new one.
        {{"0-99", "100-199", "200-299", "400-499"},
         Opt(0, 2, 0, true),
         tavrin::kOk,
         {"bytes=0-299,400-499|396|0 1 2 3 "}},
        // Texts written as the records gave them until they are joined.
        {{"007-99", "300-399", "100-199"},
         Opt(0, 0, 0, true, 0),
         tavrin::kOk,
         {"bytes=007-99,300-399,100-199|290|0 1 2 "}},
        {{"007-99", "100-199"}, Opt(0, 0, 0, true, 0), tavrin::kOk, {"bytes=7-199|191|0 1 "}},
        // Positions at the top of 64 bits never wrap.
        {{"0-0", "18446744073709551615-18446744073709551615"},
         Opt(0, 0, 0, true, kMax),
         tavrin::kOk,
         {"bytes=0-18446744073709551615|0|0 1 "}},
        {{"18446744073709551614-18446744073709551615", "0-18446744073709551613"},
         Opt(0, 0, 0, true),
         tavrin::kOk,
         {"bytes=0-18446744073709551615|18446744073709551614|0 1 "}},
        {{"18446744073709551615-18446744073709551615", "0-0"},
         Opt(0, 0, 0, true, 0),
         tavrin::kOk,
         {"bytes=18446744073709551615-18446744073709551615,0-0|0|0 1 "}},
    };
    for (const Case& c : cases) {
        // Starts with two default entries, so the picture comparison also shows that a merge
        // replaces what the output held instead of appending to it.
        std::vector<Merged<T>> merged(2);
        EXPECT_EQ(S::MergeBatchAnswer(Ranges<T>(c.ranges), merged, As<T>(c.options)), c.result)
            << c.options.maxRangeSize << " " << c.options.maxRanges << " " << c.options.maxRangeValueLength;
        EXPECT_EQ(Picture<T>(merged), c.picture) << c.options.maxRangeSize << " " << c.options.maxRangeValueLength;
    }
}

// The pass-through record sits between two records of the same URL, yet the group is expected to
// run on past it: records 0, 2 and 3 join to 0-299 with size 3 * 99 = 297. Coalescing keeps that a
// single range, so the limit of one range is not reached.
TYPED_TEST(MergeLimits, PassThroughRecordsAndOtherURLsAreUnaffected) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::vector<Record<T>> input = Ranges<T>({"0-99", "100-199", "200-299"});
    Record<T> plain = RangeRecord<T>("u", 9, "bytes=0-9");
    // The second header is what keeps this record out of the group, although its range is readable
    // and overlaps the first one.
    plain.headers.push_back({Make<T>("Authorization"), Make<T>("x")});
    // Inserting at position 1 moves the later records up by one, so elements no longer equal
    // indexes here: the record with element 1 is now at index 2. The picture's object lists show
    // indexes, its E part shows elements.
    input.insert(input.begin() + 1, plain);
    // Added last but expected first in the output, since the entries are expected in the order of
    // their URLs, not of the input.
    input.push_back(RangeRecord<T>("a", 7, "bytes=300-399"));
    std::vector<Merged<T>> merged;
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, As<T>(Opt(0, 1, 0, true))), tavrin::kOk);
    EXPECT_EQ(Picture<T>(merged),
              (std::vector<std::string>{"bytes=300-399|99|4 ", "bytes=0-9|0|E9", "bytes=0-299|297|0 2 3 "}));
}

// Covers both treatments of a URL whose records differ in source or boid: by default the whole
// merge is refused, and with isolateDisagreement only the records of that URL are left unmerged.
TYPED_TEST(MergeLimits, DisagreeingURLsStayUnmergedWhenIsolated) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    const auto record = [](const char* url, const char* source, const char* boid, unsigned long long element,
                           const char* value) {
        Record<T> r = RangeRecord<T>(url, element, value);
        r.source = Make<T>(source);
        r.boid = Make<T>(boid);
        return r;
    };
    // v disagrees in boid, w in source; u and a agree.
    const std::vector<Record<T>> input = {
        record("u", "src", "B", 0, "bytes=0-99"),    record("v", "src", "B", 1, "bytes=0-9"),
        record("u", "src", "B", 2, "bytes=100-199"), record("v", "src", "C", 3, "bytes=20-29"),
        record("a", "src", "B", 4, "bytes=0-9"),     record("v", "src", "B", 5, "bytes=30-39"),
        record("w", "src", "B", 6, "bytes=0-9"),     record("w", "SRC", "B", 7, "bytes=10-19"),
    };
    Options<T> options;
    // One marked entry in the output shows that a refused merge leaves the output as it was. The
    // successful merge below must then replace it.
    std::vector<Merged<T>> merged(1);
    merged[0].url = Make<T>("kept");
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, options), tavrin::kInvalidArg);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(Utf8(merged[0].url), "kept");

    options.isolateDisagreement = true;
    options.coalesceRanges = true;  // the other choices still apply to the URLs that agree
    EXPECT_EQ(S::MergeBatchAnswer(input, merged, options), tavrin::kOk);
    // All three records of v stay alone, including elements 1 and 5, which agree with each other:
    // one disagreement isolates the whole URL. The records of u still merge and coalesce to 0-199.
    EXPECT_EQ(Picture<T>(merged),
              (std::vector<std::string>{"bytes=0-9|9|4 ", "bytes=0-199|198|0 2 ", "bytes=0-9|0|E1", "bytes=20-29|0|E3",
                                        "bytes=30-39|0|E5", "bytes=0-9|0|E6", "bytes=10-19|0|E7"}));
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(merged.size(), 7U);
    // A pass-through entry is its record unchanged.
    EXPECT_EQ(Utf8(merged[3].boid), "C");
    EXPECT_EQ(Utf8(merged[6].source), "SRC");
    // An empty object list is how a pass-through entry is told from a group, even from a group of
    // one record.
    EXPECT_TRUE(merged[3].objects.empty());

    // Nothing merged at all: S_FALSE, one entry a record.
    const std::vector<Record<T>> onlyDisagreeing(input.begin() + 1, input.begin() + 4);
    // The slice holds records 1 to 3: two of v that disagree in boid and one of u that has no
    // partner. Three records therefore give three entries.
    EXPECT_EQ(S::MergeBatchAnswer(onlyDisagreeing, merged, options), tavrin::kFalse);
    EXPECT_EQ(merged.size(), 3U);

    // A thousand agreeing records and two that disagree: one request for the
    // thousand, the two alone.
    std::vector<Record<T>> many;
    // Each range takes 10 bytes out of every 100, so the ranges neither touch nor overlap.
    for (unsigned long long i = 0; i < 1000; ++i) {
        many.push_back(record("https://cdn.example/big", "src", "B", i,
                              ("bytes=" + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 9)).c_str()));
    }
    many.push_back(record("https://cdn.example/odd", "src", "B", 1000, "bytes=0-9"));
    many.push_back(record("https://cdn.example/odd", "src", "X", 1001, "bytes=0-9"));
    // With coalescing off the thousand ranges are listed one by one, and the default limits must
    // still let them share one entry.
    options.coalesceRanges = false;
    EXPECT_EQ(S::MergeBatchAnswer(many, merged, options), tavrin::kOk);
    ASSERT_EQ(merged.size(), 3U);
    EXPECT_EQ(merged[0].objects.size(), 1000U);
    EXPECT_EQ(*merged[1].element, 1000U);
    EXPECT_EQ(*merged[2].element, 1001U);
}

// Random records of a few URLs: ranges, unreadable ranges, other headers.
template <class T>
std::vector<Record<T>> RandomBatch(std::mt19937& rng) {
    // Gives a number from 0 to n - 1; n must not be 0.
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<Record<T>> input;
    // From 0 to 39 records, so empty batches and single records are covered too.
    const unsigned n = pick(40);
    unsigned long long cursor = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::string url = "u" + std::to_string(pick(3));
        const unsigned kind = pick(12);
        // About one record in four jumps to a position below 2000; the others start 0 to 149 after
        // the previous start. As a range is 1 to 120 bytes long, neighbours come out overlapping,
        // touching, slightly apart, far apart or reversed.
        cursor = pick(4) == 0 ? pick(2000) : cursor + pick(150);
        const unsigned long long first = cursor;
        const unsigned long long last = first + pick(120);
        // The element is the record's position in the batch. CheckLimits relies on this to find
        // the input record of a pass-through entry.
        Record<T> r = RangeRecord<T>(url, i, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
        // Two of the twelve kinds give a record without a readable range: one has no header at
        // all, the other an open-ended range such as "bytes=500-", which ParseValue refuses.
        if (kind == 10) {
            r.headers.clear();
        } else if (kind == 11) {
            r.headers[0].value = Make<T>("bytes=" + std::to_string(first) + "-");
        }
        input.push_back(r);
    }
    return input;
}

// MergeBatchAnswer takes either a bare size cap or a MergeOptions. With only maxRangeSize set,
// both calls must give the same result code and the same entries.
TYPED_TEST(MergeLimits, OptionsWithOnlyTheSpanCapMergeAsTheCapAlone) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    // The fixed seed makes a failing round number reproducible.
    std::mt19937 rng(13);
    for (int round = 0; round < 3000; ++round) {
        auto input = RandomBatch<T>(rng);
        // Every 50th round gives the last record the first one's URL but another boid, so that
        // both calls also meet a disagreement, which they must answer alike.
        if (round % 50 == 0 && input.size() > 2) {
            input.back().url = input.front().url;
            input.back().boid = Make<T>("other");
        }
        // A cap of 0 means none. Other values stay below 600, a few times the largest record size
        // of 119, so groups are often closed by the cap.
        const unsigned long long cap = rng() % 3 == 0 ? 0 : rng() % 600;
        typename S::MergeOptions options;
        options.maxRangeSize = cap;
        std::vector<Merged<T>> byCap(1);
        std::vector<Merged<T>> byOptions(1);
        const long a = S::MergeBatchAnswer(input, byCap, cap);
        const long b = S::MergeBatchAnswer(input, byOptions, options);
        ASSERT_EQ(a, b) << round;
        ASSERT_EQ(Picture<T>(byCap), Picture<T>(byOptions)) << round;
        // The equal pictures asserted above guarantee equal entry counts, so indexing byOptions by
        // byCap's size stays in range. URLs and header counts are compared here because a picture
        // doesn't show them.
        for (std::size_t k = 0; k < byCap.size(); ++k) {
            ASSERT_EQ(Utf8(byCap[k].url), Utf8(byOptions[k].url));
            ASSERT_EQ(byCap[k].headers.size(), byOptions[k].headers.size());
        }
    }
}

using Range = std::pair<unsigned long long, unsigned long long>;

// The ranges of a value "bytes=a-b,c-d,..."; empty when a range is unreadable.
std::vector<Range> ParseValue(const std::string& value) {
    std::vector<Range> ranges;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (value.rfind("bytes=", 0) != 0) {
        return {};
    }
    // Skips the six characters of "bytes=".
    std::size_t pos = 6;
    while (pos < value.size()) {
        // Without a further comma, find gives npos and the minimum turns it into the end of the
        // text. For "bytes=0-99,200-299" the first piece runs from 6 to the comma at 10, the
        // second from 11 to the end at 18, and pos = 19 then ends the loop.
        const std::size_t comma = std::min(value.find(',', pos), value.size());
        const std::string r = value.substr(pos, comma - pos);
        const std::size_t dash = r.find('-');
        // A missing dash, "-5" or "5-" makes the whole value unreadable, so ranges already read
        // are dropped as well.
        if (dash == std::string::npos || dash == 0 || dash + 1 == r.size()) {
            return {};
        }
        // Leading zeros are lost here: "007-99" is read as 7 to 99.
        ranges.emplace_back(std::stoull(r.substr(0, dash)), std::stoull(r.substr(dash + 1)));
        pos = comma + 1;
    }
    return ranges;
}

// Gives the record's range only if it has exactly one header holding exactly one readable range;
// otherwise the record counts as having none. The header's name is not looked at.
template <class T>
std::optional<Range> OwnRange(const Record<T>& r) {
    if (r.headers.size() != 1) {
        return std::nullopt;
    }
    const auto ranges = ParseValue(Utf8(r.headers[0].value));
    if (ranges.size() != 1) {
        return std::nullopt;
    }
    return ranges[0];
}

bool Near(const Range& a, const Range& b, unsigned long long gap) {
    return !(b.first > a.second && b.first - a.second - 1 > gap) &&
           !(a.first > b.second && a.first - b.second - 1 > gap);
}

std::size_t Digits(unsigned long long v) {
    return std::to_string(v).size();
}

// Checks one merge against its options: every group within every limit
// (unless it holds a single record), every record in exactly one entry and
// its range written into its group's value, and no group closed that could have
// taken the record that opened the next group of its URL.
template <class T>
void CheckLimits(const std::vector<Record<T>>& input, const std::vector<Merged<T>>& merged,
                 const Options<std::string>& o) {
    // Indexed by input position, like the object indexes of a group.
    std::vector<std::optional<Range>> own(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        own[i] = OwnRange<T>(input[i]);
    }
    // Counts how many entries hold each record, so a lost record shows as 0 and a duplicated one
    // as 2.
    std::vector<int> seen(input.size(), 0);
    std::map<std::string, std::vector<std::size_t>> groupsOfURL;
    for (std::size_t g = 0; g < merged.size(); ++g) {
        const auto& m = merged[g];
        if (m.objects.empty()) {
            // Uses the element as an input index, which is valid only for inputs whose elements
            // equal their positions, as the generators of this file make them. A record passed
            // through must be one without a readable range.
            ASSERT_FALSE(own.at(*m.element).has_value());
            ++seen.at(*m.element);
            continue;
        }
        // Groups are noted in output order, so neighbours in a URL's list are consecutive groups
        // of that URL. The last check depends on this.
        groupsOfURL[Utf8(m.url)].push_back(g);
        for (const auto& object : m.objects) {
            ++seen.at(object.index);
        }
        // A record with an unreadable range may also form a group, but only alone and with size 0.
        if (!own[m.objects.front().index]) {
            ASSERT_EQ(m.objects.size(), 1U);
            ASSERT_EQ(*m.rangeSize, 0U);
            continue;
        }
        const std::string value = Utf8(m.headers[0].value);
        const auto ranges = ParseValue(value);
        unsigned long long sum = 0;
        for (const auto& object : m.objects) {
            ASSERT_TRUE(own[object.index].has_value());
            // Adds up the records' own sizes, so bytes that two records share count twice, and
            // joining ranges doesn't change the sum.
            sum += own[object.index]->second - own[object.index]->first;
        }
        ASSERT_EQ(*m.rangeSize, sum);
        // A single record may exceed a limit by itself, since it can't be split; only groups of
        // two or more must keep the limits.
        if (m.objects.size() > 1) {
            ASSERT_TRUE(o.maxRanges == 0 || ranges.size() <= o.maxRanges) << value;
            ASSERT_TRUE(o.maxRangeValueLength == 0 || value.size() <= o.maxRangeValueLength) << value;
            ASSERT_TRUE(o.maxRangeSize == 0 || sum <= o.maxRangeSize) << value;
        }
        // The value as its records write it: each range joins the last one
        // written when it lies within the gap, else follows it.
        std::vector<Range> model;
        for (const auto& object : m.objects) {
            const Range r = *own[object.index];
            if (!model.empty() && o.coalesceRanges && Near(model.back(), r, o.coalesceGap)) {
                model.back() = {std::min(model.back().first, r.first), std::max(model.back().second, r.second)};
            } else {
                model.push_back(r);
            }
        }
        // Compares the order as well as the ranges, so a merge that sorted the ranges or joined
        // one to an earlier range than the last would fail.
        ASSERT_EQ(ranges, model) << value;
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(seen[i], 1) << i;
    }
    for (const auto& [url, groups] : groupsOfURL) {
        // k + 1 < size, rather than size - 1, leaves the last group out, as nothing follows it.
        // For each other group, the first record of the next one must not have fitted.
        for (std::size_t k = 0; k + 1 < groups.size(); ++k) {
            const auto& m = merged[groups[k]];
            const auto& first = own[m.objects.front().index];
            const auto& next = own[merged[groups[k + 1]].objects.front().index];
            const bool capFull = o.maxRangeSize != 0 && *m.rangeSize >= o.maxRangeSize;
            if (!first || !next || capFull) {
                continue;  // not a range group, or closed by the span cap before the next record was read
            }
            const std::string value = Utf8(m.headers[0].value);
            const auto ranges = ParseValue(value);
            // There is at least one range here, because the group's first record has a readable
            // one.
            const auto last = ranges.back();
            const bool near = o.coalesceRanges &&
                              !(next->first > last.second && next->first - last.second - 1 > o.coalesceGap) &&
                              !(last.first > next->second && last.first - next->second - 1 > o.coalesceGap);
            // Works out how long the value would be with the next record added. When near, the
            // text of the last range is replaced by the joined one: "bytes=0-99" with 100-1000
            // gives 10 - 4 + 1 + 1 + 4 = 12. Otherwise a comma and the new range are appended:
            // with 200-299 that is 10 + 1 + 3 + 1 + 3 = 17 + 1 for the dash's neighbour digits
            // already counted, matching the written text.
            const std::size_t lastText = Digits(last.first) + 1 + Digits(last.second);
            const std::size_t length = near ? value.size() - lastText + Digits(std::min(last.first, next->first)) + 1 +
                                                  Digits(std::max(last.second, next->second))
                                            : value.size() + 1 + Digits(next->first) + 1 + Digits(next->second);
            // At least one limit must be exceeded, not just reached, for the group to have been
            // closed rightly. A near range replaces the last one and adds none, so the range count
            // can't be its reason.
            const bool full = (o.maxRangeSize != 0 && *m.rangeSize + (next->second - next->first) > o.maxRangeSize) ||
                              (o.maxRanges != 0 && !near && ranges.size() + 1 > o.maxRanges) ||
                              (o.maxRangeValueLength != 0 && length > o.maxRangeValueLength);
            ASSERT_TRUE(full) << value << " then " << next->first << "-" << next->second;
        }
    }
}

TYPED_TEST(MergeLimits, RandomBatchesStayWithinRandomLimits) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const auto input = RandomBatch<T>(rng);
        // Zeros are frequent so that limits are tried alone as well as together. The value length
        // is 0 or 10 to 49, short enough that some records exceed it by themselves.
        const auto o = Opt(rng() % 3 == 0 ? 0 : rng() % 800, rng() % 5, rng() % 2 == 0 ? 0 : 10 + rng() % 40,
                           rng() % 2 == 0, rng() % 3 == 0 ? 0 : rng() % 100);
        std::vector<Merged<T>> merged;
        const long result = S::MergeBatchAnswer(input, merged, As<T>(o));
        // Success means that something was merged, so there are fewer entries than records. An
        // empty batch gives kFalse, as 0 is not less than 0.
        ASSERT_EQ(result, merged.size() < input.size() ? tavrin::kOk : tavrin::kFalse);
        CheckLimits<T>(input, merged, o);
        // A failed ASSERT inside CheckLimits only returns from that helper, so the loop has to ask
        // for it. The first bad round stops the test and prints its batch and options.
        if (::testing::Test::HasFatalFailure()) {
            std::string shown;
            for (const auto& r : input) {
                shown += Utf8(r.url) + " " + (r.headers.empty() ? "-" : Utf8(r.headers[0].value)) + "; ";
            }
            FAIL() << "round " << round << ": " << shown << " options " << o.maxRangeSize << " " << o.maxRanges << " "
                   << o.maxRangeValueLength << " " << o.coalesceRanges << " " << o.coalesceGap;
        }
    }
}

// Every 100 bytes take 10, as an application reading small records would.
template <class T>
std::vector<Record<T>> MillionRecordsOfOneURL() {
    constexpr unsigned long long kCount = 1000000;
    // All records are copies of one model and so agree in URL, source and boid. Only the element
    // and the range value are then rewritten.
    const Record<T> model = RangeRecord<T>("https://cdn.example/blob", 0, "bytes=0-9");
    std::vector<Record<T>> input(kCount, model);
    std::string value;
    for (unsigned long long i = 0; i < kCount; ++i) {
        // Every seventh range moves to the end of its hundred and touches the next: record 0 is
        // 90-99 and record 1 is 100-109. Elsewhere at least 90 bytes lie between neighbours, so a
        // gap of 79 joins only the touching pairs.
        const unsigned long long first = i * 100 + (i % 7 == 0 ? 90 : 0);  // some touch their successor
        value = "bytes=" + std::to_string(first) + "-" + std::to_string(first + 9);
        input[i].element = i;
        // The branch has to be chosen at compile time, because a std::string can't be built from a
        // std::u16string. Widening character by character is enough, as the value is plain ASCII.
        if constexpr (std::is_same_v<T, std::string>) {
            input[i].headers[0].value = value;
        } else {
            input[i].headers[0].value = T(std::u16string(value.begin(), value.end()));
        }
    }
    return input;
}

TYPED_TEST(MergeLimits, AMillionRecordsOfOneURLStayWithinServerLimits) {
    using T = TypeParam;
    using S = TavrinURLServices<T>;
    const auto input = MillionRecordsOfOneURL<T>();
    const Options<std::string> limits[] = {
        Opt(0, 200, 4000),           // what every one of the five servers serves whole
        Opt(0, 10, 4000, true, 79),  // the most ranges one server answers, gaps it would close itself
    };
    for (const auto& o : limits) {
        std::vector<Merged<T>> merged;
        ASSERT_EQ(S::MergeBatchAnswer(input, merged, As<T>(o)), tavrin::kOk);
        CheckLimits<T>(input, merged, o);
        // The tighter limit is ten ranges an entry. Ten ranges need at least ten records, so about
        // 100000 entries are the most to expect, against a bound of 1000000 / 9 = 111111.
        EXPECT_LT(merged.size(), input.size() / 9);
    }
}

}  // namespace
