#include "server/decision/PhotoTranscode.h"

namespace vorn::server {

// Photo transcoding is not part of this server yet.
HttpReplyPtr handlePhotoTranscode(const HttpRequest&, const std::string&) { return HttpReply::create(501); }

}  // namespace vorn::server
