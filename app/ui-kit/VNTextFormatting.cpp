/*
 * Builds short display texts from numbers, durations, metadata and marked-up strings. Localized
 * wording comes from VNLocalizedString, and numbers enter the looked-up format through
 * fillConversions, which copies whatever it does not accept, so a translated format cannot make
 * snprintf read an argument that was not passed. The duration functions share the constants below,
 * in which a month has 31 days and a year 372. Text is measured and cut on ICU strings in UTF-16
 * units, with UTF-8 at the interfaces.
 */
#include "app/ui-kit/VNTextFormatting.h"

#include "kit/Foundation/VNKDates.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/log/LogFacility.h"
#include "platform/ui/TextMeasure.h"

#include <boost/regex.hpp>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

using platform::foundation::Dictionary;

namespace {
constexpr uint64_t kMinute = 60, kHour = 3600, kDay = 86400;
// A year is exactly 12 of these months and a month exactly 31 days, which is what lets the
// remainders in vn_fullHumanStringFromSeconds split a duration without gaps. Changing one constant
// without the matching modulus there breaks the split.
constexpr uint64_t kMonth = 31 * kDay;   // the texts' month
constexpr uint64_t kYear = 12 * kMonth;  // and year
// Below this limit long durations are worded in days: 92 days stays 92 days, while 93 days becomes
// 3 months.
constexpr uint64_t kMonthTextsFrom = 93 * kDay;

uint64_t wholeSeconds(double seconds) { return VNKSaturatingUnsignedOfDouble(seconds); }

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }
std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Counts reach the formats as doubles; one beyond the integer's range (a count the parser saturated,
// a duration that is not a number) takes the nearest value the conversion can print.
long long signedCount(double number) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
    // are settled before the cast.
    if (std::isnan(number)) return 0;
    // 0x1p63 is exact as a double and one more than the largest long long, so >= catches the first
    // value that does not fit.
    if (number >= 0x1p63) return std::numeric_limits<long long>::max();
    if (number <= -0x1p63) return std::numeric_limits<long long>::min();
    return (long long)number;
}

unsigned long long unsignedCount(double number) { return VNKSaturatingUnsignedOfDouble(number); }

// Builds a printf specification from the parts conversionAt has already limited, and passes the
// number in the type that the conversion character calls for. The length modifier is added here as
// ll to match that argument, since the one in the format was dropped. Output that exceeds the
// buffer, as with a width of 999, is cut by snprintf at 511 characters.
std::string formatNumber(char conversion, const std::string& flags, const std::string& width, const std::string& precision, double number,
                         bool integral) {
    char buffer[512];
    std::string spec = "%" + flags + width + precision;
    if (conversion == 'f' || conversion == 'F' || conversion == 'g' || conversion == 'e') {
        spec += conversion;
        std::snprintf(buffer, sizeof buffer, spec.c_str(), number);
    } else if (conversion == 'u' || conversion == 'U') {
        spec += "llu";
        std::snprintf(buffer, sizeof buffer, spec.c_str(), unsignedCount(number));
    } else {
        // A fractional number under %@ takes the value's own description and ignores flags, width
        // and precision. An integral one goes on to be printed as lld.
        if (!integral && conversion == '@') return platform::foundation::Value(number).description();
        spec += "lld";
        std::snprintf(buffer, sizeof buffer, spec.c_str(), signedCount(number));
    }
    return buffer;
}
}  // namespace

// Context and English text together form the key, so altering either one asks the tables for a
// different entry. Without a main bundle the English text is returned directly.
std::string VNLocalizedString(const std::string& context, const std::string& english) {
    auto bundle = platform::foundation::Bundle::mainBundle();
    if (!bundle || english.empty()) return english;
    return bundle->localizedStringForKeyValueTable("(" + context + ")" + english, english);
}

std::string VNLocalizedPluralString(const std::string& context, const std::string& english, uint64_t count) {
    // Only a count of exactly 1 takes the first form. A count of 0 days therefore looks up
    // "(Humanized duration text for days##other)%lu days".
    std::string form = count == 1 ? "##one" : "##other";
    return VNStringWithNumber(VNLocalizedString(context + form, english), double(count), true);
}

