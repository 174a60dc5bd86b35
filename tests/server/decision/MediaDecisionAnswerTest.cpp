/*
 * Runs small XML items through the decision engine, builds the answer the client would get, and
 * checks it as text. answer() carries the whole path: decide, cut the streams that are not played,
 * wrap item and result in a container, serialize, then parse the XML again so that describe() can
 * flatten it. The lines come in document order, so tests reach them by position: 0 is the item, 1
 * its media, 2 the part, and the streams follow. The last two tests assemble a container
 * themselves to look at attribute handling alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/decision/MediaDecisionAnswer.h"
#include "server/decision/MediaDecisionItemMediaObject.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/decision/DecisionTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// The mkv, flac and mpeg2 sources below match no direct-play row, so they end as transcodes, while
// mp4 with h264 and aac plays unchanged. The srt subtitle target is what lets a subtitle travel as
// a sidecar next to a transcoded video.
const char* const kAnswerProfileBody = R"(<DirectPlayProfiles>
    <VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
    <MusicProfile container="mp3" codec="mp3"/>
  </DirectPlayProfiles>
  <TranscodeTargets>
    <VideoProfile container="mp4" codec="h264" audioCodec="aac"/>
    <MusicProfile container="mp3" codec="mp3"/>
    <SubtitleProfile container="srt" codec="srt"/>
  </TranscodeTargets>
  <CodecProfiles>
    <VideoCodec name="h264"><Limitations><UpperBound name="video.width" value="1920"/></Limitations></VideoCodec>
  </CodecProfiles>)";

// Parsed on the first call and shared by every test after it, so a test must not change the
// profile it gets.
ClientProfilePtr answerProfile() {
    static ClientProfilePtr p = readClientBody(kAnswerProfileBody);
    return p;
}

// Every element below the answer's root, one line each: name and attributes in written order.
void describe(const XmlNode& node, std::vector<std::string>& out) {
    // Depth first, a parent before its children. The root is skipped because only its children are
    // visited, so the container's own attributes never show up in the lines.
    for (const XmlNodePtr& child : node.getChildElements()) {
        std::string line = xmlElementName(*child);
        for (const auto& [name, value] : xmlAttributes(*child)) line += " " + name + "=" + value;
        out.push_back(line);
        describe(*child, out);
    }
}

// When the engine gives no decision, only the decision member is filled; xml and lines stay empty.
// Tests therefore assert on the result before they read a line.
struct Answer {
    std::unique_ptr<Decision> decision;
    std::string xml;
    std::vector<std::string> lines;
};

Answer answer(const std::string& element, const Tweak& tweak = {}, bool cut = true) {
    Answer a;
    a.decision = runDecision(element, answerProfile(), tweak);
    if (!a.decision->result) return a;
    // Works on the parsed item and the result in place, so it has to come before the media object
    // is built from those two. Any context other than streaming keeps its streams.
    if (cut && a.decision->result->context == kContextStreaming) keepPlayedStreams(*a.decision->parsed.item, *a.decision->result);
    auto container = buildDecisionContainer(*a.decision->parsed.container);
    container->addChild(std::make_shared<MediaDecisionVornItemMediaObject>(a.decision->parsed.item, a.decision->result));
    a.xml = serializeToString(container, kFormatXml);
    // Reading the serialized text back means the tests see what a client would parse, escaping and
    // attribute order included, and not the objects in memory.
    XmlDocument document(a.xml, false);
    if (document.getRootNode()) describe(*document.getRootNode(), a.lines);
    return a;
}

// Stream 12 is unselected audio and should vanish from a streaming answer. The nested Child, the
// Package and attributes such as userAgent, postURL and file are there to prove that they are left
// out of it.
const std::string kMovie =
    "<Video type='movie' title='M' duration='60000'>"
    "<Media id='1' container='mkv' bitrate='9000' duration='60000' indirect='0' userAgent='x' postURL='y'>"
    "<Part id='5' key='/library/parts/5' file='/m.mkv' container='mkv' size='100' duration='60000'>"
    "<Stream id='10' streamType='1' codec='h264' width='3840' height='2160' frameRate='23.976' bitrate='8000'/>"
    "<Stream id='11' streamType='2' codec='aac' channels='6' selected='1'/>"
    "<Stream id='12' streamType='2' codec='mp3' channels='2'/>"
    "<Stream id='13' streamType='3' index='3' codec='srt' language='English' languageCode='eng' selected='1'/>"
    "</Part></Media><Genre tag='Drama'><Child/></Genre><Package id='1'/></Video>";

// The media and part bitrate is the sum of the two played streams: 3000 for the video plus 768 for
// the copied audio gives 3768. The frame rate 23.976 comes back as 23.975999999999999 because it
// passes through a floating-point number. Attribute order is part of the comparison.
TEST(MediaDecisionAnswer, TranscodedPartIsDescribedAsTheClientReceivesIt) {
    Answer a = answer(kMovie);
    ASSERT_TRUE(a.decision->result);
    // The 3840-wide source is over the client's bound: scaled down, with its bitrate scaled alike.
    EXPECT_EQ(
        a.lines,
        (std::vector<std::string>{
            "Video duration=60000 title=M type=movie",
            "Media id=1 audioChannels=6 audioCodec=aac bitrate=3768 container=mp4 duration=60000 height=1080 optimizedForStreaming=1 "
            "videoCodec=h264 videoFrameRate=24p videoResolution=1080p width=1920 selected=1",
            "Part id=5 bitrate=3768 container=mp4 duration=60000 height=1080 optimizedForStreaming=1 width=1920 decision=transcode "
            "selected=1",
            "Stream bitrate=3000 codec=h264 frameRate=23.975999999999999 height=1080 streamType=1 width=1920 id=10 decision=transcode",
            "Stream bitrate=768 bitrateMode=cbr channels=6 codec=aac streamType=2 id=11 selected=1 decision=copy",
            "Stream codec=srt format=srt language=English languageCode=eng streamType=3 id=13 selected=1 decision=copy "
            "location=sidecar",
            "Genre tag=Drama",
        }))
        << a.xml;
}

// Without a source bitrate the video's own bound is "unbounded"; added to the audio's it is no
// bitrate a client could read.
TEST(MediaDecisionAnswer, AnUnboundedVideoBitrateGivesTheMediaNoBitrate) {
    Answer a = answer(
        "<Video type='movie' title='M'><Media id='1' container='mkv'><Part id='5' container='mkv'>"
        "<Stream id='10' streamType='1' codec='mpeg2' width='1280' height='720'/><Stream id='11' streamType='2' codec='dts'/>"
        "</Part></Media></Video>");
    ASSERT_TRUE(a.decision->result);
    // Checks the premise first: this is the largest signed 32-bit value, so adding any audio
    // bitrate to it would overflow.
    ASSERT_EQ(a.decision->part().videoDecision->bitrate, 2147483647);
    ASSERT_GE(a.lines.size(), 3u) << a.xml;
    EXPECT_EQ(a.lines[1].find("bitrate="), std::string::npos) << a.lines[1];
    EXPECT_EQ(a.lines[2].find("bitrate="), std::string::npos) << a.lines[2];
}

// A quality far below 0 gives the audio a bitrate below 0, which its stream leaves out: the
// media and the part are the video's bitrate alone, not less than it.
TEST(MediaDecisionAnswer, AnAudioBitrateBelowZeroTakesNothingOffTheMediaBitrate) {
    Answer a = answer(kMovie, [](DecisionRequest& r) { r.settings->videoQuality = -100; });
    ASSERT_TRUE(a.decision->result);
    // Without a negative audio bitrate the checks below would prove nothing, so the test stops
    // here if the setting no longer produces one.
    ASSERT_LT(a.decision->part().audioDecision->bitrate, 0);
    ASSERT_GE(a.lines.size(), 5u) << a.xml;
    EXPECT_NE(a.lines[1].find(" bitrate=3000 "), std::string::npos) << a.lines[1];
    EXPECT_NE(a.lines[2].find(" bitrate=3000 "), std::string::npos) << a.lines[2];
    EXPECT_EQ(a.lines[4].find("bitrate="), std::string::npos) << a.lines[4];
}

TEST(MediaDecisionAnswer, StaticContextKeepsEveryStream) {
    Answer a = answer(kMovie, [](DecisionRequest& r) {
        r.context = kContextStatic;
        r.settings->dpss = true;
    });
    ASSERT_TRUE(a.decision->result);
    std::vector<std::string> streams;
    // Keeps only stream lines, each from its id onwards. All four source streams, 10 to 13, must
    // be there, the unselected mp3 included. A stream line without an id would make substr throw.
    for (const std::string& line : a.lines)
        if (line.rfind("Stream", 0) == 0) streams.push_back(line.substr(line.find(" id=")));
    EXPECT_EQ(streams.size(), 4u) << a.xml;
}

// A part played unchanged keeps its source attributes, here in alphabetical order, and gains only
// the decision and the selected marks. No computed values such as audioChannels or videoResolution
// are added, and indirect and HTTPCookies are dropped.
TEST(MediaDecisionAnswer, DirectPlayKeepsTheSourceAttributes) {
    Answer a = answer(
        "<Video type='movie' title='M'><Media id='1' container='mp4' indirect='0' HTTPCookies='c'><Part id='5' key='/k' container='mp4'>"
        "<Stream id='10' streamType='1' codec='h264' width='1280'/><Stream id='11' streamType='2' codec='aac'/></Part></Media></Video>");
    ASSERT_TRUE(a.decision->result);
    EXPECT_EQ(a.lines, (std::vector<std::string>{"Video title=M type=movie", "Media container=mp4 id=1 selected=1",
                                                 "Part container=mp4 id=5 key=/k decision=directplay selected=1",
                                                 "Stream codec=h264 id=10 streamType=1 width=1280", "Stream codec=aac id=11 streamType=2"}))
        << a.xml;
}

// The png stream has the video type, yet a track's answer carries only the audio. With a single
// stream, its bitrate of 192 is also that of the media and the part.
TEST(MediaDecisionAnswer, MusicPartListsOnlyItsAudio) {
    Answer a = answer(
        "<Track title='M'><Media id='1' container='flac'><Part id='5' container='flac'>"
        "<Stream id='9' streamType='1' codec='png'/><Stream id='10' streamType='2' codec='flac' channels='2'/></Part></Media></Track>");
    ASSERT_TRUE(a.decision->result);
    EXPECT_EQ(a.lines,
              (std::vector<std::string>{"Track title=M", "Media id=1 audioChannels=2 audioCodec=mp3 bitrate=192 container=mp3 selected=1",
                                        "Part id=5 bitrate=192 container=mp3 decision=transcode selected=1",
                                        "Stream bitrate=192 bitrateMode=vbr channels=2 codec=mp3 streamType=2 id=10 decision=transcode"}))
        << a.xml;
}

TEST(MediaDecisionAnswer, OwnAttributesWinOnEveryElement) {
    Answer a = answer(
        "<Video type='movie' title='M' key='/k'><Media id='1' container='mp4'><Part key='/p' container='mp4'>"
        "<Stream streamType='1' codec='h264' key='/s'/></Part></Media><Location key='/l'/></Video>");
    ASSERT_TRUE(a.decision->result);
    // A second object over the same item and result, so that an attribute can be set on it before
    // it is serialized.
    auto object = std::make_shared<MediaDecisionVornItemMediaObject>(a.decision->parsed.item, a.decision->result);
    object->setAttribute("key", "own");
    auto container = std::make_shared<MediaContainer>();
    container->addChild(object);
    XmlDocument document(serializeToString(container, kFormatXml), false);
    ASSERT_TRUE(document.getRootNode());
    std::vector<std::string> lines;
    describe(*document.getRootNode(), lines);
    for (const std::string& line : lines) {
        // The object's own key must reach even the Media element, which had none. All keys in the
        // source start with a slash, so "key=/" finds any that survived.
        EXPECT_NE(line.find(" key=own"), std::string::npos) << line;
        EXPECT_EQ(line.find("key=/"), std::string::npos) << line;
    }
    // Video, Media, Part, Stream and Location make five; the count also keeps the loop above from
    // passing on an empty list.
    EXPECT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
}

// Size is left out although it is spelled with a capital, and KEY comes out as key, while
// librarySectionID keeps its mixed case.
TEST(MediaDecisionAnswer, ContainerAttributesAreCopiedLessTheSize) {
    auto source = std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:1/");
    source->setProperty("Size", "3");
    source->setProperty("KEY", "/a");
    source->setProperty("librarySectionID", "1");
    auto container = buildDecisionContainer(*source);
    EXPECT_EQ(container->attributes, (std::map<std::string, std::string>{{"key", "/a"}, {"librarySectionID", "1"}}));
}

}  // namespace
}  // namespace vorn::test
