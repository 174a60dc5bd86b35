#pragma once
// Helpers of the end-to-end tests: a private data root, loopback HTTP requests and the real
// vorn-media-server program as a child process.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace e2e {

// A fresh empty folder below the system temporary directory, removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

std::string readWholeFile(const std::string& path);

// A port no socket uses right now: bound on 127.0.0.1 by the OS, then released.
int freeLoopbackPort();

struct HttpAnswer {
    int status = 0;  // 0 when no answer came
    std::string headers;
    std::string body;
};
// One request on a fresh connection to 127.0.0.1, read to the end within the deadline.
HttpAnswer httpGet(int port, const std::string& target, std::chrono::seconds deadline = std::chrono::seconds(10));

// The built server program with its own data root, resources and port.
class ServerProcess {
public:
    ServerProcess(const std::string& dataRoot, const std::string& resources, int port);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // True once this run's log holds the text; false at the deadline or when the process ended
    // without writing it.
    bool waitForLog(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Exit status, or -1 when the process did not end normally within the deadline.
    int waitForExit(std::chrono::seconds timeout = std::chrono::seconds(20));
    void signal(int signalNumber);
    std::string log() const;

private:
    bool reap(bool wait);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string logPath_;
};

}  // namespace e2e
