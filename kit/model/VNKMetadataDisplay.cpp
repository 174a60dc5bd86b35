// What screens, players and the sync engine compute from an item without changing it: aspect
// ratios, media flags, live-TV texts, recording state, URLs, playback parameters, sync titles.

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKDates.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKRecordingSchedule.h"
#include "kit/model/VNKStream.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;
using DisplayAspectRatio = VNKMetadataAspectRatioType;
using DisplayType = VNKMetadataType;

namespace {

// Fallback shapes for an item's own thumb and for its parent's and grandparent's. None in a slot
// means the type has no shape to offer there.
struct DefaultAspectRatios {
    DisplayAspectRatio thumb, parent, grandparent;
};

// An episode gives {Wide, Poster, Poster}: a still for itself, portrait art for the two levels
// above. A type not listed falls to the default case, so the public getters below can still answer
// None.
DefaultAspectRatios defaultAspectRatios(DisplayType type) {
    const auto None = DisplayAspectRatio::None, Square = DisplayAspectRatio::Square, Poster = DisplayAspectRatio::Poster,
               Wide = DisplayAspectRatio::Wide;
    switch (type) {
        case DisplayType::Movie:
        case DisplayType::Show: return {Poster, None, None};
        case DisplayType::Season: return {Poster, Poster, None};
        case DisplayType::Episode: return {Wide, Poster, Poster};
        case DisplayType::Trailer:
        case DisplayType::Clip:
        case DisplayType::MovieVariant: return {Wide, None, None};
        case DisplayType::Artist: return {Square, None, None};
        case DisplayType::Album: return {Square, Square, None};
        case DisplayType::Track: return {Square, Square, Square};
        case DisplayType::Photo:
        case DisplayType::PhotoAlbum: return {Square, Square, None};
        case DisplayType::Playlist:
        case DisplayType::PlaylistFolder:
        case DisplayType::Podcast:
        case DisplayType::Station: return {Square, None, None};
        default: return {None, None, None};
    }
}

std::string displayLocalized(const char* text, const char* context) { return VNKLocalizedString(text, context); }

std::string flagEncoded(const std::string& text, platform::foundation::URLCharacterSet set) {
    return vnk_URLEncodedStringWithAllowedCharacters(text, [set](unsigned char c) { return platform::foundation::isAllowedInURL(set, c); });
}

// A "." or ".." segment: left as it is by the path encoding, it would move the flag's request out
// of the flags folder to any other path of the server.
bool holdsDotSegment(const std::string& text) {
    size_t start = 0;
    // The bound is "<=" because start equals the size for an empty text or after a trailing slash,
    // and that last empty segment is still a valid view. In "a/../b" the second round sees start 2
    // and end 4, finds ".." and returns true, while "a..b" is a single segment and passes.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view segment(text.data() + start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

// Missing media, missing headers, an absent name and a value that is not text all give nullopt, so
// the caller can decide with one test whether to set a parameter.
OptString headerValue(const std::shared_ptr<VNKMedia>& media, const std::string& name) {
    if (!media) return std::nullopt;
    auto headers = media->httpHeaders();
    if (!headers) return std::nullopt;
    auto value = headers->objectForKey(name);
    return value.string() ? OptString(*value.string()) : std::nullopt;
}

}  // namespace

// MARK: Aspect ratios

DisplayAspectRatio VNKMetadata::thumbAspectRatio() const {
    // A ratio stored on the item wins over everything derived below.
    if (thumbAspectRatio_ != DisplayAspectRatio::None) return thumbAspectRatio_;
    // The helper takes a shared, non-const pointer while this method is const, hence the two
    // casts. Locking the weak pointer gives null for an item without a shared owner, where
    // shared_from_this() would throw.
    auto self = std::const_pointer_cast<VNKMetadata>(std::static_pointer_cast<const VNKMetadata>(weak_from_this().lock()));
    // Tested before the type table, which would answer Wide for a Trailer or Clip.
    if (VNKIsTrailerExtra(self)) return DisplayAspectRatio::Poster;
    return defaultAspectRatios(type()).thumb;
}

// There is no trailer case here: a stored ratio or else the table decides. A season without one
// gets Poster, a movie None.
DisplayAspectRatio VNKMetadata::parentThumbAspectRatio() const {
    return parentThumbAspectRatio_ != DisplayAspectRatio::None ? parentThumbAspectRatio_ : defaultAspectRatios(type()).parent;
}

DisplayAspectRatio VNKMetadata::grandparentThumbAspectRatio() const {
    return grandparentThumbAspectRatio_ != DisplayAspectRatio::None ? grandparentThumbAspectRatio_
                                                                    : defaultAspectRatios(type()).grandparent;
}

// MARK: Ratings and media flags

OptString VNKMetadata::contentRatingForDisplay() const {
    // Keeps what follows the last slash, so "gb/15" is shown as "15" and "PG" stays as it is. A
    // rating that ends in a slash gives an empty text rather than nullopt. The flag URL is built
    // from the full rating, not from this one.
    if (!contentRating) return std::nullopt;
    auto slash = contentRating->rfind('/');
    return slash == std::string::npos ? *contentRating : contentRating->substr(slash + 1);
}

// Joins prefix, key path, value and version. With prefix "/flags/", key path "studio", value "A B"
// and version "5" the result is "/flags/studio/A%20B?t=5". No slash is put between prefix and key
// path, so the prefix has to bring its own. The key path is not encoded and must be a plain
// literal, as it is in the callers below.
OptString VNKMetadata::mediaItemFlagURLForKeyPathValue(const std::string& keyPath, const OptString& value) const {
    auto c = std::dynamic_pointer_cast<VNKContainer>(container());
    OptString prefix = c ? c->mediaTagPrefix() : std::nullopt;
    OptString version = c ? c->mediaTagVersion() : std::nullopt;
    // Prefix and version come from the enclosing container, so an item outside a container ends
    // here too, with the missing pieces named in the log.
    if (!value || !prefix || !version) {
        VN_LOG_WARNING("Trying to get a media item flag url with no valid data. Keypath: " + keyPath +
                       ", value: " + value.value_or("(null)") + ", mediaTagPrefix: " + prefix.value_or("(null)") +
                       ", mediaTagVersion: " + version.value_or("(null)"));
        return std::nullopt;
    }
    // Checked on the raw value, before encoding and joining, because afterwards the value can no
    // longer be told from the rest of the path.
    if (holdsDotSegment(*value)) {
        VN_LOG_WARNING("Refusing a media item flag url whose value leaves the flags folder. Keypath: " + keyPath + ", value: " + *value);
        return std::nullopt;
    }
    using Set = platform::foundation::URLCharacterSet;
    return flagEncoded(*prefix, Set::PathAllowed) + keyPath + "/" + flagEncoded(*value, Set::PathAllowed) +
           "?t=" + flagEncoded(*version, Set::QueryAllowed);
}

OptString VNKMetadata::contentRatingFlagURL() const { return mediaItemFlagURLForKeyPathValue("contentRating", contentRating); }

OptString VNKMetadata::studioFlagURL() const { return mediaItemFlagURLForKeyPathValue("studio", studio); }

OptString VNKMetadata::videoResolutionFlagURL() const {
    auto media = firstMedia();
    OptString resolution = media ? media->videoResolution : std::nullopt;
    // The selected video stream decides about interlacing; without a selection the first video
    // stream stands in.
    auto stream = selectedStreamWithType(VNKStreamType::Video);
    if (!stream) {
        auto all = streamsWithType(VNKStreamType::Video);
        if (all && !all->empty()) stream = all->front();
    }
    // Interlaced "1080" becomes "1080i", while "720" is left alone even when the stream is
    // interlaced. The suffix goes on a local copy, so the media keeps its own text.
    if (resolution && stream && stream->scanType == "interlaced" &&
        (*resolution == "1080" || *resolution == "576" || *resolution == "480")) {
        *resolution += "i";
    }
    return mediaItemFlagURLForKeyPathValue("videoResolution", resolution);
}

OptString VNKMetadata::audioCodecFlagURL() const {
    auto media = firstMedia();
    return mediaItemFlagURLForKeyPathValue("audioCodec", media ? media->audioCodec : std::nullopt);
}

OptString VNKMetadata::audioChannelsFlagURL() const {
    auto media = firstMedia();
    // The count is turned into text because the flag builder takes text. Without media the value
    // is missing, and the builder logs that and returns nullopt.
    return mediaItemFlagURLForKeyPathValue("audioChannels", media ? OptString(std::to_string(media->audioChannels)) : std::nullopt);
}

bool VNKMetadata::hasMediaIndexThumbs() const {
    auto part = firstPart();
    // An index text that is present but empty counts as no thumbs. Just the first part of the
    // first version is looked at.
    return part && part->indexes && !part->indexes->empty();
}

// The offset runs over the whole media, so the part is found first and the offset is then adjusted
// for that part before it is asked for the thumb.
OptString VNKMetadata::mediaIndexThumbURLWithOffset(double offset) const {
    auto media = firstMedia();
    if (!media) return std::nullopt;
    int64_t index = media->partIndexWithOffset(offset);
    auto parts = media->parts();
    // The sign is tested before the cast to size_t. A negative or too large index, which an offset
    // outside the parts may give, ends here instead of reading past the vector.
    if (index < 0 || size_t(index) >= parts.size()) return std::nullopt;
    return parts[size_t(index)]->mediaIndexThumbURLWithOffset(media->adjustedOffsetForPartAtIndex(offset, uint64_t(index)));
}

// MARK: Live TV

std::shared_ptr<VNKMedia> VNKMetadata::airingNowMedia() const {
    for (auto& media : medias()) {
        if (media->airingNow()) return media;
    }
    return nullptr;
}

std::shared_ptr<VNKMedia> VNKMetadata::airingNextMedia() const {
    // Read once, so that the medias are all compared with the same instant.
    auto now = platform::foundation::Date::now();
    for (auto& media : medias()) {
        // List order decides, not the earliest start: at 10:00, starts of 9:00, 12:00 and 11:00
        // give the one at 12:00. A media without a start time also qualifies.
        if (!media->beginsAt || !(*media->beginsAt < now)) return media;
    }
    return nullptr;
}

// The quality text and the airing text both go through here, so they describe the same airing: one
// running now is preferred to a later one.
std::shared_ptr<VNKMedia> VNKMetadata::firstAiringMedia() const {
    auto media = airingNowMedia();
    return media ? media : airingNextMedia();
}

bool VNKMetadata::isTunable() const {
    auto server = device();
    // An airing still to come is not enough. The server tests stand first, so the medias are not
    // scanned when the server has no live TV.
    return server && server->supportsLiveTV() && airingNowMedia();
}

std::string VNKMetadata::shortVideoQualityDescription() const {
    auto media = firstAiringMedia();
    // Missing media or resolution counts as 0 and therefore reads as SD. The values 4 and 8 count
    // as HD although they are below 720.
    int64_t lines = media && media->videoResolution ? vnk_text::longLongValue(*media->videoResolution) : 0;
    if (lines >= 720 || lines == 8 || lines == 4) return displayLocalized("HD", "Short video quality description for HD content");
    return displayLocalized("SD", "Short video quality description for SD content");
}

std::string VNKMetadata::airingDescription() const {
    auto media = firstAiringMedia();
    std::string when;
    // Tested again because the media found may be an upcoming one. That one shows its start date,
    // and one with neither leaves the text empty.
    if (media && media->airingNow()) {
        when = displayLocalized("Now", "String describing that content is airing now");
    } else if (media && media->beginsAt) {
        when = VNKAirDateString(*media->beginsAt);
    }
    // The whole sentence is looked up as a format instead of being glued together, so a
    // translation controls the words around the two values. An airing in progress on "Channel 5"
    // reads "Now on Channel 5" in English.
    auto format = displayLocalized("%@ on %@",
                                   "String describing when and where DVR content airs. %@s will be replaced with date and channel (eg. "
                                   "Today at 10:00am on FOX");
    OptString channel = media ? media->channelTitle : std::nullopt;
    return VNKStringWithFormat(format, {Value(when), channel ? Value(*channel) : Value()});
}

// MARK: Content source tests

bool VNKMetadata::isStreamable() const {
    // An item without a content source answers false, here and in the four tests that follow.
    auto source = contentSource();
    return source && source->providesProtocol(VNKContentSourceProtocolStream);
}

bool VNKMetadata::isFromLiveTVProvider() const {
    auto source = contentSource();
    return source && source->providesProtocol(VNKContentSourceProtocolLiveTV);
}

bool VNKMetadata::isSubscribable() const {
    auto source = contentSource();
    return source && source->supportsFeature(VNKContentSourceFeatureSubscribe);
}

bool VNKMetadata::isFromNewsProvider() const {
    auto source = contentSource();
    return source && source->identifier() == "tv.vorn.provider.news";
}

bool VNKMetadata::isFromProviderWithInlinePlayerPresentationStyle() const {
    auto source = contentSource();
    return source && source->preferredPresentationStyle() == 2;
}

// MARK: Recording subscriptions

std::shared_ptr<VNKMediaGrabOperationModel> VNKMetadata::grabOperation() const {
    auto server = device();
    auto schedule = server ? server->mediaSubscriptionScheduleManager() : nullptr;
    // Without a guid the comparison below would be between two empty optionals, which are equal,
    // and an unrelated recording lacking that field would match.
    if (!schedule || !guid) return nullptr;
    auto operations = schedule->operations();
    // The fields form the outer loop, so a recording of this very item wins over an earlier one
    // that matches through its parent or grandparent. For a show, a scheduled episode whose
    // grandparentRatingKey equals the show's guid is found in the third round.
    for (auto field : {&VNKMetadata::guid, &VNKMetadata::parentRatingKey, &VNKMetadata::grandparentRatingKey}) {
        for (auto& operation : operations) {
            auto item = operation ? operation->metadata() : nullptr;
            if (item && (*item).*field == guid) return operation;
        }
    }
    return nullptr;
}

// Gives 0 without a recording or for a rolling one, 2 when the recorded item has a known
// grandparentSubscriptionType, and 1 otherwise.
int64_t VNKMetadata::subscriptionKind() const {
    auto operation = grabOperation();
    if (!operation || operation->isRolling()) return 0;
    auto item = operation->metadata();
    return item && item->grandparentSubscriptionType != VNKMetadataType::Unknown ? 2 : 1;
}

// MARK: URLs and playback

std::string VNKMetadata::URLStringWithRelativePathFromDevice(const std::string& path, const std::shared_ptr<VNKServer>& server) const {
    // A missing server gives an empty text, not an optional, so callers have to test for
    // emptiness.
    if (!server) return {};
    return server->URLStringWithPathRelativeToPath(path, containerPath());
}

std::string VNKMetadata::URLStringWithRelativePath(const std::string& path) const {
    return URLStringWithRelativePathFromDevice(path, device());
}

// Same resolution as above, but against the playback device, which need not be the item's own
// device.
std::string VNKMetadata::playbackURLStringWithRelativePath(const std::string& path) const {
    return URLStringWithRelativePathFromDevice(path, playbackDevice());
}

Dictionary VNKMetadata::playbackParameters() const {
    auto c = std::dynamic_pointer_cast<VNKContainer>(container());
    std::string path = key.value_or("");
    if (c) {
        // The container resolves the key. Without one the raw key, or an empty text, is passed on
        // and the case is logged.
        path = c->playbackURLStringWithRelativePath(path);
    } else {
        VN_LOG_WARNING("Container should not be nil for " + description());
    }
    Dictionary parameters{{"path", Value(path)}};
    auto media = firstMedia();
    // The two header entries are left out of the dictionary, not set to nil, when the first media
    // does not carry them.
    if (auto agent = headerValue(media, "User-Agent")) parameters.setObjectForKey(Value(*agent), "userAgent");
    if (auto cookies = headerValue(media, "Cookie")) parameters.setObjectForKey(Value(*cookies), "httpCookies");
    return parameters;
}

// MARK: Sync titles

OptString VNKMetadata::titleForSyncItem() const {
    // Numbers are passed as text because the formats have just "%@" placeholders; there is no zero
    // padding.
    auto number = [](uint64_t n) { return Value(std::to_string(n)); };
    auto text = [](const OptString& s) { return s ? Value(*s) : Value(); };
    switch (type()) {
        case DisplayType::Season:
            return VNKStringWithFormat(displayLocalized("%@ - Season %@", "Sync item title for TV seasons (Show Name - Season x)"),
                                       {text(parentTitle()), number(index)});
        case DisplayType::Episode:
            // The show name comes from the grandparent and the season number from the parent:
            // "Show", 2 and 5 give "Show - S2 E5".
            return VNKStringWithFormat(displayLocalized("%@ - S%@ E%@", "Sync item title for TV episodes (Show Name - Sx Ey)"),
                                       {text(grandparentTitle()), number(parentIndex()), number(index)});
        case DisplayType::Album:
            return VNKStringWithFormat(displayLocalized("%@ - %@", "Sync item title for albums (Artist - Album)"),
                                       {text(parentTitle()), text(title())});
        case DisplayType::Track:
            return VNKStringWithFormat(displayLocalized("%@ - %@", "Sync item title for tracks (Artist - Track)"),
                                       {text(grandparentTitle()), text(title())});
        default: break;
    }
    auto raw = int64_t(type());
    // Types without a format of their own use the plain title, except for these raw values, which
    // have no sync title. The same test stands in rootTitleForSyncItem, and the two must agree.
    if (raw == 6 || raw == 11 || raw > 23) return std::nullopt;
    return title();
}

OptString VNKMetadata::rootTitleForSyncItem() const {
    auto raw = int64_t(type());
    // Answered before the raw values and the library section are looked at, so playlists are
    // grouped together whatever section they report.
    if (type() == DisplayType::Playlist || type() == DisplayType::PlaylistFolder)
        return displayLocalized("Playlists", "Sync item root title for playlists");
    if (raw == 6 || raw == 11 || raw > 23) return std::nullopt;
    // The library section outranks the hub. The hub has to be the direct parent; one further up is
    // not searched for.
    if (auto section = librarySectionTitle()) return section;
    if (auto hub = std::dynamic_pointer_cast<VNKHub>(parent())) return hub->title;
    return std::nullopt;
}
