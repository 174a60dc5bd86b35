#include "server/decision/TranscodeRequestHandler.h"

namespace vorn::server {

HttpReplyPtr TranscodeRequestHandler::handle(HttpRequest& request) {
    if (request.pathComponents.size() > 1 && request.pathComponents[1] == "photo") return photoTranscoder_.handle(request);
    return HttpReply::create(501);
}

void TranscodeRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const {
    prefixes.push_back("/video/:/transcode");
    prefixes.push_back("/photo/:/transcode");
    prefixes.push_back("/music/:/transcode");
}

std::string TranscodeRequestHandler::getIdentifier() const { return "com.vornapp.plugins.transcoder"; }

}  // namespace vorn::server
