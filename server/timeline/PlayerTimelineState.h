#pragma once
// The last timeline report of one client and kind of item.
#include <string>

namespace vorn::server {

// What a player reports of the item it plays; kept per client and per now-playing session.
struct TimelinePosition {
    int state = 3;
    int time = 0;
    int duration = 0;
    std::string guid;
    std::string ratingKey;
    std::string url;
    std::string itemKey;
    std::string containerKey;
};

struct PlayerTimelineState : TimelinePosition {
    std::string sessionKey;
    std::string clientIdentifier;
};

}  // namespace vorn::server
