#include "tests/kit/sync/SyncTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcessSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

using namespace vorn::test;

namespace {

int getStatus(int port, const std::string& path, std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto answer = client.Get(path);
    if (!answer) return 0;
    if (body) *body = answer->body;
    return answer->status;
}

// The server's queue of another client, over a film it syncs.
std::vector<ActionXML> serverQueue(int64_t id, const std::string& client) {
    const std::string queue = std::to_string(id), item = std::to_string(id + 10);
    return std::vector<ActionXML>{
        {"Add", "play_queue_generators", id,
         "metadata_item_id=\"5\" created_at=\"2026-01-01 10:00:00\" updated_at=\"2026-01-01 10:00:00\""},
        {"Add", "play_queue_items", id + 10, "play_queue_id=\"" + queue + "\" metadata_item_id=\"5\" order=\"1\""},
        {"Add", "play_queues", id,
         "client_identifier=\"" + client + "\" account_id=\"1\" metadata_type=\"1\" play_queue_generator_id=\"" + queue +
             "\" current_play_queue_item_id=\"" + item + "\""}};
}

// The named attribute of the first such element of an answer, "-" when there is none.
std::string attribute(const std::string& body, const std::string& element, const std::string& name) {
    const auto at = body.find("<" + element + " ");
    if (at == std::string::npos) return "-";
    const std::string tag = body.substr(at, body.find('>', at) - at);
    const auto value = tag.find(" " + name + "=\"");
    if (value == std::string::npos) return "-";
    const auto begin = value + name.size() + 3;
    return tag.substr(begin, tag.find('"', begin) - begin);
}

// The embedded server on a library file of its own, which a second sync client (over the test's
// mapping and storage) writes too, as the device's server and the sync engine share the file.
struct SharedLibraryFile {
    SharedLibraryFile(const std::string& root, const std::shared_ptr<VNKSyncServerMappingManager>& mapping,
                      const std::shared_ptr<VNKStorageController>& storage)
        : port(closedPort()),
          embedded(preparedRoot(root), VORN_SERVER_RESOURCES_DIR, port),
          file(root + "/server/Vorn Media Server/Plug-in Support/Databases/com.vornapp.plugins.library.db") {
        started = embedded.waitForLog("Started HTTP server successfully.");
        if (!started) return;
        writer = VNKDatabaseManager::initWithPath(file);
        sharedClient = VNKSyncClient::initWithIdentifier("client-1", writer, nullptr, mapping, storage);
    }
    static std::string preparedRoot(const std::string& root) {
        std::filesystem::create_directories(root + "/server");
        return root + "/server";
    }

    int port;
    ServerProcess embedded;
    std::string file;
    std::shared_ptr<VNKDatabaseManager> writer;
    std::shared_ptr<VNKSyncClient> sharedClient;
    bool started = false;
};

}  // namespace

