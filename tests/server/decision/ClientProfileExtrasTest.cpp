// The profile extras grammar, its effect on a private copy of a profile, media settings and the
// capability text.
#include <gtest/gtest.h>

#include <fstream>

#include "server/decision/ClientProfileExtras.h"
#include "server/decision/ClientProfileReader.h"
#include "server/decision/CodecCapabilities.h"
#include "server/decision/MediaSettings.h"
#include "tests/server/decision/DecisionTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Returns what survived parsing. Rejected directives leave no trace here and show up in the log
// alone.
std::vector<ClientProfileExtraDirectivePtr> parse(const std::string& value) {
    std::vector<ClientProfileExtraDirectivePtr> directives;
    parseClientProfileExtras(value, directives);
    return directives;
}

ClientProfilePtr profileFrom(const std::string& body) { return readClientBody(body); }

// Parses and applies in one step. The profile goes in as const and the result is a separate one,
// so a test can apply several extras to the same base without one affecting the next.
ClientProfilePtr augmented(const ClientProfile& profile, const std::string& extras) {
    return applyClientProfileExtras(parse(extras), profile);
}

}  // namespace

TEST(ClientProfileExtras, GrammarKeepsWhatParsesAndSaysWhy) {
    struct Case {
        std::string value;
        std::size_t directives;
        // A part of the message to look for. Left empty, it means that the log is not checked for
        // that row, not that nothing was logged.
        std::string logged;
    };
    // Directives are separated by plus signs and their names match in either case. A limitation
    // needs exactly one of value, substring and regex, and an empty "value=" counts as given. The
    // two rows with colou?r show that text up to a question mark is dropped, as from a URL:
    // "a=colou?r=1" leaves the pair r=1 and passes, while "regex=colou?r" leaves just r, which has
    // no equals sign, and the query string is refused.
    const std::vector<Case> cases = {
        {"+", 0, "[ClientProfileExtra] Invalid directive: "},
        {"add-settings(A=1)++Add-Settings(TimelineBufferOffset=5)", 2, "[ClientProfileExtra] Ignoring directive"},
        {"add-settings(Type=1)", 1, ""},
        {"add-settings()", 0, "[ClientProfileExtra] Invalid add-settings directive query string: "},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=upperBound&name=video.width&value==1920)", 0, "directive query string"},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.profile&regex=(high))", 0, "Invalid directive"},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.codec&value=a&substring=b)", 0,
         "[ClientProfileExtra] Limitations must specify exactly one of value, substring and regex attributes"},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.codec&value=)", 1, ""},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=between&name=video.width&value=1)", 0,
         "[ClientProfileExtra] Unknown limitation operation between"},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.codec&regex=" + std::string(300, 'a') + ")", 0,
         "Invalid regex"},
        {"add-transcode-target-codec(type=musicProfile&context=all&protocol=hls&audioCodec=aac)", 0, "Ignoring directive"},
        {"add-transcode-target(type=musicProfile&context=all&protocol=http&container=mp3&audioCodec=mp3,aac)", 0, "Ignoring directive"},
        {"add-transcode-target(type=musicProfile&context=all&protocol=http&container=mp3&audioCodec=mp3)", 1, ""},
        {"add-settings)A=1(", 1, ""},
        {"remove-everything(a=1)", 0, "[ClientProfileExtra] Unrecognized directive remove-everything"},
        {"add-settings(a=colou?r=1)", 1, ""},
        {"add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.codec&regex=colou?r)", 0, "directive query string"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that a message logged by an earlier row cannot satisfy
        // this one.
        CapturedLog log;
        EXPECT_EQ(parse(c.value).size(), c.directives) << c.value;
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.value;
        }
    }
    std::string many;
    // Joins 100 valid directives without a leading plus, which would add an empty directive.
    for (int i = 0; i < 100; ++i) many += (i ? "+" : "") + std::string("add-settings(A=1)");
    // Those beyond the limit are dropped and the earlier ones kept; a long list is not refused as
    // a whole.
    EXPECT_EQ(parse(many).size(), kMaxProfileExtraDirectives);
}

