#pragma once
// The screens' shared date formatters: the full and the long date style without time, each made
// once in the current locale and the default time zone and kept for the process. A locale or a
// zone set on one afterwards holds for every screen that formats with it.

#include "platform/base/Value.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum class VNDateFormatterStyle : int64_t { Short = 1, Medium = 2, Long = 3, Full = 4 };

class VNDateFormatter {
public:
    explicit VNDateFormatter(VNDateFormatterStyle dateStyle);

    VNDateFormatterStyle dateStyle() const { return style_; }
    std::string stringFromDate(const platform::foundation::Date& date) const;
    void setLocale(const platform::foundation::Locale& locale);
    void setTimeZone(const platform::foundation::TimeZone& zone);

private:
    VNDateFormatterStyle style_;
    mutable std::mutex m_;
    platform::foundation::Locale locale_;
    platform::foundation::TimeZone zone_;
};

VNDateFormatter& VNFullDateFormatter();
VNDateFormatter& VNLongDateFormatter();

VNDateFormatter& VNAiredDateFormatter();
VNDateFormatter& VNShortAiredDateFormatter();
VNDateFormatter& VNSubtitleDateFormatter();
VNDateFormatter& VNEpisodeAirDateFormatter();
