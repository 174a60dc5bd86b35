/*
 * Compares the strings made for durations, sizes, counts, initials, highlights and letter case
 * with exact expected texts, mostly through tables of inputs. Unless a test installs a string
 * table, the expected texts are the English defaults, which have no singular form, hence "1
 * hours". Some tests lean on process-wide state: the shared log, the default locale of ICU, the
 * app's current locale and the main bundle path that string lookups use. They change it before
 * calling the code under test and put it back afterwards, because later tests read the same state.
 * One test checks measured text heights against a real label.
 */
#include "app/firstrun/VNFirstRunScreens.h"
#include "app/ui-kit/VNSmallControls.h"
#include "app/ui-kit/VNTextFormatting.h"

#include "kit/model/VNKMetadata.h"
#include "platform/foundation/Locale.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/TextMeasure.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>

namespace {

// The coarse form keeps the leading units: 93600 is 86400 + 7200, one day and two hours, while
// 608400 is seven days and an hour and drops the hour. A month counts as 31 days (2678400 seconds)
// and a year as twelve of those (32140800). Months begin at three, so 8035199, one second short of
// 93 days, is still "92 days". Zero and negative values share "0 min", but a fraction above zero
// gives "0 sec".
TEST(TextFormatting, DurationsInWordsWithEnglishDefaults) {
    struct Case {
        double seconds;
        const char* coarse;
    } cases[] = {
        {0, "0 min"},       {-5, "0 min"},        {0.4, "0 sec"},          {59, "59 sec"},
        {60, "1 min"},      {3600, "1 hours"},    {3660, "1 hours 1 min"}, {93600, "1 days, 2 hours"},
        {608400, "7 days"}, {8035199, "92 days"}, {8035200, "3 months"},   {32140800, "1 years"},
    };
    for (const auto& c : cases) EXPECT_EQ(vn_humanStringFromSeconds(c.seconds), c.coarse) << c.seconds;
    // The full form lists each unit that is not zero, here one of each.
    EXPECT_EQ(vn_fullHumanStringFromSeconds(86400 + 3600 + 60 + 1), "1 days 1 hours 1 min 1 sec");
    // Half a second holds no whole unit, so nothing is listed; an exact 0 is a case of its own and
    // gives "0 min".
    EXPECT_EQ(vn_fullHumanStringFromSeconds(0.5), "");
    EXPECT_EQ(vn_fullHumanStringFromSeconds(0), "0 min");
    EXPECT_EQ(vn_fullHumanStringFromSeconds(32140800.0 + 2678400 * 2), "1 years 2 months");
}

TEST(TextFormatting, PlayerClockAndNegativeValueAssertion) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    // One second below the hour is the longest clock without an hour field; the field appears at
    // 3600 and is not padded.
    EXPECT_EQ(vn_playerDurationForTimeInterval(3599), "59:59");
    EXPECT_EQ(vn_playerDurationForTimeInterval(3600), "1:00:00");
    EXPECT_EQ(vn_playerDurationForTimeInterval(3723), "1:02:03");
    // The video clock shows the hour even when it is 0, so its layout does not change within a
    // long video.
    EXPECT_EQ(vn_videoPlayerDurationForTimeInterval(65), "0:01:05");
    // A negative time is logged as a failed check and then shown as zero, so the caller still gets
    // a text it can display.
    EXPECT_EQ(vn_playerDurationForTimeInterval(-3), "00:00");
    platform::log::LogFacility::shared().flush();
    EXPECT_TRUE(sink->contains("Duration should be positive - otherwise we'll get a unsigned wrap-around overflow"));
    platform::log::LogFacility::shared().removeSink(sink);
}

TEST(TextFormatting, StorageSizesSwitchAboveOneGibibyte) {
    // The switch needs more than 2^30 bytes: exactly 1073741824 is divided by 1048576 and stays at
    // 1024.0 MB, and a single byte more turns it into 1.0 GB.
    EXPECT_EQ(vn_storageStringWithNumberOfBytes(1073741824), "1024.0 MB");
    EXPECT_EQ(vn_storageStringWithNumberOfBytes(1073741825), "1.0 GB");
    EXPECT_EQ(vn_storageStringWithNumberOfBytes(0), "0.0 MB");
}

TEST(TextFormatting, FormatsTakeOnlyNumberConversions) {
    EXPECT_EQ(VNStringWithNumber("%lu left, 100%%", 3, true), "3 left, 100%");
    EXPECT_EQ(VNStringWithNumber("%1$@ photos", 7, true), "7 photos");
    // A translation cannot make the formatter read arguments that are not there.
    EXPECT_EQ(VNStringWithNumber("%s %n %lu", 2, true), "%s %n 2");
}

