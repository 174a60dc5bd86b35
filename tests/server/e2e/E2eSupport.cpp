#include "E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace {

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-e2e-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TempDir::TempDir() : path(makeTempDir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

HttpAnswer httpGet(int port, const std::string& target, std::chrono::seconds deadline) {
    HttpAnswer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{static_cast<time_t>(deadline.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return answer;
    }
    std::string raw;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    answer.headers = raw.substr(0, end);
    answer.body = raw.substr(end + 4);
    return answer;
}

ServerProcess::ServerProcess(const std::string& dataRoot, const std::string& resources, int port) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("VORN_MEDIA_SERVER_", 0) != 0) env.push_back(entry);
    }
    env.push_back("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR=" + dataRoot);
    env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + resources);
    env.push_back("VORN_MEDIA_SERVER_PORT=" + std::to_string(port));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    logPath_ = dataRoot + "/Vorn Media Server/Logs/Vorn Media Server.log";
    pid_ = fork();
    if (pid_ == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        char* argv[] = {const_cast<char*>(VORN_MEDIA_SERVER_BINARY), nullptr};
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ServerProcess::reap(bool wait) {
    if (reaped_) return true;
    int status;
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
    }
    return reaped_;
}

bool ServerProcess::waitForLog(const std::string& text, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readWholeFile(logPath_).find(text) != std::string::npos) return true;
        if (reap(false)) return readWholeFile(logPath_).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int ServerProcess::waitForExit(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!reaped_ || !WIFEXITED(status_)) return -1;
    return WEXITSTATUS(status_);
}

void ServerProcess::signal(int signalNumber) { kill(pid_, signalNumber); }

std::string ServerProcess::log() const { return readWholeFile(logPath_); }

}  // namespace e2e