// The embedded server and the sync writer share the library file: the server keeps answering
// while a page's exclusive transaction is open, and serves the synced rows once it committed.
TEST_F(SyncTest, EmbeddedServerServesSyncedRowsFromTheSharedFile) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_TRUE(std::filesystem::exists(file));
    mapping->registerServer(*server);
    media.script(
        packagePath(),
        ScriptedAnswer(200, packageXML({changeXML(1, {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                                                      {"Add", "metadata_items", 5,
                                                       "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""}})})));
    ASSERT_EQ(getStatus(port, "/library/metadata/268435461"), 404);

    // Shared with the page's callbacks, which may outlive a failed wait.
    struct Outcome {
        std::atomic<int> duringCommit{-1};
        std::atomic<int> calls{0};
        platform::ErrorPtr error;
    };
    auto outcome = std::make_shared<Outcome>();
    sharedClient->syncFromServer(
        server, 0, std::nullopt,
        [outcome, port](const VNKServer&, platform::data::Database&, VNKDatabaseAction& action) -> int64_t {
            // Inside the page's transaction: the server still answers.
            if (action.table() == "metadata_items") outcome->duringCommit = getStatus(port, "/library/sections");
            return VNKSyncActionResultNone;
        },
        [outcome](const VNKSyncClient::ChangeList&, bool, const platform::ErrorPtr& error) {
            outcome->error = error;
            ++outcome->calls;
        });
    ASSERT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return outcome->calls.load() > 0; }, std::chrono::seconds(30)))
        << embedded.log();
    ASSERT_FALSE(outcome->error) << outcome->error->description();
    EXPECT_EQ(outcome->duringCommit.load(), 200) << embedded.log();
    std::string body;
    EXPECT_EQ(getStatus(port, "/library/metadata/268435461", &body), 200) << embedded.log();
    EXPECT_NE(body.find("Heat"), std::string::npos) << body;
}

// A synced server names its own folders and files: on this device they are nobody's library, and
// whatever the app can read there (its tokens, the sync database) must never be handed out.
TEST_F(SyncTest, EmbeddedServerServesNoFileASyncedServerNames) {
    auto outside = root + "/outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/secret.txt") << "secret";
    std::ofstream(outside + "/secret.srt") << "secret";
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    mapping->registerServer(*server);
    auto applyPage = [&](int64_t changestamp, const std::vector<ActionXML>& actions) {
        landPage(sharedClient, changestamp, actions, [&] { return embedded.log(); });
    };
    auto expectNothingServed = [&](const std::string& location) {
        std::string body;
        ASSERT_EQ(getStatus(port, "/library/metadata/268435461", &body), 200) << embedded.log();
        EXPECT_NE(body.find(outside + "/secret.txt"), std::string::npos) << body;  // still listed as the server has it
        for (const char* path :
             {"/library/parts/268435463/file.txt", "/library/parts/268435463/123/file.txt", "/library/streams/268435465.srt"}) {
            body.clear();
            EXPECT_EQ(getStatus(port, path, &body), 404) << location << " " << path;
            EXPECT_EQ(body.find("secret"), std::string::npos) << location << " " << path;
        }
    };
    // No "meta:key": the part is not held for a download, so its row keeps the server's path.
    applyPage(1, {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                  {"Add", "section_locations", 2, "library_section_id=\"1\" root_path=\"" + outside + "\""},
                  {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
                  {"Add", "media_items", 6, "library_section_id=\"1\" metadata_item_id=\"5\""},
                  {"Add", "media_parts", 7, "media_item_id=\"6\" file=\"" + outside + "/secret.txt\""},
                  {"Add", "media_streams", 9,
                   "media_item_id=\"6\" media_part_id=\"7\" index=\"-1\" stream_type_id=\"3\" url=\"file://" + outside + "/secret.srt\""}});
    expectNothingServed(outside);
    applyPage(2, {{"Update", "section_locations", 2, "library_section_id=\"1\" root_path=\"/\""}});
    expectNothingServed("/");
}

// A synced part's stream choices as its server keeps them: -1 for none chosen and 0 for
// subtitles turned off are no rows of that server. The page lands, and the synced copy plays
// the chosen audio with subtitles still off, or marks nothing where nothing was chosen.
TEST_F(SyncTest, StreamChoicesOfNoneAndOffArriveWithTheirPage) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    ASSERT_NO_FATAL_FAILURE(
        landPage(sharedClient, 1,
                 {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                  {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
                  {"Add", "media_items", 6, "library_section_id=\"1\" metadata_item_id=\"5\""},
                  {"Add", "media_parts", 7, "media_item_id=\"6\" file=\"heat.mkv\""},
                  {"Add", "media_streams", 8, "media_item_id=\"6\" media_part_id=\"7\" index=\"1\" stream_type_id=\"2\" language=\"eng\""},
                  {"Add", "media_streams", 9, "media_item_id=\"6\" media_part_id=\"7\" index=\"2\" stream_type_id=\"2\" language=\"ger\""},
                  {"Add", "media_streams", 10, "media_item_id=\"6\" media_part_id=\"7\" index=\"3\" stream_type_id=\"3\" language=\"eng\""},
                  {"Add", "media_part_settings", 11,
                   "account_id=\"1\" media_part_id=\"7\" selected_audio_stream_id=\"9\" "
                   "selected_subtitle_stream_id=\"0\""},
                  {"Add", "media_part_settings", 12,
                   "account_id=\"2\" media_part_id=\"7\" selected_audio_stream_id=\"-1\" "
                   "selected_subtitle_stream_id=\"-1\""}},
                 [&] { return embedded.log(); }));

    struct Case {
        const char* account;
        std::string selected;
    } const cases[] = {{"1", "id=\"268435465\""}, {"2", ""}};
    for (const Case& c : cases) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        auto answer = client.Get("/library/metadata/268435461", {{"X-Vorn-Account-ID", c.account}});
        ASSERT_TRUE(answer) << c.account;
        ASSERT_EQ(answer->status, 200) << answer->body;
        std::vector<std::string> marked;
        for (std::size_t at = answer->body.find("<Stream "); at != std::string::npos; at = answer->body.find("<Stream ", at + 1)) {
            const std::string element = answer->body.substr(at, answer->body.find('>', at) - at);
            if (element.find("selected=\"1\"") == std::string::npos) continue;
            const std::size_t id = element.find(" id=\"");
            marked.push_back(element.substr(id + 1, element.find('"', id + 5) - id));
        }
        EXPECT_EQ(marked, c.selected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.selected}) << c.account << "\n"
                                                                                                                  << answer->body;
    }
}

// A stream choice made on the device for a synced film is a row of the device's own. A later page
// of the film's server, whose next row of the same table lands, must not take that row's place.
TEST_F(SyncTest, AStreamChoiceMadeOnTheDeviceOutlivesTheNextPageOfItsServer) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    auto applyPage = [&](int64_t changestamp, const std::vector<ActionXML>& actions) {
        landPage(sharedClient, changestamp, actions, [&] { return embedded.log(); });
    };
    // Two films; the server holds a choice on the second one.
    applyPage(1, {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                  {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
                  {"Add", "media_items", 6, "library_section_id=\"1\" metadata_item_id=\"5\""},
                  {"Add", "media_parts", 7, "media_item_id=\"6\" file=\"heat.mkv\""},
                  {"Add", "media_streams", 8, "media_item_id=\"6\" media_part_id=\"7\" index=\"1\" stream_type_id=\"2\" language=\"eng\""},
                  {"Add", "media_streams", 9, "media_item_id=\"6\" media_part_id=\"7\" index=\"2\" stream_type_id=\"3\" language=\"eng\""},
                  {"Add", "metadata_items", 15, "library_section_id=\"1\" title=\"Ronin\" metadata_type=\"1\" guid=\"y\""},
                  {"Add", "media_items", 16, "library_section_id=\"1\" metadata_item_id=\"15\""},
                  {"Add", "media_parts", 17, "media_item_id=\"16\" file=\"ronin.mkv\""},
                  {"Add", "media_streams", 18, "media_item_id=\"16\" media_part_id=\"17\" index=\"1\" stream_type_id=\"2\""},
                  {"Add", "media_streams", 19, "media_item_id=\"16\" media_part_id=\"17\" index=\"2\" stream_type_id=\"3\""},
                  {"Add", "media_part_settings", 11,
                   "account_id=\"1\" media_part_id=\"17\" selected_audio_stream_id=\"18\" selected_subtitle_stream_id=\"0\""}});
    const std::string heatPart = std::to_string((int64_t(1) << 28) + 7), heatSubtitle = std::to_string((int64_t(1) << 28) + 9);
    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        auto answer =
            client.Put("/library/parts/" + heatPart + "?subtitleStreamID=" + heatSubtitle, {{"X-Vorn-Account-ID", "1"}}, "", "text/plain");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body << embedded.log();
    }
    auto heatSubtitleSelected = [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        auto answer = client.Get("/library/metadata/268435461", {{"X-Vorn-Account-ID", "1"}});
        if (!answer || answer->status != 200) return false;
        const auto at = answer->body.find("id=\"" + heatSubtitle + "\"");
        return at != std::string::npos &&
               answer->body.substr(at, answer->body.find('>', at) - at).find("selected=\"1\"") != std::string::npos;
    };
    ASSERT_TRUE(heatSubtitleSelected());
    // The server's next row: a choice of another account on the other film.
    applyPage(2, {{"Add", "media_part_settings", 12,
                   "account_id=\"2\" media_part_id=\"17\" selected_audio_stream_id=\"18\" selected_subtitle_stream_id=\"19\""}});

    EXPECT_TRUE(heatSubtitleSelected()) << embedded.log();
}

