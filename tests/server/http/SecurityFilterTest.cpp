#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <sstream>
#include <thread>

#include "server/base/UrlSplitting.h"
#include "server/http/AuthenticationFilter.h"
#include "server/http/HttpDispatch.h"
#include "server/http/HttpEndpoint.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpServer.h"
#include "server/http/VornRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/support/SmallStack.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Account directory in memory. Tests edit accounts directly, even after the filter has been built,
// and the filter sees the change through the shared pointer.
class FakeAccounts : public AccountDirectory {
public:
    std::optional<AccountCredentials> find(int id) override {
        for (const auto& account : accounts)
            if (account.id == id) return account;
        return std::nullopt;
    }
    std::optional<AccountCredentials> findByName(const std::string& name) override {
        // Names match without regard to case, so a peer that sends guest finds the account Guest.
        for (const auto& account : accounts)
            if (strcasecmp(account.name.c_str(), name.c_str()) == 0) return account;
        return std::nullopt;
    }
    std::vector<AccountCredentials> accounts;
};

// Preferences the filter reads, set per test and cleared afterwards.
class PreferenceScope {
public:
    PreferenceScope() {
        // The reader keeps its own shared pointer to the map, so values set later are seen at the
        // next lookup. A key that was never set gives nullopt, which differs from a key set to an
        // empty string.
        setHttpPreferenceReader([values = values_](const std::string& key) -> std::optional<std::string> {
            auto it = values->find(key);
            if (it == values->end()) return std::nullopt;
            return it->second;
        });
    }
    // The reader is global to the process, so two scopes must not overlap: the end of one would
    // remove the reader of the other.
    ~PreferenceScope() { setHttpPreferenceReader(nullptr); }
    void set(const std::string& key, const std::string& value) { (*values_)[key] = value; }

private:
    std::shared_ptr<std::map<std::string, std::string>> values_ = std::make_shared<std::map<std::string, std::string>>();
};

HttpRequest requestFrom(const std::string& remote, const std::string& local = "127.0.0.1", uint16_t port = 32400) {
    HttpRequest request;
    request.remoteAddress = remote;
    request.localAddress = local;
    request.localPort = port;
    return request;
}

// Builds a request the way the filter expects to find it: headers both as a list, which keeps
// order and repeated names, and as a map, then the split address, then the header parameters
// lifted in. The peer address is on the same network as the local one, yet check() is told
// separately whether the request is local.
HttpRequest requestFor(const std::string& url, const HttpRequest::HeaderList& headers = {}) {
    HttpRequest request = requestFrom("192.168.1.20", "192.168.1.5");
    request.uri = url;
    request.headers = headers;
    for (const auto& [name, value] : headers) request.headerMap[name] = value;
    splitUrl(url, request.pathComponents, request.parameters, request.query);
    liftHeaderParameters(request);
    return request;
}

// Takes the value as it is, in network byte order, which is how the parsed networks and masks are
// stored. inet_ntoa() reuses one buffer, so the text is copied into a string before the next call
// can overwrite it.
std::string dotted(uint32_t value) {
    in_addr address{};
    address.s_addr = value;
    return inet_ntoa(address);
}

// Replies with the length of the captured id instead of the id itself, so a test can check that a
// very long segment was captured whole.
class SectionEndpoint : public HttpEndpoint {
public:
    SectionEndpoint() : HttpEndpoint("PUT", "library/sections/{id}/all", 2) {}
    std::shared_ptr<HttpEndpoint> create() const override { return std::make_shared<SectionEndpoint>(); }
    HttpReplyPtr handleRequest(HttpRequest&, const Captures& captures) override {
        return HttpReply::create(200, std::to_string(captures.at("id").size()), "text/plain");
    }
};

// Answers 200 under /test and repeats the address, so a 401 or 406 there can only come from the
// filter.
class FilteredEchoHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.echo"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/test"); }
    HttpReplyPtr handle(HttpRequest& request) override { return HttpReply::create(200, "ok " + request.uri, "text/plain"); }
};

}  // namespace

