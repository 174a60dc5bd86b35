#pragma once
// Replies that carry a media file rather than a container: a part's file and an external
// stream's file. A file is served only when its stored path lies inside a root it may come
// from: a part's file inside a location of its own section, a stream file next to its part
// (inside the same locations) or in the downloaded media store. Inside means resolved there, or
// reached from a library root by names alone through links the library holds. Anything else
// answers 404 so that a stored or requested path can never reach the rest of the disk.
#include <functional>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

class Database;

// components: the path after "/library" ("parts", id[, name]).
HttpReplyPtr replyPartFile(HttpRequest& request, const std::vector<std::string>& components);
// components: the path after "/library" ("streams", "id.ext").
HttpReplyPtr replyStreamFile(HttpRequest& request, const std::vector<std::string>& components);

// Whether a peer on another device (its address, an IPv4-mapped one in dotted form) may read
// this device's synced copies. The program that embeds this server sets it to the user's sharing
// rule; it is called on the server's threads. Unset, a synced copy is served to this device alone.
using SyncedCopyPeerCheck = std::function<bool(const std::string& peerAddress)>;
void setSyncedCopyPeerCheck(SyncedCopyPeerCheck check);

// The canonical form of path when it lies inside one of roots (canonical too), else "".
std::string confinedToRoots(const std::string& path, const std::vector<std::string>& roots);
// As confinedToRoots, and also a path that reaches the file from a root by names alone (no "."
// or ".."), through links the library holds: the canonical form of the file it leads to, else "".
std::string inLibraryRoots(const std::string& path, const std::vector<std::string>& roots);
// The location roots of a section, those of this server's own locations alone.
std::vector<std::string> sectionRoots(Database& db, int sectionId);
// Extensions (with the dot, lower case) a stream file may be served with.
bool isSubtitleExtension(const std::string& extension);

}  // namespace vorn::server
