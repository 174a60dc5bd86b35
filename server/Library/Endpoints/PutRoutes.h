#pragma once
// The PUT routes of "/library": tag edits, the edit check of items, stream selection of a
// part, and the maintenance of a section's trash, the database and the metadata bundles.
#include "server/http/HttpReply.h"

namespace vorn::server {

class HttpRequest;
class LibraryRequestHandler;

// The reply of a route served here; none for what the GET operation answers (other paths,
// and a tag edit once it is made).
HttpReplyPtr servePutRoute(LibraryRequestHandler& handler, HttpRequest& request);

// Deletes the metadata bundles under the application-support "Metadata" folder whose hash no
// item has; returns how many it deleted.
int cleanMetadataBundles();

}  // namespace vorn::server
