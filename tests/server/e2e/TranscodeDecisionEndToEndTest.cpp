// The transcode paths of the real server: which ones reach the universal decision, and the
// decision answer for a library film.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "server/base/UrlCoding.h"
#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryFixture.h"

namespace vorn::test {
namespace {

class TranscodeDecisionEndToEnd : public LibraryServerSuite<TranscodeDecisionEndToEnd> {
protected:
    static std::string film() {
        static const std::string id = readFirstColumn(server_->fixture().file(),
                                                      "select metadata_items.id from metadata_items join media_items on "
                                                      "media_items.metadata_item_id=metadata_items.id where metadata_type=1 order by "
                                                      "metadata_items.id limit 1")
                                          .at(0);
        return id;
    }
    static std::string filmPath() { return "path=" + urlEncode("/library/metadata/" + film()); }
    static LibraryReply decide(const std::string& query, std::vector<std::string> headers = {}) {
        headers.push_back("X-Vorn-Client-Profile-Name: Generic");
        return server_->get("/video/:/transcode/universal/decision?" + query, headers);
    }
};

TEST_F(TranscodeDecisionEndToEnd, PathSegmentsChooseTheAnswer) {
    const std::string path = "?" + filmPath();
    struct Case {
        std::string target;
        long status;
    } cases[] = {
        {"/video/:/transcode", 400},
        {"/video/:/transcode/universal", 400},
        {"/video/:/transcode/universal/start" + path, 404},
        {"/video/:/transcode/xuniversal/decision" + path, 404},
        {"/video/:/transcode/univers/decision" + path, 404},
        {"/video/:/transcode/universalx/decision" + path, 200},
        {"/music/:/transcode/universal/decision" + path, 200},
        {"/video/:/transcode/universal/decision/more" + path, 200},
        {"/video/:/transcode/universal/decision", 400},
        {"/video/:/transcode/universal/decision" + path + "&mediaIndex=5", 400},
        {"/video/:/transcode/universal/decision" + path + "&context=sometimes", 400},
        {"/video/:/transcode/universal/decision?path=" + urlEncode("/library/metadata/999999"), 400},
    };
    for (const Case& c : cases) EXPECT_EQ(server_->get(c.target, {"X-Vorn-Client-Profile-Name: Generic"}).status, c.status) << c.target;
}

TEST_F(TranscodeDecisionEndToEnd, DecisionAnswerIsXmlWithDecisions) {
    for (const char* accept : {"Accept: application/xml", "Accept: application/json"}) {
        LibraryReply reply = decide(filmPath(), {accept});
        ASSERT_EQ(reply.status, 200) << accept << server_->process().log();
        EXPECT_NE(reply.header("Content-Type").find("xml"), std::string::npos) << accept;
        XmlAnswer xml(reply.body);
        ASSERT_TRUE(xml.parsed()) << reply.body;
        EXPECT_EQ(xml.value("/MediaContainer/Video/@ratingKey"), film());
        EXPECT_EQ(xml.count("/MediaContainer/Video/Media"), 1u);
        EXPECT_EQ(xml.value("/MediaContainer/Video/Media/@selected"), "1");
        // An mkv the generic client cannot play is remuxed: its video and first audio copied.
        EXPECT_EQ(xml.value("/MediaContainer/Video/Media/Part/@decision"), "transcode") << reply.body;
        EXPECT_EQ(xml.value("/MediaContainer/Video/Media/Part/@selected"), "1");
        EXPECT_EQ(xml.value("/MediaContainer/Video/Media/@container"), "mkv");
        EXPECT_EQ(xml.count("/MediaContainer/Video/Media/Part/@file"), 0u);
        EXPECT_EQ(xml.values("/MediaContainer/Video/Media/Part/Stream/@decision"), (std::vector<std::string>{"copy", "copy"}))
            << reply.body;
    }
}

// A file-backed part whose container and codecs the client plays as they are is played directly.
TEST_F(TranscodeDecisionEndToEnd, PlayableFilesArePlayedDirectly) {
    const std::string track = readFirstColumn(server_->fixture().file(),
                                              "select metadata_items.id from metadata_items join media_items on "
                                              "media_items.metadata_item_id=metadata_items.id where metadata_type=10 order by "
                                              "metadata_items.id limit 1")
                                  .at(0);
    // A film without subtitles, so that only its container and codecs decide.
    const std::string plainFilm = readFirstColumn(server_->fixture().file(),
                                                  "select metadata_items.id from metadata_items join media_items on "
                                                  "media_items.metadata_item_id=metadata_items.id where metadata_type=1 and "
                                                  "media_items.id not in (select media_item_id from media_streams where stream_type_id=3) "
                                                  "order by metadata_items.id limit 1")
                                      .at(0);
    struct Case {
        std::string target;
        std::string element;
    } const cases[] = {
        {"/music/:/transcode/universal/decision?path=" + urlEncode("/library/metadata/" + track), "Track"},
        // The generic client plays no mkv until the request adds it.
        {"/video/:/transcode/universal/decision?path=" + urlEncode("/library/metadata/" + plainFilm) + "&X-Vorn-Client-Profile-Extra=" +
             urlEncode("add-direct-play-profile(type=videoProfile&container=mkv&videoCodec=h264&audioCodec=aac,ac3)"),
         "Video"},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target, {"X-Vorn-Client-Profile-Name: Generic"});
        ASSERT_EQ(reply.status, 200) << c.target;
        XmlAnswer xml(reply.body);
        EXPECT_EQ(xml.value("/MediaContainer/" + c.element + "/Media/Part/@decision"), "directplay") << c.target << "\n" << reply.body;
        EXPECT_EQ(xml.count("/MediaContainer/" + c.element + "/Media/Part/Stream[@decision='transcode']"), 0u) << c.target;
    }
}

TEST_F(TranscodeDecisionEndToEnd, StaticContextListsEveryStream) {
    const std::size_t streams =
        XmlAnswer(server_->get("/library/metadata/" + film()).body).count("/MediaContainer/Video/Media/Part/Stream");
    ASSERT_GE(streams, 3u);
    XmlAnswer streaming(decide(filmPath()).body);
    XmlAnswer whole(decide(filmPath() + "&context=static").body);
    EXPECT_EQ(streaming.count("//Stream"), 2u);
    EXPECT_EQ(whole.count("//Stream"), streams);
    // Streams the static copy leaves out are named as such.
    EXPECT_GE(whole.count("//Stream[@decision]"), 1u);
}

TEST_F(TranscodeDecisionEndToEnd, SettingsLeadToEachKindOfStreamDecision) {
    // Another film than the suite's own, with an embedded text subtitle the client has chosen.
    const std::vector<std::string> films = readFirstColumn(
        server_->fixture().file(),
        "select media_items.metadata_item_id from media_streams join media_items on media_items.id=media_streams.media_item_id "
        "join metadata_items on metadata_items.id=media_items.metadata_item_id where stream_type_id=3 and metadata_type=1 and "
        "metadata_items.id<>" +
            film() + " order by 1 limit 1");
    ASSERT_EQ(films.size(), 1u);
    const std::string media =
        readFirstColumn(server_->fixture().file(), "select id from media_items where metadata_item_id=" + films[0]).at(0);
    const std::string subtitle =
        readFirstColumn(server_->fixture().file(), "select id from media_streams where stream_type_id=3 and media_item_id=" + media).at(0);
    // The decision reads the item as the account-less loopback caller, whose stream choice is
    // written directly (the fixture gives each media version one part with the media's own id).
    ASSERT_EQ(execSql(server_->fixture().file(),
                      "insert into media_part_settings (account_id, media_part_id, selected_subtitle_stream_id) values (0, " + media +
                          ", " + subtitle + ")"),
              "");
    ASSERT_EQ(XmlAnswer(server_->get("/library/metadata/" + films[0]).body).value("//Stream[@streamType='3']/@selected"), "1");

    struct Case {
        std::string settings;
        const char* streamType;
        const char* decision;
        // Written only for a subtitle that reaches the client as text.
        const char* location;
    };
    const Case cases[] = {
        {"", "1", "copy", ""},
        // A client that takes only another video codec gets the picture encoded again.
        {"&X-Vorn-Client-Profile-Extra=" +
             urlEncode("add-limitation(scope=videoCodec&scopeName=h264&type=match&name=video.codec&value=hevc)"),
         "1", "transcode", ""},
        {"&subtitles=burn", "3", "burn", ""},
        {"&subtitles=sidecar", "3", "copy", "sidecar"},
        // A static copy has no room for subtitles, and the client refused them beside the file.
        {"&subtitles=embedded&context=static", "3", "unavailable", ""},
    };
    for (const Case& c : cases) {
        LibraryReply reply = decide("path=" + urlEncode("/library/metadata/" + films[0]) + c.settings);
        ASSERT_EQ(reply.status, 200) << c.settings << server_->process().log();
        XmlAnswer xml(reply.body);
        const std::string stream = std::string("/MediaContainer/Video/Media/Part/Stream[@streamType='") + c.streamType + "']";
        EXPECT_EQ(xml.value(stream + "/@decision"), c.decision) << c.settings << reply.body;
        EXPECT_EQ(xml.value(stream + "/@location"), c.location) << c.settings << reply.body;
    }
}

// A film in two parts, each with an English and a German audio track: the German one chosen on
// the first part for all parts is what every later decision plays, for either part.
TEST_F(TranscodeDecisionEndToEnd, AnAudioLanguageChosenForAllPartsHoldsInEachPartsDecision) {
    const std::string db = server_->fixture().file();
    const std::string filmId =
        readFirstColumn(db,
                        "select metadata_items.id from metadata_items join media_items on "
                        "media_items.metadata_item_id=metadata_items.id where metadata_type=1 and metadata_items.id<>" +
                            film() + " order by metadata_items.id desc limit 1")
            .at(0);
    const std::string media = readFirstColumn(db, "select id from media_items where metadata_item_id=" + filmId).at(0);
    const std::string first = readFirstColumn(db, "select id from media_parts where media_item_id=" + media).at(0);
    const std::string second = "97" + first;
    ASSERT_EQ(
        execSql(db, "insert into media_parts (id, media_item_id, hash, file, size, duration, extra_data) select " + second +
                        ", media_item_id, 'h" + second + "', file||'.2', size, duration, extra_data from media_parts where id=" + first +
                        ";insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, language, "
                        "channels) select stream_type_id, media_item_id, " +
                        second + ", \"index\", codec, language, channels from media_streams where media_part_id=" + first),
        "");
    auto german = [&](const std::string& part) {
        return readFirstColumn(db, "select id from media_streams where stream_type_id=2 and language='ger' and media_part_id=" + part)
            .at(0);
    };
    const std::string guest = "X-Vorn-Account-ID: 2";
    ASSERT_EQ(server_->request("PUT", "/library/parts/" + first + "?audioStreamID=" + german(first) + "&allParts=1", {guest}).status, 200);
    EXPECT_EQ(querySql(db, "select selected_audio_stream_id from media_part_settings where account_id=2 and media_part_id=" + second),
              german(second));

    // A restart asks again with the same part; a seek into the second part asks for that part.
    for (const char* partIndex : {"0", "0", "1"}) {
        LibraryReply reply = decide("path=" + urlEncode("/library/metadata/" + filmId) + "&partIndex=" + partIndex, {guest});
        ASSERT_EQ(reply.status, 200) << partIndex << server_->process().log();
        XmlAnswer xml(reply.body);
        const std::string part = partIndex == std::string("0") ? first : second;
        const std::string played = "/MediaContainer/Video/Media/Part[@selected='1']";
        EXPECT_EQ(xml.value(played + "/@id"), part) << reply.body;
        // The parts not played yet come with their choice too, for the seek that reaches them.
        EXPECT_EQ(xml.values("/MediaContainer/Video/Media/Part/Stream[@streamType='2']/@id"),
                  (std::vector<std::string>{german(first), german(second)}))
            << reply.body;
        EXPECT_EQ(xml.values(played + "/Stream[@streamType='2']/@id"), std::vector<std::string>{german(part)}) << partIndex << "\n"
                                                                                                               << reply.body;
    }
}

// A server that writes its debug lines, for the checks on what reaches its log file.
class DecisionLogEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ =
            new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small, {{"logDebug", "true"}});
        started_ = server_->waitUntilStarted();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << server_->process().log(); }

    // A forged line head as the log writes its own, so that a reader could not tell it apart.
    static constexpr const char* kForged = "Dec 29, 2026 00:00:00 [0x1] ERROR - FORGED";

    // Waits (bounded) until the log holds text, then the lines whose start is the forged head and
    // that hold marker, with either line break ending a line as readers take it.
    static int forgedLinesOnceLogged(const std::string& text, const std::string& marker) {
        std::string log;
        for (int i = 0; i < 500; ++i) {
            log = server_->process().log();
            if (log.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(log.find(text), std::string::npos) << text;
        int forged = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream pieces(line);
            for (std::string piece; std::getline(pieces, piece, '\r');)
                forged += piece.rfind(kForged, 0) == 0 && piece.find(marker) != std::string::npos ? 1 : 0;
        }
        return forged;
    }

    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
};

