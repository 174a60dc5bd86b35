#include "kit/Foundation/VNKVersion.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const std::string kChannel = "/:/eventsource/notifications";

class ServerEventsTest : public ServerTest {
protected:
    std::shared_ptr<VNKServerDevice> serverOf(const FakeMediaServer& media, const char* version, int64_t owner) {
        auto server = serverFor(media, VNKDeviceType::Standard, media.machineIdentifier());
        if (version) server->info()->setObjectForKeyedSubscript(Value(VNKVersion::versionWithString(version)), "version");
        server->info()->setObjectForKeyedSubscript(Value(owner), "ownerID");
        return server;
    }
    static std::optional<platform::net::URLRequest> channelRequest(VNKServerDevice& server) {
        std::atomic<bool> done{false};
        std::optional<platform::net::URLRequest> built;
        server.generateURLRequestForEventSourceManager(*server.eventSourceManager(), [&](std::optional<platform::net::URLRequest> request) {
            built = std::move(request);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return built;
    }
};

}  // namespace

// Only a server of version 1.7 or later that the signed-in account owns has a channel; its
// request waits an hour, and every other server's manager never asks the server for one.
TEST_F(ServerEventsTest, OnlyAnOwnedCurrentServerHasAChannelAndItsRequestWaitsAnHour) {
    struct Case {
        const char* version;
        int64_t owner;
        bool channel;
    };
    signIn(7);
    VNKServerDevice::setLiveTVFeatureEnabled(true);
    int n = 0;
    for (const Case& c : {Case{"1.40.0.0", 7, true}, Case{"1.40.0.0", 8, false}, Case{"1.6.9.0", 7, false}, Case{nullptr, 7, false}}) {
        FakeMediaServer media(std::nullopt, "server-" + std::to_string(++n));
        auto server = serverOf(media, c.version, c.owner);
        std::string label = std::string(c.version ? c.version : "no version") + " of " + std::to_string(c.owner);
        ASSERT_TRUE(server->eventSourceManager()) << label;
        EXPECT_EQ(server->eventSourceManager()->delegate(), std::dynamic_pointer_cast<VNKEventSourceManagerDelegate>(server)) << label;
        EXPECT_EQ(server->supportsEventSource(), c.channel) << label;
        // Nothing built on the channel is offered without it.
        EXPECT_EQ(server->supportsActivities(), c.channel) << label;
        EXPECT_EQ(server->supportsDVR(), c.channel) << label;
        EXPECT_EQ(server->supportsLiveTV(), c.channel) << label;
        auto request = channelRequest(*server);
        ASSERT_EQ(request.has_value(), c.channel) << label;
        if (c.channel) {
            EXPECT_EQ(request->timeoutInterval, 3600);
            EXPECT_EQ(request->URL.rfind(media.baseURL() + kChannel, 0), 0u) << request->URL;
        } else {
            server->eventSourceManager()->openChannelIfNeeded();
            EXPECT_FALSE(server->eventSourceManager()->eventSource()) << label;
            EXPECT_EQ(countOf(media, kChannel), 0u) << label;
        }
        server->eventSourceManager()->closeChannel();
        server.reset();
        servers_.clear();
    }
    VNKServerDevice::setLiveTVFeatureEnabled(false);
}

// An observation lasts exactly as long as its owner: the released owner's block hears nothing
// more and its handler leaves the server.
TEST_F(ServerEventsTest, AReleasedOwnerStopsReceivingItsEvent) {
    FakeMediaServer media(std::nullopt, "server-1");
    signIn(7);
    auto server = serverOf(media, "1.40.0.0", 7);
    auto events = server->eventSourceManager();
    size_t before = events->handlers().size();
    std::atomic<int> kept{0}, released{0};
    auto keeper = std::make_shared<platform::runtime::Object>();
    auto leaver = std::make_shared<platform::runtime::Object>();
    server->observeEventOwnerWithBlock("ActivityNotification", *keeper, [&](const Dictionary&) { ++kept; });
    server->observeEventOwnerWithBlock("ActivityNotification", *leaver, [&](const Dictionary&) { ++released; });
    server->observeEventOwnerWithBlock("OtherNotification", *leaver, [&](const Dictionary&) { ++released; });
    EXPECT_EQ(events->handlers().size(), before + 3);

    server->startActivity();  // the route of the connection that becomes active opens the channel
    ASSERT_TRUE(pumpUntil([&] { return events->isOpen() && media.openEventStreams(kChannel) == 1; }));
    media.sendEvent(kChannel, R"({"ActivityNotification":{"uuid":"u1"}})");
    ASSERT_TRUE(pumpUntil([&] { return kept == 1 && released == 1; }));

    leaver.reset();
    EXPECT_EQ(events->handlers().size(), before + 1);
    media.sendEvent(kChannel, R"({"ActivityNotification":{"uuid":"u2"}})");
    ASSERT_TRUE(pumpUntil([&] { return kept == 2; }));
    EXPECT_EQ(released, 1);
    keeper.reset();
    EXPECT_EQ(events->handlers().size(), before);
    server->stopActivity();
    events->closeChannel();
}

// Whether a server has a channel is known only from the version its answer brings: a server met
// for the first time, or one that has just been updated to a version with events, opens it as
// soon as its connection becomes active, not at some later trigger.
TEST_F(ServerEventsTest, TheFirstAnswerOfANewerServerOpensTheChannel) {
    signIn(7);
    int n = 0;
    for (const char* known : {static_cast<const char*>(nullptr), "1.6.9.0"}) {
        const std::string label = known ? std::string("known as ") + known : "never met";
        FakeMediaServer media(std::nullopt, "newer-" + std::to_string(++n), "1.40.0.0");
        auto server = serverOf(media, known, 7);
        auto events = server->eventSourceManager();
        ASSERT_TRUE(events) << label;
        EXPECT_FALSE(server->supportsEventSource()) << label;

        server->startActivity();
        EXPECT_TRUE(pumpUntil([&] { return events->isOpen() && media.openEventStreams(kChannel) == 1; })) << label;
        EXPECT_TRUE(server->supportsEventSource()) << label;
        server->stopActivity();
        events->closeChannel();
        server.reset();
        servers_.clear();
    }
}

// Without an owner identifier, the owner's name may be the account's user name or its e-mail.
TEST_F(ServerEventsTest, OwnershipFollowsTheOwnerIdentifierThenTheNameOrEmail) {
    auto account = std::make_shared<VNKAccount>();
    account->iden = 18;
    account->username = "ann";
    account->email = "ann@example.com";
    manager->setAccount(account);
    struct Case {
        int64_t ownerID;
        const char* ownerName;
        bool owned;
    };
    int n = 0;
    for (const Case& c : {Case{18, "", true}, Case{0, "ann@example.com", true}, Case{0, "ann", true}, Case{0, "bob", false},
                          Case{17, "ann@example.com", false}, Case{17, "ann", false}}) {
        FakeMediaServer media(std::nullopt, "owned-" + std::to_string(++n));
        auto server = serverOf(media, "1.40.0.0", c.ownerID);
        if (*c.ownerName) server->info()->setObjectForKeyedSubscript(Value(c.ownerName), "ownerName");
        EXPECT_EQ(server->owned(), c.owned) << c.ownerID << " " << c.ownerName;
    }
}

// The account's new facts switch the managers while the server is in use and never before.
TEST_F(ServerEventsTest, AnAccountUpdateSwitchesManagersOnlyWhileTheServerIsInUse) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.stop();  // no connection becomes active, so no new facts arrive on their own
    signIn(8);
    auto server = serverOf(media, "1.40.0.0", 7);
    auto controller = server->accountController();
    ASSERT_EQ(controller->delegate(), std::dynamic_pointer_cast<VNKAccountControllerDelegate>(server));
    auto activities = server->activityManager();
    auto activeAfterSwitching = [&] {
        activities->scheduler()->scheduleSync([] {});
        return activities->isActive();
    };
    auto ownedBy = [&](int64_t owner) {
        server->info()->setObjectForKeyedSubscript(Value(owner), "ownerID");
        controller->delegate()->accountControllerDidUpdateAccount(*controller);
    };

