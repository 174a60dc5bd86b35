#include "server/decision/PhotoTranscode.h"
#include "server/decision/TranscodeUniversalRequest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "server/Library/ImageProcessor.h"
#include "server/Library/Thumbnailer.h"
#include "server/base/Digest.h"
#include "server/base/Text.h"
#include "server/http/HttpServer.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"
#include "server/runtime/UrlBuilder.h"

namespace vorn::server {

namespace {

const char* const kThisServer = "http://127.0.0.1:32400";
const char* const kChromaNames[] = {"411", "420", "422", "444"};

bool startsWithText(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string withEncodedSpaces(const std::string& url) {
    std::string out;
    for (char c : url) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

bool isHexColour(const std::string& text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

int chromaCode(const std::string& text) {
    if (text == "4:1:1") return 0;
    if (text == "4:2:0") return 1;
    if (text == "4:2:2") return 2;
    return 3;
}

// The path of a URL of this server, or the text itself when it is a path already.
std::string pathOnThisServer(const std::string& url) {
    if (startsWithText(url, "/")) return url;
    const std::size_t scheme = url.find("://");
    const std::size_t slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Every local form of one image's URL (a bare path, another address of this machine, https)
// gives one key.
std::string keyUrl(const PhotoTranscodeOptions& options) {
    return options.source == PhotoSource::thisServer ? kThisServer + pathOnThisServer(options.url) : options.url;
}

std::string imageContentType(const std::string& bytes) { return startsWithText(bytes, "\x89PNG") ? "image/png" : "image/jpeg"; }

bool isFresh(const std::string& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    if (error) return false;
    return std::filesystem::file_time_type::clock::now() - written <= std::chrono::seconds(kPhotoCacheLifetimeSeconds);
}

HttpReplyPtr fetchFromRunningServer(const std::string& url, const HttpRequest::HeaderList& headers) {
    return HttpServer::handleInternalRequestToInstance("GET", url, headers);
}

HttpReplyPtr fetchInProcess(const PhotoInProcessFetch& fetch, const std::string& url, const HttpRequest::HeaderList& headers) {
    return fetch ? fetch(url, headers) : fetchFromRunningServer(url, headers);
}

// The identity the request was answered under, so the call back into the server sees what the
// client may see. The account is the one the server settled on, never a client's claim.
HttpRequest::HeaderList internalRequestHeaders(const HttpRequest& request) {
    HttpRequest::HeaderList headers;
    const std::string token = request.getParameter("X-Vorn-Token");
    if (!token.empty()) headers.emplace_back("X-Vorn-Token", token);
    if (request.accountId > 0) headers.emplace_back("X-Vorn-Account-ID", std::to_string(request.accountId));
    return headers;
}

// What this server answers now for an image of its own, asked under the requester's identity
// and without reading the image. A cached copy is only a copy of that answer: it is not the
// requester's to have when the server refuses it (another account's library, an image
// removed), and it no longer shows the image once the file named was written after it.
struct LocalSourceNow {
    bool refused = false;
    // The file named and when it last changed, before anything was read of it.
    std::string path;
    std::string named;
    std::optional<std::chrono::nanoseconds> changed;
};

std::chrono::nanoseconds sinceEpoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// When the file last changed: the later of its modification and status-change times. A file
// moved over the name keeps the modification time of its source (a copy that preserves times,
// a photo moved in from elsewhere), which may be older than a copy made of the file it
// replaced; the move itself sets the status-change time. A link on the way from the name the
// library gives the file counts too: one put there since leads to a file that may be older
// than the copies made of the one it replaced.
std::optional<std::chrono::nanoseconds> lastChangeOf(const std::string& path, const std::string& named) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    std::chrono::nanoseconds latest = std::max(sinceEpoch(info.st_mtim), sinceEpoch(info.st_ctim));
    std::filesystem::path walked;
    for (const std::filesystem::path& component : std::filesystem::path(named)) {
        walked /= component;
        struct stat link {};
        if (::lstat(walked.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            latest = std::max({latest, sinceEpoch(link.st_mtim), sinceEpoch(link.st_ctim)});
    }
    return latest;
}

// The body of an in-process answer; false when it holds no image bytes we may take. taken
// names the file the bytes came from, if any, as it was before they were read.
bool takeInProcessBytes(const HttpReply& reply, std::string& image, LocalSourceNow& taken) {
    taken = {};
    if (const ReplyFile* file = reply.file()) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file->path, error);
        if (error || size > kMaxPhotoSourceBytes) return false;
        taken.path = file->path;
        taken.named = file->named;
        taken.changed = lastChangeOf(file->path, file->named);
        image = readFile(file->path, file->offset, file->length);
        return true;
    }
    if (reply.kind() != ReplyKind::memory || reply.body.size() > kMaxPhotoSourceBytes) return false;
    image = reply.body;
    return true;
}

std::string fetchOverHttp(const std::string& url) {
    if (classifyPhotoUrl(url) == PhotoSource::refused) return {};
    auto context = std::make_shared<HttpRequestContext>(url, "GET");
    context->timeout = 90;
    context->followRedirects = true;
    context->keepRedirectsOffThisMachine = true;
    context->cacert = getCaBundlePath();
    context->maxBufferedBody = kMaxPhotoSourceBytes;
    std::string body = performHttpRequest(context);
    if (!isHttpSuccess(context->httpCode)) return {};
    if (context->bodyTruncated) {
        logMessage(LOG_LEVEL_WARN, "Photo transcoder: source larger than %zu bytes refused [%s]", kMaxPhotoSourceBytes, url.c_str());
        return {};
    }
    return body;
}

// Fills image from the request's url; answers 200 or the status to answer the client with.
int fetchSourceImage(const HttpRequest& request, const PhotoTranscodeOptions& options, const std::string& sourcePath,
                     PhotoCachePathLock& pathsInUse, const PhotoInProcessFetch& fetch, std::string& image, LocalSourceNow& taken) {
    taken = {};
    std::string fetchUrl = withEncodedSpaces(options.url);
    bool inProcess = options.source == PhotoSource::thisServer;
    int redirects = 0;
    while (inProcess) {
        HttpReplyPtr reply = fetchInProcess(fetch, fetchUrl, internalRequestHeaders(request));
        const int status = reply ? reply->status : 404;
        logMessage(LOG_LEVEL_DEBUG, "Calling back into ourselves for photo to transcode, optimizing the process (status: %d)", status);
        if (!reply) return 404;
        if (status == 301 || status == 302) {
            if (++redirects > kMaxPhotoInProcessRedirects) {
                logMessage(LOG_LEVEL_ERROR, "Photo transcoder: too many redirects for [%s]", options.url.c_str());
                return 404;
            }
            fetchUrl = reply->getHeader("Location");
            if (!startsWithText(fetchUrl, "/")) {
                inProcess = false;
                break;
            }
            UrlBuilder builder(fetchUrl);
            builder.parameters["width"] = std::to_string(options.width);
            builder.parameters["height"] = std::to_string(options.height);
            fetchUrl = kThisServer + fetchUrl + builder.getQueryString();
            continue;
        }
        if (status != 200 || !takeInProcessBytes(*reply, image, taken)) return 404;
        inProcess = false;
    }
    if (image.empty()) {
        if (startsWithText(fetchUrl, "/")) fetchUrl = kThisServer + fetchUrl;
        image = fetchOverHttp(fetchUrl);
        if (image.empty()) return 404;
    }
    logMessage(LOG_LEVEL_DEBUG, "Photo cache obtained %zu bytes from %s", image.size(), fetchUrl.c_str());
    // A library part file is on disk already; copying it into the cache would only double it.
    if (options.url.find("/library/parts/") == std::string::npos) {
        PhotoCachePathLock::Holder hold(pathsInUse, sourcePath);
        logMessage(LOG_LEVEL_DEBUG, "Saving original media file to %s", sourcePath.c_str());
        writeFileAtomically(sourcePath, image);
    }
    return 200;
}

LocalSourceNow localSourceNow(const HttpRequest& request, const PhotoTranscodeOptions& options, const PhotoInProcessFetch& fetch) {
    LocalSourceNow now;
    if (options.source != PhotoSource::thisServer) return now;
    HttpReplyPtr reply = fetchInProcess(fetch, withEncodedSpaces(options.url), internalRequestHeaders(request));
    if (reply && (reply->status == 301 || reply->status == 302)) return now;
    if (const ReplyFile* file = reply ? reply->file() : nullptr) {
        now.path = file->path;
        now.named = file->named;
        now.changed = lastChangeOf(file->path, file->named);
        now.refused = !now.changed;
        return now;
    }
    now.refused = !reply || reply->kind() != ReplyKind::memory || reply->status != 200;
    return now;
}

bool madeSince(const std::string& cachePath, const LocalSourceNow& now) {
    if (!now.changed) return true;
    struct stat info {};
    return ::stat(cachePath.c_str(), &info) == 0 && *now.changed < sinceEpoch(info.st_mtim);
}

// Whether the file the image was taken from is still as it was then.
bool unchangedSince(const LocalSourceNow& taken) { return taken.path.empty() || lastChangeOf(taken.path, taken.named) == taken.changed; }

HttpReplyPtr transcodeAndStore(const PhotoTranscodeOptions& options, const std::string& image, const LocalSourceNow& taken,
                               const std::string& sourcePath, const std::string& resultPath, PhotoCachePathLock& pathsInUse) {
    std::string result = ImageProcessor::GetSingleton().transcodeImage(
        image, options.format, options.width, options.height, options.upscale, options.minSize, options.rotate, options.chroma,
        options.background, options.blur, options.saturation, options.opacity);
    if (result.empty()) {
        // The client named something that is no image (a video part, an XML answer) or asked
        // for a size it cannot have: its mistake, not ours.
        logMessage(LOG_LEVEL_WARN, "Photo transcoder: [%s] is not an image that can be decoded and sized so, refusing it (415).",
                   options.url.c_str());
        removeFileNoThrow(sourcePath);
        return HttpReply::create(415);
    }
    bool outdated = false;
    {
        PhotoCachePathLock::Holder hold(pathsInUse, resultPath);
        writeFileAtomically(resultPath, result);
        // A file written again while its image was resized is newer than its copies say: they
        // are written after the change but show the image before it.
        outdated = !unchangedSince(taken);
        if (outdated) removeFileNoThrow(resultPath);
    }
    if (outdated) {
        logMessage(LOG_LEVEL_DEBUG, "Photo transcoder: [%s] changed while it was resized, its copies are not kept.", options.url.c_str());
        PhotoCachePathLock::Holder hold(pathsInUse, sourcePath);
        removeFileNoThrow(sourcePath);
    }
    const std::string contentType = imageContentType(result);
    return HttpReply::create(200, result, contentType);
}

}  // namespace

PhotoSource classifyPhotoUrl(const std::string& url) {
    if (startsWithText(url, "//")) return PhotoSource::refused;
    const std::string scheme = lowerCase(url.substr(0, 8));
    PhotoSource source = PhotoSource::refused;
    if (startsWithText(url, "/"))
        source = PhotoSource::thisServer;
    else if (startsWithText(scheme, "http://") || startsWithText(scheme, "https://"))
        source = isUrlOnThisMachine(url) ? PhotoSource::thisServer : PhotoSource::web;
    // Fetching the transcoder through itself would only nest requests on one thread.
    if (source == PhotoSource::thisServer) {
        const std::string path = pathOnThisServer(url);
        if (namesTranscoder(path.substr(0, path.find('?')))) return PhotoSource::refused;
    }
    return source;
}

bool readPhotoTranscodeOptions(const HttpRequest& request, const std::string& url, PhotoTranscodeOptions& options) {
    const auto width = request.parameters.find("width"), height = request.parameters.find("height");
    if (width == request.parameters.end() || height == request.parameters.end()) return false;
    if (!tryParseInt32(width->second, options.width) || !tryParseInt32(height->second, options.height)) return false;
    if (options.width < 0 || options.height < 0 || options.width > kMaxThumbnailSide || options.height > kMaxThumbnailSide) return false;
    options.format = request.getStringParameter("format", "");
    if (options.format != "" && options.format != "jpg" && options.format != "jpeg" && options.format != "png") return false;
    options.background = request.getStringParameter("background", "");
    if (!options.background.empty() && !isHexColour(options.background)) return false;
    options.url = url;
    options.source = classifyPhotoUrl(url);
    if (options.source == PhotoSource::refused) return false;
    options.blur = request.getIntParameter("blur", 0);
    options.saturation = request.getIntParameter("saturation", 100);
    options.opacity = request.getIntParameter("opacity", 100);
    options.upscale = request.getFlagParameter("upscale", false);
    options.minSize = request.getFlagParameter("minSize", false);
    options.rotate = request.getStringParameter("rotate", "") != "0";
    options.chroma = chromaCode(request.getStringParameter("chromaSubsampling", ""));
    return true;
}

PhotoTranscodeOptions photoSourceOptions(const PhotoTranscodeOptions& options) {
    PhotoTranscodeOptions source;
    source.url = options.url;
    source.source = options.source;
    source.rotate = false;
    source.sourceCopy = true;
    return source;
}

std::string photoCacheKey(const PhotoTranscodeOptions& options) {
    // A request with no size and no changes must not land on the source copy.
    std::string key = options.sourceCopy ? "source;w=" : "w=";
    key += std::to_string(options.width) + ";h=" + std::to_string(options.height);
    if (options.upscale) key += ";upscaled";
    if (options.rotate) key += ";rotated";
    if (options.minSize) key += ";minSize";
    key += ";chroma";
    key += kChromaNames[options.chroma >= 0 && options.chroma <= 3 ? options.chroma : 3];
    if (!options.background.empty()) key += ";bg=" + options.background;
    if (options.blur != 0) key += ";blur=" + std::to_string(options.blur);
    if (options.saturation != 100) key += ";sat=" + std::to_string(options.saturation);
    if (options.opacity != 100) key += ";opa=" + std::to_string(options.opacity);
    // The format is keyed too: an empty format follows the source, so "" and "jpg" differ for
    // a PNG source although both files end in ".jpg".
    key += ";fmt=" + options.format;
    return key + ";url=" + keyUrl(options);
}

std::string photoCacheFilePath(const std::string& cacheDirectory, const PhotoTranscodeOptions& options) {
    const std::string digest = CryptoHash(CryptoHash::SHA1, photoCacheKey(options)).getText();
    const std::filesystem::path directory = std::filesystem::path(cacheDirectory) / digest.substr(0, 2);
    std::filesystem::create_directories(directory);
    return (directory / (digest + "." + (options.format.empty() ? "jpg" : options.format))).string();
}

HttpReplyPtr handlePhotoTranscode(const HttpRequest& request, const std::string& url, const std::string& cacheDirectory,
                                  PhotoCachePathLock& pathsInUse, const PhotoInProcessFetch& fetch) {
    PhotoTranscodeOptions options;
    if (!readPhotoTranscodeOptions(request, url, options)) return HttpReply::create(400);
    logMessage(LOG_LEVEL_DEBUG, "Photo transcoder: Request for url [%s] (is local: %d upscaled: %d)", url.c_str(),
               options.source == PhotoSource::thisServer ? 1 : 0, options.upscale ? 1 : 0);

    const std::string resultPath = photoCacheFilePath(cacheDirectory, options);
    const std::string sourcePath = photoCacheFilePath(cacheDirectory, photoSourceOptions(options));
    const bool resultCached = fileExists(resultPath) && (isFresh(resultPath) || url.find("/library/metadata/") != std::string::npos);
    const bool sourceCached = fileExists(sourcePath);
    // Without a cached copy the fetch below asks the server itself.
    LocalSourceNow now;
    if (resultCached || sourceCached) now = localSourceNow(request, options, fetch);
    if (now.refused) return HttpReply::create(404);
    if (resultCached && madeSince(resultPath, now))
        return HttpReply::createFileReply(resultPath, -1, -1, imageContentType(readFile(resultPath, 0, 8)));

    std::string image;
    if (sourceCached && madeSince(sourcePath, now)) {
        logMessage(LOG_LEVEL_DEBUG, "The cache file did not exist, but the original did [%s].", sourcePath.c_str());
        image = readFile(sourcePath);
    } else {
        const int status = fetchSourceImage(request, options, sourcePath, pathsInUse, fetch, image, now);
        if (status != 200) return HttpReply::create(status);
    }
    if (image.empty()) return HttpReply::create(404);

    try {
        return transcodeAndStore(options, image, now, sourcePath, resultPath, pathsInUse);
    } catch (const std::exception& error) {
        logMessage(LOG_LEVEL_ERROR, "Error transcoding photo: %s", error.what());
        return HttpReply::create(500);
    }
}

}  // namespace vorn::server
