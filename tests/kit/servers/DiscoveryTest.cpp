/*
 * Exercises local-network discovery end to end: a finder that sends search datagrams, a responder
 * that answers them, and the managers built on both. A datagram becomes a record, the finder lists
 * it and reports it to its delegate, and the resource manager turns it into device and connection
 * descriptors. The loopback tests use real UDP sockets, so arrivals are awaited by pumping the
 * main run loop, while expiry, repeated searches and reopening follow a manual clock that moves
 * when a test advances it. The later fixtures add per-user storage, application notifications and
 * settings, which decide what is offered at launch and when the sockets are open.
 */
#include "kit/Foundation/VNKFullySynchronousScheduler.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKServiceAdvertizer.h"
#include "kit/servers/VNKServiceFinder.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/net/UDPSocket.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/SocketFaults.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

using platform::dispatch::RunLoop;
using platform::foundation::Dictionary;

namespace {

// The leading dot is part of the rule: a host that merely ends in the same letters, without a
// label boundary before them, must not pass as belonging to the domain.
const std::string kSecureDomain = ".vorn.direct";

// A port the system just handed out on loopback; nothing listens on it afterwards.
uint16_t freeLoopbackUDPPort() {
    // Binding to port 0 lets the system choose. The probe is destroyed as the function returns,
    // which releases the number for the object under test to bind.
    platform::net::UDPSocket probe([](const std::string&, const std::string&, uint16_t) {});
    EXPECT_EQ(probe.bind("127.0.0.1", 0), nullptr);
    return probe.localPort();
}

// Values go in as strings, as they come out of a datagram. A test that expects a numeric value,
// such as the port a device manager adds, has to build its Dictionary directly. A name given twice
// keeps its last value.
Dictionary headersOf(std::initializer_list<std::pair<std::string, std::string>> entries) {
    Dictionary headers;
    for (const auto& [name, value] : entries) headers.setObjectForKey(value, name);
    return headers;
}

// Flattens each report to a verb and the host, so tests compare the order and number of reports in
// one vector. Two services on the same host leave identical entries; a test that must tell them
// apart looks at the finder's list instead.
struct RecordingFinderDelegate : VNKServiceFinderDelegate {
    void serviceFinderDidAddService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& r) override {
        events.push_back("add " + r->host());
    }
    void serviceFinderDidUpdateService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& r) override {
        events.push_back("update " + r->host());
    }
    void serviceFinderDidRemoveService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& r) override {
        events.push_back("remove " + r->host());
    }
    std::vector<std::string> events;
};

// Asked on the responder's receiving thread while the test may change the answer.
struct FixedHeaders : VNKServiceAdvertizerDelegate {
    explicit FixedHeaders(Dictionary h) : headers(std::move(h)) {}
    Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer&) override {
        // The copy that is returned is made before the lock is released, so a set() on the test's
        // thread cannot change the dictionary halfway through the copy.
        std::lock_guard lock(mutex);
        return headers;
    }
    void set(const std::string& name, const std::string& value) {
        std::lock_guard lock(mutex);
        headers.setObjectForKey(value, name);
    }
    std::mutex mutex;
    Dictionary headers;
};

// A plain socket on loopback that records what reaches it.
struct Listener {
    // The callback captures this, so a Listener has to stay where it was constructed; moving or
    // copying one would leave the socket calling into the old object.
    Listener() : socket([this](const std::string& payload, const std::string& host, uint16_t port) { add(payload, host, port); }) {
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow. A failed bind therefore shows as a test failure, and the
        // test carries on.
        EXPECT_EQ(socket.bind("127.0.0.1", 0), nullptr);
        EXPECT_EQ(socket.beginReceiving(), nullptr);
    }
    void add(const std::string& payload, const std::string& host, uint16_t port) {
        std::lock_guard lock(mutex);
        received.push_back({payload, host, port});
    }
    // Meant to be polled from runUntil() while datagrams arrive. It takes the mutex itself, and
    // std::mutex is not recursive, so a test that has locked the mutex to read received must not
    // call count() before letting go.
    size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    // Host and port are those of the sender as the socket reported them, which lets a test check
    // which socket an answer came from.
    struct Datagram {
        std::string payload;
        std::string host;
        uint16_t port;
    };
    std::mutex mutex;
    std::vector<Datagram> received;
    // Declared last so that it is constructed after the mutex and the vector its callback uses,
    // and destroyed before them.
    platform::net::UDPSocket socket;
};

}  // namespace

// The rules shown by the table: the first line decides whether a datagram counts, and a header
// line counts only when it splits at colon-space into exactly a name and a value. A malformed line
// costs just that line, but bad UTF-8 anywhere in the tested payloads rejects the whole datagram.
TEST(DiscoveryDatagram, AcceptsAnswersAndAnnouncementsAndParsesHeaderLines) {
    struct Case {
        const char* label;
        std::string payload;
        // False means recordFromDatagram() returns null; the headers of such a case are not looked
        // at.
        bool accepted;
        Dictionary headers;
    };
    const std::vector<Case> cases = {
        {"crlf answer", "HTTP/1.0 200 OK\r\nName: Den\r\nPort: 32400\r\n\r\n", true, headersOf({{"Name", "Den"}, {"Port", "32400"}})},
        {"bare lf answer", "HTTP/1.1 200 OK\nName: Den\nPort: 32400\n\n", true, headersOf({{"Name", "Den"}, {"Port", "32400"}})},
        {"announcement", "HELLO * HTTP/1.0\r\nName: Den\r\n\r\n", true, headersOf({{"Name", "Den"}})},
        {"status line alone", "HTTP/1.0 200 OK", true, {}},
        {"value holding colon space is dropped", "HTTP/1.0 200 OK\r\nName: a: b\r\nPort: 1\r\n\r\n", true, headersOf({{"Port", "1"}})},
        {"colon without space is dropped", "HTTP/1.0 200 OK\r\nName:Den\r\n\r\n", true, {}},
        {"empty value is kept", "HTTP/1.0 200 OK\r\nName: \r\n\r\n", true, headersOf({{"Name", ""}})},
        {"later line replaces earlier", "HTTP/1.0 200 OK\r\nName: A\r\nName: B\r\n\r\n", true, headersOf({{"Name", "B"}})},
        {"search is ignored", "M-SEARCH * HTTP/1.1\r\n\r\n", false, {}},
        {"departure is ignored", "BYE * HTTP/1.0\r\nName: Den\r\n\r\n", false, {}},
        {"other status is ignored", "HTTP/1.0 404 Not Found\r\n\r\n", false, {}},
        {"invalid utf-8 is ignored", "HTTP/1.0 200 OK\r\nName: \xC3\x28\r\n\r\n", false, {}},
        {"overlong utf-8 is ignored", "HTTP/1.0 200 OK\r\nName: \xC0\x80\r\n\r\n", false, {}},
        {"utf-8 surrogate is ignored", "HTTP/1.0 200 OK\r\nName: \xED\xA0\x80\r\n\r\n", false, {}},
        {"utf-8 past U+10FFFF is ignored", "HTTP/1.0 200 OK\r\nName: \xF4\x90\x80\x80\r\n\r\n", false, {}},
        {"four-byte utf-8 is kept", "HTTP/1.0 200 OK\r\nName: \xF0\x9F\x8E\xAC\r\n\r\n", true, headersOf({{"Name", "\xF0\x9F\x8E\xAC"}})},
    };
    for (const auto& c : cases) {
        auto record = VNKDiscoveredDeviceRecord::recordFromDatagram(c.payload, "192.168.1.20");
        // Fatal on purpose: if a datagram were refused against expectation, going on would
        // dereference a null record. The label names the failing row.
        ASSERT_EQ(record != nullptr, c.accepted) << c.label;
        if (!record) continue;
        EXPECT_EQ(record->headers(), c.headers) << c.label;
        EXPECT_EQ(record->host(), "192.168.1.20") << c.label;
    }
}

