// Client profile files, their lookup and the questions the decision asks of a profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "server/decision/ClientProfileExtras.h"
#include "server/decision/ClientProfileManager.h"
#include "server/decision/ClientProfileReader.h"
#include "server/http/HttpRequest.h"
#include "tests/server/decision/DecisionTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

const std::string kFixtureProfiles = std::string(VORN_TEST_FIXTURES) + "/Profiles/";

// The stream is a temporary, so the text is flushed and the file closed when this statement ends.
// A reader opened on the next line sees the whole document.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Reads one profile document written to a temporary file.
struct ProfileFile {
    // Takes the document with its root element, unlike readClient, so a test can vary the root as
    // well as the content.
    explicit ProfileFile(const std::string& xml) : path(dir.path + "/p.xml") { writeText(path, xml); }
    // Must stay declared before path: members are built in declaration order, and path is made
    // from dir.path. It also has to outlive each reader of the file, since the file lies inside
    // it.
    TempDir dir;
    std::string path;
};

// Puts the body inside one Client element named T. The answer is null both when the reader refuses
// the document and when it yields any number of profiles but one, so a null here does not tell the
// two apart.
ClientProfilePtr readClient(const std::string& body) { return readClientBody(body); }

}  // namespace

// An empty body leaves the name attribute as the only input, so each value checked below is what a
// profile holds before any element has set it.
TEST(ClientProfileReader, NameOnlyProfileHasDefaults) {
    ClientProfilePtr profile = readClient("");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "T");
    EXPECT_TRUE(profile->directPlayVideoProfiles.empty());
    EXPECT_TRUE(profile->videoCodecProfiles.empty());
    EXPECT_EQ(profile->settingsFlags, 0u);
    EXPECT_FALSE(profile->iconResolution.isSet());
    EXPECT_EQ(profile->timelineBufferOffset, 0);
}

// Comma lists in one element expand to each combination, with the container varying slowest and
// the audio codec fastest. Two containers, one video codec and two audio codecs give 2 x 1 x 2 = 4
// profiles, with both mkv ones first. The order is part of the result, because the whole vector is
// compared.
TEST(ClientProfileReader, ExpandsListsInDocumentOrder) {
    struct Case {
        std::string element;
        std::vector<std::string> expected;
    };
    // In the second case the blank after the comma is itself a separator, so "mkv, mp4" splits
    // into "mkv", an empty name and "mp4", and the empty one becomes a profile without a
    // container. The cases also show that codec does the work of videoCodec, and that
    // subtitleFormat fills the subtitle codec.
    const std::vector<Case> cases = {
        {R"(<VideoProfile container="mkv,mp4" videoCodec="h264" audioCodec="aac,ac3"/>)",
         {"mkv/h264/aac/", "mkv/h264/ac3/", "mp4/h264/aac/", "mp4/h264/ac3/"}},
        {R"(<VideoProfile container="mkv, mp4" codec="h264" audioCodec="aac"/>)", {"mkv/h264/aac/", "/h264/aac/", "mp4/h264/aac/"}},
        {R"(<VideoProfile container="mkv,mp4" codec="h264" audioCodec="aac"/>)", {"mkv/h264/aac/", "mp4/h264/aac/"}},
        {R"(<VideoProfile container="mkv" videoCodec="h264" audioCodec="aac" subtitleFormat="srt"/>)", {"mkv/h264/aac/srt"}},
    };
    for (const Case& c : cases) {
        ClientProfilePtr profile = readClient("<DirectPlayProfiles>" + c.element + "</DirectPlayProfiles>");
        ASSERT_TRUE(profile) << c.element;
        EXPECT_EQ(describeProfiles(profile->directPlayVideoProfiles), c.expected) << c.element;
    }
    // For music the codec attribute lands in the audio codec and the video codec stays empty,
    // hence the two slashes in a row in "flac//flac/".
    ClientProfilePtr music = readClient(R"(<DirectPlayProfiles><MusicProfile container="flac" codec="flac"/></DirectPlayProfiles>)");
    ASSERT_TRUE(music);
    EXPECT_EQ(describeProfiles(music->directPlayMusicProfiles), std::vector<std::string>{"flac//flac/"});
}