TEST(ClientProfileExtras, QueryStringDecodesUpperCaseEscapesOnly) {
    QueryString query = QueryString::parse("a=%2B1&b=%2b1&c=x%20y");
    EXPECT_TRUE(query.valid);
    EXPECT_EQ(query.arguments["a"], "+1");
    // A lower-case escape stays as written, so a client that sends %2b gets those three characters
    // and not a plus.
    EXPECT_EQ(query.arguments["b"], "%2b1");
    EXPECT_EQ(query.arguments["c"], "x y");
    // A trailing ampersand promises another pair that is not there, which makes the whole query
    // invalid even though a=1 is sound.
    EXPECT_FALSE(QueryString::parse("a=1&").valid);
    // Text in front of the question mark is skipped, so a full address can be passed in. Without a
    // question mark the text is read from its start, and the next one fails because it has no
    // pair.
    EXPECT_EQ(QueryString::parse("http://h:1/p?x=1").arguments.at("x"), "1");
    EXPECT_FALSE(QueryString::parse("http://h:1/p").valid);
}

TEST(ClientProfileExtras, DirectPlayDirectivesAddWhatIsMissing) {
    ClientProfilePtr base = profileFrom(R"(<DirectPlayProfiles><VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
        <SubtitleProfile container="srt" codec="srt"/><SubtitleProfile container="srt" codec="ass"/></DirectPlayProfiles>)");
    ASSERT_TRUE(base);
    const std::string hevc = "add-direct-play-profile(type=videoProfile&container=mkv&videoCodec=hevc&audioCodec=ac3,aac)";
    // Gives the same directive twice. The second finds its combinations present and adds nothing,
    // so the list grows by two and not by four.
    ClientProfilePtr video = augmented(*base, hevc + "+" + hevc);
    // The parts are container, video codec, audio codec and subtitle codec. The request lists ac3
    // before aac, but the new entries come out in sorted order.
    EXPECT_EQ(describeProfiles(video->directPlayVideoProfiles),
              (std::vector<std::string>{"mp4/h264/aac/", "mkv/hevc/aac/", "mkv/hevc/ac3/"}));
    EXPECT_EQ(base->directPlayVideoProfiles.size(), 1u);  // the shared profile is untouched

    // A repeated name in the list counts once, so three containers give two profiles.
    ClientProfilePtr photo = augmented(*base, "add-direct-play-profile(type=photoProfile&container=jpeg,jpeg,png)");
    ASSERT_EQ(photo->directPlayPhotoProfiles.size(), 2u);
    EXPECT_EQ(photo->directPlayPhotoProfiles[0]->container, "jpeg");
    // The star stands for the subtitle codecs that the profile already knows, here srt and ass.
    // Container srt has both, so new entries appear for vtt alone.
    ClientProfilePtr subtitles = augmented(*base, "add-direct-play-profile(type=subtitleProfile&container=srt,vtt&subtitleCodec=*)");
    EXPECT_EQ(describeProfiles(subtitles->directPlaySubtitleProfiles),
              (std::vector<std::string>{"srt///srt", "srt///ass", "vtt///ass", "vtt///srt"}));
    // In an empty profile the stars have nothing to stand for, so no entry is made, and no literal
    // "*" is stored either.
    ClientProfilePtr none = augmented(*profileFrom(""), "add-direct-play-profile(type=videoProfile&container=*&videoCodec=*&audioCodec=*)");
    EXPECT_TRUE(none->directPlayVideoProfiles.empty());
}

