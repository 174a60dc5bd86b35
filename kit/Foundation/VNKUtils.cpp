#include "kit/Foundation/VNKUtils.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKPrivateAddress.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "platform/runtime/Assert.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

using platform::foundation::Range;
using platform::foundation::Value;

namespace {

template <size_t N>
std::optional<std::string> enumerationText(const char* const (&texts)[N], int64_t index) {
    if (index < 0 || uint64_t(index) >= N) return std::nullopt;
    return std::string(texts[index]);
}

template <size_t N>
int64_t enumerationValue(const char* const (&texts)[N], const std::string& text) {
    for (size_t i = 0; i < N; ++i)
        if (text == texts[i]) return int64_t(i);
    return 0;
}

const char* const ContentTypeTexts[] = {"unknown", "video", "audio", "photo"};
const char* const PlayerStateTexts[] = {"unknown", "stopped", "playing", "paused", "buffering", "error"};
const char* const ConnectionRouteTexts[] = {"unknown", "lan", "wan", "cellular"};
const char* const BackgroundFetchResultTexts[] = {"New Data", "No Data", "Failed"};
const char* const PlayerCapabilityTexts[] = {"navigation", "playback", "playqueues", "mirror", "timeline"};

// Halves away from zero.
double roundHalfAwayFromZero(double x) { return std::round(x); }

}  // namespace

std::optional<std::string> VNKStringFromContentType(int64_t type) { return enumerationText(ContentTypeTexts, type); }
VNKContentType VNKContentTypeFromString(const std::string& text) { return VNKContentType(enumerationValue(ContentTypeTexts, text)); }

std::optional<std::string> VNKStringFromPlayerState(uint64_t state) {
    return state > 5 ? std::nullopt : enumerationText(PlayerStateTexts, int64_t(state));
}
VNKPlayerState VNKPlayerStateFromString(const std::string& text) { return VNKPlayerState(enumerationValue(PlayerStateTexts, text)); }

std::optional<std::string> VNKStringFromConnectionRoute(int64_t route) { return enumerationText(ConnectionRouteTexts, route); }

std::optional<std::string> VNKStringFromAnnouncementStyle(int64_t style) {
    if (style == int64_t(VNKAnnouncementStyle::Priority)) return std::string("priority");
    return std::nullopt;
}
VNKAnnouncementStyle VNKAnnouncementStyleFromString(const std::string& text) {
    return text == "priority" ? VNKAnnouncementStyle::Priority : VNKAnnouncementStyle::None;
}

std::optional<std::string> VNKStringFromBackgroundFetchResult(int64_t result) {
    return enumerationText(BackgroundFetchResultTexts, result);
}

std::string VNKStringFromPlayerCapabilities(uint64_t capabilities) {
    std::string out;
    for (size_t bit = 0; bit < std::size(PlayerCapabilityTexts); ++bit) {
        if (!(capabilities & (uint64_t(1) << bit))) continue;
        if (!out.empty()) out += ',';
        out += PlayerCapabilityTexts[bit];
    }
    return out;
}

uint64_t VNKPlayerCapabilitiesFromString(const std::string& text) {
    uint64_t bits = 0;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view part = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        for (size_t bit = 0; bit < std::size(PlayerCapabilityTexts); ++bit)
            if (part == PlayerCapabilityTexts[bit]) bits |= uint64_t(1) << bit;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return bits;
}

VNKContentType VNKContentTypeForMetadataType(int64_t metadataType) {
    switch (metadataType) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 12:
        case 18: return VNKContentTypeVideo;
        case 8:
        case 9:
        case 10: return VNKContentTypeAudio;
        case 13:
        case 14:
        case 22: return VNKContentTypeImage;
        default: return VNKContentTypeUnknown;
    }
}

bool VNKObjectsEqual(const Value& a, const Value& b) {
    if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
    return a == b;
}

bool VNKIsEmpty(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil:
        case Value::Type::Null: return true;
        case Value::Type::String: return !vnk_isNotEmpty(*value.string());
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double: return value.intValue() == 0;
        case Value::Type::Array: return value.array()->empty();
        case Value::Type::Dictionary: return value.dictionary()->empty();
        case Value::Type::Data: return value.data()->empty();
        case Value::Type::Date: return false;
        case Value::Type::Object:
            // Of our objects only the safe dictionaries are collections.
            if (auto dictionary = value.objectAs<VNKSafeDictionary>()) return dictionary->count() == 0;
            return false;
    }
    return false;
}

bool VNKIsLibraryItem(const std::optional<std::string>& containerIdentifier, const std::optional<std::string>& hubIdentifier,
                      int64_t librarySectionID, const std::optional<std::string>& librarySectionUUID,
                      const std::optional<std::string>& path, const std::shared_ptr<VNKContentSource>& contentSource) {
    if (hubIdentifier == "movie.trailers") return false;
    if (librarySectionID > 0 || librarySectionUUID || containerIdentifier == "com.vornapp.plugins.library") return true;
    VNK_PARAMETER_ASSERT(contentSource);
    if (contentSource && contentSource->type() == 1) return true;
    if (containerIdentifier || !path) return false;
    for (const char* prefix : {"/library/", "/hubs/", "/services/gracenote/"})
        if (path->starts_with(prefix)) return true;
    return false;
}

