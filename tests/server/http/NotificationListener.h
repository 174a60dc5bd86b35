#pragma once
// A real WebSocket client of the notification stream, for tests of what the server announces.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::test {

// Its reads give up after a few seconds.
class Listener {
public:
    Listener(boost::asio::io_context& io, uint16_t port, int account) : ws_(io) {
        namespace websocket = boost::beast::websocket;
        using tcp = boost::asio::ip::tcp;
        ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        timeval timeout{5, 0};
        setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [account](websocket::request_type& request) { request.set("X-Vorn-Account-ID", std::to_string(account)); }));
        ws_.handshake("127.0.0.1", "/:/websockets/notifications");
    }
    std::optional<std::string> next() {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return ws_; }

private:
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace vorn::test
