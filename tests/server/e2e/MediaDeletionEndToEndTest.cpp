// Deleting media of the library through the real program, with deletion allowed: what a request
// names is all that goes, and a request that can delete nothing says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/LibraryFixtureContent.h"
#include "tests/support/LibraryServer.h"

namespace vorn::test {

namespace {

class MediaDeletion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small,
                                    {{"allowMediaDeletion", "true"}});
        started_ = server_->waitUntilStarted();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << server_->process().log(); }

    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
    static long remove(const std::string& target) {
        return server_->request("DELETE", target, {"X-Vorn-Account-ID: 1", "X-Vorn-Client-Identifier: deleting"}).status;
    }
    // The part files of the item and of everything below it, two levels deep.
    static std::vector<std::string> filesUnder(const std::string& item) {
        const std::string below = "select id from metadata_items where id=" + item + " or parent_id=" + item +
                                  " or parent_id in (select id from metadata_items where parent_id=" + item + ")";
        const std::string files =
            sql("select file from media_parts join media_items on media_items.id=media_parts.media_item_id where "
                "media_items.metadata_item_id in (" +
                below + ") order by media_parts.id");
        std::vector<std::string> out;
        for (size_t at = 0; at < files.size();) {
            const size_t end = files.find('\n', at);
            out.push_back(files.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? files.size() : end + 1;
        }
        return out;
    }
    static std::string firstOfType(int type) {
        return sql("select id from metadata_items where metadata_type=" + std::to_string(type) + " order by id limit 1");
    }

    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace

// One version is named by its media id; a show, season, artist or album has none of its own, so
// the request names nothing of it and must not take every episode or track along.
TEST_F(MediaDeletion, AVersionNamedUnderAShowSeasonArtistOrAlbumDeletesNothing) {
    for (const int type : {2, 3, 8, 9}) {
        const std::string item = firstOfType(type);
        const std::vector<std::string> files = filesUnder(item);
        ASSERT_FALSE(files.empty()) << type;
        const std::string media =
            sql("select media_items.id from media_items join media_parts on media_parts.media_item_id=media_items.id "
                "where media_parts.file='" +
                files.front() + "'");
        EXPECT_EQ(remove("/library/metadata/" + item + "/media/" + media), 400) << type;
        for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << type << " " << file;
        EXPECT_EQ(filesUnder(item), files) << type;
    }
}

}  // namespace vorn::test

namespace vorn::test {

// A photo album or a playlist holds no media of its own and its entries are not walked: the
// answer says that nothing went, so that a client keeps showing what is still there.
TEST_F(MediaDeletion, AnItemWhoseMediaThisRouteNeverDeletesIsRefused) {
    for (const int type : {14, 15}) {
        const std::string item = firstOfType(type);
        ASSERT_FALSE(item.empty()) << type;
        const std::vector<std::string> files = filesUnder(item);
        EXPECT_EQ(remove("/library/metadata/" + item), 400) << type;
        EXPECT_EQ(sql("select count(*) from metadata_items where id=" + item), "1") << type;
        for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << type << " " << file;
    }
}

}  // namespace vorn::test
