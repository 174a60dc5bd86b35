// Streams, parts and media items: elements, the part key, labels and similar-stream choice.
#include "tests/server/library/LibraryTestSupport.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/ModelSettings.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/SerializationFormatter.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// The text is taken from the buffer only after serialize has returned. Line breaks are dropped so
// that the tests can compare against one-line strings. The default request carries no client
// headers; pass one where the output depends on the client.
std::string xmlOf(const std::shared_ptr<Serializable>& object, HttpRequest request = HttpRequest()) {
    std::ostringstream out;
    auto formatter = std::make_shared<SerializationFormatterXml>(out, request);
    object->serialize(formatter);
    std::string text = out.str();
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// Builds a stream in memory, with no database row behind it. In these tests an index of -1 makes
// the stream external, while 0 and up is the position of an embedded one.
std::shared_ptr<MediaStream> stream(int id, int type, int index, const std::string& language = "", int channels = -1,
                                    const std::string& codec = "", bool forced = false) {
    auto s = std::make_shared<MediaStream>();
    s->id = id;
    s->stream_type_id = type;
    s->index = index;
    s->language = language;
    s->channels = channels;
    s->codec = codec;
    s->forced = forced;
    return s;
}

std::shared_ptr<MediaPart> part(int id, std::vector<std::shared_ptr<MediaStream>> streams) {
    auto p = std::make_shared<MediaPart>();
    p->id = id;
    p->streams = std::move(streams);
    return p;
}

}  // namespace

// The label follows from the pixel count, not from the height alone. 1920x1088 is 2088960 pixels
// and stays 1080, whereas 2048x1080 is 2211840 and passes the 2100000 limit into 2k. The rows one
// pixel high sit on the edges: 300000 is still sd, 300001 is already 480. A zero width gives an
// empty label.
TEST(MediaLabels, ResolutionFrameRateAndRanges) {
    const struct {
        int w, h;
        const char* label;
    } cases[] = {{1920, 1080, "1080"}, {1920, 1088, "1080"}, {2048, 1080, "2k"}, {3840, 2160, "4k"}, {7680, 4320, "8k"},
                 {1280, 720, "720"},   {720, 576, "576"},    {720, 480, "480"},  {640, 480, "480"},  {640, 360, "sd"},
                 {0, 1080, ""},        {300000, 1, "sd"},    {300001, 1, "480"}, {20000000, 1, "4k"}};
    for (const auto& c : cases) EXPECT_EQ(MediaItem::resolutionLabel(c.w, c.h), c.label) << c.w << "x" << c.h;
    int low = 0, high = 0;
    // The ranges have to agree with the labels above. A bound of -1 means open: 8k has no upper
    // limit, and the unknown name HD falls back to the lowest range, which ends at 300000.
    MediaItem::pixelRangeForResolution("1080", low, high);
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(1500000, 2100000));
    MediaItem::pixelRangeForResolution("8k", low, high);
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(20000000, -1));
    MediaItem::pixelRangeForResolution("HD", low, high);
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(-1, 300000));
    // Rates near a standard one share its label, so 23.976 counts as 24p, but 24.5 already goes to
    // PAL. Rates outside the known groups, 50 among them, and zero or negative ones give an empty
    // label.
    const std::pair<double, const char*> rates[] = {{23.976, "24p"}, {24, "24p"},    {24.5, "PAL"}, {25, "PAL"}, {29.97, "NTSC"},
                                                    {30, "NTSC"},    {59.94, "60p"}, {60, "60p"},   {23, ""},    {26, ""},
                                                    {31, ""},        {50, ""},       {0, ""},       {-1, ""}};
    for (const auto& [f, label] : rates) EXPECT_EQ(MediaItem::frameRateLabel(f), label) << f;
}