// Equality decides whether an answer is an update of a listed service or a new one. Host, port and
// identifier count and the name does not, so a renamed server stays the same service, while one
// that moves to another address or port becomes a different one.
TEST(DiscoveryDatagram, RecordsAreTheSameServiceByHostPortAndIdentifier) {
    struct Case {
        const char* label;
        std::string host;
        Dictionary headers;
        bool equal;
    };
    const auto base = headersOf({{"Port", "32400"}, {"Resource-Identifier", "abc"}, {"Name", "Den"}});
    const VNKDiscoveredDeviceRecord known("192.168.1.20", base);
    const std::vector<Case> cases = {
        {"renamed", "192.168.1.20", headersOf({{"Port", "32400"}, {"Resource-Identifier", "abc"}, {"Name", "Attic"}}), true},
        {"new address", "192.168.1.21", base, false},
        {"new port", "192.168.1.20", headersOf({{"Port", "32401"}, {"Resource-Identifier", "abc"}}), false},
        {"new identifier", "192.168.1.20", headersOf({{"Port", "32400"}, {"Resource-Identifier", "xyz"}}), false},
        {"identifier missing on one side", "192.168.1.20", headersOf({{"Port", "32400"}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(known.isEqual(VNKDiscoveredDeviceRecord(c.host, c.headers)), c.equal) << c.label;

    // A port that is not a number reads as 0, just like a missing one, and two missing identifiers
    // match. So these two records are the same service although their headers differ.
    VNKDiscoveredDeviceRecord bare("10.0.0.2", {});
    EXPECT_TRUE(bare.isEqual(VNKDiscoveredDeviceRecord("10.0.0.2", headersOf({{"Port", "not a number"}}))));
    EXPECT_EQ(bare.port(), 0u);
}

TEST(DiscoveryDatagram, SearchAndAnswerLayout) {
    EXPECT_EQ(VNKServiceFinder::searchDatagram(std::nullopt), "M-SEARCH * HTTP/1.1\r\n\r\n");
    // The request line has 19 characters; its line break and the empty line that ends the headers
    // add two each, which makes 23.
    EXPECT_EQ(VNKServiceFinder::searchDatagram(std::nullopt).size(), 23u);
    EXPECT_EQ(VNKServiceFinder::searchDatagram(headersOf({{"X", "1"}})), "M-SEARCH * HTTP/1.1\r\nX: 1\r\n\r\n");

    struct Case {
        std::string payload;
        // Nothing here means no datagram is sent at all, which differs from an answer that carries
        // no headers.
        std::optional<std::string> answer;
    };
    const auto headers = headersOf({{"Name", "Den"}, {"Port", "32400"}});
    // The search line is matched from the first byte as a prefix: text after it does no harm, but
    // a single space before it makes the datagram something else. Announcements and answers get no
    // reply, so two responders cannot set each other off.
    const std::vector<Case> cases = {
        {"M-SEARCH * HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\r\nName: Den\r\nPort: 32400\r\n\r\n"},
        {"M-SEARCH * HTTP/1.1 and more\r\nMX: 3\r\n\r\n", "HTTP/1.0 200 OK\r\nName: Den\r\nPort: 32400\r\n\r\n"},
        {"HELLO * HTTP/1.0\r\n\r\n", std::nullopt},
        {"HTTP/1.0 200 OK\r\n\r\n", std::nullopt},
        {" M-SEARCH * HTTP/1.1\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VNKServiceAdvertizer::answerForDatagram(c.payload, headers), c.answer) << c.payload;
    // Without headers there is still an answer, the status line and the closing empty line, so a
    // responder that has no delegate can be found too.
    EXPECT_EQ(VNKServiceAdvertizer::answerForDatagram("M-SEARCH * HTTP/1.1\r\n\r\n", {}), "HTTP/1.0 200 OK\r\n\r\n");
}

TEST(DiscoveryResponder, AnswersOnlyLoopbackPrivateAndLinkLocalSenders) {
    // The edges matter most: in the private 172 block the second number runs from 16 to 31, so 15
    // and 32 lie just outside. An IPv4 address wrapped in IPv6 is judged by the IPv4 part. Text
    // that merely starts like a private address is refused, so comparing string prefixes would not
    // be enough.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},       {"127.8.9.10", true},      {"10.1.2.3", true},        {"172.16.0.1", true},
        {"172.31.255.255", true},  {"172.32.0.1", false},     {"172.15.0.1", false},     {"192.168.1.20", true},
        {"169.254.3.4", true},     {"192.169.0.1", false},    {"8.8.8.8", false},        {"::1", true},
        {"fe80::1", true},         {"fd12::1", true},         {"2001:db8::1", false},    {"::ffff:192.168.1.1", true},
        {"::ffff:8.8.8.8", false}, {"not an address", false}, {"10.example.com", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(VNKServiceAdvertizer::mayAnswerSender(host), allowed) << host;
}

TEST(DiscoveryResponder, StartIsIdempotentAndABindFailureReachesTheCaller) {
    // Port 0 asks the system for a free port; boundPort() then tells the real one, which the
    // second responder below tries to share.
    auto first = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    ASSERT_TRUE(first->startWithError());
    uint16_t port = first->boundPort();
    ASSERT_NE(port, 0);
    // A second start must succeed without rebinding. As the configured port is 0, binding afresh
    // would be likely to show up as a different number.
    EXPECT_TRUE(first->startWithError());
    EXPECT_EQ(first->boundPort(), port);
    // Resuming a responder that was not paused counts as success as well.
    EXPECT_TRUE(first->resumeWithError());

    auto second = VNKServiceAdvertizer::create("ServerService", port, "127.0.0.1");
    platform::ErrorPtr error;
    // A failed start has to hand the system's error code to the caller and leave the object as if
    // it had not been started: not running, and with no port.
    EXPECT_FALSE(second->startWithError(&error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), EADDRINUSE);
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(second->boundPort(), 0);

    // Pausing closes the socket, hence port 0. Resuming binds again, and because the configured
    // port is 0 the system may pick another number, so the test asks only for a port other than 0.
    first->pause();
    EXPECT_EQ(first->boundPort(), 0);
    ASSERT_TRUE(first->resumeWithError());
    EXPECT_NE(first->boundPort(), 0);
}

TEST(DiscoveryResponder, AnswersASearchToTheSendersAddressAndPort) {
    auto advertizer = VNKServiceAdvertizer::create("PlayerService", 0, "127.0.0.1");
    auto delegate = std::make_shared<FixedHeaders>(headersOf({{"Resource-Identifier", "p1"}}));
    advertizer->setDelegate(delegate);
    ASSERT_TRUE(advertizer->startWithError());

    Listener listener;
    // The announcement is sent ahead of the search so that a reply to it would have arrived by the
    // time the search's answer is counted.
    ASSERT_EQ(listener.socket.sendTo("HELLO * HTTP/1.0\r\n\r\n", "127.0.0.1", advertizer->boundPort()), nullptr);
    ASSERT_EQ(listener.socket.sendTo("M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", advertizer->boundPort()), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return listener.count() >= 1; }));
    // The announcement went first; only the search is answered.
    RunLoop::main().runFor(std::chrono::milliseconds(100));
    // Held to the end of the test, so from here on the vector is read directly; count() would lock
    // the same mutex again.
    std::lock_guard lock(listener.mutex);
    ASSERT_EQ(listener.received.size(), 1u);
    EXPECT_EQ(listener.received[0].payload, "HTTP/1.0 200 OK\r\nResource-Identifier: p1\r\n\r\n");
    // The answer must leave from the socket the search came in on, so that the searcher sees it
    // come from the port it asked.
    EXPECT_EQ(listener.received[0].port, advertizer->boundPort());
}

// A name is typed by a user or comes from another server's answer: a line break in it must not
// give the answer lines of the sender's choosing, such as another port or another kind of device.
TEST(DiscoveryResponder, ANameWithALineBreakForgesNoLineOfTheAnswer) {
    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    auto delegate = std::make_shared<FixedHeaders>(headersOf({{"Content-Type", "vorn/media-server"}, {"Port", "32400"}}));
    advertizer->setDelegate(delegate);
    ASSERT_TRUE(advertizer->startWithError());
    Listener listener;
    // Four ways to break a line: CR LF, a lone LF, a lone CR, and a NUL. The last needs the
    // explicit length of 11, since a string built from a plain literal would end at the NUL after
    // three characters.
    const std::vector<std::string> names = {"Den\r\nPort: 1\r\nContent-Type: vorn/media-player", "Den\nPort: 1", "Den\rPort: 1",
                                            std::string("Den\0Port: 1", 11)};
    for (size_t i = 0; i < names.size(); ++i) {
        // The delegate is asked anew for each search, so changing the name between searches is
        // enough and the responder need not be restarted.
        delegate->set("Name", names[i]);
        delegate->set("Resource-Identifier", "srv-1");
        ASSERT_EQ(listener.socket.sendTo("M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", advertizer->boundPort()), nullptr);
        // Answers pile up in the listener, so pass i waits until more than i have come and then
        // reads entry i. The lock taken next ends with the loop body, before the following pass
        // polls count() again.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return listener.count() > i; }));
        std::lock_guard lock(listener.mutex);
        const std::string& answer = listener.received[i].payload;
        // The whole Name header is left out, not cut at the break or cleaned up, and the headers
        // around it are untouched.
        EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: vorn/media-server\r\nPort: 32400\r\nResource-Identifier: srv-1\r\n\r\n") << i;
        // Reads the answer back the way a finder would, to show that the port and the kind of
        // device are still the responder's own.
        auto record = VNKDiscoveredDeviceRecord::recordFromDatagram(answer, "127.0.0.1");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->port(), 32400u) << i;
        EXPECT_EQ(record->header("Content-Type"), "vorn/media-server") << i;
    }
}

TEST(DiscoveredResources, RecordsBecomeDeviceAndConnectionDescriptors) {
    // The first port is where searches go and the second is the one the finder itself binds.
    // Nothing answers on the first, so the records in this test are just those made by hand.
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    // Creating the manager also starts its finder, which is why tests that never call
    // startWithError() still stop it at the end. The synchronous scheduler lets results be read
    // right after a call, and own-id is the identifier of this device, which must not be offered
    // to itself.
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);

    // The rows are compared by position, so the order of the connections is part of what is
    // tested. A missing URI means the connection is described by host and port alone.
    struct Expected {
        std::string host;
        std::optional<std::string> uri;
        bool secure;
    };
    struct Case {
        const char* label;
        std::string address;
        Dictionary headers;
        std::vector<Expected> connections;
    };
    // A believed certificate name gives two secure connections with one shared URI, first under
    // the bare address and then under the full name. That name is the address with its dots turned
    // into dashes, a dot, and the Host header: an address ending in 1.20 yields a label ending in
    // 1-20. A Host outside the domain, or one holding characters that would alter the URL, falls
    // back to one plain connection without a URI.
    const std::vector<Case> cases = {
        {"plain", "192.168.1.20", headersOf({{"Port", "32400"}}), {{"192.168.1.20", std::nullopt, false}}},
        {"certificate name in the account domain",
         "192.168.1.20",
         headersOf({{"Port", "32400"}, {"Host", "abc123.vorn.direct"}}),
         {{"192.168.1.20", "https://192-168-1-20.abc123.vorn.direct:32400", true},
          {"192-168-1-20.abc123.vorn.direct", "https://192-168-1-20.abc123.vorn.direct:32400", true}}},
        {"certificate name elsewhere is not believed",
         "192.168.1.20",
         headersOf({{"Port", "32400"}, {"Host", "bank.example.com"}}),
         {{"192.168.1.20", std::nullopt, false}}},
        {"domain look-alike is not believed",
         "192.168.1.20",
         headersOf({{"Port", "32400"}, {"Host", "evilvorn.direct"}}),
         {{"192.168.1.20", std::nullopt, false}}},
        {"a name that moves the URL's host elsewhere is not believed",
         "192.168.1.20",
         headersOf({{"Port", "32400"}, {"Host", "x@evil.test/.vorn.direct"}}),
         {{"192.168.1.20", std::nullopt, false}}},
        {"a name that brings its own port is not believed",
         "192.168.1.20",
         headersOf({{"Port", "32400"}, {"Host", "evil.test:443/.vorn.direct"}}),
         {{"192.168.1.20", std::nullopt, false}}},
        {"ipv6 keeps its colons",
         "fe80::1.2",
         headersOf({{"Port", "32400"}, {"Host", "h.vorn.direct"}}),
         {{"fe80::1.2", "https://fe80::1-2.h.vorn.direct:32400", true},
          {"fe80::1-2.h.vorn.direct", "https://fe80::1-2.h.vorn.direct:32400", true}}},
    };
    for (const auto& c : cases) {
        auto connections = manager->connectionDescriptorsForRecord(VNKDiscoveredDeviceRecord(c.address, c.headers));
        // Fatal, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(connections.size(), c.connections.size()) << c.label;
        for (size_t i = 0; i < connections.size(); ++i) {
            EXPECT_EQ(connections[i]->host(), c.connections[i].host) << c.label;
            EXPECT_EQ(connections[i]->URI(), c.connections[i].uri) << c.label;
            EXPECT_EQ(connections[i]->isSecure(), c.connections[i].secure) << c.label;
            EXPECT_EQ(connections[i]->port(), 32400) << c.label;
            EXPECT_EQ(connections[i]->source(), VNKConnectionSource::Discovered) << c.label;
            EXPECT_EQ(connections[i]->method(), VNKConnectionMethod::Direct) << c.label;
        }
    }

    // A record that carries this device's own identifier gives no descriptor, so the device does
    // not list itself.
    EXPECT_EQ(manager->deviceDescriptorForRecord(VNKDiscoveredDeviceRecord("10.0.0.2", headersOf({{"Resource-Identifier", "own-id"}}))),
              nullptr);
    // A record without any headers is still a device. Its identifier and name stay unset and are
    // not replaced by empty strings, and its kind comes from the manager, not from the record.
    auto anonymous = manager->deviceDescriptorForRecord(VNKDiscoveredDeviceRecord("10.0.0.2", {}));
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(anonymous->identifier(), std::nullopt);
    EXPECT_EQ(anonymous->name(), std::nullopt);
    EXPECT_EQ(anonymous->kind(), VNKDeviceKind::Server);
    EXPECT_EQ(anonymous->type(), VNKDeviceType::Standard);
    finder->stop();
}

// The delegate methods are called by hand, which gives full control over the order of reports; no
// datagram is involved.
TEST(DiscoveredResources, UpdatesAddAndARemovalTakesEverythingTheServiceGave) {
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);
    // By the rules of the previous test this record gives two connections, the plain one below
    // gives one, and the device's own gives none.
    auto secure = std::make_shared<VNKDiscoveredDeviceRecord>(
        "192.168.1.20", headersOf({{"Resource-Identifier", "s1"}, {"Port", "32400"}, {"Host", "abc.vorn.direct"}}));
    auto plain = std::make_shared<VNKDiscoveredDeviceRecord>("192.168.1.20", headersOf({{"Resource-Identifier", "s1"}, {"Port", "32400"}}));
    auto own = std::make_shared<VNKDiscoveredDeviceRecord>("127.0.0.1", headersOf({{"Resource-Identifier", "own-id"}, {"Port", "1"}}));

    manager->serviceFinderDidAddService(*finder, secure);
    // Reporting the same record twice must not double its connections: the count below stays at
    // two.
    manager->serviceFinderDidAddService(*finder, secure);
    manager->serviceFinderDidAddService(*finder, own);
    EXPECT_EQ(manager->connectionDescriptorsForDeviceIdentifier("s1").size(), 2u);
    EXPECT_EQ(manager->deviceIdentifiers(), std::vector<std::string>{"s1"});

    // Dropping the certificate name adds the plain descriptor and keeps the secure ones; the
    // service's removal, reported with its last headers, takes all three. Another service of the
    // same device, on another port, keeps its own.
    auto other = std::make_shared<VNKDiscoveredDeviceRecord>("192.168.1.20", headersOf({{"Resource-Identifier", "s1"}, {"Port", "32401"}}));
    manager->serviceFinderDidAddService(*finder, other);
    manager->serviceFinderDidUpdateService(*finder, plain);
    // Two secure connections from the first record, one plain from the update and one on the other
    // port make four.
    EXPECT_EQ(manager->connectionDescriptorsForDeviceIdentifier("s1").size(), 4u);
    // The headers handed over here no longer mention the certificate name, so the secure
    // connections cannot be worked out from them. The manager has to remember what the service
    // gave earlier.
    manager->serviceFinderDidRemoveService(*finder, plain);
    auto left = manager->connectionDescriptorsForDeviceIdentifier("s1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->port(), 32401);
    manager->serviceFinderDidRemoveService(*finder, other);
    // A device is listed as long as some connection is left; it goes together with the last one.
    EXPECT_TRUE(manager->deviceIdentifiers().empty());
    finder->stop();
}

// Updates only add, so a peer that keeps renaming its certificate host would otherwise give the
// device two more connections to test with every answer.
TEST(DiscoveredResources, UpdatesThatKeepRenamingTheHostStopAtABound) {
    ScopedFeatureAssistantProvider assistants;
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);
    // Host, port and identifier are the same for every i, so each record is the same service
    // again, with nothing but its certificate name changed.
    auto record = [](int i) {
        return std::make_shared<VNKDiscoveredDeviceRecord>(
            "192.168.1.20",
            headersOf({{"Resource-Identifier", "s1"}, {"Port", "32400"}, {"Host", "h" + std::to_string(i) + ".vorn.direct"}}));
    };
    manager->serviceFinderDidAddService(*finder, record(0));
    // 200 records with two connections each would add up to 400 if updates were taken in without
    // limit.
    for (int i = 1; i < 200; ++i) manager->serviceFinderDidUpdateService(*finder, record(i));
    auto kept = manager->connectionDescriptorsForDeviceIdentifier("s1");
    // Four is the pair from the add plus the pair from one rename. Without this lower bound, a
    // manager that ignored updates altogether would pass as well.
    EXPECT_GE(kept.size(), 4u) << "a renamed host is still taken in while there is room";
    EXPECT_LE(kept.size(), VNKDiscoveredResourceManagerMaximumConnectionsPerDevice);
    finder->stop();
}

// A server that gains its certificate name while listed answers with more connections than it
// started with; once it falls silent, every connection it ever gave goes, and with them the device.
TEST(DiscoveryLoopback, AServerThatFallsSilentLeavesNoConnectionOfAnEarlierAnswerBehind) {
    ScopedFeatureAssistantProvider assistants;
    // The clock is put in place before the finder is created, so the silence that ends a service
    // is brought about by advance() and not by waiting.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);
    ASSERT_TRUE(finder->isRunning());
    // Used for sending alone, hence the empty callback.
    platform::net::UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
    ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
    // The extra text is either empty or a complete header line with its line break; the empty line
    // that ends the datagram is added after it. A failed ASSERT in here leaves the lambda, not the
    // test.
    auto announce = [&](const std::string& extra) {
        ASSERT_EQ(sender.sendTo("HELLO * HTTP/1.0\r\nResource-Identifier: s1\r\nPort: 32400\r\n" + extra + "\r\n", "127.0.0.1",
                                finder->boundPort()),
                  nullptr);
    };
    struct Case {
        const char* label;
        std::vector<std::string> answers;
    };
    // The cases run one after the other on the same finder and manager, so each has to end with
    // both empty for the next to start clean.
    const std::vector<Case> cases = {
        {"certificate name gained", {"", "Host: abc.vorn.direct\r\n"}},
        {"certificate name lost", {"Host: abc.vorn.direct\r\n", ""}},
        {"certificate name renamed", {"Host: a.vorn.direct\r\n", "Host: b.vorn.direct\r\n"}},
    };
    for (const auto& c : cases) {
        size_t most = 0;
        for (const auto& answer : c.answers) {
            announce(answer);
            ASSERT_TRUE(RunLoop::main().runUntil([&] {
                auto services = finder->services();
                // Waits until the listed record shows the header just sent, since a count of one
                // would already hold before the second answer is taken in. The substr() strips the
                // six characters of the header's name, colon and space and the two of the line
                // break: a line of 21 characters leaves a host of 13.
                return services.size() == 1 &&
                       services[0]->header("Host") ==
                           (answer.empty() ? std::nullopt : std::optional<std::string>(answer.substr(6, answer.size() - 8)));
            })) << c.label;
            // Keeps the highest count seen, because connections of the earlier answer should still
            // be there after the later one.
            most = std::max(most, manager->connectionDescriptorsForDeviceIdentifier("s1").size());
        }
        // Gaining the name gives 1 + 2 connections, losing it 2 + 1, and renaming 2 + 2, so three
        // is the least that shows nothing was dropped.
        EXPECT_GE(most, 3u) << c.label << ": an update adds and takes nothing away";
        // Forty seconds is past the thirty after which a silent service expires. Nothing is
        // announced meanwhile, so the service must go.
        clock->advance(std::chrono::seconds(40));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().empty(); })) << c.label;
        EXPECT_TRUE(manager->connectionDescriptorsForDeviceIdentifier("s1").empty()) << c.label;
        EXPECT_TRUE(manager->deviceIdentifiers().empty()) << c.label;
    }
    finder->stop();
}

