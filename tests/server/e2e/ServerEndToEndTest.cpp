// The real vorn-media-server program, started as the app would start the embedded server, on a
// free loopback port.
#include "tests/server/e2e/E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vorn::server;
using namespace vorn::test;

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace

// Every answer here also proves the authentication filter is installed: without any filter the
// server refuses every request with 401.
TEST(ServerEndToEnd, AnswersBuiltinsAndLeastHandlersThenStopsOnSigterm) {
    TempDir dir;
    int port = closedPort();
    ASSERT_GT(port, 0);
    ServerProcess server(dir.path, VORN_SERVER_RESOURCES_DIR, port);
    ASSERT_TRUE(server.waitForLog("Started HTTP server successfully.")) << server.log();

    HttpAnswer root = httpGet(port, "/");
    ASSERT_EQ(root.status, 200) << server.log();
    EXPECT_NE(root.body.find("<MediaContainer size=\"5\""), std::string::npos) << root.body;
    for (const char* key : {"hubs", "library", "playQueues", "playlists", "search"})
        EXPECT_NE(root.body.find(std::string("<Directory count=\"1\" key=\"") + key + "\" title=\"" + key + "\" />"), std::string::npos)
            << key << "\n"
            << root.body;
    EXPECT_EQ(root.body.find("transcode"), std::string::npos) << root.body;

    HttpAnswer identity = httpGet(port, "/identity");
    ASSERT_EQ(identity.status, 200);
    EXPECT_NE(identity.body.find("version=\"0.9.12.9.1-d80948a\""), std::string::npos) << identity.body;
    EXPECT_NE(identity.body.find("machineIdentifier=\""), std::string::npos) << identity.body;

    // The subsystems behind these prefixes are not built yet: they say so instead of answering
    // an empty library.
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/library/sections", 200},
        // The library's own frame answers; its listings are still to come.
        {"/library", 200},
        {"/hubs", 200},
        {"/hubs/home", 404},
        {"/search?query=a", 200},
        {"/playlists/all", 200},
        {"/playQueues/1", 404},
        // A decision needs the item's path; this server makes no transcoded streams.
        {"/video/:/transcode/universal/decision", 400},
        {"/photo/:/transcode?url=%2Flibrary%2Fmetadata%2F1%2Fthumb", 400},  // no size asked for
        {"/music/:/transcode/universal/start.mp3", 404},
        {"/libraryx/1", 404},
        // Timeline reports and the now-playing list are served from start-up.
        {"/:/timeline?state=playing&time=0&duration=0", 400},
        {"/:/timeline?state=playing&time=0&duration=0&X-Vorn-Client-Identifier=e2e", 200},
        {"/status/sessions", 200},
        {"/status/sessions/history/all", 200},
        // Play-state reports of an item the empty library does not hold change nothing and are
        // answered; a key that is no item id is refused where one is needed.
        {"/:/scrobble?identifier=com.vornapp.plugins.library&key=1", 200},
        {"/:/progress?identifier=com.vornapp.plugins.library&key=1&time=1000&state=playing", 200},
        {"/:/progress?identifier=com.vornapp.plugins.library&key=abc&time=70000&state=playing", 400},
        {"/:/rate?identifier=com.vornapp.plugins.library&key=1&rating=5", 200},
    };
    for (const Case& c : cases) EXPECT_EQ(httpGet(port, c.target).status, c.status) << c.target;

    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    std::string log = server.log();
    EXPECT_EQ(occurrences(log, "DEBUG - Shutting down with signal 15\n"), 1) << log;
    EXPECT_LT(log.find("DEBUG - Starting HTTP server."), log.find("DEBUG - Shutting down with signal 15")) << log;
    EXPECT_NE(log.find("DEBUG - Server stopped."), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG - Database: Shutting down."), std::string::npos) << log;
}

TEST(ServerEndToEnd, PortThatIsNotANumberEndsStartUpWithStatusOne) {
    TempDir dir;
    ServerProcess server(dir.path, VORN_SERVER_RESOURCES_DIR, -1);
    EXPECT_EQ(server.waitForExit(), 1);
    std::string log = server.log();
    EXPECT_NE(log.find("ERROR - Error: Unable to set up server: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting HTTP server."), std::string::npos) << log;
    // A failed start-up skips the teardown steps.
    EXPECT_EQ(log.find("Database: Shutting down."), std::string::npos) << log;
}
