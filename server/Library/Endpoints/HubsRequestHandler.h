#pragma once
// The handler of "/hubs", one for the process. Until hubs are built it answers 501.
#include <memory>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class HubsRequestHandler : public VornRequestHandler {
public:
    // Created on the first call; a creation that throws is tried again by the next call.
    static std::shared_ptr<HubsRequestHandler> GetSingleton();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;
};

}  // namespace vorn::server