TEST(ClientProfileExtras, LimitationDirectivesPickTheirEntry) {
    // On reading, h264 also takes over the limits of the "*" entry behind its own, so it starts
    // with four: three widths and the bitrate of 8000.
    ClientProfilePtr base = profileFrom(R"(<CodecProfiles>
        <VideoCodec name="*"><Limitations><UpperBound name="video.bitrate" value="8000"/></Limitations></VideoCodec>
        <VideoCodec name="h264"><Limitations><UpperBound name="video.width" value="1920"/><UpperBound name="video.width" value="1280"/>
          <UpperBound name="video.Width" value="1"/></Limitations></VideoCodec></CodecProfiles>)");
    ASSERT_TRUE(base);
    // There is no entry for hevc, so the limit goes to "*", which then has two. h264 keeps its
    // four: a limit that landed on "*" this way is not handed on to it.
    ClientProfilePtr hevc = augmented(*base, "add-limitation(scope=videoCodec&scopeName=hevc&type=upperBound&name=video.level&value=41)");
    EXPECT_EQ(hevc->videoCodecProfiles.at("*")->limitations.size(), 2u);
    EXPECT_EQ(hevc->videoCodecProfiles.at("h264")->limitations.size(), 4u);
    EXPECT_EQ(hevc->videoCodecProfiles.count("hevc"), 0u);

    // Naming "*" outright is different: its whole list, now bitrate and level, is appended to
    // h264. That makes 4 + 2 = 6, with the bitrate present a second time at index 4 and the new
    // level last.
    ClientProfilePtr wildcard = augmented(*base, "add-limitation(scope=videoCodec&scopeName=*&type=upperBound&name=video.level&value=41)");
    const auto& h264 = wildcard->videoCodecProfiles.at("h264")->limitations;
    ASSERT_EQ(h264.size(), 6u);
    EXPECT_EQ(h264.back()->name, "level");
    EXPECT_EQ(h264[4]->name, "bitrate");

    // Replacing removes both earlier width limits, 1920 and 1280, and puts the new one at the end.
    // Names are compared with case, so Width=1 stays.
    ClientProfilePtr replaced =
        augmented(*base, "add-limitation(scope=videoCodec&scopeName=h264&type=upperBound&name=video.width&value=720&replace=true)");
    std::vector<std::string> names;
    // The "video." in front of the name is gone by now; limitations hold the bare name.
    for (const auto& l : replaced->videoCodecProfiles.at("h264")->limitations) names.push_back(l->name + "=" + l->value);
    EXPECT_EQ(names, (std::vector<std::string>{"Width=1", "bitrate=8000", "width=720"}));
    EXPECT_FALSE(replaced->videoCodecProfiles.at("h264")->limitations.back()->isRequired);
    // With neither a flac entry nor a "*" to fall back on, a new entry is created under the given
    // name.
    ClientProfilePtr created =
        augmented(*profileFrom(""), "add-limitation(scope=musicCodec&scopeName=flac&type=match&name=audio.codec&regex=^fl)");
    ASSERT_TRUE(created->musicCodecProfiles.at("flac")->limitations.front()->regex);
}

