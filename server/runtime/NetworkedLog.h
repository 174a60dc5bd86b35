#pragma once
// The copy of the server log a client can switch on for support: for the minutes asked for,
// every line the logger accepts also goes out as one syslog-style UDP datagram to a log
// collector. The datagrams travel in cleartext, so they carry the line with its tokens masked
// whatever logTokens says, and the copy needs an account mail and a configured collector.
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::server {

class Logger;

class NetworkedLog {
public:
    // The collector, read from the preference store when the copy is switched on. There is no
    // built-in collector: without a host the copy cannot be switched on.
    static constexpr const char* kHostPreference = "NetworkedLogHost";
    static constexpr const char* kPortPreference = "NetworkedLogPort";
    static constexpr int kDefaultPort = 60969;
    static constexpr std::size_t kMaxDatagram = 1024;

    NetworkedLog();
    ~NetworkedLog();
    NetworkedLog(const NetworkedLog&) = delete;
    NetworkedLog& operator=(const NetworkedLog&) = delete;

    // True when the copy is (or already was) on; false when it may not be switched on. A copy
    // already on keeps its end time. Notices go to the given logger's own log.
    bool enable(int minutes, Logger& logger);
    // Sends one accepted line. Returns true when the call found the time up and switched the
    // copy off instead: the line is not sent and the logger notes the end after the line.
    bool send(int level, std::string_view maskedText);
    bool isOn() const { return on_.load(std::memory_order_acquire); }

    // "<code>Mmm dd hh:mm:ss x <product without blanks>: [<user>] <text>", cut at kMaxDatagram.
    static std::string formatDatagram(int level, std::time_t when, std::string_view text, const std::string& user);
    static int severityCode(int level);

private:
    struct Link;
    // Lets the logging path skip the lock while the copy is off, which is nearly always.
    std::atomic<bool> on_{false};
    std::unique_ptr<Link> link_;
};

}  // namespace vorn::server
