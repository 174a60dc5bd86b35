/*
 * Drives a server device over real HTTP requests against a scripted fake media server and judges
 * it by the answers it gives and the requests the fake has counted. A typical test takes a device
 * from the fixture, may activate it (which spends one request to "/" on testing the connection),
 * sends a request whose completion fills a TaskAnswer, and pumps the main loop until that answer
 * arrives. Counting "/" separately from the request's own path is how retries and retests are told
 * apart. The fixture keeps its devices in servers_, so loops that build a device per round clear
 * it, and the live TV switch is static, so it has to be put back after use.
 */
#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/base/MainThread.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

TEST_F(ServerTest, AGetCarriesIdentityAndTokenAndTheServersFactsAreKept) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    TaskAnswer answer;
    // The device has not been activated here, so the GET itself has to bring the connection up;
    // that is why "/" comes before the requested path in the list below.
    server->GET("/library/sections", Dictionary{{"type", "1"}}, into(answer));

    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    ASSERT_FALSE(answer.error) << answer.error->description();
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKXMLDocumentResponse>(answer.object));
    auto requests = requestsWithoutPolls(media);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/") << "the connection is tested first";
    const auto& get = requests[1];
    EXPECT_EQ(get.path, "/library/sections");
    // The caller's own parameter comes first, then the device name. A name of "My Phone+1" must
    // have its space sent as %20 and its plus as %2B, because a bare plus in a query is commonly
    // read back as a space.
    EXPECT_EQ(get.query, "type=1&X-Vorn-Device-Name=My%20Phone%2B1");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Vorn-Client-Identifier", "client-1"}, {"X-Vorn-Platform", "Linux"}, {"X-Vorn-Token", "server-token-1"}}) {
        EXPECT_EQ(get.header(name), value) << name;
    }
    // State and version are waited for separately, as the GET's completion does not promise that
    // they are already stored. The test sets no version itself, so the value can only come from
    // what the server answered.
    ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online; }));
    ASSERT_TRUE(pumpUntil([&] { return server->version() != nullptr; }));
    EXPECT_EQ(server->version()->stringValue(), "1.40.0.0");
    EXPECT_TRUE(server->supportsHubSearch());
}

// Activation succeeds only if the answer to "/" is a root container from the expected machine with
// a sufficient version. Each row changes one of these conditions or the device type and names the
// failure reason the device must then report.
TEST_F(ServerTest, TestAnswersAreJudgedAsTheServersRootContainer) {
    struct Case {
        const char* name;
        std::string machineIdentifier;
        std::string version;
        VNKDeviceType type;
        const char* rootBody;  // replaces the root container when given
        VNKConnectionFailureReason expected;
    };
    const Case cases[] = {
        {"another machine", "server-2", "1.40.0.0", VNKDeviceType::Standard, nullptr, VNKConnectionFailureReason::IdentifierMismatch},
        {"too old", "server-1", "0.9.12.4", VNKDeviceType::Standard, nullptr, VNKConnectionFailureReason::NeedsUpdate},
        {"old but embedded", "server-1", "0.9.12.4", VNKDeviceType::Embedded, nullptr, VNKConnectionFailureReason::None},
        {"just new enough", "server-1", "0.9.12.5", VNKDeviceType::Standard, nullptr, VNKConnectionFailureReason::None},
        {"not a root container", "server-1", "1.40.0.0", VNKDeviceType::Standard, "<Other/>",
         VNKConnectionFailureReason::UnexpectedResponse},
    };
    for (const auto& c : cases) {
        FakeMediaServer media(std::nullopt, c.machineIdentifier, c.version);
        // The replacement is well-formed XML with status 200, so neither the transport nor the
        // parser fails; the root element alone makes the answer unacceptable.
        if (c.rootBody) media.script("/", ScriptedAnswer(200, c.rootBody));
        auto server = serverFor(media, c.type);
        auto error = activate(server);
        EXPECT_EQ(bool(error), c.expected != VNKConnectionFailureReason::None) << c.name;
        EXPECT_EQ(server->connectionFailureReason(), c.expected) << c.name;
        // The fixture holds strong references to its devices. Dropping them here keeps a device
        // from living on into the next round, when its fake server is gone.
        servers_.clear();
    }
}

