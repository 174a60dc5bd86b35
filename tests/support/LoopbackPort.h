#pragma once
// Ports for the programs and listeners that a test starts on loopback itself.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace vorn::test {

// Claims `port` for this process among the test processes of this machine, for a minute: two
// programs running side by side pick their ports apart, and either may hand its pick to a
// listener only seconds later, so without a claim both could be handed the same free port. The
// claims are stamped files under one lock; the call keeps no descriptor open. Where no claim can
// be written, every port counts as claimed by nobody.
inline bool claimPortAcrossProcesses(uint16_t port) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-test-ports";
    ::mkdir(folder.c_str(), 0777);
    const int lock = ::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) return true;
    if (::flock(lock, LOCK_EX) != 0) {
        ::close(lock);
        return true;
    }
    const std::string claim = folder + "/" + std::to_string(port);
    struct stat info {};
    bool free = true;
    if (::stat(claim.c_str(), &info) == 0 && std::time(nullptr) - info.st_mtime < 60) free = false;
    if (free) {
        const int stamp = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (stamp >= 0) {
            ::futimens(stamp, nullptr);
            ::close(stamp);
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return free;
}

// A loopback port nothing listens on right now, for a listener the test starts later. It comes
// from below the system's ephemeral range: outgoing connections and listeners on port 0 take
// their ports from that range, so the tests running beside this one cannot take it in the
// seconds before the listener binds it (which they did now and then when it came from there).
// Only when that whole stretch is taken does it fall back to a port the system picks. Nor is it
// one this process was handed lately: two asked for one after the other, before either listens,
// are two ports (one random pick in twenty thousand came out twice otherwise), nor one another
// test program of this machine was handed in the last minute, nor one of the programs' own ports.
// `SOCK_DGRAM` asks for a UDP port nothing is bound to.
inline uint16_t closedPort(int type = SOCK_STREAM) {
    int ephemeralLow = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int low = 0;
        if (range >> low && low > 0) ephemeralLow = low;
    }
    constexpr int kLowest = 10000;
    const auto bindsTo = [type](uint16_t port) -> uint16_t {
        const int fd = ::socket(AF_INET, type, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t bound = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            bound = ntohs(address.sin_port);
        ::close(fd);
        return bound;
    };
    static std::mutex handedMutex;
    static std::deque<uint16_t> handed;
    const auto handOut = [](uint16_t port) {
        std::lock_guard lock(handedMutex);
        handed.push_back(port);
        if (handed.size() > 256) handed.pop_front();
        return port;
    };
    const auto handedLately = [](uint16_t port) {
        std::lock_guard lock(handedMutex);
        return std::find(handed.begin(), handed.end(), port) != handed.end();
    };
    if (ephemeralLow - kLowest > 1000) {
        // Test programs run side by side: each starts its search somewhere else.
        static thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> pick(kLowest, ephemeralLow - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto candidate = static_cast<uint16_t>(pick(random));
            if (handedLately(candidate)) continue;
            // The programs' own ports: 32401 takes away the exemption local clients have from
            // tokens, so a test server handed it answers 401 where the test expects its answer,
            // and a copy started by hand may hold the others.
            if (candidate >= 32400 && candidate <= 32500) continue;
            if (bindsTo(candidate) && claimPortAcrossProcesses(candidate)) return handOut(candidate);
        }
    }
    return handOut(bindsTo(0));
}

// A socket listening on a port of 127.0.0.1 the system picks, for a test that accepts (or never
// accepts) by hand; the port in `port`. -1 and port 0 when no such socket could be made.
inline int loopbackListener(uint16_t& port, int backlog = 16) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A client connected to 127.0.0.1:port whose receive buffer is `receiveBuffer` bytes, so that a
// reply it does not read fills the connection soon: how a slow or stalled player looks to a
// server. -1 when the connection fails.
inline int connectWithSmallReceiveBuffer(uint16_t port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Set before connecting: the window offered to the server is fixed then.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether this machine has an IPv6 loopback to listen and connect on.
inline bool hasIPv6Loopback() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

// A port below the system's first unprivileged one, which a user without the right to bind
// those may not take, or 0 when there is none (every port is open to every user). As root it is
// also one nothing listens on, so that a program run as another user meets that refusal alone.
inline uint16_t privilegedPort() {
    int firstUnprivileged = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> firstUnprivileged;
    for (int port = firstUnprivileged - 1; port > 0; --port) {
        if (::geteuid() != 0) return uint16_t(port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(uint16_t(port));
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        if (free) return uint16_t(port);
    }
    return 0;
}

}  // namespace vorn::test
