#include <gtest/gtest.h>

#include "server/http/ClientCapabilities.h"
#include "server/http/HttpRequest.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"

using namespace vorn::server;

TEST(UrlDecode, EscapesPlusAndFailures) {
    std::string out;
    EXPECT_TRUE(urlDecode("a%20b+c", out, true));
    EXPECT_EQ(out, "a b c");
    EXPECT_TRUE(urlDecode("a%20b+c", out, false));
    EXPECT_EQ(out, "a b+c");
    EXPECT_TRUE(urlDecode("100%%", out, false));
    EXPECT_EQ(out, "100%");
    EXPECT_FALSE(urlDecode("ab%", out, false));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(urlDecode("ab%4", out, false));
    EXPECT_FALSE(urlDecode("ab%zz", out, false));
}

TEST(ParseUrlParameters, PiecesMustBeOneNameAndOneValue) {
    std::map<std::string, std::string> params{{"keep", "1"}};
    EXPECT_TRUE(parseUrlParameters("a=1&a=2&x=hello+world&n%61me=%7E&e=", params));
    EXPECT_EQ(params["a"], "2");
    EXPECT_EQ(params["x"], "hello world");
    EXPECT_EQ(params["name"], "~");
    EXPECT_EQ(params["e"], "");
    EXPECT_EQ(params["keep"], "1");
    for (const char* bad : {"a=1&&b=2", "a=1&", "&a=1", "a=b=c", "flag", ""}) {
        std::map<std::string, std::string> untouched;
        EXPECT_FALSE(parseUrlParameters(bad, untouched)) << bad;
        EXPECT_TRUE(untouched.empty()) << bad;
    }
    std::map<std::string, std::string> code;
    EXPECT_TRUE(parseUrlParameters("X-Vorn-Access-Code=a+b&o=a+b", code));
    EXPECT_EQ(code["X-Vorn-Access-Code"], "a+b");
    EXPECT_EQ(code["o"], "a b");
}

TEST(DecodeUriComponent, FixedEscapesInOrder) {
    EXPECT_EQ(decodeUriComponent("a%2Fb%3A%2fc%2525"), "a/b:%2fc%25");
    EXPECT_EQ(decodeUriComponent("x+y%41"), "x+y%41");
}

TEST(TextConversions, WholeTextOnly) {
    EXPECT_EQ(tryParseInt("+12", 0), 12);
    EXPECT_EQ(tryParseInt(" 12", 5), 5);
    EXPECT_EQ(tryParseInt("12a", 5), 5);
    EXPECT_EQ(tryParseInt("2147483648", 5), 5);
    double d = 0;
    EXPECT_TRUE(tryParseDouble("1.5e3", d));
    EXPECT_DOUBLE_EQ(d, 1500);
    EXPECT_FALSE(tryParseDouble("1.5e", d));
    EXPECT_FALSE(tryParseDouble("1 ", d));
    bool b = false;
    for (const char* yes : {"1", "0001", "+1"}) EXPECT_TRUE(tryParseBool(yes, b) && b) << yes;
    EXPECT_TRUE(tryParseBool("-0", b) && !b);
    for (const char* no : {"-1", "true", "yes", ""}) EXPECT_FALSE(tryParseBool(no, b)) << no;
}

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
