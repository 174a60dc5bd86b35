#pragma once
// The handler of everything under "/library": the verb dispatch (a POST may name another verb
// in "_method"), the route index of GET, the paging of container answers and the per-item
// exclusion of operations on one item. Routes whose listings are not built yet answer 501, so
// that a client never mistakes a missing listing for an empty one.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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
    // Only POST "/library/metadata" comes with a body, and the library takes no upload there.
    uint64_t maxRequestBody(const HttpRequest& request) const override;

    // Play-state and rating reports must not be answered 200 while nothing records them.
    void scrobble(HttpRequest& request, const std::string& key, const std::string& uri) override;
    void unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) override;
    void progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) override;
    void rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) override;

    // GET and HEAD (and requests without a method); PUT routes it does not serve fall through to GET.
    virtual HttpReplyPtr handleGet(HttpRequest& request);
    virtual HttpReplyPtr handlePost(HttpRequest& request);
    virtual HttpReplyPtr handleDelete(HttpRequest& request);
    virtual HttpReplyPtr handlePut(HttpRequest& request);

    // Waits while another request holds the item, at most the item lock timeout; false when the
    // wait ran out (the caller answers 503) so that one stuck operation cannot pile up every
    // request thread behind it.
    bool lockItem(int itemId);
    void unlockItem(int itemId);
    void setItemLockTimeout(std::chrono::milliseconds timeout) { itemLockTimeout_ = timeout; }

    // Holds an item for one scope; check held() before touching the item.
    class ItemLock {
    public:
        ItemLock(LibraryRequestHandler& handler, int itemId) : handler_(handler), itemId_(itemId), held_(handler.lockItem(itemId)) {}
        ~ItemLock() {
            if (held_) handler_.unlockItem(itemId_);
        }
        ItemLock(const ItemLock&) = delete;
        ItemLock& operator=(const ItemLock&) = delete;
        bool held() const { return held_; }

    private:
        LibraryRequestHandler& handler_;
        int itemId_;
        bool held_;
    };

private:
    PlayStateRecorder& recorder();
    HttpReplyPtr routeGet(HttpRequest& request, const std::shared_ptr<MediaContainer>& container);
    HttpReplyPtr routeMetadata(HttpRequest& request, const std::shared_ptr<MediaContainer>& container);
    HttpReplyPtr routeSections(HttpRequest& request, const std::shared_ptr<MediaContainer>& container);

    std::shared_ptr<PlayStateRecorder> recorder_;
    std::set<int> busyItems_;
    std::mutex busyLock_;
    std::condition_variable busySignal_;
    std::chrono::milliseconds itemLockTimeout_{std::chrono::seconds(30)};
};

}  // namespace vorn::server