// One bad element costs the client its whole profile: nothing is skipped to save the rest. Each
// body holds a single kind of mistake, so a body that starts to read points at the one check that
// was loosened.
TEST(ClientProfileReader, RefusesBrokenProfiles) {
    // A limitation name must be exactly a scope and a name around one dot, so "video.width.max",
    // "video..width" and "width" all fail. A Match may not carry both value and substring, even
    // when value is empty. Two transcode targets of one type collide when context and protocol
    // agree: the mp4 and mkv pair differs in container only and gives neither attribute, so both
    // get the same defaults. A target also names one container, not a list.
    const std::vector<std::string> broken = {
        R"(<Settings><Setting name="TimelineBufferOffset" value=""/></Settings>)",
        R"(<DirectPlayProfiles><VideoProfile container="mkv" audioCodec="aac"/></DirectPlayProfiles>)",
        R"(<CodecProfiles><VideoCodec name="h264"><Limitations><UpperBound name="video.width.max" value="1"/></Limitations></VideoCodec></CodecProfiles>)",
        R"(<CodecProfiles><VideoCodec name="h264"><Limitations><UpperBound name="video..width" value="1"/></Limitations></VideoCodec></CodecProfiles>)",
        R"(<CodecProfiles><VideoCodec name="h264"><Limitations><UpperBound name="width" value="1"/></Limitations></VideoCodec></CodecProfiles>)",
        R"(<CodecProfiles><VideoCodec name="h264"><Limitations><Match name="video.codec" value="" substring="x"/></Limitations></VideoCodec></CodecProfiles>)",
        R"(<CodecProfiles><VideoCodec name="h264"><Limitations><Match name="video.codec" regex="(unclosed"/></Limitations></VideoCodec></CodecProfiles>)",
        R"(<TranscodeTargets><VideoProfile container="mp4" codec="h264" audioCodec="aac"/><VideoProfile container="mkv" codec="h264" audioCodec="aac"/></TranscodeTargets>)",
        R"(<TranscodeTargets><VideoProfile context="streaming" protocol="hls" container="mpegts" codec="h264" audioCodec="aac"/><VideoProfile context="streaming" protocol="hls" container="mpegts" codec="h264" audioCodec="aac"/></TranscodeTargets>)",
        R"(<TranscodeTargets><VideoProfile container="mp4,mkv" codec="h264" audioCodec="aac"/></TranscodeTargets>)",
        R"(<TranscodeTargets><PhotoProfile container="jpeg,png"/></TranscodeTargets>)",
        R"(<TranscodeTargets><PhotoProfile container="jpeg"/><PhotoProfile container="png"/></TranscodeTargets>)",
        R"(<TranscodeTargets><Unknown context="sometimes"/></TranscodeTargets>)",
        R"(<TranscodeTargetProfiles><VideoTranscodeTarget/></TranscodeTargetProfiles>)",
    };
    for (const std::string& body : broken) EXPECT_FALSE(readClient(body)) << body;
}

// The bound is on the product of the lists in one element, not on the length of any of them,
// because short lists multiply quickly. It holds for direct play, transcode target and DLNA
// elements alike.
TEST(ClientProfileReader, ElementsMultiplyingPastTheBoundAreRefused) {
    // n comma-joined distinct names.
    auto names = [](int n, const char* stem) {
        // Numbers the names from zero, so names(3, "c") gives "c0,c1,c2". The names are distinct,
        // so dropping duplicates could not bring a product back under the bound.
        std::string text;
        for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string(stem) + std::to_string(i);
        return text;
    };
    struct Case {
        std::string body;
        bool reads;
    };
    // 32 x 32 x 1 = 1024 profiles still read, while 33 x 32 = 1056 are refused. In the DLNA cases
    // 11 x 11 x 11 = 1331 is refused and 8 x 8 x 16 = 1024 reads. The music target reaches 1025
    // with one list alone, which is one more than the largest product that reads.
    const std::vector<Case> cases = {
        {"<DirectPlayProfiles><VideoProfile container=\"" + names(32, "c") + "\" codec=\"" + names(32, "v") +
             "\" audioCodec=\"aac\"/></DirectPlayProfiles>",
         true},
        {"<DirectPlayProfiles><VideoProfile container=\"" + names(33, "c") + "\" codec=\"" + names(32, "v") +
             "\" audioCodec=\"aac\"/></DirectPlayProfiles>",
         false},
        // Four lists of eleven: a few hundred bytes that once made 14641 profiles.
        {"<DirectPlayProfiles><VideoProfile container=\"" + names(11, "c") + "\" codec=\"" + names(11, "v") + "\" audioCodec=\"" +
             names(11, "a") + "\" subtitleCodec=\"" + names(11, "s") + "\"/></DirectPlayProfiles>",
         false},
        {"<TranscodeTargets><MusicProfile container=\"mp3\" codec=\"" + names(1025, "a") + "\"/></TranscodeTargets>", false},
        {"<DlnaMediaProfiles><DlnaVideoProfile container=\"" + names(11, "c") + "\" codec=\"" + names(11, "v") + "\" audioCodec=\"" +
             names(11, "a") + "\"/></DlnaMediaProfiles>",
         false},
        {"<DlnaMediaProfiles><DlnaVideoProfile container=\"" + names(8, "c") + "\" codec=\"" + names(8, "v") + "\" audioCodec=\"" +
             names(16, "a") + "\"/></DlnaMediaProfiles>",
         true},
    };
    for (const Case& c : cases) {
        ClientProfilePtr profile = readClient(c.body);
        // The bodies run to thousands of characters, so a failure prints just the first 120,
        // enough to show the element and the start of its first list.
        EXPECT_EQ(profile != nullptr, c.reads) << c.body.substr(0, 120);
        if (profile) {
            EXPECT_LE(profile->directPlayVideoProfiles.size(), kMaxExpandedProfiles);
            EXPECT_LE(profile->dlnaVideoProfiles.size(), kMaxExpandedProfiles);
        }
    }
}

// Covers how setting values are turned into flags and numbers, and what a target gets for the
// attributes it leaves out.
TEST(ClientProfileReader, ReadsSettingsAndTranscodeTargetSettings) {
    // Has to exist before the profile is read, because the warning about the album art value is
    // logged during the read.
    CapturedLog log;
    ClientProfilePtr profile = readClient(R"(<Settings>
        <Setting name="iconresolution" value="1280x720"/><Setting name="AlbumArtResolution" value="1280X720"/>
        <Setting name="OnlyStorageFolders" value="TRUE"/><Setting name="RandomAccessDataModel" value="limited"/>
        <Setting name="TimelineBufferOffset" value="7"/></Settings>
      <TranscodeTargets>
        <VideoProfile context="streaming" protocol="hls" container="mpegts" codec="h264" audioCodec="aac">
          <Setting name="TranscodeSeekOffering" value="all"/><Setting name="MpegtsM2tsMode" value="TRUE"/>
          <Setting name="ChromaSubsampling" value="4:2:0"/></VideoProfile>
        <VideoProfile context="streaming" container="mpegts" codec="h264" audioCodec="aac">
          <Setting name="TranscodeSeekOffering" value="bytes"/><Setting name="ChromaSubsampling" value="4:2:0 "/></VideoProfile>
        <MusicProfile container="mp3" codec="mp3"/>
      </TranscodeTargets>)");
    ASSERT_TRUE(profile);
    // Setting names match whatever their case, since "iconresolution" is found. Values can be
    // stricter: the capital X in "1280X720" makes that resolution invalid. Such a value is logged
    // and left unset while the profile still reads, unlike the empty TimelineBufferOffset that
    // refuses the whole profile.
    EXPECT_EQ(profile->iconResolution.text(), "1280x720");
    EXPECT_FALSE(profile->albumArtResolution.isSet());
    EXPECT_TRUE(log.contains("Invalid value for AlbumArtResolution: 1280X720"));
    EXPECT_EQ(profile->settingsFlags, uint32_t(kOnlyStorageFolders));
    EXPECT_EQ(profile->randomAccessDataModel, 1);
    EXPECT_EQ(profile->timelineBufferOffset, 7);
    ASSERT_EQ(profile->videoTranscodeTargets.size(), 2u);
    // The value "all" stands for seeking by bytes and by time together, and MpegtsM2tsMode adds
    // its own flag to the same word. The second target asks for "bytes" and gets that one flag.
    EXPECT_EQ(profile->videoTranscodeTargets[0]->transcodeFlags, uint32_t(kSeekByBytes | kSeekByTime | kMpegtsM2tsMode));
    EXPECT_EQ(profile->videoTranscodeTargets[0]->chromaSubsampling, 1);
    EXPECT_EQ(profile->videoTranscodeTargets[1]->transcodeFlags, uint32_t(kSeekByBytes));
    EXPECT_EQ(profile->videoTranscodeTargets[1]->protocol, "http");
    // The trailing blank in "4:2:0 " is not trimmed, so the value no longer counts as "4:2:0",
    // which gave 1 for the first target.
    EXPECT_EQ(profile->videoTranscodeTargets[1]->chromaSubsampling, 3);
    // This target has no settings and no context, so these are the defaults: subtitle size 100,
    // seeking by time, and a context that covers all of them.
    const auto& music = profile->musicTranscodeTargets.at(0);
    EXPECT_EQ(music->subtitleSize, 100);
    EXPECT_EQ(music->transcodeFlags, uint32_t(kSeekByTime));
    EXPECT_EQ(music->context, uint32_t(kContextAll));
}

// Limitations of the "*" entry are copied into each named entry of the same kind, after the
// entry's own. A codec found by name therefore carries the general bounds too, and a lookup needs
// to consult one entry only.
TEST(ClientProfileReader, WildcardLimitationsFollowEachEntrysOwn) {
    ClientProfilePtr profile = readClient(R"(<CodecProfiles>
        <VideoCodec name="*"><Limitations><UpperBound name="video.bitrate" value="8000"/></Limitations></VideoCodec>
        <VideoCodec name="h264"><Limitations><UpperBound name=" video . width " value="1920"/><UpperBound name="video.height" value="1080"/></Limitations></VideoCodec>
        <VideoAudioCodec name="*,aac"><Limitations><UpperBound name="audio.channels" value="6"/></Limitations></VideoAudioCodec>
      </CodecProfiles>)");
    ASSERT_TRUE(profile);
    const auto& h264 = profile->videoCodecProfiles.at("h264")->limitations;
    // Two own bounds plus one from the wildcard make three: width, height, then bitrate. The
    // blanks in " video . width " are trimmed around both halves, so the bound ends up as name
    // "width" in the video scope.
    ASSERT_EQ(h264.size(), 3u);
    EXPECT_EQ(h264[0]->name, "width");
    EXPECT_EQ(h264[0]->scope, kScopeVideo);
    EXPECT_EQ(h264[2]->name, "bitrate");
    EXPECT_EQ(profile->videoCodecProfiles.at("*")->limitations.size(), 1u);
    // The name "*,aac" makes two entries from one element, each with the channel bound. The aac
    // entry then receives the wildcard's bound as well and holds it twice, while "*" does not
    // receive its own again and stays at one.
    EXPECT_EQ(profile->videoAudioCodecProfiles.at("aac")->limitations.size(), 2u);
    EXPECT_EQ(profile->videoAudioCodecProfiles.at("*")->limitations.size(), 1u);
    EXPECT_EQ(findCodecProfile(profile->videoCodecProfiles, "hevc"), profile->videoCodecProfiles.at("*"));
    // The lookup is case-sensitive: "H264" misses the "h264" entry and falls back to "*", just as
    // the unlisted "hevc" does. A caller needs the codec in the spelling of the profile to get the
    // specific bounds.
    EXPECT_EQ(findCodecProfile(profile->videoCodecProfiles, "H264"), profile->videoCodecProfiles.at("*"));
}

// read() tells whether the document was usable, not whether it held a profile. A Clients root
// without a Client element reads and leaves the list empty, while another root or an absent file
// makes read() fail.
TEST(ClientProfileReader, ClientsRootReadsEveryProfile) {
    ProfileFile two(R"(<Clients><Client name="A"/><Client name="B"/></Clients>)");
    ClientProfileReader reader(two.path);
    ASSERT_TRUE(reader.read());
    EXPECT_EQ(reader.profiles().size(), 2u);
    ProfileFile none(R"(<Clients><Other/></Clients>)");
    ClientProfileReader empty(none.path);
    EXPECT_TRUE(empty.read());
    EXPECT_TRUE(empty.profiles().empty());
    ProfileFile wrongRoot(R"(<Profile name="A"/>)");
    EXPECT_FALSE(ClientProfileReader(wrongRoot.path).read());
    EXPECT_FALSE(ClientProfileReader(two.dir.path + "/missing.xml").read());
}

// A pn list stays together as the names of one profile, whereas a codec list multiplies into one
// profile per codec. Codecs left out become "*", and hasPn records whether the element named any
// pn at all.
TEST(ClientProfileReader, DlnaProfilesExpandWithWildcards) {
    ClientProfilePtr profile = readClient(R"(<DlnaMediaProfiles><DlnaPhotoProfile container="jpeg" pn="JPEG_SM,JPEG_LRG"/>
        <DlnaVideoProfile container="mp4" codec="h264,hevc"/></DlnaMediaProfiles>)");
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->dlnaPhotoProfiles.size(), 1u);
    EXPECT_EQ(profile->dlnaPhotoProfiles[0]->pn, (std::vector<std::string>{"JPEG_SM", "JPEG_LRG"}));
    EXPECT_EQ(profile->dlnaPhotoProfiles[0]->videoCodec, "*");
    ASSERT_EQ(profile->dlnaVideoProfiles.size(), 2u);
    EXPECT_EQ(profile->dlnaVideoProfiles[1]->videoCodec, "hevc");
    EXPECT_EQ(profile->dlnaVideoProfiles[1]->audioCodec, "*");
    EXPECT_FALSE(profile->dlnaVideoProfiles[1]->hasPn);
}

