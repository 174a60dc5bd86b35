#include "server/decision/TranscodeRequestHandler.h"

#include "server/base/Text.h"
#include "server/decision/MediaDecisionAnswer.h"
#include "server/decision/PhotoTranscode.h"

namespace vorn::server {

HttpReplyPtr TranscodeRequestHandler::handle(HttpRequest& request) {
    // Segment 0 is the empty text before the leading "/".
    const std::vector<std::string> segments = splitAll(request.uri.substr(0, request.uri.find('?')), '/');
    if (segments.size() > 1 && segments[1] == "photo") return photoTranscoder_.handle(request);
    if (segments.size() < 5) return HttpReply::create(400);
    if (segments[4].size() < 9 || segments[4].compare(0, 9, "universal") != 0) return HttpReply::create(404);
    if (segments.size() == 5) return HttpReply::create(400);
    if (segments[5] != "decision") return HttpReply::create(404);
    return handleUniversalDecision(request);
}

void TranscodeRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const {
    prefixes.push_back("/video/:/transcode");
    prefixes.push_back("/photo/:/transcode");
    prefixes.push_back("/music/:/transcode");
}

std::string TranscodeRequestHandler::getIdentifier() const { return "com.vornapp.plugins.transcoder"; }

}  // namespace vorn::server