TEST(MediaElements, StreamAttributes) {
    // An external stream has a key to fetch it by and no index attribute, and a url_index of 0 is
    // still written as subIndex. The bitrate is written in thousands and rounded, so 1500 becomes
    // 2.
    auto external = stream(7, 3, -1, "ger");
    external->bitrate = 1500;
    external->url_index = 0;
    EXPECT_EQ(xmlOf(external),
              "<Stream id=\"7\" key=\"/library/streams/7\" streamType=\"3\" subIndex=\"0\" "
              "bitrate=\"2\" language=\"Deutsch\" languageCode=\"ger\" />");
    // An embedded stream gets an index but no key. The stream's own codec wins over the one in
    // extra_data, and a bitrate of 0 or a width of -1 is left out. A language code without a known
    // name stands in for the name. An attribute set by hand replaces the computed one and is
    // written first.
    auto embedded = stream(8, 3, 2, "xx", -1, "srt");
    embedded->bitrate = 0;
    embedded->extra_data.set("ma", "codec", "hidden");
    embedded->extra_data.set("ma", "width", "-1");
    embedded->setAttribute("streamType", "9");
    EXPECT_EQ(xmlOf(embedded),
              "<Stream streamType=\"9\" id=\"8\" codec=\"srt\" index=\"2\" language=\"xx\" "
              "languageCode=\"xx\" />");
}

TEST(MediaElements, PartKeyFileAndStreamSelection) {
    MediaPart p("/media/a/Movie.mkv");
    p.id = 42;
    // The key is built from the id and the file's extension; the name itself does not appear,
    // except for disc files such as video_ts.ifo below, which keep theirs.
    EXPECT_EQ(p.partKey(), "/library/parts/42/file.mkv");
    p.file = "/media/b/video_ts/video_ts.ifo";
    EXPECT_EQ(p.keyFileName(), "video_ts.ifo");
    p.file = "";
    // With no path to take an extension from, the container decides, and mpegts becomes ts. The
    // container stays set for the next check, where a strm path yields a bare name all the same.
    p.extra_data.set("ma", "container", "mpegts");
    EXPECT_EQ(p.keyFileName(), "file.ts");
    p.file = "/x/a.strm";
    EXPECT_EQ(p.keyFileName(), "file");
    // A name whose last dot starts no real extension still gives a key this server can answer:
    // a bare "%" is refused with 400 and a blank, "?" or "#" cuts the address short.
    const std::pair<const char*, const char*> oddNames[] = {{"/m/Vol. 2 - 100% Hits", "file.%202%20-%20100%25%20Hits"},
                                                            {"/m/St. Elsewhere #1?", "file.%20Elsewhere%20%231%3F"},
                                                            {"/m/Caf\xc3\xa9.\xc3\xa9t\xc3\xa9", "file.%C3%A9t%C3%A9"},
                                                            {"/m/Movie.M4V", "file.M4V"}};
    for (const auto& [file, key] : oddNames) {
        p.file = file;
        EXPECT_EQ(p.keyFileName(), key) << file;
    }
    // Slashes stay as they are, since the argument is a whole path. Other bytes are escaped one by
    // one, so the two-byte letter turns into two escapes.
    EXPECT_EQ(escapePartFile("/a\tb%c\xc3\xa9"), "/a%09b%25c%C3%A9");
    EXPECT_EQ(MediaPart::bundlePathForHash(""), "");
    EXPECT_EQ(MediaPart::bundlePathForHash("../../etc"), "");

    // The streams are passed in the order 2, 1, 3 and come out sorted by type and then by index.
    // The account's setting marks stream 2 as selected, so stream 1 must not carry the mark.
    auto two = part(5, {stream(2, 2, 2), stream(1, 2, 1), stream(3, 1, 0)});
    two->file = "/m/f.mkv";
    two->size = 10;
    auto setting = std::make_shared<MediaPartSetting>();
    setting->selected_audio_stream_id = 2;
    two->setting = setting;
    EXPECT_EQ(xmlOf(two),
              "<Part id=\"5\" key=\"/library/parts/5/file.mkv\" file=\"/m/f.mkv\" size=\"10\">"
              "<Stream id=\"3\" streamType=\"1\" index=\"0\" />"
              "<Stream id=\"1\" streamType=\"2\" index=\"1\" />"
              "<Stream id=\"2\" streamType=\"2\" selected=\"1\" index=\"2\" /></Part>");
    // Without any setting, the sole audio stream counts as selected. The key from extra_data is
    // used as it stands, and a part without a path has no file attribute.
    auto one = part(6, {stream(9, 2, 0)});
    one->extra_data.set("at", "key", "/elsewhere");
    EXPECT_EQ(xmlOf(one),
              "<Part id=\"6\" size=\"0\" key=\"/elsewhere\"><Stream id=\"9\" streamType=\"2\" "
              "selected=\"1\" index=\"0\" /></Part>");
}

