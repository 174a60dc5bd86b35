/*
 * Prints dates through ICU, building a new icu::DateFormat on each call from the formatter's
 * style, locale and zone. The four purpose-named accessors lead to just two shared instances, so a
 * locale set through VNAiredDateFormatter also changes VNEpisodeAirDateFormatter.
 */
#include "app/ui-kit/VNDateFormatters.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

#include <memory>

VNDateFormatter::VNDateFormatter(VNDateFormatterStyle dateStyle)
    : style_(dateStyle), locale_(platform::foundation::Locale::current()), zone_(platform::foundation::TimeZone::defaultTimeZone()) {}

void VNDateFormatter::setLocale(const platform::foundation::Locale& locale) {
    std::lock_guard g(m_);
    locale_ = locale;
}

void VNDateFormatter::setTimeZone(const platform::foundation::TimeZone& zone) {
    std::lock_guard g(m_);
    zone_ = zone;
}

std::string VNDateFormatter::stringFromDate(const platform::foundation::Date& date) const {
    icu::DateFormat::EStyle style = icu::DateFormat::kFull;
    switch (style_) {
        case VNDateFormatterStyle::Short: style = icu::DateFormat::kShort; break;
        case VNDateFormatterStyle::Medium: style = icu::DateFormat::kMedium; break;
        case VNDateFormatterStyle::Long: style = icu::DateFormat::kLong; break;
        case VNDateFormatterStyle::Full: style = icu::DateFormat::kFull; break;
    }
    // Held to the end of the call, so the locale and the zone cannot change between their two
    // reads. The style needs no lock, as no method changes it after construction.
    std::lock_guard g(m_);
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(style, icu::Locale(locale_.identifier().c_str())));
    // ICU may give no format object; the result is then an empty string.
    if (!format) return "";
    // The zone's offset at that date: our time zones own their rules, ICU only prints.
    int offset = zone_.secondsFromGMTForDate(date);
    // The format takes ownership of the new zone. The offset goes from seconds to milliseconds, so
    // 7200 becomes 7200000, and it is right for this date only, which is why the zone is made per
    // call.
    format->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString("GMT")));
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970.
    format->format(date.timeIntervalSince1970() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

VNDateFormatter& VNFullDateFormatter() {
    // Never deleted, so references stay valid even while other statics are destroyed at exit.
    static VNDateFormatter* formatter = new VNDateFormatter(VNDateFormatterStyle::Full);
    return *formatter;
}

VNDateFormatter& VNLongDateFormatter() {
    static VNDateFormatter* formatter = new VNDateFormatter(VNDateFormatterStyle::Long);
    return *formatter;
}

VNDateFormatter& VNAiredDateFormatter() { return VNFullDateFormatter(); }
VNDateFormatter& VNShortAiredDateFormatter() { return VNLongDateFormatter(); }
VNDateFormatter& VNSubtitleDateFormatter() { return VNLongDateFormatter(); }
VNDateFormatter& VNEpisodeAirDateFormatter() { return VNFullDateFormatter(); }
