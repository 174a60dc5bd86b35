#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/remote/RemoteObjects.h"
#include "tests/server/remote/RemoteTestSupport.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {
namespace {

// The ids of the streams, "-" for none.
std::string streamIds(const std::vector<VornStreamPtr>& streams) {
    std::string ids;
    for (const VornStreamPtr& stream : streams) ids += (stream ? stream->getPropertyOr("id", "?") : std::string("-")) + " ";
    return ids;
}

VornPartPtr partOf(const ParsedItem& parsed) { return parsed.item->media.at(0)->parts.at(0); }

TEST(RemoteItemQueries, SelectedStreamsFallBackForVideoAndAudioOnly) {
    struct Case {
        const char* streams;
        const char* expected;  // video, audio, subtitle
    };
    const Case cases[] = {
        {"<Stream id='v' streamType='1'/><Stream id='a1' streamType='2'/><Stream id='a2' streamType='2' selected='1'/>"
         "<Stream id='s' streamType='3'/>",
         "v a2 - "},
        // Once all three are chosen the walk stops, so a later selected audio is not taken.
        {"<Stream id='v1' streamType='1'/><Stream id='v2' streamType='1' selected='1'/><Stream id='a1' streamType='2' selected='1'/>"
         "<Stream id='s' streamType='3' selected='1'/><Stream id='a2' streamType='2' selected='1'/>",
         "v2 a1 s "},
        {"<Stream id='a1' streamType='2' selected='1'/><Stream id='a2' streamType='2' selected='1'/>", "- a2 - "},
        {"<Stream id='s' streamType='3' selected='1'/><Stream id='x' streamType='4' selected='1'/>", "- - s "},
        {"", "- - - "},
    };
    for (const Case& c : cases) {
        ParsedItem parsed(std::string("<Video><Media><Part>") + c.streams + "</Part></Media></Video>");
        SelectedStreams selected = partOf(parsed)->getSelectedStreams();
        EXPECT_EQ(streamIds({selected.video, selected.audio, selected.subtitle}), c.expected) << c.streams;
    }
}

TEST(RemoteItemQueries, PartStreamListsAndIndexes) {
    ParsedItem parsed(
        "<Video><Media><Part><Stream id='v' streamType='1'/><Stream id='s1' streamType='3'/><Stream id='a' streamType='2'/>"
        "<Stream id='s2' streamType='3' index='4' selected='1'/></Part></Media><Media/></Video>");
    VornPartPtr part = partOf(parsed);
    std::vector<VornStreamPtr> list;
    part->appendSelectedStreams(list);
    EXPECT_EQ(streamIds(list), "v a s2 ");
    list.clear();
    part->getStreamsOfType(3, list);
    EXPECT_EQ(streamIds(list), "s1 s2 ");
    EXPECT_EQ(streamIds({part->getSelectedStream(2), part->getSelectedStream(4)}), "a - ");
    EXPECT_TRUE(part->hasIndexedSubtitle());
    EXPECT_FALSE(ParsedItem("<Video><Media><Part><Stream streamType='2' index='1'/></Part></Media></Video>")
                     .item->media[0]
                     ->parts[0]
                     ->hasIndexedSubtitle());

    EXPECT_EQ(parsed.item->indexOfMedia(parsed.item->media[1]), 1);
    EXPECT_EQ(parsed.item->indexOfMedia(nullptr), -1);
    EXPECT_EQ(parsed.item->media[0]->indexOfPart(part), 0);
    EXPECT_EQ(parsed.item->media[1]->indexOfPart(part), -1);
    int index = 0;
    EXPECT_TRUE(part->streams[3]->getIndex(&index));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(part->streams[0]->getIndex(&index));
}

TEST(RemoteItemQueries, StreamCodecAndContainer) {
    struct Case {
        const char* stream;
        const char* codec;
        const char* container;
    };
    const Case cases[] = {
        {"<Stream index='2' codec='srt'/>", "srt", ""},
        {"<Stream format='ass' codec='srt'/>", "ass", "ass"},
        {"<Stream format='' codec='aac'/>", "aac", "aac"},
        {"<Stream container='mkv' index='1' codec='h264'/>", "h264", "mkv"},
        {"<Stream/>", "", ""},
    };
    for (const Case& c : cases) {
        ParsedItem parsed(std::string("<Video><Media><Part>") + c.stream + "</Part></Media></Video>");
        const VornStream& stream = *partOf(parsed)->streams.at(0);
        EXPECT_EQ(stream.getCodec(), c.codec) << c.stream;
        EXPECT_EQ(stream.getContainer(), c.container) << c.stream;
    }
}

TEST(RemoteItemQueries, KindsRatingKeyAndIndirectMedia) {
    struct Case {
        const char* element;
        bool media, video, track, photo;
        int ratingKey;
    };
    const Case cases[] = {
        {"<Video type='movie' ratingKey='12'/>", true, true, false, false, 12},
        {"<Video/>", true, true, false, false, -1},
        {"<Track ratingKey='x'/>", true, false, true, false, -1},
        {"<Photo/>", true, false, false, true, -1},
        {"<Setting/>", false, false, false, false, -1},
        {"<Directory type='show'/>", false, false, false, false, -1},
    };
    for (const Case& c : cases) {
        ParsedItem parsed(c.element);
        const VornItem& item = *parsed.item;
        EXPECT_EQ(item.isMediaItem(), c.media) << c.element;
        EXPECT_EQ(item.isVideo(), c.video) << c.element;
        EXPECT_EQ(item.isTrack(), c.track) << c.element;
        EXPECT_EQ(item.isPhoto(), c.photo) << c.element;
        EXPECT_EQ(item.getRatingKey(), c.ratingKey) << c.element;
    }
    ParsedItem parsed("<Video><Media indirect='1'/><Media indirect='0'/><Media/></Video>");
    EXPECT_TRUE(parsed.item->media[0]->isIndirect());
    EXPECT_FALSE(parsed.item->media[1]->isIndirect());
    EXPECT_FALSE(parsed.item->media[2]->isIndirect());
}

TEST(RemoteItemQueries, DisplayTitles) {
    struct Case {
        const char* element;
        const char* container;
        const char* expected;  // null: no title
    };
    const Case cases[] = {
        {"<Video type='movie' title='Heat' year='1995'/>", "", "Heat (1995)"},
        {"<Video type='movie' year='1995'/>", "", nullptr},
        {"<Video type='episode' title='Pilot' index='5'/>", "parentIndex='2'", "S02E05 - Pilot"},
        {"<Video type='episode' title='Pilot' index='5'/>", "parentIndex='0'", "E05 - Pilot"},
        {"<Video type='episode' title='Pilot' index='5' parentIndex='9'/>", "", "E05 - Pilot"},
        {"<Video type='episode' title='Pilot' index='4' parentIndex='3' grandparentTitle='Show'/>", "mixedParents='1'",
         "Show - S03E04 - Pilot"},
        {"<Video type='episode' title='Pilot' index='4' parentIndex='3' grandparentTitle='Show'/>",
         "mixedParents='1' parentTitle='Season 3'", "S03E04 - Pilot"},
        {"<Video type='episode' title='Pilot'/>", "parentIndex='2'", "Pilot"},
        {"<Video type='episode'/>", "", nullptr},
        {"<Track title='Song' index='3' parentTitle='Album' grandparentTitle='Artist'/>", "mixedParents='1' parentTitle='x'",
         "Album - 03 - Song"},
        {"<Track track='Song' index='3' parentTitle='Album' grandparentTitle='Artist'/>", "mixedParents='1'", "Artist - 03 - Song"},
        {"<Track title='Song' index='3' parentTitle='Album'/>", "", "Song"},
        {"<Track><Media/><Media><Part file='/a/b.mp3'/><Part file='/music/My%20Song.v2.flac'/></Media></Track>", "", "My Song.v2"},
        {"<Track><Media><Part/></Media></Track>", "", nullptr},
        {"<Setting id='x'/>", "", "x"},
        {"<Directory type='genre' genre='Jazz'/>", "", "Jazz"},
        {"<Artist title='t' artist='A'/>", "", "A"},
        {"<Directory type='season' title='Specials'/>", "", "Season Specials"},
        {"<Directory type='season' title='SEASON 1'/>", "", "SEASON 1"},
        {"<Album album='Blue' year='1971' parentTitle='Joni'/>", "mixedParents='1'", "Joni - Blue (1971)"},
        {"<Album album='Blue' year='1971' parentTitle='Joni'/>", "", "Blue (1971)"},
        {"<Album year='1971'/>", "", nullptr},
        {"<Directory name='n'/>", "", "n"},
        {"<Directory name='n' serverName='Den'/>", "", "n (Den)"},
        {"<Directory name='n' serverName='Den' local='1'/>", "", "n"},
        {"<Directory name='n' serverName='Den' local='1' sourceTitle='Src' recommender='Rec'/>", "", "n (from Src, recommended by Rec)"},
        {"<Directory name='n' sourceTitle='Src'/>", "", "n (from Src)"},
        {"<Directory name='n' recommender='Rec'/>", "", "n (recommended by Rec)"},
    };
    for (const Case& c : cases) {
        ParsedItem parsed(c.element, c.container);
        std::string title = "unset";
        CapturedLog log;
        const bool found = parsed.item->buildDisplayTitle(title, std::string(c.container).empty() ? nullptr : parsed.container);
        EXPECT_EQ(found, c.expected != nullptr) << c.element;
        EXPECT_EQ(title, c.expected ? c.expected : "unset") << c.element;
        if (!c.expected) {
            EXPECT_EQ(log.count("Unable to find title for item of type " + std::to_string(static_cast<int>(parsed.item->type()))), 1);
        }
    }
}

TEST(RemoteItemQueries, TypeTables) {
    const int metadataTypes[] = {1, 1, 1, 4, 12, 12, 10, 13, 1, 1, 1, 1, 14, 1, 14, 2, 3, 1, 8, 9, 10, 14, 1, 1, 1};
    for (int type = 0; type < 25; ++type)
        EXPECT_EQ(metadataTypeForItemType(static_cast<VornItemType>(type)), metadataTypes[type]) << "item type " << type;

    for (auto [text, code] :
         std::vector<std::pair<std::string, int>>{{"4:1:1", 0}, {"4:2:0", 1}, {"4:2:2", 2}, {"4:4:4", 3}, {"", 3}, {"4:2:0 ", 3}})
        EXPECT_EQ(chromaSubsamplingCode(text), code) << text;
}

}  // namespace
}  // namespace vorn::test