// A play of a synced film recorded on the device is a row of the device's own, in a table the
// film's server fills too. That server's next row of the table must not take its place.
TEST_F(SyncTest, APlayRecordedOnTheDeviceOutlivesTheNextPageOfItsServer) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    auto applyPage = [&](int64_t changestamp, const std::vector<ActionXML>& actions) {
        landPage(sharedClient, changestamp, actions, [&] { return embedded.log(); });
    };
    // Two films; the server has another account's play of the first one.
    ASSERT_NO_FATAL_FAILURE(applyPage(
        1,
        {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
         {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
         {"Add", "metadata_items", 15, "library_section_id=\"1\" title=\"Ronin\" metadata_type=\"1\" guid=\"y\""},
         {"Add", "metadata_item_settings", 11, "account_id=\"2\" guid=\"x\" view_count=\"1\""},
         {"Add", "metadata_item_views", 11, "account_id=\"2\" guid=\"x\" metadata_type=\"1\" library_section_id=\"1\" title=\"Heat\""}}));
    const std::string ronin = std::to_string((int64_t(1) << 28) + 15);
    auto get = [&](const std::string& path, int* status = nullptr) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        auto answer = client.Get(path, {{"X-Vorn-Account-ID", "1"}});
        if (status) *status = answer ? answer->status : 0;
        return answer && answer->status == 200 ? answer->body : std::string();
    };
    int status = 0;
    get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + ronin, &status);
    ASSERT_EQ(status, 200) << embedded.log();
    auto roninWatched = [&] { return get("/library/metadata/" + ronin).find("viewCount=\"1\"") != std::string::npos; };
    auto roninInHistory = [&] { return get("/status/sessions/history/all?accountID=1").find("title=\"Ronin\"") != std::string::npos; };
    ASSERT_TRUE(roninWatched()) << get("/library/metadata/" + ronin);
    ASSERT_TRUE(roninInHistory()) << get("/status/sessions/history/all?accountID=1");

    // The server's next rows: the other account plays the second film as well.
    ASSERT_NO_FATAL_FAILURE(applyPage(2, {{"Add", "metadata_item_settings", 12, "account_id=\"2\" guid=\"y\" view_count=\"1\""},
                                          {"Add", "metadata_item_views", 12,
                                           "account_id=\"2\" guid=\"y\" metadata_type=\"1\" library_section_id=\"1\" title=\"Ronin\""}}));

    EXPECT_TRUE(roninWatched()) << get("/library/metadata/" + ronin);
    EXPECT_TRUE(roninInHistory()) << get("/status/sessions/history/all?accountID=1");
}