TEST(AllowedNetworks, EntriesParseAndBadOnesAreSkippedWithTheirErrorLine) {
    struct Case {
        const char* value;
        std::vector<std::pair<std::string, std::string>> entries;
        bool error;
    };
    const std::vector<Case> cases = {
        {"", {}, false},
        {"192.168.1.0/24,10.0.0.0/255.0.0.0", {{"192.168.1.0", "255.255.255.0"}, {"10.0.0.0", "255.0.0.0"}}, false},
        {"10.1.0.0/0", {{"10.1.0.0", "0.0.0.0"}}, false},
        {"10.1.2.3/32", {{"10.1.2.3", "255.255.255.255"}}, false},
        {"192.168.1.0", {}, true},
        {"10.0.0.0/8/8", {}, true},
        {"10.0.0.0/33", {}, true},
        {"10.0.0.0/-1", {}, true},
        {"10.0.0.0/x", {}, true},
        {"bogus/8", {}, true},
        {"::1/64", {}, true},
        {"10.0.0.0/8, 172.16.0.0/12", {{"10.0.0.0", "255.0.0.0"}}, true},
        {"bad,172.16.0.0/12", {{"172.16.0.0", "255.240.0.0"}}, true},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        std::vector<AllowedNetwork> list;
        EXPECT_NO_THROW(SecurityFilter::parseAllowedNetworks(c.value, list)) << c.value;
        ASSERT_EQ(list.size(), c.entries.size()) << c.value;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(dotted(list[i].network), c.entries[i].first) << c.value;
            EXPECT_EQ(dotted(list[i].mask), c.entries[i].second) << c.value;
        }
        EXPECT_EQ(log.contains("The allowedNetwork preference is not in the format ip/network"), c.error) << c.value;
    }
}

TEST(SecurityFilterLocality, LoopbackSubnetAndAllowedNetworks) {
    PreferenceScope preferences;
    struct Case {
        const char* remote;
        const char* local;
        const char* allowed;
        bool isLocal;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", "10.0.0.0/8", true},
        {"::1", "::1", "10.0.0.0/8", true},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "10.0.0.0/8", true},
        {"127.0.0.2", "127.0.0.1", "", true},
        {"127.0.0.2", "127.0.0.1", "10.0.0.0/8", false},
        {"192.168.1.20", "192.168.1.5", "", true},
        {"192.168.2.20", "192.168.1.5", "", false},
        {"::ffff:192.168.1.20", "::ffff:192.168.1.5", "", true},
        {"192.168.2.20", "192.168.1.5", "192.168.0.0/16", true},
        {"192.168.2.20", "192.168.1.5", "bad,192.168.0.0/16", true},
        {"10.1.1.1", "192.168.1.5", "10.0.0.0/255.0.0.0", true},
        {"fe80::1", "fe80::2", "", false},
        {"192.168.1.20", "fe80::2", "", false},
    };
    for (const Case& c : cases) {
        // Set for every case, the empty ones too, or a list from the case before would still
        // apply.
        preferences.set("allowedNetworks", c.allowed);
        HttpRequest request = requestFrom(c.remote, c.local);
        EXPECT_EQ(SecurityFilter::isLocalRequest(request), c.isLocal) << c.remote << " " << c.allowed;
    }
    // A page in a browser on this device is not this device's client.
    HttpRequest page = requestFrom("127.0.0.1");
    // Origin goes into both the list and the map, as it would for a parsed request.
    page.headers.emplace_back("Origin", "http://evil.example");
    page.headerMap["Origin"] = "http://evil.example";
    EXPECT_FALSE(SecurityFilter::isLocalRequest(page));
    // Nor is a page whose own name was pointed at this device: it sends no Origin to its own
    // origin, so only the name it asks for tells it apart.
    const std::vector<std::pair<std::string, bool>> hosts = {
        {"127.0.0.1:32400", true},        {"localhost:32400", true},    {"LocalHost", true}, {"[::1]:32400", true}, {"192.168.1.5", true},
        {"rebound.example:32400", false}, {"127.0.0.1.example", false}, {"[::1", false},     {"", false},
    };
    // The port and the case of the name are ignored, and a plain IP address passes because no
    // foreign DNS name can stand behind it. The name must match as a whole: 127.0.0.1.example only
    // begins like an address, and "[::1" lacks its closing bracket. An empty Host is not local,
    // whereas the requests above, which have no Host at all, are.
    for (const auto& [host, isLocal] : hosts) {
        HttpRequest request = requestFrom("127.0.0.1");
        request.headers.emplace_back("Host", host);
        EXPECT_EQ(SecurityFilter::isLocalRequest(request), isLocal) << host;
    }
    // A request without a peer address cannot be judged, so it throws instead of returning an
    // answer.
    EXPECT_THROW(SecurityFilter::isLocalRequest(requestFrom("")), std::invalid_argument);
}

