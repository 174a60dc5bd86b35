// What the notification streams of the real program hear of the changes clients make: each
// change once, in the order made, on every stream of the owner, and nothing on another
// account's stream or for a change the server refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"

namespace vorn::test {

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A stream of one account. A read that finds nothing within a few seconds cancels itself and
// leaves the stream unusable, so it is the last read of its stream.
class Listener {
public:
    Listener(asio::io_context& io, int port, int account) : io_(io), ws_(io) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        ws_.set_option(websocket::stream_base::decorator(
            [account](websocket::request_type& request) { request.set("X-Vorn-Account-ID", std::to_string(account)); }));
        ws_.handshake("127.0.0.1", "/:/websockets/notifications");
    }
    std::optional<nlohmann::json> next() {
        boost::beast::flat_buffer buffer;
        bool done = false;
        boost::beast::error_code result;
        ws_.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(3));
        if (!done) {
            ws_.next_layer().cancel();
            io_.restart();
            io_.run();
        }
        if (result) return std::nullopt;
        return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
    }

private:
    asio::io_context& io_;
    websocket::stream<tcp::socket> ws_;
};

// "timeline 9 <item>" or "playing <state> <ratingKey>": what a message says, in short.
std::string gist(const nlohmann::json& message) {
    const nlohmann::json& child = message.at("_children").at(0);
    const std::string type = message.at("type").get<std::string>();
    if (type == "timeline")
        return "timeline " + std::to_string(child.at("state").get<int>()) + " " + std::to_string(child.at("itemID").get<int>());
    if (type == "playing") return "playing " + child.at("state").get<std::string>() + " " + child.at("ratingKey").get<std::string>();
    return type;
}

class ChangeNotifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small,
                                    {{"allowMediaDeletion", "true"}});
        started_ = server_->waitUntilStarted();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << server_->process().log(); }

    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
    static long call(const std::string& method, const std::string& target, int account = 1) {
        return server_->request(method, target, {"X-Vorn-Account-ID: " + std::to_string(account), "X-Vorn-Client-Identifier: lounge"})
            .status;
    }
    // Gives the film's part a file of its own in a folder of its section, so that deleting the
    // film's media can take it.
    static std::string deletableFilm(int nth) {
        const std::string film =
            sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1 offset " +
                std::to_string(nth));
        const std::filesystem::path folder = sql("select root_path from section_locations where library_section_id=1");
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / (film + ".mkv");
        std::ofstream(file) << film;
        const std::string error = execSql(server_->fixture().file(),
                                          "update media_parts set file='" + file.string() +
                                              "' where media_item_id in (select id from media_items where metadata_item_id=" + film + ")");
        if (!error.empty()) throw std::runtime_error(error);
        return film;
    }

    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace

TEST_F(ChangeNotifications, EveryOwnerStreamHearsEachChangeOnceInOrderAndNoOtherAccountHearsIt) {
    const std::string first = deletableFilm(0), second = deletableFilm(1);
    asio::io_context io;
    std::vector<std::unique_ptr<Listener>> owners;
    owners.push_back(std::make_unique<Listener>(io, server_->port(), 1));
    owners.push_back(std::make_unique<Listener>(io, server_->port(), 1));
    Listener guest(io, server_->port(), 2);

    // A refused change: an unknown item.
    EXPECT_EQ(call("DELETE", "/library/metadata/999999"), 400);

    ASSERT_EQ(call("DELETE", "/library/metadata/" + first), 200);
    ASSERT_EQ(
        call("GET", "/:/timeline?state=stopped&time=0&duration=600000&ratingKey=" + second + "&key=%2Flibrary%2Fmetadata%2F" + second),
        200);
    ASSERT_EQ(call("DELETE", "/library/metadata/" + second), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id in (" + first + "," + second + ")"), "0");

    const std::vector<std::string> expected{"timeline 9 " + first, "playing stopped " + second, "timeline 9 " + second};
    for (std::size_t i = 0; i < owners.size(); ++i) {
        std::vector<std::string> heard;
        while (auto message = owners[i]->next()) heard.push_back(gist(*message));
        EXPECT_EQ(heard, expected) << "owner stream " << i;
    }
    EXPECT_FALSE(guest.next());
}

}  // namespace vorn::test

namespace vorn::test {

// A burst of play reports: every stream hears every report, in the order sent, and at most one
// more message, the one that comes when the server has loaded the item.
TEST_F(ChangeNotifications, ABurstOfPlayReportsReachesEveryStreamWholeAndInOrder) {
    constexpr int kReports = 100;
    const std::string film = sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id desc limit 1");
    asio::io_context io;
    Listener one(io, server_->port(), 1), two(io, server_->port(), 1);
    for (int i = 1; i <= kReports; ++i)
        ASSERT_EQ(call("GET", "/:/timeline?state=playing&time=" + std::to_string(i * 1000) + "&duration=600000&ratingKey=" + film +
                                  "&key=%2Flibrary%2Fmetadata%2F" + film),
                  200)
            << i;
    ASSERT_EQ(call("GET", "/:/timeline?state=stopped&time=0&duration=600000&ratingKey=" + film + "&key=%2Flibrary%2Fmetadata%2F" + film),
              200);
    for (Listener* listener : {&one, &two}) {
        std::vector<int64_t> offsets;
        bool stopped = false;
        while (auto message = listener->next()) {
            ASSERT_EQ(message->at("type"), "playing");
            const nlohmann::json& child = message->at("_children").at(0);
            if (child.at("state") == "stopped") {
                stopped = true;
                break;
            }
            offsets.push_back(child.at("viewOffset").get<int64_t>());
        }
        EXPECT_TRUE(stopped);
        // The message of the loaded item repeats the time of the report it follows.
        ASSERT_LE(offsets.size(), static_cast<std::size_t>(kReports + 1));
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        ASSERT_EQ(offsets.size(), static_cast<std::size_t>(kReports));
        for (int i = 0; i < kReports; ++i) EXPECT_EQ(offsets[i], (i + 1) * 1000) << i;
    }
}

}  // namespace vorn::test
