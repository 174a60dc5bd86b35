#pragma once
// The GET routes under /library/metadata: one or several items with their media, an item's
// children, leaves, extras and image lists, and the children listing that section routes share.
#include <memory>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

class Database;
class LibraryRequestHandler;
class LibrarySection;
class MetadataItem;

// c: the path components after "/library" ("metadata", the id or ids, then a sub-route).
// Null when the prepared container is the answer; throws std::invalid_argument for an id
// that is not an integer.
HttpReplyPtr serveMetadataRoute(HttpRequest& request, const std::vector<std::string>& c, MediaContainer& container);

// Clears the item's match (PUT only, with full access) while no other operation holds the item.
// Null when the prepared container is the answer.
HttpReplyPtr unmatchItem(LibraryRequestHandler& handler, HttpRequest& request, const std::string& idText);

// The children of the parent (-1: the section's top level) with the listing's attributes.
void listChildren(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, int parentID);

// The listing's titles, images and parent values; the type of the children.
int setListingAttributes(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, int parentID,
                         std::shared_ptr<MetadataItem>& parent, std::shared_ptr<MetadataItem>& grandparent);

// The type of the items directly under one of the type (a show's seasons); -1 for a leaf.
int childTypeOf(int parentType);

// A season whose leaves the account has all watched, or an episode it has watched.
bool isWatched(const MetadataItem& item, Database& db, int accountID);

// Whether the request's access filter lets it see the section; a request without one sees all.
bool allowsSection(const HttpRequest& request, int sectionID);

// A playlist is its owner's alone: another account is shown it nowhere. Any other item passes.
bool mayShowPlaylist(Database& db, const HttpRequest& request, const MetadataItem& item);

}  // namespace vorn::server
