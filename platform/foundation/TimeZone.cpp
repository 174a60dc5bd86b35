#include "platform/foundation/TimeZone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace platform::foundation {

namespace {
std::mutex defaultMutex;
std::optional<TimeZone>& defaultTimeZoneSlot() {
    static std::optional<TimeZone> slot;
    return slot;
}
}  // namespace

TimeZone TimeZone::systemTimeZone() { return TimeZone(); }

TimeZone TimeZone::timeZoneForSecondsFromGMT(int seconds) {
    TimeZone zone;
    zone.system_ = false;
    zone.offset_ = seconds;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', std::abs(seconds) / 3600, std::abs(seconds) % 3600 / 60);
    zone.name_ = buffer;
    return zone;
}

TimeZone TimeZone::defaultTimeZone() {
    std::lock_guard g(defaultMutex);
    return defaultTimeZoneSlot().value_or(systemTimeZone());
}

void TimeZone::setDefaultTimeZone(const std::optional<TimeZone>& zone) {
    std::lock_guard g(defaultMutex);
    defaultTimeZoneSlot() = zone;
}

int TimeZone::secondsFromGMTForDate(const Date& date) const {
    if (!system_) return offset_;
    std::time_t t = std::time_t(std::floor(date.timeIntervalSince1970()));
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return int(local.tm_gmtoff);
}

long long Calendar::dayNumber(const Date& date) const {
    double local = date.timeIntervalSince1970() + zone_.secondsFromGMTForDate(date);
    return (long long)std::floor(local / 86400.0);
}

DateComponents Calendar::componentsFromDate(const Date& date) const {
    using namespace std::chrono;
    double local = date.timeIntervalSince1970() + zone_.secondsFromGMTForDate(date);
    double wholeSeconds = std::floor(local);
    long long days = (long long)std::floor(wholeSeconds / 86400.0);
    long long secondOfDay = (long long)(wholeSeconds - double(days) * 86400.0);
    sys_days day{std::chrono::days(days)};
    year_month_day ymd{day};
    DateComponents c;
    c.year = int(ymd.year());
    c.month = int(unsigned(ymd.month()));
    c.day = int(unsigned(ymd.day()));
    c.hour = int(secondOfDay / 3600);
    c.minute = int(secondOfDay % 3600 / 60);
    c.second = int(secondOfDay % 60);
    c.weekday = int(weekday(day).c_encoding()) + 1;
    c.fraction = local - wholeSeconds;
    return c;
}

Date Calendar::dateFromComponents(const DateComponents& c) const {
    using namespace std::chrono;
    sys_days day{year{c.year} / month{unsigned(c.month)} / std::chrono::day{unsigned(c.day)}};
    double local = double(day.time_since_epoch().count()) * 86400.0 + c.hour * 3600.0 + c.minute * 60.0 + c.second + c.fraction;
    // The zone's offset at the wall time itself; good for every zone without a jump at that moment.
    const int guess = zone_.secondsFromGMTForDate(Date(local - zone_.secondsFromGMTForDate(Date(local))));
    const int other = zone_.secondsFromGMTForDate(Date(local - guess));
    if (other == guess) return Date(local - guess);
    if (zone_.secondsFromGMTForDate(Date(local - other)) == other) return Date(local - other);
    // A wall time the clocks jumped over, such as the midnight of a zone that moves from 24:00 to
    // 01:00: read with the offset from before the jump it lands as far past the jump as it lies
    // past the skipped start, so a day without a midnight still begins on that day.
    return Date(local - std::min(guess, other));
}

Date Calendar::startOfDayForDate(const Date& date) const {
    auto c = componentsFromDate(date);
    c.hour = c.minute = c.second = 0;
    c.fraction = 0;
    return dateFromComponents(c);
}

bool Calendar::isDateInToday(const Date& date) const { return dayNumber(date) == dayNumber(Date::now()); }
bool Calendar::isDateInTomorrow(const Date& date) const { return dayNumber(date) == dayNumber(Date::now()) + 1; }

}  // namespace platform::foundation
