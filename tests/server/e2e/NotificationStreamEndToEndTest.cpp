// A WebSocket client of the real vorn-media-server program: the notification stream upgrades,
// answers pings, closes cleanly and leaves the server answering; a web page of another origin
// gets no stream.
#include "tests/server/e2e/E2eSupport.h"

#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vorn::test;

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Opens a client on 127.0.0.1:port with a receive time-out, so that no read can hang the test.
tcp::socket connectedSocket(asio::io_context& io, int port) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

}  // namespace

TEST(NotificationStreamEndToEnd, ClientUpgradesGetsItsPingAnsweredAndClosesCleanly) {
    TempDir dir;
    int port = closedPort();
    ASSERT_GT(port, 0);
    ServerProcess server(dir.path, VORN_SERVER_RESOURCES_DIR, port);
    ASSERT_TRUE(server.waitForLog("Started HTTP server successfully.")) << server.log();

    asio::io_context io;
    websocket::stream<tcp::socket> ws(connectedSocket(io, port));
    boost::beast::error_code ec;
    ws.handshake("127.0.0.1:" + std::to_string(port), "/:/websockets/notifications", ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << server.log();

    // The pong arrives while the client waits for a message; the client then closes.
    bool pong = false;
    boost::beast::error_code readError;
    ws.control_callback([&](websocket::frame_type kind, boost::beast::string_view payload) {
        if (kind != websocket::frame_type::pong) return;
        pong = payload == "e2e";
        ws.async_close(websocket::close_code::normal, [](boost::beast::error_code) {});
    });
    ws.ping("e2e", ec);
    ASSERT_FALSE(ec) << ec.message();
    boost::beast::flat_buffer buffer;
    ws.async_read(buffer, [&](boost::beast::error_code e, std::size_t) { readError = e; });
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(pong);
    // The read ends (aborted by the close) and the server's close frame carried the normal code.
    EXPECT_TRUE(readError) << readError.message();
    EXPECT_FALSE(ws.is_open());
    EXPECT_EQ(ws.reason().code, websocket::close_code::normal);
    io.restart();

    // A page of another web origin gets no stream, and the server goes on answering.
    websocket::stream<tcp::socket> foreign(connectedSocket(io, port));
    foreign.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(boost::beast::http::field::origin, "https://elsewhere.example"); }));
    foreign.handshake("127.0.0.1:" + std::to_string(port), "/:/websockets/notifications", ec);
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << ec.message();
    EXPECT_EQ(httpGet(port, "/identity").status, 200);

    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}
