#pragma once
// The playlists of the library: metadata items of type 15 owned by one account, grouped in
// folders (type 16), whose entries are play-queue generator rows. A regular playlist has one
// item generator per entry; a smart one (index 1) a single generator whose library:// URI
// names a filtered listing of one section. This server only reads, recomputes and deletes
// them; the device's synchronisation writes them.
#include <memory>
#include <string>
#include <vector>

#include "server/Library/MetadataItemPlaylist.h"

namespace vorn::server {

class Database;
class LibrarySection;
class MetadataItem;
class Query;
class QueryEmitterSQL;

namespace MetadataItemPlaylist {
bool isSmart(const MetadataItem& item);
// The account that owns the item, -1 when none does.
int ownerOf(Database& db, int itemID);

// The section listing a library URI names ("library://<section uuid>/directory/" and the
// encoded "/library/sections/<id>/all?..."), as a query in the metadata type given, or in the
// section's leaf type for -1. resultType receives the type used; -1 and null when the URI is
// not such a listing or its section is unknown.
std::shared_ptr<Query> queryForLibraryURI(Database& db, int accountID, const std::string& uri, int metadataType, int& resultType);
std::shared_ptr<QueryEmitterSQL> queryEmitterForURI(Database& db, int accountID, const std::string& uri, int metadataType,
                                                    int* resultType = nullptr);
// The emitter of a smart playlist's one generator; null when it has none, several, a URI that
// names no listing, or a rule whose fields, sorts or values the library cannot read.
std::shared_ptr<QueryEmitterSQL> smartPlaylistEmitter(Database& db, const MetadataItem& playlist, int accountID, int metadataType,
                                                      int* resultType = nullptr);

// Recomputes and saves the playlist's duration (whole seconds) and entry count on the row as
// stored now, and hands them to the given item; a smart playlist without an owner or a usable
// query is left as it is.
void updateDurationAndLeafCount(Database& db, const std::shared_ptr<MetadataItem>& playlist);
// Deletes a playlist with its entries, settings and views, or a folder with everything in it.
void destroy(Database& db, const std::shared_ptr<MetadataItem>& item);
// Every playlist, folders not included.
void findAll(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out);
// After the section's rows are gone: its smart playlists go, regular ones are recounted and go
// when nothing is left in them. Playlists that were empty before stay.
void destroyPlaylistsOfSection(Database& db, const std::shared_ptr<LibrarySection>& section);
// Makes section deletion call destroyPlaylistsOfSection.
void installSectionCleanup();
}  // namespace MetadataItemPlaylist

}  // namespace vorn::server
