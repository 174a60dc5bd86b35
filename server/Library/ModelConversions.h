#pragma once
// Column tables, row conversions and aliased select lists of the library tables; internal to
// the models.
#include <string>
#include <vector>

#include "server/Library/ModelRows.h"

namespace vorn::server {

class Dir;
class LibrarySection;
class MediaItem;
class MediaItemSetting;
class MediaPart;
class MediaPartSetting;
class MediaStream;
class MetadataItem;
class MetadataItemSetting;
class Tag;
class Tagging;

namespace modelrows {

// "table.col as 'table_col'" for each column, joined by ", ". Columns that are SQL words are
// quoted on the table side.
std::string aliasedColumns(const std::string& table, const std::vector<std::string>& columns);
template <typename Model>
std::string aliasedColumns(const RowTable<Model>& rows) {
    return aliasedColumns(rows.table(), rows.columns());
}
// The column as statements name it: SQL words quoted.
std::string quotedColumn(const std::string& column);
// Every column but id, each bound from its ":table_col" parameter; the update is by id.
std::string insertStatement(const std::string& table, const std::vector<std::string>& columns);
std::string updateStatement(const std::string& table, const std::vector<std::string>& columns);
template <typename Model>
std::string insertStatement(const RowTable<Model>& rows) {
    return insertStatement(rows.table(), rows.columns());
}
template <typename Model>
std::string updateStatement(const RowTable<Model>& rows) {
    return updateStatement(rows.table(), rows.columns());
}

extern const RowTable<Dir> kDirTable;
extern const RowTable<MetadataItem> kMetadataItemTable;
extern const RowTable<MediaItem> kMediaItemTable;
extern const RowTable<MediaPart> kMediaPartTable;
extern const RowTable<MediaStream> kMediaStreamTable;
extern const RowTable<MetadataItemSetting> kMetadataItemSettingTable;
extern const RowTable<MediaPartSetting> kMediaPartSettingTable;
extern const RowTable<MediaItemSetting> kMediaItemSettingTable;
extern const RowTable<Tag> kTagTable;
extern const RowTable<Tagging> kTaggingTable;
extern const RowTable<LibrarySection> kLibrarySectionTable;

// The column names of the tables above.
extern const std::vector<std::string> kMetadataItemColumns;
extern const std::vector<std::string> kMediaItemColumns;
extern const std::vector<std::string> kMediaPartColumns;
extern const std::vector<std::string> kMediaStreamColumns;
extern const std::vector<std::string> kMetadataItemSettingColumns;
extern const std::vector<std::string> kMediaPartSettingColumns;
extern const std::vector<std::string> kMediaItemSettingColumns;

// The select lists of item listings, each beginning with "select ": items with their
// account's setting; media versions, items, parts and the setting; items alone.
const std::string& itemSelectList();
const std::string& mediaSelectList();
const std::string& plainItemSelectList();
// Columns of the parent, and of the grandparent and parent, under their joined aliases.
extern const char* const kParentColumns;
const std::string& ancestorColumns();

// The item, media and part readers also collect the joined children a row carries.
void readDir(Dir& dir, const RowView& row);
void readMediaStream(MediaStream& stream, const RowView& row);
void readMediaPart(MediaPart& part, const RowView& row);
void readMediaItem(MediaItem& item, const RowView& row);
void readMetadataItem(MetadataItem& item, const RowView& row);
void readMetadataItemSetting(MetadataItemSetting& setting, const RowView& row);
void readMediaPartSetting(MediaPartSetting& setting, const RowView& row);
void readMediaItemSetting(MediaItemSetting& setting, const RowView& row);
void readTag(Tag& tag, const RowView& row);
void readTagging(Tagging& tagging, const RowView& row);

}  // namespace modelrows

}  // namespace vorn::server
