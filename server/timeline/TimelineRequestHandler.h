#pragma once
// "/:/timeline": players report where they are in what they play. From the sequence of reports
// the library records progress, played and skipped marks, and the now-playing session and the
// client's play queue follow.
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/http/VornRequestHandler.h"
#include "server/timeline/PlayerTimelineState.h"

namespace vorn::server {

class NowPlayingRequestHandler;

class TimelineRequestHandler : public VornRequestHandler {
public:
    // Every client identifier a request names would otherwise stay for the life of the
    // process; past this many the state reported longest ago is dropped.
    static constexpr std::size_t kDefaultMaxStates = 4096;

    static std::shared_ptr<TimelineRequestHandler> GetSingleton();

    // Moves the reporting client's play queue to the item a report names; the program
    // connects the play-queue handler, and until then reports leave queues alone.
    using PlayQueueUpdate = std::function<void(HttpRequest&)>;

    // The process-wide now-playing handler when null.
    explicit TimelineRequestHandler(std::shared_ptr<NowPlayingRequestHandler> nowPlaying = nullptr,
                                    std::size_t maxStates = kDefaultMaxStates);

    void setPlayQueueUpdate(PlayQueueUpdate update);

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // The last report of the session under the key, or null; and how many sessions are kept.
    std::shared_ptr<const PlayerTimelineState> timelineState(const std::string& sessionKey);
    std::size_t timelineStateCount();

private:
    std::shared_ptr<PlayerTimelineState> stateFor(const std::string& sessionKey, const std::string& clientIdentifier, int accountId);

    std::recursive_mutex timelineLock_;
    // Most recently reported first; the map points into the list.
    std::list<std::shared_ptr<PlayerTimelineState>> recency_;
    std::map<std::string, std::list<std::shared_ptr<PlayerTimelineState>>::iterator> timelineStates_;
    std::shared_ptr<NowPlayingRequestHandler> nowPlaying_;
    PlayQueueUpdate playQueueUpdate_;
    std::size_t maxStates_;
};

}  // namespace vorn::server
