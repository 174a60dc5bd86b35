/*
 * Keeps one fixed ladder of encoding qualities each for audio, video and photo, and finds the
 * entry nearest to a wanted one. The ladders are built once, in rising order, and their entries
 * are shared; the base class dispatches on content type and hands lists out with the highest
 * first. A wanted quality is wrapped in a temporary object, where a zero bit rate, quality or size
 * counts as not given, and the search compares by the fields that are. Sync levels map to fixed
 * bit rates or to a place in the photo ladder, and map back only on an exact match. Qualities are
 * archived by field, and the decoders are registered during static initialisation.
 */
#include "kit/Settings/VNKMediaEncodingQuality.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;

namespace {

// A vector of pointers to a concrete kind doesn't convert to a vector of base pointers, so each
// pointer is converted on its own. The list is new, but its entries are the ladder's own objects.
template <class Kind>
VNKMediaEncodingQualityList asList(const std::vector<std::shared_ptr<Kind>>& ladder) {
    return VNKMediaEncodingQualityList(ladder.begin(), ladder.end());
}

// There is no result for equality here, so the compare methods test isEqual before they come to
// this.
VNKComparisonResult orderOf(bool receiverLater) { return receiverLater ? VNKOrderedDescending : VNKOrderedAscending; }

// Returns an index into the whole list, not an offset from location. When the range holds no entry
// it returns location unchanged, so a caller must know that index to be valid before using it.
template <class Distance>
size_t nearest(const VNKMediaEncodingQualityList& list, size_t location, size_t length, Distance distance) {
    size_t best = location;
    // Distances are absolute values, so a negative one can stand for "nothing measured yet" and
    // the first entry is accepted whatever its distance.
    double bestDistance = -1;
    for (size_t i = location; i < location + length && i < list.size(); ++i) {
        double d = distance(*list[i]);
        // A later entry wins only when strictly nearer.
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Archives of the settings store from before the kinds existed: a content type and a level.
const bool gArchivesRegistered = [] {
    // The result is an entry chosen for the stored level, not a rebuilt object. The block runs
    // when an archive is decoded, not at registration, so the ladders are still built on first
    // use.
    KeyedUnarchiver::registerClass("VNKMediaEncodingQuality", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
        auto type = coder.decodeInt64ForKey("contentType");
        auto level = coder.decodeInt64ForKey("level");
        auto fallback = VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(type);
        // A level outside the known range yields the default of its content type rather than
        // failing the decode; an unknown content type yields null.
        if (!fallback || level < VNKSyncItemQualityLow || level > VNKSyncItemQualityHighest) return fallback;
        // The default serves only to select the content type: its own bit rate or quality plays no
        // part in the result.
        return fallback->encodingQualityFromRelativeQuality(level);
    });
    // The stored rate is restored as it is, not moved to the nearest ladder entry. The key must
    // stay the one encodeWithCoder writes, or stored preferences no longer read back.
    KeyedUnarchiver::registerClass("VNKAudioEncodingQuality", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
        return std::make_shared<VNKAudioEncodingQuality>(uint64_t(coder.decodeInt64ForKey("kAudioEncodingQualityCodingKeyBitRate")));
    });
    KeyedUnarchiver::registerClass("VNKVideoEncodingQuality", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
        auto size = VNKMediaEncodingQuality::resolutionFromString(
            coder.decodeStringForKey("kVideoEncodingQualityCodingKeyResolution").value_or(""));
        // As with audio, values that match no ladder row survive the round trip; relativeQuality
        // then reports them as unknown if their bit rate belongs to no level.
        return std::make_shared<VNKVideoEncodingQuality>(uint64_t(coder.decodeInt64ForKey("kVideoEncodingQualityCodingKeyMaxBitRate")),
                                                         uint64_t(coder.decodeInt64ForKey("kVideoEncodingQualityCodingKeyQuality")), size);
    });
    KeyedUnarchiver::registerClass("VNKPhotoEncodingQuality", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
        auto size = VNKMediaEncodingQuality::resolutionFromString(
            coder.decodeStringForKey("kPhotoEncodingQualityCodingKeyResolution").value_or(""));
        return std::make_shared<VNKPhotoEncodingQuality>(uint64_t(coder.decodeInt64ForKey("kPhotoEncodingQualityCodingKeyQuality")), size);
    });
    return true;
}();

}  // namespace