TEST_F(ServerTest, EachFailureReachesTheCallerAsSpecified) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/unauthorized", ScriptedAnswer(401, ""));
    // The body carries its own code, 1001, and message, yet the caller is expected to see the HTTP
    // status 422 as the code and "Service error" as the description.
    media.script("/invalid", ScriptedAnswer(422, R"(<errors><error code="1001" message="Invalid token"/></errors>)"));
    media.script("/busy", ScriptedAnswer(503, R"(<Response code="503" status="Maintenance"/>)"));
    // The status is 200, but the transfer ends before the body is complete, so the caller must get
    // the URL loading error for a lost connection and not a parse error from the partial text.
    media.script("/dropped", ScriptedAnswer(200, std::string(4096, 'x'), "text/xml", {}, 0, 100));
    auto server = serverFor(media);
    // Activating first uses up one request to "/". The final check that "/" was still asked for
    // once therefore proves that none of the four failures set off a retest of the connection.
    ASSERT_FALSE(activate(server));
    struct Case {
        const char* path;
        const char* domain;
        int64_t code;
        const char* description;
    };
    // A null description means that the text is not checked for that row; domain and code are
    // compared for every row.
    const Case cases[] = {
        {"/unauthorized", "VNKHTTPResponseError", 401, nullptr},
        {"/invalid", "VNKHTTPResponseError", 422, "Service error"},
        {"/busy", "VNKHTTPResponseError", 503, "Server error"},
        {"/dropped", "NSURLErrorDomain", platform::net::URLErrorNetworkConnectionLost, nullptr},
    };
    for (const auto& c : cases) {
        TaskAnswer answer;
        server->GET(c.path, std::nullopt, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.path;
        ASSERT_TRUE(answer.error) << c.path;
        EXPECT_EQ(answer.error->domain(), c.domain) << c.path;
        EXPECT_EQ(answer.error->code(), c.code) << c.path;
        if (c.description) {
            EXPECT_EQ(answer.error->localizedDescription(), c.description) << c.path;
        }
        EXPECT_EQ(countOf(media, c.path), 1u) << c.path << " is not worth a retry";
    }
    EXPECT_EQ(countOf(media, "/"), 1u);
}

// A timeout leaves open whether the server acted on the request. Repeating a GET does no harm, but
// a POST may already have taken effect, so it is expected to be sent once and its timeout handed
// straight to the caller.
TEST_F(ServerTest, ATimedOutGetIsRetestedAndRunAgainWhileAttemptsRemain) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    // The fake holds its answer back for 5 seconds, so a limit of 0.2 seconds makes every attempt
    // time out while keeping the test short.
    auto shortTimeout = [](platform::net::URLRequest& request) { request.timeoutInterval = 0.2; };
    struct Case {
        const char* method;
        size_t expectedAttempts;
    };
    // Four attempts are the first one plus three retries. With a retest of "/" before each retry,
    // a GET gives 4 requests to "/slow" and 3 to "/", while a POST gives 1 and 0.
    for (const Case& c : {Case{"GET", 4}, Case{"POST", 1}}) {
        // Clears out the "/" request of the activation and everything from the previous round, so
        // that the counts below belong to this method alone.
        media.clearRequests();
        TaskAnswer answer;
        server->networkTaskWithMethod(c.method, "/slow", std::nullopt, shortTimeout, false, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.method;
        ASSERT_TRUE(answer.error) << c.method;
        EXPECT_EQ(answer.error->code(), platform::net::URLErrorTimedOut) << c.method;
        EXPECT_EQ(countOf(media, "/slow"), c.expectedAttempts) << c.method;
        EXPECT_EQ(countOf(media, "/"), c.expectedAttempts - 1) << c.method << ": one retest per retry";
        // The failures of the earlier attempts stay inside the device: the completion runs for the
        // final outcome and not once per attempt.
        EXPECT_EQ(answer.calls, 1) << c.method;
    }
}