TEST(ClientProfileExtras, TranscodeTargetDirectives) {
    // The audio codec list is split on reading, so this one target begins with two profiles, one
    // for aac and one for mp3.
    ClientProfilePtr base = profileFrom(R"(<TranscodeTargets>
        <VideoProfile context="streaming" protocol="hls" container="mpegts" codec="h264" audioCodec="aac,mp3"/></TranscodeTargets>)");
    ASSERT_TRUE(base);
    // Shared by the add and append forms below, so that the position of the new profiles is the
    // difference between them. A context of all also reaches the streaming target.
    const std::string codec = "(type=videoProfile&context=all&protocol=hls&audioCodec=eac3)";
    // The add form copies each profile with the new audio codec and puts the copies in front: two
    // become four, with eac3 first.
    EXPECT_EQ(describeProfiles(augmented(*base, "add-transcode-target-codec" + codec)->videoTranscodeTargets[0]->profiles),
              (std::vector<std::string>{"mpegts/h264/eac3/", "mpegts/h264/eac3/", "mpegts/h264/aac/", "mpegts/h264/mp3/"}));
    auto appended = augmented(*base, "append-transcode-target-codec(type=videoProfile&context=static&protocol=hls&subtitleFormat=srt)");
    EXPECT_EQ(appended->videoTranscodeTargets[0]->profiles.size(), 2u);  // no static target: nothing changes
    // The append form puts its copies at the end, so the client's first choice stays what it was.
    appended = augmented(*base, "append-transcode-target-audio-codec" + codec);
    EXPECT_EQ(describeProfiles(appended->videoTranscodeTargets[0]->profiles).back(), "mpegts/h264/eac3/");
    // AAC is matched against aac without regard to case, so it counts as present and the two
    // profiles stay as they are.
    EXPECT_EQ(augmented(*base, "add-transcode-target-codec(type=videoProfile&context=all&protocol=hls&audioCodec=AAC)")
                  ->videoTranscodeTargets[0]
                  ->profiles.size(),
              2u);

    CapturedLog log;
    // The existing target is for streaming, yet it blocks a new one for all contexts with the same
    // protocol. The request is logged and dropped, although its container differs.
    auto duplicate = augmented(*base, "add-transcode-target(type=videoProfile&context=all&protocol=hls&container=mp4&videoCodec=h264)");
    EXPECT_EQ(duplicate->videoTranscodeTargets.size(), 1u);
    EXPECT_TRUE(log.contains("[ClientProfileExtra] video transcode target already exists for all hls"));
    auto music = augmented(*base, "add-transcode-target(type=musicProfile&context=streaming&protocol=http&container=mp3&audioCodec=mp3)");
    ASSERT_EQ(music->musicTranscodeTargets.size(), 1u);
    EXPECT_EQ(describeProfiles(music->musicTranscodeTargets[0]->profiles), std::vector<std::string>{"mp3//mp3/"});
    // The directive asks for no flags; seeking by time is what a target added this way gets by
    // default.
    EXPECT_EQ(music->musicTranscodeTargets[0]->transcodeFlags, uint32_t(kSeekByTime));
    // Known names reach their own fields: the first sets a bit in settingsFlags, the second is
    // converted to a number.
    auto settings = augmented(*base, "add-settings(DirectPlayStreamSelection=true&TimelineBufferOffset=5)");
    EXPECT_EQ(settings->settingsFlags, uint32_t(kDirectPlayStreamSelection));
    EXPECT_EQ(settings->timelineBufferOffset, 5);
}

TEST(ClientProfileExtras, DirectivesCannotGrowAProfileWithoutBound) {
    // Every new codec of a target codec directive copies the whole list, so a list of codecs
    // doubles it once per codec; the lists of the other directives multiply with each other.
    ClientProfilePtr base = profileFrom(R"(<TranscodeTargets>
        <VideoProfile context="streaming" protocol="hls" container="mpegts" codec="h264" audioCodec="aac"/></TranscodeTargets>)");
    ASSERT_TRUE(base);
    // Builds a list of distinct names, such as a0,a1,a2 for a count of 3. They must differ,
    // because a repeated codec would add nothing.
    auto names = [](const char* prefix, int count) {
        std::string list;
        for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::string(prefix) + std::to_string(i);
        return list;
    };
    // Starting from one profile, twelve doublings would give 4096.
    ClientProfilePtr doubled =
        augmented(*base, "add-transcode-target-audio-codec(type=videoProfile&context=all&protocol=hls&audioCodec=" + names("a", 12) + ")");
    EXPECT_LE(doubled->videoTranscodeTargets[0]->profiles.size(), kMaxExtraProfiles);
    // The directive is applied as far as the limit allows and not thrown away, so the list has
    // still grown.
    EXPECT_GT(doubled->videoTranscodeTargets[0]->profiles.size(), 1u);

    // Two lists of 33 give 1089 combinations. Unlike the doubling case, such a directive is
    // dropped whole: no direct play profile is added, and the target count stays at one.
    const std::string many = names("c", 33);
    ClientProfilePtr direct =
        augmented(*base, "add-direct-play-profile(type=videoProfile&container=mkv&videoCodec=" + many + "&audioCodec=" + many + ")");
    EXPECT_TRUE(direct->directPlayVideoProfiles.empty());
    ClientProfilePtr target = augmented(*base,
                                        "add-transcode-target(type=videoProfile&context=static&protocol=http&container=mkv&"
                                        "videoCodec=h264&audioCodec=" +
                                            many + "&subtitleCodec=" + many + ")");
    EXPECT_EQ(target->videoTranscodeTargets.size(), 1u);
}

