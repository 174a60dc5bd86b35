/*
 * Checks what makes a connection publisher send its device record and how it judges the reply. The
 * fixture supplies the URI and client identifier through a counting delegate and provides a
 * settings assistant, so that changes of settings can reach the publisher. Two measures work
 * together: the delegate's count rises as soon as an attempt starts, while publications() counts
 * requests that have arrived at the fake account service, which needs the main loop to be pumped.
 */
#include "kit/accounts/VNKConnectionPublisher.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;
using platform::foundation::Value;

namespace {

struct PublisherSource : VNKConnectionPublisherDelegate {
    std::optional<std::string> connectionURIForPublisher(VNKConnectionPublisher&) override {
        ++asked;
        return URI;
    }
    std::optional<std::string> clientIdentifierForConnectionPublisher(VNKConnectionPublisher&) override { return "device-1"; }
    std::optional<std::string> URI = "http://10.0.0.2:32500";
    int asked = 0;  // one per attempt to publish
};

class ConnectionPublisherTest : public CloudTest {
protected:
    ConnectionPublisherTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        settings_ = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager),
                                                          std::make_shared<TestStorageControllerProvider>(factory, center),
                                                          std::make_shared<TestAppRequirements>());
        // The block is handed to a static registration that can outlast the test. A strong capture
        // would keep the settings assembly, and the storage under it, alive with it.
        std::weak_ptr<VNKSettingComponentAssembly> weak = settings_;
        VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
            VNKFeatureAssistant::assistantClass<VNKSettingsAssistant>(),
            [weak](const VNKParticipantPtr& participant) { return VNKSettingsAssistant::initWithParticipant(participant, weak.lock()); });
        publisher_ = makePublisher();
    }
    std::shared_ptr<VNKConnectionPublisher> makePublisher() {
        auto publisher = VNKConnectionPublisher::create(controller);
        // A second publisher reuses the existing cloud, because makeCloud would replace the device
        // in cloud_ with a new one.
        publisher->setCloud(cloud_ ? cloud_ : makeCloud());
        publisher->setDelegate(source_);
        return publisher;
    }
    size_t publications() const {
        size_t n = 0;
        // The comparison adds 0 or 1. Refused requests count as well, since the path is compared
        // and not the answer.
        for (const auto& request : accounts_->requests()) n += request.path == "/devices/device-1";
        return n;
    }

    std::shared_ptr<VNKSettingComponentAssembly> settings_;
    std::shared_ptr<PublisherSource> source_ = std::make_shared<PublisherSource>();
    std::shared_ptr<VNKConnectionPublisher> publisher_;
};

}  // namespace

// Signed out nothing is sent; a change of account and an activation each publish the URI as a
// PUT of the device record, and only 200 counts as published.
TEST_F(ConnectionPublisherTest, PublishesOnTriggersAndJudgesTheAnswer) {
    publisher_->publishConnection();
    // That nothing happens can't be waited for with a condition, so the loop runs for a fixed time
    // in which a wrongly sent request could still arrive.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(publications(), 0u);

    signIn(42);  // the controller tells the publisher
    ASSERT_TRUE(pumpUntil([&] { return log.count("Connection published: http://10.0.0.2:32500") == 1; }));
    auto request = accounts_->requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_NE(request.query.find("Connection%5B%5D%5Buri%5D=http%3A%2F%2F10.0.0.2%3A32500"), std::string::npos) << request.query;

    // Both are successes in HTTP, yet the publisher logs them as failures. Each status has its own
    // log text, so a count of 1 holds in each round.
    for (int status : {201, 204}) {
        accounts_->script("/devices/device-1", ScriptedAnswer(status, ""));
        platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] {
            return log.count("Couldn't publish connection http://10.0.0.2:32500: " + std::to_string(status)) == 1;
        })) << status;
    }

    // Without a URI the attempt ends inside the call, which is why the log is checked without
    // pumping.
    source_->URI.reset();
    publisher_->publishConnection();
    EXPECT_EQ(log.count("No connections to publish"), 1u);
}

// Remote control and both kinds of sharing decide what this device offers, so a change of any of
// them publishes once; registering, a change of another setting and a released publisher do not.
TEST_F(ConnectionPublisherTest, SharingAndRemoteControlChangesPublish) {
    signIn(42);
    ASSERT_TRUE(pumpUntil([&] { return publications() == 1; }));
    // The new publisher shares source_ with the old one, so the count stays at 1 only if
    // registering while signed in asks for no URI.
    publisher_ = makePublisher();  // registers while signed in
    EXPECT_EQ(source_->asked, 1);

    auto settings = settings_->settingsControllerWithProtocol(VNKSettings::protocol());
    struct Case {
        std::string keyPath;
        int publishes;
    } cases[] = {{"localPlayer.allowRemoteControl", 1},
                 {"localServer.shareLocalAssets", 1},
                 {"localServer.shareSyncedContent", 1},
                 {"localPlayer.showFullDuration", 0},
                 {"logging.verbose", 0}};
    size_t sent = 1;
    for (const auto& c : cases) {
        int asked = source_->asked;
        settings->setObjectForSettingWithKeyPath(Value(true), c.keyPath);
        // The attempt starts inside the setter, so the difference is checked before any pumping.
        EXPECT_EQ(source_->asked - asked, c.publishes) << c.keyPath;
        sent += c.publishes;
        // After the three publishing settings, sent is 1 + 3 = 4 and stays 4 for the last two,
        // whose wait is over at once.
        ASSERT_TRUE(pumpUntil([&] { return publications() == sent; })) << c.keyPath;
    }

    std::weak_ptr<VNKConnectionPublisher> released = publisher_;
    publisher_.reset();
    EXPECT_TRUE(released.expired()) << "its own observations keep it alive";
    int asked = source_->asked;
    // The loop left this setting true, so false is a real change that a living publisher would
    // answer.
    settings->setObjectForSettingWithKeyPath(Value(false), "localServer.shareLocalAssets");
    EXPECT_EQ(source_->asked, asked);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(publications(), sent);
}
