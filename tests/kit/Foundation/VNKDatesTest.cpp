/*
 * Checks the date and interval texts, the day comparisons and the date restrictor against a fixed
 * moment, FridayEightPM, instead of the real clock. The fixture provides the surroundings: setNow
 * moves the current time, useLocale switches the language, and errorLinesContaining counts logged
 * messages. Expected values are written for the fixture's zone, GMT+0100, so offsets from the
 * fixed moment read as local clock times.
 */
#include "tests/kit/Foundation/KitTestSupport.h"

#include "kit/Foundation/VNKDates.h"

using namespace platform::foundation;

using KitDates = KitTextTest;

TEST_F(KitDates, TimeIntervalTexts) {
    struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 sec"},          {59.9, "59 sec"},        {60, "1 min"},           {119.9, "1 min"},
        {5400, "90 min"},      {5400.5, "1 hr 30 min"}, {5460, "1 hr 31 min"},   {7200, "2 hr"},
        {7259, "2 hr"},        {86399, "23 hr 59 min"}, {86400, "24 hr"},        {86401, "1 day"},
        {90000, "1 day 1 hr"}, {172800, "2 days"},      {176400, "2 days 1 hr"}, {604800, "7 days"},
        {700000, "8 days"},    {1e9, "11574 days"},
    };
    // Fractions are cut, not rounded: 59.9 gives "59 sec". The limits are inclusive, so 5400 s is
    // still "90 min" and 86400 s still "24 hr", and a little more moves to the next form. Small
    // remainders disappear: 700000 s is 8 days and 8800 s, shown as "8 days".
    for (const auto& c : cases) EXPECT_EQ(VNKTimeIntervalString(c.seconds), c.text) << c.seconds;
}

TEST_F(KitDates, TimeIntervalTextsAreTranslatedWithTheirOwnWordOrder) {
    useLocale("de_DE");
    // 5460 s are 91 minutes, so the translated pattern gets 1 and 31.
    EXPECT_EQ(VNKTimeIntervalString(5460), "1 Std. 31 Min.");
    EXPECT_EQ(VNKTimeIntervalString(7200), "2 hr");  // no translation: the English text
}

TEST_F(KitDates, ShortAgeOfAPastDate) {
    setNow(FridayEightPM);
    struct {
        double secondsAgo;
        const char* text;
    } cases[] = {
        {0, "1m"},    {30, "1m"},      {89, "1m"},     {90, "2m"},    {59 * 60, "59m"},  {3599, "60m"},
        {3600, "1h"}, {90 * 60, "2h"}, {86399, "24h"}, {86400, "1d"}, {36 * 3600, "2d"}, {10 * 86400, "10d"},
    };
    // Ages round to the nearest unit with halves going up, so 89 s is "1m" and 90 s is "2m", and
    // the lowest answer is "1m". The unit is chosen before rounding, which is why 3599 s reads
    // "60m" and not "1h".
    for (const auto& c : cases) EXPECT_EQ(VNKShortTimeSinceDate(Date(FridayEightPM - c.secondsAgo)), c.text) << c.secondsAgo;
    EXPECT_EQ(errorLinesContaining("This date should be in the past."), 0u);

    // A date in the future is reported once in the log and then treated as the shortest age.
    EXPECT_EQ(VNKShortTimeSinceDate(Date(FridayEightPM + 3 * 86400)), "1m");
    EXPECT_EQ(errorLinesContaining("Reason: 'This date should be in the past.'"), 1u);
}

TEST_F(KitDates, AirTimesIn12And24HourLocales) {
    // The morning date is eleven hours before 20:00 plus five minutes, so 9:05 on the same day.
    Date fullHour(FridayEightPM), halfPast(FridayEightPM + 30 * 60), morning(FridayEightPM - 11 * 3600 + 5 * 60);
    // Air times drop the minutes on the full hour in a 12-hour locale; VNKTimeString below keeps
    // them.
    EXPECT_EQ(VNKAirTimeString(fullHour), "8 PM");
    EXPECT_EQ(VNKAirTimeString(halfPast), "8:30 PM");
    EXPECT_EQ(VNKAirTimeString(morning), "9:05 AM");
    EXPECT_EQ(VNKTimeString(fullHour), "8:00 PM");
    EXPECT_EQ(VNKTimeRangeString(fullHour, halfPast), "8:00 PM \u2013 8:30 PM");

    useLocale("en_GB");
    // In a 24-hour locale the minutes stay, since a bare "20" would not read as a time.
    EXPECT_EQ(VNKAirTimeString(fullHour), "20:00");
    EXPECT_EQ(VNKAirTimeString(halfPast), "20:30");
    EXPECT_EQ(VNKAirTimeString(morning), "9:05");
    EXPECT_EQ(VNKTimeRangeString(fullHour, halfPast), "20:00 \u2013 20:30");
}

