/*
 * Runs the server on a loopback port with two recording handlers and a real authentication filter,
 * then checks over sockets what it answers for its own paths: the root listing, identity, web
 * client files, report calls and the connection list. Each request travels through the filter to a
 * built-in answer, which may forward a report to the handler that the query's identifier names;
 * the test then compares the reply and the recorded calls. The resources directory and the
 * preference reader are process-wide, so they are set before the server starts and reset after it
 * stops.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "server/http/AuthenticationFilter.h"
#include "server/http/BuiltinAnswers.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpServer.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Paths.h"
#include "tests/server/http/SocketTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Records the reports the built-in answers forward to it.
class RecordingHandler : public VornRequestHandler {
public:
    RecordingHandler(std::string identifier, std::vector<std::string> prefixes)
        : identifier_(std::move(identifier)), prefixes_(std::move(prefixes)) {}
    std::string getIdentifier() const override { return identifier_; }
    void getPrefixes(std::vector<std::string>& prefixes) const override {
        prefixes.insert(prefixes.end(), prefixes_.begin(), prefixes_.end());
    }
    // Does not record anything, so takeCalls() shows nothing but forwarded reports.
    HttpReplyPtr handle(HttpRequest& request) override { return HttpReply::create(200, "handled", "text/plain"); }
    void scrobble(HttpRequest&, const std::string& key, const std::string&) override { record("scrobble " + key); }
    void unscrobble(HttpRequest&, const std::string& key, const std::string&) override { record("unscrobble " + key); }
    void progress(HttpRequest&, const std::string& key, const std::string&, int timeMs, int state) override {
        // Throws before recording: the tests expect such a key to become a 400 with an empty call
        // list, not a broken connection.
        if (key == "not-an-id") throw std::invalid_argument(key);
        record("progress " + key + " " + std::to_string(timeMs) + " " + std::to_string(state));
    }
    void rate(HttpRequest&, const std::string& key, const std::string&, double rating) override {
        if (key == "not-an-id") throw std::invalid_argument(key);
        // std::to_string prints a double with six decimals, so a rating of 7.5 is recorded as
        // "rate 1 7.500000".
        record("rate " + key + " " + std::to_string(rating));
    }
    void viewChange(HttpRequest&, const std::string& group, int mode, int sort, int asc, const std::string& product) override {
        record("view " + group + " " + std::to_string(mode) + " " + std::to_string(sort) + " " + std::to_string(asc) + " " + product);
    }
    // Hands over the recorded calls and leaves the list empty in one locked step, so each table
    // case sees only the calls its own request caused.
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    // Reports arrive on the server's threads while the test thread collects them, hence the lock
    // here and in takeCalls().
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::string identifier_;
    std::vector<std::string> prefixes_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Knows account 1 alone and finds nobody by name, so the X-Vorn-Account-ID header is the one way
// these tests name an account.
class NoAccounts : public AccountDirectory {
public:
    std::optional<AccountCredentials> find(int id) override {
        if (id == 1) return AccountCredentials{1, "owner", "hash"};
        return std::nullopt;
    }
    std::optional<AccountCredentials> findByName(const std::string&) override { return std::nullopt; }
};

// Also used as the identifier= value in the report tests; the two must match for a report to reach
// library_.
const char* kLibrary = "com.vornapp.plugins.library";

class BuiltinAnswersTest : public ::testing::Test {
protected:
    // The resources directory must be set first, because the web client's folder is derived from
    // it and the relative path below is cut on that assumption.
    void SetUp() override {
        setResourcesDirectory(resources_.path());
        resources_.write("Graphics/favicon.ico", "ICON");
        resources_.write("Graphics/logo.png", "PNG");
        resources_.write("crossdomain.xml", "<cross-domain-policy/>");
        resources_.write("secret.txt", "SECRET");
        std::string web = webClientBaseDirectory();
        // Drops the resources path and the slash after it, since write() takes names relative to
        // the scratch folder: "/tmp/r/a/web" under "/tmp/r" becomes "a/web".
        std::string relativeWeb = web.substr(resources_.path().size() + 1);
        resources_.write(relativeWeb + "/index.html", "<html>client</html>");
        resources_.write(relativeWeb + "/js/app.js", "app();");
        // The link's name lies inside the web folder but its target lies outside, which a check of
        // the path's text alone would not notice. The folder exists by now through the two writes
        // above.
        std::filesystem::create_symlink(resources_.path() + "/secret.txt", web + "/link.txt");
        // The reader holds its own reference to the map, so a test can change *prefs_ after the
        // server has started and the next request sees the new value. A key that is not in the map
        // reads as unset.
        setHttpPreferenceReader([prefs = prefs_](const std::string& key) -> std::optional<std::string> {
            auto it = prefs->find(key);
            if (it == prefs->end()) return std::nullopt;
            return it->second;
        });

        // Mixes prefixes of one segment, which the root may list, with deeper ones such as
        // "/status/sessions" and "/:/timeline", which it must not.
        library_ = std::make_shared<RecordingHandler>(
            kLibrary, std::vector<std::string>{"/library", "/hubs", "/search", "/playlists", "/playQueues", "/status/sessions", "/log",
                                               "/:/timeline", "/:/websockets"});
        transcoders_ = std::make_shared<RecordingHandler>(
            "com.vornapp.transcoders", std::vector<std::string>{"/photo/:/transcode", "/video/:/transcode", "/music/:/transcode"});
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        // Handlers and filter are registered before run(), so the first request already finds
        // them.
        ASSERT_TRUE(server_.start());
        server_->addHandler(library_);
        server_->addHandler(transcoders_);
        server_->addFilter(&filter_);
        server_.run();
    }
    // The server stops first, so that no request is being answered while the reader and the
    // directory are reset.
    void TearDown() override {
        server_.stop();
        setHttpPreferenceReader(nullptr);
        setResourcesDirectory("");
    }
    Response fetch(const std::string& target, const std::string& headers = "", const char* source = nullptr) {
        Client client(server_->boundPort(), source);
        client.send(get(target, headers));
        auto response = client.read();
        return response ? *response : Response{};
    }

    ScratchDir resources_;
    std::shared_ptr<std::map<std::string, std::string>> prefs_ = std::make_shared<std::map<std::string, std::string>>();
    AuthenticationFilter filter_{std::make_shared<NoAccounts>()};
    std::shared_ptr<RecordingHandler> library_;
    std::shared_ptr<RecordingHandler> transcoders_;
    // Declared last and therefore destroyed first, while the filter it holds by address and the
    // handlers still exist.
    LoopbackServer server_;
};

}  // namespace

TEST_F(BuiltinAnswersTest, RootListsTheHandlersTopDirectoriesInXmlAndJson) {
    Response xml = fetch("/");
    ASSERT_EQ(xml.status, 200);
    EXPECT_NE(xml.body.find("<MediaContainer "), std::string::npos) << xml.body;
    EXPECT_NE(xml.body.find("version=\"0.9.12.9.1-d80948a\""), std::string::npos);
    EXPECT_NE(xml.body.find("requestParametersInCookie=\"1\""), std::string::npos);
    EXPECT_EQ(xml.body.find("allowMediaDeletion"), std::string::npos);
    // Each element must be found further on than the one before, which proves the order as well as
    // the presence. The order is by byte value: "playQueues" precedes "playlists" because 'Q'
    // sorts before 'l'.
    size_t last = 0;
    for (const char* name : {"hubs", "library", "playQueues", "playlists", "search"}) {
        std::string element = std::string("<Directory count=\"1\" key=\"") + name + "\" title=\"" + name + "\"";
        size_t at = xml.body.find(element);
        ASSERT_NE(at, std::string::npos) << element << "\n" << xml.body;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // The quotes make these match whole names only. "log" stays hidden although "/log" is a prefix
    // of one segment; the others come from deeper prefixes.
    for (const char* hidden : {"\"status\"", "\"log\"", "\"video\"", "\":\""})
        EXPECT_EQ(xml.body.find(hidden), std::string::npos) << hidden;

    (*prefs_)["allowMediaDeletion"] = "1";
    // The same server now sees the changed preference, so the attribute that was absent from the
    // first answer must appear.
    Response json = fetch("/", "Accept: application/json\r\n");
    ASSERT_EQ(json.status, 200);
    EXPECT_NE(json.header("Content-Type").find("json"), std::string::npos);
    EXPECT_NE(json.body.find("\"allowMediaDeletion\""), std::string::npos) << json.body;
    for (const char* name : {"hubs", "library", "playQueues", "playlists", "search"})
        EXPECT_NE(json.body.find(std::string("\"") + name + "\""), std::string::npos) << name << json.body;
}

TEST_F(BuiltinAnswersTest, IdentityAnswersRemotePeersWithoutCredentials) {
    (*prefs_)["allowedNetworks"] = "10.0.0.0/8";
    Response identity = fetch("/identity", "", "127.0.0.2");
    EXPECT_EQ(identity.status, 200);
    EXPECT_NE(identity.body.find("machineIdentifier="), std::string::npos) << identity.body;
    EXPECT_NE(identity.body.find("version=\"0.9.12.9.1-d80948a\""), std::string::npos);
    EXPECT_EQ(identity.body.find("friendlyName"), std::string::npos);
    EXPECT_EQ(fetch("/", "", "127.0.0.2").status, 401);
    // The exemption covers the bare target only: adding a query string brings the demand for
    // credentials back.
    EXPECT_EQ(fetch("/identity?foo=1", "", "127.0.0.2").status, 401);
}

TEST_F(BuiltinAnswersTest, WebClientRedirectsAndServesItsFiles) {
    for (const char* target : {"/web", "/web/", "/manage"}) {
        Response redirect = fetch(target);
        EXPECT_EQ(redirect.status, 301) << target;
        std::string location = redirect.header("Location");
        // "/web/index.html" is 15 characters long; comparing just the end accepts a Location with
        // or without a scheme and host in front.
        EXPECT_EQ(location.substr(location.size() - 15), "/web/index.html") << target;
    }
    Response index = fetch("/web/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>client</html>");
    EXPECT_EQ(index.header("Cache-Control"), "no-cache");
    // "/manage" serves the same folder as "/web", so the file written as js/app.js is found under
    // either name.
    Response script = fetch("/manage/js/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "app();");
    EXPECT_EQ(script.header("Content-Type"), "text/javascript");

    Response icon = fetch("/favicon.ico");
    EXPECT_EQ(icon.body, "ICON");
    // "/:/resources/" maps to the Graphics folder, while crossdomain.xml comes from the resources
    // root and matches as an exact path only.
    Response logo = fetch("/:/resources/logo.png");
    EXPECT_EQ(logo.body, "PNG");
    EXPECT_EQ(logo.header("Content-Type"), "image/png");
    Response policy = fetch("/crossdomain.xml");
    EXPECT_EQ(policy.body, "<cross-domain-policy/>");
    EXPECT_EQ(policy.header("Content-Type"), "text/xml");
    EXPECT_EQ(fetch("/crossdomain.xml/x").status, 404);
}

TEST_F(BuiltinAnswersTest, PathsThatLeaveTheirFolderAreRefused) {
    // The dispatcher refuses "../" and "..\" in the decoded target (400) before any file
    // lookup; what passes it and still points outside the folder is 404.
    struct Case {
        const char* target;
        int status;
    };
    // "/web/%2e%2e%2fsecret.txt" decodes to "/web/../secret.txt", which contains "../" and gives
    // 400. "/web/.." has no separator after the dots, so it passes the dispatcher and ends as 404;
    // likewise "/web/js%5c..", where the backslash comes before the dots. A folder, a missing file
    // and the link to the outside are 404 too.
    const std::vector<Case> cases = {
        {"/web/..", 404},
        {"/web/%2e%2e", 404},
        {"/web/js/..", 404},
        {"/web/%2fetc%2fpasswd", 404},
        {"/web/%2F..%2Fsecret.txt", 400},
        {"/web/%2e%2e%2fsecret.txt", 400},
        {"/web/js/%2e%2e/%2e%2e/%2e%2e/secret.txt", 400},
        {"/web/..%5csecret.txt", 400},
        {"/web/js%5c..", 404},
        {"/web/%00", 404},
        {"/web/link.txt", 404},
        {"/web/js", 404},
        {"/web/missing.js", 404},
        {"/:/resources/..", 404},
        {"/:/resources/%2e%2e", 404},
        {"/:/resources/%2e%2e%2fsecret.txt", 400},
        {"/:/resources//secret.txt", 404},
    };
    for (const Case& c : cases) {
        Response response = fetch(c.target);
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(response.body.find("SECRET"), std::string::npos) << c.target;
    }
}

TEST_F(BuiltinAnswersTest, ReportsReachTheOwningHandlerAndBadNumbersRecordNothing) {
    const std::string id = std::string("identifier=") + kLibrary;
    struct Case {
        std::string target;
        std::string headers;
        int status;
        std::vector<std::string> calls;
    };
    // A missing state counts as 0 and "paused" as 1; uri stands in for key. 99999999999 does not
    // fit a 32-bit int, and 1e39 is refused although a double could hold it. A bad or missing
    // number gives 400, a missing key or unknown handler 404, except that scrobble answers 200 for
    // an unknown identifier and records nothing. "scrobbleX" still counts as scrobble. Without a
    // product header, viewChange reports "Vorn".
    const std::vector<Case> cases = {
        {"/:/progress?" + id + "&key=1&state=paused&time=1500", "", 200, {"progress 1 1500 1"}},
        {"/:/progress?" + id + "&uri=u1&time=20", "", 200, {"progress u1 20 0"}},
        {"/:/progress?" + id + "&key=1&state=paused", "", 400, {}},
        {"/:/progress?" + id + "&key=1&time=1.5", "", 400, {}},
        {"/:/progress?" + id + "&key=1&time=99999999999", "", 400, {}},
        {"/:/progress?" + id + "&key=not-an-id&time=20", "", 400, {}},
        {"/:/rate?" + id + "&key=not-an-id&rating=5", "", 400, {}},
        {"/:/progress?key=1&time=5", "", 404, {}},
        {"/:/progress?" + id + "&time=5", "", 404, {}},
        {"/:/scrobbleX?" + id + "&key=5", "", 200, {"scrobble 5"}},
        {"/:/unscrobble?" + id + "&key=6", "", 200, {"unscrobble 6"}},
        {"/:/scrobble?identifier=nobody&key=5", "", 200, {}},
        {"/:/rate?" + id + "&key=1&rating=7.5", "", 200, {"rate 1 7.500000"}},
        {"/:/rate?" + id + "&key=1&rating=nan", "", 400, {}},
        {"/:/rate?" + id + "&key=1&rating=inf", "", 400, {}},
        {"/:/rate?" + id + "&key=1&rating=1e39", "", 400, {}},
        {"/:/rate?" + id + "&key=1&rating=high", "", 400, {}},
        {"/:/rate?identifier=nobody&key=1&rating=5", "", 404, {}},
        {"/:/rate?" + id + "&rating=5", "", 404, {}},
        {"/:/viewChange?" + id + "&viewGroup=g&viewMode=1&sortMode=2&sortAsc=1", "", 200, {"view g 1 2 1 Vorn"}},
        {"/:/viewChange?" + id + "&viewGroup=g&viewMode=1&sortMode=2&sortAsc=0", "X-Vorn-Product: Web\r\n", 200, {"view g 1 2 0 Web"}},
        {"/:/viewChange?" + id + "&viewGroup=g&viewMode=x&sortMode=2&sortAsc=1", "", 400, {}},
        {"/:/viewChange?" + id + "&viewGroup=g&sortMode=2&sortAsc=1", "", 400, {}},
        {"/:/viewChange?identifier=nobody&viewGroup=g&viewMode=1&sortMode=2&sortAsc=1", "", 404, {}},
        {"/:/viewChange?" + id + "&viewMode=1", "", 404, {}},
    };
    for (const Case& c : cases) {
        Response response = fetch(c.target, c.headers);
        EXPECT_EQ(response.status, c.status) << c.target;
        // Relies on the report being forwarded before the reply is sent. Taking the calls also
        // clears them for the next case.
        EXPECT_EQ(library_->takeCalls(), c.calls) << c.target;
    }
}

TEST_F(BuiltinAnswersTest, OneSegmentPathsListSubPrefixesAndConnectionsNeedAccountOne) {
    Response status = fetch("/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("content=\"plugins\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("title=\"sessions\""), std::string::npos) << status.body;
    // "/video" is known only through "/video/:/transcode", whose next segment is ":"; that is left
    // out, so the listing succeeds but is empty.
    Response video = fetch("/video");
    EXPECT_EQ(video.status, 200);
    EXPECT_EQ(video.body.find("<Directory"), std::string::npos) << video.body;
    EXPECT_EQ(fetch("/status/other").status, 404);

    Response listing = fetch("/connections", "X-Vorn-Account-ID: 1\r\n");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("Content-Type"), "text/plain");
    // The request finds itself in the list, as it is still being processed while its answer is
    // written.
    EXPECT_NE(listing.body.find("processing - GET /connections"), std::string::npos) << listing.body;
    Response notOwner = fetch("/connections");
    EXPECT_EQ(notOwner.body.find("processing"), std::string::npos);
}