// The address of an active server may come to answer as another machine (a new server took
// over that LAN address). The retest after a failed request finds that out: the request is not
// sent there again, the caller gets the failure, and the device no longer uses that connection.
TEST_F(ServerTest, AnActiveConnectionNowAnsweringAsAnotherMachineIsGivenUp) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    // The root answer is swapped after activation, so the device first accepts the address as
    // server-1 and meets server-2 only in the retest that follows the timeout.
    media.script("/", ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-2" version="1.40.0.0"/>)"));
    media.clearRequests();
    TaskAnswer answer;
    server->networkTaskWithMethod(
        "GET", "/slow", std::nullopt, [](platform::net::URLRequest& request) { request.timeoutInterval = 0.2; }, false, into(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    ASSERT_TRUE(answer.error);
    // A plain timeout would lead to four attempts, as in the test above; here the failed retest
    // must stop the request after the first.
    EXPECT_EQ(countOf(media, "/slow"), 1u);
    EXPECT_FALSE(server->activeConnection());
    EXPECT_EQ(server->connectionFailureReason(), VNKConnectionFailureReason::IdentifierMismatch);
}

// The error tells which path was taken. A standard server's caller gets the refusal itself. For
// the embedded server the request is tried again, and as the fake stays stopped no connection
// comes back, so the caller ends up with the no-connection error, Vorn 999.
TEST_F(ServerTest, ARefusedConnectionIsRetriedOnlyForTheEmbeddedServer) {
    struct Case {
        VNKDeviceType type;
        const char* expectedDomain;
        int64_t expectedCode;
    };
    for (const Case& c : {Case{VNKDeviceType::Standard, "NSURLErrorDomain", platform::net::URLErrorCannotConnectToHost},
                          Case{VNKDeviceType::Embedded, "Vorn", 999}}) {
        FakeMediaServer media(std::nullopt, "server-1");
        auto server = serverFor(media, c.type);
        ASSERT_FALSE(activate(server));
        // Stopping the fake after activation leaves the device with an active connection whose
        // port now refuses, which is different from a device that never connected.
        media.stop();
        TaskAnswer answer;
        server->GET("/library/sections", std::nullopt, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->domain(), c.expectedDomain);
        EXPECT_EQ(answer.error->code(), c.expectedCode);
        servers_.clear();
    }
}

// Waiting for a device with nothing to connect over ends at once with the no-connection error,
// on the main thread, also for a device made without a connection manager.
TEST_F(ServerTest, WaitingForADeviceWithoutConnectionsEndsWithTheNoConnectionError) {
    auto descriptor = [] {
        return std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    };
    // The first device has a connection manager with nothing in it, the second has none at all.
    // Both must reach the same error, so the wait must not depend on a manager being there to
    // report back.
    const std::vector<std::pair<const char*, std::shared_ptr<VNKServerDevice>>> devices = {
        {"no connections", std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(descriptor()))},
        {"no connection manager", VNKServerDevice::create(nullptr, nullptr, descriptor(), nullptr)},
    };
    for (const auto& [name, device] : devices) {
        ASSERT_NE(device, nullptr) << name;
        std::atomic<int> calls{0};
        std::atomic<bool> onMain{false};
        ErrorPtr error;
        // The counter is raised last, so once the loop below sees it change, the error and the
        // thread flag have already been written.
        device->whenActivationComplete([&](const ErrorPtr& e) {
            error = e;
            onMain = platform::runtime::MainThread::isCurrent();
            ++calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << name;
        // Runs whatever is still queued on the main thread, so that a second call of the block
        // would show up in the count.
        drainMainQueue();
        EXPECT_EQ(calls, 1) << name;
        EXPECT_TRUE(onMain) << name;
        ASSERT_NE(error, nullptr) << name;
        EXPECT_EQ(error->domain(), "Vorn") << name;
        EXPECT_EQ(error->code(), 999) << name;
    }
}

TEST_F(ServerTest, ACancelledRequestIsNotRetriedWhileConnected) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/slow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 5.0));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    TaskAnswer answer;
    auto task = server->GET("/slow", std::nullopt, into(answer));
    // Cancelling has to wait until the server has received the request; otherwise the task could
    // end before it was sent, and the test would say nothing about a request under way. The 5
    // second delay leaves room for the cancel to come before the answer.
    ASSERT_TRUE(pumpUntil([&] { return countOf(media, "/slow") == 1; }));
    task->cancel();
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    EXPECT_EQ(answer.error->code(), platform::net::URLErrorCancelled);
    // The one request to "/" is the activation's, so the cancellation was not taken for a
    // connection failure that calls for a retest.
    EXPECT_EQ(countOf(media, "/"), 1u);
}

