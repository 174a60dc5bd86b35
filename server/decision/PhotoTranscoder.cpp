#include "server/decision/PhotoTranscoder.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

PhotoTranscoder::PhotoTranscoder() : PhotoTranscoder(getCacheDirectory() + "PhotoTranscoder") {}

PhotoTranscoder::PhotoTranscoder(std::string cacheDirectory) : cacheDirectory_(std::move(cacheDirectory)) {
    logMessage(LOG_LEVEL_DEBUG, "Image transcode cache directory: %s", cacheDirectory_.c_str());
    std::error_code error;
    std::filesystem::create_directories(cacheDirectory_, error);
    if (error) logMessage(LOG_LEVEL_ERROR, "Error creating cache directory %s", cacheDirectory_.c_str());
}

HttpReplyPtr PhotoTranscoder::handle(const HttpRequest& request) {
    return handlePhotoTranscode(request, request.getStringParameter("url", ""), cacheDirectory_, pathsInUse_);
}

}  // namespace vorn::server
