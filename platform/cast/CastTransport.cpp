/*
 * Keeps the process's shared transport behind a mutex and supplies the default used until another
 * is installed. The default hands out discovery numbers but lists no sightings, and its
 * connections turn connect() into a failure report and refuse the other requests.
 */
#include "platform/cast/CastTransport.h"

#include "platform/cast/CastError.h"
#include "platform/dispatch/RunLoop.h"

#include <mutex>

namespace platform::cast {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<CastTransport> transport;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed, like the clock's
    return *r;
}

// No wire protocol to real receivers exists in this build, so a connection can only fail.
class UnavailableConnection final : public Connection {
public:
    explicit UnavailableConnection(std::weak_ptr<ConnectionObserver> observer) : observer_(std::move(observer)) {}

    void connect() override {
        // Posted because the caller of connect() is still running, and observers are promised a
        // later turn. The closure copies the weak observer, so it does not depend on this
        // connection still existing.
        dispatch::RunLoop::main().perform([observer = observer_] {
            if (auto o = observer.lock())
                o->connectionDidFailToConnect(makeCastError(CastErrorNetworkError, "No cast receiver can be reached"));
        });
    }
    void close() override {}
    bool launchApplication(const std::string&, const LaunchOptions&) override { return false; }
    bool leaveApplication() override { return false; }
    bool sendTextMessage(const std::string&, const std::string&) override { return false; }
    bool setVolume(float) override { return false; }

private:
    std::weak_ptr<ConnectionObserver> observer_;
};

}  // namespace

std::shared_ptr<CastTransport> CastTransport::shared() {
    auto& r = registry();
    std::lock_guard g(r.mutex);
    // Created under the lock, so two threads asking at once get the same object. After
    // setShared(nullptr) the next call makes a new default.
    if (!r.transport) r.transport = std::make_shared<UnavailableCastTransport>();
    return r.transport;
}

void CastTransport::setShared(std::shared_ptr<CastTransport> transport) {
    auto& r = registry();
    std::lock_guard g(r.mutex);
    r.transport = std::move(transport);
}

// Numbers start at 1 because DeviceScanner reads 0 as not scanning.
uint64_t UnavailableCastTransport::startDiscovery(std::weak_ptr<DiscoveryObserver>, bool) { return nextDiscovery_++; }

void UnavailableCastTransport::setDiscoveryActive(uint64_t, bool) {}

void UnavailableCastTransport::stopDiscovery(uint64_t) {}

std::unique_ptr<Connection> UnavailableCastTransport::makeConnection(const DevicePtr&, const std::string&,
                                                                     std::weak_ptr<ConnectionObserver> observer) {
    return std::make_unique<UnavailableConnection>(std::move(observer));
}

}  // namespace platform::cast