TEST(MediaSettings, LimitationsAndSerialisation) {
    MediaSettings settings;
    // Serialises a shared copy, so the test can go on changing its own settings between calls.
    const auto xml = [](const MediaSettings& s) { return serializeToString(std::make_shared<MediaSettings>(s), 0); };
    EXPECT_EQ(xml(settings),
              R"(<MediaSettings videoQuality="99" musicBitrate="192" photoQuality="80" subtitles="auto" advancedSubtitles="burn" />
)");
    // An unknown mode leaves the subtitles attribute out of the text altogether.
    settings.subtitles = kSubtitlesUnknown;
    settings.advancedSubtitles = kAdvancedSubtitlesText;
    // Zero is a size that was set and is written out; in the default text above, where no size was
    // set, the attribute is missing.
    settings.subtitleSize = 0;
    // An entry in attributes takes the place of the field of the same name, so 50 is written
    // although the field still has its default of 99.
    settings.attributes["videoQuality"] = "50";
    EXPECT_EQ(xml(settings),
              R"(<MediaSettings videoQuality="50" musicBitrate="192" photoQuality="80" advancedSubtitles="text" subtitleSize="0" />
)");

    LimitationList list;
    settings.videoResolution = {1280, 720};
    settings.maxVideoBitrate = 4000;
    settings.addVideoLimitations(list);
    // Two limits come from the resolution and one from the bitrate, which is added last.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]->name, "bitrate");
    EXPECT_FALSE(list[2]->isRequired);
    // The limit is 1280, so a width of 1920 is a value it has something to say about.
    EXPECT_TRUE(list[0]->appliesTo("1920"));
    list.clear();
    // A resolution with a zero side gives no size limits. The bitrate is still 4000 and supplies
    // the one limitation that is left, and the photo call adds nothing to it.
    settings.videoResolution = {1280, 0};
    settings.addVideoLimitations(list);
    settings.addPhotoLimitations(list);
    EXPECT_EQ(list.size(), 1u);
    // Subtitle modes are matched with case, unlike the codec and container names in these tests.
    EXPECT_EQ(parseSubtitleMode("Burn"), kSubtitlesUnknown);
    EXPECT_EQ(parseSubtitleMode("sidecar"), kSubtitlesSidecar);
}