// Screens size their text labels by this height: it has to be what the label itself needs at that
// width, words kept whole, or the last lines are cut off.
TEST(TextFormatting, TextHeightIsTheHeightTheLabelWrapsTo) {
    auto font = platform::ui::Font::systemFontOfSize(13);
    double lineHeight = font->lineHeight();
    // In the first case five characters fit on a line. Breaking anywhere would need two lines for
    // the ten characters, but keeping words whole needs three, since neither "aa bbbb" nor "bbbb
    // cc" fits. The second case is a single word too long for any line, which has to be broken
    // after all. Empty text has no height, not one line of it.
    struct Case {
        std::string text;
        double width;
        int lines;
    } cases[] = {
        {"aa bbbb cc", 5 * platform::ui::FontMetrics::advance(13) + 1, 3},
        {std::string(27, 'w'), 100, 3},
        {"one line", 200, 1},
        {"first\nsecond", 200, 2},
        {"", 200, 0},
        // Measured "without a width limit", as callers ask with the largest width there is.
        {"one line", std::numeric_limits<float>::max(), 1},
        {"one line", std::numeric_limits<double>::max(), 1},
        {"one line", std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(vn_heightForFontAvailableWidth(c.text, font, c.width), c.lines * lineHeight) << c.text;
        auto label = vn::make<platform::ui::Label>();
        // Zero lifts the limit on lines; with a limit the label would report less than the full
        // text needs.
        label->setNumberOfLines(0);
        label->setFont(font);
        label->setText(c.text);
        EXPECT_DOUBLE_EQ(vn_heightForFontAvailableWidth(c.text, font, c.width),
                         platform::ui::labelSizeThatFitsWidth(*label, c.width).height)
            << c.text;
    }
}

TEST(TextFormatting, EmailChecks) {
    // Spaces and line breaks around the address are ignored.
    EXPECT_TRUE(vn_isValidEmail("  first.last@mail.example.org \n"));
    // In turn: two dots in a row, two at signs, a domain without a dot, a last domain part of one
    // letter, nothing at all, and nothing before the at sign.
    for (const char* bad : {"first..last@example.org", "a@b@example.org", "me@localhost", "me@example.c", "", "@example.org"})
        EXPECT_FALSE(vn_isValidEmail(bad)) << bad;
    // The part before the at sign may have up to 64 characters, so 65 is the first length refused.
    EXPECT_FALSE(vn_isValidEmail(std::string(65, 'a') + "@example.org"));
    EXPECT_TRUE(vn_isValidEmail(std::string(64, 'a') + "@example.org"));
}

// The first letter of the first word and of the last word are taken and put in capitals; words
// between them are skipped and a single word gives one letter. Padding must not count as a word,
// or the first initial would be a space.
TEST(TextFormatting, InitialsCountUTF16Units) {
    EXPECT_EQ(vn_initials(""), "");
    EXPECT_EQ(vn_initials("x"), "X");
    EXPECT_EQ(vn_initials("   ann    lee  "), "AL");
    EXPECT_EQ(vn_initials("john ronald smith"), "JS");
    EXPECT_EQ(vn_initials("Cher"), "C");
    EXPECT_EQ(vn_initials("émile zola"), "ÉZ");
    // Names pasted from elsewhere carry no-break spaces; they part and pad words like any space.
    EXPECT_EQ(vn_initials("ann\u00A0lee"), "AL");
    EXPECT_EQ(vn_initials("\u00A0\u202Fann lee\u00A0"), "AL");
    EXPECT_EQ(vn_initials("\u00A0x"), "X");
    // The emoji lies outside the basic plane and takes a surrogate pair: 1 + 2 units.
    EXPECT_EQ(VNUTF16Length("a\U0001F600"), 3u);
}

TEST(TextFormatting, TildeHighlights) {
    platform::foundation::Dictionary bold;
    bold.setObjectForKey(platform::foundation::Value(true), "bold");
    auto marked = VNAttributedStringWithTildeHighlights("Tap ~Play~ now", bold);
    EXPECT_EQ(marked.string, "Tap Play now");
    ASSERT_EQ(marked.runs.size(), 1u);
    // Locations refer to the text after the marks are removed: "Tap " is four units long.
    EXPECT_EQ(marked.runs[0].location, 4u);
    EXPECT_EQ(marked.runs[0].length, 4u);
    auto unpaired = VNAttributedStringWithTildeHighlights("a~b", bold);
    // A tilde without a partner is removed too, but marks nothing.
    EXPECT_EQ(unpaired.string, "ab");
    EXPECT_TRUE(unpaired.runs.empty());
    auto two = VNAttributedStringWithTildeHighlights("~é~ and ~x~ ~", bold);
    EXPECT_EQ(two.string, "é and x ");
    ASSERT_EQ(two.runs.size(), 2u);
    // Counted in UTF-16 units the x is at 6; in UTF-8 bytes it would be at 7, because é takes two.
    EXPECT_EQ(two.runs[1].location, 6u);
    EXPECT_EQ(two.runs[1].length, 1u);
}

TEST(TextFormatting, AVeryLongTextOfManyHighlightsIsMarkedWithoutStalling) {
#ifdef VORN_THREAD_SANITIZER
    GTEST_SKIP() << "sized for the usual build, one thread: instrumented it takes minutes and finds nothing more";
#endif
    // A quarter of a million marked words: counting the marks before each one anew would outlast the
    // test's time limit.
    std::string text;
    for (int i = 0; i < 250000; ++i) text += "~a~ ";
    auto marked = VNAttributedStringWithTildeHighlights(text, {});
    // Stops the test on a mismatch, since back() below must not be called on an empty vector. Each
    // word leaves "a " behind, so 250000 words make 500000 bytes and the last a is at 499998.
    ASSERT_EQ(marked.runs.size(), 250000u);
    EXPECT_EQ(marked.string.size(), 500000u);
    EXPECT_EQ(marked.runs.back().location, 499998u);
    EXPECT_EQ(marked.runs.back().length, 1u);
}

// Counts and durations come from servers: a count the parser saturated, or a duration that is not a
// number, still gives a sensible text.
TEST(TextFormatting, HostileCountsAndDurations) {
    auto item = VNKMetadata::create();
    struct Case {
        int64_t leafCount;
        const char* text;
    } counts[] = {
        {std::numeric_limits<int64_t>::max(), "9223372036854775807 photos"},
        {-4, "0 photos"},
        {123456789, "123456789 photos"},
    };
    for (const auto& c : counts) {
        item->leafCount = c.leafCount;
        EXPECT_EQ(VNPhotoCountString(*item), c.text) << c.leafCount;
    }
    // Converting a double outside the integer's range is undefined in C++, so the value has to be
    // brought into range first: %d ends at the signed 64-bit limits and %lu at the unsigned one.
    EXPECT_EQ(VNStringWithNumber("%d items", 1e30, true), "9223372036854775807 items");
    EXPECT_EQ(VNStringWithNumber("%d items", -1e30, true), "-9223372036854775808 items");
    EXPECT_EQ(VNStringWithNumber("%lu items", std::nan(""), true), "0 items");
    EXPECT_EQ(VNStringWithNumber("%lu items", 1e30, true), "18446744073709551615 items");
    // Comparisons with NaN are false, so a test for negative values alone would let it through;
    // both functions treat it as zero.
    EXPECT_EQ(vn_humanStringFromSeconds(std::nan("")), "0 min");
    EXPECT_EQ(vn_playerDurationForTimeInterval(std::nan("")), "00:00");
}

TEST(TextFormatting, ItemTextsAndTables) {
    auto item = VNKMetadata::create();
    EXPECT_EQ(VNYearStringForMetadata(*item), std::nullopt);
    item->year = 1999;
    EXPECT_EQ(VNYearStringForMetadata(*item), "1999");
    item->leafCount = 1;
    EXPECT_EQ(VNPhotoCountString(*item), "1 photos");
    EXPECT_EQ(VNSeasonEpisodeString(2, 5), "S2 \u00B7 E5");
    // Both parts go through the coarse duration text, 60 as "1 min" and 3600 as "1 hours".
    EXPECT_EQ(VNProgressAccessibilityValue(60, 3600), "1 min of 1 hours");
    EXPECT_EQ(VNSortBarTitleForMetadataType(14), "Photos");
    // An empty title and no title are different answers here: type 7 gives the first and type 6
    // the second. The two symbol lookups below differ in the same way for values they do not know.
    EXPECT_EQ(VNSortBarTitleForMetadataType(7), "");
    EXPECT_EQ(VNSortBarTitleForMetadataType(6), std::nullopt);
    EXPECT_EQ(VNRepeatButtonSymbolForRepeatMode(2), "\uF818");
    EXPECT_EQ(VNRepeatButtonSymbolForRepeatMode(3), "");
    EXPECT_EQ(VNIconSymbolForLibraryType(16), "\uF793");
    EXPECT_EQ(VNIconSymbolForLibraryType(4), std::nullopt);
    EXPECT_EQ(VNTitlecaseString("the LONG night"), "The Long Night");
}

// The process's language settings (which ICU takes for its default) are not the app's: upper case is
// the canonical mapping, whatever either says, and capitals of words follow the app's own locale.
TEST(TextFormatting, CaseMappingsIgnoreTheProcessLocale) {
    struct Case {
        const char* processLocale;
        const char* appLocale;
        std::string (*convert)(const std::string&);
        const char* text;
        const char* expected;
    } cases[] = {
        {"tr_TR", "en_US", VNUppercaseString, "Hint", "HINT"},
        {"tr_TR", "en_US", vn_initials, "ida lee", "IL"},
        {"tr_TR", "en_US", VNTitlecaseString, "remind me in a minute", "Remind Me In A Minute"},
        {"tr_TR", "tr_TR", VNUppercaseString, "live", "LIVE"},
        {"en_US", "tr_TR", VNTitlecaseString, "iptal et", "\u0130ptal Et"},
        {"en_US", "en_US", VNUppercaseString, "stra\u00DFe", "STRASSE"},
    };
    const icu::Locale previous = icu::Locale::getDefault();
    for (const auto& c : cases) {
        // ICU functions do nothing when handed a status that already holds a failure, so each call
        // starts from a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.processLocale), status);
        platform::foundation::Locale::setCurrent(platform::foundation::Locale(c.appLocale));
        EXPECT_EQ(c.convert(c.text), c.expected) << c.text << " under " << c.processLocale << ", app " << c.appLocale;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
    // Drops the app locale set in the loop, so the next test does not run in the language of the
    // last row.
    platform::foundation::Locale::setCurrent(std::nullopt);
}

}  // namespace

#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <fstream>

namespace {

// A translation answers the singular and plural keys; texts without one fall back to English.
TEST(TextFormatting, PluralKeysFromTheAppStringTable) {
    namespace fs = std::filesystem;
    // The process id keeps two runs of the program at the same time out of each other's directory.
    fs::path root = fs::temp_directory_path() / ("vn-strings-" + std::to_string(::getpid()));
    fs::create_directories(root / "strings" / "en");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the bundle is pointed at it. A key is made of the note in brackets, the plural form
    // after ## and the English format.
    std::ofstream(root / "strings" / "en" / "Localizable.json") << R"({"(Humanized duration text for years##one)%lu years": "%lu year",)"
                                                                << R"( "(Humanized duration text for years##other)%lu years": "%lu yrs"})";
    // The program's other suites go on with the bundle they had.
    const auto previous = platform::foundation::Bundle::mainBundle()->bundlePath();
    platform::foundation::Bundle::setMainBundlePath(root.string());
    EXPECT_EQ(vn_humanStringFromSeconds(32140800), "1 year");
    // Three years select the "other" key. Minutes have no entry in this table, so the next line
    // gets the English default.
    EXPECT_EQ(vn_humanStringFromSeconds(32140800.0 * 3), "3 yrs");
    EXPECT_EQ(vn_humanStringFromSeconds(60), "1 min");
    // The old path comes back before the directory is deleted, so that the main bundle does not
    // point at a folder that is gone.
    platform::foundation::Bundle::setMainBundlePath(previous);
    fs::remove_all(root);
}

// The sign-up button shows its translated title in capitals, whatever the script.
TEST(TextFormatting, TranslatedSignUpTitleInCapitals) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("vn-strings-signup-" + std::to_string(::getpid()));
    fs::create_directories(root / "strings" / "en");
    std::ofstream(root / "strings" / "en" / "Localizable.json")
        << R"({"(first run launch screen sign up button)SIGN UP": "inscri\u00E7\u00E3o \u0437\u0430\u043F\u0438\u0441\u044C"})";
    const auto previous = platform::foundation::Bundle::mainBundle()->bundlePath();
    platform::foundation::Bundle::setMainBundlePath(root.string());
    // The screen is created after the bundle is switched, because the button takes its title from
    // the string table while the view loads.
    auto welcome = vn::make<VNOldFirstRunWelcomeViewController>();
    welcome->loadViewIfNeeded();
    // The title mixes accented Latin and Cyrillic letters, which a conversion limited to ASCII
    // would leave small.
    EXPECT_EQ(welcome->signupButton->titleForState(platform::ui::ControlStateNormal),
              "INSCRI\u00C7\u00C3O \u0417\u0410\u041F\u0418\u0421\u042C");
    platform::foundation::Bundle::setMainBundlePath(previous);
    fs::remove_all(root);
}

}  // namespace
