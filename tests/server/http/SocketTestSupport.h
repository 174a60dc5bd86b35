#pragma once
// Loopback clients and scratch folders shared by the socket tests of the file,
// stream, security and built-in answer paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// Lets every request through, for tests about what happens after the filters.
class AllowAll : public SecurityFilter {
public:
    using SecurityFilter::check;
    int check(HttpRequest&, bool) override { return kAllow; }
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return "";
    }
    bool has(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return true;
        return false;
    }
};

// A blocking client whose reads give up after a few seconds. The source address can be any
// loopback address, so that a test plays a peer other than this device's own clients.
class Client {
public:
    // receiveBuffer, when set, is the socket's receive buffer from before the connection: set
    // after it, the buffer shrinks below a window already offered to the server.
    explicit Client(uint16_t port, const char* sourceAddress = nullptr, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (sourceAddress) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = inet_addr(sourceAddress);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) throw std::runtime_error("bind failed");
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Moving hands the socket over, so a test can replace a client the server has closed.
    Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
    Client& operator=(Client&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
            buffer_ = std::move(other.buffer_);
        }
        return *this;
    }

    int fd() const { return fd_; }

    void send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // One reply; the body is read by Content-Length unless headOnly.
    std::optional<Response> read(bool headOnly = false) {
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        Response response;
        std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        response.status = std::stoi(head.substr(9, 3));
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            size_t colon = line.find(": ");
            response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            pos = next + 2;
        }
        if (headOnly) return response;
        size_t length = response.has("Content-Length") ? std::stoul(response.header("Content-Length")) : 0;
        while (buffer_.size() < length)
            if (!fill()) return std::nullopt;
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return response;
    }

    // Exactly count bytes (stream data), or what arrived before the peer closed.
    std::string readBytes(size_t count) {
        while (buffer_.size() < count)
            if (!fill()) break;
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, out.size());
        return out;
    }

    // True when the server closed the connection without sending anything more.
    bool closedByServer() {
        if (!buffer_.empty()) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    bool fill() {
        char chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::string buffer_;
};

// An HttpServer on a port the OS picks on 127.0.0.1 whose I/O threads serve until stop().
class LoopbackServer {
public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    // Opens the listening socket; handlers and filters are added between this and run().
    bool start(HttpServerOptions options = {}) {
        server_ = std::make_unique<HttpServer>("127.0.0.1", "0", 2, false, options);
        return server_->start();
    }
    void run() {
        server_->startServing();
        serving_ = true;
    }
    void stop() {
        if (!server_) return;
        if (serving_) server_->finishServing();
        serving_ = false;
        server_.reset();
    }

    HttpServer* operator->() const { return server_.get(); }
    uint16_t port() const { return server_->boundPort(); }

private:
    std::unique_ptr<HttpServer> server_;
    bool serving_ = false;
};

inline std::string get(const std::string& target, const std::string& extraHeaders = "", const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// A fresh folder under the system temporary directory, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vorn-http-files-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& relative, const std::string& content) const {
        std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::string path_;
};

// Bytes 0..n-1 as a recognisable pattern: byte i is i modulo 251.
inline std::string patternBytes(size_t n, size_t from = 0) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((from + i) % 251);
    return out;
}

}  // namespace vorn::test
