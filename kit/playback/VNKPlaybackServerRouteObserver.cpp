/*
 * Reports a settled change of a server's connection to a delegate. A route change seen on the
 * server goes to the debouncer; when that fires, the current descriptor and route are compared
 * with the recorded ones, and a difference is sent on through the main-thread scheduler. init
 * comes before any other use, as it creates the debouncer and records the first baseline. Each
 * stage holds the observer weakly, so a change still pending when the observer goes away is
 * dropped.
 */
#include "kit/playback/VNKPlaybackServerRouteObserver.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Foundation/VNKScheduler.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

std::shared_ptr<VNKPlaybackServerRouteObserver> VNKPlaybackServerRouteObserver::initWithServer(std::shared_ptr<VNKServer> server) {
    return vn::make<VNKPlaybackServerRouteObserver>(std::move(server));
}

void VNKPlaybackServerRouteObserver::init() {
    activeConnectionDebouncer_ = VNKBlockDebouncer::create();
    activeConnectionDebouncer_->setDelay(quietPeriod);
    configureSchedulerProperties();
    // Observing comes last because its block uses the debouncer without a null check and relies on
    // the delay already being set.
    observeChangesInActiveConnection();
}

// The observation was registered in this object's name, so it is removed before the members go.
VNKPlaybackServerRouteObserver::~VNKPlaybackServerRouteObserver() { vnk_unobserveAllKeyPaths(*this); }

void VNKPlaybackServerRouteObserver::recordActiveConnection() {
    lastKnownConnectionDescriptor_ = server_ ? server_->connectionDescriptor() : nullptr;
    lastKnownConnectionRoute_ = server_ ? server_->connectionRoute() : VNKConnectionRoute::Unknown;
}

void VNKPlaybackServerRouteObserver::observeChangesInActiveConnection() {
    // The baseline is recorded before observing starts, so the first change already has something
    // to be compared with.
    recordActiveConnection();
    if (!server_) return;
    std::weak_ptr<VNKPlaybackServerRouteObserver> weak = std::static_pointer_cast<VNKPlaybackServerRouteObserver>(shared_from_this());
    vnk_observeKeyPathObjectOptionsBlock(*this, "connectionRoute", server_,
                                         platform::runtime::KeyValueObservingOptionNew | platform::runtime::KeyValueObservingOptionOld,
                                         [weak](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary&) {
                                             auto observer = weak.lock();
                                             if (!observer) return;
                                             // A burst of changes leads to one check, a quiet period after the last of them.
                                             observer->activeConnectionDebouncer_->callBlock([weak] {
                                                 auto observer = weak.lock();
                                                 if (!observer) return;
                                                 // The comparison has to come before the recording;
                                                 // the other way round, every change would look like
                                                 // none. A route that goes from A to B and back to A
                                                 // within the quiet period is checked once, matches
                                                 // the baseline and is not reported.
                                                 observer->handleActiveConnectionChangedWithServer(observer->server_);
                                                 observer->recordActiveConnection();
                                             });
                                         });
}

void VNKPlaybackServerRouteObserver::handleActiveConnectionChangedWithServer(const std::shared_ptr<VNKServer>& server) {
    auto descriptor = server ? server->connectionDescriptor() : nullptr;
    // No connection never equals another: a server without one always counts as changed.
    bool sameDescriptor = descriptor && lastKnownConnectionDescriptor_ && descriptor->isEqual(*lastKnownConnectionDescriptor_);
    // The descriptor and the route must both match, so the same descriptor reached over another
    // route is still reported.
    if (sameDescriptor && server && server->connectionRoute() == lastKnownConnectionRoute_) {
        VN_LOG_DEBUG("The active connection didn't actually change. Nothing to do here...");
        return;
    }
    std::weak_ptr<VNKPlaybackServerRouteObserver> weak = std::static_pointer_cast<VNKPlaybackServerRouteObserver>(shared_from_this());
    // The delegate is looked up when the task runs, so one cleared or destroyed after scheduling
    // is not called. The server is captured strongly and stays alive until then.
    mainThreadScheduler()->scheduleAsync([weak, server] {
        auto observer = weak.lock();
        auto delegate = observer ? observer->delegate() : nullptr;
        if (delegate) delegate->playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(observer, server);
    });
}
