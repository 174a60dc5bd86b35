#pragma once
// Resized and altered copies of images for clients ("/photo/:/transcode"): the image named by
// the request's url is fetched from this server in-process or over HTTP(S), handed to the image
// processor, and both the fetched source and the result are kept in a disk cache.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/KeyedLock.h"

namespace vorn::server {

// The writers of one cache file wait for each other; other files are written in parallel.
using PhotoCachePathLock = KeyedLock;

// Sources larger than this are not fetched: no photo a client shows needs more, and the fetch
// holds the whole image in memory.
constexpr std::size_t kMaxPhotoSourceBytes = 50 * 1024 * 1024;
// In-process redirects followed for one request before it is answered 404.
constexpr int kMaxPhotoInProcessRedirects = 5;
// Results older than this are made again, except for library metadata images.
constexpr long long kPhotoCacheLifetimeSeconds = 604800;

// How the url is reached: a path or URL of this server is fetched in-process, anything else
// over HTTP(S); other schemes, and the transcoder's own path, are refused.
enum class PhotoSource { thisServer, web, refused };
PhotoSource classifyPhotoUrl(const std::string& url);

struct PhotoTranscodeOptions {
    std::string url;
    PhotoSource source = PhotoSource::refused;
    std::string format;  // "", "jpg", "jpeg" or "png"
    int width = 0;
    int height = 0;
    bool upscale = false;
    bool rotate = true;
    bool minSize = false;
    int chroma = 3;          // 0 4:1:1, 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::string background;  // "" or six hexadecimal digits
    int blur = 0;
    int saturation = 100;
    int opacity = 100;
    bool sourceCopy = false;  // the fetched image as it came
};

// False when the request cannot be answered (a missing or bad size, an unknown format, a
// background that is not a colour, a refused url): the caller answers 400.
bool readPhotoTranscodeOptions(const HttpRequest& request, const std::string& url, PhotoTranscodeOptions& options);

// The options of the cached copy of the fetched source image: no size, no changes.
PhotoTranscodeOptions photoSourceOptions(const PhotoTranscodeOptions& options);

// The text whose digest names a cache file. Every field carries its own tag and the url comes
// last, so no two different requests share a key; the local forms of one image of this server
// share one.
std::string photoCacheKey(const PhotoTranscodeOptions& options);

// The cache file of the options under cacheDirectory, its two-character subdirectory created.
std::string photoCacheFilePath(const std::string& cacheDirectory, const PhotoTranscodeOptions& options);

// The call back into this server for an image of its own; null asks the running HTTP server.
using PhotoInProcessFetch = std::function<HttpReplyPtr(const std::string& url, const HttpRequest::HeaderList& headers)>;

HttpReplyPtr handlePhotoTranscode(const HttpRequest& request, const std::string& url, const std::string& cacheDirectory,
                                  PhotoCachePathLock& pathsInUse, const PhotoInProcessFetch& fetch = {});

}  // namespace vorn::server