// Two finders and a responder on loopback: real datagrams both ways, then the answers become a device.
TEST(DiscoveryLoopback, FindersFindTheResponderAndItsDevice) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    auto headers = std::make_shared<FixedHeaders>(
        headersOf({{"Content-Type", "vorn/media-server"}, {"Name", "Den"}, {"Resource-Identifier", "srv-1"}, {"Port", "32400"}}));
    advertizer->setDelegate(headers);
    ASSERT_TRUE(advertizer->startWithError());

    // Both finders send to the responder's port and bind one of their own, so each gets its own
    // answer.
    auto first =
        VNKServiceFinder::create("ServerService", "127.0.0.1", advertizer->boundPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto second =
        VNKServiceFinder::create("ServerService", "127.0.0.1", advertizer->boundPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto recorder = std::make_shared<RecordingFinderDelegate>();
    // The recorder watches the second finder because the first one reports to the manager created
    // next.
    second->setDelegate(recorder);
    auto manager = VNKDiscoveredResourceManager::create(first, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);
    // The first finder runs already, started by its manager; the second has no manager and is
    // started by hand.
    ASSERT_TRUE(first->isRunning());
    ASSERT_TRUE(second->startWithError());

    ASSERT_TRUE(RunLoop::main().runUntil([&] { return first->services().size() == 1 && second->services().size() == 1; }));
    // Comparing the whole vector also rules out a second add or an early update.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"add 127.0.0.1"});
    EXPECT_EQ(second->services()[0]->header("Name"), "Den");

    // The answer has no Host header, so there is one plain connection, and its base URL is put
    // together from address and port with the http scheme.
    auto connections = manager->connectionDescriptorsForDeviceIdentifier("srv-1");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]->host(), "127.0.0.1");
    EXPECT_EQ(connections[0]->port(), 32400);
    EXPECT_EQ(connections[0]->baseURL()->absoluteString(), "http://127.0.0.1:32400");

    // A changed answer is one update; stopping reports the service as gone.
    headers->set("Name", "Attic");
    // Ten seconds are enough to make the finders search again, and the responder then answers with
    // the new name. Host, port and identifier are unchanged, so the record is updated in place.
    clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->events.size() == 2; }));
    EXPECT_EQ(recorder->events.back(), "update 127.0.0.1");
    EXPECT_EQ(second->services()[0]->header("Name"), "Attic");
    second->stop();
    // Checked without pumping the run loop: stop() reports the removals before it returns.
    EXPECT_EQ(recorder->events.back(), "remove 127.0.0.1");
    EXPECT_TRUE(second->services().empty());
    first->stop();
    // Stopping the first finder reaches the manager as removals too, which leaves it without
    // devices.
    EXPECT_TRUE(manager->deviceIdentifiers().empty());
}