TEST(ClientProfileMatching, DirectPlayAndTargetsFollowTheirRules) {
    ClientProfilePtr profile = readClient(R"(<DirectPlayProfiles>
        <VideoProfile container="mkv" videoCodec="h264" audioCodec="aac"/><VideoProfile container="avi" videoCodec="*" audioCodec="mp3"/>
      </DirectPlayProfiles>
      <TranscodeTargets>
        <VideoProfile context="static" container="mp4" codec="h264" audioCodec="aac"/>
        <VideoProfile context="streaming" protocol="*" container="mpegts" codec="h264" audioCodec="aac"/>
        <MusicProfile container="mp3" codec="mp3"/><MusicProfile context="static" container="aac" codec="aac"/>
      </TranscodeTargets>)");
    ASSERT_TRUE(profile);
    // The profile names no subtitle, which means it plays the file without one: "srt" is refused
    // and an empty subtitle accepted. A "*" in the question accepts whatever the profile has, and
    // letter case does not matter here.
    EXPECT_FALSE(profile->findDirectPlayVideoProfile("mkv", "h264", "aac", "srt"));
    EXPECT_TRUE(profile->findDirectPlayVideoProfile("mkv", "h264", "aac", ""));
    EXPECT_TRUE(profile->findDirectPlayVideoProfile("MKV", "H264", "AAC", "*"));
    // A "*" works as a wildcard in the question, not in a direct play profile. The avi profile
    // lists "*" as its video codec, yet "xvid" does not match it; only asking for "*" does.
    EXPECT_FALSE(profile->findDirectPlayVideoProfile("avi", "xvid", "mp3", ""));
    EXPECT_TRUE(profile->findDirectPlayVideoProfile("avi", "*", "mp3", ""));
    // For transcode targets the wildcard is on the other side: the target's protocol "*" serves
    // "hls". The static target names no protocol and so gets "http", which is why a static request
    // over "hls" finds nothing.
    EXPECT_EQ(profile->findVideoTranscodeTarget(kContextStreaming, "hls"), profile->videoTranscodeTargets[1]);
    EXPECT_EQ(profile->findVideoTranscodeTarget(kContextStatic, "hls"), nullptr);
    EXPECT_EQ(profile->findVideoTranscodeTarget(kContextStatic, "http"), profile->videoTranscodeTargets[0]);
    // The first match in document order wins. The mp3 target gives no context and so covers static
    // as well, which puts it ahead of the aac target written for static alone.
    EXPECT_EQ(profile->findMusicTranscodeTarget(kContextStatic, "HTTP"), profile->musicTranscodeTargets[0]);
}

