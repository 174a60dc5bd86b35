#pragma once
// The real embedded server program on a free loopback port over the fixture library, reached by
// the kit through a standard server device whose libraries are known before a test starts.

#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKURIGenerator.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/LibraryServer.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

// The app reaches its embedded server through the kit's local web server, which names the
// signed-in account; the kit here talks to the server straight, so its requests act for no
// account (0). The fixture's playlists move to that account so that the kit sees them as its own.
inline void giveFixturePlaylistsToTheKitsAccount(const std::string& libraryFile) {
    sqlite3* db = LibraryFixture::openWaitingForLocks(libraryFile);
    const int rc = sqlite3_exec(db,
                                "update metadata_item_accounts set account_id=0 where metadata_item_id in "
                                "(select id from metadata_items where metadata_type in (15,16))",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

class LibraryEndToEnd : public ServerTest {
protected:
    LibraryEndToEnd() : LibraryEndToEnd(LibraryScale::Small) {}
    // A library of another shape, for a test that needs more of one kind than the mixed one has.
    template <typename Shape>
    explicit LibraryEndToEnd(const Shape& shape) : server_{VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_, shape} {}
    // The mixed library on a program that finds these preferences stored when it starts.
    explicit LibraryEndToEnd(const std::map<std::string, std::string>& preferences)
        : server_{VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_, LibraryScale::Small, preferences} {}

    void SetUp() override {
        ASSERT_TRUE(server_.waitUntilStarted());
        const std::string identifier = XmlAnswer(server_.get("/").body).value("/MediaContainer/@machineIdentifier");
        sources_->tokens[identifier] = "server-token-1";
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        serverDevice_ = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(serverDevice_);
        serverDevice_->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", port_, false));
        servers_.push_back(serverDevice_);
        source_ = serverDevice_->defaultContentSource();
        bool refreshed = false;
        libraries_->refreshLibrariesForContentSource(source_, [&](auto&&, auto&&) { refreshed = true; });
        ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
    }
    void TearDown() override {
        source_.reset();
        serverDevice_.reset();
        servers_.clear();
    }

    std::shared_ptr<VNKContainer> list(const std::string& path) {
        ContainerAnswer answer;
        source_->containerWithPathCompletionHandler(path, collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << path;
        return answer.container;
    }
    std::vector<VNKMetadataPtr> items(const std::string& path) {
        auto container = list(path);
        return container ? container->childrenOfKind<VNKMetadata>() : std::vector<VNKMetadataPtr>();
    }

    int port_ = closedPort();
    LibraryServer server_;
    std::shared_ptr<VNKServerDevice> serverDevice_;
    std::shared_ptr<VNKServerContentSource> source_;
    std::shared_ptr<VNKLibraryManager> libraries_ = vn::make<VNKLibraryManager>();
    std::shared_ptr<VNKURIGenerator> uris_ = vn::make<VNKURIGenerator>(libraries_);
};

}  // namespace vorn::test