// MARK: Base

VNKMediaEncodingQualityList VNKMediaEncodingQuality::availableEncodingQualitiesForContentTypeForServerConnectionRoute(
    int64_t contentType, const std::shared_ptr<VNKServer>& server, int64_t connectionRoute) {
    VNKMediaEncodingQualityList list;
    switch (contentType) {
        case VNKContentTypeVideo:
            list = VNKVideoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(server, connectionRoute);
            break;
        case VNKContentTypeAudio:
            list = VNKAudioEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(server, connectionRoute);
            break;
        case VNKContentTypeImage:
            list = VNKPhotoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(server, connectionRoute);
            break;
        default: VNK_ASSERT(false, "Unreachable code"); return {};
    }
    // The ladders rise, while callers get the highest entry first;
    // maxEncodingQualityForContentType and minEncodingQualityForContentType rely on this when they
    // take the front and the back.
    std::reverse(list.begin(), list.end());
    return list;
}

// Null when the list is empty.
VNKMediaEncodingQualityPtr VNKMediaEncodingQuality::maxEncodingQualityForContentType(int64_t contentType) {
    auto list = availableEncodingQualitiesForContentType(contentType);
    if (list.empty()) return nullptr;
    // Holds the ladder tables to their order: a row inserted out of place makes some entry compare
    // above the front one. Equal entries pass.
    for (auto& entry : list) VNK_ASSERT(list.front()->compare(*entry) != VNKOrderedAscending, "max quality is not the highest");
    return list.front();
}

// The mirror of the maximum: the last entry of the highest-first list, with the check that no
// entry compares below it.
VNKMediaEncodingQualityPtr VNKMediaEncodingQuality::minEncodingQualityForContentType(int64_t contentType) {
    auto list = availableEncodingQualitiesForContentType(contentType);
    if (list.empty()) return nullptr;
    for (auto& entry : list) VNK_ASSERT(list.back()->compare(*entry) != VNKOrderedDescending, "min quality is not the lowest");
    return list.back();
}

// Null for a content type other than these three, so the archive decoder tests the result before
// using it.
VNKMediaEncodingQualityPtr VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(int64_t contentType) {
    switch (contentType) {
        case VNKContentTypeVideo: return VNKVideoEncodingQuality::defaultEncodingQualityForSync();
        case VNKContentTypeAudio: return VNKAudioEncodingQuality::defaultEncodingQualityForSync();
        case VNKContentTypeImage: return VNKPhotoEncodingQuality::defaultEncodingQualityForSync();
        default: VNK_ASSERT(false, "Unreachable code"); return nullptr;
    }
}

// Fractions are cut off, not rounded. The archives store sizes in this form, for example 1280x720,
// and resolutionFromString reads it back.
std::string VNKMediaEncodingQuality::stringFromResolution(VNKResolution resolution) {
    return std::to_string(int64_t(resolution.width)) + "x" + std::to_string(int64_t(resolution.height));
}

// Needs exactly one lower-case x; none or a second one gives an empty resolution. A half that
// isn't a number reads as 0, so "1280x" becomes 1280 by 0.
VNKResolution VNKMediaEncodingQuality::resolutionFromString(const std::string& text) {
    auto x = text.find('x');
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return {};
    return {double(std::strtof(text.substr(0, x).c_str(), nullptr)), double(std::strtof(text.substr(x + 1).c_str(), nullptr))};
}

// Both rates become doubles before the subtraction, since 720 - 2000 would wrap round in unsigned
// arithmetic. On a tie the earlier entry stays: on the rising video ladder a target of 2500 is 500
// from both 2000 and 3000 and gets 2000.
size_t VNKMediaEncodingQuality::nearestByBitRate(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list,
                                                 size_t location, size_t length) {
    return nearest(list, location, length,
                   [&](const VNKMediaEncodingQuality& q) { return std::fabs(double(q.bitRateValue()) - double(target.bitRateValue())); });
}

size_t VNKMediaEncodingQuality::nearestByQuality(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list,
                                                 size_t location, size_t length) {
    return nearest(list, location, length,
                   [&](const VNKMediaEncodingQuality& q) { return std::fabs(double(q.qualityValue()) - double(target.qualityValue())); });
}