TEST_F(ServerTest, AnXMLPostSendsTheDocumentAsItsOnlyPayload) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    TaskAnswer answer;
    server->POSTXMLDocument("/playlists", platform::foundation::XMLDocument::documentWithXMLString(R"(<Playlist title="Mix"/>)"),
                            into(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    // The device was not activated beforehand, so the connection test is also on record; the POST
    // is the last request, not the first.
    auto post = requestsWithoutPolls(media).back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_NE(post.body.find(R"(<Playlist title="Mix"/>)"), std::string::npos);
    // The document was given without an XML declaration, so the encoding has to be added when it
    // is written out.
    EXPECT_NE(post.body.find("encoding=\"utf-8\""), std::string::npos);
    // The playlist's title must stay in the body; finding it in the query would mean that the
    // document had also been turned into request parameters.
    EXPECT_EQ(post.query.find("title"), std::string::npos);
}

// Discovered, typed-in and embedded connections carry no published URI: keys are resolved
// against the address the connection actually uses.
TEST_F(ServerTest, KeysResolveAgainstTheActiveConnectionsAddress) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    const std::string origin = "http://127.0.0.1:" + std::to_string(media.port());
    // A relative key is appended to the base with exactly one slash between them, whether or not
    // the base ends in one: "all" on "/library/sections/1" gives "/library/sections/1/all". A key
    // starting with a slash ignores the base. A full URL loses its origin if that is the active
    // connection's, and is kept whole if it points to another host.
    struct Case {
        std::string key;
        std::optional<std::string> base;
        std::string expected;
    } cases[] = {
        {"all", "/library/sections/1", "/library/sections/1/all"},
        {"/library/metadata/5", "/library/sections/1", "/library/metadata/5"},
        {"children?x=1", "/library/metadata/5/", "/library/metadata/5/children?x=1"},
        {origin + "/library/parts/1/file.mkv", "/", "/library/parts/1/file.mkv"},
        {"http://other.example:8080/x", "/", "http://other.example:8080/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(server->URLStringWithPathRelativeToPath(c.key, c.base), c.expected) << c.key;

    // A key under the name the connection was published with still goes through the connection.
    const std::string published = "http://media.example.test:" + std::to_string(media.port());
    auto named = serverFor(media, VNKDeviceType::Standard, "server-1");
    // The connection that came with the device uses the same address but has no published name. It
    // is removed first so that activation cannot settle on it and leave the published one
    // untested.
    named->connectionManager()->removeConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), false));
    named->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), false, published));
    ASSERT_FALSE(activate(named));
    EXPECT_EQ(named->URLStringWithPathRelativeToPath("all", "/library/sections/1"), "/library/sections/1/all");
    EXPECT_EQ(named->URLStringWithPathRelativeToPath(published + "/library/parts/2", "/"), "/library/parts/2");
}

// The device is not activated in this test, so the facts are the ones written by hand, and a
// change in an answer can be traced to the one fact changed just before it.
TEST_F(ServerTest, CapabilitiesFollowTheStoredFacts) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    auto info = server->info();
    EXPECT_FALSE(server->versionAtLeast("0.0.1")) << "no version fact";
    EXPECT_FALSE(server->supportsHubSearch());
    EXPECT_FALSE(server->supportsEventSource());

    info->setObjectForKeyedSubscript(Value(VNKVersion::versionWithString("1.40.0.0")), "version");
    EXPECT_TRUE(server->supportsEventSource());
    EXPECT_TRUE(server->supportsActivities());
    // The version is sufficient by now, so the switch alone turns these three off. It is static
    // and thus applies to every device in the process, which is why it is set back to false before
    // the test goes on.
    VNKServerDevice::setLiveTVFeatureEnabled(false);
    EXPECT_FALSE(server->supportsMediaProviders());
    EXPECT_FALSE(server->supportsDVR());
    EXPECT_FALSE(server->supportsLiveTV());
    VNKServerDevice::setLiveTVFeatureEnabled(true);
    EXPECT_TRUE(server->supportsLiveTV());
    VNKServerDevice::setLiveTVFeatureEnabled(false);

    // Automatic photo tags need both the server's own word and the owner's feature.
    info->setObjectForKeyedSubscript(Value(true), "supportsPhotoAutoTags");
    EXPECT_FALSE(server->supportsPhotoAutoTags());
    info->setObjectForKeyedSubscript(Value(platform::foundation::Array{Value("photo_autotags")}), "ownerFeatures");
    EXPECT_TRUE(server->supportsPhotoAutoTags());
    // Completes the combinations: the server's word alone, both together, and now the owner's
    // feature alone, which is not enough either.
    info->setObjectForKeyedSubscript(Value(false), "supportsPhotoAutoTags");
    EXPECT_FALSE(server->supportsPhotoAutoTags());

    struct Resolution {
        const char* text;
        std::pair<double, double> expected;
    };
    // Only two numbers joined by a single x count as a resolution. "1080p" has no separator and
    // "1x2x3" has three parts, so both give 0 by 0 instead of a partly read size.
    for (const Resolution& r : {Resolution{"1920x1080", {1920, 1080}}, Resolution{"1080p", {0, 0}}, Resolution{"1x2x3", {0, 0}}}) {
        info->setObjectForKeyedSubscript(Value(r.text), "maxTranscoderResolutionString");
        EXPECT_EQ(server->maxTranscoderResolution(), r.expected) << r.text;
    }
}

