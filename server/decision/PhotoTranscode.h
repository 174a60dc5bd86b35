#pragma once
// Resized and adjusted photos for clients; the transcode handler's photo branch.
#include <memory>
#include <string>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

// url names the image to transcode (a path of this server or an address of a known one).
HttpReplyPtr handlePhotoTranscode(const HttpRequest& request, const std::string& url);

}  // namespace vorn::server
