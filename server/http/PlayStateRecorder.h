#pragma once
// Records what clients report about playback: items watched and unwatched, play progress and
// ratings. The program installs the library's recorder once the library can record; without
// one, the reports fail rather than be answered as if they were kept.
#include <string>

namespace vorn::server {

class HttpRequest;

class PlayStateRecorder {
public:
    virtual ~PlayStateRecorder() = default;
    virtual void scrobble(HttpRequest& request, const std::string& key, const std::string& uri) = 0;
    virtual void unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) = 0;
    virtual void progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) = 0;
    virtual void rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) = 0;
};

}  // namespace vorn::server
