#pragma once
// "/status/sessions": what each reporting client plays now, and the view history.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/http/VornRequestHandler.h"
#include "server/timeline/PlayerTimelineState.h"

namespace vorn::server {

class ServerTimer;

// A bare element whose attributes are its properties, written in name order.
class StatusElement : public MediaObject {
public:
    explicit StatusElement(std::string name) : name_(std::move(name)) {}
    std::string elementName() const override { return name_; }
    std::string property(const std::string& name) const;

private:
    std::string name_;
};

class PlayStatus : public MediaObject, public TimelinePosition {
public:
    PlayStatus();
    std::string elementName() const override { return item ? item->elementName() : "Video"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    int sessionNumber = 0;
    // The account the device plays for; 0 when its reports name none.
    int accountId = 0;
    std::shared_ptr<StatusElement> user;
    std::shared_ptr<StatusElement> player;
    // Written with its attributes and children around the user and the player.
    std::shared_ptr<MediaObject> item;
    int64_t lastUpdate = 0;
};

class NowPlayingRequestHandler : public VornRequestHandler, public std::enable_shared_from_this<NowPlayingRequestHandler> {
public:
    static constexpr int64_t kIdleSeconds = 180;
    static constexpr int64_t kSweepSeconds = 30;
    // Between sweeps a flood of new client identifiers could grow the table without end; past
    // this many the session updated longest ago gives way.
    static constexpr std::size_t kMaxSessions = 1024;

    // Created on first use; the instance sweeps idle sessions every 30 seconds from then on.
    static std::shared_ptr<NowPlayingRequestHandler> GetSingleton();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    void updateSession(HttpRequest& request, const PlayerTimelineState& report);
    // nowSeconds: the current time, seconds since the epoch.
    void sweepIdleSessions(int64_t nowSeconds);
    void setSessionItem(const std::string& sessionKey, std::shared_ptr<MediaObject> item);
    // Reads the item at the key from this server as the reporting client would see it and
    // stores it as the session's item; nothing happens while no server runs in this process.
    void loadSessionItem(const std::string& sessionKey, const std::string& itemKey, const std::string& token, int accountId);

    // A copy of the session under the key, or null.
    std::shared_ptr<PlayStatus> sessionCopy(const std::string& sessionKey);
    // Sessions playing now.
    std::size_t sessionCount();

private:
    void scheduleSweep();
    // One "playing" notification for the session's current state.
    static void announce(const PlayStatus& session);
    // Removes the session (under sessionLock_) and announces it stopped.
    void endSession(std::map<std::string, std::shared_ptr<PlayStatus>>::iterator found);

    // Loads the session's wanted item, and again while a newer report changes what is wanted.
    void runItemLoads(const std::string& sessionKey);

    struct WantedItem {
        std::string itemKey;
        std::string token;
        int accountId = 0;
        uint64_t generation = 0;
    };

    std::shared_ptr<ServerTimer> sweepTimer_;
    // The item each session waits to have loaded, with the request details to load it: one load
    // per session at a time, however fast its reports change item.
    std::map<std::string, WantedItem> wantedItems_;
    uint64_t wantedGeneration_ = 0;
    std::map<std::string, std::shared_ptr<PlayStatus>> sessions_;
    int32_t sessionCounter_ = 0;
    std::recursive_mutex sessionLock_;
};

}  // namespace vorn::server