// A play queue made on the device, with its source and items, is the device's own, in tables its
// synced servers fill too: a server's next queue must neither replace it nor take its rows.
TEST_F(SyncTest, APlayQueueMadeOnTheDeviceOutlivesTheNextPageOfASyncedServer) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    auto applyPage = [&](int64_t changestamp, const std::vector<ActionXML>& actions) {
        landPage(sharedClient, changestamp, actions, [&] { return embedded.log(); });
    };
    auto first = serverQueue(21, "elsewhere-1");
    first.insert(first.begin(), {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                                 {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
                                 {"Add", "metadata_items", 15, "library_section_id=\"1\" title=\"Ronin\" metadata_type=\"1\" guid=\"y\""},
                                 {"Add", "media_items", 16, "library_section_id=\"1\" metadata_item_id=\"15\""},
                                 {"Add", "media_parts", 17, "media_item_id=\"16\" file=\"ronin.mkv\""}});
    ASSERT_NO_FATAL_FAILURE(applyPage(1, first));

    const std::string ronin = std::to_string((int64_t(1) << 28) + 15);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const httplib::Headers headers{{"X-Vorn-Account-ID", "1"}, {"X-Vorn-Client-Identifier", "device"}};
    auto created = client.Post("/playQueues?type=video&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" + ronin, headers, "",
                               "text/plain");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << embedded.log();
    const std::string queue = attribute(created->body, "MediaContainer", "playQueueID");
    auto expectTheDevicesQueue = [&](const std::string& when) {
        auto answer = client.Get("/playQueues/" + queue, headers);
        ASSERT_TRUE(answer) << when;
        ASSERT_EQ(answer->status, 200) << when << answer->body;
        const std::string& body = answer->body;
        EXPECT_EQ(attribute(body, "Video", "title"), "Ronin") << when << body;
        EXPECT_EQ(attribute(body, "MediaContainer", "playQueueSelectedMetadataItemID"), ronin) << when << body;
        EXPECT_EQ(attribute(body, "MediaContainer", "playQueueSelectedItemID"), attribute(body, "Video", "playQueueItemID"))
            << when << body;
        EXPECT_NE(attribute(body, "MediaContainer", "playQueueSourceURI"), "-") << when << body;
    };
    ASSERT_NO_FATAL_FAILURE(expectTheDevicesQueue("made"));

    // The server's next queue takes the next id of each of the three tables.
    ASSERT_NO_FATAL_FAILURE(applyPage(2, serverQueue(22, "elsewhere-2")));

    expectTheDevicesQueue("after the page");

    // The client's next queue replaces this one: the old queue's number, still held by whoever
    // played from it, must not reach the new queue.
    auto next = client.Post("/playQueues?type=video&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" + ronin, headers, "",
                            "text/plain");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200) << next->body;
    EXPECT_NE(attribute(next->body, "MediaContainer", "playQueueID"), queue) << next->body;
    auto replaced = client.Get("/playQueues/" + queue, headers);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 404) << replaced->body;
}

