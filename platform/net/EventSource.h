#pragma once
// A server-sent-events client over libcurl: one long GET per client on an I/O thread of its
// own, the stream cut into events as they arrive, and every report on the client's serial
// callback queue. A client is opened once; the stream ending for any reason other than the
// owner's close is a failure, and the owner makes a new client to reconnect. A moved stream is
// followed as data tasks follow redirects (platform/runtime/HttpRedirects.h).

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

struct ServerSentEvent {
    std::string lastEventID;  // the stream's last "id" so far (ids carry over to later events)
    std::string event;        // "message" unless the event named itself
    std::string data;         // the data lines joined by "\n"
};

class EventSource;

class EventSourceDelegate {
public:
    virtual ~EventSourceDelegate() = default;
    virtual void eventSourceDidOpen(EventSource& source) = 0;
    // Only after the owner's own close.
    virtual void eventSourceDidClose(EventSource& source) = 0;
    virtual void eventSourceDidFail(EventSource& source, const ErrorPtr& error) = 0;
    virtual void eventSourceDidReceiveEvent(EventSource& source, const ServerSentEvent& event) = 0;
};

class EventSource : public std::enable_shared_from_this<EventSource> {
public:
    // The request's time-out is the longest silence tolerated on the stream. The trust hook
    // answers the TLS challenge of an https stream as a session's does.
    static std::shared_ptr<EventSource> create(URLRequest request, URLSessionConfiguration configuration = {},
                                               URLSessionTrustHandler trustHandler = nullptr);
    ~EventSource();

    void setDelegate(std::weak_ptr<EventSourceDelegate> delegate);
    const dispatch::DispatchQueuePtr& callbackQueue() const;
    const URLRequest& request() const;

    // Starts the stream; later calls do nothing.
    void open();
    // Ends the stream at once and reports closed (when it was connecting or open); nothing is
    // reported after it.
    void close();
    bool isOpen() const;
    bool isConnecting() const;

    // The most event data waiting on the callback queue for the delegate. A stream whose events
    // come faster than the delegate takes them fails (URLErrorDataLengthExceedsMaximum) once this
    // much waits, rather than fill memory: four of the largest events the parser keeps, many
    // thousand of the few-hundred-byte notifications a server sends. Each event counts this much
    // more for the report that carries it, so a flood of tiny events is bounded as well.
    static constexpr size_t kMaxWaitingEventBytes = 16u << 20;
    static constexpr size_t kWaitingEventOverheadBytes = 256;

    struct Impl;
    EventSource(URLRequest request, URLSessionConfiguration configuration, URLSessionTrustHandler trustHandler);

private:
    std::shared_ptr<Impl> impl_;
};

using EventSourcePtr = std::shared_ptr<EventSource>;

// Cuts a byte stream into events by the server-sent-events rules; fed in pieces of any size.
class ServerSentEventParser {
public:
    // The most an event may hold while it arrives. A larger one is dropped up to the blank line
    // that ends it: the peer's messages are small, and one that never ends would fill memory.
    static constexpr size_t kMaxEventBytes = 4u << 20;

    // Calls `dispatch` for every complete event with data.
    template <class F>
    void feed(const std::string& bytes, F&& dispatch) {
        for (char c : bytes) {
            if (markBytes_ < kMark.size()) {
                // The stream may open with a byte order mark, which is no part of its first field.
                if (c == kMark[markBytes_]) {
                    ++markBytes_;
                    continue;
                }
                const size_t held = markBytes_;
                markBytes_ = kMark.size();
                for (size_t i = 0; i < held; ++i) take(kMark[i], dispatch);
            }
            take(c, dispatch);
        }
    }
    const std::string& lastEventID() const { return lastEventID_; }

private:
    static constexpr std::string_view kMark{"\xEF\xBB\xBF"};

    template <class F>
    void take(char c, F& dispatch) {
        if (c == '\n' || c == '\r') {
            const bool endsCRLF = c == '\n' && lastWasCR_;
            lastWasCR_ = c == '\r';
            if (endsCRLF) return;
            if (auto event = endLine()) dispatch(*event);
            return;
        }
        lastWasCR_ = false;
        if (dropping_) {
            droppedLineHadBytes_ = true;
            return;
        }
        line_.push_back(c);
        if (line_.size() + data_.size() > kMaxEventBytes) dropEvent();
    }
    std::optional<ServerSentEvent> endLine();
    void dropEvent();
    std::string line_;
    std::string data_;
    std::string event_;
    std::string lastEventID_;
    bool hasData_ = false;
    bool lastWasCR_ = false;
    // Skipping the rest of an event beyond the limit, and whether the line now skipped had bytes.
    bool dropping_ = false;
    bool droppedLineHadBytes_ = false;
    // How much of the mark the stream opened with so far; its length once the stream is past it.
    size_t markBytes_ = 0;
};

}  // namespace platform::net
