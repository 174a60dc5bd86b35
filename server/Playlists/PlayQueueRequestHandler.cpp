#include "server/Playlists/PlayQueueRequestHandler.h"

#include <mutex>

#include "server/runtime/Log.h"

namespace vorn::server {

std::shared_ptr<PlayQueueRequestHandler> PlayQueueRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<PlayQueueRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) instance = std::make_shared<PlayQueueRequestHandler>();
    return instance;
}

HttpReplyPtr PlayQueueRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void PlayQueueRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/playQueues"); }

void PlayQueueRequestHandler::updateFromTimeline(HttpRequest& request) {
    if (request.getParameter("playQueueItemID").empty() && request.getHeader("X-Vorn-Client-Identifier").empty())
        logMessage(LOG_LEVEL_INFO, "PlayQueue: No playQueueItemID or client identifier passed, ignoring.");
}

std::string PlayQueueRequestHandler::getIdentifier() const { return "com.vornapp.plugins.playqueues"; }

}  // namespace vorn::server
