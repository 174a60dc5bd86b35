/*
 * Holds one UDP socket while advertising and replies to searches from nearby senders. Starting,
 * resuming and delayed recovery open the socket through beginAdvertizing; stopping, pausing,
 * destruction and close reports release it through endAdvertizing. A datagram travels on the
 * receiving thread from the socket's callback to answer, which filters it, asks the delegate for
 * headers under mutex_ and sends the reply. Close reports hop to the main run loop before touching
 * any state. running_ and paused_ record what was asked for, not whether a socket exists, and the
 * lifecycle observers and the recovery decide by them.
 */
#include "kit/servers/VNKServiceAdvertizer.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/servers/VNKServiceFinder.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/UDPSocket.h"

#include <arpa/inet.h>
#include <cstring>

using platform::ErrorPtr;
using platform::foundation::Dictionary;

namespace {

// Takes the bytes in network order, as inet_pton writes them. The mask keeps the high four bits of
// the second byte, so 172.16 to 172.31 pass: 31 & 0xF0 is 16, while 32 & 0xF0 is 32 and fails.
bool advertizerIsLocalIPv4(const uint8_t a[4]) {
    return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
}

}  // namespace

std::shared_ptr<VNKServiceAdvertizer> VNKServiceAdvertizer::create(std::string name, uint16_t port, std::string bindAddress) {
    std::shared_ptr<VNKServiceAdvertizer> advertizer(new VNKServiceAdvertizer);
    advertizer->name_ = std::move(name);
    advertizer->port_ = port;
    advertizer->bindAddress_ = std::move(bindAddress);
    // weak_from_this gives an empty pointer until a shared_ptr owns the object, so observers are
    // registered here and not in the constructor.
    advertizer->observeApplicationLifecycle();
    return advertizer;
}

void VNKServiceAdvertizer::observeApplicationLifecycle() {
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKServiceAdvertizer> weak = weak_from_this();
    lifecycleObservers_.push_back(center->addObserver(platform::foundation::ApplicationDidEnterBackgroundNotification, nullptr,
                                                      [weak](const platform::foundation::Notification&) {
                                                          auto advertizer = weak.lock();
                                                          // Only a running advertizer is paused here, and the
                                                          // foreground observer resumes only a paused one, so
                                                          // a stopped advertizer stays stopped across both
                                                          // events.
                                                          if (advertizer && advertizer->running_) advertizer->pause();
                                                      }));
    lifecycleObservers_.push_back(center->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::foundation::Notification&) {
            auto advertizer = weak.lock();
            if (!advertizer || !advertizer->paused_) return;
            ErrorPtr error;
            if (!advertizer->resumeWithError(&error))
                VN_LOG_ERROR("Error resuming service advertizer for " + advertizer->name_ +
                             " after entering foreground: " + (error ? error->description() : std::string("(null)")));
        }));
}

VNKServiceAdvertizer::~VNKServiceAdvertizer() { endAdvertizing(); }

uint16_t VNKServiceAdvertizer::boundPort() const { return socket_ ? socket_->localPort() : 0; }

void VNKServiceAdvertizer::setDelegate(std::weak_ptr<VNKServiceAdvertizerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool VNKServiceAdvertizer::startWithError(ErrorPtr* error) {
    VN_LOG_INFO("Starting service advertizer for " + name_);
    // A failed start leaves running_ false, so the background observer will not pause it and the
    // next foreground will not try again.
    running_ = beginAdvertizing(error);
    paused_ = false;
    return running_;
}

void VNKServiceAdvertizer::stop() {
    VN_LOG_INFO("Stopping service advertizer for " + name_);
    endAdvertizing();
    cancelRecovery();
    paused_ = false;
    running_ = false;
}

void VNKServiceAdvertizer::pause() {
    endAdvertizing();
    cancelRecovery();
    paused_ = true;
    VN_LOG_INFO("Paused service advertizer for " + name_);
}

bool VNKServiceAdvertizer::resumeWithError(ErrorPtr* error) {
    if (!paused_) return true;
    VN_LOG_INFO("Resuming service advertizer for " + name_);
    // Cleared before the attempt and not restored if it fails. running_ is untouched, so a running
    // advertizer is paused again at the next background and gets another try at the foreground
    // after it.
    paused_ = false;
    return beginAdvertizing(error);
}

std::optional<std::string> VNKServiceAdvertizer::answerForDatagram(const std::string& payload, const Dictionary& headers) {
    if (!payload.starts_with("M-SEARCH * HTTP/1.1")) return std::nullopt;
    // The status line ends in " 200 OK", which is what
    // VNKDiscoveredDeviceRecord::recordFromDatagram looks for; the last CRLF is the blank line
    // closing the headers.
    return "HTTP/1.0 200 OK\r\n" + vnk_HTTPHeadersStringValue(headers) + "\r\n";
}

// Accepts numeric addresses only; a host name fails both inet_pton calls and is refused.
bool VNKServiceAdvertizer::mayAnswerSender(const std::string& host) {
    uint8_t v4[4];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) return advertizerIsLocalIPv4(v4);
    uint8_t v6[16];
    if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6, loopback, 16) == 0) return true;
    // An IPv4 sender seen through an IPv6 socket has 0xFF, 0xFF at bytes 10 and 11 and its IPv4
    // address from byte 12, so those four bytes must pass the IPv4 rule as well.
    if (std::memcmp(v6, mappedPrefix, 12) == 0) return advertizerIsLocalIPv4(v6 + 12);
    // fe80::/10 link-local, fc00::/7 unique local.
    return (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) || (v6[0] & 0xFE) == 0xFC;
}