// Compares areas, so the shape of the frame doesn't count. A 1440x1080 target has 1,555,200
// pixels: 633,600 more than 1280x720 and 518,400 fewer than 1920x1080, so the larger size wins.
size_t VNKMediaEncodingQuality::nearestByArea(const VNKMediaEncodingQuality& target, const VNKMediaEncodingQualityList& list,
                                              size_t location, size_t length) {
    return nearest(list, location, length, [&](const VNKMediaEncodingQuality& q) {
        return std::fabs(q.resolutionValue().area() - target.resolutionValue().area());
    });
}

// Each rate here is also a row of the video ladder, so encodingQualityFromRelativeQuality lands on
// an exact entry. The rates must stay distinct, or qualityFromVideoMaxBitRate could no longer tell
// the levels apart. The low level, like an unlisted one, takes the default of 1500.
uint64_t VNKMediaEncodingQuality::videoMaxBitRateForQuality(int64_t level) {
    switch (level) {
        case VNKSyncItemQualityUnknown: VNK_ASSERT(false, "Unreachable code"); return 1500;
        case VNKSyncItemQualityMedium: return 4000;
        case VNKSyncItemQualityHigh: return 12000;
        case VNKSyncItemQualityHighest: return VNKVideoEncodingQuality::originalBitRate;
        default: return 1500;
    }
}

// Follows the same rules as the video table: distinct rates, each one a row of the audio ladder,
// with 96 for the low level and for unlisted ones.
uint64_t VNKMediaEncodingQuality::audioMaxBitRateForQuality(int64_t level) {
    switch (level) {
        case VNKSyncItemQualityUnknown: VNK_ASSERT(false, "Unreachable code"); return 96;
        case VNKSyncItemQualityMedium: return 192;
        case VNKSyncItemQualityHigh: return 320;
        case VNKSyncItemQualityHighest: return VNKAudioEncodingQuality::originalBitRate;
        default: return 96;
    }
}

// Inverts the table by trying each level, which needs the level constants to be consecutive. Only
// an exact rate matches: 4000 gives medium, but 2000 gives unknown although the video ladder has
// that row.
int64_t VNKMediaEncodingQuality::qualityFromVideoMaxBitRate(uint64_t bitRate) {
    for (int64_t level = VNKSyncItemQualityLow; level <= VNKSyncItemQualityHighest; ++level)
        if (videoMaxBitRateForQuality(level) == bitRate) return level;
    return VNKSyncItemQualityUnknown;
}

// 192 gives medium, while 128 is on the audio ladder but belongs to no level and gives unknown.
int64_t VNKMediaEncodingQuality::qualityFromAudioBitRate(uint64_t bitRate) {
    for (int64_t level = VNKSyncItemQualityLow; level <= VNKSyncItemQualityHighest; ++level)
        if (audioMaxBitRateForQuality(level) == bitRate) return level;
    return VNKSyncItemQualityUnknown;
}

int64_t VNKMediaEncodingQuality::relativeQuality() const {
    switch (contentType()) {
        case VNKContentTypeVideo: return qualityFromVideoMaxBitRate(bitRateValue());
        case VNKContentTypeAudio: return qualityFromAudioBitRate(bitRateValue());
        case VNKContentTypeImage: {
            const auto& ladder = VNKPhotoEncodingQuality::availableEncodingQualities();
            // For photos the place in the ladder is itself the level, so adding, removing or
            // moving a row changes the meaning of stored levels.
            VNK_ASSERT(ladder.size() == 4, "availableEncodingQualities.count == 4");
            // isEqual compares size as well as quality, so a photo of quality 74 in another size
            // than 1920x1080 matches no row and is unknown.
            for (size_t i = 0; i < ladder.size(); ++i)
                if (ladder[i]->isEqual(*this)) return int64_t(i);
            return VNKSyncItemQualityUnknown;
        }
        default: VNK_ASSERT(false, "Unreachable code"); return VNKSyncItemQualityUnknown;
    }
}

