#include "kit/accounts/VNKConnectionPublisher.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;

namespace {

struct PublisherSource : VNKConnectionPublisherDelegate {
    std::optional<std::string> connectionURIForPublisher(VNKConnectionPublisher&) override { return URI; }
    std::optional<std::string> clientIdentifierForConnectionPublisher(VNKConnectionPublisher&) override { return "device-1"; }
    std::optional<std::string> URI = "http://10.0.0.2:32500";
};

class ConnectionPublisherTest : public CloudTest {
protected:
    ConnectionPublisherTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        publisher_ = VNKConnectionPublisher::create(controller);
        publisher_->setCloud(makeCloud());
        publisher_->setDelegate(source_);
    }
    size_t publications() const {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == "/devices/device-1";
        return n;
    }

    std::shared_ptr<PublisherSource> source_ = std::make_shared<PublisherSource>();
    std::shared_ptr<VNKConnectionPublisher> publisher_;
};

}  // namespace

// Signed out nothing is sent; a change of account and an activation each publish the URI as a
// PUT of the device record, and only 200 counts as published.
TEST_F(ConnectionPublisherTest, PublishesOnTriggersAndJudgesTheAnswer) {
    publisher_->publishConnection();
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(publications(), 0u);

    signIn(42);  // the controller tells the publisher
    ASSERT_TRUE(pumpUntil([&] { return log.count("Connection published: http://10.0.0.2:32500") == 1; }));
    auto request = accounts_->requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_NE(request.query.find("Connection%5B%5D%5Buri%5D=http%3A%2F%2F10.0.0.2%3A32500"), std::string::npos) << request.query;

    for (int status : {201, 204}) {
        accounts_->script("/devices/device-1", ScriptedAnswer(status, ""));
        platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] {
            return log.count("Couldn't publish connection http://10.0.0.2:32500: " + std::to_string(status)) == 1;
        })) << status;
    }

    source_->URI.reset();
    publisher_->publishConnection();
    EXPECT_EQ(log.count("No connections to publish"), 1u);
}