bool VNKServiceAdvertizer::beginAdvertizing(ErrorPtr* error) {
    if (socket_) return true;
    std::weak_ptr<VNKServiceAdvertizer> weak = weak_from_this();
    // Captured by the close callback below. If socket 1 closes and socket 2 is open by the time
    // the report reaches the main thread, 1 no longer equals socketGeneration_ and the report is
    // dropped.
    uint64_t generation = ++socketGeneration_;
    auto socket = std::make_unique<platform::net::UDPSocket>(
        [weak](const std::string& payload, const std::string& host, uint16_t port) {
            if (auto advertizer = weak.lock()) advertizer->answer(payload, host, port);
        },
        platform::net::UDPSocket::Deliverer(),
        [weak, generation](const ErrorPtr& closeError) {
            if (auto advertizer = weak.lock()) advertizer->socketOfGenerationDidClose(generation, closeError);
        });
    ErrorPtr failure = socket->enableBroadcast();
    if (!failure) failure = socket->bind(bindAddress_, port_);
    // Held before receiving begins, so the receiving thread never sees the reference change.
    if (!failure) {
        socket_ = std::move(socket);
        failure = socket_->beginReceiving();
        if (failure) socket_.reset();
    }
    if (failure && error) *error = failure;
    return !failure;
}

void VNKServiceAdvertizer::cancelRecovery() {
    // The pending reopening is found by the address of the tag; the int's value is never read.
    if (recovery_) platform::dispatch::RunLoop::main().cancelPerforms(recovery_.get(), "recover");
    recovery_.reset();
}

void VNKServiceAdvertizer::socketDidCloseWithError(const ErrorPtr& error) { socketOfGenerationDidClose(std::nullopt, error); }

void VNKServiceAdvertizer::socketOfGenerationDidClose(std::optional<uint64_t> generation, const ErrorPtr& error) {
    std::weak_ptr<VNKServiceAdvertizer> weak = weak_from_this();
    platform::dispatch::RunLoop::main().perform([weak, generation, error] {
        auto advertizer = weak.lock();
        // The socket may have been let go, and another opened, while the news travelled here.
        if (!advertizer || (generation && *generation != advertizer->socketGeneration_)) return;
        // A null error counts as not recoverable, so error can be dereferenced past this branch.
        if (!VNKDiscoverySocketCloseIsRecoverable(error)) {
            VN_LOG_ERROR("Socket closed with error: " + (error ? error->description() : std::string("(null)")));
            // running_ stays set, so a later pause and resume can still open a new socket.
            advertizer->endAdvertizing();
            return;
        }
        VN_LOG_VERBOSE("Encountered POSIX error " + std::to_string(error->code()) + " from socket - attempting to recover.");
        advertizer->endAdvertizing();
        // Dropping an earlier pending reopening first keeps at most one scheduled, however many
        // closes are reported.
        advertizer->cancelRecovery();
        advertizer->recovery_ = std::make_shared<int>(0);
        platform::dispatch::RunLoop::main().performAfterDelay(advertizer->recovery_, "recover", VNKDiscoverySocketRecoveryDelay, [weak] {
            auto again = weak.lock();
            if (!again || !again->running_ || again->paused_) return;
            again->recovery_.reset();
            // A failure here waits for the next pause and resume, or stop and start.
            again->beginAdvertizing(nullptr);
        });
    });
}

// Does nothing without a socket, so callers need not check whether one is open.
void VNKServiceAdvertizer::endAdvertizing() {
    if (socket_) socket_->close();
    socket_.reset();
}

void VNKServiceAdvertizer::answer(const std::string& payload, const std::string& host, uint16_t port) {
    // Tested before the lock, so unrelated traffic and distant senders never reach the delegate.
    if (!payload.starts_with("M-SEARCH * HTTP/1.1") || !mayAnswerSender(host)) return;
    Dictionary headers;
    {
        // Held while the delegate builds its headers: setDelegate waits until that is done, and a
        // delegate must not call setDelegate from inside this callback, since the mutex is not
        // recursive. Without a delegate the answer still goes out, with empty headers.
        std::lock_guard lock(mutex_);
        if (auto delegate = delegate_.lock()) headers = delegate->headersForServiceAdvertizer(*this);
    }
    auto datagram = answerForDatagram(payload, headers);
    // A failed answer is not reported: the searcher asks again in ten seconds.
    if (datagram && socket_) socket_->sendTo(*datagram, host, port);
}
