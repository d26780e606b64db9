// The stand-in platform string.
#include <gtest/gtest.h>

#include <OskUnicodeString.h>

namespace {

// The literal mixes UTF-8 sequences of one, two, three and four bytes, ten bytes in all, and
// becomes 1 + 1 + 1 + 2 = 5 UTF-16 units. GetLengthInChar therefore counts units, neither bytes
// nor visible characters, and ToUTF8 has to join the surrogate pair again to give the same ten
// bytes back.
TEST(OskUnicodeString, Utf8InAndOut) {
    const OskUnicodeString s("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a é € 😀
    EXPECT_EQ(s.GetLengthInChar(), 5);                                  // the emoji is a surrogate pair
    EXPECT_EQ(s.View(), std::u16string_view(u"a\u00e9\u20ac\U0001F600"));
    EXPECT_EQ(s.ToUTF8(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(OskUnicodeString(std::u16string_view(u"x\u00e9")).ToUTF8(), "x\xC3\xA9");
    // The cast selects the narrow pointer constructor; a null pointer gives an empty string.
    EXPECT_EQ(OskUnicodeString(static_cast<const char*>(nullptr)).GetLengthInChar(), 0);
}

TEST(OskUnicodeString, MalformedUtf8BecomesReplacement) {
    struct Case {
        const char* in;
        std::u16string_view units;
    };
    // A bad sequence costs one U+FFFD and decoding resumes at the first byte that could not
    // continue it. For ED A0 80, A0 may not follow ED, so ED is replaced alone and A0 and 80
    // follow as stray bytes, three in all. In E2 28 A1 the "(" survives for the same reason.
    const Case cases[] = {
        {"\x80", u"\uFFFD"},                                // stray continuation byte
        {"a\xC3", u"a\uFFFD"},                              // cut sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OskUnicodeString(c.in).View(), c.units) << c.in;
    }
    // An unpaired surrogate goes out as U+FFFD.
    EXPECT_EQ(OskUnicodeString(std::u16string_view(u"\xD800x")).ToUTF8(), "\xEF\xBF\xBDx");
}

TEST(OskUnicodeString, EightBitConversionNeverGivesAscii) {
    // Units 1 to 4 lie outside ASCII and units 0 and 5 are its edge cases, which must pass through
    // unchanged. Plain truncation would also turn U+0100 into a zero byte.
    const OskUnicodeString s(std::u16string_view(u"{\u017B\u015B\u0100\u00FF\u007F"));
    EXPECT_EQ(static_cast<char>(s[0]), '{');
    EXPECT_EQ(static_cast<char>(s[5]), '\x7F');
    for (unsigned long long i = 1; i <= 4; ++i) {
        // U+017B would truncate to "{" and U+015B to "[".
        EXPECT_GE(static_cast<unsigned char>(static_cast<char>(s[i])), 0x80U) << i;
    }
}

TEST(OskUnicodeString, OutOfRangeReadsAndSearches) {
    const OskUnicodeString s("abcabc");
    EXPECT_EQ(s[6].Unit(), 0);
    // The largest index must fail the bounds check as well, so the check may not add to the index
    // or make it signed.
    EXPECT_EQ(s[~0ULL].Unit(), 0);
    EXPECT_EQ(s.FindPosition("bc", 0), 1);
    EXPECT_EQ(s.FindPosition("bc", 2), 4);
    EXPECT_EQ(s.FindPosition("abc", 0), 0);
    EXPECT_EQ(s.FindPosition("x", 0), -1);
    // Only "c" is left from position 5, so a two-unit needle cannot fit.
    EXPECT_EQ(s.FindPosition("bc", 5), -1);
    EXPECT_EQ(s.FindPosition("a", 100), -1);
    // A negative start searches from 0, while SubString below answers a negative start or length
    // with an empty string.
    EXPECT_EQ(s.FindPosition("a", -5), 0);
    EXPECT_EQ(s.SubString(1, 3), OskUnicodeString("bca"));
    // The length is cut to what is left, 6 - 4 = 2 units.
    EXPECT_EQ(s.SubString(4, 100), OskUnicodeString("bc"));
    EXPECT_EQ(s.SubString(6, 1), OskUnicodeString(""));
    EXPECT_EQ(s.SubString(-1, 2), OskUnicodeString(""));
    EXPECT_EQ(s.SubString(2, -1), OskUnicodeString(""));
}

TEST(OskUnicodeString, CaseMappingCoversAsciiAndLatin1) {
    // The signs U+00F7 and U+00D7 lie 0x20 apart like a letter pair but must not be mapped, U+00DF
    // has no single capital, and U+00FF maps to U+0178, outside Latin-1.
    OskUnicodeString s(std::u16string_view(u"aZ\u00e9\u00c9\u00df\u00f7\u00d7\u00ff\u0178\u0101"));
    s.ToUpper();
    EXPECT_EQ(s.View(), std::u16string_view(u"AZ\u00c9\u00c9\u00df\u00f7\u00d7\u0178\u0178\u0101"));
    s.ToLower();
    EXPECT_EQ(s.View(), std::u16string_view(u"az\u00e9\u00e9\u00df\u00f7\u00d7\u00ff\u00ff\u0101"));
}

TEST(OskUnicodeString, NumberConversionsCoverSixtyFourBits) {
    struct Case {
        const char* text;
        bool ok;
        unsigned long long value;
    };
    // Twenty digits is the longest input taken, leading zeros included, so the 21-digit form of 1
    // fails although its value fits. 18446744073709551616 is 2^64, one too many for the target.
    const Case cases[] = {
        {"0", true, 0},
        {"4294967296", true, 4294967296ULL},
        {"18446744073709551615", true, 18446744073709551615ULL},
        {"00000000000000000001", true, 1},
        {"18446744073709551616", false, 0},
        {"000000000000000000001", false, 0},  // 21 digits
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1x", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is no expected value, so finding it afterwards proves that a failed conversion left
        // the target alone.
        unsigned long long target = 77;
        const int rc = OskUnicodeString(c.text).ConvertToNum(&target, "%ull");
        EXPECT_EQ(rc >= 0, c.ok) << c.text;
        EXPECT_EQ(target, c.ok ? c.value : 77ULL) << c.text;
    }
    unsigned long long target = 5;
    EXPECT_LT(OskUnicodeString("12").ConvertToNum(&target, "%d"), 0);
    EXPECT_EQ(target, 5U);
    EXPECT_LT(OskUnicodeString("12").ConvertToNum(nullptr, "%ull"), 0);

    for (const unsigned long long v : {0ULL, 4294967296ULL, 18446744073709551615ULL}) {
        OskUnicodeString s("old");
        EXPECT_EQ(s.BuildFromNum(v, "%I64u"), 0);
        EXPECT_EQ(s.ToUTF8(), std::to_string(v));
    }
    OskUnicodeString s("old");
    // An unaccepted format is refused before the old text is touched.
    EXPECT_LT(s.BuildFromNum(1, "%d"), 0);
    EXPECT_EQ(s.ToUTF8(), "old");
}

TEST(OskUnicodeString, ComparisonAndConcatenation) {
    const OskUnicodeString a("ab");
    const OskUnicodeString b("b");
    EXPECT_TRUE(a == OskUnicodeString("ab"));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a != "");
    EXPECT_FALSE(OskUnicodeString("") != "");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ((a + b).ToUTF8(), "abb");
    EXPECT_EQ((a + "c").ToUTF8(), "abc");
    EXPECT_EQ(("c" + a).ToUTF8(), "cab");
    OskUnicodeString c = a;
    c += b;
    c += "!";
    EXPECT_EQ(c.ToUTF8(), "abb!");
    c = "new";
    EXPECT_EQ(c.ToUTF8(), "new");
}

}  // namespace
