#pragma once
// Media at a URL as the player sees it: keys loaded asynchronously (statuses 0 unknown, 1 loading,
// 2 loaded, 3 failed, 4 cancelled), tracks with their format descriptions, and media selection
// groups. The facts come from one read of the media on a loader thread of the asset's own (or
// from the URL's script); the thread ends, or is interrupted and joined, with the asset.

#include "platform/av/MediaReader.h"
#include "platform/av/MediaTime.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::av {

enum class KeyValueStatus : int64_t { Unknown = 0, Loading = 1, Loaded = 2, Failed = 3, Cancelled = 4 };

inline const std::string MediaCharacteristicAudible = "public.audible";
inline const std::string MediaCharacteristicLegible = "public.legible";
inline const std::string MediaCharacteristicVisual = "public.visual";
inline const std::string MediaCharacteristicEasyToRead = "public.easy-to-read";
inline const std::string MediaCharacteristicTranscribesSpokenDialog = "public.accessibility.transcribes-spoken-dialog";

// Options of URLAsset::create.
inline const std::string URLAssetHTTPHeaderFieldsKey = "URLAssetHTTPHeaderFields";

struct FormatDescription {
    std::string mediaSubType;  // four characters
    int channelsPerFrame = 0;
    double sampleRate = 0;
};

class AssetTrack : public runtime::Object {
    VN_CLASS(AssetTrack, Object)
    explicit AssetTrack(TrackFacts facts) : facts_(std::move(facts)) {}

    int32_t trackID() const { return facts_.trackID; }
    const std::string& mediaType() const { return facts_.mediaType; }
    const std::string& languageCode() const { return facts_.languageCode; }
    int naturalWidth() const { return facts_.width; }
    int naturalHeight() const { return facts_.height; }
    double nominalFrameRate() const { return facts_.frameRate; }
    double estimatedDataRate() const { return facts_.bitRate; }
    std::vector<FormatDescription> formatDescriptions() const {
        return {FormatDescription{facts_.codec, facts_.channels, double(facts_.sampleRate)}};
    }
    const TrackFacts& facts() const { return facts_; }

private:
    TrackFacts facts_;
};
using AssetTrackPtr = std::shared_ptr<AssetTrack>;

class MediaSelectionOption : public runtime::Object {
    VN_CLASS(MediaSelectionOption, Object)
    MediaSelectionOption(TrackFacts track, std::vector<std::string> characteristics)
        : track_(std::move(track)), characteristics_(std::move(characteristics)) {}

    const std::string& mediaType() const { return track_.mediaType; }
    const std::string& extendedLanguageTag() const { return track_.languageCode; }
    std::string displayName() const;
    int32_t trackID() const { return track_.trackID; }
    bool hasMediaCharacteristic(const std::string& characteristic) const;
    const std::vector<std::string>& mediaCharacteristics() const { return characteristics_; }
    // The option of `group` that goes with this one (a forced-subtitle companion); none here.
    std::shared_ptr<MediaSelectionOption> associatedMediaSelectionOptionInMediaSelectionGroup(const class MediaSelectionGroup&) const {
        return nullptr;
    }
    std::string description() const override;

private:
    TrackFacts track_;
    std::vector<std::string> characteristics_;
};
using MediaSelectionOptionPtr = std::shared_ptr<MediaSelectionOption>;

class MediaSelectionGroup : public runtime::Object {
    VN_CLASS(MediaSelectionGroup, Object)
    MediaSelectionGroup(std::vector<MediaSelectionOptionPtr> options, bool allowsEmptySelection)
        : options_(std::move(options)), allowsEmptySelection_(allowsEmptySelection) {}

    const std::vector<MediaSelectionOptionPtr>& options() const { return options_; }
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    // The default track's option, else the first (none for a group that may be empty).
    MediaSelectionOptionPtr defaultOption() const;

private:
    std::vector<MediaSelectionOptionPtr> options_;
    bool allowsEmptySelection_;
};
using MediaSelectionGroupPtr = std::shared_ptr<MediaSelectionGroup>;

class URLAsset : public runtime::Object {
    VN_CLASS(URLAsset, Object)

    static std::shared_ptr<URLAsset> create(std::string URL, foundation::Dictionary options = {});
    ~URLAsset() override;

    const std::string& URL() const { return URL_; }
    const foundation::Dictionary& options() const { return options_; }

    // Starts loading the keys (all come from one read of the media); the handler runs once on a
    // loader thread when every key asked has a final status, after the handlers asked for before it.
    // An asset that goes before its keys have loaded still runs them, its keys cancelled.
    void loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> handler);
    KeyValueStatus statusOfValueForKey(const std::string& key, ErrorPtr* error = nullptr) const;
    // Ends a load in progress: keys still loading become cancelled and the read is interrupted.
    void cancelLoading();

    // Values of loaded keys; before that an invalid duration, no tracks and no groups.
    MediaTime duration() const;
    std::vector<AssetTrackPtr> tracks() const;
    std::vector<AssetTrackPtr> tracksWithMediaType(const std::string& mediaType) const;
    std::vector<std::string> availableMediaCharacteristicsWithMediaSelectionOptions() const;
    MediaSelectionGroupPtr mediaSelectionGroupForMediaCharacteristic(const std::string& characteristic) const;
    bool isPlayable() const;

    // What the player needs beyond the platform's surface.
    std::optional<MediaFacts> facts() const;
    ErrorPtr loadError() const;
    const MediaScript& script() const { return script_; }
    // How a reader of this asset's media fetches it (the HTTP header fields of the options).
    MediaReaderOptions readerOptions() const;
    // For media read in real time: the reader that read the keys, open and back at the start, for
    // the first caller to read on (null after that, or when the media was not read that way).
    std::shared_ptr<MediaReader> takeOpenedReader();

    struct Loader;

private:
    URLAsset(std::string URL, foundation::Dictionary options);
    std::string URL_;
    foundation::Dictionary options_;
    MediaScript script_;
    std::shared_ptr<Loader> loader_;
    // The groups once the media is read, so that a group and its options stay the same objects.
    mutable std::mutex groupsMutex_;
    mutable std::map<std::string, MediaSelectionGroupPtr> groups_;
};
using URLAssetPtr = std::shared_ptr<URLAsset>;

}  // namespace platform::av
