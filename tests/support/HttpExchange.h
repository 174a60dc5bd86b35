#pragma once
// A plain HTTP/1.1 client for the local web server's tests: one request per connection, from a
// chosen loopback address, read to the end.

#include "platform/net/URLSession.h"
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

struct Answer {
    int status = 0;
    platform::net::HTTPHeaderFields headers;
    std::string body;
};

// One request with "Connection: close" from `source`; the answer read to the end (chunked
// bodies decoded).
inline Answer exchange(const std::string& source, uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Answer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return answer;
    }
    std::string text = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        hasHost = hasHost || name == "Host";
    }
    if (!hasHost) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    text += "\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, size_t(n));
    ::close(fd);

    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.size() < 12) return answer;
    answer.status = std::atoi(raw.substr(9, 3).c_str());
    size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        size_t end = raw.find("\r\n", line);
        std::string field = raw.substr(line, end - line);
        auto colon = field.find(':');
        answer.headers.setValueForField(field.substr(field.find_first_not_of(' ', colon + 1)), field.substr(0, colon));
        line = end + 2;
    }
    std::string body = raw.substr(headEnd + 4);
    if (answer.headers.valueForField("Transfer-Encoding") == "chunked") {
        std::string decoded;
        size_t at = 0;
        while (at < body.size()) {
            size_t end = body.find("\r\n", at);
            size_t size = std::strtoul(body.substr(at, end - at).c_str(), nullptr, 16);
            if (size == 0) break;
            decoded += body.substr(end + 2, size);
            at = end + 2 + size + 2;
        }
        body = decoded;
    }
    answer.body = body;
    return answer;
}

// A socket connected to 127.0.0.1:`port`, for tests that write their own request and read (or
// never read) the answer themselves; -1 when the connection is refused.
inline int connectedSocket(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    ::close(fd);
    return -1;
}

// One client connection kept alive across its requests, as a player keeps it: requests may be
// sent back to back, and each answer's head and body are read by the caller, so a test can
// check a body as it comes, stop half way, or leave.
class KeepAliveConnection {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit KeepAliveConnection(uint16_t port) : fd_(connectedSocket(port)) {
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    ~KeepAliveConnection() { close(); }
    KeepAliveConnection(const KeepAliveConnection&) = delete;
    KeepAliveConnection& operator=(const KeepAliveConnection&) = delete;

    static std::string requestText(const std::string& target, const Headers& headers = {}) {
        std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
        return text + "\r\n";
    }
    bool send(const std::string& target, const Headers& headers = {}) { return sendRaw(requestText(target, headers)); }
    bool sendRaw(const std::string& text) {
        if (fd_ < 0) return false;
        for (size_t sent = 0; sent < text.size();) {
            ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    struct Head {
        int status = 0;  // 0: no answer
        platform::net::HTTPHeaderFields headers;
        std::optional<uint64_t> contentLength() const {
            auto value = headers.valueForField("Content-Length");
            if (!value) return std::nullopt;
            return std::strtoull(value->c_str(), nullptr, 10);
        }
    };
    Head readHead() {
        Head head;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return head;
        }
        const std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return head;
        head.status = std::atoi(text.c_str() + 9);
        for (size_t line = text.find("\r\n"); line != std::string::npos;) {
            size_t next = text.find("\r\n", line + 2);
            std::string field = text.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            auto colon = field.find(':');
            if (colon != std::string::npos)
                head.headers.setValueForField(field.substr(field.find_first_not_of(' ', colon + 1)), field.substr(0, colon));
            line = next;
        }
        return head;
    }
    // Reads past the body that `head` announces (by its length or its chunks), so that the next
    // answer on the connection can be read; false when the connection ended first.
    bool skipBody(const Head& head) {
        if (auto length = head.contentLength()) return skip(*length);
        if (!head.headers.valueForField("Transfer-Encoding")) return true;
        for (;;) {
            size_t line;
            while ((line = buffer_.find("\r\n")) == std::string::npos)
                if (!fill()) return false;
            const size_t size = std::strtoull(buffer_.substr(0, line).c_str(), nullptr, 16);
            buffer_.erase(0, line + 2);
            if (!skip(size + 2)) return false;
            if (size == 0) return true;
        }
    }
    // The status of a GET whose answer is read to its end, or 0 when the connection ended first.
    int get(const std::string& target, const Headers& headers = {}) {
        if (!send(target, headers)) return 0;
        auto head = readHead();
        return head.status != 0 && skipBody(head) ? head.status : 0;
    }
    // Ends the connection; with `reset` as a client that crashed would (RST rather than FIN).
    void close(bool reset = false) {
        if (fd_ < 0) return;
        if (reset) {
            linger hard{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd_);
        fd_ = -1;
    }

protected:
    bool fill() {
        if (fd_ < 0) return false;
        ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
        if (n <= 0) return false;
        buffer_.append(chunk_.data(), size_t(n));
        return true;
    }
    bool skip(uint64_t bytes) {
        while (buffer_.size() < bytes)
            if (!fill()) return false;
        buffer_.erase(0, size_t(bytes));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;  // bytes received and not yet read
    std::vector<char> chunk_ = std::vector<char>(256 * 1024);
};

}  // namespace vorn::test