TEST(AuthenticationFilterRules, VerdictsForLocalOpenAndRemoteRequests) {
    PreferenceScope preferences;
    auto accounts = std::make_shared<FakeAccounts>();
    accounts->accounts = {{1, "owner", "0123abcd"}, {2, "Guest", "feedbeef"}};
    AuthenticationFilter filter(accounts);

    HttpRequest local = requestFor("/library");
    EXPECT_EQ(filter.check(local, true), SecurityFilter::kAllow);
    // Being local is enough on port 32400 only. On another port the same request gets no verdict,
    // until disableRemoteSecurity lets everything in.
    local.localPort = 32401;
    EXPECT_EQ(filter.check(local, true), SecurityFilter::kNoVerdict);
    preferences.set("disableRemoteSecurity", "1");
    EXPECT_EQ(filter.check(local, true), SecurityFilter::kAllow);
    // Set back to "0" and not removed: the value counts, so a key that is present but "0" is off.
    preferences.set("disableRemoteSecurity", "0");

    preferences.set("VornOnlineHome", "1");
    // check() takes a reference it may change, which a temporary cannot bind to. Dereferencing the
    // unique_ptr gives one that lives until the end of the statement. With VornOnlineHome on, a
    // local request is no longer let in for its address alone, apart from paths such as
    // /system/agents.
    EXPECT_EQ(filter.check(*std::make_unique<HttpRequest>(requestFor("/library")), true), SecurityFilter::kNoVerdict);
    HttpRequest agents = requestFor("/system/agents/x");
    EXPECT_EQ(filter.check(agents, true), SecurityFilter::kAllow);
    preferences.set("VornOnlineHome", "0");

    struct Case {
        const char* url;
        HttpRequest::HeaderList headers;
        int verdict;
    };
    // Three ways in are covered. Some paths are open by themselves: /log only exactly, /identity
    // only without foreign parameters, though X-Vorn- ones may be there. The proxy is open when
    // its target has the right scheme and exactly the account host. Otherwise name and password
    // decide: a wrong pair is refused, while a name without a password counts as no attempt and
    // gets no verdict. The password must match in case and length.
    const std::vector<Case> remote = {
        {"/library", {}, SecurityFilter::kNoVerdict},
        {"/identity", {}, SecurityFilter::kAllow},
        {"/identity?foo=1", {}, SecurityFilter::kNoVerdict},
        {"/identity?X-Vorn-Token=abc", {}, SecurityFilter::kAllow},
        {"/video/:/transcode/segmented/start.m3u8", {}, SecurityFilter::kAllow},
        {"/photo/:/transcode", {}, SecurityFilter::kNoVerdict},
        {"/log", {}, SecurityFilter::kAllow},
        {"/log/x", {}, SecurityFilter::kNoVerdict},
        {"/web/index.html", {}, SecurityFilter::kAllow},
        {"/website/x", {}, SecurityFilter::kAllow},
        {"/favicon.ico", {}, SecurityFilter::kAllow},
        {"/crossdomain.xml", {}, SecurityFilter::kAllow},
        {"/security/token", {}, SecurityFilter::kAllow},
        {"/x/security", {}, SecurityFilter::kNoVerdict},
        {"/:/websockets/notifications", {}, SecurityFilter::kAllow},
        {"/resources/x", {}, SecurityFilter::kAllow},
        {"/system/proxy", {{"X-Vorn-Url", "https://accounts.vorn.tv/api"}}, SecurityFilter::kAllow},
        {"/system/proxy", {{"X-Vorn-Url", "https://accounts.vorn.tv.evil.example/api"}}, SecurityFilter::kNoVerdict},
        {"/system/proxy", {{"X-Vorn-Url", "file://accounts.vorn.tv/etc"}}, SecurityFilter::kNoVerdict},
        // A second target beside the checked one is not the account service's to vouch for.
        {"/system/proxy",
         {{"X-Vorn-Url", "https://accounts.vorn.tv/api"}, {"x-vorn-url", "http://evil.example/"}},
         SecurityFilter::kNoVerdict},
        {"/library", {{"X-Vorn-User", "guest"}, {"X-Vorn-Pass", "feedbeef"}}, SecurityFilter::kAllow},
        {"/library", {{"X-Vorn-User", "guest"}, {"X-Vorn-Pass", "feedbeeF"}}, SecurityFilter::kRefuse},
        {"/library", {{"X-Vorn-User", "guest"}, {"X-Vorn-Pass", "feedbee"}}, SecurityFilter::kRefuse},
        {"/library", {{"X-Vorn-User", "nobody"}, {"X-Vorn-Pass", "x"}}, SecurityFilter::kRefuse},
        {"/library", {{"X-Vorn-User", "guest"}}, SecurityFilter::kNoVerdict},
        {"/library?X-Vorn-User=guest&X-Vorn-Pass=feedbeef", {}, SecurityFilter::kAllow},
    };
    for (const Case& c : remote) {
        // The locality comes from the second argument: false makes the request remote even though
        // its addresses share a network.
        HttpRequest request = requestFor(c.url, c.headers);
        EXPECT_EQ(filter.check(request, false), c.verdict) << c.url;
    }

    // Without a password on account 1 nothing is checked, whatever a peer sends.
    accounts->accounts[0].hashedPassword.clear();
    // Account 2 still has its password, and the same wrong one was refused above. Account 1 alone
    // switches the check on or off.
    HttpRequest guest = requestFor("/library", {{"X-Vorn-User", "guest"}, {"X-Vorn-Pass", "wrong"}});
    EXPECT_EQ(filter.check(guest, false), SecurityFilter::kNoVerdict);
}

