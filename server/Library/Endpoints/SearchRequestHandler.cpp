#include "server/Library/Endpoints/SearchRequestHandler.h"

HttpReplyPtr SearchRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void SearchRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/search"); }

std::string SearchRequestHandler::getIdentifier() const { return "com.vornapp.plugins.search"; }
