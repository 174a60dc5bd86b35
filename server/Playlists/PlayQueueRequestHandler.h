#pragma once
// The handler of "/playQueues", one for the process. Until play queues are built it answers 501.
#include <memory>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class PlayQueueRequestHandler : public VornRequestHandler {
public:
    // Created on the first call; a creation that throws is tried again by the next call.
    static std::shared_ptr<PlayQueueRequestHandler> GetSingleton();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // Makes the item a timeline report names the current item of the reporting client's
    // queue. No queue can be made yet, so beyond refusing a report that names neither a
    // queue item nor a client this changes nothing.
    void updateFromTimeline(HttpRequest& request);
};

}  // namespace vorn::server