TEST(CodecCapabilities, AnswersByCodecAndContainer) {
    // The protocol can change the answer: mpegts is a playlist under hls and a ts file under dash.
    // A container without a special extension, such as mkv, is returned as its own name.
    EXPECT_EQ(containerFileExtension("MPEGTS", "hls"), "m3u8");
    EXPECT_EQ(containerFileExtension("mpegts", "dash"), "ts");
    EXPECT_EQ(containerFileExtension("JPEG", ""), "jpg");
    EXPECT_EQ(containerFileExtension("mkv", ""), "mkv");
    EXPECT_TRUE(CheckAudioCodecCapability("MP3", kCapabilityVariableBitrate));
    EXPECT_FALSE(CheckAudioCodecCapability("aac", kCapabilityVariableBitrate));
    EXPECT_FALSE(isSafeVideoRemux("AVI", "H264"));
    EXPECT_TRUE(isSafeVideoRemux("mkv", "h264"));
    EXPECT_EQ(maxAudioChannelsForCodec("flac"), 0);
    EXPECT_EQ(maxAudioChannelsForCodec("EAC3"), 6);
    EXPECT_EQ(defaultAudioBitrate("dca", 6, 99), 1344);
    // The aac results lie on a line from 96 at quality 0 to 256 at quality 99. Quality 50 gives 96
    // + 160 * 50 / 99 = 176.8, rounded to 177, and the channel count of 0 gives the same range as
    // 2.
    EXPECT_EQ(defaultAudioBitrate("aac", 0, 50), 177);
    EXPECT_EQ(defaultAudioBitrate("aac", 2, 0), 96);
    // A quality far outside 0-99 from the request saturates instead of wrapping round.
    EXPECT_EQ(interpolateByQuality(INT32_MAX, 96, 256, true), INT32_MAX);
    EXPECT_EQ(interpolateByQuality(INT32_MIN, 96, 256, true), INT32_MIN);
    EXPECT_EQ(defaultAudioBitrate("aac", 6, INT32_MAX), INT32_MAX);
    // The line is carried on below zero and not cut off: 96 - 160 * 1000 / 99 is about -1520.2,
    // rounded to -1520.
    EXPECT_EQ(defaultAudioBitrate("aac", 2, -1000), -1520);

    struct Case {
        const char* source;
        const char* container;
        const char* target;
        int32_t mode;
        bool deliverable;
    };
    // Turning ass into srt inside mkv is refused in mode 0 and accepted in mode 1. Mode 1 does not
    // help pgs, which holds pictures and cannot become text. The container counts as well: vobsub
    // is refused in avi even with the codec unchanged.
    const Case cases[] = {
        {"pgs", "mkv", "vobsub", 0, true},     {"pgs", "mp4", "srt", 0, false}, {"pgs", "mp4", "srt", 1, false},
        {"srt", "mp4", "tx3g", 0, true},       {"ass", "mkv", "srt", 0, false}, {"ass", "mkv", "srt", 1, true},
        {"srt", "srt", "srt", 0, true},        {"ass", "srt", "srt", 0, false}, {"ass", "mkv", "ass", 0, true},
        {"vobsub", "avi", "vobsub", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canDeliverSubtitle(c.source, c.container, c.target, c.mode), c.deliverable)
            << c.source << " " << c.container << " " << c.target;
}

TEST(ClientCapabilities, TextFollowsTheProfileAndIsBuiltOnce) {
    ClientProfilePtr profile =
        profileFrom(R"(<DirectPlayProfiles><VideoProfile container="mp4" videoCodec="h264" audioCodec="ac3,aac"/></DirectPlayProfiles>
        <CodecProfiles><VideoCodec name="h264"><Limitations><UpperBound name="video.level" value="42"/></Limitations></VideoCodec>
        <VideoAudioCodec name="aac"><Limitations><UpperBound name="audio.channels" value="6"/></Limitations></VideoAudioCodec></CodecProfiles>)");
    ASSERT_TRUE(profile);
    // The decoders are listed in sorted order, aac before ac3, although the profile names them the
    // other way round. The level and channel figures come from the profile's limitations.
    const std::string expected =
        "protocols=http-streaming-video;videoDecoders=h264{profile:high&resolution:1080&level:42};audioDecoders=aac{channels:6},ac3";
    EXPECT_EQ(profile->buildClientCapabilities(), expected);
    // Removing the limits after the first call must not change the text: it was kept then and is
    // handed out again.
    profile->videoCodecProfiles.clear();
    EXPECT_EQ(profile->buildClientCapabilities(), expected);
    // The copy does not take over the kept text. It builds its own from the emptied video limits,
    // so the level falls back to 41, while the channel limit of 6, which was not cleared, remains.
    ClientProfilePtr copy = augmented(*profile, "add-settings(A=1)");
    EXPECT_EQ(copy->buildClientCapabilities(),
              "protocols=http-streaming-video;videoDecoders=h264{profile:high&resolution:1080&level:41};audioDecoders=aac{channels:6},ac3");
    // A profile without direct play entries names no decoders, and the text ends after the
    // protocols with no semicolon.
    EXPECT_EQ(profileFrom("")->buildClientCapabilities(), "protocols=http-streaming-video");
}