TEST(DiscoveryLoopback, SilentServicesExpireAfterThirtySeconds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    // No delegate is set, so the answer carries no headers; the finder lists such a service by its
    // host alone.
    ASSERT_TRUE(advertizer->startWithError());
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", advertizer->boundPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto recorder = std::make_shared<RecordingFinderDelegate>();
    finder->setDelegate(recorder);
    ASSERT_TRUE(finder->startWithError());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));
    // From here on searches go unanswered, so the time last heard stays where it is.
    advertizer->stop();

    // The limit itself still counts as heard: at 30 seconds the service stays, and at 40 in total
    // it is gone. drain() runs the work that the advance made due.
    clock->advance(std::chrono::seconds(30));
    RunLoop::main().drain();
    EXPECT_EQ(finder->services().size(), 1u) << "heard exactly 30 s ago";
    clock->advance(std::chrono::seconds(10));
    RunLoop::main().drain();
    EXPECT_TRUE(finder->services().empty());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"add 127.0.0.1", "remove 127.0.0.1"}));
    finder->stop();
}

// Any peer on the network can announce services: a flood of announcements naming ever new
// identifiers fills the list only up to its bound (each service becomes a device to connect to),
// while the services already listed go on being heard and updated.
TEST(DiscoveryLoopback, AFloodOfNewServicesStopsAtTheListsBound) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto recorder = std::make_shared<RecordingFinderDelegate>();
    finder->setDelegate(recorder);
    ASSERT_TRUE(finder->startWithError());
    platform::net::UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
    ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
    // Host and port are the same for all n, so the identifier alone makes them different services.
    auto announce = [&](size_t n, const std::string& name) {
        return sender.sendTo(
            "HELLO * HTTP/1.0\r\nResource-Identifier: flood-" + std::to_string(n) + "\r\nName: " + name + "\r\nPort: 32400\r\n\r\n",
            "127.0.0.1", finder->boundPort());
    };
    const size_t bound = VNKServiceFinderMaximumServices;
    // The 20 announcements past the bound must be dropped without pushing out a service already
    // listed.
    for (size_t n = 0; n < bound + 20; ++n) ASSERT_EQ(announce(n, "Flood"), nullptr);
    // Datagrams on loopback arrive in order: once the first service's new name is heard, every
    // announcement before it has been.
    ASSERT_EQ(announce(0, "Renamed"), nullptr);
    // A refused service causes no report, so the update of the first service is the last event and
    // marks the end of the flood.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !recorder->events.empty() && recorder->events.back() == "update 127.0.0.1"; }));
    EXPECT_EQ(finder->services().size(), bound);
    // The finder reports an add just for what it lists; the refused 20 must not appear here
    // either.
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "add 127.0.0.1"), static_cast<long>(bound));
    // The list keeps the order of arrival, so the first service announced is still at the front,
    // now under its new name.
    EXPECT_EQ(finder->services().front()->header("Name"), "Renamed");
    finder->stop();
}

