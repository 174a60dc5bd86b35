#pragma once
// Small functions that many kit and app components share: the texts of the kit's enumerations in
// both directions, the content type of a metadata type, the library-item test, thumb aspect
// ratios, nil-tolerant emptiness and equality, display titles, the coarse values that keep usage
// metrics from identifying anyone, and translated texts of a few settings and sync states.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/RegularExpression.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

class VNKContentSource;

enum VNKContentType : int64_t {
    VNKContentTypeUnknown = 0,
    VNKContentTypeVideo = 1,
    VNKContentTypeAudio = 2,
    VNKContentTypeImage = 3,
};

enum class VNKPlayerState : uint64_t {
    Unknown = 0,
    Stopped = 1,
    Playing = 2,
    Paused = 3,
    Buffering = 4,
    Error = 5,
};

enum class VNKConnectionRoute : int64_t {
    Unknown = 0,
    LAN = 1,
    Remote = 2,
    Cellular = 3,
};

// A bit set.
enum VNKPlayerCapabilities : uint64_t {
    VNKPlayerCapabilitiesNone = 0,
    VNKPlayerCapabilitiesNavigation = 1,
    VNKPlayerCapabilitiesPlayback = 2,
    VNKPlayerCapabilitiesPlayQueues = 4,
    VNKPlayerCapabilitiesMirror = 8,
    VNKPlayerCapabilitiesTimeline = 16,
};

enum class VNKAnnouncementStyle : int64_t {
    None = 0,
    Priority = 1,
};

enum class VNKMetadataAspectRatioType : int64_t {
    None = 0,
    Square = 1,
    Poster = 2,
    Wide = 3,
};

// The platform's background-fetch results.
enum class VNKBackgroundFetchResult : int64_t {
    NewData = 0,
    NoData = 1,
    Failed = 2,
};

// Texts of the enumerations. A value without a text gives nothing; a text without a value gives 0.
// Texts compare exactly.
std::optional<std::string> VNKStringFromContentType(int64_t type);
VNKContentType VNKContentTypeFromString(const std::string& text);
std::optional<std::string> VNKStringFromPlayerState(uint64_t state);
VNKPlayerState VNKPlayerStateFromString(const std::string& text);
std::optional<std::string> VNKStringFromConnectionRoute(int64_t route);
std::optional<std::string> VNKStringFromAnnouncementStyle(int64_t style);
VNKAnnouncementStyle VNKAnnouncementStyleFromString(const std::string& text);
std::optional<std::string> VNKStringFromBackgroundFetchResult(int64_t result);
// The texts of the set bits, lowest first, joined with ","; "" for no bit.
std::string VNKStringFromPlayerCapabilities(uint64_t capabilities);
// Parts between "," that are exactly one of the five texts add their bit; others are ignored.
uint64_t VNKPlayerCapabilitiesFromString(const std::string& text);

// Takes a VNKMetadataType; any type outside the known ones is unknown content.
VNKContentType VNKContentTypeForMetadataType(int64_t metadataType);

// Nil-tolerant equality: two nils are equal, nil and a value are not.
bool VNKObjectsEqual(const platform::foundation::Value& a, const platform::foundation::Value& b);
template <class T>
    requires std::is_base_of_v<platform::runtime::Object, T>
bool VNKObjectsEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

// Nil, the null marker, a blank string, a number whose integer value is 0 (so 0.5 too), and an
// empty array, dictionary, data or safe dictionary are empty.
bool VNKIsEmpty(const platform::foundation::Value& value);

// Whether a container or item belongs to a library (of a server or an online provider) rather
// than to a plug-in or a channel. Items pass the identifier of their container.
bool VNKIsLibraryItem(const std::optional<std::string>& containerIdentifier, const std::optional<std::string>& hubIdentifier,
                      int64_t librarySectionID, const std::optional<std::string>& librarySectionUUID,
                      const std::optional<std::string>& path, const std::shared_ptr<VNKContentSource>& contentSource);

// Shown only once something has been watched and until nearly the end.
bool VNKShouldShowProgress(double durationSeconds, double progress);
platform::foundation::Range VNKClampRangeToCount(platform::foundation::Range range, uint64_t count);

// Width over height, at single precision as the thumbs are laid out: any other type asserts and gives 1.
double VNKMetadataAspectRatioForType(int64_t type);
// Exact matches of the ratios above only: 2/3 computed in double precision is not a poster.
VNKMetadataAspectRatioType VNKMetadataAspectRatioTypeForAspectRatio(double ratio);

// Coarse values for usage metrics.
double VNKRoundedDuration(double seconds);
int64_t VNKRoundedBitrate(int64_t bitrate);

std::string VNKTrimmedString(const std::string& text);
// The trimmed text, or the translated "Unknown" / "Untitled" when nothing is left.
std::string VNKArtistNameForDisplay(const std::optional<std::string>& name);
std::string VNKTitleForDisplay(const std::optional<std::string>& title);

std::optional<std::string> VNKStringFromSubtitleStreamingMethod(int64_t method);
std::optional<std::string> VNKStringFromSyncStateContext(int64_t context);
