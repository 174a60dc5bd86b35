// What a client plays, seen through the real program: a timeline report makes a session that
// "/status/sessions" lists with its item once the server has loaded it, the owner's notification
// stream hears a "playing" message, and a stop ends both.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"

namespace vorn::test {

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// The sessions list once the expression selects the expected number of nodes; the item loads
// apart from the report, so the list is asked again until then (bounded).
XmlAnswer sessionsListing(LibraryServer& server, const std::string& xpath, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        XmlAnswer answer(server.get("/status/sessions", {"X-Vorn-Account-ID: 1"}).body);
        if (answer.count(xpath) == count || std::chrono::steady_clock::now() > deadline) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class NowPlaying : public LibraryServerSuite<NowPlaying> {
protected:
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }

    static long report(const std::string& film, const std::string& state) {
        return server_
            ->get("/:/timeline?state=" + state + "&time=5000&duration=600000&ratingKey=" + film + "&key=%2Flibrary%2Fmetadata%2F" + film,
                  {"X-Vorn-Client-Identifier: lounge", "X-Vorn-Account-ID: 1", "X-Vorn-Device-Name: Lounge"})
            .status;
    }

    static XmlAnswer sessionsWhenShowing(std::size_t count) { return sessionsListing(*server_, "/MediaContainer/*", count); }
};

// A server of its own: the test takes a table of its library away for a while.
class NowPlayingLoads : public LibraryServerSuite<NowPlayingLoads> {
protected:
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
};

class SectionExtras : public LibraryServerSuite<SectionExtras> {
protected:
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
};

}  // namespace

TEST_F(NowPlaying, ReportedPlayIsListedWithItsItemAndAnnounced) {
    const std::string film = sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1");
    ASSERT_FALSE(film.empty());

    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())));
    // The owner's stream: "playing" reaches the owner and the playing user.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) { request.set("X-Vorn-Account-ID", "1"); }));
    ws.handshake("127.0.0.1", "/:/websockets/notifications");

    ASSERT_EQ(report(film, "playing"), 200);
    XmlAnswer listed = sessionsWhenShowing(1);
    EXPECT_EQ(listed.value("/MediaContainer/Video/@ratingKey"), film);
    EXPECT_EQ(listed.value("/MediaContainer/Video/@title"), sql("select title from metadata_items where id=" + film));
    EXPECT_EQ(listed.value("/MediaContainer/Video/@viewOffset"), "5000");
    EXPECT_EQ(listed.count("/MediaContainer/Video/Media/Part"), 1u);
    EXPECT_EQ(listed.value("/MediaContainer/Video/Player/@title"), "Lounge");
    EXPECT_EQ(listed.value("/MediaContainer/Video/Player/@state"), "playing");

    // Messages are read until the first "playing" one, within a bounded time.
    boost::beast::flat_buffer buffer;
    std::string playing;
    std::function<void()> readNext = [&] {
        buffer.clear();
        ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            const std::string text = boost::beast::buffers_to_string(buffer.data());
            if (text.find("\"type\":\"playing\"") != std::string::npos) {
                playing = text;
                return;
            }
            readNext();
        });
    };
    readNext();
    io.run_for(std::chrono::seconds(10));
    EXPECT_NE(playing.find("\"ratingKey\":\"" + film + "\""), std::string::npos) << playing;
    EXPECT_NE(playing.find("\"state\":\"playing\""), std::string::npos) << playing;

    ASSERT_EQ(report(film, "stopped"), 200);
    EXPECT_EQ(sessionsWhenShowing(0).count("/MediaContainer/*"), 0u);
    boost::beast::get_lowest_layer(ws).close();
}