namespace {
// One conversion of a format, from its "%" to its conversion character.
struct Conversion {
    std::string flags, width, precision;
    char character;
    size_t end;  // the conversion character's index
};

// The conversion that begins with the "%" at `at`, when its character is one of `accepted`. An
// argument position is read and dropped: there is only the one argument.
std::optional<Conversion> conversionAt(const std::string& format, size_t at, std::string_view accepted) {
    size_t j = at + 1;
    // Digits right after the percent sign are an argument position only when a $ follows;
    // otherwise j stays put and they are read again below. In "%1$@" the 1 is skipped, while in
    // "%05d" the 0 becomes a flag and the 5 the width.
    size_t k = j;
    while (k < format.size() && std::isdigit((unsigned char)format[k])) ++k;
    if (k < format.size() && format[k] == '$' && k > j) j = k + 1;
    Conversion c;
    // The limits on flags, width and precision bound the specification handed to snprintf. A
    // fourth width digit is left standing where the conversion character should be, so "%1234d" is
    // rejected and stays as written.
    while (j < format.size() && std::string_view("-+ 0#").find(format[j]) != std::string_view::npos && c.flags.size() < 4)
        c.flags += format[j++];
    while (j < format.size() && std::isdigit((unsigned char)format[j]) && c.width.size() < 3) c.width += format[j++];
    if (j < format.size() && format[j] == '.') {
        // The dot counts towards the limit of 3 below, which leaves two digits. A dot alone is
        // kept and means precision 0 to printf.
        c.precision = ".";
        ++j;
        while (j < format.size() && std::isdigit((unsigned char)format[j]) && c.precision.size() < 3) c.precision += format[j++];
    }
    while (j < format.size() && std::string_view("lhqzt").find(format[j]) != std::string_view::npos) ++j;
    // This also covers a format that ends in the middle of a conversion. Characters that need
    // another kind of argument, such as s, or an extra one, such as *, are on neither caller's
    // list and end here.
    if (j >= format.size() || accepted.find(format[j]) == std::string_view::npos) return std::nullopt;
    c.character = format[j];
    c.end = j;
    return c;
}

// The format with each accepted conversion replaced by what `write` makes of it; "%%" is a percent
// sign, and anything else stays as written (the format may come from a translation).
template <class Write>
std::string fillConversions(const std::string& format, std::string_view accepted, const Write& write) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has nothing to convert and is copied like ordinary text.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        auto conversion = conversionAt(format, i, accepted);
        if (!conversion) {
            // Only the percent sign is copied; the loop then goes through the characters after it
            // in the usual way.
            out += format[i];
            continue;
        }
        out += write(*conversion);
        // The loop goes on after the conversion character in the format, so text that was just
        // written is never scanned for conversions itself.
        i = conversion->end;
    }
    return out;
}
}  // namespace

std::string VNStringWithNumber(const std::string& format, double number, bool integral) {
    return fillConversions(format, "dDiuUfFgeo@", [&](const Conversion& c) {
        char conversion = c.character == 'D' || c.character == 'i' || c.character == 'o' ? 'd' : c.character;
        return formatNumber(conversion, c.flags, c.width, c.precision, number, integral);
    });
}

std::string VNStringWithInteger(const std::string& format, int64_t number) {
    return fillConversions(format, "dDi@", [&](const Conversion& c) {
        char buffer[512];
        // The integer is passed directly as lld for every accepted character, %@ included, so no
        // digit is lost to rounding.
        std::snprintf(buffer, sizeof buffer, ("%" + c.flags + c.width + c.precision + "lld").c_str(), static_cast<long long>(number));
        return std::string(buffer);
    });
}

// An emoji outside the basic plane counts as 2 here, although it takes 4 bytes in UTF-8.
size_t VNUTF16Length(const std::string& text) { return size_t(unicode(text).length()); }

// Upper case is the canonical mapping, the same in every language, as the platform's: ICU's default
// locale is the one the process was started under, which need not be the app's ("Hint" became
// "HİNT" on an English screen in a process started under a Turkish locale).
std::string VNUppercaseString(const std::string& text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }

// The null break iterator passed below makes ICU find the word boundaries itself.
std::string VNTitlecaseString(const std::string& text) {
    icu::UnicodeString value = unicode(text);
    // Capitals of words follow the app's current locale, not the process's.
    value.toTitle(nullptr, icu::Locale(platform::foundation::Locale::current().identifier().c_str()));
    return utf8(value);
}

// MARK: Durations

