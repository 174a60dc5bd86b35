#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/VornRequestHandler.h"
#include "server/http/WebsocketHandler.h"
#include "tests/server/http/SocketTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Keeps what it is told, for the tests to wait on.
class RecordingSocket : public WebsocketHandler {
public:
    void onMessage(const char* payload, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages.emplace_back(payload, length);
        changed_.notify_all();
    }
    void onClose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closes;
        changed_.notify_all();
    }
    void onError() override {}
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return predicate(*this); });
    }
    std::vector<std::string> messages;
    int closes = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class SocketSource : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.websocket"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/ws"); }
    HttpReplyPtr handle(HttpRequest&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::make_shared<RecordingSocket>();
        return HttpReply::createNotificationStreamReply(last_);
    }
    std::shared_ptr<RecordingSocket> last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<RecordingSocket> last_;
};

// A connection that keeps every write and answers wake-ups by hand.
class CapturingConnection : public StreamConnection {
public:
    void streamWrite(const void* data, std::size_t length) override { written.append(static_cast<const char*>(data), length); }
    void scheduleWakeUp(int) override { ++wakeUps; }
    void shutdown() override { ++shutdowns; }
    std::string written;
    int wakeUps = 0;
    int shutdowns = 0;
};

const std::string kUpgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// A masked client frame; header bytes given whole so that tests can lie in them.
std::string clientFrame(unsigned char first, const std::string& payload, bool masked = true) {
    std::string frame(1, static_cast<char>(first));
    unsigned char maskBit = masked ? 0x80 : 0;
    if (payload.size() <= 125) {
        frame += static_cast<char>(maskBit | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int i = 0; i < 8; ++i) frame += static_cast<char>(uint64_t(payload.size()) >> (56 - 8 * i));
    }
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

// The close code of the close frame at the start of bytes, or -1.
int closeCodeOf(const std::string& bytes) {
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0x88 || bytes[1] != 2) return -1;
    return (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
}

std::shared_ptr<RecordingSocket> openedSocket(CapturingConnection*& out) {
    auto socket = std::make_shared<RecordingSocket>();
    auto connection = std::make_shared<CapturingConnection>();
    out = connection.get();
    socket->attach(connection);
    HttpRequest request;
    request.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "k"}};
    HttpReply reply;
    socket->handshake(request, reply);
    EXPECT_EQ(reply.status, 101);
    socket->onWritable();
    return socket;
}

class WebsocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        source_ = std::make_shared<SocketSource>();
        server_->addHandler(source_);
        server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }

    // A raw client past a successful upgrade.
    Client upgraded() {
        Client client(server_.port());
        client.send(get("/ws", kUpgrade + "Sec-WebSocket-Version: 13\r\n"));
        auto reply = client.read(true);
        EXPECT_TRUE(reply && reply->status == 101);
        return client;
    }

    AllowAll allow_;
    std::shared_ptr<SocketSource> source_;
    LoopbackServer server_;
};

}  // namespace

