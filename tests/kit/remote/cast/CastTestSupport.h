#pragma once
// Servers as the cast code meets them: real ones on a fake media server over loopback, and a
// server whose active connection is whatever the test says (a secure one whose name was never
// verified, the cloud service's), with a content source that answers a token at once.

#include "kit/servers/VNKServerDevice.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <atomic>
#include <thread>

namespace vorn::test {

class ChosenConnectionServer : public VNKServerDevice {
public:
    using VNKServerDevice::VNKServerDevice;
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return descriptorToUse; }
    VNKConnectionDescriptorPtr descriptorToUse;
};

struct TokenSource : FakeContentSource {
    void transientTokenWithCompletionHandler(TokenCompletion completion) override {
        ++tokenRequests;
        if (completion) completion(token, token ? nullptr : platform::Error::make("TokenSource", 1));
    }
    std::optional<std::string> token = "transient-token-7";
    std::atomic<int> tokenRequests{0};
};

class CastServerTest : public ServerTest {
protected:
    std::shared_ptr<ChosenConnectionServer> chosenServer(VNKDeviceType type, VNKConnectionDescriptorPtr connection, int64_t attributes = 0,
                                                         const std::string& identifier = "srv-9") {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, "Attic", VNKDeviceKind::Server, type, attributes);
        auto server = std::make_shared<ChosenConnectionServer>(nullptr, descriptor, vn::make<VNKServerInfo>(infoManager_, descriptor));
        server->descriptorToUse = std::move(connection);
        return server;
    }
    std::shared_ptr<TokenSource> tokenSourceFor(std::shared_ptr<VNKServer> server) {
        auto source = std::make_shared<TokenSource>();
        source->type_ = VNKContentSourceTypeServer;
        source->server_ = std::move(server);
        return source;
    }
    // Runs the blocking step on a worker while the main loop answers what it waits for.
    template <class F>
    auto offMainThread(F step) {
        decltype(step()) result{};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = step();
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        worker.join();
        return result;
    }
};

}  // namespace vorn::test
