/*
 * Checks parsing of date texts into std::tm and formatting back, where the flag says whether the
 * time of day takes part.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "server/base/Dates.h"

using namespace vorn::server;

TEST(Dates, DateParsing) {
    std::tm t = parseDateTime("2014-03-05", true);
    EXPECT_EQ(t.tm_year, 114);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 0);
    t = parseDateTime("2014-03-05 10:11:12", true);
    EXPECT_EQ(t.tm_hour, 10);
    EXPECT_EQ(t.tm_sec, 12);
    EXPECT_EQ(parseDateTime("2014-03-05 10:11:12", false).tm_hour, 0);
    EXPECT_EQ(parseDateTime("yesterday", true).tm_year, 0);
    EXPECT_EQ(parseDateTime("", true).tm_year, 0);
}

TEST(Dates, ZeroTimeAndDayTexts) {
    // A zeroed std::tm has day 0, which is still written as day 01.
    EXPECT_EQ(formatDateTime(std::tm{}, true), "1900-01-01 00:00:00");
    std::tm t{};
    t.tm_year = 115;
    t.tm_mon = 5;
    t.tm_mday = 8;
    t.tm_hour = 18;
    EXPECT_EQ(formatDateTime(t, false), "2015-06-08");
}
