#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "tests/support/ScopedLocale.h"

using namespace vorn::server;

TEST(TextConversions, WholeTextOnly) {
    EXPECT_EQ(tryParseInt("+12", 0), 12);
    EXPECT_EQ(tryParseInt(" 12", 5), 5);
    EXPECT_EQ(tryParseInt("12a", 5), 5);
    EXPECT_EQ(tryParseInt("2147483648", 5), 5);
    double d = 0;
    EXPECT_TRUE(tryParseDouble("1.5e3", d));
    EXPECT_DOUBLE_EQ(d, 1500);
    EXPECT_FALSE(tryParseDouble("1.5e", d));
    EXPECT_FALSE(tryParseDouble("1 ", d));
    bool b = false;
    for (const char* yes : {"1", "0001", "+1"}) EXPECT_TRUE(tryParseBool(yes, b) && b) << yes;
    EXPECT_TRUE(tryParseBool("-0", b) && !b);
    for (const char* no : {"-1", "true", "yes", ""}) EXPECT_FALSE(tryParseBool(no, b)) << no;
}

TEST(TextConversions, DoubleOrDefaultTakesOnlyWholeNumbers) {
    const struct {
        const char* text;
        double expected;
    } kCases[] = {{"2.5", 2.5}, {"-1e2", -100}, {"0", 0},     {"", 7},       {" 1", 7},     {"1 ", 7},          {"0x10", 7},
                  {"1.5e", 7},  {"nan?", 7},    {"1e400", 7}, {"-1e400", 7}, {"1e-400", 0}, {"-inf", -INFINITY}};
    for (const auto& c : kCases) EXPECT_DOUBLE_EQ(parseDoubleOr(c.text, 7), c.expected) << '"' << c.text << '"';
}

// Header names, schemes, column types and file extensions are ASCII words: a Turkish process
// locale, where 'I' does not lower to 'i', must not change how they compare.
TEST(TextHelpers, CaseOfAsciiWordsIgnoresTheProcessLocale) {
    vorn::test::ScopedThreadLocale turkish("tr_TR.UTF-8");
    if (!turkish.available()) GTEST_SKIP() << "no tr_TR.UTF-8 locale on this machine";
    EXPECT_EQ(lowerCase("VIDEO_TS.IFO"), "video_ts.ifo");
    EXPECT_EQ(lowerCase("INTEGER"), "integer");
    EXPECT_EQ(lowerCase("\xC4\xB0I"), "\xC4\xB0i");
}

// Numbers in requests, rows, answers and files keep their decimal point under a locale with a
// decimal comma, such as a program embedding the server may have set.
TEST(TextConversions, NumbersKeepTheirDecimalPointUnderTheProcessLocale) {
    vorn::test::ScopedThreadLocale german("de_DE.UTF-8");
    if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    double d = 0;
    EXPECT_TRUE(tryParseDouble("1.5e3", d));
    EXPECT_DOUBLE_EQ(d, 1500);
    EXPECT_FALSE(tryParseDouble("1,5", d));
    EXPECT_DOUBLE_EQ(parseDoubleC("23.976"), 23.976);
    EXPECT_EQ(formatString("%.1f %.17g %f", 7.5, 0.1, 2.25), "7.5 0.10000000000000001 2.250000");
}

TEST(TextHelpers, SqlQuotingQueryStringsAndLookups) {
    EXPECT_EQ(joinSqlQuoted({"it's", "b"}), "'it''s','b'");
    EXPECT_EQ(joinSqlQuoted({}), "");
    EXPECT_EQ(buildQueryString({{"b", "2"}, {"a", "1 2"}}), "a=1 2&b=2");
    EXPECT_EQ(buildQueryString({}), "");
    EXPECT_EQ(findValueOrEmpty({{"k", "v"}}, "k"), "v");
    EXPECT_EQ(findValueOrEmpty({{"k", "v"}}, "x"), "");
    EXPECT_EQ(formatString("%s-%05d", std::string(5000, 'a').c_str(), 42).size(), 5006u);
}

// A text cut at a byte count loses the part of a character the cut split, and nothing else.
TEST(TextHelpers, WholeUtf8LengthDropsOnlyASplitCharacter) {
    const std::string sun = "\xe6\x97\xa5";       // three bytes
    const std::string face = "\xf0\x9f\x98\x80";  // four bytes
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"a" + sun, 4},
        {"a" + sun.substr(0, 1), 1},
        {"a" + sun.substr(0, 2), 1},
        {"a" + face.substr(0, 3), 1},
        {"a" + face, 5},
        {"\xc3\xa9", 2},
        {"a\xc3", 1},
        {"\x80\x80\x80\x80", 4},  // no lead at all: left as it is
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(wholeUtf8Length(text), length) << text;
}

TEST(TextHelpers, ALoggedRequestTextIsCutBetweenCharacters) {
    std::string path = "/search?query=";
    while (path.size() < 40) path += "\xe6\x97\xa5";
    // 14 bytes of ASCII and then three-byte characters: a cut after 30 bytes falls inside one.
    EXPECT_EQ(loggableRequestText(path, 30), path.substr(0, 29) + "...");
    EXPECT_EQ(loggableRequestText(path, 29), path.substr(0, 29) + "...");
    EXPECT_EQ(loggableRequestText(path, path.size()), path);
}
