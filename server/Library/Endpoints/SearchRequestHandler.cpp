#include "server/Library/Endpoints/SearchRequestHandler.h"

namespace vorn::server {

HttpReplyPtr SearchRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void SearchRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/search"); }

std::string SearchRequestHandler::getIdentifier() const { return "com.vornapp.plugins.search"; }

}  // namespace vorn::server