namespace {

// Stops its finder from inside a report, as an owner that found what it looked for does.
struct StoppingFinderDelegate : RecordingFinderDelegate {
    void serviceFinderDidUpdateService(VNKServiceFinder& finder, const VNKDiscoveredDeviceRecordPtr& r) override {
        RecordingFinderDelegate::serviceFinderDidUpdateService(finder, r);
        // A weak pointer watches the record without keeping it alive; a shared copy would hide
        // whether the finder itself holds on to it during the report.
        std::weak_ptr<VNKDiscoveredDeviceRecord> handed = r;
        finder.stop();
        recordOutlivedStop = !handed.expired();
        // r refers to the pointer the finder passed in, so it is read after the stop only if the
        // record is known to have survived.
        if (recordOutlivedStop) nameAfterStop = r->header("Name").value_or("");
    }
    void serviceFinderDidRemoveService(VNKServiceFinder& finder, const VNKDiscoveredDeviceRecordPtr& r) override {
        RecordingFinderDelegate::serviceFinderDidRemoveService(finder, r);
        // stop() reports removals itself and so comes back into this method; the isRunning() check
        // keeps a finder that is already stopped from being stopped again.
        if (stopOnRemove && finder.isRunning()) finder.stop();
    }
    void serviceFinderDidAddService(VNKServiceFinder& finder, const VNKDiscoveredDeviceRecordPtr& r) override {
        RecordingFinderDelegate::serviceFinderDidAddService(finder, r);
        if (stopOnAdd && finder.isRunning()) finder.stop();
    }
    bool stopOnRemove = false;
    bool stopOnAdd = false;
    bool recordOutlivedStop = false;
    std::string nameAfterStop;
};

// Announces services to a finder's port from a socket of its own.
struct Announcer {
    Announcer() : socket([](const std::string&, const std::string&, uint16_t) {}) { EXPECT_EQ(socket.bind("127.0.0.1", 0), nullptr); }
    // The finder has to be started first, as the datagram goes to its bound port, which is 0 while
    // it is closed. Repeating an identifier with another name causes an update, and a new
    // identifier an add.
    platform::ErrorPtr announce(const VNKServiceFinder& finder, const std::string& identifier, const std::string& name) {
        return socket.sendTo("HELLO * HTTP/1.0\r\nResource-Identifier: " + identifier + "\r\nName: " + name + "\r\nPort: 32400\r\n\r\n",
                             "127.0.0.1", finder.boundPort());
    }
    platform::net::UDPSocket socket;
};

}  // namespace

TEST(DiscoveryLoopback, ADelegateThatStopsTheFinderDuringAReportStillHoldsWhatItWasHandedAndHearsEachRemovalOnce) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    Announcer announcer;

    // Stopped while told of an update: the record it was handed is the finder's own listed one.
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    auto delegate = std::make_shared<StoppingFinderDelegate>();
    finder->setDelegate(delegate);
    ASSERT_TRUE(finder->startWithError());
    ASSERT_EQ(announcer.announce(*finder, "srv-1", "Den"), nullptr);
    // The add has to be in before the second announcement, so that this one is seen as an update
    // of a listed service.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));
    ASSERT_EQ(announcer.announce(*finder, "srv-1", "Attic"), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !finder->isRunning(); }));
    // The removal comes from the stop made inside the update, so it follows the update in the log.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"add 127.0.0.1", "update 127.0.0.1", "remove 127.0.0.1"}));
    EXPECT_TRUE(delegate->recordOutlivedStop);
    // The record handed over with an update already carries the new headers.
    EXPECT_EQ(delegate->nameAfterStop, "Attic");

    // Stopped while told the first of two silent services expired: the stop reports the second,
    // and the expiry under way must not report it again.
    finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt, "127.0.0.1");
    delegate = std::make_shared<StoppingFinderDelegate>();
    delegate->stopOnRemove = true;
    finder->setDelegate(delegate);
    ASSERT_TRUE(finder->startWithError());
    ASSERT_EQ(announcer.announce(*finder, "srv-1", "Den"), nullptr);
    ASSERT_EQ(announcer.announce(*finder, "srv-2", "Attic"), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 2; }));
    // Both services have been silent for 40 seconds, so one expiry pass finds the two of them. The
    // delegate stops the finder while that pass is still under way.
    clock->advance(std::chrono::seconds(40));
    RunLoop::main().drain();
    EXPECT_FALSE(finder->isRunning());
    // The two services share a host and cannot be told apart here, but a removal reported twice
    // would show as a third entry.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"add 127.0.0.1", "add 127.0.0.1", "remove 127.0.0.1", "remove 127.0.0.1"}));
}

