#include <gtest/gtest.h>

#include "server/http/ClientCapabilities.h"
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
