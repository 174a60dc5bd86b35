/*
 * Puts small XML items before the decision engine and checks which media is chosen, whether its
 * part plays unchanged or is transcoded, and what the log says about why. Items are glued together
 * from string helpers, a Tweak adjusts the request, and decide() passes both to runDecision with a
 * client profile. Tests then read the result and the captured log of the returned Decision.
 * Reasons and errors are compared word for word, so rewording an engine message breaks tests here.
 * Tests that need other bounds or targets than the shared profile read their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/decision/ClientProfileExtras.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/runtime/Log.h"
#include "tests/server/decision/DecisionTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// No target here carries a subtitle, neither inside the video nor as a file of its own. A selected
// subtitle that cannot be played directly therefore has no way to the client except being burned
// into the picture.
const char* const kTargets = R"(<TranscodeTargets>
    <VideoProfile container="mpegts" codec="h264" audioCodec="aac"/>
    <MusicProfile container="mp3" codec="mp3"/>
    <PhotoProfile container="jpeg"/>
  </TranscodeTargets>)";

// The two mkv rows differ only in the pgs subtitle, so mkv plays with pgs or with no subtitle, but
// not with srt or vobsub. The avi row takes mp3 audio only. The width bound applies to h264 and
// not to other video codecs.
const char* const kDirectPlay = R"(<DirectPlayProfiles>
    <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac"/>
    <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac" subtitleCodec="pgs"/>
    <VideoProfile container="avi" videoCodec="h264" audioCodec="mp3"/>
    <MusicProfile container="mp3" codec="mp3"/>
    <PhotoProfile container="jpeg"/>
  </DirectPlayProfiles>
  <CodecProfiles>
    <VideoCodec name="h264"><Limitations><UpperBound name="video.width" value="1920"/></Limitations></VideoCodec>
  </CodecProfiles>)";

// Read once and shared by all tests in this file. A test that needs a variation reads a new
// profile or derives one from this, and leaves the shared one as it is.
ClientProfilePtr standardProfile() {
    static ClientProfilePtr profile = readClientBody(std::string(kDirectPlay) + kTargets);
    return profile;
}

// The result in the returned Decision is null when the engine refuses the item, so check it before
// calling part() or chosen() on anything that may be refused.
std::unique_ptr<Decision> decide(const std::string& element, const Tweak& tweak = {}, ClientProfilePtr profile = standardProfile()) {
    return runDecision(element, profile, tweak);
}

std::string movie(const std::string& media) { return "<Video type='movie' title='M'>" + media + "</Video>"; }
// The extra attributes land on the Media element, not on the Part. An empty container gives
// container='', which the engine treats as unavailable.
std::string onePart(const std::string& container, const std::string& streams, const std::string& mediaAttributes = "") {
    return movie("<Media id='1' " + mediaAttributes + "><Part container='" + container + "'>" + streams + "</Part></Media>");
}

// The width sits exactly on the profile's bound of 1920, which still passes; 3840 in the tests
// below does not.
const std::string kH264 = "<Stream streamType='1' codec='h264' width='1920'/>";
const std::string kAac = "<Stream streamType='2' codec='aac'/>";

// An item's values are another server's text as its answer gave them: a number that does not
// read, or a kind the engine does not know, is named on one line.
TEST(MediaDecisionDirectPlay, UnreadableValuesWithLineBreaksAreLoggedOnOneLine) {
    // The character references become a real carriage return and line feed once the XML is parsed.
    // Typed as plain line breaks they would be turned into spaces inside an attribute, and the
    // test would check nothing.
    const std::string forged = "x&#13;&#10;ERROR forgedline";
    auto photos = decide("<Photo type='photo' title='M'><Media id='1'><Part container='jpeg' size='" + forged +
                         "'/></Media><Media id='2'><Part container='jpeg' size='" + forged + "'/></Media></Photo>");
    ParsedItem unknown("<Gadget type='" + forged + "'/>");
    // Lower bounds and not exact counts, so the engine may read and report the same value more
    // than once.
    EXPECT_GE(photos->log.countContainingOnOneLine("forgedline"), 3);
    auto video = decide(onePart("mkv", kH264 + "<Stream streamType='2' codec='dts' channels='" + forged + "'/>"));
    EXPECT_GE(video->log.countContainingOnOneLine("forgedline"), 1);
}

TEST(MediaDecisionDirectPlay, VideoPartsPlayUnchangedOnlyWhenTheProfileAllows) {
    // An empty reason means that only the transcode flag is checked. Many cases come in pairs that
    // differ in one setting, so a failure of just one of a pair points at that setting.
    struct Case {
        const char* name;
        std::string element;
        Tweak tweak;
        bool transcode;
        std::string reason;
    } cases[] = {
        {"supported", onePart("mkv", kH264 + kAac), {}, false, "DirectPlay"},
        {"video codec",
         onePart("mkv", "<Stream streamType='1' codec='hevc'/>" + kAac),
         {},
         true,
         "no direct play video profile exists for mkv/hevc"},
        {"audio codec",
         onePart("mkv", kH264 + "<Stream streamType='2' codec='dts'/>"),
         {},
         true,
         "no direct play video profile exists for mkv/h264/dts"},
        {"avi with h264 plays unchanged", onePart("avi", kH264 + "<Stream streamType='2' codec='mp3'/>"), {}, false, "DirectPlay"},
        {"no container", onePart("", kH264 + kAac), {}, true, "container is unavailable for analysis"},
        {"codec limitation", onePart("mkv", "<Stream streamType='1' codec='h264' width='3840'/>" + kAac), {}, true, ""},
        {"disabled", onePart("mkv", kH264 + kAac), [](DecisionRequest& r) { r.settings->directPlay = false; }, true,
         "Direct Play is disabled"},
        {"bitrate over the client's maximum", onePart("mkv", "<Stream streamType='1' codec='h264' width='1920' bitrate='8000'/>" + kAac),
         [](DecisionRequest& r) { r.settings->maxVideoBitrate = 4000; }, true, ""},
        {"client maximum ignored when the server can only remux",
         onePart("mkv", "<Stream streamType='1' codec='h264' width='1920' bitrate='8000'/>" + kAac),
         [](DecisionRequest& r) {
             // The bitrate of 8000 is over this maximum, as in the case before, which is
             // transcoded. Here the remux-only flag makes the engine pass over the limit.
             r.settings->maxVideoBitrate = 4000;
             r.canOnlyRemuxVideo = true;
         },
         false, "DirectPlay"},
        {"second audio stream selected",
         onePart("mkv", kH264 + kAac + "<Stream streamType='2' codec='aac' selected='1'/>"),
         {},
         true,
         "selected audio stream is not the first audio stream and direct play stream selection is not enabled"},
        {"second audio stream selected with stream selection",
         onePart("mkv", kH264 + kAac + "<Stream streamType='2' codec='aac' selected='1'/>"),
         [](DecisionRequest& r) { r.settings->dpss = true; }, false, "DirectPlay"},
        {"unsupported unselected audio tolerated while streaming",
         onePart("mkv", kH264 + "<Stream streamType='2' codec='aac' selected='1'/><Stream streamType='2' codec='dts'/>"),
         [](DecisionRequest& r) { r.settings->suias = true; }, false, "DirectPlay"},
        {"unsupported unselected audio refused in static context",
         onePart("mkv", kH264 + "<Stream streamType='2' codec='aac' selected='1'/><Stream streamType='2' codec='dts'/>"),
         [](DecisionRequest& r) {
             // The same item and the same setting as the case before, which plays. In the static
             // context the unselected dts stream counts again, and no row allows it.
             r.settings->suias = true;
             r.context = kContextStatic;
         },
         true, "no direct play video profile exists for mkv/h264/dts"},
        {"embedded subtitle left out while streaming", onePart("mkv", kH264 + kAac + "<Stream streamType='3' index='2' codec='srt'/>"),
         [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesNone; }, false, "DirectPlay"},
        {"embedded subtitle muxed out of a static copy", onePart("mkv", kH264 + kAac + "<Stream streamType='3' index='2' codec='srt'/>"),
         [](DecisionRequest& r) {
             // While streaming, an unwanted subtitle can simply be left out, as in the case
             // before. A static copy would carry it along in the file, so the file has to be
             // rewritten without it.
             r.settings->subtitles = kSubtitlesNone;
             r.context = kContextStatic;
         },
         true, "embedded subtitles must be muxed out of the video"},
        {"other protocol alone", onePart("mkv", kH264 + kAac, "protocol='hls'"), {}, false, "DirectPlay"},
        {"audio of an unknown codec", onePart("mkv", kH264 + "<Stream streamType='2'/>"), {}, true, "codec is unavailable for analysis"},
    };
    for (const Case& c : cases) {
        auto d = decide(c.element, c.tweak);
        ASSERT_TRUE(d->result) << c.name;
        EXPECT_EQ(d->part().transcode, c.transcode) << c.name;
        EXPECT_FALSE(d->part().burnSubtitles) << c.name;
        const auto reasons = d->reasons();
        if (!c.reason.empty()) {
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), c.reason), reasons.end()) << c.name;
        }
        // Checked in both directions: a part played unchanged must log this line, and a transcoded
        // one must not, whatever other reasons it gives.
        const bool playedLine = std::find(reasons.begin(), reasons.end(), "DirectPlay") != reasons.end();
        EXPECT_EQ(playedLine, !c.transcode) << c.name;
    }
}

// Files pass 4 GB and their sizes 32 bits: a client's size bound must still hold for them.
TEST(MediaDecisionDirectPlay, FileSizeBoundHoldsBeyondThirtyTwoBits) {
    // The sizes are picked to go wrong in 32 bits: 5000000000 cut to 32 bits is 705032704, which
    // would slip under the bound of 4294967295. A size equal to the bound passes. The last bound
    // does not fit even 64 bits, and it must not refuse a file of 5000000000.
    struct Case {
        const char* bound;
        const char* size;
        bool transcode;
    } cases[] = {
        {"2000000000", "3000000000", true}, {"2000000000", "1000", false},       {"4294967295", "5000000000", true},
        {"4294967295", "1000", false},      {"4294967295", "4294967295", false}, {"99999999999999999999", "5000000000", false},
    };
    for (const Case& c : cases) {
        std::vector<ClientProfileExtraDirectivePtr> directives;
        parseClientProfileExtras(
            std::string("add-limitation(scope=videoContainer&scopeName=mkv&type=upperBound&name=part.size&value=") + c.bound + ")",
            directives);
        ASSERT_EQ(directives.size(), 1u);
        // Each round derives its own profile from the shared one, so a bound from one case does
        // not carry over to the next.
        const ClientProfilePtr profile = applyClientProfileExtras(directives, *standardProfile());
        auto d = decide(movie("<Media id='1'><Part container='mkv' size='" + std::string(c.size) + "'>" + kH264 + kAac + "</Part></Media>"),
                        {}, profile);
        ASSERT_TRUE(d->result) << c.bound << " " << c.size;
        EXPECT_EQ(d->part().transcode, c.transcode) << c.bound << " " << c.size;
    }
}

TEST(MediaDecisionDirectPlay, ProtocolLineOnlyWhenDirectPlayIsDisabled) {
    for (bool enabled : {true, false}) {
        // The same hls media plays directly in the first round. Only with direct play switched off
        // must the protocol line appear, and then exactly once.
        auto d = decide(onePart("mkv", kH264 + kAac, "protocol='hls'"), [&](DecisionRequest& r) { r.settings->directPlay = enabled; });
        ASSERT_TRUE(d->result);
        EXPECT_EQ(d->log.count("MDE: M: media must be transcoded in order to use the http protocol"), enabled ? 0 : 1);
    }
}

TEST(MediaDecisionDirectPlay, WithoutTranscodeTargetEverythingPlaysUnchanged) {
    ClientProfilePtr noTargets = readClientBody(kDirectPlay);
    ASSERT_TRUE(noTargets);
    // No container, a video codec and an audio codec that no row allows: every direct-play check
    // would refuse this item. It still plays unchanged when there is nothing to transcode it to.
    const std::string hopeless = onePart("", "<Stream streamType='1' codec='hevc'/><Stream streamType='2' codec='dts'/>");
    auto d = decide(
        hopeless, [](DecisionRequest& r) { r.settings->directPlay = false; }, noTargets);
    ASSERT_TRUE(d->result);
    EXPECT_FALSE(d->part().transcode);
    // The whole list is compared, so no refusal may be logged before the engine settles on playing
    // the file.
    EXPECT_EQ(d->reasons(), (std::vector<std::string>{"Direct Playing due to no transcode profile", "selected media 0 / 1"}));

    // A target for another context does not count either.
    ClientProfilePtr staticOnly =
        readClientBody(std::string(kDirectPlay) + R"(<TranscodeTargets><VideoProfile context="static" container="mp4" codec="h264"
            audioCodec="aac"/></TranscodeTargets>)");
    EXPECT_FALSE(decide(hopeless, {}, staticOnly)->part().transcode);
    // The same item and profile under the static context, where the target does count, so now the
    // part is transcoded.
    EXPECT_TRUE(decide(
                    hopeless, [](DecisionRequest& r) { r.context = kContextStatic; }, staticOnly)
                    ->part()
                    .transcode);
}

TEST(MediaDecisionDirectPlay, BurnsSubtitlesThatCannotReachTheClientOtherwise) {
    // The index marks a subtitle inside the file; one without an index, as in the sidecar test
    // below, lies beside it.
    const std::string pgs = "<Stream streamType='3' index='2' codec='pgs' selected='1' id='9'/>";
    auto burn = decide(onePart("mkv", "<Stream streamType='1' codec='hevc'/>" + kAac + pgs),
                       [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesBurn; });
    EXPECT_TRUE(burn->part().transcode);
    EXPECT_TRUE(burn->part().burnSubtitles);
    // The burn decision ends the direct-play analysis: no codec line follows, only the video's own decision.
    EXPECT_EQ(burn->reasons(),
              (std::vector<std::string>{"selected subtitle cannot be converted to a compatible format, burning into video stream",
                                        "avoiding video remux due to burned subtitle stream",
                                        "no remuxable profile found, so video stream will be transcoded", "selected media 0 / 1"}));
    // Refused for its video codec, with a subtitle neither the target nor a sidecar carries.
    auto fallback = decide(onePart("mkv", "<Stream streamType='1' codec='hevc'/>" + kAac + pgs));
    // No burn mode is asked for here. Burning follows because the part is transcoded to mpegts,
    // whose target names no subtitle codec, and the profile has no subtitle target either.
    EXPECT_TRUE(fallback->part().transcode);
    EXPECT_TRUE(fallback->part().burnSubtitles);
    // Played unchanged, the subtitle needs no burning; a subtitle the client cannot show makes the
    // part a transcode that burns it.
    auto played = decide(onePart("mkv", kH264 + kAac + pgs));
    // The mkv row with subtitleCodec pgs matches, so the client gets the subtitle inside the
    // untouched file.
    EXPECT_FALSE(played->part().transcode);
    EXPECT_FALSE(played->part().burnSubtitles);
    auto unknown = decide(onePart("mkv", kH264 + kAac + "<Stream streamType='3' index='2' codec='vobsub' selected='1'/>"));
    EXPECT_TRUE(unknown->part().transcode);
    EXPECT_TRUE(unknown->part().burnSubtitles);
    EXPECT_EQ(unknown->log.count("MDE: M: no direct play video profile exists for mkv/h264/aac/vobsub"), 1);
}

TEST(MediaDecisionDirectPlay, SidecarSubtitleNeedsAProfileOrASubtitleTarget) {
    const std::string element = onePart("mkv", kH264 + kAac + "<Stream streamType='3' codec='srt' selected='1' id='4'/>");
    // Video and audio fit the mkv row, so the subtitle alone turns this part into a transcode.
    auto refused = decide(element);
    EXPECT_TRUE(refused->part().transcode);
    EXPECT_EQ(refused->log.count("MDE: M: selected sidecar subtitle stream cannot be direct played"), 1);

    // What this item gains from the new profile is the srt subtitle target. With it the subtitle
    // can be delivered on its own, and the video file goes back to playing unchanged.
    ClientProfilePtr withSubtitleTarget = readClientBody(std::string(kDirectPlay) + R"(<TranscodeTargets>
        <VideoProfile container="mpegts" codec="h264" audioCodec="aac"/><SubtitleProfile container="srt" codec="srt"/>
      </TranscodeTargets>)");
    ASSERT_TRUE(withSubtitleTarget);
    EXPECT_FALSE(decide(element, {}, withSubtitleTarget)->part().transcode);
}

// The reason names what was compared: container and audio codec for a track, the container alone
// for a photo. A track whose codec is missing is refused even though its container is allowed.
TEST(MediaDecisionDirectPlay, TracksAndPhotosFollowTheirOwnProfiles) {
    struct Case {
        std::string element;
        bool transcode;
        std::string reason;
    } cases[] = {
        {"<Track title='M'><Media id='1'><Part container='mp3'><Stream streamType='2' codec='mp3'/></Part></Media></Track>", false,
         "DirectPlay"},
        {"<Track title='M'><Media id='1'><Part container='flac'><Stream streamType='2' codec='flac'/></Part></Media></Track>", true,
         "no direct play music profile exists for flac/flac"},
        {"<Track title='M'><Media id='1'><Part container='mp3'><Stream streamType='2'/></Part></Media></Track>", true,
         "codec is unavailable for analysis"},
        {"<Photo title='M'><Media id='1'><Part container='jpeg'/></Media></Photo>", false, "DirectPlay"},
        {"<Photo title='M'><Media id='1'><Part container='png'/></Media></Photo>", true, "no direct play photo profile exists for png"},
    };
    for (const Case& c : cases) {
        auto d = decide(c.element);
        ASSERT_TRUE(d->result) << c.element;
        EXPECT_EQ(d->part().transcode, c.transcode) << c.element;
        const auto reasons = d->reasons();
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), c.reason), reasons.end()) << c.element;
    }
    // A photo over the client's resolution is refused by the settings' bound, each side by its own.
    for (const char* size : {"width='4000' height='3000'", "width='1000' height='900'"}) {
        auto large = decide("<Photo title='M'><Media id='1' " + std::string(size) + "><Part container='jpeg'/></Media></Photo>",
                            [](DecisionRequest& r) {
                                // The first photo is over on both sides. The second is narrow
                                // enough at 1000 against 1024 but too high at 900 against 768, so
                                // a check of the width alone would let it through.
                                r.settings->photoResolution = {1024, 768};
                            });
        EXPECT_TRUE(large->part().transcode) << size;
    }
}

// Both parts would play directly on their own, so any transcode in the tests below comes from
// joining them.
const std::string kTwoParts =
    movie("<Media id='1'><Part container='mkv'>" + kH264 + kAac + "</Part><Part container='mkv'>" + kH264 + kAac + "</Part></Media>");

TEST(MediaDecisionParts, AllPartsOfASeveralPartMediaAreConcatenated) {
    // An index of -1 asks for all parts. Each part then gets its own decision and its own log
    // line, hence the count of 2, and the first one stands as the selected part.
    auto all = decide(kTwoParts, [](DecisionRequest& r) { r.partIndex = -1; });
    ASSERT_TRUE(all->result);
    EXPECT_TRUE(all->chosen().concatenatesParts);
    EXPECT_EQ(all->chosen().partDecisions.size(), 2u);
    EXPECT_EQ(all->chosen().selectedPartDecision, all->chosen().partDecisions[0]);
    EXPECT_TRUE(all->part().transcode);
    EXPECT_EQ(all->log.count("MDE: M: multi-part media requires a transcode when all parts are selected"), 2);

    // Naming one part lifts the need to join them, so it plays unchanged. Both parts still have an
    // entry in the list, and the index counts from zero.
    auto second = decide(kTwoParts, [](DecisionRequest& r) { r.partIndex = 1; });
    ASSERT_TRUE(second->result);
    EXPECT_FALSE(second->chosen().concatenatesParts);
    EXPECT_EQ(second->chosen().selectedPartDecision, second->chosen().partDecisions[1]);
    EXPECT_FALSE(second->part().transcode);
}

TEST(MediaDecisionParts, PartIndexOutOfRange) {
    // With two parts, 0 and 1 are valid; 2 is the first index past the end.
    for (int32_t index : {2, 5}) {
        auto bad = decide(kTwoParts, [&](DecisionRequest& r) { r.partIndex = index; });
        EXPECT_FALSE(bad->result) << index;
        EXPECT_EQ(bad->log.countAtLevel(LOG_LEVEL_ERROR, "MDE: Invalid partIndex parameter: " + std::to_string(index)), 1u) << index;
    }
    // One part is selected whatever the index.
    EXPECT_TRUE(decide(onePart("mkv", kH264 + kAac), [](DecisionRequest& r) { r.partIndex = 5; })->result);
}

TEST(MediaDecisionParts, PartsPlayedAsOneMustCarryTheSameStreams) {
    // The first part is h264 followed by aac, and each case varies the second part. Putting the
    // audio first is reported as a type mismatch at index 0, and one missing stream as a count
    // mismatch. An empty error means that the parts match and a decision is expected.
    struct Case {
        std::string second;
        Tweak tweak;
        std::string error;
    } cases[] = {
        {"<Stream streamType='1' codec='hevc'/>" + kAac, {}, "MDE: multi-part stream codec mismatch at index 0"},
        {kH264, {}, "MDE: count mismatch for multi-part streams"},
        {kAac + kH264, {}, "MDE: multi-part stream type mismatch at index 0"},
        {"<Stream streamType='1' codec='h264' index='0'/>" + kAac, {}, "MDE: multi-part stream index mismatch at index 0"},
        // Left-out subtitles do not count.
        {kH264 + kAac + "<Stream streamType='3' index='2' codec='srt'/>",
         [](DecisionRequest& r) { r.settings->subtitles = kSubtitlesNone; }, ""},
    };
    for (const Case& c : cases) {
        const std::string element =
            movie("<Media id='1'><Part container='mkv'>" + kH264 + kAac + "</Part><Part container='mkv'>" + c.second + "</Part></Media>");
        auto d = decide(element, [&](DecisionRequest& r) {
            // The shared settings come first, so a case's own tweak can still override them.
            r.partIndex = -1;
            r.context = kContextStatic;
            r.settings->dpss = true;  // every stream is compared, not only the selected ones
            if (c.tweak) c.tweak(r);
        });
        EXPECT_EQ(bool(d->result), c.error.empty()) << c.second;
        if (!c.error.empty()) {
            EXPECT_EQ(d->log.countAtLevel(LOG_LEVEL_ERROR, c.error), 1u) << c.second;
        }
    }
}

TEST(MediaDecisionSelection, InvalidMediaIndexGivesNoDecision) {
    const std::string two = movie("<Media id='1'><Part container='mkv'>" + kH264 + kAac +
                                  "</Part></Media><Media id='2'><Part container='mkv'>" + kH264 + kAac + "</Part></Media>");
    // Media are counted from zero, so 2 is one past the end for two media.
    auto d = decide(two, [](DecisionRequest& r) { r.mediaIndex = 2; });
    EXPECT_FALSE(d->result);
    EXPECT_EQ(d->log.countAtLevel(LOG_LEVEL_ERROR, "MDE: invalid media index 2 for item with 2 media items"), 1u);

    auto second = decide(two, [](DecisionRequest& r) { r.mediaIndex = 1; });
    ASSERT_TRUE(second->result);
    EXPECT_EQ(second->chosen().media->getPropertyOr("id", ""), "2");
    // Asking for one media by index leaves the other out of the result altogether; it is not
    // merely ranked lower.
    EXPECT_EQ(second->result->mediaDecisions.size(), 1u);
}

TEST(MediaDecisionSelection, SkipsInvalidMediaAndPrefersDirectPlayThenItemOrder) {
    // Only media 1 is unusable. Media 2 comes first among the rest but needs a transcode, so it
    // loses to 3. Media 3 and 4 are equally good, and the earlier one wins.
    const std::string element = movie("<Media id='1'><Part container='mkv'>" + kAac +
                                      "</Part></Media>"  // no video
                                      "<Media id='2'><Part container='mkv'><Stream streamType='1' codec='hevc'/>" +
                                      kAac +
                                      "</Part></Media>"  // transcode
                                      "<Media id='3'><Part container='mkv'>" +
                                      kH264 + kAac +
                                      "</Part></Media>"  // direct
                                      "<Media id='4'><Part container='mkv'>" +
                                      kH264 + kAac + "</Part></Media>");  // direct
    auto d = decide(element);
    ASSERT_TRUE(d->result);
    std::vector<std::string> ids;
    for (const auto& m : d->result->mediaDecisions) ids.push_back(m->media->getPropertyOr("id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(d->chosen().media->getPropertyOr("id", ""), "3");
    // All four are analyzed: finding a media that plays directly does not end the search.
    for (const char* id : {"1", "2", "3", "4"}) EXPECT_EQ(d->log.count(std::string("MDE: analyzing media item ") + id), 1) << id;
    EXPECT_EQ(d->log.count("MDE: ignoring media item 1"), 1);
    // The first number is the position in the item counted from zero, and media 3 is at 2. The
    // second is the number of decisions kept, 3 after media 1 was dropped.
    EXPECT_EQ(d->log.count("MDE: M: selected media 2 / 3"), 1);
}

TEST(MediaDecisionSelection, OfTwoPhotosTheLargerFileWins) {
    // The larger file stands second, so item order alone would pick the wrong one. Both readable
    // sizes are beyond a signed 32-bit number. The third cannot be read; it is logged as an error
    // and must not win.
    const std::string photo =
        "<Photo title='M'><Media id='1'><Part container='jpeg' size='3000000000'/></Media>"
        "<Media id='2'><Part container='jpeg' size='4000000000'/></Media>"
        "<Media id='3'><Part container='jpeg' size='big'/></Media></Photo>";
    auto d = decide(photo);
    ASSERT_TRUE(d->result);
    EXPECT_EQ(d->chosen().media->getPropertyOr("id", ""), "2");
    EXPECT_GE(d->log.countAtLevel(LOG_LEVEL_ERROR, "get - invalid size value: big"), 1u);
}

TEST(MediaDecisionSelection, NoUsableMediaGivesNoDecision) {
    // Three different dead ends, each with its own error logged exactly once: no media at all, a
    // video whose only media has no video stream, and a track whose part holds only video.
    struct Case {
        std::string element;
        std::string error;
    } cases[] = {
        {movie(""), "MDE: item has no media items"},
        {movie("<Media id='1'><Part container='mkv'>" + kAac + "</Part></Media>"), "MDE: no compatible media decisions are available"},
        {"<Track title='M'><Media id='1'><Part container='mp3'>" + kH264 + "</Part></Media></Track>", "MDE: track has no audio stream"},
    };
    for (const Case& c : cases) {
        auto d = decide(c.element);
        EXPECT_FALSE(d->result) << c.element;
        EXPECT_EQ(d->log.countAtLevel(LOG_LEVEL_ERROR, c.error), 1u) << c.element;
    }
    // Video streams without a selected mark still count: the first one is taken.
    EXPECT_TRUE(decide(onePart("mkv", kH264 + kH264 + kAac))->result);
}

TEST(MediaDecisionSelection, RequestContainerValuesAreCopied) {
    auto d = decide(onePart("mkv", kH264 + kAac), [](DecisionRequest& r) {
        // These values come from the container given with the request, not from the item, and have
        // to turn up in the result.
        r.container = std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:1/");
        r.container->setProperty("userAgent", "agent");
        r.container->setProperty("httpCookies", "c=1");
    });
    ASSERT_TRUE(d->result);
    EXPECT_EQ(d->result->userAgent, "agent");
    EXPECT_EQ(d->result->httpCookies, "c=1");
}

// A stream in a container and codec the client plays is still transcoded when it breaks the
// client's bound for that codec: a video's audio by the video's audio codecs, a track by the music codecs.
TEST(MediaDecisionDirectPlay, AudioStreamsOverTheClientsCodecBoundsAreTranscoded) {
    // The bound of two channels is set twice, once for aac within a video and once for mp3 in a
    // track, since each kind of item is checked against its own list.
    ClientProfilePtr stereo = readClientBody(std::string(R"(<DirectPlayProfiles>
    <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac"/>
    <MusicProfile container="mp3" codec="mp3"/>
  </DirectPlayProfiles>
  <CodecProfiles>
    <VideoAudioCodec name="aac"><Limitations><UpperBound name="audio.channels" value="2"/></Limitations></VideoAudioCodec>
    <MusicCodec name="mp3"><Limitations><UpperBound name="audio.channels" value="2"/></Limitations></MusicCodec>
  </CodecProfiles>)") + kTargets);
    ASSERT_TRUE(stereo);
    // Two channels meet the bound exactly and play; six break it. Container and codec stay the
    // same, so the channel count alone decides.
    for (const char* channels : {"2", "6"}) {
        const bool transcode = std::string(channels) == "6";
        auto video = decide(onePart("mkv", kH264 + "<Stream streamType='2' codec='aac' channels='" + channels + "'/>"), {}, stereo);
        ASSERT_TRUE(video->result) << channels;
        EXPECT_EQ(video->part().transcode, transcode) << "video, " << channels << " channels";
        auto track = decide("<Track title='M'><Media id='1'><Part container='mp3'><Stream streamType='2' codec='mp3' channels='" +
                                std::string(channels) + "'/></Part></Media></Track>",
                            {}, stereo);
        ASSERT_TRUE(track->result) << channels;
        EXPECT_EQ(track->part().transcode, transcode) << "track, " << channels << " channels";
    }
}

// The subtitle mode the client asked for holds even where the file would otherwise play unchanged.
// Unselected subtitles count only where every stream is kept: a static copy with stream selection.
TEST(MediaDecisionDirectPlay, TheAskedSubtitleModeRefusesDirectPlayThatWouldDeliverItOtherwise) {
    // Every way of delivering srt is open here: inside a directly played mkv, beside it as a
    // sidecar, or embedded by the transcode. So a refusal below comes from the mode that was asked
    // for and not from a missing profile row.
    ClientProfilePtr embeds = readClientBody(R"(<DirectPlayProfiles>
    <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac"/>
    <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac" subtitleCodec="srt"/>
    <SubtitleProfile container="srt" codec="srt"/>
  </DirectPlayProfiles>
  <TranscodeTargets><VideoProfile container="mkv" codec="h264" audioCodec="aac" subtitleCodec="srt"/></TranscodeTargets>)");
    ASSERT_TRUE(embeds);
    // Two pairs, each with the same subtitle and a different mode. A sidecar plays beside the
    // video on auto but forces a transcode when embedding is asked. An unselected embedded
    // subtitle may stay in the file on auto but not when sidecars are asked.
    struct Case {
        const char* name;
        std::string subtitle;
        int32_t mode;
        bool everyStream;
        bool transcode;
        std::string reason;
    } cases[] = {
        {"sidecar shown beside the video", "<Stream streamType='3' codec='srt' selected='1' id='4'/>", kSubtitlesAuto, false, false,
         "DirectPlay"},
        {"sidecar asked to be embedded", "<Stream streamType='3' codec='srt' selected='1' id='4'/>", kSubtitlesEmbedded, false, true,
         "selected sidecar subtitle stream will be embedded"},
        {"unselected embedded kept in the file", "<Stream streamType='3' index='2' codec='srt' id='7'/>", kSubtitlesAuto, true, false,
         "DirectPlay"},
        {"unselected embedded while sidecars are asked", "<Stream streamType='3' index='2' codec='srt' id='7'/>", kSubtitlesSidecar, true,
         true, "non-selected embedded subtitle stream 7 cannot be direct-played"},
    };
    for (const Case& c : cases) {
        auto d = decide(
            onePart("mkv", kH264 + kAac + c.subtitle),
            [&](DecisionRequest& r) {
                r.settings->subtitles = c.mode;
                // Cases that do not keep every stream stop here and run with the request's default
                // context and stream selection.
                if (!c.everyStream) return;
                r.context = kContextStatic;
                r.settings->dpss = true;
            },
            embeds);
        ASSERT_TRUE(d->result) << c.name;
        EXPECT_EQ(d->part().transcode, c.transcode) << c.name;
        const auto reasons = d->reasons();
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), c.reason), reasons.end()) << c.name;
    }
}

}  // namespace
}  // namespace vorn::test