TEST_F(KitDates, FormattersKeepTheLocaleAndZoneTheyWereMadeWith) {
    Date fullHour(FridayEightPM);
    EXPECT_EQ(VNKTimeString(fullHour), "8:00 PM");
    // The formatter was made by the call above, so changing the locale and zone now must not
    // affect it until the reset. The same moment then reads 19:00, one hour less in GMT and in
    // German style.
    Locale::setCurrent(Locale("de_DE"));
    TimeZone::setDefaultTimeZone(TimeZone::timeZoneForSecondsFromGMT(0));
    EXPECT_EQ(VNKTimeString(fullHour), "8:00 PM");
    VNKResetSharedDateFormatters();
    EXPECT_EQ(VNKTimeString(fullHour), "19:00");
}

TEST_F(KitDates, DayTitlesAndAirDates) {
    // Now is Friday 23:30 at GMT+0100; the UTC date is still Friday until 01:00 local.
    setNow(FridayEightPM + 3.5 * 3600);
    Date tonight(FridayEightPM);
    Date justAfterMidnight(FridayEightPM + 4 * 3600 + 10 * 60);  // Saturday 00:10 local, Friday 23:10 UTC
    // Sunday 20:30, which is 45 hours after the current time.
    Date sunday(FridayEightPM + 2 * 86400 + 30 * 60);
    Date yesterday(FridayEightPM - 86400);

    EXPECT_TRUE(VNKIsDateToday(tonight));
    EXPECT_FALSE(VNKIsDateToday(justAfterMidnight));
    // Only 40 minutes ahead, yet tomorrow: the comparison goes by local calendar day, not by
    // elapsed hours.
    EXPECT_TRUE(VNKIsDateTomorrow(justAfterMidnight));
    EXPECT_FALSE(VNKIsDateTomorrow(sunday));
    EXPECT_FALSE(VNKIsDateToday(yesterday));

    EXPECT_EQ(VNKDayTitleForDate(tonight), "Today");
    EXPECT_EQ(VNKDayTitleForDate(justAfterMidnight), "Tomorrow");
    EXPECT_EQ(VNKDayTitleForDate(sunday), "Sunday 17 March");
    // Past days have no word of their own; yesterday gets the full day title like any other date.
    EXPECT_EQ(VNKDayTitleForDate(yesterday), "Thursday 14 March");

    EXPECT_EQ(VNKAirDayString(tonight), "Today");
    // Air days single out today alone, so the date that is titled "Tomorrow" above appears here as
    // a date.
    EXPECT_EQ(VNKAirDayString(justAfterMidnight), "Mar 16");
    EXPECT_EQ(VNKAirDateString(tonight), "Today at 8 PM");
    EXPECT_EQ(VNKAirDateString(sunday), "Mar 17 at 8:30 PM");
    EXPECT_EQ(VNKAirDateString(justAfterMidnight), "Mar 16 at 12:10 AM");

    useLocale("de_DE");
    EXPECT_EQ(VNKDayTitleForDate(tonight), "Heute");
    EXPECT_EQ(VNKDayTitleForDate(justAfterMidnight), "Morgen");
    EXPECT_EQ(VNKDayTitleForDate(sunday), "Sonntag 17 März");
    // The joining word and the clock style both change with the language.
    EXPECT_EQ(VNKAirDateString(tonight), "Heute um 20:00");
    EXPECT_EQ(VNKAirDateString(sunday), "März 17 um 20:30");
}

TEST_F(KitDates, RestrictorTellsOnlyEarlierDates) {
    Date reference(FridayEightPM);
    auto restrictor = VNKDateRestrictor::restrictorWithReferenceDate(reference);
    // The comparison is strict: a date equal to the reference is not restricted.
    EXPECT_FALSE(restrictor->shouldRestrictForDate(reference));
    EXPECT_TRUE(restrictor->shouldRestrictForDate(Date(FridayEightPM - 1)));
    EXPECT_FALSE(restrictor->shouldRestrictForDate(Date(FridayEightPM + 1)));

    // Without an argument the restrictor judges the current time, which setNow controls, so the
    // answer changes as the clock reaches the reference.
    setNow(FridayEightPM - 1);
    EXPECT_TRUE(restrictor->shouldRestrict());
    setNow(FridayEightPM);
    EXPECT_FALSE(restrictor->shouldRestrict());
    // Moving the reference a minute ahead puts the unchanged current time before it again.
    restrictor->setReferenceDate(Date(FridayEightPM + 60));
    EXPECT_EQ(restrictor->referenceDate(), Date(FridayEightPM + 60));
    EXPECT_TRUE(restrictor->shouldRestrict());
}
