#include "kit/Foundation/DataAdditions.h"
#include "kit/servers/VNKLocalServer.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <filesystem>
#include <fstream>

using namespace vorn::test;

namespace {

class LocalServerTest : public ServerTest {
protected:
    std::shared_ptr<VNKLocalServer> makeLocalServer() {
        auto descriptor = VNKLocalServer::localServerDeviceDescriptorWithIdentifierName("phone-1", "Phone");
        auto info = vn::make<VNKServerInfo>(infoManager_, descriptor);
        return VNKLocalServer::create(controller, components_, {components_, components_, components_, components_, components_},
                                      descriptor, info);
    }
    static std::optional<std::string> header(const platform::foundation::Dictionary& headers, const std::string& name) {
        auto value = headers.objectForKey(name);
        const std::string* text = value.string();
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }
};

}  // namespace

// The embedded server is a server of this installation, reports no activities, may show channels,
// and answers searches with its identity; the update time is never set, so it is not sent.
TEST_F(LocalServerTest, IsAnEmbeddedServerThatAnswersDiscoveryWithItsIdentity) {
    auto server = makeLocalServer();
    EXPECT_EQ(server->descriptor()->kind(), VNKDeviceKind::Server);
    EXPECT_EQ(server->descriptor()->type(), VNKDeviceType::Embedded);
    EXPECT_EQ(server->activityManager(), nullptr);
    EXPECT_NE(server->connectionManager(), nullptr);
    EXPECT_TRUE(server->info()->objectForKeyedSubscript("allowsChannelAccess").boolValue());

    auto advertizer = VNKServiceAdvertizer::create("ServerService", 0, "127.0.0.1");
    auto headers = server->headersForServiceAdvertizer(*advertizer);
    EXPECT_EQ(headers.count(), 3u);
    EXPECT_EQ(header(headers, "Content-Type"), "vorn/media-server");
    EXPECT_EQ(header(headers, "Name"), "Phone");
    EXPECT_EQ(header(headers, "Resource-Identifier"), "phone-1");
    EXPECT_EQ(header(headers, "Updated-At"), std::nullopt);
    // On the wire as the date's own text, as the player's answers carry it.
    server->setUpdatedAt(1700000000.5);
    auto wire = vnk_HTTPHeadersStringValue(server->headersForServiceAdvertizer(*advertizer));
    EXPECT_NE(wire.find("Updated-At: 2023-11-14 22:13:20 +0000\r\n"), std::string::npos) << wire;
}

// A part URL maps to the synced copy "key.<extension>" in the part's folder ("key" alone for a URL
// without an extension, as the download of such a URL is stored), only when that file exists, and
// never outside the synced media folder.
TEST_F(LocalServerTest, PartURLsMapToTheirSyncedFiles) {
    std::string dir = root + "/support";
    std::filesystem::create_directories(dir + "/_Global/Sync/media_parts/42");
    std::ofstream(dir + "/_Global/Sync/media_parts/42/key.mp4") << "x";
    std::filesystem::create_directories(dir + "/_Global/Sync/media_parts/43");
    std::ofstream(dir + "/_Global/Sync/media_parts/43/key") << "x";
    std::filesystem::create_directories(dir + "/_Global/Sync/media_parts/secret");
    std::ofstream(dir + "/_Global/Sync/media_parts/secret/key.mp4") << "x";
    const std::optional<std::string> synced = "_Global/Sync/media_parts/42/key.mp4";
    struct Case {
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"/library/parts/42/1700000000/file.mp4", synced},
        {"/library/parts/42/file.mp4?download=1", synced},
        {"/library/parts/42/file.mkv", std::nullopt},  // no such copy
        {"/library/parts/7/file.mp4", std::nullopt},
        {"/library/metadata/42/file.mp4", std::nullopt},
        {"/library/parts/secret/file.mp4", std::nullopt},
        {"/library/parts/../42/file.mp4", std::nullopt},
        {"/library/parts/42/file.mp4/../../x", std::nullopt},
        {"", std::nullopt},
        {"/library/parts/43/1700000000/file", "_Global/Sync/media_parts/43/key"},
        {"/library/parts/43/file?download=1", "_Global/Sync/media_parts/43/key"},
        {"/library/parts/42/file", std::nullopt},  // its copy has an extension
    };
    for (const auto& c : cases) EXPECT_EQ(VNKLocalServer::localFilePathForURLStringInDirectory(c.url, dir), c.expected) << c.url;
}
