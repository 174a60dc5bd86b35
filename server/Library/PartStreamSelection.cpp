/*
 * Turns the stream ids in a request's parameters into the audio and subtitle choice held by one
 * part's setting. Each id is parsed, checked against the part's rows in media_streams and written
 * to the setting only once it passes; the first id that fails ends the work. Nothing is stored in
 * the database here.
 */
#include "server/Library/PartStreamSelection.h"

#include <soci/soci.h>

#include <stdexcept>

#include "server/Library/ModelSettings.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// An empty value gives whenEmpty, so each parameter has its own default: -1 for audio, 0 for
// subtitles.
int streamIdParameter(const std::string& value, int whenEmpty) {
    if (value.empty()) return whenEmpty;
    int id = 0;
    if (!tryParseInt32(value, id)) throw std::invalid_argument("Not a stream id: " + value);
    return id;
}

}  // namespace

bool streamBelongsToPart(Database& db, int partId, int streamId, int streamType) {
    if (streamId == -1) return true;
    int found = 0;
    db.session() << "select count(*) from media_streams where media_part_id=? and media_streams.id=? and media_streams.stream_type_id=?",
        soci::use(partId), soci::use(streamId), soci::use(streamType), soci::into(found);
    return found > 0;
}

bool selectPartStreams(MediaPartSetting& setting, Database& db, const std::map<std::string, std::string>& parameters) {
    // The map is ordered, so the audio choice is always made before the subtitle one.
    for (const auto& [name, value] : parameters) {
        if (name == "audioStreamID") {
            const int id = streamIdParameter(value, -1);
            if (!streamBelongsToPart(db, setting.media_part_id, id, kAudioStreamType)) return false;
            setting.selected_audio_stream_id = id;
            logMessage(LOG_LEVEL_DEBUG, "Selecting audio stream %d for part %d", id, setting.media_part_id);
        } else if (name == "subtitleStreamID") {
            const int id = streamIdParameter(value, 0);
            // 0 has no row to look up, so it skips the check; -1 passes inside streamBelongsToPart
            // and is kept as no choice.
            if (id != 0 && !streamBelongsToPart(db, setting.media_part_id, id, kSubtitleStreamType)) return false;
            setting.selected_subtitle_stream_id = id;
            logMessage(LOG_LEVEL_DEBUG, "Selecting subtitle stream %d for part %d", id, setting.media_part_id);
        }
    }
    return true;
}

}  // namespace vorn::server