    ownedBy(8);
    EXPECT_FALSE(activeAfterSwitching()) << "not in use";
    ownedBy(7);
    server->startActivity();
    ASSERT_TRUE(pumpUntil([&] { return server->isActive(); }));
    EXPECT_FALSE(activeAfterSwitching());
    ownedBy(8);
    EXPECT_TRUE(activeAfterSwitching());
    ownedBy(7);
    EXPECT_FALSE(activeAfterSwitching());
    server->stopActivity();
}

// Another account signing in makes the server someone else's, or its own: the managers follow
// at once, and none is left running once the server is no longer in use.
TEST_F(ServerEventsTest, AnotherAccountSigningInSwitchesManagersAndLeavesNoneRunning) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.stop();  // no connection becomes active, so no new facts arrive on their own
    signIn(7);
    auto server = serverOf(media, "1.40.0.0", 7);
    auto activities = server->activityManager();
    auto activeNow = [&] {
        activities->scheduler()->scheduleSync([] {});
        return activities->isActive();
    };

    server->startActivity();
    ASSERT_TRUE(pumpUntil([&] { return server->isActive(); }));
    EXPECT_TRUE(activeNow()) << "the owner's server in use";
    signIn(8);
    EXPECT_FALSE(activeNow()) << "someone else's server";
    signIn(7);
    EXPECT_TRUE(activeNow()) << "the owner back";
    signIn(8);
    // The end of use, as the connection's idle minute ends it.
    server->didResignActive();
    EXPECT_FALSE(activeNow()) << "a server no longer in use";
    server->stopActivity();
}

TEST_F(ServerEventsTest, MediaProviderSourcesFollowTheManagerAndFilterByProtocol) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    EXPECT_TRUE(server->mediaProviderContentSources().empty());
    size_t seen = 0;
    auto observation =
        server->addObserverForKeyPath("mediaProviderContentSources", platform::runtime::KeyValueObservingOptionNew,
                                      [&](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary& change) {
                                          auto list = change.objectForKey(platform::runtime::KeyValueChangeNewKey).array();
                                          seen = list ? list->size() : 0;
                                      });
    auto tv = std::make_shared<VNKMediaProviderContentSource>(std::vector<int64_t>{1, 3});
    auto music = std::make_shared<VNKMediaProviderContentSource>(std::vector<int64_t>{2});
    server->mediaProviderManager()->setMediaProviderContentSources({tv, music});
    EXPECT_EQ(seen, 2u);
    using Sources = std::vector<VNKMediaProviderContentSourcePtr>;
    EXPECT_EQ(server->mediaProviderContentSources(), (Sources{tv, music}));
    const std::pair<int64_t, Sources> cases[] = {{1, {tv}}, {2, {music}}, {3, {tv}}, {4, {}}};
    for (const auto& [protocol, expected] : cases)
        EXPECT_EQ(server->mediaProviderContentSourcesForProtocol(protocol), expected) << protocol;
}
