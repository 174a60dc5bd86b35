#pragma once
// What the library's listings read of a request: its parameters and the requesting account.
// The HTTP layer fills one from its request; hubs and play queues make their own.
#include <map>
#include <string>

namespace vorn::server {

struct LibraryRequest {
    std::map<std::string, std::string> parameters;
    int accountID = -1;
};

}  // namespace vorn::server
