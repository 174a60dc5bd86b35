#include "kit/Foundation/VNKDates.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using platform::foundation::Calendar;
using platform::foundation::Date;
using platform::foundation::DateFormatter;
using platform::foundation::Locale;
using platform::foundation::Value;

namespace {

struct SharedFormatters {
    // Must stay declared before the formatters: members are initialized in declaration order, and
    // three of the patterns are chosen by this value.
    bool uses24HourTime;
    DateFormatter timeOfDay, airTime, airFullHour, airDay, dayTitle;

    SharedFormatters()
        : uses24HourTime(Locale::current().uses24HourTime()),
          timeOfDay(uses24HourTime ? "H:mm" : "h:mm a"),
          airTime(uses24HourTime ? "H:mm" : "h:mm a"),
          airFullHour(uses24HourTime ? "H" : "h a"),
          airDay("MMM d"),
          dayTitle("EEEE d MMMM") {}
};

std::mutex sharedDateFormattersMutex;
// Hands out the slot itself, so callers hold sharedDateFormattersMutex for as long as they use the
// reference.
std::shared_ptr<const SharedFormatters>& sharedDateFormattersSlot() {
    static std::shared_ptr<const SharedFormatters> slot;
    return slot;
}

// The returned pointer keeps the set alive for its caller even if a reset empties the slot
// meanwhile.
std::shared_ptr<const SharedFormatters> sharedDateFormatters() {
    std::lock_guard g(sharedDateFormattersMutex);
    auto& slot = sharedDateFormattersSlot();
    if (!slot) slot = std::make_shared<const SharedFormatters>();
    return slot;
}

std::string todayText() { return VNKLocalizedString("Today", "Day format for current day."); }

std::string daysText(int64_t d) {
    if (d == 1) return VNKStringWithFormat(VNKLocalizedString("%@ day", "Time interval represented as one day"), {Value(d)});
    return VNKStringWithFormat(VNKLocalizedString("%@ days", "Time interval represented in days"), {Value(d)});
}

}  // namespace

std::shared_ptr<VNKDateRestrictor> VNKDateRestrictor::restrictorWithReferenceDate(const Date& date) {
    return std::make_shared<VNKDateRestrictor>(date);
}

bool VNKDateRestrictor::shouldRestrictForDate(const Date& date) const { return date < referenceDate(); }

bool VNKDateRestrictor::shouldRestrict() const { return shouldRestrictForDate(Date::now()); }

// Copies under the object's lock, so a comparison in shouldRestrictForDate works on one complete
// date while another thread may be setting a new one.
Date VNKDateRestrictor::referenceDate() const {
    std::lock_guard g(synchronized());
    return referenceDate_;
}

void VNKDateRestrictor::setReferenceDate(const Date& date) {
    std::lock_guard g(synchronized());
    referenceDate_ = date;
}

std::string VNKTimeIntervalString(double seconds) {
    // Keeps the whole-number conversions below defined for any input.
    if (std::isnan(seconds)) seconds = 0;
    seconds = std::min(seconds, 1e15);
    if (seconds < 60) {
        // Negative input can only land in this branch, so the lower bound is applied here alone.
        // The fraction is cut, not rounded: 59.9 gives "59 sec".
        seconds = std::max(seconds, -1e15);
        return VNKStringWithFormat(VNKLocalizedString("%@ sec", "Time interval represented in seconds"), {Value(int64_t(seconds))});
    }
    auto whole = int64_t(seconds);
    // Minutes run on to an hour and a half: 5400 gives "90 min", while 5460 moves on to hours and
    // reads "1 hr 31 min".
    if (seconds <= 5400) {
        return VNKStringWithFormat(VNKLocalizedString("%@ min", "Time interval represented in minutes"), {Value(int64_t(seconds / 60))});
    }
    if (seconds <= 86400) {
        auto h = int64_t(seconds / 3600);
        // Total minutes modulo the minutes in the whole hours leaves the rest: 7500 seconds are
        // 125 minutes with h = 2, and 125 % 120 = 5, so "2 hr 5 min". h is at least 1 here, so the
        // divisor is never zero. Exactly 86400 gives 1440 % 1440 = 0 and reads "24 hr".
        int64_t m = (whole / 60) % (h * 60);
        if (m == 0) return VNKStringWithFormat(VNKLocalizedString("%@ hr", "Time interval represented in hours"), {Value(h)});
        return VNKStringWithFormat(VNKLocalizedString("%@ hr %@ min", "Time interval represented in hours and minutes"),
                                   {Value(h), Value(m)});
    }
    auto d = int64_t(seconds / 86400);
    // Past a week the hours are dropped: 694800 seconds, 8 days and 1 hour, read "8 days".
    if (seconds > 604800) return daysText(d);
    // Same remainder as for minutes, in hours: 90000 seconds are 25 hours with d = 1, and 25 % 24
    // = 1, so "1 day 1 hr".
    int64_t r = (whole / 3600) % (d * 24);
    if (r == 0) return daysText(d);
    if (d == 1) {
        return VNKStringWithFormat(VNKLocalizedString("%@ day %@ hr", "Time interval represented as one day and hours"),
                                   {Value(d), Value(r)});
    }
    return VNKStringWithFormat(VNKLocalizedString("%@ days %@ hr", "Time interval represented in days and hours"), {Value(d), Value(r)});
}