// Two accounts play on two devices: each account's notification stream hears its own plays and
// not the other's, the owner's hears both, and the sessions list says whose each play is.
TEST_F(NowPlaying, EachAccountHearsItsOwnPlays) {
    const std::vector<std::string> films = readFirstColumn(
        server_->fixture().file(), "select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 2");
    ASSERT_EQ(films.size(), 2u);

    asio::io_context io;
    auto open = [&](const std::string& account) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
        ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())));
        ws->set_option(
            websocket::stream_base::decorator([account](websocket::request_type& request) { request.set("X-Vorn-Account-ID", account); }));
        ws->handshake("127.0.0.1", "/:/websockets/notifications");
        return ws;
    };
    auto owner = open("1");
    auto guest = open("2");
    auto play = [&](const std::string& client, const std::string& account, const std::string& film, const std::string& state) {
        return server_
            ->get("/:/timeline?state=" + state + "&time=5000&duration=600000&ratingKey=" + film + "&key=%2Flibrary%2Fmetadata%2F" + film,
                  {"X-Vorn-Client-Identifier: " + client, "X-Vorn-Account-ID: " + account})
            .status;
    };
    // Each play is listed with its item before the next one starts, so every message of the
    // owner's play is on its way before the guest's play begins.
    ASSERT_EQ(play("lounge", "1", films[0], "playing"), 200);
    ASSERT_EQ(sessionsWhenShowing(1).count("/MediaContainer/Video"), 1u);
    ASSERT_EQ(play("kitchen", "2", films[1], "playing"), 200);
    XmlAnswer listed = sessionsWhenShowing(2);
    EXPECT_EQ(listed.value("/MediaContainer/Video[@ratingKey='" + films[0] + "']/User/@id"), "1");
    EXPECT_EQ(listed.value("/MediaContainer/Video[@ratingKey='" + films[1] + "']/User/@id"), "2");

    // The "playing" messages of a stream, read until one names the film (bounded in time).
    auto playingUntil = [&](websocket::stream<tcp::socket>& ws, const std::string& film) {
        std::vector<std::string> heard;
        boost::beast::flat_buffer buffer;
        std::function<void()> readNext = [&] {
            buffer.clear();
            ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
                if (ec) return;
                const std::string text = boost::beast::buffers_to_string(buffer.data());
                if (text.find("\"type\":\"playing\"") != std::string::npos) heard.push_back(text);
                if (text.find("\"ratingKey\":\"" + film + "\"") != std::string::npos) return;
                readNext();
            });
        };
        readNext();
        io.restart();
        io.run_for(std::chrono::seconds(10));
        // A read still waiting ends here, before what it would fill goes out of scope.
        boost::beast::get_lowest_layer(ws).cancel();
        io.restart();
        io.run();
        return heard;
    };
    auto names = [](const std::vector<std::string>& heard, const std::string& film) {
        return std::any_of(heard.begin(), heard.end(),
                           [&](const std::string& text) { return text.find("\"ratingKey\":\"" + film + "\"") != std::string::npos; });
    };
    const std::vector<std::string> guestHeard = playingUntil(*guest, films[1]);
    EXPECT_TRUE(names(guestHeard, films[1])) << "the guest's own play";
    EXPECT_FALSE(names(guestHeard, films[0])) << "the owner's play";
    const std::vector<std::string> ownerHeard = playingUntil(*owner, films[1]);
    EXPECT_TRUE(names(ownerHeard, films[0]));
    EXPECT_TRUE(names(ownerHeard, films[1]));

    ASSERT_EQ(play("lounge", "1", films[0], "stopped"), 200);
    ASSERT_EQ(play("kitchen", "2", films[1], "stopped"), 200);
    EXPECT_EQ(sessionsWhenShowing(0).count("/MediaContainer/*"), 0u);
    boost::beast::get_lowest_layer(*owner).close();
    boost::beast::get_lowest_layer(*guest).close();
}

// Hubs link to a section's extras; the route lists them, narrowed by the owners' parameters.
TEST_F(SectionExtras, AllListsTheExtrasOfTheSectionsItems) {
    const std::vector<std::string> trailers =
        readFirstColumn(server_->fixture().file(),
                        "select related_metadata_item_id from metadata_relations join metadata_items on "
                        "metadata_items.id=metadata_relations.metadata_item_id "
                        "where metadata_items.library_section_id=1 order by related_metadata_item_id");
    ASSERT_FALSE(trailers.empty());
    LibraryReply all = server_->get("/library/sections/1/extras/all");
    ASSERT_EQ(all.status, 200) << all.body;
    std::vector<std::string> listed = XmlAnswer(all.body).values("/MediaContainer/*/@ratingKey");
    std::sort(listed.begin(), listed.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(listed, trailers);

    const std::string owner = sql("select metadata_item_id from metadata_relations where related_metadata_item_id=" + trailers.front());
    XmlAnswer one(server_->get("/library/sections/1/extras/all?id=" + owner).body);
    EXPECT_EQ(one.values("/MediaContainer/*/@ratingKey"), std::vector<std::string>{trailers.front()});
    EXPECT_EQ(server_->get("/library/sections/999/extras/all").status, 404);
}

// The session's item is loaded by asking this server for it: a load that fails (here the
// library cannot read the item's streams) leaves the session without its item for that
// report, and the next report of the session loads it again once the library can.
TEST_F(NowPlayingLoads, ASessionWhoseItemFailedToLoadShowsItOnTheNextReport) {
    const std::string film = sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1");
    ASSERT_FALSE(film.empty());
    const std::string file = server_->fixture().file();
    auto report = [&] {
        return server_
            ->get("/:/timeline?state=playing&time=5000&duration=600000&ratingKey=" + film + "&key=%2Flibrary%2Fmetadata%2F" + film,
                  {"X-Vorn-Client-Identifier: den", "X-Vorn-Account-ID: 1"})
            .status;
    };

    ASSERT_EQ(execSql(file, "alter table media_streams rename to media_streams_aside"), "");
    ASSERT_EQ(report(), 200);
    const bool attempted = server_->process().waitForLog("no such table: media_streams", std::chrono::seconds(10));
    ASSERT_EQ(execSql(file, "alter table media_streams_aside rename to media_streams"), "");
    ASSERT_TRUE(attempted) << server_->process().log();

    ASSERT_EQ(report(), 200);
    XmlAnswer listed = sessionsListing(*server_, "/MediaContainer/Video/Media/Part", 1);
    EXPECT_EQ(listed.value("/MediaContainer/Video/@ratingKey"), film) << server_->process().log();
    EXPECT_EQ(listed.count("/MediaContainer/Video/Media/Part"), 1u);
}

}  // namespace vorn::test
