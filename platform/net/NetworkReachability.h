#pragma once
// Whether a host can be reached, and over which kind of link, as the system's network
// configuration says: no packet is sent and no name is looked up to find out. Loopback hosts
// are always reachable; any other host is reachable while an interface other than loopback is
// up with an address. A wired link counts as the local network, as Wi-Fi does; this system has
// no cellular link. The configuration is read again every few seconds while monitoring.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::net {

class NetworkReachability {
public:
    enum Status : int64_t { Unknown = -1, NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };
    // Reads the interfaces: true when one other than loopback is up with an address.
    using InterfaceProbe = std::function<bool()>;

    explicit NetworkReachability(std::string host, std::chrono::milliseconds interval = std::chrono::seconds(3),
                                 InterfaceProbe probe = systemHasNetworkInterface);
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // Unknown until monitoring has started.
    Status status() const { return status_.load(); }
    // Called on the main queue with each new status, the first evaluation included.
    void setStatusChangeHandler(std::function<void(Status)> handler);
    // Evaluates at once, then again at every interval until stopped.
    void startMonitoring();
    void stopMonitoring();

    static bool isLoopbackHost(const std::string& host);
    static bool systemHasNetworkInterface();

private:
    Status evaluate() const;
    void update();

    const std::string host_;
    const std::chrono::milliseconds interval_;
    const InterfaceProbe probe_;
    std::atomic<Status> status_{Unknown};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::function<void(Status)> handler_;
    std::thread poller_;
};

}  // namespace platform::net