// Uses only the receiver's content type; its other values don't matter. A level outside the table
// becomes the lowest level's rate for video and audio, but null for photos.
VNKMediaEncodingQualityPtr VNKMediaEncodingQuality::encodingQualityFromRelativeQuality(int64_t level) const {
    switch (contentType()) {
        case VNKContentTypeVideo:
            return VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(videoMaxBitRateForQuality(level));
        case VNKContentTypeAudio: return VNKAudioEncodingQuality::mostSimilarEncodingQualityWithBitRate(audioMaxBitRateForQuality(level));
        case VNKContentTypeImage: {
            const auto& ladder = VNKPhotoEncodingQuality::availableEncodingQualities();
            VNK_ASSERT(ladder.size() == 4, "availableEncodingQualities.count == 4");
            // The sign is tested before the cast, because a negative level would turn into a huge
            // index.
            if (level < 0 || size_t(level) >= ladder.size()) return nullptr;
            return ladder[size_t(level)];
        }
        default: VNK_ASSERT(false, "Unreachable code"); return nullptr;
    }
}

// There is no return statement, so this relies on vnk_subclassResponsibility not coming back.
// Every concrete kind has to override it.
std::string VNKMediaEncodingQuality::qualityDescription() const { vnk_subclassResponsibility(*this, "qualityDescription"); }

VNKComparisonResult VNKMediaEncodingQuality::compare(const VNKMediaEncodingQuality&) const {
    vnk_subclassResponsibility(*this, "compare:");
}

void VNKMediaEncodingQuality::encodeWithCoder(KeyedArchiver&) const { vnk_subclassResponsibility(*this, "encodeWithCoder:"); }

// Only the class name and address go through the fixed buffer, where snprintf cuts an overlong
// name short; the pairs are appended to a string and can be of any length.
std::string VNKMediaEncodingQuality::descriptionWithPairs(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    char head[96];
    std::snprintf(head, sizeof head, "<%s:%p ", className(), static_cast<const void*>(this));
    std::string out = head;
    for (size_t i = 0; i < pairs.size(); ++i) out += (i ? " " : "") + pairs[i].first + "=" + pairs[i].second;
    return out + ">";
}

// MARK: Audio

const std::vector<std::shared_ptr<VNKAudioEncodingQuality>>& VNKAudioEncodingQuality::availableEncodingQualities() {
    // Built on the first call, and the language makes that initialisation thread-safe. Callers
    // share these objects.
    static const std::vector<std::shared_ptr<VNKAudioEncodingQuality>> ladder = [] {
        std::vector<std::shared_ptr<VNKAudioEncodingQuality>> list;
        // The rates must rise, as the reversal and the checks of maximum and minimum depend on it.
        for (uint64_t rate : {uint64_t(96), uint64_t(128), uint64_t(192), uint64_t(320), originalBitRate})
            list.push_back(std::make_shared<VNKAudioEncodingQuality>(rate));
        return list;
    }();
    return ladder;
}

// Neither the server nor the route limits audio: the full ladder is offered on every connection.
VNKMediaEncodingQualityList VNKAudioEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(const std::shared_ptr<VNKServer>&,
                                                                                                        int64_t) {
    return asList(availableEncodingQualities());
}

// 192 is a row of the ladder and also the medium level's rate, so relativeQuality of the default
// is medium.
std::shared_ptr<VNKAudioEncodingQuality> VNKAudioEncodingQuality::defaultEncodingQualityForSync() {
    return mostSimilarEncodingQualityWithBitRate(192);
}

std::shared_ptr<VNKAudioEncodingQuality> VNKAudioEncodingQuality::encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target) {
    return encodingQualityMostSimilarToInLadder(target, availableEncodingQualities());
}

std::shared_ptr<VNKAudioEncodingQuality> VNKAudioEncodingQuality::mostSimilarEncodingQualityWithBitRate(uint64_t bitRate) {
    return encodingQualityMostSimilarTo(VNKAudioEncodingQuality(bitRate));
}

std::string VNKAudioEncodingQuality::qualityDescription() const {
    if (bitRate_ == originalBitRate) return VNKLocalizedString("Original", "Original audio encoding quality description");
    return std::to_string(bitRate_) + " kbps";
}

// Both sides must be audio. A receiver with the higher rate is descending: 320 against 192 gives
// descending, the reverse ascending.
VNKComparisonResult VNKAudioEncodingQuality::compare(const VNKMediaEncodingQuality& other) const {
    VNK_PARAMETER_ASSERT_TEXT(dynamic_cast<const VNKAudioEncodingQuality*>(&other), "[encodingQuality isKindOfClass:[self class]]");
    if (isEqual(other)) return VNKOrderedSame;
    return orderOf(other.bitRateValue() < bitRate_);
}

