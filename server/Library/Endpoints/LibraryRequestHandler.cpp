#include "server/Library/Endpoints/LibraryRequestHandler.h"

#include "server/Library/LibraryFixups.h"

#include <stdexcept>

namespace vorn::server {

LibraryRequestHandler::LibraryRequestHandler(std::shared_ptr<PlayStateRecorder> recorder) : recorder_(std::move(recorder)) {
    // The handler exists before the start-up event, so the library's repairs are in place
    // for its first run.
    registerLibraryFixups();
    auto provider = std::make_shared<ProviderInfo>();
    provider->title = "Library";
    provider->thumb = "/:/resources/library-icon.png";
    provider->art = "/:/resources/library-art.png";
    provider->identifier = "com.vornapp.plugins.library";
    provider->enabled = true;
    registerProvider("/library", provider);
}

// Not built yet: a client must not mistake a missing library for an empty one.
HttpReplyPtr LibraryRequestHandler::handle(HttpRequest&) { return HttpReply::create(501); }

void LibraryRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/library"); }

std::string LibraryRequestHandler::getIdentifier() const { return "com.vornapp.plugins.library"; }

PlayStateRecorder& LibraryRequestHandler::recorder() {
    if (!recorder_) throw std::runtime_error("The library cannot record play state yet");
    return *recorder_;
}

void LibraryRequestHandler::scrobble(HttpRequest& request, const std::string& key, const std::string& uri) {
    recorder().scrobble(request, key, uri);
}
void LibraryRequestHandler::unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) {
    recorder().unscrobble(request, key, uri);
}
void LibraryRequestHandler::progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) {
    recorder().progress(request, key, uri, timeMs, state);
}
void LibraryRequestHandler::rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) {
    recorder().rate(request, key, uri, rating);
}

}  // namespace vorn::server
