/*
 * Derives a status from the host name and an interface probe, and reports changes on the main
 * queue. startMonitoring evaluates once on the caller's thread, then a polling thread repeats
 * update at each interval until stopMonitoring wakes and joins it. The mutex guards the handler
 * and the running flag, while the status is atomic and can be read without it.
 */
#include "platform/net/NetworkReachability.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace platform::net {

NetworkReachability::NetworkReachability(std::string host, std::chrono::milliseconds interval, InterfaceProbe probe)
    : host_(std::move(host)), interval_(interval), probe_(std::move(probe)) {}

// The polling thread uses this object, so it has to end before the members are destroyed.
NetworkReachability::~NetworkReachability() { stopMonitoring(); }

void NetworkReachability::setStatusChangeHandler(std::function<void(Status)> handler) {
    std::lock_guard g(mutex_);
    handler_ = std::move(handler);
}

bool NetworkReachability::isLoopbackHost(const std::string& host) {
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // An IPv6 host may come in URL form: "[::1]" is tested as "::1".
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    // ".localhost" has 10 characters, so the size test asks for at least one more in front of it.
    if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool NetworkReachability::systemHasNetworkInterface() {
    auto interfaces = networkInterfaceAddresses();
    if (!interfaces) return false;
    return std::any_of(interfaces->begin(), interfaces->end(), [](const InterfaceAddress& interface) {
        return interface.up && interface.running && !interface.loopback && !interface.address.empty() && !interface.linkLocal;
    });
}

NetworkReachability::Status NetworkReachability::evaluate() const {
    if (isLoopbackHost(host_)) return ReachableViaWiFi;
    return probe_ && probe_() ? ReachableViaWiFi : NotReachable;
}

void NetworkReachability::update() {
    const Status next = evaluate();
    // The first evaluation always differs from Unknown and is reported. Stopping does not reset
    // the status, so a restart with the same result reports nothing.
    if (status_.exchange(next) == next) return;
    std::function<void(Status)> handler;
    {
        std::lock_guard g(mutex_);
        handler = handler_;
    }
    // The block holds copies of the handler and status rather than this object, and the handler
    // runs without the mutex, so it may call back into setStatusChangeHandler.
    if (handler) platform::dispatch::DispatchQueue::main()->async([handler, next] { handler(next); });
}

void NetworkReachability::startMonitoring() {
    {
        std::lock_guard g(mutex_);
        if (running_) return;
        running_ = true;
    }
    // Called after the lock is released, because update takes the same non-recursive mutex; the
    // poller unlocks around it for that reason too.
    update();
    poller_ = std::thread([this] {
        std::unique_lock lk(mutex_);
        while (running_) {
            // True means monitoring was stopped; false means the interval passed and it is time to
            // evaluate again.
            if (wake_.wait_for(lk, interval_, [this] { return !running_; })) break;
            lk.unlock();
            update();
            lk.lock();
        }
    });
}

void NetworkReachability::stopMonitoring() {
    {
        std::lock_guard g(mutex_);
        // Changed under the mutex so that the poller cannot miss the wake-up between testing the
        // flag and going to sleep.
        running_ = false;
    }
    wake_.notify_all();
    // A thread cannot join itself, so a stop made from the poller, say inside the probe, only
    // clears the flag.
    if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id()) poller_.join();
}

}  // namespace platform::net
