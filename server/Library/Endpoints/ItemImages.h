#pragma once
// An item's own images (poster or thumb, art, banner, theme music), the choice of one of them by
// a client, and the files named by a stored resource reference. A reference is served from disk
// only when it resolves inside the library's own folders (MetadataItem::libraryMediaFilePath);
// a redirect only ever leads to a web address or to a path of this server.
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

class Database;
class LibraryRequestHandler;
class MetadataItem;

// The item's stored reference for a kind ("thumb", "poster", "art", "banner", "theme"); found
// is false (and an ERROR logged) for any other kind.
std::string itemImageFieldForKind(const MetadataItem& item, const std::string& kind, bool& found);
// The field number of the kind's reference; -1 for an unknown kind.
int imageFieldNumberForKind(const std::string& kind);

// A section's stored image: 404 when empty, a redirect to a web address, or the file when it
// lies inside the library's own folders (404 otherwise).
HttpReplyPtr replyWithResourceUrl(HttpRequest& request, const std::string& location);

// components: the path after "/library" ("metadata", id, kind). Without "url" the image is
// served; with it, a PUT (or a POST standing for one) with full access makes that image the
// item's own. Runs under the item's lock.
HttpReplyPtr replyItemImage(LibraryRequestHandler& handler, HttpRequest& request, const std::vector<std::string>& components);
// components: ("metadata", id, "file"). Serves the file behind "url" when it is one of the
// item's own stored references.
HttpReplyPtr replyItemFile(HttpRequest& request, const std::vector<std::string>& components);

}  // namespace vorn::server
