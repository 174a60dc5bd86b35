#pragma once
// Encoding qualities: how far a server should reduce media of one content type when it
// transcodes it for streaming or sync. The base is the one entry point the rest of the system
// uses: it dispatches by content type to the three kinds (video, audio, photo), lists the
// qualities that may be offered (narrowed by server and connection route), finds the offered
// quality nearest to any requested one, maps qualities to and from four relative levels, names
// the default sync quality of each kind, and archives qualities. Qualities are immutable values
// shared by any number of holders; every operation may run on any thread.

#include "kit/Foundation/VNKUtils.h"
#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKServer;

// A frame size in pixels; zero means not given.
struct VNKResolution {
    double width = 0;
    double height = 0;
    bool isZero() const { return width == 0 && height == 0; }
    double area() const { return width * height; }
    bool operator==(const VNKResolution&) const = default;
};

enum VNKSyncItemQuality : int64_t {
    VNKSyncItemQualityUnknown = -1,
    VNKSyncItemQualityLow = 0,
    VNKSyncItemQualityMedium = 1,
    VNKSyncItemQualityHigh = 2,
    VNKSyncItemQualityHighest = 3,
};

enum VNKComparisonResult : int64_t {
    VNKOrderedAscending = -1,
    VNKOrderedSame = 0,
    VNKOrderedDescending = 1,
};

class VNKMediaEncodingQuality;
using VNKMediaEncodingQualityPtr = std::shared_ptr<VNKMediaEncodingQuality>;
using VNKMediaEncodingQualityList = std::vector<VNKMediaEncodingQualityPtr>;

class VNKMediaEncodingQuality : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKMediaEncodingQuality, Object)

    // MARK: Over all kinds
    // Highest first.
    static VNKMediaEncodingQualityList availableEncodingQualitiesForContentTypeForServerConnectionRoute(
        int64_t contentType, const std::shared_ptr<VNKServer>& server, int64_t connectionRoute);
    static VNKMediaEncodingQualityList availableEncodingQualitiesForContentType(int64_t contentType) {
        return availableEncodingQualitiesForContentTypeForServerConnectionRoute(contentType, nullptr, 0);
    }
    static VNKMediaEncodingQualityPtr maxEncodingQualityForContentType(int64_t contentType);
    static VNKMediaEncodingQualityPtr minEncodingQualityForContentType(int64_t contentType);
    static VNKMediaEncodingQualityPtr defaultEncodingQualityForSyncWithContentType(int64_t contentType);
    // "%ldx%ld", each side truncated.
    static std::string stringFromResolution(VNKResolution resolution);
    // The zero size unless the text has exactly two parts around "x".
    static VNKResolution resolutionFromString(const std::string& text);

    // The ladder entry equal to the target, else the nearer of the two entries the target sorts
    // between (asked of `nearestInRange`), else the first or last entry.
    template <class Kind>
    static std::shared_ptr<Kind> encodingQualityMostSimilarToInLadder(const VNKMediaEncodingQuality& target,
                                                                      const std::vector<std::shared_ptr<Kind>>& ladder);
    // Nearest entries of a range by bit rate, quality value or pixel area; the first wins ties.
    static size_t nearestByBitRate(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list, size_t location,
                                   size_t length);
    static size_t nearestByQuality(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list, size_t location,
                                   size_t length);
    static size_t nearestByArea(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list, size_t location,
                                size_t length);

    // MARK: Levels
    static uint64_t videoMaxBitRateForQuality(int64_t level);
    static uint64_t audioMaxBitRateForQuality(int64_t level);
    static int64_t qualityFromVideoMaxBitRate(uint64_t bitRate);
    static int64_t qualityFromAudioBitRate(uint64_t bitRate);
    int64_t relativeQuality() const;
    // The quality of the receiver's kind at that level.
    VNKMediaEncodingQualityPtr encodingQualityFromRelativeQuality(int64_t level) const;

    // MARK: What each kind answers
    virtual int64_t contentType() const { return VNKContentTypeUnknown; }
    virtual uint64_t bitRateValue() const { return 0; }
    virtual uint64_t qualityValue() const { return 0; }
    virtual VNKResolution resolutionValue() const { return {}; }
    virtual std::string qualityDescription() const;
    virtual VNKComparisonResult compare(const VNKMediaEncodingQuality& other) const;
    bool isEqualToMediaEncodingQuality(const VNKMediaEncodingQuality& other) const { return isEqual(other); }
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;

