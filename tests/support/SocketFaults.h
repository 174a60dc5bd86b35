#pragma once
// Fails a live datagram socket of this process the way the system can, without its owner's help:
// the socket is found by the loopback port it holds, then shut down or swapped for a descriptor
// that is not a socket.

#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

enum class SocketFault {
    ShutDown,  // what the system does to a suspended app's sockets
    Replaced,  // the descriptor now names something else
};

// The descriptor of this process's datagram socket bound to 127.0.0.1:port, or -1.
inline int loopbackUDPSocketDescriptor(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_DGRAM) continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
        if (ntohs(address.sin_port) == port && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) return fd;
    }
    return -1;
}

// False when no such socket was found.
inline bool failLoopbackUDPSocket(uint16_t port, SocketFault fault) {
    int fd = loopbackUDPSocketDescriptor(port);
    if (fd < 0) return false;
    if (fault == SocketFault::ShutDown) {
        // An unbound peer makes the call report ENOTCONN, yet the socket is shut down all the same.
        ::shutdown(fd, SHUT_RDWR);
        return true;
    }
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return false;
    bool replaced = ::dup2(null, fd) == fd;
    ::close(null);
    return replaced;
}

}  // namespace vorn::test
