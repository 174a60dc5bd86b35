/*
 * Declares an observer bound to one server for its whole life, and the delegate interface through
 * which it reports. init starts the observation, and the delegate is set separately and held
 * weakly. The last known descriptor and route form the baseline for judging the next change.
 */
#pragma once
// Watches one server's connection route while its media plays and tells the delegate about a
// real change of connection, once the route has been quiet for 15 seconds: short flaps while
// connections are tested, and changes that come back to the same connection, say nothing.

#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "platform/base/Object.h"

#include <memory>

class VNKBlockDebouncer;
class VNKServer;
class VNKPlaybackServerRouteObserver;

class VNKPlaybackServerRouteObserverDelegate {
public:
    virtual ~VNKPlaybackServerRouteObserverDelegate() = default;
    // Called through the main-thread scheduler. The server is the one given to
    // handleActiveConnectionChangedWithServer, passed on even if it is null.
    virtual void playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(
        const std::shared_ptr<VNKPlaybackServerRouteObserver>& observer, const std::shared_ptr<VNKServer>& server) = 0;
};

class VNKPlaybackServerRouteObserver : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKPlaybackServerRouteObserver, Object)

    static constexpr double quietPeriod = 15;

    static std::shared_ptr<VNKPlaybackServerRouteObserver> initWithServer(std::shared_ptr<VNKServer> server);
    // Only stores the server. Observing waits for init, because shared_from_this does not work
    // inside a constructor.
    explicit VNKPlaybackServerRouteObserver(std::shared_ptr<VNKServer> server) : server_(std::move(server)) {}
    void init() override;
    ~VNKPlaybackServerRouteObserver() override;

    const std::shared_ptr<VNKServer>& server() const { return server_; }
    // Null when no delegate was set or when it has been destroyed, so callers check the result.
    std::shared_ptr<VNKPlaybackServerRouteObserverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlaybackServerRouteObserverDelegate> delegate) { delegate_ = std::move(delegate); }
    VNKConnectionDescriptorPtr lastKnownConnectionDescriptor() const { return lastKnownConnectionDescriptor_; }
    VNKConnectionRoute lastKnownConnectionRoute() const { return lastKnownConnectionRoute_; }
    const std::shared_ptr<VNKBlockDebouncer>& activeConnectionDebouncer() const { return activeConnectionDebouncer_; }

    void observeChangesInActiveConnection();
    // Compares at once, without the quiet period, and leaves the baseline as it was: two direct
    // calls after one change both report it.
    void handleActiveConnectionChangedWithServer(const std::shared_ptr<VNKServer>& server);

private:
    void recordActiveConnection();

    // Held strongly, so the server lives at least as long as its observer.
    const std::shared_ptr<VNKServer> server_;
    std::weak_ptr<VNKPlaybackServerRouteObserverDelegate> delegate_;
    // Changes together with the route below, in recordActiveConnection, so that the two describe
    // the same reading. Null stands for no connection.
    VNKConnectionDescriptorPtr lastKnownConnectionDescriptor_;
    VNKConnectionRoute lastKnownConnectionRoute_ = VNKConnectionRoute::Unknown;
    std::shared_ptr<VNKBlockDebouncer> activeConnectionDebouncer_;
};
