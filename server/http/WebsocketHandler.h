#pragma once
// A connection that asked for a WebSocket upgrade (RFC 6455), as a two-way message channel:
// answers the handshake, reads the client's frames, answers pings and closes, and frames
// outgoing messages into a buffer the connection drains 4 KiB at a time. What the messages mean
// is the subclass's business.
//
// Everything a client sends is bounded: a frame or a message over 64 KiB closes the channel
// with 1009, protocol faults (unmasked data, unknown opcodes, bad control frames, stray
// continuations) with 1002, a text message or close reason that is not UTF-8 with 1007, and a
// client that does not read is dropped once 1 MiB waits for it, pongs to its pings included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "server/http/StreamHandler.h"

namespace vorn::server {

class WebsocketHandler : public StreamHandler {
public:
    enum Opcode : int { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };
    static constexpr std::size_t kMaxMessage = 64 * 1024;
    static constexpr std::size_t kMaxQueuedOutput = 1024 * 1024;
    static constexpr std::size_t kChunkSize = 4096;
    static constexpr const char* kSupportedVersions = "7, 8, 13";

    // Sec-WebSocket-Accept for a Sec-WebSocket-Key.
    static std::string acceptValue(const std::string& key);

    void onData(const char* data, std::size_t length) override;
    void onWritable() override;
    void handshake(HttpRequest& request, HttpReply& reply) override;
    void processInput() override;
    // Pings a silent client; its pong is the sign of life the connection waits for.
    void onIdle() override;

    // A text or binary message, whole (fragments are joined).
    virtual void onMessage(const char* payload, std::size_t length) = 0;
    // Once, when the channel has been shut down by this side.
    virtual void onClose() = 0;

    // Queues one unfragmented frame; false once the channel is closing. Any thread.
    bool sendFrame(int opcode, const char* payload, std::size_t length);
    bool sendText(const std::string& text) { return sendFrame(kText, text.data(), text.size()); }
    // Shuts the connection and calls onClose, once.
    void closeNow();

    bool isOpen() const { return open_; }
    bool isClosing() const { return closing_; }
    std::size_t queuedOutput() const;

private:
    // One frame taken from the input, or false when none is complete (or the channel failed).
    bool processFrame();
    // Queues a close frame with the code and closes once it is written; input is dropped.
    void fail(uint16_t code, const char* reason);
    // Frames into the output under writeLock_; false when the client let too much pile up.
    bool appendFrame(int opcode, const char* payload, std::size_t length);
    void shutDown(bool closeConnection);

    mutable std::mutex writeLock_;
    std::string inputBuffer_;
    std::string outputBuffer_;
    std::size_t outputOffset_ = 0;
    std::string sendChunk_;
    // A fragmented message being joined: its opcode (0 when none) and its bytes so far.
    int messageOpcode_ = 0;
    std::string message_;

    std::atomic<bool> closing_{false};
    std::atomic<bool> closeReceived_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> outputStarted_{false};
    std::atomic<bool> inputFailed_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace vorn::server
