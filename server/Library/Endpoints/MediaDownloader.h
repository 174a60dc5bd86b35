#pragma once
// One remote file fetched over HTTP(S) into a temporary file and, after a good transfer, moved
// to its final place. The body is streamed to disk and cut off at a size limit; whatever went
// wrong, the temporary file does not outlive the downloader's run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::server {

class VornContainer;
struct HttpRequestContext;

class MediaDownloader {
public:
    // The longest name a final file may have: a body copied in from another file system waits
    // beside it under the name and a marker, and file systems take names of at most 255 bytes.
    static constexpr std::size_t kMaxFinalNameBytes = 255 - 15;

    // lookup: the answer that named the file; its "httpCookies" and "userAgent" go along with
    // the requests. maxBytes: the most the body may hold.
    MediaDownloader(const std::shared_ptr<VornContainer>& lookup, const std::string& url, int64_t maxBytes);
    virtual ~MediaDownloader();
    MediaDownloader(const MediaDownloader&) = delete;
    MediaDownloader& operator=(const MediaDownloader&) = delete;

    // A HEAD request; the response headers (a later one of a name replaces an earlier one) and
    // whether the status was 2xx.
    bool fetchHeaders(std::map<std::string, std::string>& headers);
    // Creates the temporary file; false when it cannot be made.
    bool openTarget();
    // The GET. True when the whole body arrived with a 2xx status within the limit and, when
    // a final path is set, now lies there (an existing file is never replaced).
    bool run();

    void setFinalPath(const std::string& path) { finalPath_ = path; }
    const std::string& tempPath() const { return tempPath_; }
    int64_t receivedBytes() const { return received_; }

    // The transfer's write callback (user data: the downloader); any return value other than
    // the bytes offered aborts the transfer.
    static size_t OnDataReceived(char* data, size_t size, size_t count, void* userData);

    // Test hook: called with the path being written each time a chunk of a copy onto another file
    // system has been written. Null removes the hook.
    using CrossDeviceCopyHook = std::function<void(const std::string& writingPath)>;
    static void setCrossDeviceCopyHook(CrossDeviceCopyHook hook);

private:
    std::recursive_mutex lock_;
    std::string tempPath_;
    std::shared_ptr<HttpRequestContext> request_;
    int descriptor_ = -1;
    std::string finalPath_;
    int64_t maxBytes_;
    int64_t received_ = 0;
    bool overLimit_ = false;
    bool kept_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace vorn::server
