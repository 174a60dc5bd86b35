#pragma once
// Time zones and the Gregorian calendar. The default zone is the system's until a test or the
// app sets another; fixed-offset zones make tests independent of the machine.

#include "platform/base/Value.h"

#include <optional>
#include <string>

namespace platform::foundation {

class TimeZone {
public:
    static TimeZone systemTimeZone();
    static TimeZone timeZoneForSecondsFromGMT(int seconds);
    static TimeZone defaultTimeZone();
    static void setDefaultTimeZone(const std::optional<TimeZone>& zone);

    int secondsFromGMTForDate(const Date& date) const;
    const std::string& name() const { return name_; }
    bool isSystem() const { return system_; }

private:
    bool system_ = true;
    int offset_ = 0;
    std::string name_ = "System";
};

struct DateComponents {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int weekday = 0;      // 1 Sunday - 7 Saturday
    double fraction = 0;  // of the second
};

class Calendar {
public:
    explicit Calendar(TimeZone zone = TimeZone::defaultTimeZone()) : zone_(zone) {}
    static Calendar currentCalendar() { return Calendar(); }

    const TimeZone& timeZone() const { return zone_; }
    DateComponents componentsFromDate(const Date& date) const;
    // The date of a wall time in the calendar's zone (fields as in components; weekday ignored).
    Date dateFromComponents(const DateComponents& components) const;
    Date startOfDayForDate(const Date& date) const;
    bool isDateInToday(const Date& date) const;
    bool isDateInTomorrow(const Date& date) const;

private:
    long long dayNumber(const Date& date) const;
    TimeZone zone_;
};

}  // namespace platform::foundation
