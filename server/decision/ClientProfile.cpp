/*
 * Finds what a client plays or needs converted, deep-copies its profile, and writes the capability
 * text announced with fetched documents. The find methods walk one list in order and return the
 * first match, or null. What they return is the stored record itself, so a caller changes the
 * profile by changing it. clone() uses the copy helpers above it, which rebuild nested records and
 * compiled expressions, so that a copy can be altered without touching the original.
 * buildClientCapabilities() keeps its first result, so a copy must be altered before its text is
 * first asked for.
 */
#include "server/decision/ClientProfile.h"

#include <algorithm>
#include <set>

#include "server/base/Text.h"

namespace vorn::server {

namespace {

// The wildcard counts on the asked side only: a stored "*" matches just an asked "*". With
// emptyIsWildcard an empty question is open too, so asking for "" accepts a stored "aac".
bool equalOrWildcard(const std::string& asked, const std::string& stored, bool emptyIsWildcard) {
    if (asked == "*" || (emptyIsWildcard && asked.empty())) return true;
    return profileTextEquals(asked, stored);
}

// Contexts are bit sets and one shared bit is enough: a target for kContextAll answers mask 1,
// while one for kContextStatic does not, since 2 & 1 is 0. Unlike in equalOrWildcard, "*" counts
// on both sides here.
bool targetMatches(uint32_t context, const std::string& protocol, uint32_t contextMask, const std::string& askedProtocol) {
    if (!(context & contextMask)) return false;
    return askedProtocol == "*" || protocol == "*" || profileTextEquals(protocol, askedProtocol);
}

// List order is priority: the first match wins, even if it matched through "*" and a later target
// names the protocol exactly.
template <typename Target>
std::shared_ptr<Target> findTarget(const std::vector<std::shared_ptr<Target>>& targets, uint32_t contextMask, const std::string& protocol) {
    for (const auto& target : targets)
        if (targetMatches(target->context, target->protocol, contextMask, protocol)) return target;
    return nullptr;
}

// Copies one level deep. Pointers inside a record would still be shared, so this is complete only
// for records of plain values. Entries must not be null, as each is dereferenced.
template <typename Record>
std::vector<std::shared_ptr<Record>> copyRecords(const std::vector<std::shared_ptr<Record>>& records) {
    std::vector<std::shared_ptr<Record>> copies;
    copies.reserve(records.size());
    for (const auto& record : records) copies.push_back(std::make_shared<Record>(*record));
    return copies;
}

ProfileRegexPtr recompile(const ProfileRegexPtr& regex) { return regex ? ProfileRegex::compile(regex->source()) : nullptr; }

// The record copy alone would leave profiles pointing at the original's records, hence the second
// step.
TranscodeAudioVideoProfilePtr copyTarget(const TranscodeAudioVideoProfilePtr& target) {
    auto copy = std::make_shared<TranscodeAudioVideoProfile>(*target);
    copy->profiles = copyRecords(target->profiles);
    return copy;
}

}  // namespace

std::string Resolution::text() const { return isSet() ? std::to_string(width) + "x" + std::to_string(height) : std::string(); }

bool profileTextEquals(const std::string& a, const std::string& b) { return a.size() == b.size() && lowerCase(a) == lowerCase(b); }

bool withinExpandedProfileBound(std::size_t existing, std::initializer_list<std::size_t> listSizes) {
    if (existing > kMaxExpandedProfiles) return false;
    std::size_t product = 1;
    for (std::size_t size : listSizes) {
        // Dividing the bound instead of multiplying keeps product from overflowing: for sizes 40
        // and 30, 40 > 1024 / 30 = 34 ends the check before 1200 is formed. The test for 0 avoids
        // a division by zero.
        if (size != 0 && product > kMaxExpandedProfiles / size) return false;
        product *= size;
    }
    // With 1000 existing profiles, sizes 4 and 6 give exactly 1024 and pass, while 5 and 5 give
    // 1025 and fail.
    return existing + product <= kMaxExpandedProfiles;
}

LimitationList copyLimitations(const LimitationList& list) {
    LimitationList copies;
    copies.reserve(list.size());
    for (const ProfileLimitationPtr& limitation : list) {
        auto copy = std::make_shared<ProfileLimitation>(*limitation);
        // The line above copied the pointer, not the expression behind it.
        copy->regex = recompile(limitation->regex);
        copies.push_back(copy);
    }
    return copies;
}

LimitationProfileMap copyLimitationProfiles(const LimitationProfileMap& map) {
    LimitationProfileMap copies;
    for (const auto& [name, profile] : map) {
        // A name with a null profile gets an empty one, so a copied map holds no null entries.
        // Names that share one profile get separate copies.
        auto copy = std::make_shared<LimitationProfile>();
        if (profile) copy->limitations = copyLimitations(profile->limitations);
        copies.emplace(name, copy);
    }
    return copies;
}

// The mutex member rules out a copy constructor, so the fields are carried over by hand: a field
// added to the class must be added here too, or the copies lose it silently. capabilities_ stays
// empty, since text built for the original would not show changes made to the copy.
std::shared_ptr<ClientProfile> ClientProfile::clone() const {
    auto copy = std::make_shared<ClientProfile>();
    copy->name = name;
    copy->redirect = redirect;
    copy->protocolInfoSource = protocolInfoSource;
    if (deviceDescription) copy->deviceDescription = std::make_shared<DeviceDescription>(*deviceDescription);
    for (const auto& header : identificationHeaders) {
        auto rule = std::make_shared<ClientIdentificationHeaderMechanism>(*header);
        rule->regex = recompile(header->regex);
        copy->identificationHeaders.push_back(rule);
    }
    for (const auto& description : identificationDeviceDescriptions) {
        auto rules = std::make_shared<IdentificationDeviceDescription>();
        rules->type = description->type;
        for (const auto& mechanism : description->mechanisms) {
            auto rule = std::make_shared<ClientIdentificationDeviceDescriptionMechanism>(*mechanism);
            rule->regex = recompile(mechanism->regex);
            rules->mechanisms.push_back(rule);
        }
        copy->identificationDeviceDescriptions.push_back(rules);
    }
    copy->considerProfiles = considerProfiles;
    copy->settingsFlags = settingsFlags;
    copy->randomAccessDataModel = randomAccessDataModel;
    copy->albumArtPN = albumArtPN;
    copy->iconResolution = iconResolution;
    copy->albumArtResolution = albumArtResolution;
    copy->timelineBufferOffset = timelineBufferOffset;
    // These records hold only strings, so a one-level copy is complete. The transcode targets
    // below hold pointers and need more.
    copy->directPlayVideoProfiles = copyRecords(directPlayVideoProfiles);
    copy->directPlayMusicProfiles = copyRecords(directPlayMusicProfiles);
    copy->directPlayPhotoProfiles = copyRecords(directPlayPhotoProfiles);
    copy->directPlaySubtitleProfiles = copyRecords(directPlaySubtitleProfiles);
    for (const auto& target : videoTranscodeTargets) copy->videoTranscodeTargets.push_back(copyTarget(target));
    for (const auto& target : musicTranscodeTargets) copy->musicTranscodeTargets.push_back(copyTarget(target));
    for (const auto& target : subtitleTranscodeTargets) copy->subtitleTranscodeTargets.push_back(copyTarget(target));
    for (const auto& target : photoTranscodeTargets) {
        auto photo = std::make_shared<TranscodePhotoProfile>(*target);
        // Copying the target copied just the pointer, so the photo profile needs a record of its
        // own; null stays null.
        if (target->photoProfile) photo->photoProfile = std::make_shared<PhotoProfile>(*target->photoProfile);
        copy->photoTranscodeTargets.push_back(photo);
    }
    copy->videoCodecProfiles = copyLimitationProfiles(videoCodecProfiles);
    copy->videoAudioCodecProfiles = copyLimitationProfiles(videoAudioCodecProfiles);
    copy->musicCodecProfiles = copyLimitationProfiles(musicCodecProfiles);
    copy->videoContainerProfiles = copyLimitationProfiles(videoContainerProfiles);
    copy->musicContainerProfiles = copyLimitationProfiles(musicContainerProfiles);
    copy->photoContainerProfiles = copyLimitationProfiles(photoContainerProfiles);
    // Built from an empty record, so a new field in TranscodeTargetProfile has to be copied here
    // by hand.
    for (const auto& target : transcodeTargetProfiles) {
        auto profile = std::make_shared<TranscodeTargetProfile>();
        profile->protocol = target->protocol;
        profile->context = target->context;
        profile->videoCodecProfiles = copyLimitationProfiles(target->videoCodecProfiles);
        profile->videoAudioCodecProfiles = copyLimitationProfiles(target->videoAudioCodecProfiles);
        copy->transcodeTargetProfiles.push_back(profile);
    }
    // Pairs of source and destination lists let one body serve the three DLNA lists. The record
    // copy carries the strings and pn; the limitations are pointers and must be rebuilt.
    for (auto [from, to] :
         {std::pair{&dlnaVideoProfiles, &copy->dlnaVideoProfiles}, std::pair{&dlnaMusicProfiles, &copy->dlnaMusicProfiles},
          std::pair{&dlnaPhotoProfiles, &copy->dlnaPhotoProfiles}}) {
        for (const auto& dlna : *from) {
            auto profile = std::make_shared<DlnaMediaProfile>(*dlna);
            profile->limitations = copyLimitations(dlna->limitations);
            to->push_back(profile);
        }
    }
    return copy;
}

// The container is compared by name, without a wildcard. "*" as videoCodec accepts any codec, but
// an empty one matches only an empty stored codec; for audio and subtitles "*" and empty are both
// open. So mkv, h264, "", "" finds the first mkv/h264 profile whatever its other codecs.
AudioVideoProfilePtr ClientProfile::findDirectPlayVideoProfile(const std::string& container, const std::string& videoCodec,
                                                               const std::string& audioCodec, const std::string& subtitleCodec) const {
    for (const auto& profile : directPlayVideoProfiles) {
        if (!profileTextEquals(container, profile->container)) continue;
        if (!equalOrWildcard(videoCodec, profile->videoCodec, false)) continue;
        if (!equalOrWildcard(audioCodec, profile->audioCodec, true)) continue;
        if (!equalOrWildcard(subtitleCodec, profile->subtitleCodec, true)) continue;
        return profile;
    }
    return nullptr;
}

// There are no wildcards here: an empty or "*" codec matches only a profile that stores the same
// text.
AudioVideoProfilePtr ClientProfile::findDirectPlayMusicProfile(const std::string& container, const std::string& codec) const {
    for (const auto& profile : directPlayMusicProfiles)
        if (profileTextEquals(container, profile->container) && profileTextEquals(codec, profile->audioCodec)) return profile;
    return nullptr;
}

PhotoProfilePtr ClientProfile::findDirectPlayPhotoProfile(const std::string& container) const {
    for (const auto& profile : directPlayPhotoProfiles)
        if (profileTextEquals(container, profile->container)) return profile;
    return nullptr;
}

AudioVideoProfilePtr ClientProfile::findDirectPlaySubtitleProfile(const std::string& container, const std::string& codec) const {
    for (const auto& profile : directPlaySubtitleProfiles)
        if (profileTextEquals(container, profile->container) && profileTextEquals(codec, profile->subtitleCodec)) return profile;
    return nullptr;
}

TranscodeAudioVideoProfilePtr ClientProfile::findVideoTranscodeTarget(uint32_t contextMask, const std::string& protocol) const {
    return findTarget(videoTranscodeTargets, contextMask, protocol);
}

TranscodeAudioVideoProfilePtr ClientProfile::findMusicTranscodeTarget(uint32_t contextMask, const std::string& protocol) const {
    return findTarget(musicTranscodeTargets, contextMask, protocol);
}

TranscodeAudioVideoProfilePtr ClientProfile::findSubtitleTranscodeTarget(uint32_t contextMask, const std::string& protocol) const {
    return findTarget(subtitleTranscodeTargets, contextMask, protocol);
}

// Photo targets carry no protocol and their context is not looked at; the first in the list is the
// answer.
TranscodePhotoProfilePtr ClientProfile::getPhotoTranscodeTarget() const {
    return photoTranscodeTargets.empty() ? nullptr : photoTranscodeTargets.front();
}

TranscodeTargetProfilePtr ClientProfile::findTranscodeTargetProfile(uint32_t contextMask, const std::string& protocol) const {
    return findTarget(transcodeTargetProfiles, contextMask, protocol);
}

namespace {

// The text travels as one request header: a value with a line break or another control byte
// (a client's profile extras can carry them) would end it and start headers of the client's own.
bool fitsInHeader(const std::string& value) {
    // The parameter is unsigned because with a signed char the bytes from 0x80 up, as in UTF-8
    // text, would be negative and count as control bytes.
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::string ClientProfile::buildClientCapabilities() const {
    // Every caller takes the lock: a copy made for one request and the cached profile both
    // build their text at most once, and readers never see a half-written text.
    std::lock_guard<std::mutex> lock(capabilitiesLock_);
    // Empty doubles as "not built yet", which works because a finished text starts with
    // "protocols=". Later changes to the profile do not reach a text already kept.
    if (!capabilities_.empty()) return capabilities_;

    std::string text = "protocols=http-streaming-video";
    bool hasH264 = false;
    // A set, since several profiles can name the same audio codec; it also gives a repeatable
    // order.
    std::set<std::string> audioCodecs;
    for (const auto& profile : directPlayVideoProfiles) {
        if (!profileTextEquals(profile->videoCodec, "h264")) continue;
        hasH264 = true;
        if (fitsInHeader(profile->audioCodec)) audioCodecs.insert(profile->audioCodec);
    }
    if (hasH264) {
        // The defaults stand when the h264 entry is missing, has no such upper bound, or has one
        // that does not fit in a header. An upper bound of 720 on height gives
        // h264{profile:high&resolution:720&level:41}.
        std::string level = "41";
        std::string resolution = "1080";
        auto h264 = videoCodecProfiles.find("h264");
        if (h264 != videoCodecProfiles.end() && h264->second) {
            auto levelBound = findLimitation(h264->second->limitations, kScopeVideo, kOperationUpperBound, "level");
            if (levelBound && fitsInHeader(levelBound->value)) level = levelBound->value;
            auto heightBound = findLimitation(h264->second->limitations, kScopeVideo, kOperationUpperBound, "height");
            if (heightBound && fitsInHeader(heightBound->value)) resolution = heightBound->value;
        }
        text += ";videoDecoders=" + formatString("h264{profile:high&resolution:%s&level:%s}", resolution.c_str(), level.c_str());
    }
    std::string decoders;
    for (const std::string& codec : audioCodecs) {
        if (!decoders.empty()) decoders += ",";
        decoders += codec;
        auto entry = videoAudioCodecProfiles.find(codec);
        if (entry == videoAudioCodecProfiles.end() || !entry->second) continue;
        auto bitrate = findLimitation(entry->second->limitations, kScopeAudio, kOperationUpperBound, "bitrate");
        auto channels = findLimitation(entry->second->limitations, kScopeAudio, kOperationUpperBound, "channels");
        // Each limit is judged alone, so an unusable bitrate does not cost the channel count.
        // Bitrate 640 and channels 6 give ac3{bitrate:640&channels:6}, channels alone give
        // ac3{channels:6}, and with neither the codec stands without braces.
        const bool hasBitrate = bitrate && !bitrate->value.empty() && fitsInHeader(bitrate->value);
        const bool hasChannels = channels && !channels->value.empty() && fitsInHeader(channels->value);
        if (!hasBitrate && !hasChannels) continue;
        decoders += "{";
        if (hasBitrate) decoders += "bitrate:" + bitrate->value;
        if (hasBitrate && hasChannels) decoders += "&";
        if (hasChannels) decoders += "channels:" + channels->value;
        decoders += "}";
    }
    if (!audioCodecs.empty()) text += ";audioDecoders=" + decoders;
    capabilities_ = text;
    return capabilities_;
}

}  // namespace vorn::server