bool VNKAudioEncodingQuality::isEqual(const platform::runtime::Object& other) const {
    auto audio = dynamic_cast<const VNKAudioEncodingQuality*>(&other);
    return audio && audio->bitRate_ == bitRate_;
}

std::string VNKAudioEncodingQuality::description() const { return descriptionWithPairs({{"bitRate", std::to_string(bitRate_)}}); }

void VNKAudioEncodingQuality::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObjectForKey(Value(bitRate_), "kAudioEncodingQualityCodingKeyBitRate");
}

// MARK: Video

const std::vector<std::shared_ptr<VNKVideoEncodingQuality>>& VNKVideoEncodingQuality::availableEncodingQualities() {
    static const std::vector<std::shared_ptr<VNKVideoEncodingQuality>> ladder = [] {
        struct Row {
            uint64_t bitRate, quality;
            double width, height;
        };
        // The bit rate sets the order. Quality alone can't, because it drops when the frame size
        // steps up: 4000 has quality 100 at 1280x720, and the next row, 8000, has 60 at 1920x1080.
        const Row rows[] = {{320, 30, 420, 240},      {720, 40, 576, 320},
                            {1500, 60, 720, 480},     {2000, 60, 1280, 720},
                            {3000, 75, 1280, 720},    {4000, 100, 1280, 720},
                            {8000, 60, 1920, 1080},   {12000, 90, 1920, 1080},
                            {20000, 100, 1920, 1080}, {originalBitRate, 100, 1920, 1080}};
        std::vector<std::shared_ptr<VNKVideoEncodingQuality>> list;
        for (const auto& row : rows)
            list.push_back(std::make_shared<VNKVideoEncodingQuality>(row.bitRate, row.quality, VNKResolution{row.width, row.height}));
        return list;
    }();
    return ladder;
}

// A missing server or a limit of 0 means no limit. A limit of 3000 keeps the five rows from 320 to
// 3000, and one below 320 leaves the list empty. The limit must be in the ladder's unit.
VNKMediaEncodingQualityList VNKVideoEncodingQuality::availableEncodingQualitiesForServer(const std::shared_ptr<VNKServer>& server) {
    const uint64_t cap = server ? server->maxUploadBitrate() : 0;
    VNKMediaEncodingQualityList list;
    for (const auto& entry : availableEncodingQualities())
        if (cap == 0 || entry->maxBitRate() <= cap) list.push_back(entry);
    return list;
}

VNKMediaEncodingQualityList VNKVideoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(
    const std::shared_ptr<VNKServer>& server, int64_t connectionRoute) {
    auto list = availableEncodingQualitiesForServer(server);
    // Applied on top of the server's limit: over cellular at most the rows 320, 720, 1500 and 2000
    // remain. Only the local list shrinks, not the shared ladder.
    if (connectionRoute == int64_t(VNKConnectionRoute::Cellular))
        std::erase_if(list, [](const VNKMediaEncodingQualityPtr& entry) { return entry->bitRateValue() > 2000; });
    return list;
}

// The rates in this and the next three defaults are all rows of the ladder; changing one to a rate
// between rows would silently select a neighbour.
std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForLocalConnection() {
    return mostSimilarEncodingQualityWithMaxBitrate(20000);
}
std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForRemoteConnection() {
    return mostSimilarEncodingQualityWithMaxBitrate(2000);
}
std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::defaultLocalPlayerEncodingQualityForCellularConnection() {
    return mostSimilarEncodingQualityWithMaxBitrate(720);
}
std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::defaultEncodingQualityForSync() {
    return mostSimilarEncodingQualityWithMaxBitrate(4000);
}

std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target) {
    return encodingQualityMostSimilarToInLadder(target, availableEncodingQualities());
}

std::shared_ptr<VNKVideoEncodingQuality> VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrateQualityResolution(
    uint64_t maxBitRate, uint64_t quality, VNKResolution resolution) {
    return encodingQualityMostSimilarTo(VNKVideoEncodingQuality(maxBitRate, quality, resolution));
}

