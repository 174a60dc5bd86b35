#pragma once
// Playlists as library items, for the answers that list them beside other items. The rest of
// the playlist operations live with the play queues (server/Playlists/PlaylistModel.h).
#include <string>

#include "server/Library/LibraryRequest.h"

namespace vorn::server {

class Database;
class MediaContainer;

namespace MetadataItemPlaylist {
constexpr int kPlaylistType = 15;
constexpr int kFolderType = 16;

// The metadata type a playlist of that kind holds ("audio" 10, "video" 1, "photo" 13, "folder"
// 16, compared exactly); -1 for any other name.
int playlistTypeForName(const std::string& name);

// Appends the playlists and playlist folders the request's account owns, narrowed, ordered and
// limited by the request's parameters as a library listing reads them. Without "parent" or
// "type" only the top level is listed; "smart" and "playlistType" filter on the kind. The
// request's parameters are rewritten into the filter that was used.
void addPlaylists(Database& db, LibraryRequest& request, MediaContainer& container);
}  // namespace MetadataItemPlaylist

}  // namespace vorn::server
