#pragma once
// Row conversions and aliased select lists of the library tables; internal to the models.
#include <string>
#include <vector>

#include "server/Library/ModelRows.h"

namespace vorn::server {

class Dir;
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

extern const std::vector<std::string> kMetadataItemColumns;
extern const std::vector<std::string> kMediaItemColumns;
extern const std::vector<std::string> kMediaPartColumns;
extern const std::vector<std::string> kMediaStreamColumns;
extern const std::vector<std::string> kMetadataItemSettingColumns;
extern const std::vector<std::string> kMediaPartSettingColumns;
extern const std::vector<std::string> kMediaItemSettingColumns;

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

void writeMetadataItem(const MetadataItem& item, NamedParams& params);
void writeMediaPart(const MediaPart& part, NamedParams& params);

} // namespace modelrows

} // namespace vorn::server
