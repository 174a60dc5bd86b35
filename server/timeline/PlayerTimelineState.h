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
    // The account that reported it: one device may report for several accounts in turn.
    int accountId = 0;
};

}  // namespace vorn::server
