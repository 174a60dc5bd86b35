#include "server/Library/Endpoints/HubsRequestHandler.h"

#include <mutex>

namespace vorn::server {

std::shared_ptr<HubsRequestHandler> HubsRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<HubsRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) instance = std::make_shared<HubsRequestHandler>();
    return instance;
}

HttpReplyPtr HubsRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void HubsRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/hubs"); }

std::string HubsRequestHandler::getIdentifier() const { return "com.vornapp.plugins.hubs"; }

}  // namespace vorn::server
