#include "server/runtime/NetworkedLog.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/base/Clock.h"
#include "platform/runtime/NetGuard.h"
#include "server/base/Text.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

using udp = boost::asio::ip::udp;

std::time_t networkedLogNow() { return std::chrono::system_clock::to_time_t(platform::dispatch::Clock::shared()->now()); }

}  // namespace

struct NetworkedLog::Link {
    std::mutex lock;
    // Seconds since the epoch after which the copy switches off; 0 while off.
    std::time_t endTime = 0;
    boost::asio::io_context io;
    std::optional<udp::socket> udpSocket;
    udp::endpoint endpoint;

    // Empty on success, else why the collector cannot be reached.
    std::string open(const std::string& host, int port) {
        boost::system::error_code error;
        udp::resolver resolver(io);
        auto results = resolver.resolve(udp::v4(), host, std::to_string(port), udp::resolver::numeric_service, error);
        if (error) return error.message();
        if (results.empty()) return "no address for " + host;
        udp::endpoint first = *results.begin();
        std::string refusal = platform::runtime::netGuardRefusal(first.data());
        if (!refusal.empty()) return refusal;
        udp::socket made(io);
        made.open(udp::v4(), error);
        if (error) return error.message();
        endpoint = first;
        udpSocket.emplace(std::move(made));
        return {};
    }

    void close() {
        boost::system::error_code ignored;
        if (udpSocket) udpSocket->close(ignored);
        udpSocket.reset();
    }
};

NetworkedLog::NetworkedLog() : link_(std::make_unique<Link>()) {}

NetworkedLog::~NetworkedLog() = default;

int NetworkedLog::severityCode(int level) {
    switch (level) {
        case LOG_LEVEL_WARN: return 132;
        case LOG_LEVEL_INFO: return 134;
        case LOG_LEVEL_DEBUG: return 135;
        case LOG_LEVEL_VERBOSE: return 136;
        default: return 128;
    }
}

std::string NetworkedLog::formatDatagram(int level, std::time_t when, std::string_view text, const std::string& user) {
    struct tm local;
    localtime_r(&when, &local);
    char stamp[32];
    std::size_t stampLength = strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local);
    std::string product = getProductName();
    std::erase(product, ' ');
    std::string datagram = "<" + std::to_string(severityCode(level)) + ">";
    datagram.append(stamp, stampLength);
    datagram += " x " + product + ": [" + user + "] ";
    datagram.append(text.substr(0, kMaxDatagram - std::min(kMaxDatagram, datagram.size())));
    // The user name and the text may be in any script: the cut falls before a character it
    // would split, or the service gets half of one.
    if (datagram.size() >= kMaxDatagram) datagram.resize(wholeUtf8Length(std::string_view(datagram).substr(0, kMaxDatagram)));
    return datagram;
}

bool NetworkedLog::enable(int minutes, Logger& logger) {
    Preferences* preferences = Preferences::instance();
    if (preferences->getString("VornOnlineMail").empty()) return false;
    std::string host = preferences->platformGetString(kHostPreference, "");
    int port = preferences->platformGetInt(kPortPreference, kDefaultPort);
    if (host.empty()) {
        logger.log(LOG_LEVEL_ERROR, "Error enabling networked logging: no log collector is configured.");
        return false;
    }
    logger.log(LOG_LEVEL_DEBUG, ("Enabling networked logging for " + std::to_string(minutes) + " minutes.").c_str());
    std::string error;
    {
        std::lock_guard<std::mutex> guard(link_->lock);
        const std::time_t now = networkedLogNow();
        if (link_->endTime != 0 && link_->endTime >= now) return true;
        // A period can end with no line logged since to switch it off (DEBUG lines gated off, a
        // quiet server); the next line would, so the new request starts a period of its own.
        link_->close();
        link_->endTime = now + static_cast<std::time_t>(minutes) * 60;
        error = link_->open(host, port);
        on_.store(true, std::memory_order_release);
    }
    // Outside the lock: these lines go through send() like any other.
    if (!error.empty()) {
        logger.log(LOG_LEVEL_ERROR, ("Error enabling networked logging: " + error + ".").c_str());
        return true;
    }
    std::string banner =
        "Vorn Media Server v" + std::string(getServerVersion()) + " (" + getPlatformName() + " " + getPlatformVersion() + ")";
    logger.log(LOG_LEVEL_DEBUG, banner.c_str());
    return true;
}

bool NetworkedLog::send(int level, std::string_view maskedText) {
    if (!on_.load(std::memory_order_acquire)) return false;
    // Read before the lock: a preference read may itself log.
    std::string user = Preferences::instance()->getString("VornOnlineUsername");
    std::time_t now = networkedLogNow();
    std::lock_guard<std::mutex> guard(link_->lock);
    if (link_->endTime == 0) return false;
    if (link_->endTime < now) {
        link_->endTime = 0;
        link_->close();
        on_.store(false, std::memory_order_release);
        return true;
    }
    if (!link_->udpSocket) return false;
    std::string datagram = formatDatagram(level, now, maskedText, user);
    boost::system::error_code ignored;
    link_->udpSocket->send_to(boost::asio::buffer(datagram), link_->endpoint, 0, ignored);
    return false;
}

}  // namespace vorn::server
