#include "server/runtime/NetworkServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>

#include "server/runtime/Log.h"

namespace vorn::server {

struct NetworkServices::Impl {
    boost::asio::io_context ioContext;
    std::atomic<bool> stopped{false};
};

NetworkServices::NetworkServices() : impl_(std::make_unique<Impl>()) {}
NetworkServices::~NetworkServices() = default;

NetworkServices* NetworkServices::Get() {
    static std::mutex lock;
    static NetworkServices* instance = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!instance) {
        logMessage(LOG_LEVEL_DEBUG, "Creating NetworkServices singleton.");
        instance = new NetworkServices();
    }
    return instance;
}

void NetworkServices::stop() {
    impl_->stopped = true;
    impl_->ioContext.stop();
}

bool NetworkServices::isStopped() const { return impl_->stopped; }

namespace {

std::mutex& interfaceLock() {
    static std::mutex lock;
    return lock;
}

std::vector<NetworkInterface>& interfaceList() {
    static std::vector<NetworkInterface> list;
    return list;
}

}  // namespace

std::vector<NetworkInterface> NetworkInterface::getAll() {
    std::lock_guard<std::mutex> guard(interfaceLock());
    return interfaceList();
}

bool NetworkInterface::isLocalAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(interfaceLock());
    for (const auto& entry : interfaceList())
        if (entry.address == address) return true;
    return false;
}

void NetworkInterface::setAll(std::vector<NetworkInterface> interfaces) {
    std::lock_guard<std::mutex> guard(interfaceLock());
    interfaceList() = std::move(interfaces);
}

namespace {

// Where the host starts: after "://" and after any user name and password, which end at the
// last "@" before the path, query or fragment; npos without "://".
std::string::size_type hostStart(const std::string& url) {
    std::string::size_type start = url.find("://");
    if (start == std::string::npos) return start;
    start += 3;
    const std::string::size_type authorityEnd = url.find_first_of("/?#", start);
    const std::string::size_type at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
    return at != std::string::npos && at >= start ? at + 1 : start;
}

// Whether the port written after the host is this server's, however it is spelled: a client's
// fetch reads "032400" as 32400 as well.
bool namesServerPort(const std::string& url) {
    std::string::size_type start = hostStart(url);
    if (start == std::string::npos) return false;
    std::string::size_type colon = start < url.size() && url[start] == '[' ? url.find(']', start) : start;
    if (colon == std::string::npos) return false;
    colon = url.find_first_of(":/", colon);
    if (colon == std::string::npos || url[colon] != ':') return false;
    const std::string::size_type slash = url.find('/', colon);
    if (slash == std::string::npos || slash == colon + 1) return false;
    long port = 0;
    for (std::string::size_type i = colon + 1; i < slash; ++i) {
        if (url[i] < '0' || url[i] > '9') return false;
        port = port * 10 + (url[i] - '0');
        if (port > 65535) return false;
    }
    return port == 32400;
}

}  // namespace

std::string extractHost(const std::string& url, std::string& urlCopy) {
    urlCopy = url;
    std::string::size_type start = hostStart(url);
    if (start == std::string::npos) return std::string();
    // An IPv6 literal keeps its colons inside brackets; it is given in its one canonical text,
    // and an IPv4-mapped one as the IPv4 address it maps, so each compares as its plain address.
    if (start < url.size() && url[start] == '[') {
        std::string::size_type close = url.find(']', start);
        if (close == std::string::npos || close + 1 >= url.size() || (url[close + 1] != ':' && url[close + 1] != '/')) return std::string();
        std::string literal = url.substr(start + 1, close - start - 1);
        in6_addr address{};
        if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return literal;
        char text[INET6_ADDRSTRLEN] = {};
        if (IN6_IS_ADDR_V4MAPPED(&address))
            ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &address, text, sizeof text);
        return text;
    }
    std::string::size_type end = url.find_first_of(":/", start);
    if (end == std::string::npos) return std::string();
    std::string host = url.substr(start, end - start);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0 && results) {
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) host = text;
    }
    if (results) ::freeaddrinfo(results);
    return host;
}

bool isLoopbackAddress(const std::string& address) { return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1"; }

bool isUrlOnThisMachine(const std::string& url) {
    if (url.find(":32400/") == std::string::npos && !namesServerPort(url)) return false;
    std::string copy;
    std::string host = extractHost(url, copy);
    // Every address of 127/8 reaches this machine's listener, not only 127.0.0.1, and so does a
    // connection to the unspecified address.
    in_addr v4{};
    const bool loopbackRange = ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && ((ntohl(v4.s_addr) >> 24) == 127 || v4.s_addr == 0);
    return isLoopbackAddress(host) || loopbackRange || host == "::" || NetworkInterface::isLocalAddress(host);
}

int getServerUpdatedAt() {
    static const int updatedAt = 0;
    return updatedAt;
}

std::string getBuildHostName() { return "macosx"; }

}  // namespace vorn::server