protected:
    // "<Class:0x.. k=v k=v>".
    std::string descriptionWithPairs(const std::vector<std::pair<std::string, std::string>>& pairs) const;
};

class VNKAudioEncodingQuality : public VNKMediaEncodingQuality {
    VN_CLASS(VNKAudioEncodingQuality, VNKMediaEncodingQuality)

    static constexpr uint64_t originalBitRate = 2147483647;

    explicit VNKAudioEncodingQuality(uint64_t bitRate) : bitRate_(bitRate) {}

    static const std::vector<std::shared_ptr<VNKAudioEncodingQuality>>& availableEncodingQualities();
    static VNKMediaEncodingQualityList availableEncodingQualitiesForServerConnectionRoute(const std::shared_ptr<VNKServer>&, int64_t);
    static std::shared_ptr<VNKAudioEncodingQuality> defaultEncodingQualityForSync();
    static std::shared_ptr<VNKAudioEncodingQuality> encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target);
    static size_t encodingQualityMostSimilarToInArrayWithRange(const VNKMediaEncodingQuality& target,
                                                               const VNKMediaEncodingQualityList& list, size_t location, size_t length) {
        return nearestByBitRate(target, list, location, length);
    }
    static std::shared_ptr<VNKAudioEncodingQuality> mostSimilarEncodingQualityWithBitRate(uint64_t bitRate);

    uint64_t bitRate() const { return bitRate_; }
    int64_t contentType() const override { return VNKContentTypeAudio; }
    uint64_t bitRateValue() const override { return bitRate_; }
    std::string qualityDescription() const override;
    VNKComparisonResult compare(const VNKMediaEncodingQuality& other) const override;
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override { return size_t(bitRate_); }
    std::string description() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;

private:
    uint64_t bitRate_;
};

class VNKVideoEncodingQuality : public VNKMediaEncodingQuality {
    VN_CLASS(VNKVideoEncodingQuality, VNKMediaEncodingQuality)

    static constexpr uint64_t originalBitRate = 200000;

    VNKVideoEncodingQuality(uint64_t maxBitRate, uint64_t quality, VNKResolution resolution)
        : maxBitRate_(maxBitRate), quality_(quality), resolution_(resolution) {}

    static const std::vector<std::shared_ptr<VNKVideoEncodingQuality>>& availableEncodingQualities();
    // The ladder up to the server's maximum upload bit rate (when it has one).
    static VNKMediaEncodingQualityList availableEncodingQualitiesForServer(const std::shared_ptr<VNKServer>& server);
    // ... and on the cellular route up to 2000 kbps.
    static VNKMediaEncodingQualityList availableEncodingQualitiesForServerConnectionRoute(const std::shared_ptr<VNKServer>& server,
                                                                                          int64_t connectionRoute);
    static std::shared_ptr<VNKVideoEncodingQuality> defaultLocalPlayerEncodingQualityForLocalConnection();
    static std::shared_ptr<VNKVideoEncodingQuality> defaultLocalPlayerEncodingQualityForRemoteConnection();
    static std::shared_ptr<VNKVideoEncodingQuality> defaultLocalPlayerEncodingQualityForCellularConnection();
    static std::shared_ptr<VNKVideoEncodingQuality> defaultEncodingQualityForSync();
    static std::shared_ptr<VNKVideoEncodingQuality> encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target);
    static size_t encodingQualityMostSimilarToInArrayWithRange(const VNKMediaEncodingQuality& target,
                                                               const VNKMediaEncodingQualityList& list, size_t location, size_t length);
    static std::shared_ptr<VNKVideoEncodingQuality> mostSimilarEncodingQualityWithMaxBitrate(uint64_t maxBitRate) {
        return mostSimilarEncodingQualityWithMaxBitrateQualityResolution(maxBitRate, 0, {});
    }
    static std::shared_ptr<VNKVideoEncodingQuality> mostSimilarEncodingQualityWithMaxBitrateQualityResolution(uint64_t maxBitRate,
                                                                                                              uint64_t quality,
                                                                                                              VNKResolution resolution);

    // Texts (looked up in the kit's resource bundle, the text itself without a translation).
    static std::string videoQualityDescriptionWithBitRateResolution(uint64_t bitRate, VNKResolution resolution);
    static std::string descriptionForBitRate(uint64_t bitRate);
    static std::string descriptionForResolutionSize(VNKResolution resolution) { return descriptionForResolutionSizeBitRate(resolution, 0); }
    static std::string descriptionForResolutionSizeBitRate(VNKResolution resolution, uint64_t bitRate);
    static std::optional<std::string> descriptionForVideoResolution(const std::optional<std::string>& resolution);
    static std::string estimationDescriptionForBitRate(uint64_t bitRate);
    // The standard line count of a frame height, as a square size.
    static VNKResolution boxedResolutionFromResolution(VNKResolution resolution);

    uint64_t maxBitRate() const { return maxBitRate_; }
    uint64_t quality() const { return quality_; }
    VNKResolution resolution() const { return resolution_; }
    std::string resolutionString() const { return stringFromResolution(resolution_); }
    int64_t contentType() const override { return VNKContentTypeVideo; }
    uint64_t bitRateValue() const override { return maxBitRate_; }
    uint64_t qualityValue() const override { return quality_; }
    VNKResolution resolutionValue() const override { return resolution_; }
    std::string qualityDescription() const override { return videoQualityDescriptionWithBitRateResolution(maxBitRate_, resolution_); }
    VNKComparisonResult compare(const VNKMediaEncodingQuality& other) const override;
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;

