#pragma once
// The handler of "/playQueues", one for the process: creates a client's queue from a library
// URI or a playlist, shows a window of it and edits it. A queue is only ever used by the
// account that owns it; requests on one queue run one after the other.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/VornRequestHandler.h"
#include "server/runtime/KeyedLock.h"

namespace vorn::server {

class Database;
class ManualPlayQueueGenerator;
class MetadataItem;
class PlayQueue;
class PlayQueueItem;

class PlayQueueRequestHandler : public VornRequestHandler {
public:
    // Created on the first call; a creation that throws is tried again by the next call.
    static std::shared_ptr<PlayQueueRequestHandler> GetSingleton();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // Makes the item a timeline report names the current item of the reporting account's queue.
    void updateFromTimeline(HttpRequest& request);

    // False, with the message set, when the request's "uri" is a mix of a known track.
    static bool checkMixSource(Database& db, const HttpRequest& request, std::string& message);
    // True when the request's "uri" is a mix whose track id is no integer: a request the
    // endpoint refuses before it changes any queue.
    static bool hasMalformedMixSource(const HttpRequest& request);
    // The trailers to play before a movie; count is the number wanted, then the number held.
    static std::shared_ptr<ManualPlayQueueGenerator> createTrailerGenerator(Database& db, const HttpRequest& request, int movieID,
                                                                            int& count);

private:
    static std::vector<int> chooseCinemaTrailers(Database& db, const HttpRequest& request, const MetadataItem& movie, int count);

    HttpReplyPtr route(HttpRequest& request);
    // The queue of the new owner that taking over queue id would delete, when the request asks for that.
    static std::optional<int> queueReplacedByTakeover(const HttpRequest& request, int id);
    HttpReplyPtr create(HttpRequest& request, bool repeat);
    HttpReplyPtr list(HttpRequest& request);
    HttpReplyPtr show(HttpRequest& request, PlayQueue& queue, bool repeat);
    HttpReplyPtr add(HttpRequest& request, PlayQueue& queue, bool repeat);
    HttpReplyPtr answerQueue(Database& db, HttpRequest& request, PlayQueue& queue, const std::shared_ptr<MediaContainer>& container);
    // The queue item a timeline report names, by its id or by the client's queue of the item's kind.
    static std::shared_ptr<PlayQueueItem> timelineItem(HttpRequest& request);

    // Requests on one queue, by its id in decimal.
    KeyedLock queueLock_;
    // Creates of one client's queue of one kind for one account.
    KeyedLock clientLock_;
};

}  // namespace vorn::server
