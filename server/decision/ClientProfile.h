#pragma once
// What one kind of playback client can play unchanged, what the server must produce for it
// otherwise, and the limits on codecs and containers. Profiles are shared read-only once read;
// a request that changes one works on its own copy (clone()).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/decision/ProfileLimitation.h"
#include "server/remote/RemoteDocument.h"

namespace vorn::server {

// A width and height; set when both are above 0, compared by area.
struct Resolution {
    int32_t width = 0;
    int32_t height = 0;

    bool isSet() const { return width > 0 && height > 0; }
    int64_t area() const { return int64_t(width) * height; }
    // "%dx%d", or empty when not set.
    std::string text() const;
};

enum TranscodeContext : uint32_t { kContextStreaming = 1, kContextStatic = 2, kContextAll = 0xffffffffu };

enum ProfileSettingsFlag : uint32_t {
    kOnlyPlainVideoItems = 1,
    kOnlyStorageFolders = 2,
    kIgnoreTranscodeByteRangeRequests = 4,
    kEmitAlbumArtResources = 8,
    kEmitSinglePhotoResource = 16,
    kDirectPlayStreamSelection = 32,
};

enum TranscodeFlag : uint32_t { kMpegtsM2tsMode = 1, kEstimateContentLength = 2, kSeekByBytes = 4, kSeekByTime = 8 };

struct AudioVideoProfile {
    std::string container;
    std::string videoCodec;
    std::string audioCodec;
    std::string subtitleCodec;
};
using AudioVideoProfilePtr = std::shared_ptr<AudioVideoProfile>;

struct PhotoProfile {
    std::string container;
};
using PhotoProfilePtr = std::shared_ptr<PhotoProfile>;

struct TranscodeProfileSettings {
    uint32_t context = kContextAll;
    std::string videoEncodeFlags;
    int32_t subtitleSize = 100;
    int32_t audioSyncFlags = 0;
    uint32_t transcodeFlags = kSeekByTime;
    int32_t chromaSubsampling = 3;
};

struct TranscodeAudioVideoProfile : TranscodeProfileSettings {
    std::vector<AudioVideoProfilePtr> profiles;
    std::string protocol;
};
using TranscodeAudioVideoProfilePtr = std::shared_ptr<TranscodeAudioVideoProfile>;

struct TranscodePhotoProfile : TranscodeProfileSettings {
    PhotoProfilePtr photoProfile;
};
using TranscodePhotoProfilePtr = std::shared_ptr<TranscodePhotoProfile>;

struct TranscodeTargetProfile {
    std::string protocol;
    uint32_t context = kContextAll;
    LimitationProfileMap videoCodecProfiles;
    LimitationProfileMap videoAudioCodecProfiles;
};
using TranscodeTargetProfilePtr = std::shared_ptr<TranscodeTargetProfile>;

struct DlnaMediaProfile {
    LimitationList limitations;
    std::string container = "*";
    std::string videoCodec = "*";
    std::string audioCodec = "*";
    std::string mimeType;
    std::string extension;
    std::vector<std::string> pn;
    bool hasPn = false;
};
using DlnaMediaProfilePtr = std::shared_ptr<DlnaMediaProfile>;

struct DeviceDescription {
    std::optional<std::string> friendlyName, manufacturer, manufacturerUrl, modelName, modelUrl, modelNumber, modelDescription, dlnaDoc,
        dlnaCap, sonyAggregationFlags;
};

enum IdentificationField : int32_t {
    kFieldFriendlyName = 1,
    kFieldModelName,
    kFieldModelNumber,
    kFieldModelUrl,
    kFieldModelDescription,
    kFieldManufacturer,
    kFieldManufacturerUrl,
    kFieldSerialNumber,
};

struct ClientIdentificationDeviceDescriptionMechanism {
    std::string substring;
    ProfileRegexPtr regex;
    int32_t field = kFieldFriendlyName;
};

struct IdentificationDeviceDescription {
    std::string type;
    std::vector<std::shared_ptr<ClientIdentificationDeviceDescriptionMechanism>> mechanisms;
};

struct ClientIdentificationHeaderMechanism {
    std::string substring;
    ProfileRegexPtr regex;
    std::string name;
};

class ClientProfile : public CapabilityProfile {
public:
    ClientProfile() = default;
    // A deep copy: every reachable record is new, the capability text starts empty.
    std::shared_ptr<ClientProfile> clone() const;

