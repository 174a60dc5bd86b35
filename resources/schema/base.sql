-- The library schema as it stood before the first timestamped migration.
-- The shipped library database is this file plus every migration in
-- server/database/migrations, applied at build time by the real runner.
--
-- Nothing here may exist that a migration creates or adds without first
-- dropping it: such a migration would fail on every start and block all later
-- ones. Declared types matter: the database layer maps "integer" to 32-bit,
-- "integer(8)" to 64-bit, "boolean" to a flag, "float" to a double,
-- "datetime" to a broken-down time and "varchar(255)"/"text" to a string.

CREATE TABLE 'schema_migrations' ('version' varchar(255) NOT NULL);
CREATE UNIQUE INDEX 'unique_schema_migrations' ON 'schema_migrations' ('version');

CREATE TABLE 'accounts' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'name' varchar(255),
  'hashed_password' varchar(255),
  'salt' varchar(255),
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_accounts_on_name' ON 'accounts' ('name');

CREATE TABLE 'library_sections' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_id' integer,
  'name' varchar(255),
  'name_sort' varchar(255),
  'section_type' integer,
  'language' varchar(255),
  'agent' varchar(255),
  'scanner' varchar(255),
  'user_thumb_url' varchar(255),
  'user_art_url' varchar(255),
  'user_theme_music_url' varchar(255),
  'public' boolean,
  'created_at' datetime,
  'updated_at' datetime,
  'scanned_at' datetime,
  'display_secondary_level' boolean);
CREATE INDEX 'index_library_sections_on_name' ON 'library_sections' ('name');
CREATE INDEX 'index_library_sections_on_name_sort' ON 'library_sections' ('name_sort');

CREATE TABLE 'library_section_permissions' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_section_id' integer,
  'account_id' integer,
  'permission' integer);
CREATE INDEX 'index_library_section_permissions_on_library_section_id' ON 'library_section_permissions' ('library_section_id');
CREATE INDEX 'index_library_section_permissions_on_account_id' ON 'library_section_permissions' ('account_id');

CREATE TABLE 'section_locations' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_section_id' integer,
  'root_path' varchar(255),
  'available' boolean,
  'scanned_at' datetime,
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_section_locations_on_library_section_id' ON 'section_locations' ('library_section_id');

CREATE TABLE 'directories' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_section_id' integer,
  'parent_directory_id' integer,
  'path' varchar(255),
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_directories_on_library_section_id' ON 'directories' ('library_section_id');
CREATE INDEX 'index_directories_on_parent_directory_id' ON 'directories' ('parent_directory_id');

CREATE TABLE 'metadata_items' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_section_id' integer,
  'parent_id' integer,
  'metadata_type' integer,
  'guid' varchar(255),
  'media_item_count' integer,
  'title' varchar(255),
  'title_sort' varchar(255),
  'original_title' varchar(255),
  'studio' varchar(255),
  'rating' float,
  'rating_count' integer,
  'tagline' varchar(255),
  'summary' text,
  'content_rating' varchar(255),
  'content_rating_age' integer,
  'index' integer,
  'absolute_index' integer,
  'duration' integer,
  'user_thumb_url' varchar(255),
  'user_art_url' varchar(255),
  'user_banner_url' varchar(255),
  'user_music_url' varchar(255),
  'user_fields' varchar(255),
  'tags_genre' varchar(255),
  'tags_collection' varchar(255),
  'tags_director' varchar(255),
  'tags_writer' varchar(255),
  'tags_star' varchar(255),
  'originally_available_at' datetime,
  'available_at' datetime,
  'expires_at' datetime,
  'refreshed_at' datetime,
  'year' integer,
  'added_at' datetime,
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_metadata_items_on_library_section_id' ON 'metadata_items' ('library_section_id');
CREATE INDEX 'index_metadata_items_on_parent_id' ON 'metadata_items' ('parent_id');
CREATE INDEX 'index_metadata_items_on_guid' ON 'metadata_items' ('guid');
CREATE INDEX 'index_metadata_items_on_title' ON 'metadata_items' ('title');
CREATE INDEX 'index_metadata_items_on_title_sort' ON 'metadata_items' ('title_sort');
CREATE INDEX 'index_metadata_items_on_index' ON 'metadata_items' ('index');
CREATE INDEX 'index_metadata_items_on_created_at' ON 'metadata_items' ('created_at');

