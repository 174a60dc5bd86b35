/*
 * Checks the exact text and instants that date formatting, locale rules, calendar arithmetic and
 * number formatting yield for fixed inputs. The formatter tests run tables of cases through a
 * newly built formatter per row, so no setting leaks from one row to the next. Fixed offsets from
 * GMT keep results independent of the machine's zone. The skipped-midnight test is the exception:
 * it changes the process-wide TZ variable and has to put it back before it ends.
 */
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/TimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace platform::foundation;

namespace {
// 2024-03-15 19:05:07.25 UTC, a Friday.
constexpr double FridayEvening = 1710529507.25;

// Sets both locale and zone explicitly, so neither the user's settings nor TZ can change the text.
// The offset is in seconds east of GMT: 3600 turns 19:05 UTC into 20:05, and -19800 into 13:35.
std::string format(const char* pattern, const char* locale, int secondsFromGMT, double at = FridayEvening) {
    DateFormatter formatter(pattern);
    formatter.setLocale(Locale(locale));
    formatter.setTimeZone(TimeZone::timeZoneForSecondsFromGMT(secondsFromGMT));
    return formatter.stringFromDate(Date(at));
}
}  // namespace

// Covers padding, 12-hour and 24-hour hours, names in two languages, quoted literals and offsets.
// Within quotes a doubled quote stands for one, so 'o''clock' prints o'clock. Midnight under h is
// 12 AM, not 0 AM.
TEST(DateFormatter, PatternsInAFixedZone) {
    struct {
        const char* pattern;
        const char* locale;
        int offset;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS", "en_US", 3600, "2024-03-15 20:05:07.250"},
        {"yy/M/d", "en_US", 3600, "24/3/15"},
        {"H:mm", "en_US", 3600, "20:05"},
        {"h:mm a", "en_US", 3600, "8:05 PM"},
        {"h a", "en_US", 3600, "8 PM"},
        {"H", "en_US", 3600, "20"},
        {"MMM d", "en_US", 3600, "Mar 15"},
        {"EEEE d MMMM", "en_US", 3600, "Friday 15 March"},
        {"EEE", "en_US", 3600, "Fri"},
        {"EEEE d MMMM", "de_DE", 3600, "Freitag 15 März"},
        {"MMM d", "de_DE", 3600, "März 15"},
        {"EEE", "de_DE", 3600, "Fr."},
        {"'at' H 'o''clock'", "en_US", 3600, "at 20 o'clock"},
        {"Z", "en_US", 3600, "+0100"},
        {"Z HH:mm", "en_US", -19800, "-0530 13:35"},
        // The zone moves the day: already Saturday at GMT+0500.
        {"EEEE d h a", "en_US", 5 * 3600, "Saturday 16 12 AM"},
        {"h:mm a", "en_US", -7 * 3600, "12:05 PM"},
        {"yyyy-MM-dd HH:mm:ss EEE", "en_US", 0, "1969-12-31 23:59:59 Wed"},
    };
    for (const auto& c : cases) {
        // The row expecting 1969 uses the moment one second before the epoch. Negative times must
        // round down to the earlier day: -1 is 23:59:59 on Wednesday, not a time on January 1.
        double at = std::string(c.text).starts_with("1969") ? -1.0 : FridayEvening;
        EXPECT_EQ(format(c.pattern, c.locale, c.offset, at), c.text) << c.pattern << " " << c.locale;
    }
}