private:
    uint64_t maxBitRate_;
    uint64_t quality_;
    VNKResolution resolution_;
};

class VNKPhotoEncodingQuality : public VNKMediaEncodingQuality {
    VN_CLASS(VNKPhotoEncodingQuality, VNKMediaEncodingQuality)

    VNKPhotoEncodingQuality(uint64_t quality, VNKResolution resolution) : quality_(quality), resolution_(resolution) {}

    static const std::vector<std::shared_ptr<VNKPhotoEncodingQuality>>& availableEncodingQualities();
    static VNKMediaEncodingQualityList availableEncodingQualitiesForServerConnectionRoute(const std::shared_ptr<VNKServer>&, int64_t);
    static std::shared_ptr<VNKPhotoEncodingQuality> defaultEncodingQualityForSync();
    static std::shared_ptr<VNKPhotoEncodingQuality> encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target);
    static size_t encodingQualityMostSimilarToInArrayWithRange(const VNKMediaEncodingQuality& target,
                                                               const VNKMediaEncodingQualityList& list, size_t location, size_t length);
    static std::shared_ptr<VNKPhotoEncodingQuality> mostSimilarEncodingQualityWithQuality(uint64_t quality) {
        return mostSimilarEncodingQualityWithQualityResolution(quality, {});
    }
    static std::shared_ptr<VNKPhotoEncodingQuality> mostSimilarEncodingQualityWithQualityResolution(uint64_t quality,
                                                                                                    VNKResolution resolution);

    uint64_t quality() const { return quality_; }
    VNKResolution resolution() const { return resolution_; }
    std::string resolutionString() const { return stringFromResolution(resolution_); }
    int64_t contentType() const override { return VNKContentTypeImage; }
    uint64_t qualityValue() const override { return quality_; }
    VNKResolution resolutionValue() const override { return resolution_; }
    std::string qualityDescription() const override { return resolutionString(); }
    VNKComparisonResult compare(const VNKMediaEncodingQuality& other) const override;
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;

private:
    uint64_t quality_;
    VNKResolution resolution_;
};

template <class Kind>
std::shared_ptr<Kind> VNKMediaEncodingQuality::encodingQualityMostSimilarToInLadder(const VNKMediaEncodingQuality& target,
                                                                                    const std::vector<std::shared_ptr<Kind>>& ladder) {
    if (ladder.empty()) return nullptr;
    for (const auto& entry : ladder)
        if (entry->isEqual(target)) return entry;
    // The first position at which the target could be inserted.
    size_t low = 0, high = ladder.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (ladder[mid]->compare(target) == VNKOrderedAscending)
            low = mid + 1;
        else
            high = mid;
    }
    if (low > 0 && low < ladder.size()) {
        VNKMediaEncodingQualityList list(ladder.begin(), ladder.end());
        return ladder[Kind::encodingQualityMostSimilarToInArrayWithRange(target, list, low - 1, 2)];
    }
    return ladder[std::min(low, ladder.size() - 1)];
}