CREATE TABLE 'metadata_item_settings' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'account_id' integer,
  'guid' varchar(255),
  'rating' float,
  'view_offset' integer,
  'view_count' integer,
  'last_viewed_at' datetime,
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_metadata_item_settings_on_account_id' ON 'metadata_item_settings' ('account_id');
CREATE INDEX 'index_metadata_item_settings_on_guid' ON 'metadata_item_settings' ('guid');

CREATE TABLE 'metadata_item_views' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'account_id' integer,
  'guid' varchar(255),
  'metadata_type' integer,
  'library_section_id' integer,
  'grandparent_title' varchar(255),
  'parent_index' integer,
  'parent_title' varchar(255),
  'index' integer,
  'title' varchar(255),
  'thumb_url' varchar(255),
  'viewed_at' datetime);
CREATE INDEX 'index_metadata_item_views_on_account_id' ON 'metadata_item_views' ('account_id');
CREATE INDEX 'index_metadata_item_views_on_guid' ON 'metadata_item_views' ('guid');
CREATE INDEX 'index_metadata_item_views_on_library_section_id' ON 'metadata_item_views' ('library_section_id');
CREATE INDEX 'index_metadata_item_views_on_viewed_at' ON 'metadata_item_views' ('viewed_at');

CREATE TABLE 'metadata_relations' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'metadata_item_id' integer,
  'related_metadata_item_id' integer,
  'relation_type' integer,
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_metadata_relations_on_metadata_item_id' ON 'metadata_relations' ('metadata_item_id');
CREATE INDEX 'index_metadata_relations_on_related_metadata_item_id' ON 'metadata_relations' ('related_metadata_item_id');

CREATE TABLE 'media_items' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'library_section_id' integer,
  'section_location_id' integer,
  'metadata_item_id' integer,
  'type_id' integer,
  'width' integer,
  'height' integer,
  'size' integer(8),
  'duration' integer,
  'bitrate' integer,
  'container' varchar(255),
  'video_codec' varchar(255),
  'audio_codec' varchar(255),
  'display_aspect_ratio' float,
  'frames_per_second' float,
  'audio_channels' integer,
  'interlaced' boolean,
  'source' varchar(255),
  'hints' varchar(255),
  'display_offset' integer,
  'settings' varchar(255),
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_media_items_on_library_section_id' ON 'media_items' ('library_section_id');
CREATE INDEX 'index_media_items_on_section_location_id' ON 'media_items' ('section_location_id');
CREATE INDEX 'index_media_items_on_metadata_item_id' ON 'media_items' ('metadata_item_id');

CREATE TABLE 'media_parts' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'media_item_id' integer,
  'directory_id' integer,
  'hash' varchar(255),
  'open_subtitle_hash' varchar(255),
  'file' varchar(255),
  'index' integer,
  'size' integer(8),
  'duration' integer,
  'created_at' datetime,
  'updated_at' datetime);
CREATE INDEX 'index_media_parts_on_media_item_id' ON 'media_parts' ('media_item_id');
CREATE INDEX 'index_media_parts_on_directory_id' ON 'media_parts' ('directory_id');
CREATE INDEX 'index_media_parts_on_hash' ON 'media_parts' ('hash');
CREATE INDEX 'index_media_parts_on_file' ON 'media_parts' ('file');

CREATE TABLE 'tags' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'metadata_item_id' integer,
  'tag' varchar(255),
  'tag_type' integer,
  'user_thumb_url' varchar(255),
  'user_art_url' varchar(255),
  'user_music_url' varchar(255),
  'created_at' datetime,
  'updated_at' datetime);
CREATE UNIQUE INDEX 'index_tags_on_tag_type_and_tag' ON 'tags' ('tag_type', 'tag');
CREATE INDEX 'index_tags_on_tag' ON 'tags' ('tag');
CREATE INDEX 'index_tags_on_tag_type' ON 'tags' ('tag_type');
CREATE INDEX 'index_tags_on_metadata_item_id' ON 'tags' ('metadata_item_id');

CREATE TABLE 'taggings' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'metadata_item_id' integer,
  'tag_id' integer,
  'index' integer,
  'text' varchar(255),
  'time_offset' integer,
  'end_time_offset' integer,
  'thumb_url' varchar(255),
  'created_at' datetime);
CREATE INDEX 'index_taggings_on_metadata_item_id' ON 'taggings' ('metadata_item_id');
CREATE INDEX 'index_taggings_on_tag_id' ON 'taggings' ('tag_id');

CREATE TABLE 'plugin_prefixes' (
  'id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  'plugin_id' integer,
  'prefix' varchar(255),
  'name' varchar(255),
  'art_url' varchar(255),
  'thumb_url' varchar(255));
