#include "server/Library/ModelConversions.h"

#include <algorithm>

#include "server/Library/Dir.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"

namespace vorn::server {

namespace modelrows {

std::string aliasedColumns(const std::string& table, const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& column : columns) {
        if (!out.empty()) out += ", ";
        out += table + "." + quotedColumn(column) + " as '" + table + "_" + column + "'";
    }
    return out;
}

std::string quotedColumn(const std::string& column) {
    const bool word = column == "index" || column == "default" || column == "order";
    return word ? "'" + column + "'" : column;
}

std::string insertStatement(const std::string& table, const std::vector<std::string>& columns) {
    std::string names, values;
    for (const std::string& c : columns) {
        if (c == "id") continue;
        names += (names.empty() ? "" : ",") + quotedColumn(c);
        values += (values.empty() ? ":" : ",:") + table + "_" + c;
    }
    return "insert into " + table + " (" + names + ") values (" + values + ")";
}

std::string updateStatement(const std::string& table, const std::vector<std::string>& columns) {
    std::string sets;
    for (const std::string& c : columns) {
        if (c == "id") continue;
        sets += (sets.empty() ? "" : ",") + quotedColumn(c) + "=:" + table + "_" + c;
    }
    return "update " + table + " set " + sets + " where id=:" + table + "_id";
}

// Numbers not marked otherwise go in as NULL at 0 or less and read a NULL as -1.

const RowTable<Dir> kDirTable{"directories",
                              {{"id", &Dir::id},
                               {"library_section_id", &Dir::library_section_id},
                               {"parent_directory_id", &Dir::parent_directory_id},
                               {"path", &Dir::path},
                               {.name = "created_at", .member = &Dir::created_at, .read = ReadRule::NotNull},
                               {"updated_at", &Dir::updated_at},
                               {"deleted_at", &Dir::deleted_at}}};

const RowTable<MetadataItem> kMetadataItemTable{"metadata_items",
                                                {{"id", &MetadataItem::id},
                                                 {"library_section_id", &MetadataItem::library_section_id, WriteNull::MinusOne},
                                                 {"parent_id", &MetadataItem::parent_id},
                                                 {"metadata_type", &MetadataItem::metadata_type},
                                                 {"guid", &MetadataItem::guid},
                                                 {"media_item_count", &MetadataItem::media_item_count, WriteNull::BelowZero},
                                                 {"title", &MetadataItem::title},
                                                 {"title_sort", &MetadataItem::title_sort},
                                                 {"original_title", &MetadataItem::original_title},
                                                 {"studio", &MetadataItem::studio},
                                                 {"rating", &MetadataItem::rating},
                                                 {"rating_count", &MetadataItem::rating_count},
                                                 {"tagline", &MetadataItem::tagline},
                                                 {"summary", &MetadataItem::summary},
                                                 {"content_rating", &MetadataItem::content_rating},
                                                 {"content_rating_age", &MetadataItem::content_rating_age},
                                                 {"index", &MetadataItem::index, WriteNull::Never},
                                                 {"absolute_index", &MetadataItem::absolute_index},
                                                 {"duration", &MetadataItem::duration},
                                                 {"user_thumb_url", &MetadataItem::user_thumb_url},
                                                 {"user_art_url", &MetadataItem::user_art_url},
                                                 {"user_banner_url", &MetadataItem::user_banner_url},
                                                 {"user_music_url", &MetadataItem::user_music_url},
                                                 {"user_fields", &MetadataItem::user_fields},
                                                 {"tags_genre", &MetadataItem::tags_genre},
                                                 {"tags_collection", &MetadataItem::tags_collection},
                                                 {"tags_director", &MetadataItem::tags_director},
                                                 {"tags_writer", &MetadataItem::tags_writer},
                                                 {"tags_star", &MetadataItem::tags_star},
                                                 {"originally_available_at", &MetadataItem::originally_available_at},
                                                 {"available_at", &MetadataItem::available_at},
                                                 {"expires_at", &MetadataItem::expires_at},
                                                 {"refreshed_at", &MetadataItem::refreshed_at},
                                                 {"year", &MetadataItem::year},
                                                 {"added_at", &MetadataItem::added_at},
                                                 {"created_at", &MetadataItem::created_at},
                                                 {"updated_at", &MetadataItem::updated_at},
                                                 {"deleted_at", &MetadataItem::deleted_at},
                                                 {"tags_country", &MetadataItem::tags_country},
                                                 {"extra_data", &MetadataItem::extra_data},
                                                 {"hash", &MetadataItem::hash},
                                                 {"audience_rating", &MetadataItem::audience_rating},
                                                 {"changed_at", &MetadataItem::changed_at, WriteNull::BelowZero},
                                                 {"resources_changed_at", &MetadataItem::resources_changed_at, WriteNull::BelowZero}}};

const RowTable<MediaItem> kMediaItemTable{
    "media_items",
    {{"id", &MediaItem::id},
     {"library_section_id", &MediaItem::library_section_id},
     {"section_location_id", &MediaItem::section_location_id},
     {"metadata_item_id", &MediaItem::metadata_item_id},
     {"type_id", &MediaItem::type_id},
     {"width", &MediaItem::width},
     {"height", &MediaItem::height},
     {"size", &MediaItem::size},
     {"duration", &MediaItem::duration},
     {"bitrate", &MediaItem::bitrate},
     {"container", &MediaItem::container},
     {"video_codec", &MediaItem::video_codec},
     {"audio_codec", &MediaItem::audio_codec},
     {"display_aspect_ratio", &MediaItem::display_aspect_ratio},
     {"frames_per_second", &MediaItem::frames_per_second},
     {"audio_channels", &MediaItem::audio_channels},
     {"interlaced", &MediaItem::interlaced},
     {"source", &MediaItem::source},
     {"hints", &MediaItem::hints},
     {"display_offset", &MediaItem::display_offset},
     {"settings", &MediaItem::settings},
     {"created_at", &MediaItem::created_at},
     {"updated_at", &MediaItem::updated_at},
     {"optimized_for_streaming", &MediaItem::optimized_for_streaming},
     {"deleted_at", &MediaItem::deleted_at},
     {.name = "media_analysis_version", .member = &MediaItem::media_analysis_version, .read = ReadRule::NullAsZero},
     {"sample_aspect_ratio", &MediaItem::sample_aspect_ratio},
     {"extra_data", &MediaItem::extra_data}}};

const RowTable<MediaPart> kMediaPartTable{"media_parts",
                                          {{"id", &MediaPart::id},
                                           {"media_item_id", &MediaPart::media_item_id},
                                           {"directory_id", &MediaPart::directory_id},
                                           {"hash", &MediaPart::hash},
                                           {"open_subtitle_hash", &MediaPart::open_subtitle_hash},
                                           {"file", &MediaPart::file},
                                           {"index", &MediaPart::index},
                                           {"size", &MediaPart::size},
                                           {"duration", &MediaPart::duration},
                                           {"created_at", &MediaPart::created_at},
                                           {"updated_at", &MediaPart::updated_at},
                                           {"deleted_at", &MediaPart::deleted_at},
                                           {"extra_data", &MediaPart::extra_data}}};

const RowTable<MediaStream> kMediaStreamTable{"media_streams",
                                              {{"id", &MediaStream::id},
                                               {"stream_type_id", &MediaStream::stream_type_id},
                                               {"media_item_id", &MediaStream::media_item_id},
                                               {"media_part_id", &MediaStream::media_part_id},
                                               {"url", &MediaStream::url},
                                               {"index", &MediaStream::index},
                                               {"codec", &MediaStream::codec},
                                               {"language", &MediaStream::language},
                                               {"created_at", &MediaStream::created_at},
                                               {"updated_at", &MediaStream::updated_at},
                                               {"channels", &MediaStream::channels},
                                               {"bitrate", &MediaStream::bitrate},
                                               {"url_index", &MediaStream::url_index},
                                               {"default", &MediaStream::isDefault},
                                               {"forced", &MediaStream::forced},
                                               {"extra_data", &MediaStream::extra_data}}};

const RowTable<MetadataItemSetting> kMetadataItemSettingTable{
    "metadata_item_settings",
    {{"id", &MetadataItemSetting::id},
     // Account 0 is the account of a request that names none: stored as 0, not NULL, so that
     // its reads ("account_id=0") find what it wrote. A rating of 0 is a rating too.
     {"account_id", &MetadataItemSetting::account_id, WriteNull::BelowZero},
     {"guid", &MetadataItemSetting::guid},
     {"rating", &MetadataItemSetting::rating, WriteNull::BelowZero},
     {"view_offset", &MetadataItemSetting::view_offset},
     {"view_count", &MetadataItemSetting::view_count, WriteNull::BelowZero, ReadRule::NullAsZero},
     {"last_viewed_at", &MetadataItemSetting::last_viewed_at},
     {"created_at", &MetadataItemSetting::created_at},
     {"updated_at", &MetadataItemSetting::updated_at},
     {"skip_count", &MetadataItemSetting::skip_count, WriteNull::BelowZero, ReadRule::NullAsZero},
     {"last_skipped_at", &MetadataItemSetting::last_skipped_at},
     {"changed_at", &MetadataItemSetting::changed_at, WriteNull::BelowZero}}};

// A stream id of -1 means "none chosen" and is stored as such, unlike the 0-or-less rule of
// ids. The account is always stored as it is: a request that names no account acts for account
// 0, and a NULL there would never match its own choice again. The columns after the chosen
// streams are read only when the select carries them.
const RowTable<MediaPartSetting> kMediaPartSettingTable{
    "media_part_settings",
    {{"id", &MediaPartSetting::id},
     {"account_id", &MediaPartSetting::account_id, WriteNull::Never},
     {"media_part_id", &MediaPartSetting::media_part_id},
     {"selected_audio_stream_id", &MediaPartSetting::selected_audio_stream_id, WriteNull::Never},
     {"selected_subtitle_stream_id", &MediaPartSetting::selected_subtitle_stream_id, WriteNull::Never},
     {.name = "settings", .member = &MediaPartSetting::settings, .read = ReadRule::IfSelected},
     {.name = "created_at", .member = &MediaPartSetting::created_at, .read = ReadRule::IfSelected},
     {.name = "updated_at", .member = &MediaPartSetting::updated_at, .read = ReadRule::IfSelected},
     {"changed_at", &MediaPartSetting::changed_at, WriteNull::BelowZero, ReadRule::IfSelected}}};

const RowTable<MediaItemSetting> kMediaItemSettingTable{"media_item_settings",
                                                        {{"id", &MediaItemSetting::id},
                                                         {"account_id", &MediaItemSetting::account_id},
                                                         {"media_item_id", &MediaItemSetting::media_item_id},
                                                         {"settings", &MediaItemSetting::settings},
                                                         {"created_at", &MediaItemSetting::created_at},
                                                         {"updated_at", &MediaItemSetting::updated_at}}};

const RowTable<Tag> kTagTable{"tags",
                              {{"id", &Tag::id},
                               {"metadata_item_id", &Tag::metadata_item_id},
                               {"tag", &Tag::tag},
                               {"tag_type", &Tag::tag_type, WriteNull::BelowZero},
                               {"tag_value", &Tag::tag_value},
                               {"user_thumb_url", &Tag::user_thumb_url},
                               {"user_art_url", &Tag::user_art_url},
                               {"user_music_url", &Tag::user_music_url},
                               {"created_at", &Tag::created_at},
                               {"updated_at", &Tag::updated_at}}};

const RowTable<Tagging> kTaggingTable{"taggings",
                                      {{"id", &Tagging::id},
                                       {"metadata_item_id", &Tagging::metadata_item_id},
                                       {"tag_id", &Tagging::tag_id},
                                       {"index", &Tagging::index, WriteNull::BelowZero},
                                       {"text", &Tagging::text},
                                       {"time_offset", &Tagging::time_offset, WriteNull::BelowZero},
                                       {"end_time_offset", &Tagging::end_time_offset, WriteNull::BelowZero},
                                       {"thumb_url", &Tagging::thumb_url},
                                       {"created_at", &Tagging::created_at},
                                       {"extra_data", &Tagging::extra_data}}};

const RowTable<LibrarySection> kLibrarySectionTable{"library_sections",
                                                    {{"id", &LibrarySection::id},
                                                     {"library_id", &LibrarySection::library_id},
                                                     {"name", &LibrarySection::name},
                                                     {"name_sort", &LibrarySection::name_sort},
                                                     {"section_type", &LibrarySection::section_type},
                                                     {"language", &LibrarySection::language},
                                                     {"agent", &LibrarySection::agent},
                                                     {"scanner", &LibrarySection::scanner},
                                                     {"user_thumb_url", &LibrarySection::user_thumb_url},
                                                     {"user_art_url", &LibrarySection::user_art_url},
                                                     {"user_theme_music_url", &LibrarySection::user_theme_music_url},
                                                     {"created_at", &LibrarySection::created_at},
                                                     {"updated_at", &LibrarySection::updated_at},
                                                     {"scanned_at", &LibrarySection::scanned_at},
                                                     {"user_fields", &LibrarySection::user_fields},
                                                     {"query_xml", &LibrarySection::query_xml},
                                                     {"query_type", &LibrarySection::query_type},
                                                     {"uuid", &LibrarySection::uuid},
                                                     {"changed_at", &LibrarySection::changed_at, WriteNull::BelowZero}}};

const std::vector<std::string> kMetadataItemColumns = kMetadataItemTable.columns();
const std::vector<std::string> kMediaItemColumns = kMediaItemTable.columns();
const std::vector<std::string> kMediaPartColumns = kMediaPartTable.columns();
const std::vector<std::string> kMediaStreamColumns = kMediaStreamTable.columns();
const std::vector<std::string> kMetadataItemSettingColumns = kMetadataItemSettingTable.columns();
const std::vector<std::string> kMediaPartSettingColumns = kMediaPartSettingTable.columns();
const std::vector<std::string> kMediaItemSettingColumns = kMediaItemSettingTable.columns();

void readDir(Dir& dir, const RowView& row) { kDirTable.read(dir, row); }

void readMediaStream(MediaStream& s, const RowView& row) { kMediaStreamTable.read(s, row); }

void readMediaPartSetting(MediaPartSetting& s, const RowView& row) { kMediaPartSettingTable.read(s, row); }

void readMediaPart(MediaPart& p, const RowView& row) {
    const int id = row.getInt("media_parts_id");
    if (id != p.id) {
        p.streams.clear();
        kMediaPartTable.read(p, row);
    }
    // A media item's finder joins the streams of the whole item to each of its parts; a stream
    // that names another part is not this part's to offer.
    const bool othersStream = row.has("media_streams_media_part_id") && !row.isNull("media_streams_media_part_id") &&
                              row.getInt("media_streams_media_part_id") != p.id;
    if (row.has("media_streams_id") && !row.isNull("media_streams_id") && !othersStream) {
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

void readMediaItemSetting(MediaItemSetting& s, const RowView& row) { kMediaItemSettingTable.read(s, row); }

void readMediaItem(MediaItem& m, const RowView& row) {
    const int id = row.getInt("media_items_id");
    if (id != m.id) {
        m.parts.clear();
        kMediaItemTable.read(m, row);
    }
    if (row.has("media_parts_id") && !row.isNull("media_parts_id")) {
        const int partId = row.getInt("media_parts_id");
        // The rows come in the order the parts were written, which is not the order they play
        // in: a synced film keeps the ids its own server gave, and a part replaced there later
        // has the larger id. So a part takes its place by its index, and a part without one
        // keeps its place after those before it.
        auto same = std::find_if(m.parts.begin(), m.parts.end(), [&](const auto& part) { return part->id == partId; });
        if (same != m.parts.end()) {
            readMediaPart(**same, row);
        } else {
            auto part = std::make_shared<MediaPart>();
            readMediaPart(*part, row);
            auto place = m.parts.end();
            if (part->index >= 0)
                place = std::find_if(m.parts.begin(), m.parts.end(), [&](const auto& p) { return p->index > part->index; });
            m.parts.insert(place, part);
        }
    }
    if (row.has("media_item_settings_id") && !row.isNull("media_item_settings_id")) {
        auto setting = std::make_shared<MediaItemSetting>();
        readMediaItemSetting(*setting, row);
        m.setting = setting;
    }
}

void readMetadataItemSetting(MetadataItemSetting& s, const RowView& row) { kMetadataItemSettingTable.read(s, row); }

namespace {

void readJoined(MetadataItem::Joined& j, const RowView& row, const std::string& prefix) {
    auto text = [&](const char* column, std::string& target) {
        if (row.has(prefix + column)) target = row.getText(prefix + column);
    };
    text("title", j.title);
    text("summary", j.summary);
    text("user_thumb_url", j.thumb);
    text("user_art_url", j.art);
    text("user_music_url", j.music);
    text("studio", j.studio);
    text("content_rating", j.contentRating);
    if (row.has(prefix + "id")) j.id = row.getInt(prefix + "id");
    if (row.has(prefix + "year")) j.year = row.getInt(prefix + "year");
    if (row.has(prefix + "index")) j.index = row.getInt(prefix + "index");
    if (row.has(prefix + "added_at")) j.addedAt = row.getTime(prefix + "added_at");
    if (row.has(prefix + "updated_at")) j.updatedAt = row.getTime(prefix + "updated_at");
}

}  // namespace

void readMetadataItem(MetadataItem& m, const RowView& row) {
    const int id = row.getInt("metadata_items_id");
    if (id != m.id) {
        m.media.clear();
        m.setting.reset();
    }
    kMetadataItemTable.read(m, row);

    readJoined(m.parent, row, "metadata_items_parents_");
    readJoined(m.grandparent, row, "metadata_items_grandparents_");
    if (row.has("metadata_items_play_queue_generators_id"))
        m.play_queue_generator_id = row.getInt("metadata_items_play_queue_generators_id");
    if (row.has("metadata_relations_metadata_item_id")) m.attributes["itemID"] = row.getText("metadata_relations_metadata_item_id");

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

void readTag(Tag& t, const RowView& row) { kTagTable.read(t, row); }

void readTagging(Tagging& t, const RowView& row) { kTaggingTable.read(t, row); }

}  // namespace modelrows

}  // namespace vorn::server