std::string vn_humanStringForZeroDuration() { return VNLocalizedString("Humanized duration text for 0 minutes", "0 min"); }
std::string vn_humanStringForYears(uint64_t count) {
    return VNLocalizedPluralString("Humanized duration text for years", "%lu years", count);
}
std::string vn_humanStringForMonths(uint64_t count) {
    return VNLocalizedPluralString("Humanized duration text for months", "%lu months", count);
}
std::string vn_humanStringForDays(uint64_t count) { return VNLocalizedPluralString("Humanized duration text for days", "%lu days", count); }
std::string vn_humanStringForHours(uint64_t count) {
    return VNLocalizedPluralString("Humanized duration text for hours", "%lu hours", count);
}
// Minutes and seconds have one abbreviated text for every count, so they skip the choice between
// the one and other forms.
std::string vn_humanStringForMinutes(uint64_t count) {
    return VNStringWithNumber(VNLocalizedString("Humanized duration short duration text for minutes", "%lu min"), double(count), true);
}
std::string vn_humanStringForSeconds(uint64_t count) {
    return VNStringWithNumber(VNLocalizedString("Humanized duration short duration text for seconds", "%lu sec"), double(count), true);
}

// Names the largest unit that fits, with at most one smaller unit, and cuts rather than rounds:
// 7300 seconds gives "2 hours 1 min" and the remaining 40 seconds are dropped.
std::string vn_humanStringFromSeconds(double seconds) {
    // Written as a negation so that NaN, for which the comparison is false, is handled here along
    // with zero and negative values.
    if (!(seconds > 0)) return vn_humanStringForZeroDuration();
    uint64_t s = wholeSeconds(seconds);
    if (s >= kYear) return vn_humanStringForYears(s / kYear);
    if (s >= kMonthTextsFrom) return vn_humanStringForMonths(s / kMonth);
    if (s >= kDay) {
        // Hours are added only below seven full days: 180000 seconds gives "2 days, 2 hours", but
        // 7 days and 5 hours gives "7 days".
        uint64_t hours = (s / kHour) % 24;
        std::string days = vn_humanStringForDays(s / kDay);
        if (s <= 7 * kDay - 1 && hours > 0) return days + ", " + vn_humanStringForHours(hours);
        return days;
    }
    if (s >= kHour) {
        uint64_t minutes = (s / kMinute) % 60;
        std::string hours = vn_humanStringForHours(s / kHour);
        return minutes ? hours + " " + vn_humanStringForMinutes(minutes) : hours;
    }
    if (s >= kMinute) return vn_humanStringForMinutes(s / kMinute);
    return vn_humanStringForSeconds(s);
}

