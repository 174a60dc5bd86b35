#pragma once
// One entry of the view history (table metadata_item_views): who watched what and when, with
// the titles and positions needed to show the entry after the item itself is gone.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class MetadataItemView : public MediaObject {
public:
    std::string elementName() const override { return MetadataItem::elementNameForType(metadata_type); }
    // Always an open and a close element, with the attached child between them when there is one.
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    // Links to the current item, its parent and grandparent only while they exist.
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // A new row is stamped with the current time whatever viewed_at held.
    void save(Database& db);
    static void migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid);
    // The views of the account (negative: every account) in the section (0 or less: every
    // section) between the two times, in seconds since the epoch; a negative time counts back
    // from now, and 0 or less after that is no bound. Oldest first when bounded in time,
    // newest first otherwise. Each view is matched with the item of its guid in its section.
    static void findHistory(Database& db, std::vector<std::shared_ptr<MetadataItemView>>& out, int accountId, int sectionId,
                            int64_t fromTime, int64_t toTime);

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

    // The current item of the view, from the history query; -1 when it is gone.
    int item_id = -1;
    std::tm item_updated_at{};
    int parent_id = -1;
    std::tm parent_updated_at{};
    int grandparent_id = -1;
    std::tm grandparent_updated_at{};
    std::shared_ptr<Serializable> child;
};

}  // namespace vorn::server