bool VNKShouldShowProgress(double durationSeconds, double progress) { return progress < 0.9 && durationSeconds * progress > 60; }

Range VNKClampRangeToCount(Range range, uint64_t count) {
    uint64_t location = std::min(uint64_t(range.location), count);
    uint64_t length = std::min(uint64_t(range.length), count - location);
    return Range{int64_t(location), int64_t(length)};
}

double VNKMetadataAspectRatioForType(int64_t type) {
    switch (VNKMetadataAspectRatioType(type)) {
        case VNKMetadataAspectRatioType::Square: return 1.0;
        case VNKMetadataAspectRatioType::Poster: return double(float(2.0 / 3.0));
        case VNKMetadataAspectRatioType::Wide: return double(float(16.0 / 9.0));
        default: VNK_ASSERT(false, "Unreachable"); return 1.0;
    }
}

VNKMetadataAspectRatioType VNKMetadataAspectRatioTypeForAspectRatio(double ratio) {
    if (ratio == double(float(2.0 / 3.0))) return VNKMetadataAspectRatioType::Poster;
    if (ratio == 1.0) return VNKMetadataAspectRatioType::Square;
    if (ratio == double(float(16.0 / 9.0))) return VNKMetadataAspectRatioType::Wide;
    return VNKMetadataAspectRatioType::None;
}

double VNKRoundedDuration(double seconds) {
    double step = seconds < 3600 ? 60 : 300;
    return step * roundHalfAwayFromZero(seconds / step);
}

int64_t VNKRoundedBitrate(int64_t bitrate) {
    double step = bitrate <= 255 ? 32 : bitrate <= 511 ? 64 : bitrate <= 1023 ? 128 : bitrate <= 10239 ? 256 : 512;
    double rounded = step * roundHalfAwayFromZero(double(bitrate) / step);
    // The bitrate is a server's number: rounding its largest values up would pass the end of the
    // range, where the conversion is undefined (and comes out as the most negative number).
    if (rounded >= 0x1p63) return std::numeric_limits<int64_t>::max() / int64_t(step) * int64_t(step);
    return int64_t(rounded);
}

std::string VNKTrimmedString(const std::string& text) {
    size_t start = std::string::npos, end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t blank = vnk_blankLengthAt(text, i);
        if (blank) {
            i += blank;
            continue;
        }
        if (start == std::string::npos) start = i;
        // One whole UTF-8 character, so a trailing blank is never cut in half.
        size_t n = 1;
        while (i + n < text.size() && (uint8_t(text[i + n]) & 0xc0) == 0x80) ++n;
        i += n;
        end = i;
    }
    return start == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::string VNKArtistNameForDisplay(const std::optional<std::string>& name) {
    std::string trimmed = name ? VNKTrimmedString(*name) : std::string();
    return trimmed.empty() ? VNKLocalizedString("Unknown", "Name for artists without name") : trimmed;
}

std::string VNKTitleForDisplay(const std::optional<std::string>& title) {
    std::string trimmed = title ? VNKTrimmedString(*title) : std::string();
    return trimmed.empty() ? VNKLocalizedString("Untitled", "Title for media without title") : trimmed;
}

std::optional<std::string> VNKStringFromSubtitleStreamingMethod(int64_t method) {
    switch (method) {
        case 0: return VNKLocalizedString("Automatic", "Automatic subtitle streaming method");
        case 1: return VNKLocalizedString("Always", "Burn All subtitle streaming method");
        case 2: return VNKLocalizedString("Only Image Formats", "Burn Only Image Formats subtitle streaming method");
        default: return std::nullopt;
    }
}

std::optional<std::string> VNKStringFromSyncStateContext(int64_t context) {
    static const std::pair<const char*, const char*> texts[] = {
        {"An unknown error occurred.", "Sync state context - Unknown error"},
        {"Good", "Sync state context - Good"},
        {"This media is inaccessible.", "Sync state context - Source file unavailable"},
        {"The metadata for this media is invalid.", "Sync state context - Metadata error"},
        {"The client profile for this device is invalid.", "Sync state context - Client profile error"},
        {"An error occurred while processing this media.", "Sync state context - IO error"},
        {"The transcoder encountered an error.", "Sync state context - Transcoder error"},
        {"An unknown error occurred.", "Sync state context - Unknown error"},
        {"This media was unable to be analyzed.", "Sync state context - Media analysis error"},
        {"This media couldn't be accessed.", "Sync state context - Access denied"},
    };
    if (context < 0 || uint64_t(context) >= std::size(texts)) return std::nullopt;
    return VNKLocalizedString(texts[context].first, texts[context].second);
}

bool VNKIsPrivateIPAddress(const std::string& address) {
    if (address == "localhost") return true;
    struct in_addr parsed {};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    const uint32_t value = ntohl(parsed.s_addr);
    const uint32_t first = value >> 24, second = (value >> 16) & 0xFF, third = (value >> 8) & 0xFF;
    if (first == 10 || (first == 192 && second == 168) || (first == 127 && second == 0 && third == 0)) return true;
    return first == 172 && second >= 16 && second <= 31;
}