namespace {

class DiscoveryStorage : public StorageTest {
protected:
    // The finder is the delegate of its own controller in the current user's scope.
    std::shared_ptr<VNKStorageController> storage() {
        // Asks for a controller at every call, over the same provider, so each finder can be the
        // delegate of its own while a later finder still reads what an earlier one stored.
        return VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    }
};

}  // namespace

TEST_F(DiscoveryStorage, FoundServicesAreKeptPerUserAndOfferedAgainAtTheNextLaunch) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    // The list is stored for the current user, so someone has to be signed in before a finder is
    // given its storage.
    signIn(1);
    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    auto headers = std::make_shared<FixedHeaders>(headersOf({{"Name", "Den"}, {"Resource-Identifier", "srv-1"}, {"Port", "32400"}}));
    advertizer->setDelegate(headers);
    ASSERT_TRUE(advertizer->startWithError());
    {
        auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", advertizer->boundPort(), freeLoopbackUDPPort(), std::nullopt,
                                               "127.0.0.1", storage());
        ASSERT_TRUE(finder->startWithError());
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));
        // Saved before the stop, because stop() clears the list and there would be nothing left to
        // store.
        finder->saveServiceData();
        // Stopping empties the list but leaves the stored one alone.
        finder->stop();
    }
    advertizer->stop();

    // The next launch offers the stored service before anything answers.
    auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt,
                                           "127.0.0.1", storage());
    // This finder has not been started: the stored list is read while it is being created.
    ASSERT_EQ(finder->services().size(), 1u);
    EXPECT_EQ(finder->services()[0]->header("Name"), "Den");
    EXPECT_EQ(finder->services()[0]->host(), "127.0.0.1");
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", kSecureDomain);
    // The service was listed before the manager existed, so the manager has to take in what its
    // finder already holds and not just wait for reports.
    EXPECT_EQ(manager->deviceIdentifiers(), std::vector<std::string>{"srv-1"});

    // Another user has a list of their own (none yet); the first user's comes back with them.
    signIn(2);
    // Both conditions are needed: the finder must drop the first user's services, and must report
    // that, so the manager loses the device as well.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().empty() && manager->deviceIdentifiers().empty(); }));
    signIn(1);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));
    EXPECT_EQ(manager->deviceIdentifiers(), std::vector<std::string>{"srv-1"});
    finder->stop();
}

// The stored list of the user signed in again is offered one service at a time: a delegate that
// stops the finder at the first one hears the others gone with it, and is offered none after.
TEST_F(DiscoveryStorage, ADelegateThatStopsTheFinderWhileOfferedAStoredServiceIsOfferedNoneAfterIt) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    signIn(1);
    Announcer announcer;
    auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt,
                                           "127.0.0.1", storage());
    ASSERT_TRUE(finder->startWithError());
    ASSERT_EQ(announcer.announce(*finder, "srv-1", "Den"), nullptr);
    ASSERT_EQ(announcer.announce(*finder, "srv-2", "Attic"), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 2; }));
    // saveServiceData() is not called in this test. Changing the user has to leave the first
    // user's two services stored, as the sign-in further down relies on them.
    signIn(2);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().empty(); }));

    // Set only now, so the log starts empty and the earlier adds and removals are not in it.
    auto delegate = std::make_shared<StoppingFinderDelegate>();
    delegate->stopOnAdd = true;
    finder->setDelegate(delegate);
    signIn(1);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !finder->isRunning(); }));
    RunLoop::main().drain();
    EXPECT_TRUE(finder->services().empty());
    // One add is followed by two removals: the second stored service is reported gone although it
    // was never offered. A delegate must therefore accept the removal of a service it has not
    // heard of.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"add 127.0.0.1", "remove 127.0.0.1", "remove 127.0.0.1"}));
}

TEST(DiscoveryLoopback, AFinderSearchesAgainFiveSecondsAfterARecoverableSocketClose) {
    struct Case {
        const char* label;
        platform::ErrorPtr error;
        bool stopMeanwhile;
        // Whether a second search reaches the listener, which stands in for the responder here.
        bool searchesAgain;
    };
    // Domain and code both count: the same code leads to a retry under the socket's own domain and
    // to none under another. A stop during the wait cancels a retry that was already due to
    // happen.
    const std::vector<Case> cases = {
        {"network went away", platform::Error::make(platform::net::UDPSocketErrorDomain, EHOSTUNREACH), false, true},
        {"interrupted", platform::Error::make(platform::net::UDPSocketErrorDomain, EINTR), false, true},
        {"other posix error", platform::Error::make(platform::net::UDPSocketErrorDomain, EBADF), false, false},
        {"other domain", platform::Error::make("Other", EHOSTUNREACH), false, false},
        {"stopped before the retry", platform::Error::make(platform::net::UDPSocketErrorDomain, EPIPE), true, false},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        platform::dispatch::ScopedClock scopedClock{clock};
        Listener listener;
        // The listener's port is the search target, so its count is the number of searches the
        // finder has sent.
        auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", listener.socket.localPort(), freeLoopbackUDPPort(),
                                               std::nullopt, "127.0.0.1");
        ASSERT_TRUE(finder->startWithError()) << c.label;
        // The finder searches as soon as its socket opens, so one datagram arrives without moving
        // the clock.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return listener.count() == 1; })) << c.label;

        // Calls the close handling directly with a chosen error, which allows codes that are hard
        // to provoke on loopback. The socket must be gone at once, whether or not a retry follows.
        finder->socketDidCloseWithError(c.error);
        EXPECT_EQ(finder->boundPort(), 0) << c.label;
        if (c.stopMeanwhile) finder->stop();
        // 4.9 seconds lie just before the retry and the 0.2 below bring the total to 5.1, just
        // past it, which pins the delay at five seconds from both sides.
        clock->advance(4.9);
        RunLoop::main().drain();
        EXPECT_EQ(finder->boundPort(), 0) << c.label;
        clock->advance(0.2);
        RunLoop::main().drain();
        if (c.searchesAgain) {
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return listener.count() == 2; })) << c.label;
            EXPECT_NE(finder->boundPort(), 0) << c.label;
        } else {
            // Datagrams travel in real time even though the clock is manual, so proving that none
            // comes takes a short real wait.
            RunLoop::main().runFor(std::chrono::milliseconds(100));
            EXPECT_EQ(listener.count(), 1u) << c.label;
            EXPECT_EQ(finder->boundPort(), 0) << c.label;
        }
        finder->stop();
    }
}

TEST(DiscoveryLoopback, AResponderAnswersAgainFiveSecondsAfterARecoverableSocketClose) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    // A fixed port, not 0, so that the test can check that the responder reopens on the very port
    // it had.
    uint16_t port = freeLoopbackUDPPort();
    auto advertizer = VNKServiceAdvertizer::create("ServerService", port, "127.0.0.1");
    ASSERT_TRUE(advertizer->startWithError());

    advertizer->socketDidCloseWithError(platform::Error::make(platform::net::UDPSocketErrorDomain, ENETUNREACH));
    RunLoop::main().drain();
    EXPECT_EQ(advertizer->boundPort(), 0);
    clock->advance(4.9);
    RunLoop::main().drain();
    EXPECT_EQ(advertizer->boundPort(), 0);
    clock->advance(0.2);
    RunLoop::main().drain();
    ASSERT_EQ(advertizer->boundPort(), port);
    Listener listener;
    ASSERT_EQ(listener.socket.sendTo("M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", port), nullptr);
    // An open port alone proves little; answering a search shows that the reopened socket also
    // receives.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return listener.count() == 1; }));

    // Any other close leaves it silent until it is started again.
    advertizer->socketDidCloseWithError(platform::Error::make(platform::net::UDPSocketErrorDomain, EBADF));
    RunLoop::main().drain();
    // Twice the retry delay, so a retry set by mistake would have fired by now.
    clock->advance(10);
    RunLoop::main().drain();
    EXPECT_EQ(advertizer->boundPort(), 0);
    advertizer->stop();
}

