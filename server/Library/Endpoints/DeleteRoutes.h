#pragma once
// The DELETE routes of "/library": whole sections, the media files of items, a collection of a
// section, and a section's index files.
#include <memory>

#include "server/http/HttpReply.h"

namespace vorn::server {

class Database;
class HttpRequest;
class LibraryRequestHandler;
class MetadataItem;

HttpReplyPtr serveDeleteRoute(LibraryRequestHandler& handler, HttpRequest& request);

// Deletes the files of the item's media (mediaId -1: all of it) and the records of each media
// item that lost a file; shows and artists go through their grandchildren, seasons and albums
// through their children, stopping at the first that deletes nothing. True when something was
// deleted at every leaf visited.
bool deleteItemMedia(Database& db, MetadataItem& item, int mediaId);

}  // namespace vorn::server