// The first known field decides: bit rate, then frame size with quality to choose among equals,
// then quality alone. A target with a bit rate is therefore matched without regard to its size or
// quality. The result is an index into list.
size_t VNKVideoEncodingQuality::encodingQualityMostSimilarToInArrayWithRange(const VNKMediaEncodingQuality& target,
                                                                             const VNKMediaEncodingQualityList& list, size_t location,
                                                                             size_t length) {
    if (target.bitRateValue() != 0) return nearestByBitRate(target, list, location, length);
    // With nothing given at all, the target's rate of 0 makes the search end at the lowest rate in
    // the range.
    if (target.resolutionValue().isZero())
        return target.qualityValue() != 0 ? nearestByQuality(target, list, location, length)
                                          : nearestByBitRate(target, list, location, length);
    // For a target of quality 80 at 1280x720 without a bit rate, the area search on the full
    // ladder gives index 3. The rows of that size are 3, 4 and 5 with qualities 60, 75 and 100, so
    // 75 is nearest and the result is index 4, the 3000 row.
    size_t byArea = nearestByArea(target, list, location, length);
    // Among entries of that exact frame size, the quality value decides.
    VNKMediaEncodingQualityList sameSize;
    // The search by quality returns a place in sameSize, and this maps it back to a place in list.
    std::vector<size_t> indexes;
    // If the range holds no entry the body doesn't run, so list[byArea] isn't read at an invalid
    // index.
    for (size_t i = location; i < location + length && i < list.size(); ++i)
        if (list[i]->resolutionValue() == list[byArea]->resolutionValue()) {
            sameSize.push_back(list[i]);
            indexes.push_back(i);
        }
    if (sameSize.size() < 2) return byArea;
    return indexes[nearestByQuality(target, sameSize, 0, sameSize.size())];
}

VNKComparisonResult VNKVideoEncodingQuality::compare(const VNKMediaEncodingQuality& other) const {
    VNK_PARAMETER_ASSERT_TEXT(dynamic_cast<const VNKVideoEncodingQuality*>(&other), "[encodingQuality isKindOfClass:[self class]]");
    if (isEqual(other)) return VNKOrderedSame;
    const uint64_t theirRate = other.bitRateValue();
    // A rate of 0 is unknown and can't order anything. When both are known and differ they outrank
    // the rest, so 8000 with quality 60 is above 4000 with quality 100.
    if (maxBitRate_ != theirRate && maxBitRate_ != 0 && theirRate != 0) return orderOf(maxBitRate_ > theirRate);
    const VNKResolution theirs = other.resolutionValue();
    // Quality is comparable only at one frame size, or when a size is unknown; otherwise the
    // larger area is the higher quality.
    if (resolution_ == theirs || resolution_.isZero() || theirs.isZero()) return orderOf(quality_ > other.qualityValue());
    return orderOf(resolution_.area() > theirs.area());
}

bool VNKVideoEncodingQuality::isEqual(const platform::runtime::Object& other) const {
    auto video = dynamic_cast<const VNKVideoEncodingQuality*>(&other);
    return video && video->resolution_ == resolution_ && video->maxBitRate_ == maxBitRate_ && video->quality_ == quality_;
}

// Uses the same fields as isEqual, so equal objects hash alike. Cutting off fractions can only add
// collisions, and exchanging width and height gives the same hash.
size_t VNKVideoEncodingQuality::hash() const {
    return size_t(uint64_t(resolution_.width) ^ uint64_t(resolution_.height) ^ maxBitRate_ ^ quality_);
}

std::string VNKVideoEncodingQuality::description() const {
    return descriptionWithPairs(
        {{"resolution", resolutionString()}, {"quality", std::to_string(quality_)}, {"maxBitRate", std::to_string(maxBitRate_)}});
}

// The key names and the text form of the size are what the registered decoder reads, so both sides
// have to change together.
void VNKVideoEncodingQuality::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObjectForKey(Value(maxBitRate_), "kVideoEncodingQualityCodingKeyMaxBitRate");
    coder.encodeObjectForKey(Value(quality_), "kVideoEncodingQualityCodingKeyQuality");
    coder.encodeObjectForKey(Value(resolutionString()), "kVideoEncodingQualityCodingKeyResolution");
}

// MARK: Video texts

std::string VNKVideoEncodingQuality::videoQualityDescriptionWithBitRateResolution(uint64_t bitRate, VNKResolution resolution) {
    return descriptionForBitRate(bitRate) + ", " + descriptionForResolutionSize(resolution);
}

std::string VNKVideoEncodingQuality::descriptionForBitRate(uint64_t bitRate) {
    if (bitRate == originalBitRate) return VNKLocalizedString("Original", "Original quality in video settings");
    return vnk_bitRateDescriptionForValue(bitRate);
}

