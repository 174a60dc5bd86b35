#include "platform/net/UDPSocket.h"

#include "platform/runtime/NetGuard.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

namespace {

ErrorPtr udpPosixError(int code, const std::string& what) {
    foundation::Dictionary info;
    info.setObjectForKey(what + ": " + std::strerror(code), LocalizedDescriptionKey);
    return Error::make(UDPSocketErrorDomain, code, info);
}

bool udpAddressFromText(const std::string& host, uint16_t port, sockaddr_storage& out, socklen_t& length) {
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

// What the receiving thread uses; it outlives the socket when the owner goes away inside a delivery.
struct UDPSocket::Shared {
    DataHandler handler;
    Deliverer deliverer;
    int fd = -1;
    std::atomic<bool> stopping{false};
    ~Shared() {
        if (fd >= 0) ::close(fd);
    }
};

UDPSocket::UDPSocket(DataHandler handler, Deliverer deliverer) : shared_(std::make_shared<Shared>()) {
    shared_->handler = std::move(handler);
    shared_->deliverer = std::move(deliverer);
}

int UDPSocket::fd() const { return shared_ ? shared_->fd : -1; }

UDPSocket::~UDPSocket() { close(); }

ErrorPtr UDPSocket::enableBroadcast() {
    // The family is only known at bind; the flag is set then as well.
    wantsBroadcast_ = true;
    return nullptr;
}

ErrorPtr UDPSocket::bind(const std::string& address, uint16_t port) {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!udpAddressFromText(address, port, storage, length)) return udpPosixError(EADDRNOTAVAIL, "bind " + address);
    if (!shared_ || shared_->fd >= 0) return udpPosixError(EINVAL, "bind twice or after close");
    int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return udpPosixError(errno, "socket");
    int on = 1;
    int code = 0;
    if (wantsBroadcast_ && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) code = errno;
    if (code == 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) code = errno;
    if (code != 0) {
        ::close(fd);
        return udpPosixError(code, "bind " + address + ":" + std::to_string(port));
    }
    shared_->fd = fd;
    return nullptr;
}

ErrorPtr UDPSocket::beginReceiving() {
    if (fd() < 0) return udpPosixError(ENOTCONN, "receive before bind");
    if (receiver_.joinable()) return nullptr;
    receiver_ = std::thread(receiveLoop, shared_);
    return nullptr;
}

ErrorPtr UDPSocket::sendTo(const std::string& payload, const std::string& host, uint16_t port) {
    sockaddr_storage storage;
    socklen_t length = 0;
    int socketFd = fd();
    if (socketFd < 0) return udpPosixError(ENOTCONN, "send before bind");
    if (!udpAddressFromText(host, port, storage, length)) return udpPosixError(EHOSTUNREACH, "send to " + host);
    std::string refusal = runtime::netGuardRefusal(reinterpret_cast<sockaddr*>(&storage));
    if (!refusal.empty()) return udpPosixError(EACCES, refusal);
    if (::sendto(socketFd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) < 0)
        return udpPosixError(errno, "send to " + host);
    return nullptr;
}

uint16_t UDPSocket::localPort() const {
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    if (fd() < 0 || getsockname(fd(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

void UDPSocket::close() {
    if (!shared_) return;
    shared_->stopping = true;
    // The owner may go away inside a delivery on the receiving thread; that thread then ends by
    // itself and the descriptor closes with the last reference to the shared state.
    if (receiver_.joinable() && receiver_.get_id() == std::this_thread::get_id())
        receiver_.detach();
    else if (receiver_.joinable())
        receiver_.join();
    shared_.reset();
}

void UDPSocket::receiveLoop(std::shared_ptr<Shared> shared) {
    // A short poll lets close() end the thread without a wake-up pipe.
    std::string buffer(65536, '\0');
    while (!shared->stopping) {
        pollfd p{shared->fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_storage from;
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(shared->fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        uint16_t port = 0;
        if (from.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&from);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&from);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        }
        auto job = [handler = shared->handler, payload = buffer.substr(0, size_t(n)), host = std::string(text), port] {
            handler(payload, host, port);
        };
        if (shared->deliverer)
            shared->deliverer(std::move(job));
        else
            job();
    }
}

}  // namespace platform::net