// The socket is broken from outside, as the system breaks it; nobody calls the close handling.
TEST(DiscoveryLoopback, ASocketFailingUnderAFinderOrAResponderIsReopenedFiveSecondsLaterWhenRecoverable) {
    using vorn::test::SocketFault;
    enum class Role { Finder, Responder };
    // What happens between the failure and the moment the retry is due.
    enum class Meanwhile { Nothing, Stop, Pause };
    struct Case {
        const char* label;
        Role role;
        SocketFault fault;
        Meanwhile meanwhile;
        bool reopens;
    };
    // A shut-down socket counts as recoverable and a replaced descriptor does not, and finder and
    // responder must agree on that. Stop and pause each cancel the waiting retry.
    const std::vector<Case> cases = {
        {"finder shut down", Role::Finder, SocketFault::ShutDown, Meanwhile::Nothing, true},
        {"finder's descriptor replaced", Role::Finder, SocketFault::Replaced, Meanwhile::Nothing, false},
        {"finder stopped before the retry", Role::Finder, SocketFault::ShutDown, Meanwhile::Stop, false},
        {"finder paused before the retry", Role::Finder, SocketFault::ShutDown, Meanwhile::Pause, false},
        {"responder shut down", Role::Responder, SocketFault::ShutDown, Meanwhile::Nothing, true},
        {"responder's descriptor replaced", Role::Responder, SocketFault::Replaced, Meanwhile::Nothing, false},
        {"responder stopped before the retry", Role::Responder, SocketFault::ShutDown, Meanwhile::Stop, false},
        {"responder paused before the retry", Role::Responder, SocketFault::ShutDown, Meanwhile::Pause, false},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        platform::dispatch::ScopedClock scopedClock{clock};
        Listener listener;
        uint16_t port = freeLoopbackUDPPort();
        // Exactly one of these two is set in each case, and the helpers below choose by which one
        // is not null.
        std::shared_ptr<VNKServiceFinder> finder;
        std::shared_ptr<VNKServiceAdvertizer> responder;
        if (c.role == Role::Finder)
            finder = VNKServiceFinder::create("ServerService", "127.0.0.1", listener.socket.localPort(), port, std::nullopt, "127.0.0.1");
        else
            responder = VNKServiceAdvertizer::create("ServerService", port, "127.0.0.1");
        ASSERT_TRUE(finder ? finder->startWithError() : responder->startWithError()) << c.label;
        auto bound = [&] { return finder ? finder->boundPort() : responder->boundPort(); };
        // Working means traffic: a finder searches as it opens, a responder answers a search.
        auto search = [&] {
            // A finder sends its own search when it opens, so the listener's count rises without
            // help; a responder has to be asked first.
            if (!responder) return;
            EXPECT_EQ(listener.socket.sendTo("M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", port), nullptr);
        };
        search();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return listener.count() == 1; })) << c.label;

        // The fault is aimed at the socket bound to this port, so the object under test must
        // already be open on it.
        ASSERT_TRUE(vorn::test::failLoopbackUDPSocket(port, c.fault)) << c.label;
        // The object has to notice the failure by itself, and boundPort() falling to 0 is the sign
        // that it has.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return bound() == 0; })) << c.label;
        if (c.meanwhile == Meanwhile::Stop) finder ? finder->stop() : responder->stop();
        if (c.meanwhile == Meanwhile::Pause) finder ? finder->pause() : responder->pause();
        clock->advance(4.9);
        RunLoop::main().drain();
        EXPECT_EQ(bound(), 0) << c.label;
        clock->advance(0.2);
        RunLoop::main().drain();
        if (c.reopens) {
            EXPECT_EQ(bound(), port) << c.label;
            search();
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return listener.count() == 2; })) << c.label;
        } else {
            EXPECT_EQ(bound(), 0) << c.label;
            // For a responder this asks the closed port and expects silence; for a finder it does
            // nothing, and the wait shows that no new search came.
            search();
            RunLoop::main().runFor(std::chrono::milliseconds(100));
            EXPECT_EQ(listener.count(), 1u) << c.label;
        }
        finder ? finder->stop() : responder->stop();
    }
}

// Quit from the foreground (a termination signal), the app never enters the background: what it
// found is stored as it terminates, and the next launch offers it before anything answers.
TEST_F(DiscoveryStorage, ServicesFoundBeforeAQuitFromTheForegroundAreOfferedAtTheNextLaunch) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    signIn(1);
    auto advertizer = VNKServiceAdvertizer::create("ServerService", freeLoopbackUDPPort(), "127.0.0.1");
    auto headers = std::make_shared<FixedHeaders>(headersOf({{"Name", "Den"}, {"Resource-Identifier", "srv-1"}, {"Port", "32400"}}));
    advertizer->setDelegate(headers);
    ASSERT_TRUE(advertizer->startWithError());
    {
        auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", advertizer->boundPort(), freeLoopbackUDPPort(), std::nullopt,
                                               "127.0.0.1", storage());
        ASSERT_TRUE(finder->startWithError());
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));
        // Neither saveServiceData() nor stop() is called, and the finder is destroyed right after
        // this line, so the notification has to cause the saving.
        platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillTerminateNotification);
    }
    advertizer->stop();

    auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", freeLoopbackUDPPort(), freeLoopbackUDPPort(), std::nullopt,
                                           "127.0.0.1", storage());
    // The responder is stopped and this finder has not been started, so the service can only come
    // from storage.
    ASSERT_EQ(finder->services().size(), 1u);
    EXPECT_EQ(finder->services()[0]->header("Name"), "Den");
    finder->stop();
}

TEST_F(DiscoveryStorage, TheBackgroundPausesDiscoveryAndSavesTheListAndTheForegroundResumesIt) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    signIn(1);
    auto advertizer = VNKServiceAdvertizer::create("ServerService", freeLoopbackUDPPort(), "127.0.0.1");
    auto headers = std::make_shared<FixedHeaders>(headersOf({{"Resource-Identifier", "srv-1"}, {"Port", "32400"}}));
    advertizer->setDelegate(headers);
    ASSERT_TRUE(advertizer->startWithError());
    // Remembered so that the test can check that the responder returns to the same port after the
    // pause.
    uint16_t answering = advertizer->boundPort();
    auto finder =
        VNKServiceFinder::create("ServerService", "127.0.0.1", answering, freeLoopbackUDPPort(), std::nullopt, "127.0.0.1", storage());
    ASSERT_TRUE(finder->startWithError());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder->services().size() == 1; }));

    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // One notification has to reach both finder and responder. The checks follow without running
    // the loop, so the pause takes effect while the notification is being posted.
    center->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(finder->isPaused());
    EXPECT_TRUE(advertizer->isPaused());
    EXPECT_EQ(finder->boundPort(), 0);
    EXPECT_EQ(advertizer->boundPort(), 0);
    // This finder is never started and exists to read the store, so its search port does not
    // matter. Finding the service here shows that the list was saved on entering the background.
    auto stored = VNKServiceFinder::create("ServerService", "127.0.0.1", 1, freeLoopbackUDPPort(), std::nullopt, "127.0.0.1", storage());
    EXPECT_EQ(stored->services().size(), 1u);

    // A long stay in the background is not silence: nothing expires on return.
    clock->advance(60);
    center->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(finder->isPaused());
    EXPECT_FALSE(advertizer->isPaused());
    EXPECT_EQ(advertizer->boundPort(), answering);
    // Sixty seconds are twice the time after which silence ends a service, so the time spent
    // paused must not be counted as silence.
    EXPECT_EQ(finder->services().size(), 1u);
    finder->stop();
    advertizer->stop();
}