// A launch reads the facts store before anything else has made a version, so the store itself
// must know how to rebuild one: else the whole store reads as empty and every server loses its
// owner and capabilities until it is reached again.
TEST_F(ServerTest, TheFactsOfTheLastRunAreThereAtTheNextLaunch) {
    // Its own process: versions made by earlier tests would hide what a fresh launch meets.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew and runs this test up to this statement,
    // whereas a plain fork would copy the parent's memory with whatever earlier tests had set up.
    // The child reports through its exit code, 0 if both facts were read back and 1 if not, and
    // _Exit ends it without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            auto descriptor = std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
            auto lastRun = vn::make<VNKServerInfo>(infoManager_, descriptor);
            lastRun->performTransaction([&] {
                // Both facts go in as one transaction. The empty block run synchronously on the
                // save scheduler afterwards acts as a barrier, so the second manager, built on a
                // storage controller of its own, reads only after the pending save is done.
                lastRun->setObjectForKeyedSubscript(Value(int64_t(7)), "ownerID");
                lastRun->setObjectForKeyedSubscript(Value(std::make_shared<VNKVersion>("1.40.0.0")), "version");
            });
            infoManager_->saveScheduler()->scheduleSync([] {});

            auto relaunched = vn::make<VNKDeviceInfoManager>(
                VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
            auto info = vn::make<VNKServerInfo>(relaunched, descriptor);
            auto version = info->objectForKeyedSubscript("version").objectAs<VNKVersion>();
            bool kept = info->ownerID() == 7 && version && version->stringValue() == "1.40.0.0";
            std::_Exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ServerTest, TheEventChannelRequestWaitsAnHour) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    // Without a version fact the server does not count as supporting events, and this device has
    // not been contacted, so the fact is written by hand.
    server->info()->setObjectForKeyedSubscript(Value(VNKVersion::versionWithString("1.40.0.0")), "version");
    std::atomic<bool> done{false};
    std::optional<platform::net::URLRequest> request;
    server->generateEventSourceURLRequest([&](const std::optional<platform::net::URLRequest>& r) {
        request = r;
        // Set after the request is stored, so that the loop below cannot wake up to a half-written
        // value.
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_TRUE(request);
    // 3600 seconds are one hour. An event channel can be silent for long stretches, and an
    // ordinary request timeout would end it during such a pause.
    EXPECT_EQ(request->timeoutInterval, 3600);
    EXPECT_NE(request->URL.find("/:/eventsource/notifications"), std::string::npos);
}

TEST_F(ServerTest, TheEventChannelBringsTheServersNotifications) {
    FakeMediaServer media(std::nullopt, "server-1");
    // One server-sent event: an id line, a data line and the blank line that ends it, without
    // which the event would not be dispatched. The key of the JSON object names the kind of
    // notification and must match the name the handler is registered under.
    media.script("/:/eventsource/notifications",
                 {200, "id: 3\ndata: {\"ActivityNotification\":{\"uuid\":\"u1\"}}\n\n", "text/event-stream"});
    auto server = serverFor(media);
    server->info()->setObjectForKeyedSubscript(Value(VNKVersion::versionWithString("1.40.0.0")), "version");
    // This is the account that signs in below. The channel depends on the server being owned by
    // the signed-in account, so a different number would leave it closed.
    server->info()->setObjectForKeyedSubscript(Value(int64_t(7)), "ownerID");
    auto events = vn::make<VNKEventSourceManager>(controller, server);
    std::atomic<int> received{0};
    server->setEventSourceManager(events);
    // The handler has to be in place before the sign-in, because the event is part of the
    // channel's first answer and a handler added later could miss it.
    server->addEventSourceMessageHandler(std::make_shared<VNKEventSourceJSONMessageHandler>(
        "ActivityNotification", [&](const platform::foundation::Dictionary&) { ++received; }));
    EXPECT_FALSE(events->eventSource());  // nobody signed in yet
    // Nothing in the test opens the channel explicitly; the sign-in is the trigger.
    signIn(7);
    ASSERT_TRUE(pumpUntil([&] { return received.load() == 1; }));
    auto request = requestsWithoutPolls(media).back();
    EXPECT_EQ(request.path, "/:/eventsource/notifications");
    EXPECT_EQ(request.header("X-Vorn-Token"), "server-token-1");
    // The handler refers to the local counter, so the channel is closed while that counter still
    // exists.
    events->closeChannel();
}

// A server acknowledges a change with an empty 2xx answer, which is success even when it is
// labelled XML, whatever the method (marking an item watched is a GET); a body that is not XML, or a
// failing status, stays an error. A read needs its body: a container asked for gets none and fails.
TEST_F(ServerTest, AnEmptySuccessAcknowledgesAChangeButNotARead) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/empty", ScriptedAnswer(200, ""));
    media.script("/container", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    // The tag is never closed, so the body is neither empty nor XML. It must fail even with status
    // 200, which keeps damaged answers apart from empty acknowledgements.
    media.script("/broken", ScriptedAnswer(200, "<MediaContainer"));
    media.script("/refused", ScriptedAnswer(500, ""));
    auto server = serverFor(media);
    struct Case {
        const char* method;
        const char* path;
        bool succeeds;
    };
    const Case cases[] = {{"PUT", "/empty", true},    {"PUT", "/container", true},   {"PUT", "/broken", false},
                          {"PUT", "/refused", false}, {"POST", "/empty", true},      {"POST", "/broken", false},
                          {"DELETE", "/empty", true}, {"DELETE", "/refused", false}, {"GET", "/empty", true}};
    for (const auto& c : cases) {
        // Paths are shared between rows and the fake keeps counting, so the check is on the
        // increase. "/empty" has been asked for 0, 1, 2 and 3 times when its PUT, POST, DELETE and
        // GET rows begin.
        auto before = countOf(media, c.path);
        TaskAnswer answer;
        std::string method = c.method;
        Dictionary parameters{{"changestamp", Value(int64_t(4))}};
        if (method == "PUT") server->PUT(c.path, parameters, into(answer));
        if (method == "POST") server->POST(c.path, parameters, into(answer));
        if (method == "DELETE") server->DELETE(c.path, parameters, into(answer));
        if (method == "GET") server->GET(c.path, parameters, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.method << " " << c.path;
        EXPECT_EQ(!answer.error, c.succeeds) << c.method << " " << c.path << ": " << (answer.error ? answer.error->description() : "");
        EXPECT_EQ(countOf(media, c.path), before + 1) << c.method << " " << c.path << " is sent once";
    }
    // Despite its name, this flag becomes true when the handler was given no container. It is set
    // before the error, which is what the loop below waits for, so it is final by the time it is
    // checked.
    bool read = false;
    platform::ErrorPtr readError;
    server->defaultContentSource()->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "GET", "/empty", nullptr, nullptr,
        [&](const auto&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            read = !container;
            readError = error;
        });
    ASSERT_TRUE(pumpUntil([&] { return readError != nullptr; }));
    EXPECT_TRUE(read) << "no container comes of an empty answer";
}

// A server the app lets go of (one that went away, or is found again as a new device) must be
// freed with its connection manager and content source, or each rediscovery keeps one more alive.
TEST_F(ServerTest, ADroppedServerIsFreedWithItsConnectionManagerAndContentSource) {
    FakeMediaServer media(std::nullopt, "server-1");
    // Both rounds are needed: activation runs completion blocks and sets up an active connection,
    // so a reference cycle formed there would not show with a device that was never activated.
    for (bool activated : {false, true}) {
        std::weak_ptr<VNKServerDevice> weakServer;
        std::weak_ptr<VNKConnectionManager> weakManager;
        std::weak_ptr<VNKServerContentSource> weakSource;
        {
            auto server = serverFor(media);
            ASSERT_NE(server, nullptr);
            auto source = server->defaultContentSource();
            ASSERT_NE(source, nullptr);
            if (activated) {
                ASSERT_FALSE(activate(server));
            }
            // From here on the test watches through weak pointers. Clearing servers_ and leaving
            // the block give up the fixture's and the test's own strong references, so whatever
            // still keeps an object alive lies within the device's own workings.
            weakServer = server;
            weakManager = server->connectionManager();
            weakSource = source;
            servers_.clear();
        }
        // Blocks still queued may hold a last reference for a moment, so the release is waited for
        // instead of checked at once. On failure the three use counts show which object is being
        // kept.
        EXPECT_TRUE(pumpUntil([&] { return weakServer.expired() && weakManager.expired() && weakSource.expired(); }))
            << "activated " << activated << ": server " << weakServer.use_count() << ", manager " << weakManager.use_count() << ", source "
            << weakSource.use_count();
    }
}
