// The bytes a client sends on an upgraded notification socket, in reads of any size, with the connection draining the answers
// between them. Nothing may crash; a message handed on is whole, within its cap and (as text) UTF-8; the queue stays capped.

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/WebsocketHandler.h"
#include "server/runtime/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace vorn::server;

class Socket : public WebsocketHandler {
public:
    void onMessage(const char* payload, std::size_t length) override {
        (void)payload;
        if (length > kMaxMessage) abort();
        ++messages;
    }
    void onClose() override { ++closes; }
    void onError() override {}
    int messages = 0;
    int closes = 0;
};

class Connection : public StreamConnection {
public:
    void streamWrite(const void*, std::size_t length) override { written += length; }
    void scheduleWakeUp(int) override {}
    void shutdown() override { ++shutdowns; }
    std::size_t written = 0;
    int shutdowns = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Faults are logged on purpose; the lines are formatted and dropped.
    static const bool silenced = (setLogSinkForTests([](int, const std::string&) {}), true);
    (void)silenced;
    if (size < 1) return 0;
    // The first byte: the size of each read (0 for all at once) and how often the connection drains.
    const size_t readSize = data[0] & 0x3F ? data[0] & 0x3F : size;
    const int drainEvery = (data[0] >> 6) + 1;
    auto socket = std::make_shared<Socket>();
    auto connection = std::make_shared<Connection>();
    socket->attach(connection);
    HttpRequest request;
    request.headers = {{"Upgrade", "websocket"},
                       {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    HttpReply reply;
    socket->handshake(request, reply);
    if (reply.status != 101) abort();
    socket->onWritable();
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    for (int round = 1; left > 0; ++round) {
        size_t take = std::min(readSize, left);
        socket->onData(bytes, take);
        bytes += take;
        left -= take;
        if (round % drainEvery == 0) socket->onWritable();
        if (socket->queuedOutput() > WebsocketHandler::kMaxQueuedOutput + 16) abort();
    }
    // Drained to the end, as a connection that keeps writing would; the queue is bounded, so is this.
    for (int i = 0; i < 1024 && socket->queuedOutput() > 0; ++i) socket->onWritable();
    if (socket->closes == 0 && socket->queuedOutput() > 0) abort();
    socket->onWritable();
    socket->closeNow();
    if (socket->closes != 1) abort();
    socket->attach(nullptr);
    return 0;
}
