#pragma once
// The handler of "/playlists": an account's playlists and folders, their sort options, one
// playlist with its duration recomputed, its entries and its composite cover. Playlists are
// written by the device's synchronisation only, so every request but a GET is refused with an
// explaining container. An account sees only the playlists it owns.
#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class Database;
class MetadataItem;

class PlaylistRequestHandler : public VornRequestHandler {
public:
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

private:
    HttpReplyPtr route(HttpRequest& request, bool allowSync);
    HttpReplyPtr list(HttpRequest& request, bool allowSync);
    HttpReplyPtr sorts(HttpRequest& request);
    HttpReplyPtr show(HttpRequest& request, int id, bool allowSync);
    HttpReplyPtr composite(HttpRequest& request, int id, int timestamp);
    HttpReplyPtr items(HttpRequest& request, int id, bool allowSync);
};

}  // namespace vorn::server
