#pragma once
// Date texts from Unicode patterns, for the pattern letters our texts use:
// y yyyy M MM MMM MMMM d dd E EEE EEEE H HH h hh m mm s ss S.. a Z and 'quoted text'.

#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <string>

namespace platform::foundation {

class DateFormatter {
public:
    DateFormatter() = default;
    explicit DateFormatter(std::string format) : format_(std::move(format)) {}

    const std::string& dateFormat() const { return format_; }
    void setDateFormat(std::string format) { format_ = std::move(format); }
    void setLocale(const Locale& locale) { locale_ = locale; }
    void setTimeZone(const TimeZone& zone) { zone_ = zone; }
    const Locale& locale() const { return locale_; }
    const TimeZone& timeZone() const { return zone_; }

    std::string stringFromDate(const Date& date) const;

private:
    std::string format_;
    Locale locale_ = Locale::current();
    TimeZone zone_ = TimeZone::defaultTimeZone();
};

}  // namespace platform::foundation
