#pragma once
// The last timeline report of one client and kind of item.
#include <string>

namespace vorn::server {

struct PlayerTimelineState {
    std::string sessionKey;
    std::string clientIdentifier;
    int state = 3;
    int time = 0;
    int duration = 0;
    std::string guid;
    std::string ratingKey;
    std::string url;
    std::string itemKey;
    std::string containerKey;
};

}  // namespace vorn::server