namespace {

// The application controller's answers, as the device managers ask for them.
struct FakeAppController : VNKDeviceManagerDelegate {
    // A missing port stands for an app without a running web server.
    FakeAppController(Dictionary h, std::optional<int64_t> p) : headers(std::move(h)), port(p) {}
    Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer&) override { return headers; }
    std::optional<int64_t> webServerPortForDeviceManager(VNKDeviceManager&) override { return port; }
    Dictionary headers;
    std::optional<int64_t> port;
};

struct FakeSettings : VNKDeviceManagerSettings {
    // A key that was never set reads as false, because the map's operator[] inserts a false entry
    // for it.
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override { return values[keyPath]; }
    // Runs the block once on registration, so an observer learns the present state without waiting
    // for a change. The key paths are ignored: a block is also called for settings it did not ask
    // about.
    void observeSettingsWithKeyPaths(const std::vector<std::string>&, std::function<void()> block) override {
        blocks.push_back(block);
        block();
    }
    void set(const std::string& keyPath, bool on) {
        // The value is stored before the blocks run, since they read it back. They run on the
        // caller's thread, which the test of a change made on another thread depends on.
        values[keyPath] = on;
        for (const auto& block : blocks) block();
    }
    std::map<std::string, bool> values;
    std::vector<std::function<void()>> blocks;
};

// Advertizes like the server manager: while either of two settings is on.
struct AdvertizingManager : VNKDeviceManager {
    VN_CLASS(AdvertizingManager, VNKDeviceManager)
    using VNKDeviceManager::VNKDeviceManager;
    // These two keys are what the manager observes and reads; one of them being on is enough to
    // advertize.
    std::vector<std::string> keyPathsForServiceAdvertizerSettings() const override {
        return {"localServer.shareLocalAssets", "localServer.shareSyncedContent"};
    }
};

class DiscoveryManagers : public DiscoveryStorage {
protected:
    // Builds a manager without resource controllers, so that nothing but the given responder
    // reacts to settings and delegate.
    std::shared_ptr<AdvertizingManager> manager(const std::shared_ptr<VNKServiceAdvertizer>& advertizer) {
        return vn::make<AdvertizingManager>("Server", storage(), std::vector<std::shared_ptr<VNKResourceController>>{}, nullptr, nullptr,
                                            advertizer);
    }
    ScopedFeatureAssistantProvider assistants_;
};

}  // namespace

TEST_F(DiscoveryManagers, TheAdvertizedHeadersAreTheAppsWithThePortOfItsWebServer) {
    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    auto devices = manager(advertizer);
    const Dictionary app = headersOf({{"Product", "Vorn"}, {"Version", "4.2"}});
    struct Case {
        const char* label;
        std::optional<Dictionary> appHeaders;  // nothing: no delegate
        std::optional<int64_t> port;
        Dictionary expected;
    };
    // The port always comes from the web server and is a number, while the app's own headers are
    // strings. A Port header of the app is replaced when there is a web server and removed when
    // there is none, so the string 1 does not survive in either row. A port of 0 counts as no web
    // server.
    const std::vector<Case> cases = {
        {"no delegate", std::nullopt, std::nullopt, {}},
        {"app with a web server", app, 32500, Dictionary{{"Product", "Vorn"}, {"Version", "4.2"}, {"Port", int64_t(32500)}}},
        {"app's own port line replaced", headersOf({{"Product", "Vorn"}, {"Port", "1"}}), 32500,
         Dictionary{{"Product", "Vorn"}, {"Port", int64_t(32500)}}},
        {"app without a web server", headersOf({{"Product", "Vorn"}, {"Port", "1"}}), std::nullopt, headersOf({{"Product", "Vorn"}})},
        {"port 0 is no port", app, 0, app},
    };
    for (const auto& c : cases) {
        std::shared_ptr<FakeAppController> controller;
        // Left null in the first case, so setDelegate() is also tested with no delegate at all.
        if (c.appHeaders) controller = std::make_shared<FakeAppController>(*c.appHeaders, c.port);
        devices->setDelegate(controller);
        EXPECT_EQ(devices->headersForServiceAdvertizer(*advertizer), c.expected) << c.label;
    }
}

TEST_F(DiscoveryManagers, TheResponderAnswersWhileAnyOfItsSettingsIsOnAndRetriesAFailedStartAtTheNextChange) {
    uint16_t port = freeLoopbackUDPPort();
    auto advertizer = VNKServiceAdvertizer::create("ServerService", port, "127.0.0.1");
    auto devices = manager(advertizer);
    auto controller = std::make_shared<FakeAppController>(headersOf({{"Product", "Vorn"}}), 32500);
    devices->setDelegate(controller);
    auto settings = std::make_shared<FakeSettings>();
    // The settings' block runs during this call, finds both settings off and must leave the
    // responder stopped.
    devices->setServiceAdvertizerSettings(settings);
    EXPECT_FALSE(advertizer->isRunning());

    Listener listener;
    // Earlier answers stay in the listener, so success means one more than before. The 200
    // milliseconds bound the wait in the steps where silence is expected.
    auto answers = [&] {
        size_t before = listener.count();
        EXPECT_EQ(listener.socket.sendTo("M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", port), nullptr);
        return RunLoop::main().runUntil([&] { return listener.count() > before; }, std::chrono::milliseconds(200));
    };
    struct Step {
        const char* setting;
        bool on;
        bool answers;
    };
    // The steps pass through one on, both on, the other one on, none on, and one on again. The
    // responder may stop only at the step that switches off the last setting, and must come back
    // afterwards.
    const std::vector<Step> steps = {
        {"localServer.shareLocalAssets", true, true},     {"localServer.shareSyncedContent", true, true},
        {"localServer.shareLocalAssets", false, true},  // the other one still asks for it
        {"localServer.shareSyncedContent", false, false}, {"localServer.shareSyncedContent", true, true},
    };
    for (const auto& step : steps) {
        settings->set(step.setting, step.on);
        // Checked straight after set(): a change made on the main thread takes effect before the
        // call returns.
        EXPECT_EQ(advertizer->isRunning(), step.answers) << step.setting << " " << step.on;
        EXPECT_EQ(answers(), step.answers) << step.setting << " " << step.on;
    }
    {
        // In a block of its own so that the lock is released before answers() polls count() again
        // further down.
        std::lock_guard lock(listener.mutex);
        // The number from the web server is written out in decimal, after the app's own header.
        EXPECT_EQ(listener.received.front().payload, "HTTP/1.0 200 OK\r\nProduct: Vorn\r\nPort: 32500\r\n\r\n");
    }

    // A change made on another thread reaches the advertizer on the main thread.
    std::thread([&] { settings->set("localServer.shareSyncedContent", false); }).join();
    // The other thread has finished by now, yet the responder still runs: the stop waits in the
    // main run loop until the next line pumps it.
    EXPECT_TRUE(advertizer->isRunning());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !advertizer->isRunning(); }));

    // With the port taken the start fails and is only logged; the next change tries again.
    {
        // Takes the port while the responder is stopped, so that the start set off by the next
        // change fails.
        platform::net::UDPSocket squatter([](const std::string&, const std::string&, uint16_t) {});
        ASSERT_EQ(squatter.bind("127.0.0.1", port), nullptr);
        settings->set("localServer.shareLocalAssets", true);
        EXPECT_FALSE(advertizer->isRunning());
        // The manager has no caller to hand the error to, so the log entry is the visible trace,
        // and it must appear once.
        EXPECT_EQ(log.count("Error starting service advertizer for AdvertizingManager"), 1u);
    }
    // The squatter's socket is gone with its block, so the port is free again. One setting was on
    // already, so the combined answer does not change here. The retry therefore has to depend on
    // the responder not running, not on that answer switching from off to on.
    settings->set("localServer.shareSyncedContent", true);
    EXPECT_TRUE(advertizer->isRunning());
    EXPECT_TRUE(answers());
    advertizer->stop();
}
