#pragma once
// The extras and related items of library items (table metadata_relations): a trailer (type 1)
// or music video (type 4) is an ordinary item linked to the item that owns it.
#include <memory>
#include <vector>

#include "server/Library/LibraryHooks.h"
#include "server/database/SqlFragment.h"

namespace vorn::server {

class Database;
class LibrarySection;
class MediaContainer;
class MetadataItem;
struct LibraryRequest;

namespace MetadataRelation {
// Appends the owner's related items in their own index order, each loaded in full with the
// account's state; relations without a type, of the excluded type (-1: none) or whose item is
// gone are left out.
void findRelated(Database& db, int ownerID, std::vector<std::shared_ptr<MetadataItem>>& out, int excludedType, int accountID);
// The item that owns the related item, without joins; none for an item that is nobody's extra.
std::shared_ptr<MetadataItem> findOwner(Database& db, int relatedID);
// Makes the extras of items about to be destroyed the owner's, so that they outlive them: an
// extra the owner has already only loses its other link, which would take its media along.
void handOverExtras(Database& db, const std::vector<int>& fromIDs, int ownerID);
// Appends the extras of the section's items that the request selects. Parameters named
// "extra.<name>" filter, sort and limit the extras themselves (as "<name>"); the others select
// the owning items, as does the owner condition when one is given. The request is left as it came.
void findExtras(Database& db, MediaContainer& container, const LibraryRequest& request, const LibrarySection& section,
                const SqlFragment& ownerCondition = SqlFragment());
}  // namespace MetadataRelation

}  // namespace vorn::server
