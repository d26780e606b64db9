// One version per resource from every sign a server gives, and nothing "ok"
// that was not delivered: the version policy as tables, without a network.
// The servers that change between requests, ignore If-Range, drip, repeat
// or cut their parts are quirk files (tests/data/quirks/versions_*,
// complete_*, bounds_*, statuses_*), played by test_download_quirks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/version_policy.h"

namespace {

using tavrin::downloads::detail::CompareVersion;
using tavrin::downloads::detail::IfRangeValidator;
using tavrin::downloads::detail::KeepVersion;
using tavrin::downloads::detail::KeptVersion;
using tavrin::downloads::detail::SliceFits;
using tavrin::downloads::detail::VersionFacts;
using tavrin::downloads::detail::VersionLabel;
using tavrin::downloads::detail::VersionVerdict;

// ---------------------------------------------------------------------------
// The policy, without a network.

VersionFacts Facts(const std::string& etag, const std::string& lastModified,
                   std::optional<unsigned long long> length = std::nullopt) {
    VersionFacts f;
    f.etag = etag;
    f.lastModified = lastModified;
    f.length = length;
    return f;
}

const std::string kDay1 = "Mon, 01 Jan 2024 00:00:00 GMT";
const std::string kDay2 = "Tue, 02 Jan 2024 00:00:00 GMT";

TEST(VersionPolicy, EverySignOfALaterAnswerIsComparedWithTheFirst) {
    const struct {
        const char* name;
        VersionFacts first;
        VersionFacts later;
        VersionVerdict verdict;
        const char* change;  // a part of the words, when changed
    } cases[] = {
        {"same strong ETag", Facts("\"v1\"", ""), Facts("\"v1\"", ""), VersionVerdict::kSame, ""},
        {"strong ETag changes", Facts("\"v1\"", ""), Facts("\"v2\"", ""), VersionVerdict::kChanged,
         "ETag \"v1\", then ETag \"v2\""},
        {"strong ETag disappears", Facts("\"v1\"", kDay1), Facts("", kDay1), VersionVerdict::kChanged,
         "ETag \"v1\", then no ETag"},
        {"strong ETag becomes weak", Facts("\"v1\"", ""), Facts("W/\"v1\"", ""), VersionVerdict::kChanged,
         "then ETag W/\"v1\""},
        {"weak ETag changes", Facts("W/\"v1\"", ""), Facts("W/\"v2\"", ""), VersionVerdict::kChanged,
         "ETag W/\"v1\", then ETag W/\"v2\""},
        {"same weak ETag", Facts("W/\"v1\"", ""), Facts("W/\"v1\"", ""), VersionVerdict::kSame, ""},
        {"an ETag appears", Facts("", ""), Facts("\"v2\"", ""), VersionVerdict::kChanged, "no ETag, then ETag \"v2\""},
        {"a date appears", Facts("\"v1\"", ""), Facts("\"v1\"", kDay2), VersionVerdict::kChanged,
         "no Last-Modified, then Last-Modified"},
        {"the date changes", Facts("", kDay1), Facts("", kDay2), VersionVerdict::kChanged, "then Last-Modified Tue"},
        {"a date, then an ETag only", Facts("", kDay1), Facts("\"v2\"", ""), VersionVerdict::kChanged,
         "no ETag, then ETag"},
        {"same ETag, another length", Facts("\"v1\"", "", 1048576), Facts("\"v1\"", "", 20500),
         VersionVerdict::kChanged, "1048576 bytes, then 20500 bytes"},
        {"no validator, another length", Facts("", "", 1048576), Facts("", "", 20500), VersionVerdict::kChanged,
         "1048576 bytes, then 20500 bytes"},
        {"no validator, same length", Facts("", "", 1048576), Facts("", "", 1048576), VersionVerdict::kSame, ""},
        // A length only one of them shows is compared where both show it.
        {"length first unseen", Facts("\"v1\"", ""), Facts("\"v1\"", "", 20500), VersionVerdict::kSame, ""},
        {"length later unseen", Facts("\"v1\"", "", 20500), Facts("\"v1\"", ""), VersionVerdict::kSame, ""},
        {"nothing shown, twice", Facts("", ""), Facts("", ""), VersionVerdict::kSame, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptVersion kept;
        EXPECT_EQ(CompareVersion(kept, c.first).verdict, VersionVerdict::kFirst);
        KeepVersion(kept, c.first);
        const auto check = CompareVersion(kept, c.later);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_NE(check.change.find(c.change), std::string::npos) << check.change;
    }
}

TEST(VersionPolicy, SlicesFoundBoundTheLengthAndACutOneFixesIt) {
    const struct {
        const char* name;
        std::optional<unsigned long long> length;                 // kept from a head
        std::vector<std::pair<unsigned long long, bool>> slices;  // (end, cut), in order
        bool fits;                                                // the last one
        const char* change;
    } cases[] = {
        {"inside the length", 1000, {{500, false}, {1000, false}}, true, ""},
        {"cut where it ends", 1000, {{1000, true}}, true, ""},
        {"past the length", 1000, {{1001, false}}, false, "1000 bytes, then at least 1001 bytes"},
        {"cut before the end", 1000, {{900, true}}, false, "1000 bytes, then 900 bytes"},
        {"a cut fixes an unknown length",
         std::nullopt,
         {{900, true}, {901, false}},
         false,
         "900 bytes, then at least 901 bytes"},
        {"a cut below what was found",
         std::nullopt,
         {{5000, false}, {900, true}},
         false,
         "at least 5000 bytes, then 900 bytes"},
        {"found then cut further on", std::nullopt, {{500, false}, {900, true}, {900, true}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptVersion kept;
        KeepVersion(kept, Facts("\"v1\"", "", c.length));
        bool fits = true;
        std::string change;
        for (const auto& [end, cut] : c.slices) {
            fits = SliceFits(kept, end, cut, change);
        }
        EXPECT_EQ(fits, c.fits);
        EXPECT_NE(change.find(c.change), std::string::npos) << change;
    }
    // A head's length below what slices found is another version too.
    KeptVersion kept;
    KeepVersion(kept, Facts("", ""));
    std::string change;
    ASSERT_TRUE(SliceFits(kept, 900000, false, change));
    EXPECT_EQ(CompareVersion(kept, Facts("", "", 20500)).verdict, VersionVerdict::kChanged);
}

TEST(VersionPolicy, IfRangeCarriesAStrongValidatorOnlyAndLabelsNameTheVersion) {
    const long long lm = 1704067200;  // kDay1
    const struct {
        VersionFacts facts;
        long long date;
        std::string ifRange;
        std::string label;
    } cases[] = {
        {Facts("\"v1\"", kDay1), lm, "\"v1\"", "ETag \"v1\""},
        {Facts("W/\"v1\"", ""), lm, "", "ETag W/\"v1\""},
        // A date stands in for a strong validator only two seconds or more
        // before the answer.
        {Facts("W/\"v1\"", kDay1), lm + 2, kDay1, "ETag W/\"v1\""},
        {Facts("", kDay1), lm + 1, "", "Last-Modified " + kDay1},
        {Facts("", kDay1), lm + 2, kDay1, "Last-Modified " + kDay1},
        {Facts("", kDay1), -1, "", "Last-Modified " + kDay1},
        {Facts("", "", 20500), lm, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + std::to_string(c.date));
        EXPECT_EQ(IfRangeValidator(c.facts, c.date, lm), c.ifRange);
        EXPECT_EQ(VersionLabel(c.facts), c.label);
    }
}

}  // namespace
