#pragma once
// One entry of the view history (table metadata_item_views): who watched what and when, with
// the titles and positions needed to show the entry after the item itself is gone.
#include <ctime>
#include <string>

#include "server/Library/MetadataItem.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class MetadataItemView : public MediaObject {
public:
    std::string elementName() const override { return MetadataItem::elementNameForType(metadata_type); }

    // A new row is stamped with the current time whatever viewed_at held.
    void save(Database& db);
    static void migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid);

    int id = -1;
    int account_id = -1;
    std::string guid;
    int metadata_type = -1;
    int library_section_id = -1;
    std::string grandparent_title;
    int parent_index = -1;
    std::string parent_title;
    int index = -1;
    std::string title;
    std::string thumb_url;
    std::tm viewed_at{};
};

}  // namespace vorn::server
