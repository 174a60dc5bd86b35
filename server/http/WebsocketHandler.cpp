#include "server/http/WebsocketHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "server/base/Digest.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Crypto.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

const char* const kWebsocketKeySuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p++;
        if (c < 0x80) continue;
        int more = 0;
        uint32_t code = 0, least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        p += more;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

bool containsNoCase(const std::string& text, const char* word) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    return lower.find(word) != std::string::npos;
}

bool isSupportedVersion(const std::string& value) {
    if (value.empty() || value.size() > 9) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    long version = std::strtol(value.c_str(), nullptr, 10);
    return version == 7 || version == 8 || version == 13;
}

bool isValidCloseCode(uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

std::string WebsocketHandler::acceptValue(const std::string& key) {
    return base64Encode(CryptoHash(CryptoHash::SHA1, key + kWebsocketKeySuffix).getBytes());
}

void WebsocketHandler::handshake(HttpRequest& request, HttpReply& reply) {
    std::string upgrade = request.getHeader("Upgrade");
    std::string connection = request.getHeader("Connection");
    std::string origin = request.getHeader("Origin");
    logMessage(LOG_LEVEL_DEBUG, "WebSocket: Performing handshake from origin %s", loggableRequestText(origin).c_str());

    // A page in a browser on this device must not listen in as the device's own client.
    if (request.hasForeignOrigin()) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Refusing upgrade request from foreign origin %s", loggableRequestText(origin).c_str());
        reply.status = 403;
        shutDown(false);
        return;
    }
    if (!containsNoCase(upgrade, "websocket") || !containsNoCase(connection, "upgrade")) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Request doesn't look like upgrade request (%s, %s)", loggableRequestText(upgrade).c_str(),
                   loggableRequestText(connection).c_str());
        reply.status = 400;
        shutDown(false);
        return;
    }
    std::string version = request.getHeader("Sec-WebSocket-Version");
    if (version.empty()) {
        // The keyed challenge of the old drafts carries no masking; only RFC 6455 is spoken.
        if (!request.getHeader("Sec-WebSocket-Key1").empty() && !request.getHeader("Sec-WebSocket-Key2").empty()) {
            logMessage(LOG_LEVEL_WARN, "WebSocket: Refusing a draft-00 upgrade request");
            reply.status = 426;
            reply.addHeader("Sec-WebSocket-Version", kSupportedVersions);
        } else {
            logMessage(LOG_LEVEL_WARN, "WebSocket: Invalid upgrade request without keys or version");
            reply.status = 400;
        }
        shutDown(false);
        return;
    }
    if (!isSupportedVersion(version)) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Received upgrade request for unsupported version: %s", loggableRequestText(version).c_str());
        reply.status = 426;
        reply.addHeader("Sec-WebSocket-Version", kSupportedVersions);
        shutDown(false);
        return;
    }
    std::string key = request.getHeader("Sec-WebSocket-Key");
    if (key.empty()) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Upgrade request without a key");
        reply.status = 400;
        shutDown(false);
        return;
    }
    reply.status = 101;
    reply.addHeader("Upgrade", "websocket");
    reply.addHeader("Connection", "Upgrade");
    reply.addHeader("Sec-WebSocket-Accept", acceptValue(key));
    open_ = true;
}

void WebsocketHandler::onData(const char* data, std::size_t length) {
    // After a fault the rest of the input has no frame boundaries left to trust.
    if (inputFailed_ || closed_) return;
    inputBuffer_.append(data, length);
    processInput();
}

void WebsocketHandler::processInput() {
    if (!open_) return;
    int frames = 0;
    while (processFrame()) ++frames;
    logMessage(LOG_LEVEL_DEBUG, "WebSocket: processed %d frame(s)", frames);
}

bool WebsocketHandler::processFrame() {
    if (inputFailed_ || closed_) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(inputBuffer_.data());
    std::size_t available = inputBuffer_.size();
    if (available < 2) return false;
    bool fin = bytes[0] & 0x80;
    int opcode = bytes[0] & 0x0F;
    bool masked = bytes[1] & 0x80;
    uint64_t length = bytes[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
        if (available < 4) return false;
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
        header = 4;
    } else if (length == 127) {
        if (available < 10) return false;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | bytes[i];
        header = 10;
    }

    if (bytes[0] & 0x70) {
        fail(1002, "WebSocket: closing connection due to reserved bits");
        return false;
    }
    bool control = opcode & 0x08;
    if (opcode > kBinary && opcode != kClose && opcode != kPing && opcode != kPong) {
        logMessage(LOG_LEVEL_ERROR, "WebSocket: Unexpected opcode %x", opcode);
        fail(1002, nullptr);
        return false;
    }
    if (control && (!fin || length > 125)) {
        fail(1002, "WebSocket: closing connection due to a fragmented or long control frame");
        return false;
    }
    if (length > kMaxMessage || (!control && message_.size() + length > kMaxMessage)) {
        fail(1009, "WebSocket: closing connection due to large frame");
        return false;
    }
    if (!masked) {
        fail(1002, "WebSocket: Received unmasked data, shutting down connection");
        return false;
    }
    if (opcode == kContinuation && messageOpcode_ == 0) {
        fail(1002, "WebSocket: closing connection due to a continuation without a message");
        return false;
    }
    if ((opcode == kText || opcode == kBinary) && messageOpcode_ != 0) {
        fail(1002, "WebSocket: closing connection due to a new message inside a fragmented one");
        return false;
    }
    std::size_t total = header + 4 + static_cast<std::size_t>(length);
    if (available < total) return false;

    std::string payload(inputBuffer_, header + 4, static_cast<std::size_t>(length));
    const char* mask = inputBuffer_.data() + header;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    inputBuffer_.erase(0, total);

    switch (opcode) {
        case kContinuation:
        case kText:
        case kBinary:
            if (opcode != kContinuation) messageOpcode_ = opcode;
            message_ += payload;
            if (fin) {
                std::string whole;
                whole.swap(message_);
                const bool text = messageOpcode_ == kText;
                messageOpcode_ = 0;
                if (text && !isValidUtf8(whole)) {
                    fail(1007, "WebSocket: closing connection due to a text message that is not UTF-8");
                    return false;
                }
                onMessage(whole.c_str(), whole.size());
            }
            return true;
        case kPong: return true;
        case kPing:
            if (!closing_ && !appendFrame(kPong, payload.data(), payload.size())) return false;
            return true;
        case kClose:
        default: break;
    }

    closeReceived_ = true;
    if (closing_) {
        logMessage(LOG_LEVEL_DEBUG, "WebSocket: client ack'd close request");
        closeNow();
        return false;
    }
    if (payload.size() == 1 ||
        (payload.size() >= 2 && !isValidCloseCode(static_cast<uint16_t>((uint8_t(payload[0]) << 8) | uint8_t(payload[1]))))) {
        fail(1002, "WebSocket: closing connection due to a malformed close frame");
        return false;
    }
    // The reason after the code is text, held to the rule of text messages (RFC 6455 5.5.1).
    if (payload.size() > 2 && !isValidUtf8(payload.substr(2))) {
        fail(1007, "WebSocket: closing connection due to a close reason that is not UTF-8");
        return false;
    }
    logMessage(LOG_LEVEL_DEBUG, "WebSocket: client initiated close");
    // The client's own code goes back to it (RFC 6455 5.5.1); the reason text is not repeated.
    appendFrame(kClose, payload.data(), std::min<std::size_t>(payload.size(), 2));
    closing_ = true;
    inputFailed_ = true;
    return false;
}

