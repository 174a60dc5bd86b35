#include "server/Library/Endpoints/LibraryRequestHandler.h"

#include <stdexcept>

LibraryRequestHandler::LibraryRequestHandler() {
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

namespace {
[[noreturn]] void libraryNotAvailable() { throw std::runtime_error("The library cannot record play state yet"); }
} // namespace

void LibraryRequestHandler::scrobble(HttpRequest&, const std::string&, const std::string&) { libraryNotAvailable(); }
void LibraryRequestHandler::unscrobble(HttpRequest&, const std::string&, const std::string&) { libraryNotAvailable(); }
void LibraryRequestHandler::progress(HttpRequest&, const std::string&, const std::string&, int, int) {
    libraryNotAvailable();
}
void LibraryRequestHandler::rate(HttpRequest&, const std::string&, const std::string&, double) { libraryNotAvailable(); }