    AudioVideoProfilePtr findDirectPlayVideoProfile(const std::string& container, const std::string& videoCodec,
                                                    const std::string& audioCodec, const std::string& subtitleCodec) const;
    AudioVideoProfilePtr findDirectPlayMusicProfile(const std::string& container, const std::string& codec) const;
    PhotoProfilePtr findDirectPlayPhotoProfile(const std::string& container) const;
    AudioVideoProfilePtr findDirectPlaySubtitleProfile(const std::string& container, const std::string& codec) const;
    TranscodeAudioVideoProfilePtr findVideoTranscodeTarget(uint32_t contextMask, const std::string& protocol) const;
    TranscodeAudioVideoProfilePtr findMusicTranscodeTarget(uint32_t contextMask, const std::string& protocol) const;
    TranscodeAudioVideoProfilePtr findSubtitleTranscodeTarget(uint32_t contextMask, const std::string& protocol) const;
    TranscodePhotoProfilePtr getPhotoTranscodeTarget() const;
    TranscodeTargetProfilePtr findTranscodeTargetProfile(uint32_t contextMask, const std::string& protocol) const;

    // Built on first use and kept; the text announced with documents fetched for this client.
    std::string buildClientCapabilities() const override;

    std::string name;
    std::string redirect;
    std::string protocolInfoSource;
    std::shared_ptr<DeviceDescription> deviceDescription;
    std::vector<std::shared_ptr<ClientIdentificationHeaderMechanism>> identificationHeaders;
    std::vector<std::shared_ptr<IdentificationDeviceDescription>> identificationDeviceDescriptions;
    std::vector<std::string> considerProfiles;
    uint32_t settingsFlags = 0;
    int32_t randomAccessDataModel = 0;
    std::string albumArtPN;
    Resolution iconResolution;
    Resolution albumArtResolution;
    int32_t timelineBufferOffset = 0;
    std::vector<AudioVideoProfilePtr> directPlayVideoProfiles;
    std::vector<AudioVideoProfilePtr> directPlayMusicProfiles;
    std::vector<PhotoProfilePtr> directPlayPhotoProfiles;
    std::vector<AudioVideoProfilePtr> directPlaySubtitleProfiles;
    std::vector<TranscodeAudioVideoProfilePtr> videoTranscodeTargets;
    std::vector<TranscodeAudioVideoProfilePtr> musicTranscodeTargets;
    std::vector<TranscodePhotoProfilePtr> photoTranscodeTargets;
    std::vector<TranscodeAudioVideoProfilePtr> subtitleTranscodeTargets;
    LimitationProfileMap videoCodecProfiles;
    LimitationProfileMap videoAudioCodecProfiles;
    LimitationProfileMap musicCodecProfiles;
    LimitationProfileMap videoContainerProfiles;
    LimitationProfileMap musicContainerProfiles;
    LimitationProfileMap photoContainerProfiles;
    std::vector<TranscodeTargetProfilePtr> transcodeTargetProfiles;
    std::vector<DlnaMediaProfilePtr> dlnaVideoProfiles;
    std::vector<DlnaMediaProfilePtr> dlnaMusicProfiles;
    std::vector<DlnaMediaProfilePtr> dlnaPhotoProfiles;

private:
    mutable std::mutex capabilitiesLock_;
    mutable std::string capabilities_;
};

using ClientProfilePtr = std::shared_ptr<ClientProfile>;

// The most profiles one element of a profile file, or one directive a client adds, may leave in a
// list: comma lists multiply, and a few hundred bytes would otherwise fill the process's memory.
inline constexpr std::size_t kMaxExpandedProfiles = 1024;
// Whether the existing profiles plus one for every combination of the lists' items stay within
// kMaxExpandedProfiles; the product is never formed past the bound.
bool withinExpandedProfileBound(std::size_t existing, std::initializer_list<std::size_t> listSizes);

// Equal ignoring ASCII letter case over the whole text.
bool profileTextEquals(const std::string& a, const std::string& b);

// A limitation list with every record new (expressions compiled again from their source).
LimitationList copyLimitations(const LimitationList& list);
LimitationProfileMap copyLimitationProfiles(const LimitationProfileMap& map);

}  // namespace vorn::server
