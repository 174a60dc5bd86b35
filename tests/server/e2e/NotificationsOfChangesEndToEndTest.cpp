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
#include <stdexcept>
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
        // The media rows of a film listed in refused_media_deletions cannot be deleted: a write
        // that fails part way through a deletion, as on a full disk.
        server_ =
            new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small,
                              {{"allowMediaDeletion", "true"}}, [](LibraryFixture& fixture) {
                                  const std::string error = execSql(
                                      fixture.file(),
                                      "create table refused_media_deletions (metadata_item_id integer);"
                                      "create trigger refuse_media_deletion before delete on media_items when old.metadata_item_id in "
                                      "(select metadata_item_id from refused_media_deletions) begin select raise(abort, 'database "
                                      "or disk is full'); end");
                                  if (!error.empty()) throw std::runtime_error(error);
                              });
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
        return deletableFilm(
            sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1 offset " +
                std::to_string(nth)));
    }
    static std::string deletableFilm(const std::string& film) {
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

// A deletion whose writes fail part way is rolled back: the film is still in the library, so no
// stream may hear that it went. Done again once the writes can land, it is heard as a stream
// that joined only then hears it.
TEST_F(ChangeNotifications, ADeletionThatRollsBackIsNeverAnnounced) {
    const std::string film = deletableFilm(
        sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id desc limit 1 offset 1"));
    // The film's media rows go last in the deletion, after the film's own row.
    ASSERT_EQ(execSql(server_->fixture().file(), "insert into refused_media_deletions values (" + film + ")"), "");
    asio::io_context io;
    Listener throughout(io, server_->port(), 1);

    EXPECT_EQ(call("DELETE", "/library/metadata/" + film), 500);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + film), "1");

    ASSERT_EQ(execSql(server_->fixture().file(), "delete from refused_media_deletions"), "");
    deletableFilm(film);
    Listener afterwards(io, server_->port(), 1);
    ASSERT_EQ(call("DELETE", "/library/metadata/" + film), 200);
    EXPECT_EQ(sql("select count(*) from metadata_items where id=" + film), "0");

    std::vector<std::string> heard, heardAfterwards;
    while (auto message = throughout.next()) heard.push_back(gist(*message));
    while (auto message = afterwards.next()) heardAfterwards.push_back(gist(*message));
    EXPECT_NE(std::find(heardAfterwards.begin(), heardAfterwards.end(), "timeline 9 " + film), heardAfterwards.end());
    EXPECT_EQ(heard, heardAfterwards);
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
