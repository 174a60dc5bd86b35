#pragma once
// Locales as far as our texts need them: the 24-hour question, number separators, and month,
// weekday and day-period names. The current locale is process-wide and injectable ("en_US" until
// set), so formatting never depends on the machine running the tests.

#include <optional>
#include <string>

namespace platform::foundation {

class Locale {
public:
    explicit Locale(std::string identifier = "en_US");
    static Locale current();
    // Replaces the current locale; nothing restores "en_US".
    static void setCurrent(const std::optional<Locale>& locale);

    const std::string& identifier() const { return identifier_; }
    std::string languageCode() const;
    std::string countryCode() const;

    // The hour format of the "j" template for this locale ("h a" or "H"), and whether it shows
    // 24-hour time (no "a" in it).
    std::string dateFormatFromTemplateJ() const;
    bool uses24HourTime() const { return dateFormatFromTemplateJ().find('a') == std::string::npos; }

    std::string decimalSeparator() const;
    std::string groupingSeparator() const;

    // month 1-12, weekday 1 (Sunday) - 7
    std::string monthName(int month, bool abbreviated) const;
    std::string weekdayName(int weekday, bool abbreviated) const;
    std::string amSymbol() const { return "AM"; }
    std::string pmSymbol() const { return "PM"; }

private:
    std::string identifier_;
};

}  // namespace platform::foundation
