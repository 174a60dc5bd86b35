// POST /library/metadata/{id}/extras: the real program looks an extra up on a loopback lookup
// service, downloads it and stores it beside the item's media file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"
#include "tests/support/services/FakeService.h"

using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

// Runs one server process and one scripted lookup service for the whole suite, and checks extras
// through HTTP statuses, the names in the film's folder and the requests the service recorded. A
// test scripts the lookup reply, posts to an item chosen by SQL from the server's own database,
// then lists the folder that holds that item's part. The suite shares the folder and the service,
// so tests measure against a listing taken at their start and script the lookup path again before
// posting.
const char* const kLookupAnswer =
    R"(<MediaContainer size="1"><Video title="Trailer"><Media><Part key="/files/trailer.mp4"/></Media></Video></MediaContainer>)";

class LibraryExtras : public ::testing::Test {
protected:
    // The lookup service has to exist first, because its base URL goes into the server's settings.
    // The 4096 byte cap lets the 3000 byte trailer through and stops the 5000 byte file.
    static void SetUpTestSuite() {
        lookup_ = new FakeService();
        lookup_->script("/files/trailer.mp4", ScriptedAnswer(200, trailer(), "video/mp4"));
        lookup_->script("/files/huge.mp4", ScriptedAnswer(200, std::string(5000, 'h'), "video/mp4"));
        lookup_->script("/files/odd.bin", ScriptedAnswer(200, "odd", "application/x-unknown-kind"));
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small,
                                    {{"ExtrasLookupServerUrl", lookup_->baseURL()}, {"ExtrasDownloadMaxBytes", "4096"}});
        started_ = server_->waitUntilStarted();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete lookup_;
    }
    // The start result is only stored during suite setup and asserted here, so a server that did
    // not start fails each test with its log before the test body runs.
    void SetUp() override { ASSERT_TRUE(started_) << server_->process().log(); }

    static std::string trailer() {
        std::string body;
        for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
        return body;
    }
    static std::string sql(const std::string& text) { return querySql(server_->fixture().file(), text); }
    // Must pick the same film as film(): one names the folder to watch, the other the item to post
    // to. Both take the lowest id in section 1, so change their filters and order together.
    static std::string filmPart() {
        return sql(
            "select media_parts.file from media_parts join media_items on media_items.id=media_parts.media_item_id join "
            "metadata_items on metadata_items.id=media_items.metadata_item_id where metadata_type=1 and "
            "metadata_items.library_section_id=1 order by metadata_items.id limit 1");
    }
    static std::string film() {
        return sql(
            "select metadata_items.id from metadata_items join media_items on media_items.metadata_item_id=metadata_items.id "
            "where metadata_type=1 and metadata_items.library_section_id=1 order by metadata_items.id limit 1");
    }
    // Item and query go into the target unchanged, so callers percent-encode them and may pass an
    // id that is not a number.
    static long post(const std::string& item, const std::string& query) {
        return server_->request("POST", "/library/metadata/" + item + "/extras?" + query).status;
    }
    // The files of the folder, waiting (boundedly) for the background download to settle.
    static std::set<std::string> filesSettled(const fs::path& folder, std::size_t expected) {
        std::set<std::string> names;
        for (int attempt = 0; attempt < 1500; ++attempt) {
            names.clear();
            for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
            if (names.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return names;
    }

    static inline FakeService* lookup_ = nullptr;
    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace

TEST_F(LibraryExtras, ATrailerLandsBesideThePartWhateverTheTitle) {
    const fs::path part = filmPart();
    ASSERT_FALSE(part.empty());
    const fs::path folder = part.parent_path();
    const std::size_t before = filesSettled(folder, 0).size();
    const std::set<std::string> outside = filesSettled(folder.parent_path(), 0);
    lookup_->script("/system/services/url/lookup", ScriptedAnswer(200, kLookupAnswer));

    // A title that climbs folders never gets past the HTTP layer; one that names folders becomes one name.
    EXPECT_EQ(post(film(), "url=zero&title=..%2F..%2Fx"), 400);
    ASSERT_EQ(post(film(), "url=http%3A%2F%2Ftrailers.test%2Fone&title=%2Ftmp%2Fx"), 200);
    // Only 100 of the 10240 letters are expected in the file name, and extraType 3 gives the
    // "-interview" ending.
    ASSERT_EQ(post(film(), "url=two&extraType=3&title=" + std::string(10240, 'T')), 200);
    // The title decodes to a, NUL, b, backslash, c, slash, ".d". Dropping the NUL and both
    // separators leaves "abc.d".
    ASSERT_EQ(post(film(), "url=three&extraType=5&title=a%00b%5Cc%2F.d"), 200);
    // Three posts were accepted, so three new names are awaited; the refused one adds none.
    const std::set<std::string> files = filesSettled(folder, before + 3);
    const std::string stem = part.stem().string();
    EXPECT_EQ(files.count(stem + " - tmpx-trailer.mp4"), 1u);
    EXPECT_EQ(files.count(stem + " - " + std::string(100, 'T') + "-interview.mp4"), 1u);
    EXPECT_EQ(files.count(stem + " - abc.d-behindthescenes.mp4"), 1u);
    EXPECT_EQ(readWholeFile((folder / (stem + " - tmpx-trailer.mp4")).string()), trailer());
    EXPECT_EQ(filesSettled(folder.parent_path(), 0), outside);  // nothing climbed out of the folder

    std::vector<RecordedRequest> lookups;
    for (const RecordedRequest& request : lookup_->requests())
        if (request.path == "/system/services/url/lookup") lookups.push_back(request);
    ASSERT_FALSE(lookups.empty());
    // The first recorded lookup is for "one", so the refused "zero" never reached the service. The
    // address arrives encoded once, with its dot as %2E, and without the title.
    EXPECT_EQ(lookups.front().query, "url=http%3A%2F%2Ftrailers%2Etest%2Fone");
}

TEST_F(LibraryExtras, RefusalsLeaveNoFileBehind) {
    const fs::path folder = fs::path(filmPart()).parent_path();
    const std::set<std::string> before = filesSettled(folder, 0);
    const std::string photo = sql("select metadata_item_id from media_items where library_section_id=5 limit 1");
    // The film cases fail on what the lookup leads to: a file over the cap, no result, or a part
    // without a key. The others keep a good answer and vary the item, so the status comes from the
    // item alone.
    struct Case {
        std::string item;
        std::string lookupBody;
        long status;
    } const cases[] = {
        {film(), R"(<MediaContainer size="1"><Video><Media><Part key="/files/huge.mp4"/></Media></Video></MediaContainer>)", 500},
        {film(), R"(<MediaContainer size="0"></MediaContainer>)", 405},
        {film(), R"(<MediaContainer size="1"><Video><Media><Part/></Media></Video></MediaContainer>)", 405},
        {photo, kLookupAnswer, 400},  // a photo has no default kind of extra
        {"99999", kLookupAnswer, 404},
        {"x", kLookupAnswer, 400},
    };
    for (const Case& c : cases) {
        lookup_->script("/system/services/url/lookup", ScriptedAnswer(200, c.lookupBody));
        EXPECT_EQ(post(c.item, "url=u"), c.status) << c.item << " " << c.lookupBody;
    }
    EXPECT_EQ(filesSettled(folder, 0), before);
    EXPECT_EQ(server_->request("POST", "/library/anything").status, 405);
    EXPECT_EQ(server_->request("POST", "/library/file").status, 404);
}

TEST_F(LibraryExtras, AnUnknownContentTypeGivesBin) {
    const fs::path part = filmPart();
    const fs::path folder = part.parent_path();
    const std::size_t before = filesSettled(folder, 0).size();
    lookup_->script("/system/services/url/lookup",
                    ScriptedAnswer(200, R"(<MediaContainer><Video><Media><Part key="/files/odd.bin"/></Media></Video></MediaContainer>)"));
    ASSERT_EQ(post(film(), "url=odd&extraType=12"), 200);
    // With no title the " - " section is left out, and extraType 12 adds no word after the dash,
    // which leaves the stem followed by "-.bin".
    EXPECT_EQ(filesSettled(folder, before + 1).count(part.stem().string() + "-.bin"), 1u);
}