// A profile is looked up by file name, but its name comes from the document, so the two may
// differ: the user's file iOS-Phone.xml yields "UserPhone". Files in the user directory and in the
// fixture directory are both found.
TEST(ClientProfileManager, FindsByNameDeviceAndRedirect) {
    TempDir user;
    writeText(user.path + "/iOS-Phone.xml", R"(<Client name="UserPhone"/>)");
    ClientProfileManager manager(user.path, kFixtureProfiles);
    CapturedLog log;

    EXPECT_EQ(manager.getProfileByName("iOS-Phone")->name, "UserPhone");
    EXPECT_EQ(manager.getProfileByName("Generic")->name, "Generic");
    EXPECT_EQ(manager.getProfileByName("iOS")->name, "Generic");
    EXPECT_EQ(manager.getProfileForDevice("iOS", "12.1", "iPhone", "")->name, "Generic");
    // No file fits the platform "Other", so the device value alone serves as the file name and
    // leads to the user's profile.
    EXPECT_EQ(manager.getProfileForDevice("Other", "1", "iOS-Phone", "")->name, "UserPhone");
    EXPECT_FALSE(manager.getProfileByName("Dangling"));
    EXPECT_FALSE(manager.getProfileByName("Loop"));
    EXPECT_FALSE(manager.getProfileByName("Pair"));
    EXPECT_TRUE(log.contains("Client profile cannot contain 2 profiles"));
    EXPECT_FALSE(manager.getProfileForDevice("", "", "", ""));
    EXPECT_TRUE(log.contains("Unable to find client profile for device; platform=, platformVersion=, device=, model="));
    // Names that could leave the directory, are overlong or hold a NUL must fail.
    // "../Profiles/Generic" leads back to a file that does exist, so its absence cannot be the
    // reason for the null. The explicit length 8 keeps the NUL and the text after it, since a
    // string built from the bare literal would end at "Gen".
    for (const std::string& name :
         std::vector<std::string>{"../Profiles/Generic", "Generic/", std::string(200, 'a'), std::string("Gen\0eric", 8)})
        EXPECT_FALSE(manager.getProfileByName(name)) << name;
}

