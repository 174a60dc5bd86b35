#pragma once
// The handler of "/search". Until search is built it answers 501.
#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class SearchRequestHandler : public VornRequestHandler {
public:
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;
};

}  // namespace vorn::server
