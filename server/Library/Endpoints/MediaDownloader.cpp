#include "server/Library/Endpoints/MediaDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "server/remote/RemoteObjects.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// Copies across file systems are made beside the target under "<target's name><marker><random>",
// and only then placed; the sweep before each copy knows them by that name.
constexpr const char* kCopyMarker = ".partial-";
constexpr std::size_t kCopyRandomLength = 6;
static_assert(MediaDownloader::kMaxFinalNameBytes + std::char_traits<char>::length(kCopyMarker) + kCopyRandomLength <= 255);

MediaDownloader::CrossDeviceCopyHook& crossDeviceCopyHook() {
    static MediaDownloader::CrossDeviceCopyHook hook;
    return hook;
}

// Places the file at a path that must not exist yet, in one step that fails with EEXIST when
// something is there, so that two downloads to one path cannot both see it free and the later
// one replace the earlier. 0 or an errno value (EXDEV: the two are on different file systems).
int placeWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // A file system without the flag: a hard link is as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Moves the file to a path that must not exist yet. 0 or an errno value.
int moveWithoutReplacing(const std::string& from, const std::string& to) {
    int error = placeWithoutReplacing(from, to);
    if (error != EXDEV) return error;
    // Another file system: a copy, made beside the target and placed only once whole. Made at the
    // target's own name, a server killed part-way would leave half the file there, taken for the
    // whole one by whoever reads it and in the way of every later download to that path.
    removeAbandonedTemporaryFiles(to, kCopyMarker, kCopyRandomLength);
    std::string copy = to + kCopyMarker + "XXXXXX";
    const int target = ::mkostemp(copy.data(), O_CLOEXEC);
    if (target < 0) return errno;
    {
        const TemporaryFileClaim claim(target);
        ::fchmod(target, 0644);
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        error = source < 0 ? errno : 0;
        char buffer[64 * 1024];
        while (error == 0) {
            const ssize_t n = ::read(source, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            if (!writeFully(target, buffer, static_cast<size_t>(n))) error = EIO;
            if (error == 0 && crossDeviceCopyHook()) crossDeviceCopyHook()(copy);
        }
        if (source >= 0) ::close(source);
        if (error == 0 && ::fsync(target) != 0) error = errno;
        if (::close(target) != 0 && error == 0) error = errno;
        if (error == 0) error = placeWithoutReplacing(copy, to);
        if (error != 0) ::unlink(copy.c_str());
    }
    return error;
}

}  // namespace

void MediaDownloader::setCrossDeviceCopyHook(CrossDeviceCopyHook hook) { crossDeviceCopyHook() = std::move(hook); }

MediaDownloader::MediaDownloader(const std::shared_ptr<VornContainer>& lookup, const std::string& url, int64_t maxBytes)
    : request_(std::make_shared<HttpRequestContext>(url, "GET")), maxBytes_(maxBytes) {
    request_->writeCallback = &MediaDownloader::OnDataReceived;
    request_->userData = this;
    request_->timeout = 120;
    // The address comes from a remote lookup and what it redirects to from further away still:
    // the body is stored in the library, so it must not come from a service of this machine
    // that answers callers from here.
    request_->keepRedirectsOffThisMachine = true;
    if (!lookup) return;
    std::string value;
    if (lookup->getProperty("httpCookies", value)) request_->headers.emplace_back("Cookie", value);
    if (lookup->getProperty("userAgent", value)) request_->headers.emplace_back("User-Agent", value);
}

MediaDownloader::~MediaDownloader() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        cancelled_ = true;
        logMessage(LOG_LEVEL_DEBUG, "Media Downloader destroyed.");
    }
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!kept_ && !tempPath_.empty()) removeFileNoThrow(tempPath_);
}

bool MediaDownloader::fetchHeaders(std::map<std::string, std::string>& headers) {
    const std::string verb = request_->verb;
    request_->verb = "HEAD";
    request_->wantResponseHeaders = true;
    performHttpRequest(request_);
    for (const auto& [name, value] : request_->respHeaders) headers[name] = value;
    request_->wantResponseHeaders = false;
    request_->respHeaders.clear();
    request_->verb = verb;
    return isHttpSuccess(request_->httpCode);
}

bool MediaDownloader::openTarget() {
    descriptor_ = createTemporaryFile(tempPath_);
    if (descriptor_ < 0) tempPath_.clear();
    request_->writeDescriptor = descriptor_;
    return descriptor_ >= 0;
}

size_t MediaDownloader::OnDataReceived(char* data, size_t size, size_t count, void* userData) {
    auto* downloader = static_cast<MediaDownloader*>(userData);
    if (!downloader || downloader->cancelled_) return 0;
    const size_t length = size * count;
    if (downloader->received_ + static_cast<int64_t>(length) > downloader->maxBytes_) {
        downloader->overLimit_ = true;
        return 0;
    }
    if (!writeFully(downloader->request_->writeDescriptor, data, length)) return 0;
    downloader->received_ += static_cast<int64_t>(length);
    return length;
}

bool MediaDownloader::run() {
    if (descriptor_ < 0) return false;
    performHttpRequest(request_);
    if (overLimit_)
        logMessage(LOG_LEVEL_ERROR, "Download of %s stopped at the limit of %lld bytes.", request_->url.c_str(),
                   static_cast<long long>(maxBytes_));
    // A failed transfer reports a non-2xx status (or minus the transfer error).
    bool good = !overLimit_ && !cancelled_ && isHttpSuccess(request_->httpCode);
    // Some file systems report a full disk (or a spent quota) only when the data goes out, at the
    // flush or the close: a body they did not take whole must not be stored as the extra.
    if (good && ::fsync(descriptor_) != 0) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't flush the download %s: %s", tempPath_.c_str(), std::strerror(errno));
        good = false;
    }
    if (::close(descriptor_) != 0 && good) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't close the download %s: %s", tempPath_.c_str(), std::strerror(errno));
        good = false;
    }
    descriptor_ = -1;
    if (good && !finalPath_.empty()) {
        // The temporary file is private to the server; the stored file is a media file like any other.
        ::chmod(tempPath_.c_str(), 0644);
        const int error = moveWithoutReplacing(tempPath_, finalPath_);
        if (error == EEXIST)
            logMessage(LOG_LEVEL_ERROR, "Not replacing the existing file %s with a download.", finalPath_.c_str());
        else if (error != 0)
            logMessage(LOG_LEVEL_ERROR, "Couldn't move the download %s to %s: %s", tempPath_.c_str(), finalPath_.c_str(),
                       std::generic_category().message(error).c_str());
        good = error == 0;
    }
    // Without a final path a good download stays where it is, for the caller.
    kept_ = good && finalPath_.empty();
    if (!kept_) removeFileNoThrow(tempPath_);
    return good;
}

}  // namespace vorn::server