// Lists each unit that is not zero, from years down to seconds. Each modulus is the number of that
// unit in the next larger one, so no time is counted twice: 3000000 seconds comes out as 1 month,
// 3 days, 17 hours and 20 minutes.
std::string vn_fullHumanStringFromSeconds(double seconds) {
    if (!(seconds > 0)) return vn_humanStringForZeroDuration();
    uint64_t s = wholeSeconds(seconds);
    std::vector<std::string> parts;
    if (s >= kYear) parts.push_back(vn_humanStringForYears(s / kYear));
    if (uint64_t v = (s / kMonth) % 12) parts.push_back(vn_humanStringForMonths(v));
    if (uint64_t v = (s / kDay) % 31) parts.push_back(vn_humanStringForDays(v));
    if (uint64_t v = (s / kHour) % 24) parts.push_back(vn_humanStringForHours(v));
    if (uint64_t v = (s / kMinute) % 60) parts.push_back(vn_humanStringForMinutes(v));
    if (uint64_t v = s % 60) parts.push_back(vn_humanStringForSeconds(v));
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

// Hours appear from one hour on, or at any length when asked for: 65 seconds gives "01:05" or
// "0:01:05". They are neither padded nor wrapped into days, so 100 hours reads "100:00:00".
std::string vn_playerDurationForTimeIntervalShowHoursAlways(double seconds, bool showHoursAlways) {
    if (seconds < 0) VN_LOG_ERROR("Duration should be positive - otherwise we'll get a unsigned wrap-around overflow");
    uint64_t s = wholeSeconds(seconds);
    uint64_t h = s / kHour, m = (s % kHour) / kMinute, sec = s % 60;
    char buffer[64];
    if (s >= kHour || showHoursAlways)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", (unsigned long long)h, (unsigned long long)m, (unsigned long long)sec);
    else
        std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", (unsigned long long)m, (unsigned long long)sec);
    return buffer;
}

// The units are powers of 1024, and the limit itself still belongs to the smaller one: exactly
// 1073741824 bytes reads "1024.0 MB", twice that "2.0 GB".
std::string vn_storageStringWithNumberOfBytes(uint64_t bytes) {
    constexpr uint64_t gib = 1073741824, mib = 1048576;
    if (bytes <= gib)
        return VNStringWithNumber(VNLocalizedString("Data size in megabytes", "%0.1f MB"), double(bytes) / double(mib), false);
    return VNStringWithNumber(VNLocalizedString("Data size in gigabytes", "%0.1f GB"), double(bytes) / double(gib), false);
}

// MARK: Text measures and checks

double vn_heightForFontAvailableWidth(const std::string& text, const platform::ui::FontPtr& font, double width) {
    // The platform's own measure of wrapped text: the height a label of that text and font needs.
    auto measured = font ? font : platform::ui::Font::systemFontOfSize(17);
    // A null font is measured as the system font at size 17, so a caller may pass none.
    return platform::ui::sizeOfWrappedText(text, *measured, width).height;
}

// The local part is made of non-empty pieces joined by single dots, so "a.b" matches while ".a"
// and "a..b" do not. The domain needs at least one dot, and its last label must be two or more
// letters. White space around the text is trimmed before the checks.
bool vn_isValidEmail(const std::string& text) {
    // Being static, both patterns are compiled on the first call only.
    static const boost::regex local("^[A-Z0-9a-z_%+-]+(\\.[A-Z0-9a-z_%+-]+)*$", boost::regex::icase);
    static const boost::regex domain("^([-A-Za-z0-9]{1,63}\\.)+[A-Za-z]{2,63}$", boost::regex::icase);
    std::string trimmed = VNKTrimmedString(text);
    // The length limits are tested before the matches, so the patterns run on short input only.
    if (VNUTF16Length(trimmed) > 254) return false;
    size_t at = trimmed.find('@');
    // Exactly one @ is allowed, which makes the split below unambiguous.
    if (at == std::string::npos || trimmed.find('@', at + 1) != std::string::npos) return false;
    std::string localPart = trimmed.substr(0, at), domainPart = trimmed.substr(at + 1);
    if (VNUTF16Length(localPart) > 64) return false;
    return boost::regex_match(localPart, local) && boost::regex_match(domainPart, domain);
}

// Takes the upper-cased first characters of the first and last words: "one two three" gives "OT"
// and "one" gives "O".
std::string vn_initials(const std::string& text) {
    icu::UnicodeString value = unicode(text);
    // No-break spaces count as white space too, as the platform's white-space set has them.
    auto isBlank = [](UChar32 c) { return u_isWhitespace(c) || u_charType(c) == U_SPACE_SEPARATOR; };
    // Trimming leaves line breaks in place, whereas the word split below uses isBlank and treats
    // them as separators.
    auto isSpace = [&](UChar32 c) { return c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029 && c != 0x85 && isBlank(c); };
    int32_t start = 0, end = value.length();
    while (start < end && isSpace(value.char32At(start))) start = value.moveIndex32(start, 1);
    while (end > start && isSpace(value.char32At(value.moveIndex32(end, -1)))) end = value.moveIndex32(end, -1);
    icu::UnicodeString upper = icu::UnicodeString(value, start, end - start).toUpper(icu::Locale::getRoot());
    if (upper.length() <= 1) return utf8(upper);
    // Words are split at any white space, line breaks included; empty pieces are no words.
    std::vector<UChar32> firsts;
    bool inWord = false;
    // moveIndex32 steps by whole code points, so a character stored as a surrogate pair is never
    // cut in half.
    for (int32_t i = 0; i < upper.length(); i = upper.moveIndex32(i, 1)) {
        UChar32 c = upper.char32At(i);
        bool space = isBlank(c);
        // inWord is false at the start and after each blank, so only a character that opens a word
        // is collected.
        if (!space && !inWord) firsts.push_back(c);
        inWord = !space;
    }
    icu::UnicodeString out;
    if (!firsts.empty()) out.append(firsts.front());
    if (firsts.size() >= 2) out.append(firsts.back());
    return utf8(out);
}

// MARK: Items

std::optional<std::string> VNYearStringForMetadata(const VNKMetadata& item) {
    // A year of 1 or more wins over the date. Otherwise the year is read from
    // originallyAvailableAt with the current calendar, and without a date there is no text.
    if (item.year >= 1) return std::to_string(item.year);
    if (!item.originallyAvailableAt) return std::nullopt;
    return std::to_string(platform::foundation::Calendar::currentCalendar().componentsFromDate(*item.originallyAvailableAt).year);
}

// Neither localized nor padded: season 2, episode 5 gives "S2 · E5".
std::string VNSeasonEpisodeString(uint64_t season, uint64_t episode) {
    return "S" + std::to_string(season) + " \u00B7 E" + std::to_string(episode);
}

std::string VNShortRelativeAvailableDateString(const VNKMetadata& item) {
    // The original date is preferred and addedAt is the fallback; with neither, the text is empty.
    auto date = item.originallyAvailableAt ? item.originallyAvailableAt : item.addedAt;
    return date ? VNKShortTimeSinceDate(*date) : std::string();
}

std::string VNTimeSinceAvailableString(const VNKMetadata& item) {
    std::string format = VNLocalizedString(
        "A string format for time that happened in the past, %@ will be replaced with a short string for time (like 5m)", "%@ ago");
    return VNKStringWithFormat(format, {platform::foundation::Value(VNShortRelativeAvailableDateString(item))});
}

std::string VNDurationStringForMetadata(const VNKMetadata& item) { return vn_humanStringFromSeconds(item.duration); }

std::string VNPhotoCountString(const VNKMetadata& item) {
    // A negative leafCount would turn into a huge number in the unsigned cast, so it counts as 0.
    uint64_t count = item.leafCount > 0 ? uint64_t(item.leafCount) : 0;
    return VNLocalizedPluralString("Metadata subtitle for photo playlists", "%@ photos", count);
}

// Both times use the full wording with every nonzero unit, and a position of 0 reads as the
// zero-duration text.
std::string VNProgressAccessibilityValue(double position, double duration) {
    std::string format = VNLocalizedString("Accessibility value format string for progress bars in players", "%@ of %@");
    return VNKStringWithFormat(format, {platform::foundation::Value(vn_fullHumanStringFromSeconds(position)),
                                        platform::foundation::Value(vn_fullHumanStringFromSeconds(duration))});
}

std::string VNCameraRollOrChannelsTitle(bool cameraRoll) {
    return cameraRoll ? VNLocalizedString("Library picker camera roll title", "Camera Roll")
                      : VNLocalizedString("Library picker channels title", "Channels");
}

// These identifiers do not change with the language, unlike the titles above.
std::string VNCameraRollOrChannelsIdentifier(bool cameraRoll) { return cameraRoll ? "cameraRoll" : "channels"; }

std::optional<std::string> VNMetricsTypeStringForMetadataType(int64_t type) {
    auto transformer = platform::foundation::ValueTransformer::valueTransformerForName(VNKStringToMetadataTypeTransformer);
    if (!transformer) return std::nullopt;
    // Runs the transformer in reverse, from number to string. A result that is not a string is
    // reported as std::nullopt.
    auto value = transformer->reverseTransformedValue(platform::foundation::Value(type));
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
}

// The what column is part of the lookup key: type 1 asks for "(Sort and filter bar metadata type
// title for movies)Movies". Types 13 and 14 share one title.
std::optional<std::string> VNSortBarTitleForMetadataType(int64_t type) {
    struct Title {
        int64_t type;
        const char* what;
        const char* english;
    };
    static const Title titles[] = {
        {1, "movies", "Movies"},        {2, "shows", "Shows"},
        {3, "seasons", "Seasons"},      {4, "episodes", "Episodes"},
        {8, "artists", "Artists"},      {9, "albums", "Albums"},
        {10, "tracks", "Tracks"},       {12, "clips", "Clips"},
        {13, "photos", "Photos"},       {14, "photos", "Photos"},
        {15, "playlists", "Playlists"}, {16, "playlist folders", "Playlist Folders"},
        {17, "podcasts", "Podcasts"},   {18, "home videos", "Home Videos"},
        {20, "folders", "Folders"},     {21, "stations", "Stations"},
        {23, "tags", "Tags"},
    };
    for (const auto& title : titles)
        if (title.type == type)
            return VNLocalizedString(std::string("Sort and filter bar metadata type title for ") + title.what, title.english);
    // These types answer with an empty text, while others outside the table, such as 6 or 11, give
    // std::nullopt, so a caller can tell the two cases apart.
    if (type == 0 || type == 5 || type == 7 || type == 19 || type == 22) return std::string();
    return std::nullopt;
}

// MARK: Glyphs

namespace {
std::string glyph(UChar32 codePoint) { return utf8(icu::UnicodeString(codePoint)); }
}  // namespace

// The three glyphs lie on consecutive code points and the mode is the offset, so mode 2 gives
// 0xF818. A mode outside the range gives an empty text instead of some other code point.
std::string VNRepeatButtonSymbolForRepeatMode(int64_t mode) {
    return mode >= 0 && mode <= 2 ? glyph(0xF816 + UChar32(mode)) : std::string();
}

// The same scheme from another base: modes 0 to 2 give 0xF733 to 0xF735.
std::string VNSlideshowRepeatButtonSymbolForRepeatMode(int64_t mode) {
    return mode >= 0 && mode <= 2 ? glyph(0xF733 + UChar32(mode)) : std::string();
}

// Types 13 and 14 share a glyph, as do 15 and 16. An unlisted type gives std::nullopt, not the
// empty text that the repeat symbols use.
std::optional<std::string> VNIconSymbolForLibraryType(int64_t type) {
    switch (type) {
        case 1: return glyph(0xF766);
        case 2: return glyph(0xF767);
        case 8: return glyph(0xF769);
        case 13:
        case 14: return glyph(0xF768);
        case 15:
        case 16: return glyph(0xF793);
        case 18: return glyph(0xF836);
        default: return std::nullopt;
    }
}

// MARK: Highlights

VNAttributedString VNAttributedStringWithTildeHighlights(const std::string& text, const Dictionary& attributes) {
    // The marks are paired first, then each pair is moved to where it lies once the marks are
    // gone, and last the text is copied without them. In "a ~b~ c" the marks are at 2 and 4, so
    // the span is start 2, length 2, and the run becomes start 2, length 1 in "a b c".
    icu::UnicodeString value = unicode(text);
    // Spans in UTF-16 units of the marked text, the opening mark included.
    std::vector<std::pair<int32_t, int32_t>> spans;
    int32_t a = value.indexOf(UChar('~'));
    while (a >= 0) {
        int32_t b = value.indexOf(UChar('~'), a + 1);
        if (b < 0) break;
        spans.emplace_back(a, b - a);
        if (b + 1 >= value.length()) break;
        // The search resumes after the closing mark, so a mark either opens a span or closes one,
        // never both.
        a = value.indexOf(UChar('~'), b + 1);
    }
    // Removing the marks shrinks each span by the marks before and inside it. The marks before
    // each position are counted once for the whole text: counted anew for every span, a long text
    // of many marks would take minutes.
    std::vector<int32_t> marksUpTo(size_t(value.length()) + 1, 0);
    // marksUpTo[i] holds the number of marks among the first i units. The extra element makes the
    // position just past the end a valid index.
    for (int32_t i = 0; i < value.length(); ++i) marksUpTo[size_t(i) + 1] = marksUpTo[size_t(i)] + (value.charAt(i) == '~' ? 1 : 0);
    auto marksBefore = [&](int32_t position) { return marksUpTo[size_t(std::clamp(position, 0, value.length()))]; };
    VNAttributedString out;
    for (auto [start, length] : spans) {
        int32_t newStart = start - marksBefore(start);
        // The opening mark lies inside the span, so the end moves back by one more than the start
        // does.
        int32_t newEnd = start + length - marksBefore(start + length);
        // Two adjacent marks enclose nothing and make both positions equal, so no empty run is
        // added.
        if (newEnd > newStart) out.runs.push_back({size_t(newStart), size_t(newEnd - newStart), attributes});
    }
    // Copied without the marks: taken out one at a time, each would move the rest of the text.
    icu::UnicodeString unmarked;
    for (int32_t i = 0; i < value.length(); ++i)
        if (value.charAt(i) != '~') unmarked.append(value.charAt(i));
    // The string is stored as UTF-8 while the runs count UTF-16 units, so a run must not be used
    // as a byte range.
    out.string = utf8(unmarked);
    return out;
}
