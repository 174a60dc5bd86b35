/*
 * Answers language, region, clock, separator and name questions from one identifier string such as
 * "de_DE", which it splits again on each call instead of keeping the parts. The clock and
 * separator methods build on languageCode() and countryCode(), and the name methods choose between
 * German and English tables. The process-wide current locale sits in an optional slot that
 * current() and setCurrent() touch under one mutex.
 */
#include "platform/foundation/Locale.h"

#include <mutex>
#include <set>

namespace platform::foundation {

namespace {
std::mutex currentMutex;
std::optional<Locale>& currentSlot() {
    // Empty means no locale is set. Callers hold currentMutex while they use the reference.
    static std::optional<Locale> slot;
    return slot;
}

const char* const EnglishMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const GermanMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
// German abbreviations are not a rule on the full names ("März", "Juni", "Sept.").
const char* const GermanShortMonths[] = {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
const char* const EnglishWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const GermanWeekdays[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
}  // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

// Returns a copy made under the lock, so a later setCurrent() does not change a locale already
// handed out.
Locale Locale::current() {
    std::lock_guard g(currentMutex);
    return currentSlot().value_or(Locale("en_US"));
}

// An empty optional clears the slot, after which current() answers "en_US" again.
void Locale::setCurrent(const std::optional<Locale>& locale) {
    std::lock_guard g(currentMutex);
    currentSlot() = locale;
}

// Without a separator find_first_of gives npos and substr keeps the whole text: "de_DE" and
// "de-DE" give "de", "fr" gives "fr".
std::string Locale::languageCode() const { return identifier_.substr(0, identifier_.find_first_of("_-")); }

std::string Locale::countryCode() const {
    auto sep = identifier_.find_first_of("_-");
    return sep == std::string::npos ? std::string() : identifier_.substr(sep + 1, 2);
}

std::string Locale::dateFormatFromTemplateJ() const {
    // Regions whose common clock is the 12-hour one; an English locale without a region too.
    static const std::set<std::string> twelveHourRegions = {"US", "CA", "AU", "NZ", "IN", "PH", "PK", "EG", "SA", "CO", "MX"};
    auto region = countryCode();
    if (region.empty()) return languageCode() == "en" ? "h a" : "H";
    // Must come before the set lookup, which would give "fr_CA" the 12-hour clock because "CA" is
    // listed.
    if (region == "CA" && languageCode() == "fr") return "HH";
    return twelveHourRegions.count(region) ? "h a" : "H";
}

std::string Locale::decimalSeparator() const {
    static const std::set<std::string> pointLanguages = {"en", "ja", "zh", "ko", "he", "th", "hi"};
    return pointLanguages.count(languageCode()) ? "." : ",";
}

std::string Locale::groupingSeparator() const {
    auto language = languageCode();
    if (language == "fr") return "\u202f";
    if (language == "sv" || language == "nb" || language == "fi") return "\u00a0";
    // The opposite of the decimal sign, so the two cannot be confused: "en" groups with ",", "de"
    // with ".".
    return decimalSeparator() == "." ? "," : ".";
}

std::string Locale::monthName(int month, bool abbreviated) const {
    if (month < 1 || month > 12) return {};
    // Languages other than German fall through to the English names.
    if (languageCode() == "de") return abbreviated ? GermanShortMonths[month - 1] : GermanMonths[month - 1];
    std::string name = EnglishMonths[month - 1];
    return abbreviated ? name.substr(0, 3) : name;
}

std::string Locale::weekdayName(int weekday, bool abbreviated) const {
    if (weekday < 1 || weekday > 7) return {};
    std::string name = languageCode() == "de" ? GermanWeekdays[weekday - 1] : EnglishWeekdays[weekday - 1];
    if (!abbreviated) return name;
    // Cutting by bytes is sound here because these names begin with ASCII letters: "Montag" gives
    // "Mo.", "Monday" gives "Mon".
    return languageCode() == "de" ? name.substr(0, 2) + "." : name.substr(0, 3);
}

}  // namespace platform::foundation