// Goes by height alone and puts the line count in both fields, so a wide 1920x800 frame counts as
// 1080. The limits are exclusive: 720 stays 720 and 721 becomes 1080. The limit of 1100 leaves
// room for heights such as 1088, and 128 or less gives 0.
VNKResolution VNKVideoEncodingQuality::boxedResolutionFromResolution(VNKResolution resolution) {
    const double h = resolution.height;
    double lines = 0;
    if (h > 2160)
        lines = 4320;
    else if (h > 1100)
        lines = 2160;
    else if (h > 720)
        lines = 1080;
    else if (h > 576)
        lines = 720;
    else if (h > 480)
        lines = 576;
    else if (h > 320)
        lines = 480;
    else if (h > 240)
        lines = 320;
    else if (h > 128)
        lines = 240;
    return {lines, lines};
}

std::string VNKVideoEncodingQuality::descriptionForResolutionSizeBitRate(VNKResolution resolution, uint64_t bitRate) {
    const int64_t lines = int64_t(boxedResolutionFromResolution(resolution).height);
    // Zero lines, meaning a height of 128 or less, is labelled SD.
    std::string label = lines == 0 ? "SD" : lines == 2160 ? "4K" : lines == 4320 ? "8K" : std::to_string(lines) + "p";
    std::string text = descriptionForVideoResolution(label).value_or(label);
    std::optional<std::string> word;
    // The first match wins, so higher rates are tested before lower ones. At 1920x1080, 12000
    // gives Medium and 8000 gives no word; 4000 gives High only at 720 lines.
    if (bitRate == originalBitRate)
        word = VNKLocalizedString("Maximum", "Maximum quality in quality descriptions");
    else if (bitRate >= 20000 && lines == 1080)
        word = VNKLocalizedString("High", "High quality in quality descriptions");
    else if (bitRate >= 12000 && lines == 1080)
        word = VNKLocalizedString("Medium", "Medium quality in quality descriptions");
    else if (bitRate >= 4000 && lines == 720)
        word = VNKLocalizedString("High", "High quality in quality descriptions");
    else if (bitRate >= 3000 && lines == 720)
        word = VNKLocalizedString("Medium", "Medium quality in quality descriptions");
    return word ? text + " (" + *word + ")" : text;
}

std::optional<std::string> VNKVideoEncodingQuality::descriptionForVideoResolution(const std::optional<std::string>& resolution) {
    if (!resolution) return std::nullopt;
    std::string digits = *resolution;
    // The suffix is dropped so that "1080p" and "1080" give the same label. Text that isn't all
    // digits, such as "4k", is shown in upper case, and so is a value of 0 with its suffix.
    if (!digits.empty() && (digits.back() == 'p' || digits.back() == 'P')) digits.pop_back();
    const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    // The text is a server's: a run of digits past the integer range reads as its largest value
    // instead of throwing out of the player.
    const long long value = allDigits ? std::strtoll(digits.c_str(), nullptr, 10) : 0;
    std::string label;
    if (value >= 1) {
        label = std::to_string(value) + "p";
    } else {
        label = *resolution;
        // The parameter is an unsigned char because toupper is undefined for negative values,
        // which plain char can hold for text beyond ASCII.
        std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    }
    if (label == "720p" || label == "1080p") label += " " + VNKLocalizedString("HD", "HD reference in quality descriptions");
    return label;
}

std::string VNKVideoEncodingQuality::estimationDescriptionForBitRate(uint64_t bitRate) {
    VNK_PARAMETER_ASSERT(bitRate > 0);
    // A gigabyte is 8,000,000,000 bits, which spread over 3600 seconds is about 2,222,222 bits per
    // second; dividing by the rate in bits per second gives hours. Doubling, rounding and halving
    // go to the nearest half hour: 2000 gives 1.11 and becomes 1, 4000 gives 0.56 and becomes 0.5,
    // and 12000 gives 0.19 and becomes 0. A rate of 0 skips the division.
    const double hours = bitRate > 0 ? std::round(2 * 2222222.222222222 / (double(bitRate) * 1000)) * 0.5 : 0;
    platform::foundation::NumberFormatter formatter;
    formatter.setMaximumFractionDigits(1);
    formatter.setRoundingMode(platform::foundation::NumberFormatter::RoundingMode::Down);
    // The suffix selects the singular or plural text. Comparing a double with 1 is exact here,
    // because multiples of one half have no rounding error.
    const std::string context = std::string("Hours per GB in quality descriptions") + (hours == 1 ? "##one" : "##other");
    return VNKStringWithFormat(VNKLocalizedString("Watch %@ hours per GB", context), {Value(formatter.stringFromNumber(hours))});
}

