#pragma once
// Playlists as library items, for the answers that list them beside other items.
#include "server/Library/LibraryRequest.h"

namespace vorn::server {

class Database;
class MediaContainer;

namespace MetadataItemPlaylist {
// Appends the playlists the request's account owns, narrowed, ordered and limited by the
// request's parameters as a library listing reads them.
void addPlaylists(Database& db, LibraryRequest& request, MediaContainer& container);
}  // namespace MetadataItemPlaylist

}  // namespace vorn::server
