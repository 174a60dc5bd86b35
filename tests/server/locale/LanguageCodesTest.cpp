/*
 * Checks the language tables behind one shared LanguageCodes object, which the tests reach through
 * codes() and only read, so they can run in any order. Three tests compare literal pairs of input
 * and expected output; the other two look at the bytes of right-to-left names and walk the whole
 * tables.
 */
#include "server/locale/LanguageCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::server {
namespace {

const LanguageCodes& codes() { return *LanguageCodes::instance(); }

TEST(LanguageCodes, LookupTakesTwoLetterCodesInAnyCase) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"en", "eng"}, {"EN", "eng"}, {"De", "ger"}, {"bh", "bih"}, {"zh", "chi"}, {"no", "nor"},
        {"nb", "nob"}, {"eng", ""},   {"ger", ""},   {"", ""},      {"xx", ""},    {"e", ""},
    };
    // The result is the bibliographic form, so De gives ger and not deu. A three-letter code finds
    // nothing here, not even one the table itself yields.
    for (const auto& c : cases) EXPECT_EQ(codes().lookup(c.code), c.expected) << c.code;
}

TEST(LanguageCodes, BibliographicCodeFoldsCaseAndTerminologicCodes) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"zho", "chi"}, {"ZHO", "chi"}, {"chi", "chi"}, {"deu", "ger"}, {"FRA", "fre"},
        {"sqi", "alb"}, {"eng", "eng"}, {"XyZ", "xyz"}, {"En", "en"},   {"", ""},
    };
    // A code without a terminologic entry comes back lower-cased instead of being refused: XyZ
    // gives xyz, and En gives en, not eng.
    for (const auto& c : cases) EXPECT_EQ(codes().bibliographicCode(c.code), c.expected) << c.code;
}

TEST(LanguageCodes, NativeNameOfEitherThreeLetterFormElseTheCodeAsGiven) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"deu", "Deutsch"},
        {"ger", "Deutsch"},
        {"GER", "Deutsch"},
        {"zho", "中文"},
        {"ile", "Originally called Occidental; then Interlingue after WWII"},
        {"lub", "lub"},
        {"de", "de"},  // two-letter codes have no name of their own
        {"XyZ", "XyZ"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(codes().nativeName(c.code), c.expected) << c.code;
}

// The right-to-left names carry a trailing left-to-right mark; its three bytes are part of the name.
TEST(LanguageCodes, RightToLeftNamesEndWithALeftToRightMark) {
    const std::string mark = "\u200E";
    for (const char* code : {"kas", "kur", "may", "pan", "snd", "tgk", "tat", "uig", "uzb"}) {
        const std::string name = codes().nativeName(code);
        // Stops the test before the subtraction below can wrap around on a name shorter than the
        // mark, which would make substr throw.
        ASSERT_GT(name.size(), mark.size()) << code;
        EXPECT_EQ(name.substr(name.size() - mark.size()), mark) << code;
    }
    EXPECT_EQ(codes().nativeName("pan"), "ਪੰਜਾਬੀ, پنجابی\u200E");
    const std::string urdu = codes().nativeName("urd");
    EXPECT_NE(urdu.substr(urdu.size() - mark.size()), mark);
}

// Every code a client may send in either form must reach a name, or streams would show bare codes.
TEST(LanguageCodes, EveryCodeOfTheTablesHasANativeName) {
    // The loops below would also pass on empty tables, so the sizes are pinned; adding or dropping
    // an entry means changing these counts.
    EXPECT_EQ(codes().twoLetterToBibliographic().size(), 184u);
    EXPECT_EQ(codes().terminologicToBibliographic().size(), 20u);
    for (const auto& [two, three] : codes().twoLetterToBibliographic()) {
        EXPECT_EQ(three.size(), 3u) << two;
        if (three == "lub") continue;  // the table names Luba-Katanga by its code
        // nativeName hands back its input when it knows no name, so a result equal to the code
        // means a missing entry.
        EXPECT_NE(codes().nativeName(three), three) << two;
    }
    for (const auto& [terminologic, bibliographic] : codes().terminologicToBibliographic()) {
        EXPECT_NE(terminologic, bibliographic);
        EXPECT_NE(codes().nativeName(terminologic), terminologic) << terminologic;
    }
}

}  // namespace
}  // namespace vorn::server