// MARK: Photo

const std::vector<std::shared_ptr<VNKPhotoEncodingQuality>>& VNKPhotoEncodingQuality::availableEncodingQualities() {
    // Size and quality rise together, and exactly four rows are needed because their places serve
    // as sync levels.
    static const std::vector<std::shared_ptr<VNKPhotoEncodingQuality>> ladder = {
        std::make_shared<VNKPhotoEncodingQuality>(24, VNKResolution{720, 480}),
        std::make_shared<VNKPhotoEncodingQuality>(49, VNKResolution{1280, 720}),
        std::make_shared<VNKPhotoEncodingQuality>(74, VNKResolution{1920, 1080}),
        std::make_shared<VNKPhotoEncodingQuality>(99, VNKResolution{3840, 2160}),
    };
    return ladder;
}

VNKMediaEncodingQualityList VNKPhotoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(const std::shared_ptr<VNKServer>&,
                                                                                                        int64_t) {
    return asList(availableEncodingQualities());
}

std::shared_ptr<VNKPhotoEncodingQuality> VNKPhotoEncodingQuality::defaultEncodingQualityForSync() {
    return mostSimilarEncodingQualityWithQuality(74);
}

std::shared_ptr<VNKPhotoEncodingQuality> VNKPhotoEncodingQuality::encodingQualityMostSimilarTo(const VNKMediaEncodingQuality& target) {
    return encodingQualityMostSimilarToInLadder(target, availableEncodingQualities());
}

std::shared_ptr<VNKPhotoEncodingQuality> VNKPhotoEncodingQuality::mostSimilarEncodingQualityWithQualityResolution(
    uint64_t quality, VNKResolution resolution) {
    return encodingQualityMostSimilarTo(VNKPhotoEncodingQuality(quality, resolution));
}

// A known quality decides alone, even when a size is given; size counts only without it. With
// neither, the distance to 0 selects the lowest quality.
size_t VNKPhotoEncodingQuality::encodingQualityMostSimilarToInArrayWithRange(const VNKMediaEncodingQuality& target,
                                                                             const VNKMediaEncodingQualityList& list, size_t location,
                                                                             size_t length) {
    if (target.qualityValue() != 0 || target.resolutionValue().isZero()) return nearestByQuality(target, list, location, length);
    return nearestByArea(target, list, location, length);
}

// Quality ranks first when both sides have one and they differ; otherwise the larger area is
// higher. Both sides must be photos.
VNKComparisonResult VNKPhotoEncodingQuality::compare(const VNKMediaEncodingQuality& other) const {
    VNK_PARAMETER_ASSERT_TEXT(dynamic_cast<const VNKPhotoEncodingQuality*>(&other), "[encodingQuality isKindOfClass:[self class]]");
    if (isEqual(other)) return VNKOrderedSame;
    const uint64_t theirs = other.qualityValue();
    if (quality_ != theirs && quality_ != 0 && theirs != 0) return orderOf(quality_ > theirs);
    return orderOf(resolution_.area() > other.resolutionValue().area());
}

bool VNKPhotoEncodingQuality::isEqual(const platform::runtime::Object& other) const {
    auto photo = dynamic_cast<const VNKPhotoEncodingQuality*>(&other);
    return photo && photo->resolution_ == resolution_ && photo->quality_ == quality_;
}

size_t VNKPhotoEncodingQuality::hash() const { return size_t(uint64_t(resolution_.width) ^ uint64_t(resolution_.height) ^ quality_); }

std::string VNKPhotoEncodingQuality::description() const {
    return descriptionWithPairs({{"resolution", resolutionString()}, {"quality", std::to_string(quality_)}});
}

// Written under the keys the registered photo decoder reads.
void VNKPhotoEncodingQuality::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObjectForKey(Value(quality_), "kPhotoEncodingQualityCodingKeyQuality");
    coder.encodeObjectForKey(Value(resolutionString()), "kPhotoEncodingQualityCodingKeyResolution");
}
