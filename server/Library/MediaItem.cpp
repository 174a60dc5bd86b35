#include "server/Library/MediaItem.h"

#include <cmath>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelSettings.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

using namespace modelrows;

namespace {

std::string itemSelect() { return aliasedColumns("media_items", kMediaItemColumns); }

}  // namespace

std::string MediaItem::resolutionLabel(int width, int height) {
    if (width < 1 || height < 1) return "";
    const long long p = static_cast<long long>(width) * height;
    if (p > 20000000) return "8k";
    if (p > 6000000) return "4k";
    if (p > 4000000) return "2.7k";
    if (p > 2100000) return "2k";
    if (p > 1500000) return "1080";
    if (p > 590000) return "720";
    if (p > 400000) return "576";
    if (p > 300000) return "480";
    return "sd";
}

void MediaItem::pixelRangeForResolution(const std::string& label, int& low, int& high) {
    static const struct {
        const char* label;
        int low, high;
    } kRanges[] = {{"8k", 20000000, -1},       {"4k", 6000000, 20000000}, {"2.7k", 4000000, 6000000}, {"2k", 2100000, 4000000},
                   {"1080", 1500000, 2100000}, {"720", 590000, 1500000},  {"576", 400000, 590000},    {"480", 300000, 400000}};
    low = -1;
    high = 300000;
    for (const auto& r : kRanges) {
        if (label == r.label) {
            low = r.low;
            high = r.high;
        }
    }
}

std::string MediaItem::frameRateLabel(double f) {
    if (f > 23 && f < 24.5) return "24p";
    if (f > 29 && f < 31) return "NTSC";
    if (f > 59 && f < 61) return "60p";
    if (f > 24 && f < 26) return "PAL";
    return "";
}

std::string MediaItem::aspectRatioLabel(double r) {
    if (r < 1.5) return "1.33";
    if (r < static_cast<double>(1.72f)) return "1.66";
    if (r < static_cast<double>(1.815f)) return "1.78";
    if (r < static_cast<double>(2.025f)) return "1.85";
    if (r < static_cast<double>(2.275f)) return "2.20";
    return "2.35";
}

std::string MediaItem::containerLabel() const {
    if (container == "matroska,webm") return "mkv";
    if (container == "mov,mp4,m4a,3gp,3g2,mj2") {
        const bool mp4 = !parts.empty() && parts.front()->file.size() >= 4 &&
                         parts.front()->file.compare(parts.front()->file.size() - 4, 4, ".mp4") == 0;
        return mp4 ? "mp4" : "mov";
    }
    return container;
}

std::vector<std::shared_ptr<MediaItem>> MediaItem::findWithPartsInSection(Database& db, int sectionId) {
    std::vector<std::shared_ptr<MediaItem>> out;
    MediaItem prototype;
    Binds binds;
    binds.add(sectionId);
    fetchAllWithTiming(db,
                       " select " + itemSelect() + ", " + aliasedColumns("media_parts", kMediaPartColumns) +
                           " from media_items  join media_parts on media_parts.media_item_id=media_items.id  where "
                           "library_section_id=?",
                       binds, out, prototype, readMediaItem);
    return out;
}

void MediaItem::findDeletedInSection(Database& db, std::vector<std::shared_ptr<MediaItem>>& list, int sectionId) {
    MediaItem prototype;
    Binds binds;
    binds.add(sectionId);
    fetchAllWithTiming(db, "select " + itemSelect() + " from media_items where deleted_at is not null and library_section_id=?", binds,
                       list, prototype, readMediaItem);
}

std::shared_ptr<MediaItem> MediaItem::Find(Database& db, int id) {
    try {
        std::vector<std::shared_ptr<MediaItem>> out;
        MediaItem prototype;
        Binds binds;
        binds.add(id);
        fetchAllWithTiming(db,
                           "select " + itemSelect() + "," + aliasedColumns("media_parts", kMediaPartColumns) + ", " +
                               aliasedColumns("media_streams", kMediaStreamColumns) +
                               " from media_items join media_parts on media_parts.media_item_id=media_items.id left "
                               "join media_streams on media_streams.media_item_id=media_items.id where media_items.id=?",
                           binds, out, prototype, readMediaItem);
        return out.empty() ? nullptr : out.front();
    } catch (const soci::soci_error& error) {
        logMessage(LOG_LEVEL_ERROR, "Error in MediaItem::Find - %s", error.what());
        return nullptr;
    }
}

