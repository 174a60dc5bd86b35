#pragma once
// The handler of everything under "/library". Until the library API is built it only announces
// itself (prefix, identifier and its entry in the server's root listing) and answers 501.
#include <memory>

#include "server/http/PlayStateRecorder.h"
#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class LibraryRequestHandler : public VornRequestHandler {
public:
    // Play-state and rating reports go to the recorder; without one they fail.
    explicit LibraryRequestHandler(std::shared_ptr<PlayStateRecorder> recorder = nullptr);

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // Play-state and rating reports must not be answered 200 while nothing records them.
    void scrobble(HttpRequest& request, const std::string& key, const std::string& uri) override;
    void unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) override;
    void progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) override;
    void rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) override;

private:
    PlayStateRecorder& recorder();

    std::shared_ptr<PlayStateRecorder> recorder_;
};

}  // namespace vorn::server
