#pragma once
// Many plain HTTP connections held open on loopback, for measuring what an idle connection costs
// a server. All state is allocated when the set is made, so that opening, holding and closing
// connections allocates nothing on this process's heap (the in-process heap figures depend on
// it). Every wait has a deadline.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::bench {

// Raises the soft descriptor limit to the hard one; returns the limit now in force.
inline size_t raiseFdLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<size_t>(limit.rlim_cur);
}

// VmRSS of a process in KiB ("self" for this one); -1 when it cannot be read.
inline long residentKiB(const std::string& pid = "self") {
    std::string path = "/proc/" + pid + "/status";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return kib;
}

class IdleConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Room for up to capacity connections, opened at most inFlight at a time so that the
    // listener's accept queue (a backlog of 128 here) does not overflow: an overflow costs a
    // SYN retry of a second or more.
    explicit IdleConnections(size_t capacity, size_t inFlight = 64)
        : inFlight_(std::min(inFlight, capacity)), conns_(capacity), polls_(capacity), active_(capacity) {}
    ~IdleConnections() { closeAll(); }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Opens count connections to 127.0.0.1:port. With a target, each sends one keep-alive GET
    // and reads the whole reply, so that it ends up idle between requests; without one, each
    // stays silent from its first byte. False, with error_ set, on any failure or when limit
    // passes first. With append the set keeps the connections it holds and adds count more.
    // A silent connection is ready when the client's connect completes, before the server has
    // accepted it: open those in steps no larger than the accept queue.
    bool open(uint16_t port, size_t count, const char* target, std::chrono::milliseconds limit, bool append = false) {
        if (!append) {
            closeAll();
            non2xx_ = 0;
        }
        error_.clear();
        const size_t first = opened_;
        if (first + count > conns_.size()) return fail("more connections than the set was made for");
        if (target) {
            int n = std::snprintf(request_, sizeof request_, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nConnection: keep-alive\r\n\r\n",
                                  target, port);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof request_) return fail("request target too long");
            requestLength_ = static_cast<size_t>(n);
        }
        sendRequest_ = target != nullptr;
        const Clock::time_point deadline = Clock::now() + limit;
        size_t started = 0;
        size_t finished = 0;
        size_t activeCount = 0;
        while (finished < count) {
            while (activeCount < inFlight_ && started < count) {
                if (!start(first + started, port)) return false;
                active_[activeCount++] = first + started;
                ++started;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return fail("timed out with " + std::to_string(finished) + " of " + std::to_string(count) + " ready");
            for (size_t i = 0; i < activeCount; ++i) {
                Conn& conn = conns_[active_[i]];
                polls_[i] = {conn.fd, static_cast<short>(conn.state == kReading ? POLLIN : POLLOUT), 0};
            }
            int ready = ::poll(polls_.data(), activeCount, static_cast<int>(std::min<long long>(left, 100)));
            if (ready < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
            if (ready <= 0) continue;
            size_t kept = 0;
            for (size_t i = 0; i < activeCount; ++i) {
                size_t index = active_[i];
                if (polls_[i].revents != 0 && !advance(conns_[index])) return false;
                if (conns_[index].state == kIdle) {
                    ++finished;
                } else {
                    active_[kept++] = index;
                }
            }
            activeCount = kept;
        }
        return true;
    }

    // Waits for the hold time while watching the idle connections; returns how many the peer
    // closed meanwhile (an idle connection it drops is one a client would have to reopen).
    size_t hold(std::chrono::milliseconds duration) {
        const Clock::time_point end = Clock::now() + duration;
        size_t closed = 0;
        for (size_t i = 0; i < opened_; ++i) polls_[i] = {conns_[i].fd, POLLIN, 0};
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            int ready = ::poll(polls_.data(), opened_, static_cast<int>(left));
            if (ready <= 0) continue;
            for (size_t i = 0; i < opened_; ++i) {
                if (polls_[i].revents == 0) continue;
                char scratch[512];
                ssize_t got = ::read(conns_[i].fd, scratch, sizeof scratch);
                if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
                ++closed;
                polls_[i].fd = -1;
            }
        }
        return closed;
    }

    void closeAll() {
        for (size_t i = 0; i < opened_; ++i) {
            if (conns_[i].fd >= 0) ::close(conns_[i].fd);
            conns_[i] = Conn{};
        }
        opened_ = 0;
    }

    size_t non2xx() const { return non2xx_; }
    const std::string& error() const { return error_; }