void MediaItem::destroy(Database& db, int id) {
    int survivor = -1;
    int section = -1;
    int type = -1;
    DATABASE_TRANSACTION_BEGIN(db)
    logMessage(LOG_LEVEL_DEBUG, "Deleting media item %d.", id);
    MediaItem record;
    Binds binds;
    binds.add(id);
    fetchOne(db, "select " + itemSelect() + " from media_items where id=?", binds, record, readMediaItem);
    if (record.metadata_item_id >= 1) {
        int m = record.metadata_item_id;
        db.session() << "update metadata_items set media_item_count=media_item_count-1 where id=?", soci::use(m);
        soci::indicator ind = soci::i_null;
        int value = -1;
        db.session() << "select metadata_type from metadata_items where id=?", soci::use(m), soci::into(value, ind);
        type = db.session().got_data() && ind == soci::i_ok ? value : -1;
        int count = 0;
        ind = soci::i_null;
        db.session() << "select media_item_count from metadata_items where id=?", soci::use(m), soci::into(count, ind);
        if (!db.session().got_data()) {
            count = 0;
        } else if (ind != soci::i_ok) {
            // Items saved without a count store none: the media left beside this one decide,
            // so that an item keeps its other versions' metadata.
            db.session() << "select count(*) from media_items where metadata_item_id=? and id!=?", soci::use(m), soci::use(id),
                soci::into(count);
        }
        logMessage(LOG_LEVEL_DEBUG, "Was connected to metadata item %d, count is now %d.", m, count);
        if (count == 0) {
            MetadataItem::destroy(db, m);
        } else {
            survivor = m;
            section = record.library_section_id;
        }
    }
    db.session() << "delete from media_items where id=?", soci::use(id);
    db.session() << "delete from media_parts where media_item_id=?", soci::use(id);
    db.session() << "delete from media_streams where media_item_id=?", soci::use(id);
    DATABASE_TRANSACTION_END()
    if (survivor == -1) return;
    MetadataItem::updateDeletionState(db, survivor, "media_items where metadata_item_id");
    LibraryTimeline::notifyItemChange(section, survivor, type, 3, "loading", "", -1, -1);
    LibraryTimeline::notifyItemChange(section, survivor, type, 5, "idle", "", -1, -1);
}

void MediaItem::deleteIndexFiles(Database& db) {
    for (auto& part : parts) part->deleteIndexFile(db);
}

void MediaItem::serialize(const std::shared_ptr<SerializationFormatter>& f) {
    f->openElement("Media");
    for (const auto& [name, value] : attributes) f->writeAttribute(name, f->formatString(value));
    serializeContent(f);
    f->beginChildren();
    for (auto& part : parts) {
        part->mediaItem = this;
        part->serialize(f);
    }
    f->closeElement("Media");
}

void MediaItem::serializeContent(const std::shared_ptr<SerializationFormatter>& f) {
    writeFieldAttribute(f, "id", f->formatInt(id));
    if (duration >= 0) writeFieldAttribute(f, "duration", f->formatInt(duration));
    if (bitrate >= 1) writeFieldAttribute(f, "bitrate", f->formatInt(static_cast<int>(std::lround(bitrate / 1000.0))));
    if (display_aspect_ratio > 0) {
        writeFieldAttribute(f, "width", f->formatInt(width));
        writeFieldAttribute(f, "height", f->formatInt(height));
        writeFieldAttribute(f, "aspectRatio", f->formatString(aspectRatioLabel(display_aspect_ratio)));
    }
    if (audio_channels >= 0) writeFieldAttribute(f, "audioChannels", f->formatInt(audio_channels));
    const SerializationRequest& request = f->request();
    if (!audio_codec.empty())
        writeFieldAttribute(f, "audioCodec", f->formatString(request.mediaLinkAddress().empty() ? audio_codec : "mp3"));
    if (!video_codec.empty()) writeFieldAttribute(f, "videoCodec", f->formatString(video_codec));
    const std::string label = containerLabel();
    if (!label.empty()) writeFieldAttribute(f, "container", f->formatString(label));
    const std::string rate = frameRateLabel(frames_per_second);
    if (!rate.empty()) writeFieldAttribute(f, "videoFrameRate", f->formatString(rate));
    if (optimized_for_streaming >= 0) writeFieldAttribute(f, "optimizedForStreaming", f->formatInt(optimized_for_streaming));
    const std::string platform = request.clientPlatformName();
    const bool playable = (platform == "iOS" || platform == "Android") && label == "mov" && video_codec == "h264" &&
                          (audio_codec == "aac" || audio_codec == "mp3") && audio_channels == 2 && optimized_for_streaming != 0 &&
                          request.clientOffersProtocol("http-mp4-streaming");
    if (playable) writeFieldAttribute(f, "playable", f->formatInt(1));
    if (display_offset >= 1) writeFieldAttribute(f, "displayOffset", f->formatInt(display_offset));
    extra_data.writeAttributes(f, true);
    if (deleted_at.tm_year != 0) {
        std::tm copy = deleted_at;
        writeFieldAttribute(f, "deletedAt", f->formatString(std::to_string(static_cast<long long>(mktime(&copy)))));
    }
    if (!parts.empty() && parts.front()->extra_data.get("at", "key").rfind("/services/iva/", 0) == 0)
        writeFieldAttribute(f, "premium", f->formatString("1"));
}

}  // namespace vorn::server
