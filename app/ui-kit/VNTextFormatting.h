#pragma once
// The short texts the screens show for numbers, dates and items: durations in words, the player
// clock, storage sizes, year and episode labels, counts, glyphs of the icon font, initials, e-mail
// checks and "~"-marked highlights. Every literal is looked up in the app's string tables under
// "(<context>)<English>" (plural texts under "(<context>##one)" or "(<context>##other)"), the
// English text answering when no table has it. Character counts are in UTF-16 units, as the
// phone's strings count them. Main thread only.

#include "platform/base/Value.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;

// The app's own lookups (main bundle), with the English text as the default.
std::string VNLocalizedString(const std::string& context, const std::string& english);
// The looked-up text is used as a format with the count.
std::string VNLocalizedPluralString(const std::string& context, const std::string& english, uint64_t count);
// Marks a literal shown without a lookup.
inline std::string VNNonLocalizedString(const std::string& text) { return text; }

// Fills the format's conversions (%d, %ld, %lu, %u, %f with width and precision, %@, %1$@ ...)
// with the one number; "%%" is a percent sign. The format may come from a translation, so only
// conversions of a number are honoured; anything else stays as written.
std::string VNStringWithNumber(const std::string& format, double number, bool integral);
// The same for a number that must be written as the integer it is (an error code a server sent),
// never through a double, which shows a neighbouring number past 2^53: only integer and object
// conversions take it.
std::string VNStringWithInteger(const std::string& format, int64_t number);

// Lengths and case of user texts, counted as the phone counts them.
size_t VNUTF16Length(const std::string& text);
std::string VNUppercaseString(const std::string& text);
// Every word capitalised, the rest lower-cased, by the current locale's rules.
std::string VNTitlecaseString(const std::string& text);

// Durations.
std::string vn_humanStringForZeroDuration();
std::string vn_humanStringForYears(uint64_t count);
std::string vn_humanStringForMonths(uint64_t count);
std::string vn_humanStringForDays(uint64_t count);
std::string vn_humanStringForHours(uint64_t count);
std::string vn_humanStringForMinutes(uint64_t count);
std::string vn_humanStringForSeconds(uint64_t count);
std::string vn_humanStringFromSeconds(double seconds);
std::string vn_fullHumanStringFromSeconds(double seconds);
inline std::string vn_videoDurationForTimeInterval(double seconds) { return vn_humanStringFromSeconds(seconds); }
std::string vn_playerDurationForTimeIntervalShowHoursAlways(double seconds, bool showHoursAlways);
inline std::string vn_playerDurationForTimeInterval(double seconds) {
    return vn_playerDurationForTimeIntervalShowHoursAlways(seconds, false);
}
inline std::string vn_videoPlayerDurationForTimeInterval(double seconds) {
    return vn_playerDurationForTimeIntervalShowHoursAlways(seconds, true);
}
std::string vn_storageStringWithNumberOfBytes(uint64_t bytes);

// Text measures and checks.
double vn_heightForFontAvailableWidth(const std::string& text, const platform::ui::FontPtr& font, double width);
bool vn_isValidEmail(const std::string& text);
std::string vn_initials(const std::string& text);

// Items.
std::optional<std::string> VNYearStringForMetadata(const VNKMetadata& item);
std::string VNSeasonEpisodeString(uint64_t season, uint64_t episode);
std::string VNShortRelativeAvailableDateString(const VNKMetadata& item);
std::string VNTimeSinceAvailableString(const VNKMetadata& item);
std::string VNDurationStringForMetadata(const VNKMetadata& item);
std::string VNPhotoCountString(const VNKMetadata& item);
std::string VNProgressAccessibilityValue(double position, double duration);
std::string VNCameraRollOrChannelsTitle(bool cameraRoll);
std::string VNCameraRollOrChannelsIdentifier(bool cameraRoll);
std::optional<std::string> VNMetricsTypeStringForMetadataType(int64_t type);
std::optional<std::string> VNSortBarTitleForMetadataType(int64_t type);

// Glyphs of the icon font "symbols".
std::string VNRepeatButtonSymbolForRepeatMode(int64_t mode);
std::string VNSlideshowRepeatButtonSymbolForRepeatMode(int64_t mode);
std::optional<std::string> VNIconSymbolForLibraryType(int64_t type);

// A text with attributes over ranges counted in UTF-16 units: the platform's formatted text.
using VNAttributedRun = platform::ui::AttributedRun;
using VNAttributedString = platform::ui::AttributedString;
// Each span between a pair of "~" takes the attributes; every "~" is removed, an unpaired last one
// without highlighting anything.
VNAttributedString VNAttributedStringWithTildeHighlights(const std::string& text, const platform::foundation::Dictionary& attributes);