// The device's queues came and went before its server synced any queue; the first page that
// holds one pushes the tables' sequences into the server's block, and the next queue made here
// must still take a number none of the earlier ones had.
TEST_F(SyncTest, APlayQueueMadeAfterASyncedServersFirstQueueTakesANumberNotGivenBefore) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    auto applyPage = [&](int64_t changestamp, const std::vector<ActionXML>& actions) {
        landPage(sharedClient, changestamp, actions, [&] { return embedded.log(); });
    };
    ASSERT_NO_FATAL_FAILURE(
        applyPage(1, {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                      {"Add", "metadata_items", 5, "library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" guid=\"x\""},
                      {"Add", "media_items", 6, "library_section_id=\"1\" metadata_item_id=\"5\""},
                      {"Add", "media_parts", 7, "media_item_id=\"6\" file=\"heat.mkv\""}}));

    const std::string heat = std::to_string((int64_t(1) << 28) + 5);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const httplib::Headers headers{{"X-Vorn-Account-ID", "1"}, {"X-Vorn-Client-Identifier", "device"}};
    std::set<std::string> given;
    std::string last;
    auto makeQueue = [&](const std::string& when) {
        auto made = client.Post("/playQueues?type=video&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" + heat, headers, "",
                                "text/plain");
        ASSERT_TRUE(made) << when;
        ASSERT_EQ(made->status, 200) << when << made->body << embedded.log();
        last = attribute(made->body, "MediaContainer", "playQueueID");
        EXPECT_TRUE(given.insert(last).second) << when << ": queue " << last << " was given before";
    };
    // Each queue replaces the one before it, so the newest number is the only one standing.
    ASSERT_NO_FATAL_FAILURE(makeQueue("first"));
    ASSERT_NO_FATAL_FAILURE(makeQueue("second"));

    ASSERT_NO_FATAL_FAILURE(applyPage(2, serverQueue(22, "elsewhere")));

    const std::string replaced = last;
    ASSERT_NO_FATAL_FAILURE(makeQueue("after the page"));
    auto old = client.Get("/playQueues/" + replaced, headers);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 404) << old->body;
}

// The blocks of the later slots lie past 2^31: a view state of a server in such a slot pushes the
// table's sequence there, and the device's next row of its own must still come below the blocks.
TEST_F(SyncTest, APlayRecordedOnTheDeviceStaysItsOwnBesideTheRowsOfAServerInALateSlot) {
    SharedLibraryFile shared(root, mapping, storage);
    auto& [port, embedded, file, writer, sharedClient, started] = shared;
    ASSERT_TRUE(started) << embedded.log();
    ASSERT_EQ(mapping->registerServer(*server), 0);
    ASSERT_NO_FATAL_FAILURE(
        landPage(sharedClient, 1,
                 {{"Add", "library_sections", 1, "name=\"Movies\" section_type=\"1\""},
                  {"Add", "metadata_items", 15, "library_section_id=\"1\" title=\"Ronin\" metadata_type=\"1\" guid=\"y\""}},
                 [&] { return embedded.log(); }));
    // Rows of the server in slot 7, as its pages write them once mapped.
    auto landSlotSevenViewState = [&](int64_t id) {
        auto action = VNKDatabaseAction::addActionWithTableIden("metadata_item_settings", (int64_t(8) << 28) + id);
        action->setObjectForKeyedSubscript(platform::foundation::Value(std::string("2")), "account_id");
        action->setObjectForKeyedSubscript(platform::foundation::Value("z" + std::to_string(id)), "guid");
        platform::ErrorPtr error;
        ASSERT_TRUE(writer->applyActionsWithError({action}, &error)) << error->description();
    };
    ASSERT_NO_FATAL_FAILURE(landSlotSevenViewState(11));

    const std::string ronin = std::to_string((int64_t(1) << 28) + 15);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const httplib::Headers headers{{"X-Vorn-Account-ID", "1"}};
    auto scrobbled = client.Get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + ronin, headers);
    ASSERT_TRUE(scrobbled);
    ASSERT_EQ(scrobbled->status, 200) << embedded.log();
    ASSERT_NO_FATAL_FAILURE(landSlotSevenViewState(12));
    ASSERT_NO_FATAL_FAILURE(landSlotSevenViewState(13));

    auto shown = client.Get("/library/metadata/" + ronin, headers);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->body.find("viewCount=\"1\""), std::string::npos) << shown->body;
    auto rows = platform::data::Rows();
    platform::data::DatabaseQueue::databaseQueueWithPath(file)->inDatabase([&](platform::data::Database& db) {
        rows =
            db.executeQuery("SELECT id FROM metadata_item_settings WHERE account_id = 1 AND guid = 'y'").value_or(platform::data::Rows());
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(rows[0].objectForKey("id").intValue(), int64_t(1) << 28);
}