// The slash follows the first character even when nothing comes after it, so a one-character hash
// ends in a slash. An empty hash stays empty.
TEST(MediaElements, HashSubpathSplitsOffTheFirstCharacter) {
    const std::pair<const char*, const char*> kCases[] = {{"", ""}, {"a", "a/"}, {"ab", "a/b"}, {"0f3c9e", "0/f3c9e"}};
    for (const auto& [hash, expected] : kCases) EXPECT_EQ(hashSubpath(hash), expected) << hash;
}

TEST(MediaElements, MediaAttributesAndPlayableRule) {
    auto media = std::make_shared<MediaItem>();
    media->id = 3;
    media->bitrate = 2499;
    media->display_aspect_ratio = 1.78;
    media->width = 1280;
    media->height = 720;
    media->audio_channels = 2;
    media->audio_codec = "aac";
    media->video_codec = "h264";
    media->container = "mov,mp4,m4a,3gp,3g2,mj2";
    media->frames_per_second = 25;
    auto p = std::make_shared<MediaPart>("/x/file.MP4");
    p->id = 4;
    p->size = -1;
    media->parts.push_back(p);
    HttpRequest request;
    request.headerMap["X-Vorn-Client-Platform"] = "iOS";
    request.headerMap["X-Vorn-Client-Capabilities"] = "protocols=http-mp4-streaming";
    // A bitrate of 2499 rounds down to 2, and only the first name of the container list is
    // written.
    const std::string xml = xmlOf(media, request);
    EXPECT_NE(xml.find("<Media id=\"3\" bitrate=\"2\" width=\"1280\" height=\"720\" aspectRatio=\"1.78\" "
                       "audioChannels=\"2\" audioCodec=\"aac\" videoCodec=\"h264\" container=\"mov\" "
                       "videoFrameRate=\"PAL\" playable=\"1\">"),
              std::string::npos)
        << xml;
    // Only the case of the file extension differs from the request above, and that is enough to
    // make the playable attribute disappear.
    p->file = "/x/file.mp4";
    EXPECT_EQ(xmlOf(media, request).find("playable"), std::string::npos);
    // The width is still 1280 here, yet it is not written once the aspect ratio is 0 and the
    // request has no client headers. The id set by hand takes the place of the real one, 3.
    media->display_aspect_ratio = 0;
    media->setAttribute("id", "99");
    const std::string plain = xmlOf(media);
    EXPECT_EQ(plain.find("width="), std::string::npos);
    EXPECT_NE(plain.find("<Media id=\"99\" bitrate"), std::string::npos) << plain;
}