TEST(WebsocketHandler, AcceptValueOfTheSampleKey) {
    EXPECT_EQ(WebsocketHandler::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebsocketHandler, OutgoingLengthsUseTheirLengthForm) {
    struct Case {
        std::size_t length;
        std::string head;
    };
    const Case cases[] = {
        {125, std::string("\x81\x7d", 2)},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        CapturingConnection* connection = nullptr;
        auto socket = openedSocket(connection);
        ASSERT_TRUE(socket->sendText(std::string(c.length, 'x')));
        for (int i = 0; i < 100 && socket->queuedOutput() > 0; ++i) socket->onWritable();
        ASSERT_EQ(connection->written.size(), c.head.size() + c.length) << c.length;
        EXPECT_EQ(connection->written.substr(0, c.head.size()), c.head) << c.length;
        socket->attach(nullptr);
    }
}

TEST(WebsocketHandler, AClientThatDoesNotReadIsDroppedAtTheBound) {
    CapturingConnection* connection = nullptr;
    auto socket = openedSocket(connection);
    std::string message(1000, 'm');
    int sent = 0;
    for (int i = 0; i < 10000 && socket->sendText(message); ++i) ++sent;
    EXPECT_LT(sent, 10000);
    EXPECT_LE(socket->queuedOutput(), WebsocketHandler::kMaxQueuedOutput);
    EXPECT_EQ(connection->shutdowns, 1);
    EXPECT_EQ(socket->closes, 1);
    EXPECT_FALSE(socket->sendText("late"));
    socket->attach(nullptr);
}

TEST_F(WebsocketServerTest, HandshakeAnswersByVersionAndOrigin) {
    struct Case {
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
         "13\r\n",
         101},
        {kUpgrade + "Sec-WebSocket-Version: 9\r\n", 426},
        {kUpgrade + "Sec-WebSocket-Version: 45\r\n", 426},
        {kUpgrade + "Sec-WebSocket-Version: -19\r\n", 426},
        {kUpgrade + "Sec-WebSocket-Version: 13, 8\r\n", 426},
        {kUpgrade, 400},
        {"Sec-WebSocket-Key: x\r\nSec-WebSocket-Version: 13\r\n", 400},
        {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n", 400},
        {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  "
         ".P00\r\n",
         426},
        {kUpgrade + "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n", 403},
    };
    for (const Case& c : cases) {
        Client client(server_.port());
        client.send(get("/ws", c.headers));
        auto reply = client.read(true);
        ASSERT_TRUE(reply) << c.headers;
        EXPECT_EQ(reply->status, c.status) << c.headers;
        if (c.status == 101) {
            std::vector<std::pair<std::string, std::string>> upgradeHeaders;
            for (const auto& header : reply->headers)
                if (header.first == "Upgrade" || header.first == "Connection" || header.first.rfind("Sec-WebSocket", 0) == 0)
                    upgradeHeaders.push_back(header);
            EXPECT_EQ(upgradeHeaders,
                      (std::vector<std::pair<std::string, std::string>>{
                          {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}}));
            continue;
        }
        if (c.status == 426) {
            EXPECT_EQ(reply->header("Sec-WebSocket-Version"), "7, 8, 13");
        }
        auto socket = source_->last();
        EXPECT_TRUE(socket->waitFor([](RecordingSocket& s) { return s.closes == 1; })) << c.headers;
    }
}

TEST_F(WebsocketServerTest, RealClientTalksPingsAndClosesCleanly) {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server_.port()));
    ws.handshake("127.0.0.1", "/ws");
    auto socket = source_->last();
    ASSERT_TRUE(socket);

    ASSERT_TRUE(socket->sendText("{\"hello\":1}"));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_text());
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "{\"hello\":1}");

    bool ponged = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong && payload == "abc") ponged = true;
    });
    ws.ping("abc");
    ws.auto_fragment(true);
    ws.write_buffer_bytes(8);
    ws.write(boost::asio::buffer(std::string("a fragmented message")));
    ASSERT_TRUE(socket->waitFor([](RecordingSocket& s) { return s.messages.size() == 1; }));
    EXPECT_EQ(socket->messages.at(0), "a fragmented message");
    // The ping was read before the message, so its pong is queued before this text.
    ASSERT_TRUE(socket->sendText("after"));
    buffer.clear();
    ws.read(buffer);
    EXPECT_TRUE(ponged);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "after");

    ws.close(websocket::close_code::normal);
    EXPECT_TRUE(socket->waitFor([](RecordingSocket& s) { return s.closes == 1; }));
    EXPECT_FALSE(socket->sendText("too late"));
}

TEST_F(WebsocketServerTest, HostileFramesCloseWithTheirCodeAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string frame;
        int code;
    };
    const Case cases[] = {
        {"oversized frame", clientFrame(0x81, std::string(WebsocketHandler::kMaxMessage + 1, 'x')), 1009},
        {"oversized message", clientFrame(0x01, std::string(40000, 'x')) + clientFrame(0x80, std::string(40000, 'x')), 1009},
        {"huge length", std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10), 1009},
        {"unmasked", clientFrame(0x81, "hi", false), 1002},
        {"opcode 3", clientFrame(0x83, "x"), 1002},
        {"opcode 11", clientFrame(0x8B, ""), 1002},
        {"reserved bit", clientFrame(0xC1, "x"), 1002},
        {"fragmented ping", clientFrame(0x09, "x"), 1002},
        {"long ping", clientFrame(0x89, std::string(126, 'p')), 1002},
        {"stray continuation", clientFrame(0x80, "x"), 1002},
        {"one-byte close", clientFrame(0x88, "x"), 1002},
        {"close reason not UTF-8", clientFrame(0x88, "\x03\xe8\xff\xfe"), 1007},
        {"client close",
         clientFrame(0x88,
                     "\x03\xe8"
                     "bye"),
         1000},
    };
    for (const Case& c : cases) {
        Client client = upgraded();
        auto socket = source_->last();
        client.send(c.frame);
        std::string answer = client.readBytes(4);
        EXPECT_EQ(closeCodeOf(answer), c.code) << c.name;
        EXPECT_TRUE(client.closedByServer()) << c.name;
        EXPECT_TRUE(socket->waitFor([](RecordingSocket& s) { return s.closes == 1; })) << c.name;
        EXPECT_TRUE(socket->messages.empty()) << c.name;
    }

    // A truncated frame followed by the client going away.
    {
        Client client = upgraded();
        auto socket = source_->last();
        client.send(clientFrame(0x81, "truncated").substr(0, 7));
    }
    // The server goes on answering; several frames in one read are all taken.
    Client client = upgraded();
    auto socket = source_->last();
    client.send(clientFrame(0x8A, "") + clientFrame(0x81, "one") + clientFrame(0x81, "two"));
    EXPECT_TRUE(socket->waitFor([](RecordingSocket& s) { return s.messages.size() == 2; }));
}
