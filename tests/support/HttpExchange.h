#pragma once
// A plain HTTP/1.1 client for the local web server's tests: one request per connection, from a
// chosen loopback address, read to the end.

#include "platform/net/URLSession.h"
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace vorn::test