private:
    enum State : uint8_t { kConnecting, kSending, kReading, kIdle };
    struct Conn {
        int fd = -1;
        State state = kConnecting;
        bool inBody = false;
        bool haveLength = false;
        uint16_t sent = 0;
        uint16_t lineLength = 0;
        int status = 0;
        int64_t bodyLeft = 0;
        // Only the start of each header line matters (status line, Content-Length).
        char line[72] = {};
    };

    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    bool start(size_t index, uint16_t port) {
        Conn& conn = conns_[index];
        conn = Conn{};
        conn.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (conn.fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
        opened_ = index + 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(conn.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return fail(std::string("connect: ") + std::strerror(errno));
        return true;
    }

    bool advance(Conn& conn) {
        if (conn.state == kConnecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(conn.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) return fail(std::string("connect: ") + std::strerror(error));
            conn.state = sendRequest_ ? kSending : kIdle;
        }
        if (conn.state == kSending) {
            ssize_t n = ::send(conn.fd, request_ + conn.sent, requestLength_ - conn.sent, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || fail(std::string("send: ") + std::strerror(errno));
            conn.sent = static_cast<uint16_t>(conn.sent + n);
            if (conn.sent == requestLength_) conn.state = kReading;
            return true;
        }
        if (conn.state != kReading) return true;
        char buffer[16 * 1024];
        ssize_t n = ::read(conn.fd, buffer, sizeof buffer);
        if (n < 0) return errno == EAGAIN || fail(std::string("read: ") + std::strerror(errno));
        if (n == 0) return fail("the server closed a connection before its reply was complete");
        return consume(conn, buffer, static_cast<size_t>(n));
    }

    // Follows the reply's framing without keeping it: status line, Content-Length, body bytes.
    bool consume(Conn& conn, const char* data, size_t size) {
        size_t i = 0;
        while (!conn.inBody && i < size) {
            char c = data[i++];
            if (c != '\n') {
                if (c != '\r' && conn.lineLength + 1u < sizeof conn.line) conn.line[conn.lineLength++] = c;
                continue;
            }
            conn.line[conn.lineLength] = '\0';
            if (conn.lineLength == 0) {
                if (!conn.haveLength) return fail("a reply without Content-Length (chunked replies are not followed)");
                conn.inBody = true;
            } else if (conn.status == 0) {
                if (std::sscanf(conn.line, "HTTP/%*d.%*d %d", &conn.status) != 1) return fail("not an HTTP reply");
            } else if (strncasecmp(conn.line, "content-length:", 15) == 0) {
                conn.bodyLeft = std::strtoll(conn.line + 15, nullptr, 10);
                conn.haveLength = true;
            }
            conn.lineLength = 0;
        }
        if (!conn.inBody) return true;
        conn.bodyLeft -= std::min<int64_t>(conn.bodyLeft, static_cast<int64_t>(size - i));
        if (conn.bodyLeft > 0) return true;
        if (conn.status < 200 || conn.status > 299) ++non2xx_;
        conn.state = kIdle;
        return true;
    }

    size_t inFlight_;
    std::vector<Conn> conns_;
    std::vector<pollfd> polls_;
    std::vector<size_t> active_;
    size_t opened_ = 0;
    bool sendRequest_ = false;
    char request_[256] = {};
    size_t requestLength_ = 0;
    size_t non2xx_ = 0;
    std::string error_;
};

}  // namespace vorn::bench