void WebsocketHandler::fail(uint16_t code, const char* reason) {
    if (reason) logMessage(LOG_LEVEL_ERROR, "%s", reason);
    inputFailed_ = true;
    inputBuffer_.clear();
    if (closing_.exchange(true)) return;
    char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    appendFrame(kClose, payload, sizeof payload);
    // Nothing more can be read, so there is no answer to wait for: the close goes once written.
    closeReceived_ = true;
}

bool WebsocketHandler::sendFrame(int opcode, const char* payload, std::size_t length) {
    if (closing_) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Ignoring message since we're closing the connection");
        return false;
    }
    return appendFrame(opcode, payload, length);
}

bool WebsocketHandler::appendFrame(int opcode, const char* payload, std::size_t length) {
    unsigned char head[10];
    std::size_t headLength = 2;
    head[0] = static_cast<unsigned char>(0x80 | (opcode & 0x0F));
    if (length <= 125) {
        head[1] = static_cast<unsigned char>(length);
    } else if (length <= 0xFFFF) {
        head[1] = 126;
        head[2] = static_cast<unsigned char>(length >> 8);
        head[3] = static_cast<unsigned char>(length);
        headLength = 4;
    } else {
        head[1] = 127;
        for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(uint64_t(length) >> (56 - 8 * i));
        headLength = 10;
    }
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(writeLock_);
        // Only the one close frame always fits: pongs pile up like messages when a client
        // pings and never reads.
        if (opcode != kClose && outputBuffer_.size() - outputOffset_ + headLength + length > kMaxQueuedOutput) {
            overflow = true;
        } else {
            outputBuffer_.append(reinterpret_cast<const char*>(head), headLength);
            outputBuffer_.append(payload, length);
        }
    }
    if (overflow) {
        logMessage(LOG_LEVEL_WARN, "WebSocket: Dropping a client that does not read (%zu bytes waiting)", queuedOutput());
        closing_ = true;
        closeNow();
        return false;
    }
    // Outside writeLock_: the wake-up takes the connection's write lock, under which
    // onWritable takes writeLock_.
    if (outputStarted_) requestWakeUp(0);
    return true;
}

void WebsocketHandler::onIdle() {
    if (open_ && !closing_) appendFrame(kPing, "", 0);
}

std::size_t WebsocketHandler::queuedOutput() const {
    std::lock_guard<std::mutex> lock(writeLock_);
    return outputBuffer_.size() - outputOffset_;
}

void WebsocketHandler::onWritable() {
    outputStarted_ = true;
    if (closed_) return;
    bool haveChunk = false;
    if (open_) {
        std::lock_guard<std::mutex> lock(writeLock_);
        std::size_t waiting = outputBuffer_.size() - outputOffset_;
        if (waiting > 0) {
            std::size_t take = std::min(waiting, kChunkSize);
            sendChunk_.assign(outputBuffer_, outputOffset_, take);
            outputOffset_ += take;
            if (outputOffset_ == outputBuffer_.size()) {
                outputBuffer_.clear();
                outputOffset_ = 0;
            } else if (outputOffset_ >= kChunkSize * 16) {
                outputBuffer_.erase(0, outputOffset_);
                outputOffset_ = 0;
            }
            haveChunk = true;
        }
    }
    if (haveChunk) {
        write(sendChunk_.data(), sendChunk_.size());
        return;
    }
    if (closing_ && closeReceived_) closeNow();
}

void WebsocketHandler::closeNow() { shutDown(true); }

void WebsocketHandler::shutDown(bool closeConnection) {
    closing_ = true;
    if (closed_.exchange(true)) return;
    if (closeConnection)
        if (std::shared_ptr<StreamConnection> target = connection()) target->shutdown();
    onClose();
}

}  // namespace vorn::server
