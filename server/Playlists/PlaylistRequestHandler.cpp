#include "server/Playlists/PlaylistRequestHandler.h"

namespace vorn::server {

HttpReplyPtr PlaylistRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void PlaylistRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/playlists"); }

std::string PlaylistRequestHandler::getIdentifier() const { return "com.vornapp.plugins.playlists"; }

}  // namespace vorn::server
