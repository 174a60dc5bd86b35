#pragma once
// Makes this device findable: answers each search datagram with the device's header lines, asked
// of the delegate at the moment of answering. Callbacks run on the socket's own receiving thread,
// so the delegate must build its headers off the main thread.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {
class UDPSocket;
}

class VNKServiceAdvertizer;

class VNKServiceAdvertizerDelegate {
public:
    virtual ~VNKServiceAdvertizerDelegate() = default;
    virtual platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer&) { return {}; }
};

class VNKServiceAdvertizer : public std::enable_shared_from_this<VNKServiceAdvertizer> {
public:
    // `bindAddress` is the local address to listen on ("0.0.0.0" for every interface); port 0 asks for a free one.
    static std::shared_ptr<VNKServiceAdvertizer> create(std::string name, uint16_t port, std::string bindAddress = "0.0.0.0");
    ~VNKServiceAdvertizer();

    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }
    // The port the socket holds while advertising; 0 otherwise.
    uint16_t boundPort() const;
    bool isRunning() const { return running_; }
    bool isPaused() const { return paused_; }
    void setDelegate(std::weak_ptr<VNKServiceAdvertizerDelegate> delegate);

    bool startWithError(platform::ErrorPtr* error = nullptr);
    void stop();
    void pause();
    bool resumeWithError(platform::ErrorPtr* error = nullptr);

    // A close of the current socket, from any thread; handled on the main thread. After a
    // recoverable close the socket opens again 5 seconds later, unless the advertizer was stopped
    // or paused meanwhile; any other close leaves it without a socket.
    void socketDidCloseWithError(const platform::ErrorPtr& error);

    // The answer to `payload`, or nothing when it is not a search.
    static std::optional<std::string> answerForDatagram(const std::string& payload, const platform::foundation::Dictionary& headers);
    // An answer is sent only to loopback, private and link-local senders: a search with a forged
    // public source would otherwise turn this device into a reflector aimed at that address.
    static bool mayAnswerSender(const std::string& host);

private:
    VNKServiceAdvertizer() = default;
    bool beginAdvertizing(platform::ErrorPtr* error);
    void endAdvertizing();
    void answer(const std::string& payload, const std::string& host, uint16_t port);
    // Reported by the socket of that generation on its receiving thread; nothing means the current one.
    void socketOfGenerationDidClose(std::optional<uint64_t> generation, const platform::ErrorPtr& error);

    std::string name_;
    uint16_t port_ = 0;
    std::string bindAddress_;
    bool running_ = false;
    bool paused_ = false;
    // Guards the delegate, read on the receiving thread; the socket is only replaced while its
    // thread is stopped, so the receiving thread never sees it change.
    mutable std::mutex mutex_;
    std::weak_ptr<VNKServiceAdvertizerDelegate> delegate_;
    std::unique_ptr<platform::net::UDPSocket> socket_;
    // Tags the pending reopening, so stopping or pausing can cancel it (main thread).
    std::shared_ptr<int> recovery_;
    // Counts the sockets opened (main thread), so a close reported late by an earlier one is ignored.
    uint64_t socketGeneration_ = 0;
    // The application's background and foreground, from the default centre; they end with this object.
    std::vector<platform::foundation::NotificationToken> lifecycleObservers_;
    void observeApplicationLifecycle();
    void cancelRecovery();
};