// The user name comes from the peer, decoded from a query or as the header's first byte: it is
// logged on one line whatever it holds.
TEST(AuthenticationFilterRules, UserNamesAreLoggedOnOneLine) {
    PreferenceScope preferences;
    auto accounts = std::make_shared<FakeAccounts>();
    accounts->accounts = {{1, "owner", "0123abcd"}, {2, "Guest", "feedbeef"}};
    AuthenticationFilter filter(accounts);
    CapturedLog log;
    for (const char* user : {"nobody\nERROR - forged", "\nGuest", "Guest\r\nERROR - forged"}) {
        HttpRequest request = requestFor("/library", {{"X-Vorn-User", user}, {"X-Vorn-Pass", "bad"}});
        EXPECT_EQ(filter.check(request, false), SecurityFilter::kRefuse) << user;
    }
    // One line for each of the three names. "\nGuest" is among them, so the line break is not
    // stripped to find the account Guest.
    EXPECT_EQ(log.countContaining("Couldn't find account for user"), 3);
    log.countContainingOnOneLine("");
}

TEST(AuthenticationFilterRules, UnauthorizedScriptRequestsGet406) {
    AuthenticationFilter filter(std::make_shared<FakeAccounts>());
    HttpRequest script = requestFor("/library", {{"X-Requested-With", "XMLHttpRequest"}});
    HttpReplyPtr reply = HttpReply::create(401);
    filter.filterReply(script, reply);
    EXPECT_EQ(reply->status, 406);
    HttpRequest plain = requestFor("/library");
    HttpReplyPtr other = HttpReply::create(401);
    filter.filterReply(plain, other);
    EXPECT_EQ(other->status, 401);
}

TEST(AuthenticationFilterRules, VeryLongPathsAreJudgedAndRoutedWithoutRunningOutOfStack) {
    PreferenceScope preferences;
    AuthenticationFilter filter(std::make_shared<FakeAccounts>());
    const std::vector<std::shared_ptr<HttpEndpoint>> endpoints = {std::make_shared<SectionEndpoint>()};
    // Long enough that matching with one nested call for each character, as some regular
    // expression engines do, would use up a small stack.
    const std::string tail(200000, 'a');
    runOnSmallStack([&] {
        HttpRequest transcode = requestFor("/video/:/transcode/universal/" + tail);
        EXPECT_EQ(filter.check(transcode, false), SecurityFilter::kAllow);
        HttpRequest web = requestFor("/web/" + tail);
        EXPECT_EQ(filter.check(web, false), SecurityFilter::kAllow);
        HttpRequest library = requestFor("/library/" + tail);
        EXPECT_EQ(filter.check(library, false), SecurityFilter::kNoVerdict);

        HttpRequest section = requestFor("/library/sections/" + tail + "/all");
        section.method = "PUT";
        HttpReplyPtr routed = dispatchEndpoints(endpoints, section);
        // A failed ASSERT leaves only this lambda, not the test, but it does keep the next line
        // from using a null reply.
        ASSERT_TRUE(routed);
        EXPECT_EQ(routed->body, std::to_string(tail.size()));
        // Without the closing /all the pattern does not match, and the dispatcher returns a null
        // reply.
        HttpRequest unrouted = requestFor("/library/sections/" + tail);
        unrouted.method = "PUT";
        EXPECT_FALSE(dispatchEndpoints(endpoints, unrouted));
    });
}