std::string VNKShortTimeSinceDate(const Date& date) {
    double age = -date.timeIntervalSinceDate(Date::now());
    VNK_ASSERT(age >= 0, "This date should be in the past.");
    const char* minutes = "A very short string for a number of minutes, %@ will be replaced with a number";
    // Fixed at 1 because rounding would turn an age such as 20 seconds into 0 minutes.
    if (age < 60) return VNKStringWithFormat(VNKLocalizedString("%@m", minutes), {Value("1")});
    // The unit is chosen from the unrounded age and only then rounded, so 90 seconds are 1.5
    // minutes and read "2m".
    if (age < 3600) return VNKStringWithFormat(VNKLocalizedString("%@m", minutes), {Value(std::round(age / 60))});
    if (age < 86400) {
        return VNKStringWithFormat(
            VNKLocalizedString("%@h", "A very short string for a number of hours, %@ will be replaced with a number"),
            {Value(std::round(age / 3600))});
    }
    return VNKStringWithFormat(VNKLocalizedString("%@d", "A very short string for a number of days, %@ will be replaced with a number"),
                               {Value(std::round(age / 86400))});
}

std::string VNKTimeString(const Date& date) { return sharedDateFormatters()->timeOfDay.stringFromDate(date); }

std::string VNKTimeRangeString(const Date& start, const Date& end) { return VNKTimeString(start) + " \u2013 " + VNKTimeString(end); }

std::string VNKAirDateString(const Date& date) {
    return VNKStringWithFormat(VNKLocalizedString("%@ at %@", "Format for air dates (day at time)."),
                               {Value(VNKAirDayString(date)), Value(VNKAirTimeString(date))});
}

std::string VNKAirDayString(const Date& date) {
    if (VNKIsDateToday(date)) return todayText();
    return sharedDateFormatters()->airDay.stringFromDate(date);
}

std::string VNKAirTimeString(const Date& date) {
    // One set serves both the 24-hour decision and the text, so a reset in between cannot mix two
    // locales.
    auto shared = sharedDateFormatters();
    int minute = Calendar::currentCalendar().componentsFromDate(date).minute;
    // Only the minute is tested, so 8:00:45 PM still reads "8 PM". In 24-hour locales the minutes
    // stay.
    if (minute == 0 && !shared->uses24HourTime) return shared->airFullHour.stringFromDate(date);
    return shared->airTime.stringFromDate(date);
}

std::string VNKDayTitleForDate(const Date& date) {
    if (VNKIsDateToday(date)) return todayText();
    if (VNKIsDateTomorrow(date)) return VNKLocalizedString("Tomorrow", "Day format for next day.");
    // Every other day gets weekday, day and month, yesterday included; the year is not shown.
    return sharedDateFormatters()->dayTitle.stringFromDate(date);
}

bool VNKIsDateToday(const Date& date) { return Calendar::currentCalendar().isDateInToday(date); }
bool VNKIsDateTomorrow(const Date& date) { return Calendar::currentCalendar().isDateInTomorrow(date); }

void VNKResetSharedDateFormatters() {
    std::lock_guard g(sharedDateFormattersMutex);
    // Drops only the slot's own reference; a text being made on another thread finishes with the
    // set it already holds.
    sharedDateFormattersSlot().reset();
}