TEST(SimilarStreams, RulesPickAsSpecified) {
    // Rule 1: one stream of the type on each side.
    auto a1 = part(1, {stream(10, 2, 1, "eng")});
    auto b1 = part(2, {stream(20, 2, 1, "fre")});
    // Being the only audio stream on both sides is enough: the French stream is chosen for an
    // English one.
    EXPECT_EQ(findSimilarStream(a1, a1->streams[0], b1), 20);
    // Against two, the rule no longer holds and the language decides.
    auto b1two = part(3, {stream(30, 2, 1, "eng"), stream(31, 2, 2, "fre")});
    EXPECT_EQ(findSimilarStream(b1, b1->streams[0], b1two), 31);
    // Rule 2: same embedded layout.
    auto a2 = part(1, {stream(10, 1, 0), stream(11, 2, 1, "eng"), stream(12, 2, 2, "eng")});
    auto b2 = part(2, {stream(20, 1, 0), stream(21, 2, 1, "ger"), stream(22, 2, 2, "ger")});
    // Both parts have the same types at the same indexes, so index 2 leads to stream 22 although
    // the languages differ.
    EXPECT_EQ(findSimilarStream(a2, a2->streams[2], b2), 22);
    // Rule 3: channels closest at or above, else the most.
    auto ref = stream(11, 2, 5, "eng", 6);
    auto a3 = part(1, {stream(10, 2, 4, "eng", 2), ref});
    // The reference has 6 channels. Of 2, 8 and 6 the exact match wins, which is the third stream,
    // id 32. Of 2 and 8 it is 8, id 31. Neither 2 nor 1 reaches 6, so the larger one wins, id 30.
    const struct {
        std::vector<int> channels;
        int expected;
    } audio[] = {{{2, 8, 6}, 32}, {{2, 8}, 31}, {{2, 1}, 30}};
    for (const auto& c : audio) {
        // The leading video stream must not be picked for an audio reference. The audio indexes
        // start at 10, so they cannot line up with 4 and 5 in the reference part, which would
        // bring in rule 2.
        std::vector<std::shared_ptr<MediaStream>> streams{stream(99, 1, 0)};
        for (std::size_t i = 0; i < c.channels.size(); ++i)
            streams.push_back(stream(30 + static_cast<int>(i), 2, 10 + static_cast<int>(i), "eng", c.channels[i]));
        EXPECT_EQ(findSimilarStream(a3, ref, part(2, streams)), c.expected);
    }
    // Rule 4: text subtitles before bitmap ones, forced flag must match.
    auto sub = stream(11, 3, 3, "eng", -1, "srt");
    auto a4 = part(1, {stream(10, 3, 2, "eng"), sub});
    auto b4 = part(2, {stream(20, 3, 5, "eng", -1, "pgs"), stream(21, 3, 6, "eng", -1, "srt")});
    EXPECT_EQ(findSimilarStream(a4, sub, b4), 21);
    auto b4forced = part(3, {stream(20, 3, 5, "eng", -1, "srt", true), stream(22, 3, 7, "fre")});
    // The English stream is forced and the reference is not, and the unforced one is French, so
    // nothing fits and the result is -1.
    EXPECT_EQ(findSimilarStream(a4, sub, b4forced), -1);
    // Rule 5: external streams by position.
    auto e1 = stream(11, 3, -1), e2 = stream(12, 3, -1);
    auto a5 = part(1, {stream(10, 3, -1, "x"), e1, e2});
    auto b5 = part(2, {stream(20, 3, -1), stream(21, 3, -1), stream(22, 3, -1), stream(23, 1, 0)});
    // The reference is the third external subtitle of its part, so the third one on the other side
    // is taken.
    EXPECT_EQ(findSimilarStream(a5, e2, b5), 22);
}

// Parts 100 and 101 belong to one media item and part 110 to another, but both media items hang on
// the same metadata item. A choice made on part 100 therefore has to reach 101 and 110.
TEST_F(LibraryTest, ChoosingNoSubtitlesClearsEveryOtherPart) {
    exec(
        "insert into metadata_items (id, metadata_type, title) values (1,1,'F');"
        "insert into media_items (id, metadata_item_id) values (10,1),(11,1);"
        "insert into media_parts (id, media_item_id) values (100,10),(101,10),(110,11);"
        "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, 'index', language) values "
        "(1,10,100,3,0,'eng'),(2,10,101,3,0,'eng'),(3,11,110,3,0,'eng');"
        "insert into media_part_settings (account_id, media_part_id, selected_subtitle_stream_id) values "
        "(1,101,2),(1,110,3);");
    Database db;
    auto media = MediaItem::Find(db, 10);
    ASSERT_TRUE(media);
    ASSERT_EQ(media->parts.size(), 2u);
    // The last argument is the chosen subtitle stream, and -1 means none. Part 100 had no settings
    // row and gets none here, because the call passes the choice on to the other parts only. The
    // query uses its own connection, so the changes must be committed when the call returns.
    selectSimilarStreams(media, media->parts[0], db, 1, false, -1, true, -1);
    EXPECT_EQ(query("select media_part_id, selected_subtitle_stream_id from media_part_settings order by "
                    "media_part_id"),
              "101|-1\n110|-1");
    // Stream 1 is the only subtitle of its part, as are streams 2 and 3 of theirs, so each part
    // gets its own stream id and not a copy of 1.
    selectSimilarStreams(media, media->parts[0], db, 1, false, -1, true, 1);
    EXPECT_EQ(query("select selected_subtitle_stream_id from media_part_settings order by media_part_id"), "2\n3");
}
