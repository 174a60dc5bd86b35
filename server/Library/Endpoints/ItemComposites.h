#pragma once
// The mosaic of thumbnails that stands for a photo album or a whole section. Only the client's
// "sort" chooses which children appear (random without one); the other parameters shape the
// picture.
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

class LibraryRequestHandler;
class LibrarySection;

// components: the path after "/library" ("metadata", id, "composite", time stamp). Runs under
// the item's lock; a path without a time stamp is malformed (400).
HttpReplyPtr replyItemComposite(LibraryRequestHandler& handler, HttpRequest& request, const std::vector<std::string>& components);
HttpReplyPtr replySectionComposite(HttpRequest& request, const LibrarySection& section, const std::string& timestamp);

}  // namespace vorn::server
