#pragma once
// The photo transcoder's state for the life of the transcode handler: its cache directory and
// the lock of the cache files being written.
#include <string>

#include "server/decision/PhotoTranscode.h"

namespace vorn::server {

class PhotoTranscoder {
public:
    // Makes "PhotoTranscoder" under the server's cache directory (a failure is logged; requests
    // then fail on their own).
    PhotoTranscoder();
    explicit PhotoTranscoder(std::string cacheDirectory);

    HttpReplyPtr handle(const HttpRequest& request);
    const std::string& cacheDirectory() const { return cacheDirectory_; }

private:
    std::string cacheDirectory_;
    PhotoCachePathLock pathsInUse_;
};

}  // namespace vorn::server
