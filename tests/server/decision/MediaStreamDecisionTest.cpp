/*
 * Feeds small XML items and client profiles to the decision engine and checks what comes out for
 * each stream: copy, transcode, burn, ignore or unavailable, along with the target sizes, channels
 * and bitrates. A test joins stream elements into an item, hands it to runDecision with a profile,
 * and may pass a tweak that edits the request's settings first. It then reads the result through
 * the decided part, whose stream decisions follow the order of the streams in the XML. The tables
 * attach a label to their expectations so that a failing row names itself. The one state shared
 * between tests is a profile parsed once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/decision/MediaDecisionEngine.h"
#include "tests/server/decision/DecisionTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Plays mp4 unchanged; everything else is transcoded to mp4 with h264 up to 1920x1080.
const char* const kStreamProfileBody = R"(<DirectPlayProfiles>
    <VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
    <SubtitleProfile container="srt" codec="srt"/>
  </DirectPlayProfiles>
  <TranscodeTargets>
    <VideoProfile container="mp4" codec="h264" audioCodec="aac"/>
    <MusicProfile container="mp3" codec="mp3"/>
    <SubtitleProfile container="srt" codec="srt"/>
  </TranscodeTargets>
  <CodecProfiles>
    <VideoCodec name="h264"><Limitations>
      <UpperBound name="video.width" value="1920"/><UpperBound name="video.height" value="1080"/>
    </Limitations></VideoCodec>
  </CodecProfiles>)";

// The function-local static is parsed on the first call and the same pointer is handed out
// afterwards, so a test must not alter the profile behind it: the change would carry over into
// later tests of the same run.
ClientProfilePtr streamProfile() {
    static ClientProfilePtr p = readClientBody(kStreamProfileBody);
    return p;
}

// Builds an item with one media and one part by plain joining, without escaping. The container
// lands in a single-quoted attribute, so neither it nor the stream text may hold characters that
// would break the XML. Stream elements keep the order given, which the front() and back() lookups
// below rely on.
std::string movieOf(const std::string& container, const std::string& streams) {
    return "<Video type='movie' title='M'><Media id='1'><Part container='" + container + "'>" + streams + "</Part></Media></Video>";
}

// The size sits exactly on the upper bounds of the stream profile, so the stream is still within
// them, and it states no bitrate. A row that expects a transcode of this stream therefore has to
// bring its own cause.
const std::string kH264Stream = "<Stream id='1' streamType='1' codec='h264' width='1920' height='1080'/>";
const std::string kAacStream = "<Stream id='2' streamType='2' codec='aac' channels='2'/>";

// Streams decided in part order as "type:code".
std::vector<std::string> codes(const MediaPartDecisionInfo& part) {
    // A part played unchanged gives "1:-1" and "2:-1" for its video and audio, and a transcoded
    // audio stream gives "2:1". Comparing the whole list checks the number and order of the
    // decisions as well as their values.
    std::vector<std::string> out;
    for (const auto& d : part.streamDecisions) out.push_back(std::to_string(d->streamType) + ":" + std::to_string(d->decision));
    return out;
}

// None of the rows can be played unchanged, since the profile plays only mp4 directly and the
// items are mkv or avi. That leaves the question of whether the video is copied into the mp4
// target or encoded again.
TEST(MediaStreamDecisions, VideoIsCopiedOnlyWhenItCanBeCarriedSafely) {
    // An empty reason means the row does not check the log, not that nothing was logged. The tweak
    // changes the request for its own row only; an empty one leaves it alone.
    struct Case {
        const char* name;
        std::string element;
        Tweak tweak;
        int32_t video;
        std::string reason;
    } cases[] = {
        {"mkv remuxed into the target", movieOf("mkv", kH264Stream + kAacStream), {}, kStreamDecisionCopy, ""},
        {"avi h264 comes out broken",
         movieOf("avi", kH264Stream + kAacStream),
         {},
         kStreamDecisionTranscode,
         "avoiding unsafe remux of avi/h264"},
        {"rotated picture",
         movieOf("mkv", "<Stream streamType='1' codec='h264' width='1920' height='1080' orientation='6'/>" + kAacStream),
         {},
         kStreamDecisionTranscode,
         "avoiding video remux due to video orientation"},
        {"mirrored picture",
         movieOf("mkv", "<Stream streamType='1' codec='h264' width='1920' height='1080' orientation='2'/>" + kAacStream),
         {},
         kStreamDecisionTranscode,
         "avoiding video remux due to video orientation"},
        {"codec the target lacks",
         movieOf("mkv", "<Stream streamType='1' codec='hevc'/>" + kAacStream),
         {},
         kStreamDecisionTranscode,
         "no remuxable profile found, so video stream will be transcoded"},
        {"direct streaming disabled", movieOf("mkv", kH264Stream + kAacStream),
         [](DecisionRequest& r) { r.settings->directStream = false; }, kStreamDecisionTranscode,
         "Direct Streaming is disabled, so video stream will be transcoded"},
        {"over the codec's bounds",
         movieOf("mkv", "<Stream streamType='1' codec='h264' width='3840' height='2160'/>" + kAacStream),
         {},
         kStreamDecisionTranscode,
         ""},
        {"burned subtitle", movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='srt' selected='1'/>"),
         [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesBurn; }, kStreamDecisionTranscode,
         "avoiding video remux due to burned subtitle stream"},
        {"audio only", movieOf("mkv", kH264Stream + kAacStream), [](DecisionRequest& r) { r.audioOnly = true; }, kStreamDecisionIgnore, ""},
    };
    // With direct streaming off the audio is transcoded too, though the target carries its codec.
    auto noDirectStream = runDecision(movieOf("mkv", kH264Stream + kAacStream), streamProfile(),
                                      [](DecisionRequest& r) { r.settings->directStream = false; });
    // Checked with ASSERT because the next line follows the audio pointer; a null there has to end
    // the test rather than crash the whole run.
    ASSERT_TRUE(noDirectStream->result && noDirectStream->part().audioDecision);
    EXPECT_EQ(noDirectStream->part().audioDecision->decision, kStreamDecisionTranscode);
    for (const Case& c : cases) {
        auto d = runDecision(c.element, streamProfile(), c.tweak);
        ASSERT_TRUE(d->result) << c.name;
        ASSERT_TRUE(d->part().transcode) << c.name;
        // Each row lists its video element first, so the front decision is the video's. A new row
        // has to keep that order.
        const auto& video = d->part().streamDecisions.front();
        EXPECT_EQ(video->decision, c.video) << c.name;
        // With audio only, the video keeps an entry in the stream list but is not selected as the
        // part's video. In the other rows both places must hold the very same object, as the
        // comparison is between pointers and not between contents.
        if (c.video != kStreamDecisionIgnore) {
            ASSERT_TRUE(video->targetProfile) << c.name;
            EXPECT_EQ(video->targetProfile->container, "mp4") << c.name;
            EXPECT_EQ(d->part().videoDecision, video) << c.name;
        } else {
            EXPECT_FALSE(d->part().videoDecision) << c.name;
        }
        // The text has to match a logged reason in full, but other reasons may stand before or
        // after it.
        if (!c.reason.empty()) {
            const auto reasons = d->reasons();
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), c.reason), reasons.end()) << c.name;
        }
    }
}

// The source codec dts is in none of the target lists, so the audio has to be encoded again and
// the engine must pick one of the listed codecs.
TEST(MediaStreamDecisions, AudioFallbackKeepsTheMostChannels) {
    // The profile has a single mkv target and no direct-play entries or codec bounds, so the codec
    // list is the one thing that differs between profiles.
    auto targets = [](const std::string& codecs) {
        return readClientBody("<TranscodeTargets><VideoProfile container='mkv' codec='h264' audioCodec='" + codecs +
                              "'/></TranscodeTargets>");
    };
    // The source channels are text because they go into the XML as they are; the last check turns
    // them back into a number. With "mp3,aac,ac3" and 6 channels, aac is chosen although mp3 comes
    // first, because mp3 would leave 2. With "mp3,aac" and 2 channels aac is chosen again, so the
    // order of the list alone does not decide.
    struct Case {
        std::string codecs;
        std::string channels;
        std::string chosen;
        int32_t targetChannels;
    } cases[] = {
        {"mp3,aac,ac3", "6", "aac", 6}, {"aac,mp3", "2", "aac", 2}, {"mp3,aac", "2", "aac", 2},
        {"mp3", "6", "mp3", 2},         {"mp3,ac3", "6", "ac3", 6},
    };
    for (const Case& c : cases) {
        auto d = runDecision(movieOf("avi", kH264Stream + "<Stream streamType='2' codec='dts' channels='" + c.channels + "'/>"),
                             targets(c.codecs));
        ASSERT_TRUE(d->result) << c.codecs;
        const auto& audio = d->part().audioDecision;
        ASSERT_TRUE(audio && audio->targetProfile) << c.codecs;
        EXPECT_EQ(audio->decision, kStreamDecisionTranscode) << c.codecs;
        EXPECT_EQ(audio->targetProfile->audioCodec, c.chosen) << c.codecs;
        EXPECT_EQ(audio->channels, c.targetChannels) << c.codecs;
        // The flag must be set exactly when channels are lost: mp3 from 6 channels gives 2 < 6 and
        // sets it, while ac3 from 6 keeps 6 and leaves it at zero.
        EXPECT_EQ(audio->channelsLimited != 0, c.targetChannels < std::stoi(c.channels)) << c.codecs;
    }
}

TEST(MediaStreamDecisions, SubtitlesAreEmbeddedSentBesideBurnedOrUnavailable) {
    // The static context decides on subtitles nobody selected. The two rows that use it have no
    // selected attribute and still expect an answer, while the last row has the same srt stream
    // without this tweak and expects it to be ignored.
    auto staticAll = [](DecisionRequest& r) {
        r.context = kContextStatic;
        r.settings->dpss = true;
    };
    // Both the decision and the location are checked in each row. Ignored, burned and unavailable
    // subtitles are expected to report kSubtitleEmbedded, so that value alone does not mean the
    // client receives the subtitle inside the file.
    struct Case {
        const char* name;
        std::string element;
        Tweak tweak;
        int32_t decision;
        int32_t location;
    } cases[] = {
        {"sidecar text beside a file played unchanged",
         movieOf("mp4", kH264Stream + kAacStream + "<Stream streamType='3' codec='srt' selected='1'/>"),
         {},
         kStreamDecisionCopy,
         kSubtitleSidecar},
        {"bitmap the target cannot carry", movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='pgs'/>"),
         staticAll, kStreamDecisionUnavailable, kSubtitleEmbedded},
        {"text extracted to a sidecar", movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='srt'/>"),
         staticAll, kStreamDecisionCopy, kSubtitleSidecar},
        {"mode none", movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='srt' selected='1'/>"),
         [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesNone; }, kStreamDecisionIgnore, kSubtitleEmbedded},
        {"burned", movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='srt' selected='1'/>"),
         [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesBurn; }, kStreamDecisionBurn, kSubtitleEmbedded},
        {"not selected while streaming",
         movieOf("mkv", kH264Stream + kAacStream + "<Stream streamType='3' index='2' codec='srt'/>"),
         {},
         kStreamDecisionIgnore,
         kSubtitleEmbedded},
    };
    for (const Case& c : cases) {
        auto d = runDecision(c.element, streamProfile(), c.tweak);
        ASSERT_TRUE(d->result) << c.name;
        // The subtitle is the last element in each row, so its decision is the last in the list.
        // The stream type is checked first, since otherwise a missing subtitle decision would let
        // the audio's be compared instead.
        const auto& subtitle = d->part().streamDecisions.back();
        EXPECT_EQ(subtitle->streamType, 3) << c.name;
        EXPECT_EQ(subtitle->decision, c.decision) << c.name;
        EXPECT_EQ(subtitle->location, c.location) << c.name;
    }
}

// Container, codecs and size all fit the direct-play profile, so nothing is converted. The part
// must still report the source's own size, bitrate and channels, here 1280x720, 3000 and 2.
TEST(MediaStreamDecisions, PartPlayedUnchangedStillGetsItsNumbers) {
    auto d = runDecision(movieOf("mp4", "<Stream streamType='1' codec='h264' width='1280' height='720' bitrate='3000'/>" + kAacStream),
                         streamProfile());
    ASSERT_TRUE(d->result);
    EXPECT_FALSE(d->part().transcode);
    EXPECT_EQ(codes(d->part()), (std::vector<std::string>{"1:-1", "2:-1"}));
    const auto& video = *d->part().videoDecision;
    EXPECT_EQ(video.resolution.text(), "1280x720");
    EXPECT_EQ(video.bitrate, 3000);
    EXPECT_EQ(d->part().audioDecision->channels, 2);
}

// The bitrate 2147483647 is the largest int32_t and stands for no limit: it is expected where the
// source states no bitrate and the client sets no maximum. Sizes start from the profile's
// 1920x1080 bound. An aspect ratio of 2.35 gives 1920 / 2.35, about 817, and an even 818.
// Orientations 6 and 8 swap the sides of the box.
TEST(MediaStreamDecisions, VideoTargetNumbers) {
    // For hevc, 8000 x 4.5 gives 36000, and going from 3840x2160 to 1920x1080 leaves a quarter of
    // the pixels, so 9000. The h264 rows at an unchanged size go from 5000 to 7500 with 8 bits and
    // to 15000 with 10. They switch direct streaming off because the video could otherwise be
    // copied, and a copy has no transcode target to check.
    struct Case {
        const char* name;
        std::string stream;
        Tweak tweak;
        std::string resolution;
        int32_t bitrate;
        std::vector<std::string> debug;
    } cases[] = {
        {"box narrowed to the aspect ratio",
         "codec='h264' width='3840' height='2160' aspectRatio='2.35'",
         {},
         "1920x818",
         2147483647,
         {"MDE: computed resolution bounding box of 1920x818."}},
        {"hevc fudge and resolution reduction",
         "codec='hevc' width='3840' height='2160' bitrate='8000'",
         {},
         "1920x1080",
         9000,
         {"Scaled up video bitrate to 36000Kbps based on 4.500000x fudge factor.",
          "Scaled maximum bitrate for resolution reduction to 9000Kbps."}},
        {"deep colour",
         "codec='h264' width='1920' height='1080' bitDepth='10' bitrate='5000'",
         [](DecisionRequest& r) { r.settings->directStream = false; },
         "1920x1080",
         15000,
         {}},
        {"plain h264",
         "codec='h264' width='1920' height='1080' bitDepth='8' bitrate='5000'",
         [](DecisionRequest& r) { r.settings->directStream = false; },
         "1920x1080",
         7500,
         {}},
        {"rotated box", "codec='h264' width='1920' height='1080' orientation='6'", {}, "1080x1920", 2147483647, {}},
        {"box rotated the other way", "codec='h264' width='1920' height='1080' orientation='8'", {}, "1080x1920", 2147483647, {}},
        {"client maximum without source bitrate (the bound is required, so it holds without a source size)",
         "codec='hevc'",
         [](DecisionRequest& r) { r.settings->maxVideoBitrate = 4000; },
         "1920x1080",
         4000,
         {"Clipped max bitrate to 4000Kbps based on client-requested limit"}},
        {"requested resolution",
         "codec='hevc' width='1920' height='1080'",
         [](DecisionRequest& r) {
             // The source already fits the profile's bound of 1920x1080, so only this request can
             // account for the smaller box.
             r.settings->videoResolution = {1280, 720};
         },
         "1280x720",
         2147483647,
         {}},
    };
    for (const Case& c : cases) {
        auto d = runDecision(movieOf("mkv", "<Stream streamType='1' " + c.stream + "/>" + kAacStream), streamProfile(), c.tweak);
        ASSERT_TRUE(d->result) << c.name;
        const auto& video = *d->part().videoDecision;
        EXPECT_EQ(video.decision, kStreamDecisionTranscode) << c.name;
        EXPECT_EQ(video.resolution.text(), c.resolution) << c.name;
        EXPECT_EQ(video.bitrate, c.bitrate) << c.name;
        // Each line has to be logged exactly once, so a step that ran twice would fail here even
        // if the final numbers came out right.
        for (const std::string& line : c.debug) EXPECT_EQ(d->log.count(line), 1) << c.name << ": " << line;
    }
    // Without a size to fit, the client's maximum bitrate still bounds the transcode.
    const ClientProfilePtr unbounded =
        readClientBody("<TranscodeTargets><VideoProfile container='mkv' codec='h264' audioCodec='aac'/></TranscodeTargets>");
    ASSERT_TRUE(unbounded);
    // This profile has no codec bounds and the stream states no size, so there is nothing to
    // derive a box from. The resolution has to stay unset while the bitrate limit still applies.
    auto sizeless = runDecision(movieOf("avi", "<Stream streamType='1' codec='hevc'/>" + kAacStream), unbounded,
                                [](DecisionRequest& r) { r.settings->maxVideoBitrate = 4000; });
    ASSERT_TRUE(sizeless->result && sizeless->part().videoDecision);
    EXPECT_FALSE(sizeless->part().videoDecision->resolution.isSet());
    EXPECT_EQ(sizeless->part().videoDecision->bitrate, 4000);
}

// Without bounds of its own the box is the client's requested size, which may be the largest
// there is; fitting it to the picture must not wrap a side round to a negative one.
TEST(MediaStreamDecisions, LargestRequestedBoxFitsThePictureWithoutWrapping) {
    const ClientProfilePtr unbounded = readClientBody(R"(<DirectPlayProfiles>
    <VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
  </DirectPlayProfiles>
  <TranscodeTargets><VideoProfile container="mp4" codec="h264" audioCodec="aac"/></TranscodeTargets>)");
    // The ratios are wider than a square, square, and taller than one, so the side that has to
    // shrink changes. At 0.5, dividing the width by the ratio would give 4294967294, which an
    // int32_t cannot hold; the width has to be reduced instead.
    for (const char* aspect : {"1.78", "1", "0.5"}) {
        auto d = runDecision(
            movieOf("mkv", "<Stream streamType='1' codec='hevc' width='1280' aspectRatio='" + std::string(aspect) + "'/>" + kAacStream),
            unbounded, [](DecisionRequest& r) {
                r.settings->videoResolution = {2147483647, 2147483647};
            });
        ASSERT_TRUE(d->result) << aspect;
        const Resolution& box = d->part().videoDecision->resolution;
        EXPECT_TRUE(box.isSet()) << aspect << ": " << box.width << "x" << box.height;
        // The requested side 2147483647 is odd. Rounding it up to an even number would pass the
        // int32_t limit, so an even result here also shows that the rounding went down.
        EXPECT_EQ(box.width % 2, 0) << aspect;
        EXPECT_EQ(box.height % 2, 0) << aspect;
    }
}

// The source's size and bitrate come from its file or another server's answer: scaling the
// bitrate down to the box must not overflow on the largest of them and come out as a smaller one.
TEST(MediaStreamDecisions, LargestSourceBitrateScalesWithoutWrapping) {
    const ClientProfilePtr unbounded = readClientBody(R"(<DirectPlayProfiles>
    <VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
  </DirectPlayProfiles>
  <TranscodeTargets><VideoProfile container="mp4" codec="h264" audioCodec="aac"/></TranscodeTargets>)");
    // The boxes in the first two rows are one pixel smaller on each side, so a reduction does take
    // place. With the 4.5 factor seen for hevc above, the scaled bitrate is still far over the
    // int32_t limit and is held at 2147483647. The last row is the ordinary case, 8000 x 4.5 / 4 =
    // 9000, and guards against a cap that is applied too eagerly.
    struct Case {
        const char* stream;
        Resolution box;
        int32_t bitrate;
    } const cases[] = {
        {"width='65535' height='65535' bitrate='2147483647'", {65534, 65534}, 2147483647},
        {"width='2147483647' height='2147483647' bitrate='2147483647'", {2147483646, 2147483646}, 2147483647},
        {"width='3840' height='2160' bitrate='8000'", {1920, 1080}, 9000},
    };
    for (const Case& c : cases) {
        auto d = runDecision(movieOf("mkv", "<Stream streamType='1' codec='hevc' " + std::string(c.stream) + "/>" + kAacStream), unbounded,
                             [&](DecisionRequest& r) { r.settings->videoResolution = c.box; });
        ASSERT_TRUE(d->result) << c.stream;
        EXPECT_EQ(d->part().videoDecision->bitrate, c.bitrate) << c.stream;
    }
}

TEST(MediaStreamDecisions, TrackTargetsAndRanking) {
    // Flac has no direct-play entry, so the track goes to the profile's mp3 music target. The
    // bitrate asked for in the settings becomes the bitrate of the audio decision.
    auto track = runDecision(
        "<Track title='M'><Media id='1'><Part container='flac'><Stream streamType='2' codec='flac' channels='2'/></Part></Media></Track>",
        streamProfile(), [](DecisionRequest& r) { r.settings->musicBitrate = 320; });
    ASSERT_TRUE(track->result);
    EXPECT_TRUE(track->part().transcode);
    EXPECT_EQ(track->part().audioDecision->bitrate, 320);
    EXPECT_EQ(track->part().audioDecision->targetProfile->audioCodec, "mp3");

    // Two versions equal in everything but their channels: the richer sound wins in either order.
    const std::string stereo =
        "<Media id='2'><Part container='mp4'>" + kH264Stream + "<Stream streamType='2' codec='aac' channels='2'/></Part></Media>";
    // Each id equals the channel count of its version, so the expected "6" names the surround one.
    // Both versions match the direct-play entry, which leaves the channels as the difference to
    // rank by.
    const std::string surround =
        "<Media id='6'><Part container='mp4'>" + kH264Stream + "<Stream streamType='2' codec='aac' channels='6'/></Part></Media>";
    for (const std::string& media : {stereo + surround, surround + stereo}) {
        auto d = runDecision("<Video type='movie' title='M'>" + media + "</Video>", streamProfile());
        ASSERT_TRUE(d->result);
        EXPECT_EQ(d->chosen().media->getPropertyOr("id", ""), "6");
    }
}

TEST(MediaStreamDecisions, MusicIntoAVideoContainerGetsAMadeUpPicture) {
    // The lower bound is odd on purpose: encoders need even sides.
    const ClientProfilePtr profile = readClientBody(R"(<TranscodeTargets>
      <MusicProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
    </TranscodeTargets>
    <CodecProfiles>
      <VideoCodec name="h264"><Limitations><LowerBound name="video.width" value="33"/></Limitations></VideoCodec>
    </CodecProfiles>)");
    ASSERT_TRUE(profile);
    const std::string track =
        "<Track title='M'><Media id='1'><Part container='flac'><Stream streamType='2' codec='flac' channels='2'/></Part></Media></Track>";
    struct Case {
        const char* label;
        Resolution requested;
        bool audioOnly;
        int width;
        int height;
    };
    // The profile bounds only the width, so 33 becomes the even 34 and the height stays at 16. A
    // requested 641 likewise goes up to 642. At 2147483647 there is no higher even int32_t, so
    // that one goes down to 2147483646.
    const Case cases[] = {
        {"bounds raise the default", {}, false, 34, 16},
        {"the requested size wins", {641, 480}, false, 642, 480},
        {"the largest odd size rounds down to stay even", {2147483647, 2147483647}, false, 2147483646, 2147483646},
        {"audio only keeps it out of the selected decisions", {}, true, 34, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto d = runDecision(track, profile, [&c](DecisionRequest& r) {
            r.settings->videoResolution = c.requested;
            r.audioOnly = c.audioOnly;
        });
        ASSERT_TRUE(d->result);
        ASSERT_TRUE(d->part().transcode);
        // The made-up video comes after the source's audio, although video leads in the movie
        // items above. Code that takes the first decision for the video would find the audio here.
        EXPECT_EQ(codes(d->part()), (std::vector<std::string>{"2:1", "1:1"}));
        const MediaStreamDecisionInfo& video = *d->part().streamDecisions.back();
        EXPECT_FALSE(video.stream);
        EXPECT_EQ(video.quality, -1000);
        EXPECT_EQ(video.targetProfile->videoCodec, "h264");
        EXPECT_EQ(video.resolution.width, c.width);
        EXPECT_EQ(video.resolution.height, c.height);
        // Compares addresses: the selected video must be the same object as the last entry in the
        // list. With audio only nothing is selected, yet the made-up picture is still listed with
        // its size.
        EXPECT_EQ(d->part().videoDecision.get(), c.audioOnly ? nullptr : &video);
    }

    // A music target without a picture codec makes nothing up.
    auto plain = runDecision(track, streamProfile());
    ASSERT_TRUE(plain->result);
    EXPECT_EQ(codes(plain->part()), (std::vector<std::string>{"2:1"}));
    EXPECT_FALSE(plain->part().videoDecision);
}

// Of versions the client receives transcoded, the one whose video is copied wins, then the larger
// picture, then the higher bitrate; each preferred version comes second so item order cannot choose it.
TEST(MediaStreamDecisions, OfTranscodedVersionsTheCopiedThenLargerThenRicherVideoWins) {
    auto version = [](const char* id, const std::string& video) {
        return std::string("<Media id='") + id + "'><Part container='mkv'><Stream streamType='1' " + video + "/>" + kAacStream +
               "</Part></Media>";
    };
    // Within a row the two versions differ in one respect only: codec, then size, then bitrate. A
    // new row should keep to that, or a pass would not show which rule picked the winner.
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"copied over transcoded", version("1", "codec='hevc' width='1920' height='1080' bitrate='5000'"),
         version("2", "codec='h264' width='1920' height='1080' bitrate='5000'")},
        {"larger picture", version("1", "codec='h264' width='1280' height='720' bitrate='4000'"),
         version("2", "codec='h264' width='1920' height='1080' bitrate='4000'")},
        {"higher bitrate", version("1", "codec='h264' width='1920' height='1080' bitrate='4000'"),
         version("2", "codec='h264' width='1920' height='1080' bitrate='8000'")},
    };
    for (const Case& c : cases) {
        auto d = runDecision("<Video type='movie' title='M'>" + c.first + c.second + "</Video>", streamProfile());
        ASSERT_TRUE(d->result) << c.name;
        // The mkv container has no direct-play entry, so both versions need converting and the
        // ranking is between transcoded ones, even where the video itself is copied.
        EXPECT_TRUE(d->part().transcode) << c.name;
        EXPECT_EQ(d->chosen().media->getPropertyOr("id", ""), "2") << c.name;
    }
}

}  // namespace
}  // namespace vorn::test
