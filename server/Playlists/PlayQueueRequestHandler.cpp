#include "server/Playlists/PlayQueueRequestHandler.h"

#include <mutex>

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

std::string PlayQueueRequestHandler::getIdentifier() const { return "com.vornapp.plugins.playqueues"; }

}  // namespace vorn::server
