#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "server/http/ClientCapabilities.h"
#include "server/http/ConfinedPath.h"
#include "server/http/HttpRequest.h"

using namespace vorn::server;

TEST(CapabilityString, SectionsDecodersAndPlayer) {
    std::set<std::string> protocols;
    std::vector<DecoderCapability> video, audio;
    std::map<std::string, std::string> player;
    parseCapabilityString(
        "protocols=a,,b;videoDecoders=h264{profile:high&resolution:1080&level:41},mpeg4;"
        "audioDecoders=aac{channels&bitrate:320:1};videoPlayer=p{mode:full};protocols;x=y=z;subtitles=srt",
        protocols, &video, &audio, &player);
    EXPECT_EQ(protocols, (std::set<std::string>{"a", "", "b"}));
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].codec, "h264");
    EXPECT_EQ(video[0].attributes.at("level"), "41");
    EXPECT_TRUE(video[1].attributes.empty());
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_TRUE(audio[0].attributes.empty());
    EXPECT_EQ(player.at("mode"), "full");

    HttpRequest request;
    request.headers = {{"X-Vorn-Client-Capabilities", "videoDecoders=h264"}};
    request.prepare(nullptr);
    request.parseClientCapabilities();
    request.parseClientCapabilities();
    EXPECT_EQ(request.clientVideoDecoders.size(), 1u);
}

TEST(StripSchemeAndHost, PathOfAbsoluteUrl) {
    EXPECT_EQ(stripSchemeAndHost("file:///a%20b+c"), "/a b+c");
    EXPECT_THROW(stripSchemeAndHost("http://x"), std::invalid_argument);
}

// A served folder holding a link to a folder beside it: no text of a request may reach the file there.
TEST(ResolveUnder, StaysInsideWhateverTheDotsAndLinks) {
    namespace fs = std::filesystem;
    std::string top = (fs::temp_directory_path() / "vorn-confined-XXXXXX").string();
    ASSERT_NE(mkdtemp(top.data()), nullptr);
    const std::string base = fs::canonical(top).string() + "/base";
    fs::create_directories(base + "/web");
    fs::create_directories(top + "/outside");
    std::ofstream(base + "/web/index.html") << "x";
    std::ofstream(top + "/outside/secret") << "x";
    fs::create_directory_symlink("../outside", base + "/out");
    // A sibling whose name begins with the base's is still outside it.
    fs::create_directories(base + "-twin");
    std::ofstream(base + "-twin/secret") << "x";
    fs::create_directory_symlink("../base-twin", base + "/twin");

    const struct {
        std::vector<std::string> parts;
        std::string expected;  // relative to base; "-" for a refusal
    } cases[] = {
        {{"web", "index.html"}, "web/index.html"},
        {{"web", "..", "web", "index.html"}, "web/index.html"},
        {{"missing", "..", "web", "index.html"}, "web/index.html"},
        {{"web", ".."}, ""},
        {{"out", "secret"}, "-"},
        {{"..", "outside", "secret"}, "-"},
        // A name that does not exist, then "..": the link must still be seen for what it is.
        {{"missing", "..", "out", "secret"}, "-"},
        {{"missing", ".", "..", "out"}, "-"},
        {{"missing", "deeper", "..", "..", "out", "secret"}, "-"},
        {{"missing", "..", "..", "outside", "secret"}, "-"},
        {{"twin", "secret"}, "-"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& part : c.parts) joined += (joined.empty() ? "" : "/") + part;
        const std::string expected = c.expected == "-" ? "" : c.expected.empty() ? base : base + "/" + c.expected;
        EXPECT_EQ(resolveUnder(base, c.parts), expected) << joined;
        EXPECT_EQ(resolveUnder(base, joined), expected) << joined;
    }
    fs::remove_all(top);
}