// The app sends its hardware model as "major,minor", so every name built from the model holds a
// comma: a profile written for one model must still be found, without a warning on each request.
TEST(ClientProfileManager, FindsProfilesNamedByTheHardwareModel) {
    TempDir user;
    // The most specific name joins platform, version, device and model with dashes. The iPad file
    // below leaves the version out, so it serves that model on whichever version the client
    // reports, such as 16.0.
    writeText(user.path + "/iOS-17.2-iPhone-8,1.xml", R"(<Client name="Exact"/>)");
    writeText(user.path + "/iOS-iPad-6,11.xml", R"(<Client name="PadModel"/>)");
    ClientProfileManager manager(user.path, kFixtureProfiles);
    CapturedLog log;
    const struct {
        const char *version, *device, *model, *expected;
    } cases[] = {
        {"17.2", "iPhone", "8,1", "Exact"},
        {"16.0", "iPad", "6,11", "PadModel"},
        {"17.2", "iPhone", "9,3", "Generic"},  // no file for this model: the platform's profile
    };
    for (const auto& c : cases) {
        ClientProfilePtr profile = manager.getProfileForDevice("iOS", c.version, c.device, c.model);
        ASSERT_TRUE(profile) << c.model;
        EXPECT_EQ(profile->name, c.expected) << c.model;
    }
    EXPECT_EQ(manager.getProfileByName("iOS-iPad-6,11")->name, "PadModel");
    EXPECT_FALSE(log.contains("Refusing client profile name"));
}

