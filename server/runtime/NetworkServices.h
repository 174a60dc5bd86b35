#pragma once
// Shared networking pieces: the process-wide network-services object, this machine's
// interface list and the test whether a URL points at this server.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

class NetworkServices {
public:
    // The first call creates the object.
    static NetworkServices* Get();

    // Stops the services attached to the event loop (none are attached in this server).
    void stop();
    bool isStopped() const;

    NetworkServices(const NetworkServices&) = delete;
    NetworkServices& operator=(const NetworkServices&) = delete;
    ~NetworkServices();

private:
    NetworkServices();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class NetworkInterface {
public:
    NetworkInterface() = default;
    NetworkInterface(int32_t index, std::string name, std::string address, std::string netmask, bool loopback)
        : index(index), name(std::move(name)), address(std::move(address)), netmask(std::move(netmask)), loopback(loopback) {}
    virtual ~NetworkInterface() = default;

    // A copy of the process-wide list.
    static std::vector<NetworkInterface> getAll();
    // Whether a listed interface has exactly this address text.
    static bool isLocalAddress(const std::string& address);
    // Replaces the list; nothing in the server fills it, tests do.
    static void setAll(std::vector<NetworkInterface> interfaces);

    int32_t index = 0;
    std::string name;
    std::string address;
    std::string netmask;
    bool loopback = false;
};

// The host between "://" (and any "user:password@") and the next ':' or '/', as an IPv4 address
// text when the system resolver knows it; a bracketed IPv6 literal as its address text (an
// IPv4-mapped one as the IPv4 address). Empty when the URL has no such host. The URL is copied
// to urlCopy.
std::string extractHost(const std::string& url, std::string& urlCopy);
bool isLoopbackAddress(const std::string& address);
// A URL on port 32400 whose host is a loopback, unspecified or local interface address.
bool isUrlOnThisMachine(const std::string& url);
int getServerUpdatedAt();
std::string getBuildHostName();

}  // namespace vorn::server
