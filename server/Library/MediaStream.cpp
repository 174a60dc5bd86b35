#include "server/Library/MediaStream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/locale/LanguageCodes.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

std::shared_ptr<MediaStream> MediaStream::find(Database& db, int id) {
    MediaStream prototype;
    Binds binds;
    binds.add(id);
    fetchOne(db, "select " + aliasedColumns("media_streams", kMediaStreamColumns) + " from media_streams where id=?", binds, prototype,
             readMediaStream);
    return prototype.id > 0 ? std::make_shared<MediaStream>(prototype) : nullptr;
}

void MediaStream::serializeContent(const std::shared_ptr<SerializationFormatter>& f) {
    if (id != -1) writeFieldAttribute(f, "id", f->formatInt(id));
    if (index == -1) writeFieldAttribute(f, "key", f->formatString("/library/streams/" + std::to_string(id)));
    writeFieldAttribute(f, "streamType", f->formatInt(stream_type_id));
    if (selected) writeFieldAttribute(f, "selected", f->formatBool(true));
    if (isDefault) writeFieldAttribute(f, "default", f->formatBool(true));
    if (forced) writeFieldAttribute(f, "forced", f->formatBool(true));
    if (!codec.empty()) writeFieldAttribute(f, "codec", f->formatString(codec));
    if (index >= 0) writeFieldAttribute(f, "index", f->formatInt(index));
    if (url_index >= 0) writeFieldAttribute(f, "subIndex", f->formatInt(url_index));
    if (channels >= 1) writeFieldAttribute(f, "channels", f->formatInt(channels));
    if (bitrate >= 1) writeFieldAttribute(f, "bitrate", f->formatInt(static_cast<int>(std::lround(bitrate / 1000.0))));
    if (!language.empty()) {
        writeFieldAttribute(f, "language", f->formatString(LanguageCodes::instance()->nativeName(language)));
        writeFieldAttribute(f, "languageCode", f->formatString(language));
    }
    for (const auto& [name, value] : extra_data.flatten(true)) {
        if ((name == "width" || name == "height") && value == "-1") continue;
        if (name == "codec" && stream_type_id == 3 && index >= 0) continue;
        writeFieldAttribute(f, name, f->formatString(value));
    }
}

bool isBitmapSubtitleCodec(const std::string& codec) { return codec == "vobsub" || codec == "pgs"; }

int findSimilarStream(const std::shared_ptr<MediaPart>& chosen, const std::shared_ptr<MediaStream>& ref,
                      const std::shared_ptr<MediaPart>& other) {
    const int type = ref->stream_type_id;
    // Rule 1: a single stream of the type on both sides.
    auto otherOfType = other->streamsOfType(type);
    if (chosen->streamsOfType(type).size() == 1 && otherOfType.size() == 1) return otherOfType.front()->id;
    // Rule 2: the same embedded layout.
    if (ref->index != -1) {
        auto mine = chosen->embeddedStreams();
        auto theirs = other->embeddedStreams();
        if (mine.size() == theirs.size()) {
            std::map<int, std::shared_ptr<MediaStream>> byIndex;
            for (auto& s : theirs) byIndex[s->index] = s;
            bool same = true;
            for (auto& s : mine) {
                auto it = byIndex.find(s->index);
                same = same && it != byIndex.end() && it->second->stream_type_id == s->stream_type_id;
            }
            auto it = byIndex.find(ref->index);
            if (same && it != byIndex.end()) return it->second->id;
        }
    }
    // Rule 3: audio in the same language, closest channel count at or above.
    if (type == 2 && !ref->language.empty()) {
        std::shared_ptr<MediaStream> best, most;
        int bestDiff = 0;
        for (auto& s : other->streamsOfTypeWithLanguage(2, ref->language)) {
            const int diff = s->channels - ref->channels;
            if (diff >= 0 && (!best || diff < bestDiff)) {
                best = s;
                bestDiff = diff;
            }
            if (!most || s->channels > most->channels) most = s;
        }
        if (best) return best->id;
        if (most) return most->id;
    }
    // Rule 4: subtitles in the same language with the same forced flag, text before bitmap.
    if (type == 3 && !ref->language.empty()) {
        std::shared_ptr<MediaStream> bitmap;
        for (auto& s : other->streamsOfTypeWithLanguage(3, ref->language)) {
            if (s->forced != ref->forced) continue;
            if (!isBitmapSubtitleCodec(s->codec)) return s->id;
            if (!bitmap) bitmap = s;
        }
        if (bitmap) return bitmap->id;
    }
    // Rule 5: external streams by position.
    if (ref->index == -1) {
        auto mine = chosen->externalStreamsOfType(type);
        auto theirs = other->externalStreamsOfType(type);
        if (mine.size() == theirs.size()) {
            for (std::size_t i = 0; i < mine.size(); ++i)
                if (mine[i] == ref && theirs[i]->forced == ref->forced) return theirs[i]->id;
        }
    }
    logMessage(LOG_LEVEL_DEBUG, "Unable to find similar %s stream for part %d", streamTypeName(type).c_str(), other->id);
    return -1;
}

void selectSimilarStreamForPart(Database& db, int accountId, const std::shared_ptr<MediaPart>& chosenPart,
                                const std::shared_ptr<MediaStream>& reference, int streamKind,
                                const std::shared_ptr<MediaPart>& otherPart) {
    int streamId = -1;
    if (reference) {
        streamId = findSimilarStream(chosenPart, reference, otherPart);
        if (streamId == -1) return;
    }
    // Read under the lock of the save, which writes the whole row: the part's other choice,
    // saved meanwhile by another request, stays.
    DATABASE_TRANSACTION_BEGIN(db)
    auto setting = MediaPartSetting::findOrCreate(db, accountId, otherPart->id);
    if (streamKind == 2)
        setting->selected_audio_stream_id = streamId;
    else
        setting->selected_subtitle_stream_id = streamId;
    logMessage(LOG_LEVEL_DEBUG, "Selecting similar %s stream ID %d for part %d", streamTypeName(streamKind).c_str(), streamId,
               otherPart->id);
    setting->save(db);
    DATABASE_TRANSACTION_END()
}

void selectSimilarStreams(const std::shared_ptr<MediaItem>& mediaItem, const std::shared_ptr<MediaPart>& chosenPart, Database& db,
                          int accountId, bool audioGiven, int audioStreamId, bool subtitleGiven, int subtitleStreamId) {
    auto audioRef = audioGiven && audioStreamId != -1 ? chosenPart->findStreamById(audioStreamId) : nullptr;
    auto subtitleRef = subtitleGiven && subtitleStreamId != -1 ? chosenPart->findStreamById(subtitleStreamId) : nullptr;
    auto both = [&](const std::shared_ptr<MediaPart>& other) {
        if (audioGiven) selectSimilarStreamForPart(db, accountId, chosenPart, audioRef, 2, other);
        if (subtitleGiven) selectSimilarStreamForPart(db, accountId, chosenPart, subtitleRef, 3, other);
    };
    for (auto& part : mediaItem->parts)
        if (part->id != chosenPart->id) both(part);
    auto item = MetadataItem::findWithMedia(db, mediaItem->metadata_item_id, accountId);
    if (!item) return;
    for (auto& media : item->media) {
        if (media->id == chosenPart->media_item_id) continue;
        for (auto& part : media->parts) both(part);
    }
}

}  // namespace vorn::server
