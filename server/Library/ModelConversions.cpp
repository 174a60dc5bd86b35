#include "server/Library/ModelConversions.h"

#include "server/Library/Dir.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"

namespace vorn::server {

namespace modelrows {

std::string aliasedColumns(const std::string& table, const std::vector<std::string>& columns)
{
    std::string out;
    for (const std::string& column : columns) {
        if (!out.empty())
            out += ", ";
        const bool word = column == "index" || column == "default" || column == "order";
        out += table + "." + (word ? "'" + column + "'" : column) + " as '" + table + "_" + column + "'";
    }
    return out;
}

const std::vector<std::string> kMetadataItemColumns = {
    "id", "library_section_id", "parent_id", "metadata_type", "guid", "media_item_count", "title", "title_sort",
    "original_title", "studio", "rating", "rating_count", "tagline", "summary", "content_rating",
    "content_rating_age", "index", "absolute_index", "duration", "user_thumb_url", "user_art_url",
    "user_banner_url", "user_music_url", "user_fields", "tags_genre", "tags_collection", "tags_director",
    "tags_writer", "tags_star", "originally_available_at", "available_at", "expires_at", "refreshed_at", "year",
    "added_at", "created_at", "updated_at", "deleted_at", "tags_country", "extra_data", "hash", "audience_rating",
    "changed_at", "resources_changed_at"};

const std::vector<std::string> kMediaItemColumns = {
    "id", "library_section_id", "section_location_id", "metadata_item_id", "type_id", "width", "height", "size",
    "duration", "bitrate", "container", "video_codec", "audio_codec", "display_aspect_ratio", "frames_per_second",
    "audio_channels", "interlaced", "source", "hints", "display_offset", "settings", "created_at", "updated_at",
    "optimized_for_streaming", "deleted_at", "media_analysis_version", "sample_aspect_ratio", "extra_data"};

const std::vector<std::string> kMediaPartColumns = {"id", "media_item_id", "directory_id", "hash",
                                                    "open_subtitle_hash", "file", "index", "size", "duration",
                                                    "created_at", "updated_at", "deleted_at", "extra_data"};

const std::vector<std::string> kMediaStreamColumns = {
    "id", "stream_type_id", "media_item_id", "media_part_id", "url", "index", "codec", "language",
    "created_at", "updated_at", "channels", "bitrate", "url_index", "default", "forced", "extra_data"};

const std::vector<std::string> kMetadataItemSettingColumns = {
    "id", "account_id", "guid", "rating", "view_offset", "view_count", "last_viewed_at", "created_at",
    "updated_at", "skip_count", "last_skipped_at", "changed_at"};

const std::vector<std::string> kMediaPartSettingColumns = {
    "id", "account_id", "media_part_id", "selected_audio_stream_id", "selected_subtitle_stream_id", "settings",
    "created_at", "updated_at", "changed_at"};

const std::vector<std::string> kMediaItemSettingColumns = {"id", "account_id", "media_item_id", "settings",
                                                           "created_at", "updated_at"};

void readDir(Dir& dir, const RowView& row)
{
    dir.id = row.getInt("directories_id");
    dir.library_section_id = row.getInt("directories_library_section_id");
    dir.parent_directory_id = row.getInt("directories_parent_directory_id");
    dir.path = row.getText("directories_path");
    dir.created_at = row.getTimeRequired("directories_created_at");
    dir.updated_at = row.getTime("directories_updated_at");
    dir.deleted_at = row.getTime("directories_deleted_at");
}

void readMediaStream(MediaStream& s, const RowView& row)
{
    s.id = row.getInt("media_streams_id");
    s.stream_type_id = row.getInt("media_streams_stream_type_id");
    s.media_item_id = row.getInt("media_streams_media_item_id");
    s.media_part_id = row.getInt("media_streams_media_part_id");
    s.url = row.getText("media_streams_url");
    s.index = row.getInt("media_streams_index");
    s.codec = row.getText("media_streams_codec");
    s.language = row.getText("media_streams_language");
    s.created_at = row.getTime("media_streams_created_at");
    s.updated_at = row.getTime("media_streams_updated_at");
    s.channels = row.getInt("media_streams_channels");
    s.bitrate = row.getInt("media_streams_bitrate");
    s.url_index = row.getInt("media_streams_url_index");
    s.isDefault = row.getFlag("media_streams_default");
    s.forced = row.getFlag("media_streams_forced");
    s.extra_data.parse(row.getText("media_streams_extra_data"));
}

void readMediaPartSetting(MediaPartSetting& s, const RowView& row)
{
    s.id = row.getInt("media_part_settings_id");
    s.account_id = row.getInt("media_part_settings_account_id");
    s.media_part_id = row.getInt("media_part_settings_media_part_id");
    s.selected_audio_stream_id = row.getInt("media_part_settings_selected_audio_stream_id");
    s.selected_subtitle_stream_id = row.getInt("media_part_settings_selected_subtitle_stream_id");
    if (row.has("media_part_settings_settings"))
        s.settings = row.getText("media_part_settings_settings");
    if (row.has("media_part_settings_created_at"))
        s.created_at = row.getTime("media_part_settings_created_at");
    if (row.has("media_part_settings_updated_at"))
        s.updated_at = row.getTime("media_part_settings_updated_at");
    if (row.has("media_part_settings_changed_at"))
        s.changed_at = row.getInt64("media_part_settings_changed_at");
}

void readMediaPart(MediaPart& p, const RowView& row)
{
    const int id = row.getInt("media_parts_id");
    if (id != p.id) {
        p.streams.clear();
        p.id = id;
        p.media_item_id = row.getInt("media_parts_media_item_id");
        p.directory_id = row.getInt("media_parts_directory_id");
        p.hash = row.getText("media_parts_hash");
        p.open_subtitle_hash = row.getText("media_parts_open_subtitle_hash");
        p.file = row.getText("media_parts_file");
        p.index = row.getInt("media_parts_index");
        p.size = row.getInt64("media_parts_size");
        p.duration = row.getInt("media_parts_duration");
        p.created_at = row.getTime("media_parts_created_at");
        p.updated_at = row.getTime("media_parts_updated_at");
        p.deleted_at = row.getTime("media_parts_deleted_at");
        p.extra_data.parse(row.getText("media_parts_extra_data"));
    }
    if (row.has("media_streams_id") && !row.isNull("media_streams_id")) {
        const int streamId = row.getInt("media_streams_id");
        if (!p.streams.empty() && p.streams.back()->id == streamId) {
            readMediaStream(*p.streams.back(), row);
        } else {
            auto stream = std::make_shared<MediaStream>();
            readMediaStream(*stream, row);
            p.streams.push_back(stream);
        }
    }
    if (row.has("media_part_settings_id") && !row.isNull("media_part_settings_id")) {
        auto setting = std::make_shared<MediaPartSetting>();
        readMediaPartSetting(*setting, row);
        p.setting = setting;
    }
}

void readMediaItemSetting(MediaItemSetting& s, const RowView& row)
{
    s.id = row.getInt("media_item_settings_id");
    s.account_id = row.getInt("media_item_settings_account_id");
    s.media_item_id = row.getInt("media_item_settings_media_item_id");
    s.settings = row.getText("media_item_settings_settings");
    s.created_at = row.getTime("media_item_settings_created_at");
    s.updated_at = row.getTime("media_item_settings_updated_at");
}

void readMediaItem(MediaItem& m, const RowView& row)
{
    const int id = row.getInt("media_items_id");
    if (id != m.id) {
        m.parts.clear();
        m.id = id;
        m.library_section_id = row.getInt("media_items_library_section_id");
        m.section_location_id = row.getInt("media_items_section_location_id");
        m.metadata_item_id = row.getInt("media_items_metadata_item_id");
        m.type_id = row.getInt("media_items_type_id");
        m.width = row.getInt("media_items_width");
        m.height = row.getInt("media_items_height");
        m.size = row.getInt64("media_items_size");
        m.duration = row.getInt("media_items_duration");
        m.bitrate = row.getInt("media_items_bitrate");
        m.container = row.getText("media_items_container");
        m.video_codec = row.getText("media_items_video_codec");
        m.audio_codec = row.getText("media_items_audio_codec");
        m.display_aspect_ratio = row.getDouble("media_items_display_aspect_ratio");
        m.frames_per_second = row.getDouble("media_items_frames_per_second");
        m.audio_channels = row.getInt("media_items_audio_channels");
        m.interlaced = row.getInt("media_items_interlaced");
        m.source = row.getText("media_items_source");
        m.hints = row.getText("media_items_hints");
        m.display_offset = row.getInt("media_items_display_offset");
        m.settings = row.getText("media_items_settings");
        m.created_at = row.getTime("media_items_created_at");
        m.updated_at = row.getTime("media_items_updated_at");
        m.optimized_for_streaming = row.getInt("media_items_optimized_for_streaming");
        m.deleted_at = row.getTime("media_items_deleted_at");
        m.media_analysis_version = row.getInt("media_items_media_analysis_version", 0);
        m.sample_aspect_ratio = row.getDouble("media_items_sample_aspect_ratio");
        m.extra_data.parse(row.getText("media_items_extra_data"));
    }
    if (row.has("media_parts_id") && !row.isNull("media_parts_id")) {
        const int partId = row.getInt("media_parts_id");
        if (!m.parts.empty() && m.parts.back()->id == partId) {
            readMediaPart(*m.parts.back(), row);
        } else {
            auto part = std::make_shared<MediaPart>();
            readMediaPart(*part, row);
            m.parts.push_back(part);
        }
    }
    if (row.has("media_item_settings_id") && !row.isNull("media_item_settings_id")) {
        auto setting = std::make_shared<MediaItemSetting>();
        readMediaItemSetting(*setting, row);
        m.setting = setting;
    }
}

void readMetadataItemSetting(MetadataItemSetting& s, const RowView& row)
{
    s.id = row.getInt("metadata_item_settings_id");
    s.account_id = row.getInt("metadata_item_settings_account_id");
    s.guid = row.getText("metadata_item_settings_guid");
    s.rating = row.getDouble("metadata_item_settings_rating");
    s.view_offset = row.getInt("metadata_item_settings_view_offset");
    s.view_count = row.getInt("metadata_item_settings_view_count", 0);
    s.last_viewed_at = row.getTime("metadata_item_settings_last_viewed_at");
    s.created_at = row.getTime("metadata_item_settings_created_at");
    s.updated_at = row.getTime("metadata_item_settings_updated_at");
    s.skip_count = row.getInt("metadata_item_settings_skip_count", 0);
    s.last_skipped_at = row.getTime("metadata_item_settings_last_skipped_at");
    s.changed_at = row.getInt64("metadata_item_settings_changed_at");
}

namespace {

void readJoined(MetadataItem::Joined& j, const RowView& row, const std::string& prefix)
{
    auto text = [&](const char* column, std::string& target) {
        if (row.has(prefix + column))
            target = row.getText(prefix + column);
    };
    text("title", j.title);
    text("summary", j.summary);
    text("user_thumb_url", j.thumb);
    text("user_art_url", j.art);
    text("user_music_url", j.music);
    text("studio", j.studio);
    text("content_rating", j.contentRating);
    if (row.has(prefix + "id"))
        j.id = row.getInt(prefix + "id");
    if (row.has(prefix + "year"))
        j.year = row.getInt(prefix + "year");
    if (row.has(prefix + "index"))
        j.index = row.getInt(prefix + "index");
    if (row.has(prefix + "added_at"))
        j.addedAt = row.getTime(prefix + "added_at");
    if (row.has(prefix + "updated_at"))
        j.updatedAt = row.getTime(prefix + "updated_at");
}

} // namespace

void readMetadataItem(MetadataItem& m, const RowView& row)
{
    const int id = row.getInt("metadata_items_id");
    if (id != m.id) {
        m.media.clear();
        m.setting.reset();
    }
    m.id = id;
    m.library_section_id = row.getInt("metadata_items_library_section_id");
    m.parent_id = row.getInt("metadata_items_parent_id");
    m.metadata_type = row.getInt("metadata_items_metadata_type");
    m.guid = row.getText("metadata_items_guid");
    m.media_item_count = row.getInt("metadata_items_media_item_count");
    m.title = row.getText("metadata_items_title");
    m.title_sort = row.getText("metadata_items_title_sort");
    m.original_title = row.getText("metadata_items_original_title");
    m.studio = row.getText("metadata_items_studio");
    m.rating = row.getDouble("metadata_items_rating");
    m.rating_count = row.getInt("metadata_items_rating_count");
    m.tagline = row.getText("metadata_items_tagline");
    m.summary = row.getText("metadata_items_summary");
    m.content_rating = row.getText("metadata_items_content_rating");
    m.content_rating_age = row.getInt("metadata_items_content_rating_age");
    m.index = row.getInt("metadata_items_index");
    m.absolute_index = row.getInt("metadata_items_absolute_index");
    m.duration = row.getInt("metadata_items_duration");
    m.user_thumb_url = row.getText("metadata_items_user_thumb_url");
    m.user_art_url = row.getText("metadata_items_user_art_url");
    m.user_banner_url = row.getText("metadata_items_user_banner_url");
    m.user_music_url = row.getText("metadata_items_user_music_url");
    m.user_fields = row.getText("metadata_items_user_fields");
    m.tags_genre = row.getText("metadata_items_tags_genre");
    m.tags_collection = row.getText("metadata_items_tags_collection");
    m.tags_director = row.getText("metadata_items_tags_director");
    m.tags_writer = row.getText("metadata_items_tags_writer");
    m.tags_star = row.getText("metadata_items_tags_star");
    m.originally_available_at = row.getTime("metadata_items_originally_available_at");
    m.available_at = row.getTime("metadata_items_available_at");
    m.expires_at = row.getTime("metadata_items_expires_at");
    m.refreshed_at = row.getTime("metadata_items_refreshed_at");
    m.year = row.getInt("metadata_items_year");
    m.added_at = row.getTime("metadata_items_added_at");
    m.created_at = row.getTime("metadata_items_created_at");
    m.updated_at = row.getTime("metadata_items_updated_at");
    m.deleted_at = row.getTime("metadata_items_deleted_at");
    m.tags_country = row.getText("metadata_items_tags_country");
    m.extra_data.parse(row.getText("metadata_items_extra_data"));
    m.hash = row.getText("metadata_items_hash");
    m.audience_rating = row.getDouble("metadata_items_audience_rating");
    m.changed_at = row.getInt64("metadata_items_changed_at");
    m.resources_changed_at = row.getInt64("metadata_items_resources_changed_at");

    readJoined(m.parent, row, "metadata_items_parents_");
    readJoined(m.grandparent, row, "metadata_items_grandparents_");
    if (row.has("metadata_items_play_queue_generators_id"))
        m.play_queue_generator_id = row.getInt("metadata_items_play_queue_generators_id");
    if (row.has("metadata_relations_metadata_item_id"))
        m.attributes["itemID"] = row.getText("metadata_relations_metadata_item_id");

    if (row.has("media_items_id") && !row.isNull("media_items_id")) {
        const int mediaId = row.getInt("media_items_id");
        if (!m.media.empty() && m.media.back()->id == mediaId) {
            readMediaItem(*m.media.back(), row);
        } else {
            auto media = std::make_shared<MediaItem>();
            readMediaItem(*media, row);
            m.media.push_back(media);
        }
    }
    if (row.has("metadata_item_settings_id") && !row.isNull("metadata_item_settings_id")) {
        auto setting = std::make_shared<MetadataItemSetting>();
        readMetadataItemSetting(*setting, row);
        m.setting = setting;
    }
}

void readTag(Tag& t, const RowView& row)
{
    t.id = row.getInt("tags_id");
    t.metadata_item_id = row.getInt("tags_metadata_item_id");
    t.tag = row.getText("tags_tag");
    t.tag_type = row.getInt("tags_tag_type");
    t.tag_value = row.getInt("tags_tag_value");
    t.user_thumb_url = row.getText("tags_user_thumb_url");
    t.user_art_url = row.getText("tags_user_art_url");
    t.user_music_url = row.getText("tags_user_music_url");
    t.created_at = row.getTime("tags_created_at");
    t.updated_at = row.getTime("tags_updated_at");
}

void readTagging(Tagging& t, const RowView& row)
{
    t.id = row.getInt("taggings_id");
    t.metadata_item_id = row.getInt("taggings_metadata_item_id");
    t.tag_id = row.getInt("taggings_tag_id");
    t.index = row.getInt("taggings_index");
    t.text = row.getText("taggings_text");
    t.time_offset = row.getInt("taggings_time_offset");
    t.end_time_offset = row.getInt("taggings_end_time_offset");
    t.thumb_url = row.getText("taggings_thumb_url");
    t.created_at = row.getTime("taggings_created_at");
    t.extra_data.parse(row.getText("taggings_extra_data"));
}

void writeMetadataItem(const MetadataItem& m, NamedParams& p)
{
    const std::string x = "metadata_items_";
    p.intOrNull(x + "id", m.id);
    p.intValue(x + "library_section_id", m.library_section_id, m.library_section_id == -1);
    p.intOrNull(x + "parent_id", m.parent_id);
    p.intOrNull(x + "metadata_type", m.metadata_type);
    p.text(x + "guid", m.guid);
    p.text(x + "hash", m.hash);
    p.intValue(x + "media_item_count", m.media_item_count, m.media_item_count < 0);
    p.text(x + "title", m.title);
    p.text(x + "title_sort", m.title_sort);
    p.text(x + "original_title", m.original_title);
    p.text(x + "studio", m.studio);
    p.doubleValue(x + "rating", m.rating, m.rating <= 0.0);
    p.doubleValue(x + "audience_rating", m.audience_rating, m.audience_rating <= 0.0);
    p.intOrNull(x + "rating_count", m.rating_count);
    p.text(x + "tagline", m.tagline);
    p.text(x + "summary", m.summary);
    p.text(x + "content_rating", m.content_rating);
    p.intOrNull(x + "content_rating_age", m.content_rating_age);
    p.intValue(x + "index", m.index);
    p.intOrNull(x + "absolute_index", m.absolute_index);
    p.intOrNull(x + "duration", m.duration);
    p.text(x + "user_thumb_url", m.user_thumb_url);
    p.text(x + "user_art_url", m.user_art_url);
    p.text(x + "user_banner_url", m.user_banner_url);
    p.text(x + "user_music_url", m.user_music_url);
    p.text(x + "user_fields", m.user_fields);
    p.text(x + "tags_genre", m.tags_genre);
    p.text(x + "tags_collection", m.tags_collection);
    p.text(x + "tags_director", m.tags_director);
    p.text(x + "tags_writer", m.tags_writer);
    p.text(x + "tags_star", m.tags_star);
    p.time(x + "originally_available_at", m.originally_available_at);
    p.time(x + "available_at", m.available_at);
    p.time(x + "expires_at", m.expires_at);
    p.time(x + "refreshed_at", m.refreshed_at);
    p.intOrNull(x + "year", m.year);
    p.time(x + "added_at", m.added_at);
    p.time(x + "created_at", m.created_at);
    p.time(x + "updated_at", m.updated_at);
    p.time(x + "deleted_at", m.deleted_at);
    p.int64Value(x + "changed_at", m.changed_at, m.changed_at < 0);
    p.int64Value(x + "resources_changed_at", m.resources_changed_at, m.resources_changed_at < 0);
    p.text(x + "tags_country", m.tags_country);
    p.text(x + "extra_data", m.extra_data.serialize());
}

void writeMediaPart(const MediaPart& m, NamedParams& p)
{
    const std::string x = "media_parts_";
    p.intOrNull(x + "id", m.id);
    p.intOrNull(x + "media_item_id", m.media_item_id);
    p.intOrNull(x + "directory_id", m.directory_id);
    p.text(x + "hash", m.hash);
    p.text(x + "open_subtitle_hash", m.open_subtitle_hash);
    p.text(x + "file", m.file);
    p.intOrNull(x + "index", m.index);
    p.int64OrNull(x + "size", m.size);
    p.intOrNull(x + "duration", m.duration);
    p.time(x + "created_at", m.created_at);
    p.time(x + "updated_at", m.updated_at);
    p.time(x + "deleted_at", m.deleted_at);
    p.text(x + "extra_data", m.extra_data.serialize());
}

} // namespace modelrows

} // namespace vorn::server