// A title is a media file's tag or an agent's name as it came; the decision engine's debug lines
// name the item by it, each line still one line.
TEST_F(DecisionLogEndToEnd, TitlesWithLineBreaksKeepToTheirLines) {
    const std::string film = readFirstColumn(server_->fixture().file(),
                                             "select metadata_items.id from metadata_items join media_items on "
                                             "media_items.metadata_item_id=metadata_items.id where metadata_type=1 order by "
                                             "metadata_items.id limit 1")
                                 .at(0);
    sqlite3* db = LibraryFixture::openWaitingForLocks(server_->fixture().file());
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "update metadata_items set title=? where id=?", -1, &statement, nullptr);
    const std::string title = std::string("Film\r\n") + kForged + " title";
    sqlite3_bind_text(statement, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, std::stoi(film));
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);

    LibraryReply reply = server_->get("/video/:/transcode/universal/decision?path=" + urlEncode("/library/metadata/" + film),
                                      {"X-Vorn-Client-Profile-Name: Generic"});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(forgedLinesOnceLogged("selected media", "FORGED title"), 0) << server_->process().log();
}

// The values of a refused decision request come decoded from its query; the lines that refuse it
// name them, each line still one line.
TEST_F(DecisionLogEndToEnd, RefusedRequestValuesKeepToTheirLines) {
    const std::string forged = std::string("\r\n") + kForged;
    struct Case {
        std::string name;
        std::string query;
    } const cases[] = {
        {"subtitles", "path=" + urlEncode("/library/metadata/1") + "&subtitles=" + urlEncode("none" + forged + " subtitles")},
        {"missing item", "path=" + urlEncode("/library/metadata/999999" + forged + " missing item")},
        {"transcoder path", "path=" + urlEncode("/video/:/transcode/universal/decision" + forged + " transcoder path")},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get("/video/:/transcode/universal/decision?" + c.query, {"X-Vorn-Client-Profile-Name: Generic"});
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(forgedLinesOnceLogged("FORGED " + c.name, "FORGED " + c.name), 0) << c.name << "\n" << server_->process().log();
    }
}

}  // namespace
}  // namespace vorn::test