// Profile names, device values and profile extras come decoded from a client's query: a line
// break hidden in one as %0A must not start a forged line of its own in the log.
TEST(ClientProfileManager, ClientValuesWithLineBreaksAreLoggedOnOneLine) {
    TempDir user;
    ClientProfileManager manager(user.path, kFixtureProfiles);
    CapturedLog log;
    // Holds both a bare line feed and a carriage return with line feed, so a message that escapes
    // just one of the two still breaks the line.
    const std::string forged = "x\nERROR - forged-line\r\nERROR - forged-line";
    for (const char* name : {"X-Vorn-Client-Profile-Name", "X-Vorn-Platform"}) {
        HttpRequest request;
        request.parameters[name] = forged;
        EXPECT_FALSE(manager.getProfileForRequest(request)) << name;
    }
    // The "../" prefix gets the name refused, which sends the text through the refusal message as
    // well as the lookups above.
    EXPECT_FALSE(manager.getProfileByName("../" + forged));
    // Each entry puts the text in a different place, such as the directive itself, the limitation
    // type, a regex that does not compile, a setting's name or value, or a target's protocol. Each
    // place leads to its own message, and each message has to escape the text for itself.
    const std::string directives[] = {forged,
                                      forged + "(a=1)",
                                      "add-limitation(scope=videoCodec&scopeName=h264&type=" + forged + "&name=video.bitDepth&value=8)",
                                      "add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.profile&regex=[" + forged + ")",
                                      "add-settings(a=" + forged + "&)",
                                      "add-settings(RandomAccessDataModel=" + forged + ")",
                                      "add-settings(" + forged + "=1)",
                                      "add-transcode-target(type=videoProfile&context=streaming&protocol=" + forged +
                                          "&container=mpegts&videoCodec=h264&audioCodec=aac)"};
    const ClientProfilePtr generic = manager.getProfileByName("Generic");
    ASSERT_TRUE(generic);
    for (const std::string& extras : directives) {
        std::vector<ClientProfileExtraDirectivePtr> parsed;
        parseClientProfileExtras(extras, parsed);
        // Applied twice on purpose of order: the inner call returns a new profile, and the outer
        // call applies the same directives to that. The second pass so meets what the first one
        // added, such as a transcode target with the same context and protocol.
        applyClientProfileExtras(parsed, *applyClientProfileExtras(parsed, *generic));
    }
    EXPECT_GE(log.countContainingOnOneLine("forged-line"), 14);
}

