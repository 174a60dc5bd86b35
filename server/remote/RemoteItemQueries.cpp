/*
 * Answers questions about items, media, parts and streams that were already read into property
 * maps: titles, positions, selected streams and numeric codes. Most answers rest on the property
 * getters, where a missing or empty value, or a number that does not parse, counts as absent and
 * leads to a default such as -1, an empty text or a null pointer. The longest path is the display
 * title: a base chosen by item type, a file name as the fallback for tracks, then at most one
 * suffix about the item's origin.
 */
#include <algorithm>

#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/remote/RemoteObjects.h"
#include "server/runtime/Log.h"

namespace vorn::server {

// Both range tests rely on the numeric order of VornItemType: 2 to 7 here, 2 to 5 for isVideo. A
// new enumerator placed inside a range joins it without any change here.
bool VornItem::isMediaItem() const { return type_ >= VornItemType::Movie && type_ <= VornItemType::Photo; }

bool VornItem::isVideo() const { return type_ >= VornItemType::Movie && type_ <= VornItemType::OtherVideo; }

int VornItem::getRatingKey() const {
    int key = 0;
    return getIntProperty("ratingKey", key) ? key : -1;
}

namespace {

// Compares pointers, not contents: a second object read from the same element is not found and
// gives -1.
template <typename T>
int indexIn(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& object) {
    auto found = std::find(list.begin(), list.end(), object);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// A number stored by the container the item was listed in; -1 when there is none.
int intOr(const PropertyContainer& object, const std::string& name, int fallback) {
    int value = 0;
    return object.getIntProperty(name, value) ? value : fallback;
}

}  // namespace

int VornItem::indexOfMedia(const VornMediaPtr& object) const { return indexIn(media, object); }

int VornMedia::indexOfPart(const VornPartPtr& part) const { return indexIn(parts, part); }

// Takes the last part of the first media that has parts and cuts the folder and the last extension
// from its file: "/music/a/01.Intro.flac" gives "01.Intro". Without a slash or a dot the
// respective cut is skipped.
std::string VornItem::trackTitleFromFile() const {
    for (const VornMediaPtr& each : media) {
        if (each->parts.empty()) continue;
        std::string file;
        // Ends the search: later media are not tried once one with parts has been reached.
        if (!each->parts.back()->getProperty("file", file)) return "";
        std::string name = decodeUriComponent(file);
        name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
        size_t dot = name.find_last_of('.');
        return dot == std::string::npos ? name : name.substr(0, dot);
    }
    return "";
}

// Writes title only on success; on false the caller's text is untouched.
bool VornItem::buildDisplayTitle(std::string& title, const std::shared_ptr<VornContainer>& container) const {
    // mixed implies a non-null container, which is why the branches below use container without
    // testing it again.
    const bool mixed = container && container->getBoolProperty("mixedParents");
    std::string result;
    std::string value;
    bool found = false;
    switch (type_) {
        case VornItemType::Movie:
            found = getProperty("title", result);
            if (found && getProperty("year", value)) result += " (" + value + ")";
            break;
        case VornItemType::Episode: {
            int season = -1;
            if (mixed) {
                season = intOr(*this, "parentIndex", -1);
                // In a mixed list the season comes from the episode itself, and the show's name is
                // put in front unless the container already has a parentTitle.
                if (!container->getProperty("parentTitle", value) && getProperty("grandparentTitle", value)) result = value + " - ";
            } else if (container) {
                // A list that is not mixed carries the season number on the container.
                season = intOr(*container, "parentIndex", -1);
            }
            const int index = intOr(*this, "index", -1);
            // Season 2, index 5 and title "Pilot" give "S02E05 - Pilot"; season 0 or an unknown
            // one gives "E05 - Pilot". Without an index the season is left out too.
            if (index != -1) result += season >= 1 ? formatString("S%02dE%02d - ", season, index) : formatString("E%02d - ", index);
            result += getPropertyOr("title", "");
            found = !result.empty();
            break;
        }
        case VornItemType::Track:
            found = getEitherProperty("title", "track", result);
            if (!found) {
                // A name taken from the file gets no track number or prefix, as those belong to
                // the other branch.
                result = trackTitleFromFile();
                found = !result.empty();
            } else if (mixed) {
                int index = 0;
                if (getIntProperty("index", index)) result = formatString("%02d", index) + " - " + result;
                const bool containerHasParent = container->getProperty("parentTitle", value);
                // With a parentTitle on the container the track's own parentTitle is the prefix,
                // otherwise its grandparentTitle: index 7 and title "Song" become "Prefix - 07 -
                // Song".
                const std::string prefix = getPropertyOr(containerHasParent ? "parentTitle" : "grandparentTitle", "");
                if (!prefix.empty()) result = prefix + " - " + result;
            }
            break;
        case VornItemType::Setting: found = getEitherProperty("label", "id", result); break;
        case VornItemType::Genre: found = getEitherProperty("title", "genre", result); break;
        case VornItemType::Artist: found = getEitherProperty("artist", "title", result); break;
        case VornItemType::Season: {
            found = getProperty("title", result);
            // rfind with position 0 is a prefix test, so "2" becomes "Season 2" while "Season 2"
            // stays as it is.
            if (found && lowerCase(result).rfind("season", 0) != 0) result = "Season " + result;
            break;
        }
        case VornItemType::Album:
            found = getEitherProperty("title", "album", result);
            if (found && getProperty("year", value)) result += " (" + value + ")";
            if (found && mixed && getProperty("parentTitle", value)) result = value + " - " + result;
            break;
        default: found = getEitherProperty("title", "name", result); break;
    }
    if (!found) {
        logMessage(LOG_LEVEL_ERROR, "Unable to find title for item of type %d", static_cast<int>(type_));
        return false;
    }
    std::string serverName;
    std::string sourceTitle;
    std::string recommender;
    const bool hasSource = getProperty("sourceTitle", sourceTitle);
    const bool hasRecommender = getProperty("recommender", recommender);
    // The server's name takes precedence over source and recommender. An item marked local, or one
    // without a serverName, goes on to the other suffixes.
    if (!getBoolProperty("local") && getProperty("serverName", serverName)) {
        result += " (" + serverName + ")";
    } else if (hasSource && hasRecommender) {
        result += " (from " + sourceTitle + ", recommended by " + recommender + ")";
    } else if (hasSource) {
        result += " (from " + sourceTitle + ")";
    } else if (hasRecommender) {
        result += " (recommended by " + recommender + ")";
    }
    title = result;
    return true;
}

int VornStream::getStreamType() const { return intOr(*this, "streamType", -1); }

bool VornStream::getIndex(int* index) const {
    int value = 0;
    if (!getIntProperty("index", value)) return false;
    // A null index is allowed, for callers that only ask whether there is one.
    if (index) *index = value;
    return true;
}

std::string VornStream::getCodec() const {
    std::string codec;
    getEitherProperty("format", "codec", codec);
    return codec;
}

std::string VornStream::getContainer() const {
    std::string value;
    if (getProperty("container", value)) return value;
    // Only the presence of an index matters here, so value is scratch space; an explicit container
    // has already won above.
    if (getProperty("index", value)) return "";
    return getCodec();
}

// One pass collects both the selected streams and the first video and audio. If several streams of
// a type are selected, the later one replaces the earlier, until all three types are filled and
// the loop stops.
SelectedStreams VornPart::getSelectedStreams() const {
    SelectedStreams selected;
    VornStreamPtr firstVideo;
    VornStreamPtr firstAudio;
    for (const VornStreamPtr& stream : streams) {
        const int type = stream->getStreamType();
        if (type == 1 && !firstVideo) firstVideo = stream;
        if (type == 2 && !firstAudio) firstAudio = stream;
        if (!stream->isSelected()) continue;
        if (type == 1) selected.video = stream;
        if (type == 2) selected.audio = stream;
        if (type == 3) selected.subtitle = stream;
        if (selected.video && selected.audio && selected.subtitle) break;
    }
    // Subtitles have no fallback: a null subtitle means that none is selected.
    if (!selected.video) selected.video = firstVideo;
    if (!selected.audio) selected.audio = firstAudio;
    return selected;
}

VornStreamPtr VornPart::getSelectedStream(int streamType) const {
    SelectedStreams selected = getSelectedStreams();
    switch (streamType) {
        case 1: return selected.video;
        case 2: return selected.audio;
        case 3: return selected.subtitle;
        default: return nullptr;
    }
}

// Appends without clearing the list, in the order video, audio, subtitle, leaving out the types
// that have no stream.
void VornPart::appendSelectedStreams(std::vector<VornStreamPtr>& list) const {
    SelectedStreams selected = getSelectedStreams();
    for (const VornStreamPtr& stream : {selected.video, selected.audio, selected.subtitle})
        if (stream) list.push_back(stream);
}

void VornPart::getStreamsOfType(int streamType, std::vector<VornStreamPtr>& list) const {
    for (const VornStreamPtr& stream : streams)
        if (stream->getStreamType() == streamType) list.push_back(stream);
}

bool VornPart::hasIndexedSubtitle() const {
    std::string index;
    // index only receives the text; the test is whether getProperty finds a non-empty one.
    return std::any_of(streams.begin(), streams.end(),
                       [&](const VornStreamPtr& stream) { return stream->getStreamType() == 3 && stream->getProperty("index", index); });
}

int metadataTypeForItemType(VornItemType type) {
    // Indexed by item type from 2 (movie) to 21 (photo album).
    static const int kMetadataTypes[] = {1, 4, 12, 12, 10, 13, 1, 1, 1, 1, 14, 1, 14, 2, 3, 1, 8, 9, 10, 14};
    const int code = static_cast<int>(type);
    if (code < 2 || code > 21) return 1;
    // The table must stay in step with VornItemType: Show is 15, so entry 13 gives 2. Playlist is
    // 22, past the end, and was answered with 1 above.
    return kMetadataTypes[code - 2];
}

int chromaSubsamplingCode(const std::string& text) {
    if (text == "4:1:1") return 0;
    if (text == "4:2:0") return 1;
    if (text == "4:2:2") return 2;
    return 3;
}

}  // namespace vorn::server
