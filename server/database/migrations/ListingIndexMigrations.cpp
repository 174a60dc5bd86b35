// Indexes of our own, after the inherited migrations: they let a listing's first page read only
// its page. Readers of the file that do not know them lose nothing.
#include "server/database/Database.h"
#include "server/database/migrations/LibraryMigrationSteps.h"
#include "server/database/migrations/MigrationSupport.h"

namespace vorn::server {

using namespace MigrationSupport;

void DatabaseMigrationsAddListingIndexes::run(Database& db) {
    // A section's items of one type in sort-title order: a first page by title walks its first
    // entries instead of sorting the whole section.
    executeTolerating(db, "DROP INDEX 'index_metadata_items_on_library_section_id_and_metadata_type_and_title_sort'");
    execute(db,
            "CREATE INDEX 'index_metadata_items_on_library_section_id_and_metadata_type_and_title_sort' ON 'metadata_items' "
            "('library_section_id', 'metadata_type', 'title_sort', 'absolute_index', 'index')");
    // A tag filter reads the tagged items from the index alone.
    executeTolerating(db, "DROP INDEX 'index_taggings_on_tag_id_and_metadata_item_id'");
    execute(db, "CREATE INDEX 'index_taggings_on_tag_id_and_metadata_item_id' ON 'taggings' ('tag_id', 'metadata_item_id')");
}

}  // namespace vorn::server