// The cache drops the entry that was read longest ago, not the one used longest ago. A hit does
// not renew an entry.
TEST(ClientProfileManager, CacheKeepsTwentyNewestReads) {
    TempDir user;
    for (int i = 0; i < 21; ++i) writeText(user.path + "/P" + std::to_string(i) + ".xml", "<Client name=\"P" + std::to_string(i) + "\"/>");
    ClientProfileManager manager(user.path, kFixtureProfiles);
    ClientProfilePtr first = manager.getProfileByName("P0");
    // With P0 this makes twenty reads, which fills the cache without pushing anything out.
    for (int i = 1; i < 20; ++i) manager.getProfileByName("P" + std::to_string(i));
    EXPECT_EQ(manager.getProfileByName("P0"), first);  // a hit, not a new read
    manager.getProfileByName("P20");
    EXPECT_EQ(manager.cachedCount(), 20u);
    // The variable first still holds the old profile, so its memory cannot be reused and a new
    // read is bound to give a different pointer.
    EXPECT_NE(manager.getProfileByName("P0"), first);  // dropped though looked up recently
}

TEST(ClientProfileManager, ShippedProfilesRead) {
    const std::string shipped = std::string(VORN_RESOURCES_DIR) + "/Profiles";
    TempDir user;
    ClientProfileManager manager(user.path, shipped);
    int read = 0;
    // Takes each entry of the directory as a profile, so any other file put there fails the test.
    // The name in the document must equal the file name without its extension.
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        const std::string name = entry.path().stem().string();
        ClientProfilePtr profile = manager.getProfileByName(name);
        ASSERT_TRUE(profile) << name;
        EXPECT_EQ(profile->name, name);
        ++read;
    }
    // Without this lower bound an empty directory would pass, as the loop would check nothing.
    EXPECT_GE(read, 2);
}

TEST(ClientProfileManager, ConcurrentLookupsShareOneProfileAndOneCapabilityText) {
    TempDir user;
    ClientProfileManager manager(user.path, kFixtureProfiles);
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements never move while threads write, and each
    // thread writes only to its own slot.
    std::vector<std::string> texts(4);
    for (int t = 0; t < 4; ++t) {
        // Takes t by value because the loop goes on changing it. The rest is captured by reference
        // and lives until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Both names lead to the same Generic profile, so the threads compete for one
                // cached object and for the capability text built from it.
                ClientProfilePtr profile = manager.getProfileByName(i % 2 ? "Generic" : "iOS");
                if (profile) texts[t] = profile->buildClientCapabilities();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& text : texts) EXPECT_EQ(text, texts[0]);
    // Also catches lookups that failed in all threads, since the texts would then be equal but
    // empty. A codec with bounds shows them in braces, joined by "&", and a codec without bounds,
    // like ac3, stands bare.
    EXPECT_EQ(texts[0],
              "protocols=http-streaming-video;videoDecoders=h264{profile:high&resolution:1080&level:42};audioDecoders=aac{channels:6},ac3");
}