TEST(AuthenticationFilterSockets, PeersOnOtherLoopbackAddressesAreJudgedByNetwork) {
    PreferenceScope preferences;
    auto accounts = std::make_shared<FakeAccounts>();
    accounts->accounts = {{1, "owner", "0123abcd"}};
    AuthenticationFilter filter(accounts);
    // Port "0" lets the system pick a free one, which boundPort() reports after start(). The
    // server gets a plain pointer to the filter, so the filter is declared first and is destroyed
    // after the server.
    HttpServer server("127.0.0.1", "0", 2, false);
    ASSERT_TRUE(server.start());
    server.addHandler(std::make_shared<FilteredEchoHandler>());
    server.addFilter(&filter);
    server.startServing();

    // Binds the client to the given loopback address, which the server then sees as the peer. -1
    // stands for a connection that gave no answer.
    auto ask = [&](const char* source, const std::string& target, const std::string& headers = "") {
        Client client(server.boundPort(), source);
        client.send(get(target, headers));
        auto response = client.read();
        return response ? response->status : -1;
    };
    EXPECT_EQ(ask("127.0.0.1", "/test/a"), 200);
    EXPECT_EQ(ask("127.0.0.2", "/test/a"), 200);
    preferences.set("allowedNetworks", "10.0.0.0/8");
    EXPECT_EQ(ask("127.0.0.1", "/test/a"), 200);
    EXPECT_EQ(ask("127.0.0.2", "/test/a"), 401);
    EXPECT_EQ(ask("127.0.0.2", "/test/a", "X-Requested-With: XMLHttpRequest\r\n"), 406);
    EXPECT_EQ(ask("127.0.0.2", "/test/a", "X-Vorn-User: owner\r\nX-Vorn-Pass: 0123abcd\r\n"), 200);
    EXPECT_EQ(ask("127.0.0.2", "/identity"), 200);
    // A malformed entry is skipped; it does not fail every request.
    preferences.set("allowedNetworks", "10.0.0.0/99,127.0.0.0/8");
    EXPECT_EQ(ask("127.0.0.2", "/test/a"), 200);

    server.finishServing();
}

// A path open to everyone lets a request in for what it asks, not for who asks: a peer that
// would otherwise be refused must not get a connection that never times out by asking for
// /identity, or it could hold as many sockets as it likes at no cost.
TEST(AuthenticationFilterSockets, EndlessConnectionsOnlyForPeersLetInForWhoTheyAre) {
    PreferenceScope preferences;
    preferences.set("allowedNetworks", "10.0.0.0/8");
    auto accounts = std::make_shared<FakeAccounts>();
    accounts->accounts = {{1, "owner", "0123abcd"}};
    AuthenticationFilter filter(accounts);
    HttpServer server("127.0.0.1", "0", 2, false);
    ASSERT_TRUE(server.start());
    server.addHandler(std::make_shared<FilteredEchoHandler>());
    server.addFilter(&filter);
    server.startServing();

    // The connection's line in the listing once its answer is read: "forever" or not.
    auto endless = [&](const char* source, const std::string& target, const std::string& headers = "") {
        // The client has to stay open until the listing has been read, since it is the idle
        // connection that is looked for.
        Client client(server.boundPort(), source);
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&own), &ownLength);
        const std::string peer = std::string(source) + ":" + std::to_string(ntohs(own.sin_port)) + " - waiting for pipelined";
        client.send(get(target, "X-Vorn-Http-Pipeline: infinite\r\n" + headers));
        auto response = client.read();
        EXPECT_TRUE(response && response->status == 200) << source << " " << target;
        std::string line;
        // The answer can reach the client before the server has marked the connection as waiting,
        // so the listing is read again until the entry shows up. The bound on attempts keeps a
        // missing entry from hanging the test.
        for (int attempt = 0; attempt < 100000 && line.empty(); ++attempt) {
            std::istringstream listing(HttpServer::describeConnections());
            for (std::string entry; std::getline(listing, entry);)
                if (entry.find(peer) != std::string::npos) line = entry;
            if (line.empty()) std::this_thread::yield();
        }
        // Without this check a missing entry would look the same as a connection with a timeout,
        // and the EXPECT_FALSE below would pass for the wrong reason.
        EXPECT_FALSE(line.empty()) << source << " " << target;
        return line.find("forever") != std::string::npos;
    };
    EXPECT_FALSE(endless("127.0.0.2", "/identity"));
    EXPECT_TRUE(endless("127.0.0.1", "/identity"));
    EXPECT_TRUE(endless("127.0.0.2", "/test/a", "X-Vorn-User: owner\r\nX-Vorn-Pass: 0123abcd\r\n"));
    preferences.set("disableRemoteSecurity", "1");
    EXPECT_TRUE(endless("127.0.0.2", "/identity"));

    server.finishServing();
}
