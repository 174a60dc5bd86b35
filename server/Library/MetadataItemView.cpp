#include "server/Library/MetadataItemView.h"

#include "server/Library/ModelConversions.h"
#include "server/base/Dates.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Positions of -1 are stored as such: an entry without a season or track number is not the
// same as one numbered 0.
const RowTable<MetadataItemView> kMetadataItemViewTable{"metadata_item_views",
                                                        {{"id", &MetadataItemView::id},
                                                         {"account_id", &MetadataItemView::account_id, WriteNull::Never},
                                                         {"guid", &MetadataItemView::guid},
                                                         {"metadata_type", &MetadataItemView::metadata_type},
                                                         {"library_section_id", &MetadataItemView::library_section_id},
                                                         {"grandparent_title", &MetadataItemView::grandparent_title},
                                                         {"parent_index", &MetadataItemView::parent_index, WriteNull::Never},
                                                         {"parent_title", &MetadataItemView::parent_title},
                                                         {"index", &MetadataItemView::index, WriteNull::Never},
                                                         {"title", &MetadataItemView::title},
                                                         {"thumb_url", &MetadataItemView::thumb_url},
                                                         {"viewed_at", &MetadataItemView::viewed_at}}};

}  // namespace

void MetadataItemView::save(Database& db) {
    if (id < 1) viewed_at = currentLocalTime();
    NamedParams params;
    kMetadataItemViewTable.write(*this, params);
    if (id >= 1) {
        executeNamed(db, updateStatement(kMetadataItemViewTable), params);
        return;
    }
    executeNamed(db, insertStatement(kMetadataItemViewTable), params);
    id = db.lastInsertId();
}

void MetadataItemView::migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid) {
    db.session() << "update metadata_item_views set guid=? where guid=?", soci::use(newGuid), soci::use(oldGuid);
}

}  // namespace vorn::server
