// The class frame: result codes, field tables, fetch compatibility, assignment.
#include "support.h"

#include <fstream>
#include <set>
#include <string>

#include "frame/fields.h"

namespace {

// Pins the parts that the URL services share: the result codes, the tables that give each field
// its JSON name, URL key and kind, the fetch compatibility check and the default options. The
// table test reads the per-string-type tables through Access and compares them by index with
// literal rows, while the dictionary test walks tavrin::detail::kFields and looks up its names in
// a file. A new or moved field therefore has to be changed in several places together.
template <class T>
class Frame : public ::testing::Test {};
TYPED_TEST_SUITE(Frame, StringTypes);

// kFalse is positive and counts as success, so a caller has to ask Failed or Succeeded; comparing
// with kOk would treat it as a failure.
TEST(ResultCodes, FailuresAreNegative) {
    EXPECT_EQ(tavrin::kOk, 0);
    EXPECT_EQ(tavrin::kFalse, 1);
    EXPECT_EQ(tavrin::kInvalidArg, -2147024809L);
    EXPECT_EQ(tavrin::kFail, -2147467259L);
    EXPECT_TRUE(tavrin::Failed(tavrin::kInvalidArg));
    EXPECT_TRUE(tavrin::Failed(tavrin::kFail));
    EXPECT_TRUE(tavrin::Succeeded(tavrin::kFalse));
}

TYPED_TEST(Frame, FieldTables) {
    using T = TypeParam;
    struct Row {
        const char* json;
        const char* url;
        bool numeric;
        bool array;
    };
    // The position of a row is the index of its field, so a field put in the middle shifts all
    // later ones. An empty url marks a field that has no key in a query.
    const Row rows[24] = {
        {"tenant", "t", false, false},
        {"source", "s", false, false},
        {"boid", "id", false, false},
        {"filename", "f", false, false},
        {"format", "fmt", false, false},
        {"element", "e", true, false},
        {"version", "v", false, false},
        {"type", "type", false, false},
        {"timestamp", "ts", false, false},
        {"signature", "sgn", false, false},
        {"correlationID", "", false, false},
        {"emptyReason", "", false, false},
        {"derivedVersion", "", false, false},
        {"updatedAccessURL", "", false, false},
        {"ticketWrappers", "", false, false},
        {"ticket", "", false, false},
        {"url", "", false, false},
        {"headers", "", false, true},
        {"name", "", false, false},
        {"value", "", false, false},
        {"urls", "", false, true},
        {"files", "", false, true},
        {"filesNotFound", "", false, true},
        {"inaccurateFiles", "", false, true},
    };
    // Totals taken from the tables themselves, as a second check beside the rows: ten fields have
    // a URL key, element alone is numeric, and five are marked as arrays.
    int withURLKey = 0;
    int numeric = 0;
    int arrays = 0;
    for (unsigned i = 0; i < 24; ++i) {
        const std::string json = Utf8(Access::JSONField<T>()[i]);
        EXPECT_EQ(json, rows[i].json) << i;
        EXPECT_EQ(Access::JSONFieldLen<T>()[i], json.size()) << i;
        EXPECT_EQ(Utf8(Access::URLField<T>()[i]), rows[i].url) << i;
        EXPECT_EQ(Access::NumericField<T>()[i], rows[i].numeric) << i;
        EXPECT_EQ(Access::ArrayField<T>()[i], rows[i].array) << i;
        withURLKey += Access::URLField<T>()[i] != Make<T>("") ? 1 : 0;
        numeric += Access::NumericField<T>()[i] ? 1 : 0;
        arrays += Access::ArrayField<T>()[i] ? 1 : 0;
    }
    EXPECT_EQ(withURLKey, 10);
    EXPECT_EQ(numeric, 1);
    EXPECT_EQ(arrays, 5);
    // Ties the enum to the table order: the last of the 24 rows has index 23.
    EXPECT_EQ(static_cast<unsigned>(TavrinURLServices<T>::EField::inaccurateFiles), 23U);
}

// The fuzzers' dictionary names every field as a JSON name and every URL key
// as the start of a pair.
TEST(FieldVocabulary, FuzzDictionaryHoldsEveryNameAndKey) {
    std::ifstream in(TAVRIN_FUZZ_DICT);
    ASSERT_TRUE(in) << TAVRIN_FUZZ_DICT;
    // Whole lines are kept, so an entry counts only if its line matches exactly, without a label
    // or trailing blanks.
    std::set<std::string> entries;
    for (std::string line; std::getline(in, line);) {
        entries.insert(line);
    }
    for (const auto& field : tavrin::detail::kFields) {
        const std::string name(field.json);
        // Quotes are escaped once more inside the entry: for source the line sought is
        // "\"source\"", and for its URL key below it is "s=".
        EXPECT_EQ(entries.count("\"\\\"" + name + "\\\"\""), 1U) << name;
        if (!field.url.empty()) {
            const std::string key(field.url);
            EXPECT_EQ(entries.count("\"" + key + "=\""), 1U) << key;
        }
    }
}

TYPED_TEST(Frame, IsURLFetchCompatible) {
    using S = TavrinURLServices<TypeParam>;
    struct Case {
        const char* url;
        bool compatible;
    };
    // Key and value are compared without regard to case, and a value that merely begins with "av"
    // is enough, as "avx" shows. The key must match whole, so "xtype" does not count, nor does
    // "av" as the value of s. An empty URL is compatible.
    const Case cases[] = {
        {"x://h-a/api/v1/rep?s=a&type=AV&v=1", false},
        {"x://h-a/api/v1/rep?s=a&TyPe=aV&v=1", false},
        {"x://h-a/api/v1/rep?s=a&type=avx", false},
        {"x://h-a/api/v1/rep?s=a&type=x", true},
        {"", true},
        {"x://h-a/api/v1/rep?s=a&xtype=av", true},
        // A type pair that opens the query counts like one after "&".
        {"x://h-a/api/v1/rep?type=av&s=a", false},
        {"x://h-a/API/V1/REP?TYPE=AV", false},
        {"x://h-a/api/v1/rep?type=pdf&s=av", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S::IsURLFetchCompatible(Make<TypeParam>(c.url)), c.compatible) << c.url;
    }
}

TYPED_TEST(Frame, AssignmentReturnsTheLeftObjectAndChangesNothing) {
    using S = TavrinURLServices<TypeParam>;
    S a;
    S b;
    EXPECT_EQ(&(a = b), &a);
    EXPECT_EQ(&(a = std::move(b)), &a);
    // The class holds no data, which is why assignment has nothing to copy or move.
    static_assert(std::is_empty_v<S>);
}

TYPED_TEST(Frame, DefaultOptionsAreAllOff) {
    using S = TavrinURLServices<TypeParam>;
    EXPECT_FALSE(S::kDefaultRequestOptions.fallback);
    EXPECT_EQ(S::kDefaultFetchOptions.splitTargetedSize, 0U);
    EXPECT_FALSE(S::kDefaultFetchOptions.allowPartial);
    EXPECT_FALSE(S::kDefaultFetchOptions.checkVersion);
    EXPECT_FALSE(S::kDefaultBatchOptions.allowPartial);
    EXPECT_FALSE(S::kDefaultBatchOptions.fallback);
    EXPECT_FALSE(S::kDefaultBatchOptions.checkVersion);
    EXPECT_EQ(Utf8(S::kDefaultBatchOptions.reservedText), "");
    const typename S::MergedURLOnObjects merged;
    // The size is present and zero by default, not absent, so code that tests only has_value()
    // takes a fresh object as having one.
    ASSERT_TRUE(merged.rangeSize.has_value());
    EXPECT_EQ(*merged.rangeSize, 0U);
}

}  // namespace
