// Timed lyrics: a track's lyrics stream loaded from a fake media server, the line of a play
// position (inclusive ends, untimed lines, lines without an end), and the failed and empty loads.

#include "kit/model/VNKStream.h"
#include "kit/playback/monitor/VNKLyrics.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

const char* const kLyricsAnswer = R"(<MediaContainer size="1"><Lyrics provider="lyricfind" author="A. Writer" timed="1" minLines="3">)"
                                  R"(<Line startOffset="0" endOffset="1000"><Span text="Hel"/><Span text="lo"/></Line>)"
                                  R"(<Line startOffset="1000" endOffset="2500" gender="2"><Span text="world"/></Line>)"
                                  R"(<Line/></Lyrics></MediaContainer>)";

std::shared_ptr<VNKLyrics> lyricsFrom(const std::string& lines) {
    return VNKModel::modelWithXMLString<VNKLyrics>("<Lyrics timed=\"1\">" + lines + "</Lyrics>");
}

class LyricsTest : public ContentTest {
protected:
    static std::shared_ptr<VNKStream> stream(VNKStreamType type = VNKStreamType::Lyric, std::string key = "/library/streams/77") {
        auto s = VNKStream::create();
        s->type = type;
        s->key = std::move(key);
        return s;
    }
    // Loads and waits; the error handed to the completion.
    platform::ErrorPtr load(const std::shared_ptr<VNKLyricsController>& controller) {
        bool done = false;
        platform::ErrorPtr error;
        controller->loadWithCompletionHandler([&](const platform::ErrorPtr& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return error;
    }
};

TEST_F(LyricsTest, TheStreamKeyIsAskedForAsXMLAndTheLinesAreRead) {
    media.script("/library/streams/77", {200, kLyricsAnswer});
    ASSERT_FALSE(activate(server));
    auto controller = VNKLyricsController::initWithContentSourceLyricsStream(source, stream());
    EXPECT_FALSE(load(controller));
    ASSERT_EQ(requestsFor("/library/streams/77").size(), 1u);
    EXPECT_EQ(requestsFor("/library/streams/77")[0].method, "GET");
    EXPECT_EQ(requestQueryOf(requestsFor("/library/streams/77")[0])["format"], "xml");
    EXPECT_TRUE(controller->isLoaded());
    EXPECT_FALSE(controller->hasError());

    auto lyrics = controller->lyrics();
    ASSERT_TRUE(lyrics);
    EXPECT_EQ(lyrics->provider, "lyricfind");
    EXPECT_EQ(lyrics->author, "A. Writer");
    EXPECT_EQ(lyrics->minLines, 3);
    EXPECT_TRUE(lyrics->isTimed());
    const auto lines = lyrics->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->lineText(), "Hello");
    EXPECT_EQ(lines[1]->gender, 2);
    EXPECT_DOUBLE_EQ(lines[1]->endOffset(), 2500);
    EXPECT_EQ(lines[2]->lineText(), "");
    EXPECT_TRUE(lines[2]->isBlankLine());
    EXPECT_FALSE(lines[2]->hasStartOffset());
    EXPECT_EQ(lines[2]->startOffset(), 0);

    const std::vector<std::pair<double, int64_t>> positions = {{-1, VNKLyricsLineNotFound},  {0, 0}, {1000, 0}, {1001, 1}, {2500, 1},
                                                               {2600, VNKLyricsLineNotFound}};
    for (const auto& [position, index] : positions) EXPECT_EQ(lyrics->lineIndexForOffsetInMilliseconds(position), index) << position;
}

TEST_F(LyricsTest, LinesWithoutTimesNeverMatchAndALineWithoutAnEndHidesTheLaterOnes) {
    struct Case {
        const char* name;
        std::string lines;
        std::vector<std::pair<double, int64_t>> positions;
    };
    const std::vector<Case> cases = {
        {"start times only",
         R"(<Line startOffset="200"/><Line startOffset="900"/><Line startOffset="5000"/>)",
         {{199, VNKLyricsLineNotFound}, {200, 0}, {950, 0}, {60000, 0}}},
        {"an untimed line first",
         R"(<Line/><Line startOffset="100" endOffset="300"/>)",
         {{0, VNKLyricsLineNotFound}, {100, 1}, {301, VNKLyricsLineNotFound}}},
        {"a gap between lines",
         R"(<Line startOffset="0" endOffset="100"/><Line startOffset="500" endOffset="900.5"/>)",
         {{300, VNKLyricsLineNotFound}, {900.5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lyrics = lyricsFrom(c.lines);
        ASSERT_TRUE(lyrics);
        for (const auto& [position, index] : c.positions) EXPECT_EQ(lyrics->lineIndexForOffsetInMilliseconds(position), index) << position;
    }
}

TEST_F(LyricsTest, AnAnswerWithoutLyricsIsAnErrorStateWithoutAnError) {
    media.script("/library/streams/77", {200, kLyricsAnswer});
    ASSERT_FALSE(activate(server));
    auto controller = VNKLyricsController::initWithContentSourceLyricsStream(source, stream());
    ASSERT_FALSE(load(controller));
    ASSERT_TRUE(controller->lyrics());

    struct Case {
        const char* name;
        ScriptedAnswer answer;
        bool error;
    };
    const std::vector<Case> cases = {
        {"no lyrics element", {200, R"(<MediaContainer size="0"/>)"}, false},
        {"a failed request", {500, "<html/>", "text/html"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script("/library/streams/77", c.answer);
        EXPECT_EQ(load(controller) != nullptr, c.error);
        EXPECT_TRUE(controller->hasError());
        EXPECT_FALSE(controller->isLoaded());
        EXPECT_FALSE(controller->lyrics());
    }
}

// A server that answers in another encoding still shows the words as written; an empty answer is
// a failed load, not lyrics without lines.
TEST_F(LyricsTest, LyricsInOtherEncodingsReadAsTheirTextAndAnEmptyAnswerFails) {
    ASSERT_FALSE(activate(server));
    auto controller = VNKLyricsController::initWithContentSourceLyricsStream(source, stream());
    const std::string utf8 = R"(<MediaContainer size="1"><Lyrics timed="1"><Line startOffset="0"><Span text="Caf&#233; &amp; "/>)"
                             "<Span text=\"caf\xC3\xA9\"/></Line></Lyrics></MediaContainer>";
    const std::string latin1 = R"(<MediaContainer size="1"><Lyrics timed="1"><Line startOffset="0"><Span text="Caf&#233; &amp; "/>)"
                               "<Span text=\"caf\xE9\"/></Line></Lyrics></MediaContainer>";
    // Every character of the Latin-1 text is its own code unit in UTF-16.
    std::string utf16 = "\xFF\xFE";
    for (char ch : latin1) utf16 += std::string{ch, '\0'};
    struct Case {
        const char* name;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{{"latin-1", R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + latin1},
                                           {"utf-16", utf16},
                                           {"utf-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8}}) {
        SCOPED_TRACE(c.name);
        media.script("/library/streams/77", {200, c.body});
        EXPECT_FALSE(load(controller));
        ASSERT_TRUE(controller->lyrics());
        ASSERT_EQ(controller->lyrics()->lines().size(), 1u);
        EXPECT_EQ(controller->lyrics()->lines()[0]->lineText(), "Caf\xC3\xA9 & caf\xC3\xA9");
    }
    media.script("/library/streams/77", {200, ""});
    EXPECT_TRUE(load(controller));
    EXPECT_TRUE(controller->hasError());
    EXPECT_FALSE(controller->lyrics());
}

TEST_F(LyricsTest, AStreamOfAnotherTypeIsLoggedAndStillLoaded) {
    media.script("/library/streams/78", {200, kLyricsAnswer});
    ASSERT_FALSE(activate(server));
    LogCapture log;
    auto controller = VNKLyricsController::initWithContentSourceLyricsStream(source, stream(VNKStreamType::Audio, "/library/streams/78"));
    EXPECT_EQ(log.count("Invalid parameter not satisfying: stream.type == VNKStreamTypeLyric"), 1u);
    EXPECT_FALSE(load(controller));
    EXPECT_TRUE(controller->isLoaded());

    // Without a source or a key nothing is asked, and the caller still hears back.
    for (auto& incomplete : {VNKLyricsController::initWithContentSourceLyricsStream(nullptr, stream()),
                             VNKLyricsController::initWithContentSourceLyricsStream(source, stream(VNKStreamType::Lyric, ""))}) {
        EXPECT_TRUE(load(incomplete));
        EXPECT_TRUE(incomplete->hasError());
    }
    EXPECT_EQ(requestsFor("/library/streams/77").size(), 0u);
}

}  // namespace
}  // namespace vorn::test
