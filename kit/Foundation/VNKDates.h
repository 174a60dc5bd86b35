#pragma once
// The kit's date vocabulary for screens and models: duration texts, the very short age of a past
// date, times of day and time ranges of airings, air dates, schedule day titles, and a restrictor
// that tells dates before a reference date.
//
// The formatters behind these texts are made once per process, with the locale and time zone
// current at that moment, and kept: a later change of locale or zone is not picked up (tests that
// switch either call VNKResetSharedDateFormatters). Use them from the main thread.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <memory>
#include <string>

class VNKDateRestrictor : public platform::runtime::Object {
    VN_CLASS(VNKDateRestrictor, Object)

    static std::shared_ptr<VNKDateRestrictor> restrictorWithReferenceDate(const platform::foundation::Date& date);
    explicit VNKDateRestrictor(const platform::foundation::Date& referenceDate) : referenceDate_(referenceDate) {}

    // Strictly earlier than the reference date; the reference date itself is not restricted.
    bool shouldRestrictForDate(const platform::foundation::Date& date) const;
    bool shouldRestrict() const;

    platform::foundation::Date referenceDate() const;
    void setReferenceDate(const platform::foundation::Date& date);

private:
    platform::foundation::Date referenceDate_;
};

// "59 sec", "90 min", "1 hr 31 min", "1 day 1 hr", "8 days".
std::string VNKTimeIntervalString(double seconds);
// "1m", "59m", "2h", "2d": rounded to the nearest unit, never under one minute.
std::string VNKShortTimeSinceDate(const platform::foundation::Date& date);
std::string VNKTimeString(const platform::foundation::Date& date);
// "<start> – <end>".
std::string VNKTimeRangeString(const platform::foundation::Date& start, const platform::foundation::Date& end);
// "<day> at <time>".
std::string VNKAirDateString(const platform::foundation::Date& date);
std::string VNKAirDayString(const platform::foundation::Date& date);
// "8 PM" on a full hour in a 12-hour locale, else "8:30 PM" or "20:00".
std::string VNKAirTimeString(const platform::foundation::Date& date);
std::string VNKDayTitleForDate(const platform::foundation::Date& date);
bool VNKIsDateToday(const platform::foundation::Date& date);
bool VNKIsDateTomorrow(const platform::foundation::Date& date);

// Forgets the shared formatters and the 24-hour decision; the next text makes them anew.
void VNKResetSharedDateFormatters();
