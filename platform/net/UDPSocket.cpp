#include "platform/net/UDPSocket.h"

#include "platform/runtime/NetGuard.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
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

// What is handed to the deliverer and not yet delivered. Held by each waiting delivery, which may
// outlive the socket in the owner's queue.
struct UDPBacklog {
    std::atomic<size_t> datagrams{0};
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> dropped{0};
};

// Counts one datagram as waiting until the delivery holding it has run or been let go.
class UDPWaiting {
public:
    UDPWaiting(std::shared_ptr<UDPBacklog> backlog, size_t bytes) : backlog_(std::move(backlog)), bytes_(bytes) {
        backlog_->datagrams += 1;
        backlog_->bytes += bytes_;
    }
    ~UDPWaiting() {
        backlog_->datagrams -= 1;
        backlog_->bytes -= bytes_;
    }
    UDPWaiting(const UDPWaiting&) = delete;
    UDPWaiting& operator=(const UDPWaiting&) = delete;

private:
    std::shared_ptr<UDPBacklog> backlog_;
    size_t bytes_;
};

// What the receiving thread uses; it outlives the socket when the owner goes away inside a delivery.
struct UDPSocket::Shared {
    DataHandler handler;
    Deliverer deliverer;
    CloseHandler closeHandler;
    int fd = -1;
    // Rung by the owner's close, so the receiving thread can wait on the socket for as long as it is
    // quiet: a discovery port hears nothing for minutes at a time.
    int wakeFd = -1;
    // Set by the owner's close and read by each delivery when it runs, wherever the deliverer runs
    // it; held apart so a delivery waiting in a queue does not keep the descriptor open.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    // The code the socket failed with under its owner; 0 while it is sound.
    std::atomic<int> failure{0};
    std::shared_ptr<UDPBacklog> backlog = std::make_shared<UDPBacklog>();
    ~Shared() {
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

UDPSocket::UDPSocket(DataHandler handler, Deliverer deliverer, CloseHandler closeHandler) : shared_(std::make_shared<Shared>()) {
    shared_->handler = std::move(handler);
    shared_->deliverer = std::move(deliverer);
    shared_->closeHandler = std::move(closeHandler);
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
    // Without a descriptor to spare the thread still ends on close, by looking at short intervals.
    if (shared_->wakeFd < 0) shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Refused a thread (the process's limit), the socket reports it as it reports a failed bind.
    try {
        receiver_ = std::thread(receiveLoop, shared_);
    } catch (const std::system_error& e) {
        return udpPosixError(e.code().value(), "receive thread");
    }
    return nullptr;
}

ErrorPtr UDPSocket::sendTo(const std::string& payload, const std::string& host, uint16_t port) {
    sockaddr_storage storage;
    socklen_t length = 0;
    int socketFd = fd();
    if (socketFd < 0) return udpPosixError(ENOTCONN, "send before bind");
    if (int failure = shared_->failure) return udpPosixError(failure, "send on a failed socket");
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

uint64_t UDPSocket::droppedDatagramCount() const { return shared_ ? shared_->backlog->dropped.load() : 0; }

void UDPSocket::close() {
    if (!shared_) return;
    *shared_->stopping = true;
    if (shared_->wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t rung = ::write(shared_->wakeFd, &one, sizeof one);
    }
    // The owner may go away inside a delivery on the receiving thread; that thread then ends by
    // itself and the descriptor closes with the last reference to the shared state.
    if (receiver_.joinable() && receiver_.get_id() == std::this_thread::get_id())
        receiver_.detach();
    else if (receiver_.joinable())
        receiver_.join();
    shared_.reset();
}

void UDPSocket::deliver(Shared& shared, std::function<void()> job) {
    auto guarded = [stopping = shared.stopping, job = std::move(job)] {
        if (!*stopping) job();
    };
    if (shared.deliverer)
        shared.deliverer(std::move(guarded));
    else
        guarded();
}

void UDPSocket::closeUnderOwner(Shared& shared, int code) {
    shared.failure = code;
    if (!shared.closeHandler) return;
    deliver(shared, [handler = shared.closeHandler, error = udpPosixError(code, "socket closed")] { handler(error); });
}

void UDPSocket::receiveLoop(std::shared_ptr<Shared> shared) {
    std::string buffer(65536, '\0');
    while (!*shared->stopping) {
        pollfd fds[2] = {{shared->fd, POLLIN | POLLRDHUP, 0}, {shared->wakeFd, POLLIN, 0}};
        const bool wakeable = shared->wakeFd >= 0;
        // A descriptor replaced under a waiting poll is not looked at again until the poll
        // returns: a second's wait still notices it, at a twentieth of the wake-ups of 50 ms.
        int ready = ::poll(fds, wakeable ? 2 : 1, wakeable ? 1000 : 50);
        if (ready < 0 && errno != EINTR) return closeUnderOwner(*shared, errno);
        if (ready <= 0) continue;
        if (wakeable && fds[1].revents) continue;
        pollfd& p = fds[0];
        if (p.revents == 0) continue;
        // Shut down under us, as the system does to the sockets of a suspended app: the owner hears
        // what a write to such a socket says.
        if (p.revents & (POLLHUP | POLLRDHUP)) return closeUnderOwner(*shared, EPIPE);
        if (p.revents & POLLNVAL) return closeUnderOwner(*shared, EBADF);
        if (p.revents & POLLERR) {
            int code = 0;
            socklen_t size = sizeof code;
            ::getsockopt(shared->fd, SOL_SOCKET, SO_ERROR, &code, &size);
            // A search that nobody listened for is no fault of this socket.
            if (code != 0 && code != ECONNREFUSED) return closeUnderOwner(*shared, code);
            if (!(p.revents & POLLIN)) continue;
        }
        sockaddr_storage from;
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(shared->fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) continue;
            return closeUnderOwner(*shared, errno);
        }
        auto& backlog = *shared->backlog;
        if (backlog.datagrams.load() >= kMaxWaitingDatagrams || backlog.bytes.load() + size_t(n) > kMaxWaitingBytes) {
            backlog.dropped += 1;
            continue;
        }
        auto waiting = std::make_shared<UDPWaiting>(shared->backlog, size_t(n));
        char text[INET6_ADDRSTRLEN] = {};
        uint16_t port = 0;
        if (from.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&from);
            // An IPv4 peer of a dual-stack socket is named by the IPv4 address it maps, as an
            // IPv4 socket names it: one peer, one text.
            if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
                inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
            else
                inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&from);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        }
        deliver(*shared, [handler = shared->handler, payload = buffer.substr(0, size_t(n)), host = std::string(text), port,
                          waiting = std::move(waiting)] { handler(payload, host, port); });
    }
}

}  // namespace platform::net