// Neither plain truncation nor plain rounding passes every row: truncating the stored .123 would
// show .122, while rounding .9999 to milliseconds would carry into the next second instead of
// showing 20.999.
TEST(DateFormatter, FractionsShowTheMillisecondsTheDateHolds) {
    // Today's dates carry about a quarter of a microsecond, so .123 is stored a hair below it.
    struct {
        double at;
        const char* pattern;
        const char* text;
    } cases[] = {
        {1700000000.123, "ss.SSS", "20.123"}, {1700000000.001, "ss.SSS", "20.001"}, {1700000000.9999, "ss.SSS", "20.999"},
        {1700000000.5, "ss.S", "20.5"},       {1700000000.25, "ss.SS", "20.25"},    {1700000000.0, "ss.SSS", "20.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.pattern, "en_US", 0, c.at), c.text) << c.at << " " << c.pattern;
}

// German abbreviations are not a uniform cut: März, Mai, Juni and Juli stay whole without a point,
// and Sept. keeps four letters. Months count from 1, and a number outside 1 to 12 gives an empty
// string.
TEST(DateFormatter, GermanShortMonths) {
    const char* expected[] = {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
    Locale german("de_DE");
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(german.monthName(m, true), expected[m - 1]) << m;
    EXPECT_EQ(Locale("en_US").monthName(9, true), "Sep");
    EXPECT_EQ(german.monthName(0, true), "");
    EXPECT_EQ(german.monthName(13, false), "");
}

// Neither language nor region decides alone: en_GB and en_US share a language but differ, and so
// do fr_CA and en_CA, which share a region. A bare language needs an answer too, with en on 12
// hours and de on 24.
TEST(Locale, TwentyFourHourDecision) {
    struct {
        const char* locale;
        bool uses24;
    } cases[] = {{"en_US", false}, {"en_GB", true},  {"de_DE", true},  {"en", false},  {"de", true},
                 {"fr_CA", true},  {"en_CA", false}, {"en_AU", false}, {"ja_JP", true}};
    for (const auto& c : cases) EXPECT_EQ(Locale(c.locale).uses24HourTime(), c.uses24) << c.locale;
}

TEST(Calendar, TodayAndTomorrowFollowTheCalendarsZone) {
    Calendar plusOne(TimeZone::timeZoneForSecondsFromGMT(3600));
    DateComponents c{2024, 3, 15, 23, 30, 0};
    Date lateFriday = plusOne.dateFromComponents(c);
    // 23:30 at GMT+0100 is 22:30 UTC. The start of that day, checked below, is 84600 seconds
    // earlier, which is 23:00 UTC on the 14th.
    EXPECT_EQ(lateFriday.timeIntervalSince1970(), 1710541800);
    auto back = plusOne.componentsFromDate(lateFriday);
    EXPECT_EQ(back.day, 15);
    EXPECT_EQ(back.hour, 23);
    // Weekdays count from Sunday as 1, so Friday is 6 and Monday is 2.
    EXPECT_EQ(back.weekday, 6);  // Friday
    EXPECT_EQ(plusOne.startOfDayForDate(lateFriday).timeIntervalSince1970(), 1710457200);

    // 00:10 on Saturday at GMT+0100 is still Friday in UTC.
    Date saturdayNight(lateFriday.timeIntervalSince1970() + 40 * 60);
    EXPECT_EQ(plusOne.componentsFromDate(saturdayNight).day, 16);
    EXPECT_EQ(Calendar(TimeZone::timeZoneForSecondsFromGMT(0)).componentsFromDate(saturdayNight).day, 15);

    // Month and leap-year boundaries.
    DateComponents leap{2024, 2, 29, 12, 0, 0};
    auto leapBack = plusOne.componentsFromDate(plusOne.dateFromComponents(leap));
    EXPECT_EQ(leapBack.month, 2);
    EXPECT_EQ(leapBack.day, 29);
    DateComponents newYear{2023, 12, 31, 23, 59, 59};
    // One second past the last of 2023 has to carry through every field, from seconds up to the
    // year.
    auto nextSecond = plusOne.componentsFromDate(Date(plusOne.dateFromComponents(newYear).timeIntervalSince1970() + 1));
    EXPECT_EQ(nextSecond.year, 2024);
    EXPECT_EQ(nextSecond.month, 1);
    EXPECT_EQ(nextSecond.day, 1);
    EXPECT_EQ(nextSecond.weekday, 2);  // Monday
}

// Where the clocks go forward at midnight, that midnight never happens: the day begins at 01:00,
// and a wall time in the skipped hour names the moment the same distance past the jump.
TEST(Calendar, ADayWhoseMidnightIsSkippedBeginsAfterTheJump) {
    const char* previous = std::getenv("TZ");
    // Copies the text, because the pointer from getenv may no longer be valid once setenv changes
    // the variable.
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    struct Case {
        const char* zone;
        int year, month, day;
        double firstMoment;  // 01:00 after the jump, seconds since 1970
    };
    // Santiago and Cairo jump from 00:00 to 01:00 on these days. The checks in the loop are
    // EXPECTs, so a failed one carries on to the code that restores TZ, where an ASSERT would
    // return before it.
    for (Case c : {Case{"America/Santiago", 2026, 9, 6, 1788667200}, Case{"Africa/Cairo", 2026, 4, 24, 1776981600}}) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // Built anew for each zone, after TZ has been set and tzset called, so that the system
        // zone is the one under test.
        Calendar calendar(TimeZone::systemTimeZone());
        const Date midnight = calendar.dateFromComponents(DateComponents{c.year, c.month, c.day, 0, 0, 0});
        EXPECT_EQ(midnight.timeIntervalSince1970(), c.firstMoment);
        // 00:30 lies in the skipped hour, 1800 seconds past the jump, so it names 01:30.
        const Date halfPast = calendar.dateFromComponents(DateComponents{c.year, c.month, c.day, 0, 30, 0});
        EXPECT_EQ(halfPast.timeIntervalSince1970(), c.firstMoment + 1800);
        // Noon is only 11 elapsed hours after the day's first moment. Taking 12 hours off it would
        // land at 23:00 on the day before, which the two checks below would catch.
        const Date noon(c.firstMoment + 11 * 3600);
        EXPECT_EQ(calendar.startOfDayForDate(noon).timeIntervalSince1970(), c.firstMoment);
        EXPECT_EQ(calendar.componentsFromDate(calendar.startOfDayForDate(noon)).day, c.day);
        // Either side of the jump keeps its own offset.
        EXPECT_EQ(calendar.dateFromComponents(DateComponents{c.year, c.month, c.day, 1, 0, 0}).timeIntervalSince1970(), c.firstMoment);
        const auto before =
            calendar.componentsFromDate(calendar.dateFromComponents(DateComponents{c.year, c.month, c.day - 1, 23, 59, 59}));
        EXPECT_EQ(before.day, c.day - 1);
        EXPECT_EQ(before.hour, 23);
    }
    // Later tests in this process read the same variable. A TZ that was unset is removed again
    // rather than set to an empty string, since the C library treats those two differently.
    if (restore)
        ::setenv("TZ", restore->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Zeros at the end of the fraction are dropped, so 9.99 rounds to 10 and not 10.0, and a negative
// value that rounds to zero loses its sign. The double nearest 0.35 lies slightly below it, yet
// half-even must give 0.4, so the tie is judged on the decimal digits 0.35. 0.25 is a tie as well
// and goes to the even 0.2, or to 0.3 under half-up.
TEST(NumberFormatter, RoundingGroupingAndSeparators) {
    struct {
        double value;
        int maxFraction;
        NumberFormatter::RoundingMode mode;
        const char* locale;
        const char* text;
    } cases[] = {
        {1.95, 1, NumberFormatter::RoundingMode::Down, "en_US", "1.9"},
        {1.99, 1, NumberFormatter::RoundingMode::Down, "en_US", "1.9"},
        {-1.99, 1, NumberFormatter::RoundingMode::Down, "en_US", "-1.9"},
        {0.25, 1, NumberFormatter::RoundingMode::HalfEven, "en_US", "0.2"},
        {0.35, 1, NumberFormatter::RoundingMode::HalfEven, "en_US", "0.4"},
        {0.25, 1, NumberFormatter::RoundingMode::HalfUp, "en_US", "0.3"},
        {9.99, 1, NumberFormatter::RoundingMode::HalfEven, "en_US", "10"},
        {-0.04, 1, NumberFormatter::RoundingMode::HalfEven, "en_US", "0"},
        {1234567.5, 1, NumberFormatter::RoundingMode::HalfEven, "en_US", "1,234,567.5"},
        {1234567.5, 1, NumberFormatter::RoundingMode::HalfEven, "de_DE", "1.234.567,5"},
        {12.0, 3, NumberFormatter::RoundingMode::HalfEven, "en_US", "12"},
        // Values whose plain decimal text runs to hundreds of characters.
        {1e-70, 2, NumberFormatter::RoundingMode::HalfEven, "en_US", "0"},
        {-5e-324, 1, NumberFormatter::RoundingMode::HalfUp, "en_US", "0"},
        {1e70, 1, NumberFormatter::RoundingMode::HalfEven, "en_US",
         "10,000,000,000,000,000,725,314,363,815,292,351,261,583,744,096,465,219,555,182,101,554,790,400"},
    };
    for (const auto& c : cases) {
        NumberFormatter formatter;
        formatter.setLocale(Locale(c.locale));
        formatter.setMaximumFractionDigits(c.maxFraction);
        formatter.setRoundingMode(c.mode);
        EXPECT_EQ(formatter.stringFromNumber(c.value), c.text) << c.value << " " << c.locale;
    }
    NumberFormatter fixed;
    fixed.setLocale(Locale("en_US"));
    // A minimum of two digits pads 1234.5 to 1234.50, and with grouping off the en_US comma does
    // not appear.
    fixed.setMinimumFractionDigits(2);
    fixed.setUsesGroupingSeparator(false);
    EXPECT_EQ(fixed.stringFromNumber(1234.5), "1234.50");
}
