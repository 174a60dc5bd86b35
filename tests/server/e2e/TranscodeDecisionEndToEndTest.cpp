// The transcode paths of the real server: which ones reach the universal decision, and the
// decision answer for a library film.
#include <gtest/gtest.h>

#include "server/base/UrlCoding.h"
#include "tests/server/e2e/LibraryServerSuite.h"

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

}  // namespace
}  // namespace vorn::test
