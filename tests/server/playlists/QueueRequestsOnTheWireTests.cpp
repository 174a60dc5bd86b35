// Careless and hostile requests to the play-queue, playlist, search and now-playing routes,
// sent over loopback HTTP as a client sends them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/Playlists/PlaylistRequestHandler.h"
#include "server/timeline/NowPlayingRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

namespace {

// Section 1 films with three of them, section 2 music with one track.
constexpr const char* kWireLibrary =
    "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','films-uuid'),"
    "(2,'Music',8,'a','music-uuid');"
    "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\") values "
    "(1,1,NULL,1,'g1','Film A',1),(2,1,NULL,1,'g2','Film B',1),(3,1,NULL,1,'g3','Film C',1),"
    "(4,2,NULL,8,'g4','Artist',1),(5,2,4,9,'g5','Album',1),(6,2,5,10,'g6','Track',1);"
    "insert into media_items (metadata_item_id, library_section_id, duration) values (1,1,5400000),(2,1,6000000),(3,1,60000),"
    "(6,2,180000);"
    "insert into media_parts (media_item_id) select id from media_items;";

}  // namespace

class QueueRequestsOnTheWire : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(kWireLibrary);
        ASSERT_TRUE(server.start());
        server->addHandler(PlayQueueRequestHandler::GetSingleton());
        server->addHandler(std::make_shared<PlaylistRequestHandler>());
        server->addHandler(std::make_shared<SearchRequestHandler>());
        server->addHandler(std::make_shared<NowPlayingRequestHandler>());
        server->addFilter(&allowAll);
        server.run();
    }
    void TearDown() override {
        server.stop();
        LibraryTest::TearDown();
    }

    // A request of account 1 from client "c".
    Response send(const std::string& method, const std::string& target, const std::string& headers = "") {
        Client client(server.port());
        client.send(get(target, "X-Vorn-Client-Identifier: c\r\nX-Vorn-Account-ID: 1\r\n" + headers, method));
        auto response = client.read();
        return response ? *response : Response{};
    }

    // A smart playlist of account 1 whose one rule lists section 1 with the given query.
    void smartPlaylist(int id, const std::string& listingQuery) {
        const std::string key = std::to_string(id);
        exec(
            "insert into metadata_items (id, metadata_type, guid, title, \"index\", absolute_index, duration, media_item_count) "
            "values (" +
            key + ",15,'pl" + key + "','Smart " + key +
            "',1,1,77,9);"
            "insert into metadata_item_accounts (account_id, metadata_item_id) values (1," +
            key +
            ");"
            "insert into play_queue_generators (playlist_id, uri, \"order\", created_at, updated_at) values (" +
            key + ",'library://films-uuid/directory/%2Flibrary%2Fsections%2F1%2Fall" + listingQuery + "',1000,'2015-01-01','2015-01-01')");
    }

    AllowAll allowAll;
    LoopbackServer server;
};

// A smart playlist comes with the synchronised library; its rule may name a field, a sort or a
// value this library cannot read. Opening it shows what is stored instead of failing.
TEST_F(QueueRequestsOnTheWire, ASmartPlaylistWhoseRuleCannotBeReadIsShownAsStored) {
    const std::string rules[] = {"%3Fbogus%3D1", "%3Fsort%3Dbogus", "%3Fyear%3Dabc"};
    int id = 20;
    for (const std::string& rule : rules) {
        smartPlaylist(id, rule);
        const Response shown = send("GET", "/playlists/" + std::to_string(id));
        EXPECT_EQ(shown.status, 200) << rule;
        EXPECT_NE(shown.body.find("title=\"Smart " + std::to_string(id) + "\""), std::string::npos) << rule;
        EXPECT_EQ(query("select duration || '/' || media_item_count from metadata_items where id=" + std::to_string(id)), "77/9") << rule;
        ++id;
    }
}

}  // namespace vorn::test
