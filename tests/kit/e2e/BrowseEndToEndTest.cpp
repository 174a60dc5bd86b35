// The kit browsing a server's library end to end: once against the scripted fake media server
// and once against the real program over a fixture library, with one test body for both. What
// the kit shows is compared with what the server answers to plain requests.

#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"
#include "tests/support/LibraryServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vorn::test {
namespace {

// Where the kit browses, and the server's own answer to a plain GET.
class Backend {
public:
    virtual ~Backend() = default;
    // SetUp asks this before it sends the first request, and a false answer ends the test there.
    virtual bool ready() = 0;
    virtual int port() const = 0;
    virtual std::string get(const std::string& target) = 0;
    // A library section of films and one of shows.
    virtual std::string filmSection() const = 0;
    virtual std::string showSection() const = 0;
};

// Runs the real program over a generated library file. The section keys come from the fixture's
// constants, and writeOutside changes the file behind the server's back.
class RealServer : public Backend {
public:
    RealServer() : port_(closedPort()), server_(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_) {}
    // Only a successful start is remembered, so a call after a failed wait will wait again.
    bool ready() override { return started_ || (started_ = server_.waitUntilStarted()); }
    int port() const override { return port_; }
    std::string get(const std::string& target) override { return server_.get(target).body; }
    std::string filmSection() const override { return std::to_string(LibraryContent::kFilms); }
    std::string showSection() const override { return std::to_string(LibraryContent::kShows); }
    // One commit on a connection of our own, as the sync engine writes while the server runs.
    void writeOutside(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server_.fixture().file().c_str(), &db), SQLITE_OK);
        // The server may hold the lock at this moment; SQLite then retries for up to ten seconds
        // instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        // Taking the write lock at the start puts any waiting at the beginning, before a statement
        // has run, and the single commit lets the server see all of the changes or none. If a
        // statement fails, sqlite3_exec stops there and closing the connection rolls the open
        // transaction back.
        const int rc = sqlite3_exec(db, ("begin immediate;" + sql + ";commit").c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

private:
    // Has to stay declared before server_: members are initialised in the order of declaration,
    // and the server is constructed with this port.
    int port_;
    LibraryServer server_;
    bool started_ = false;
};

// Answers from scripts that have to agree with one another, because the tests follow keys from one
// answer to the next and compare counts between them. A changed number or key in one script
// usually means a change in another.
class FakeServer : public Backend {
public:
    FakeServer() {
        media_.script("/library/sections", ScriptedAnswer(200, R"(<MediaContainer size="2">)"
                                                               R"(<Directory key="1" uuid="fake-films" title="Films" type="movie"/>)"
                                                               R"(<Directory key="3" uuid="fake-shows" title="Shows" type="show"/>)"
                                                               R"(</MediaContainer>)"));
        // Six films, matching the five under F and the one under G in the first-character answer
        // below.
        media_.scriptPagedList("/library/sections/1/all", 6);
        media_.script("/library/sections/1/firstCharacter",
                      ScriptedAnswer(200, R"(<MediaContainer size="2"><Directory title="F" size="5"/>)"
                                          R"(<Directory title="G" size="1"/></MediaContainer>)"));
        media_.script(
            "/library/sections/3/all",
            ScriptedAnswer(
                200, R"(<MediaContainer size="1"><Directory ratingKey="50" key="/library/metadata/50/children" type="show" title="Show"/>)"
                     R"(</MediaContainer>)"));
        // This path is the key of the show in the section's answer above; the directory test
        // reaches it by following that key.
        media_.script(
            "/library/metadata/50/children",
            ScriptedAnswer(200, R"(<MediaContainer size="2"><Directory ratingKey="51" key="/library/metadata/51/children" type="season"/>)"
                                R"(<Directory ratingKey="52" key="/library/metadata/52/children" type="season"/></MediaContainer>)"));
        // The hub carries two items inline, while the list behind its key has three, so showing
        // the hub and loading it are different steps.
        media_.script(
            "/hubs/sections/1",
            ScriptedAnswer(
                200,
                R"(<MediaContainer size="1"><Hub key="/hubs/home/recentlyAdded" hubIdentifier="home.movies.recent" type="movie" size="2">)"
                R"(<Video ratingKey="1000" key="/library/metadata/1000"/><Video ratingKey="1001" key="/library/metadata/1001"/>)"
                R"(</Hub></MediaContainer>)"));
        media_.scriptPagedList("/hubs/home/recentlyAdded", 3);
    }
    bool ready() override { return media_.listening(); }
    int port() const override { return media_.port(); }
    std::string get(const std::string& target) override {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        std::string body;
        const std::string url = media_.baseURL() + target;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        // Keeps a proxy set in the environment from catching requests meant for the local server.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
        // variadic arguments, so the compiler would not convert it by itself.
        curl_easy_setopt(
            curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                // Returning any other number would make curl abort the transfer.
                return size * count;
            });
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(curl.get());
        return body;
    }
    std::string filmSection() const override { return "1"; }
    std::string showSection() const override { return "3"; }

private:
    FakeMediaServer media_{std::nullopt, "server-1"};
};

enum class Kind { Fake, Real };

// Gives every test a server device connected to the chosen backend over the loopback address. The
// kit's requests go through source_, while raw() asks the backend directly, and the tests compare
// the two.
class BrowseEndToEnd : public ServerTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Real)
            backend_ = std::make_unique<RealServer>();
        else
            backend_ = std::make_unique<FakeServer>();
        ASSERT_TRUE(backend_->ready());
        // A server is known by the machine identifier its root names.
        const std::string identifier = raw("/", "/MediaContainer/@machineIdentifier").at(0);
        // Tokens are looked up by machine identifier, so this uses the identifier the backend
        // itself reported, the same one the device descriptor gets below.
        sources_->tokens[identifier] = "server-token-1";
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        server_ = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(server_);
        server_->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", backend_->port(), false));
        servers_.push_back(server_);
        source_ = server_->defaultContentSource();
    }
    // Lets go of the kit's objects while the backend still runs, since backend_ is destroyed only
    // with the fixture. The list in servers_ holds its own reference to the device and has to be
    // cleared as well.
    void TearDown() override {
        source_.reset();
        server_.reset();
        servers_.clear();
    }

    std::vector<std::string> raw(const std::string& target, const std::string& xpath) {
        return XmlAnswer(backend_->get(target)).values(xpath);
    }
    // Turns a container into a list that can be compared with the server's keys: "_" marks a
    // placeholder, "?" a child that is no metadata item, and an empty string an item without a
    // rating key. Six films with one page of two loaded read as two keys followed by four "_".
    static std::vector<std::string> keysOf(const VNKContainer& container) {
        std::vector<std::string> keys;
        for (auto& child : container.allChildren()) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
            keys.push_back(!item ? "?" : item->isPlaceholder() ? "_" : item->ratingKey.value_or(""));
        }
        return keys;
    }
    bool load(const std::shared_ptr<VNKContentController>& controller) {
        controller->setDelegate(delegate_);
        // The delegate serves every controller of a test and its count keeps growing, so a load is
        // recognised by an increase and not by a fixed number. Without this, a second load in the
        // same test would seem finished at once.
        const int before = delegate_->finishes;
        controller->loadContent();
        return pumpUntil([&] { return delegate_->finishes > before && !controller->isLoadingContent(); });
    }
    // Fetches one container and waits for its answer. A timeout or an error is recorded as a
    // failure but does not stop the test, so callers check the returned pointer before they use
    // it.
    std::shared_ptr<VNKContainer> container(const std::string& path) {
        ContainerAnswer answer;
        source_->containerWithPathCompletionHandler(path, collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << path;
        EXPECT_FALSE(answer.error) << path << ": " << (answer.error ? answer.error->description() : "");
        return answer.container;
    }

    std::unique_ptr<Backend> backend_;
    std::shared_ptr<VNKServerDevice> server_;
    std::shared_ptr<VNKServerContentSource> source_;
    std::shared_ptr<RecordingContentDelegate> delegate_ = std::make_shared<RecordingContentDelegate>();
};

TEST_P(BrowseEndToEnd, TheLibraryManagerListsTheSectionsByKeyAndUUID) {
    auto manager = vn::make<VNKLibraryManager>();
    bool done = false;
    manager->refreshLibrariesForContentSource(source_, [&](auto&&, auto&&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const auto keys = raw("/library/sections", "/MediaContainer/Directory/@key");
    const auto uuids = raw("/library/sections", "/MediaContainer/Directory/@uuid");
    ASSERT_FALSE(keys.empty());
    // Keys and UUIDs are paired by position. A section without a UUID would shift the pairs, and
    // the differing sizes stop the test before that can mislead it.
    ASSERT_EQ(keys.size(), uuids.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        auto byKey = manager->libraryWithKeyFromContentSource(keys[i], *source_);
        ASSERT_TRUE(byKey) << keys[i];
        EXPECT_EQ(byKey->uuid, uuids[i]);
        // Comparing shared pointers compares identity: both lookups must lead to the same library
        // object, not to two equal ones.
        EXPECT_EQ(manager->libraryWithUUIDFromContentSource(uuids[i], *source_), byKey);
    }
}

// Follows a list through its stages: one page with placeholders behind it, a single item loaded
// out of order, then everything. The final order must be the server's, whatever order the ranges
// arrived in.
TEST_P(BrowseEndToEnd, ASectionPagesFillsScrolledRangesInOrderAndIndexesItsFirstCharacters) {
    const std::string base = "/library/sections/" + backend_->filmSection();
    const auto all = raw(base + "/all", "/MediaContainer/*/@ratingKey");
    // With pages of two, four films are the least that leave a placeholder at index 2 and an item
    // at index 3 to ask for.
    ASSERT_GE(all.size(), 4u);
    auto controller = vn::make<VNKPathBrowseController>(source_, base + "/all");
    controller->setPageSize(2);
    controller->setMinimumNumberOfPagedItems(2);
    ASSERT_TRUE(load(controller));
    auto shown = controller->container();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->numberOfChildren(), all.size()) << "the total header makes a placeholder of every item not yet loaded";
    auto first = keysOf(*shown);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2), std::vector<std::string>(all.begin(), all.begin() + 2));
    EXPECT_EQ(first[2], "_");

    // The range is a start and a length, so {3, 1} means index 3 alone, the way a user might jump
    // ahead and leave index 2 unloaded.
    controller->loadMetadataForPlaceholdersInSectionRange(0, {3, 1});
    // An idle controller is not enough, as it may not have begun yet or may have ended without the
    // item; the item itself has to be there too.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && keysOf(*controller->container())[3] != "_"; }));
    controller->loadMetadataForPlaceholdersInSectionRange(0, {0, all.size()});
    ASSERT_TRUE(pumpUntil([&] {
        auto keys = keysOf(*controller->container());
        return !controller->isLoadingContent() && std::find(keys.begin(), keys.end(), "_") == keys.end();
    }));
    EXPECT_EQ(keysOf(*controller->container()), all) << "the server's own items, in its order";
    // The controller's map leads from an item's key to its index in the list, so the last film
    // must be found at the total minus one.
    EXPECT_EQ(controller->keys().at("/library/metadata/" + all.back()), all.size() - 1);

    const auto sizes = raw(base + "/firstCharacter", "/MediaContainer/Directory/@size");
    auto sections = controller->sectionIndexes();
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), sizes.size());
    // The server gives only sizes; an offset is the sum of the sizes before it. The scripted sizes
    // 5 and 1 give the offsets 0 and 5.
    int64_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ((*sections)[i]->offset, offset) << i;
        EXPECT_EQ((*sections)[i]->size, std::stoll(sizes[i])) << i;
        offset += std::stoll(sizes[i]);
    }
}

TEST_P(BrowseEndToEnd, AShowsDirectoryAndAHubListTheirChildren) {
    auto shows = container("/library/sections/" + backend_->showSection() + "/all");
    ASSERT_TRUE(shows);
    auto show = shows->childrenOfKind<VNKMetadata>();
    ASSERT_FALSE(show.empty());
    auto directory = vn::make<VNKDirectoryController>(show.front());
    ASSERT_TRUE(load(directory));
    ASSERT_TRUE(directory->container());
    // The expected seasons are read from the show's own key, which is the path the directory
    // controller has to arrive at by itself.
    const auto seasons = raw(show.front()->key.value_or(""), "/MediaContainer/*/@ratingKey");
    ASSERT_FALSE(seasons.empty());
    EXPECT_EQ(keysOf(*directory->container()), seasons);

    auto home = container("/hubs/sections/" + backend_->filmSection());
    ASSERT_TRUE(home);
    std::shared_ptr<VNKHub> hub;
    // The loop does not stop at the first match, so the last hub with a key and items is used. The
    // key is needed for the full list, the items for the check made before loading.
    for (auto& candidate : home->childrenOfKind<VNKHub>())
        if (candidate->key() && !candidate->isEmpty()) hub = candidate;
    ASSERT_TRUE(hub) << "a hub with a key and items";
    auto hubController = vn::make<VNKHubController>(hub);
    EXPECT_EQ(hubController->numberOfItemsInAllSections(), hub->numberOfChildren()) << "the hub's own items show at once";
    ASSERT_TRUE(load(hubController));
    const auto listed = raw(*hub->key(), "/MediaContainer/*/@ratingKey");
    ASSERT_FALSE(listed.empty());
    auto keys = keysOf(*hubController->container());
    // The controller may hold just a page of the list, or the list may be the shorter one, so only
    // the length they share is compared.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + std::min(keys.size(), listed.size())),
              std::vector<std::string>(listed.begin(), listed.begin() + std::min(keys.size(), listed.size())));
}

// A film added to the section after its first page was shown sorts ahead of the films not yet
// loaded, and the server's later pages count it: every film of the list must still be reachable
// by scrolling, none shown twice, rather than the last one falling off the end.
TEST_P(BrowseEndToEnd, AFilmAddedAfterTheFirstPageLeavesNoFilmOfTheListOutOfReach) {
    auto* real = dynamic_cast<RealServer*>(backend_.get());
    if (!real) GTEST_SKIP() << "the scripted server keeps no library";
    // The sort order decides where the new film lands: its title "0 Added" has to come ahead of
    // the others, which the check on the front of the new list confirms.
    const std::string all = "/library/sections/" + backend_->filmSection() + "/all?sort=titleSort";
    const auto before = raw(all, "/MediaContainer/*/@ratingKey");
    // Six films in pages of three leave at least one full page unloaded when the new film arrives.
    ASSERT_GE(before.size(), 6u);
    auto controller = vn::make<VNKPathBrowseController>(source_, all);
    controller->setPageSize(3);
    controller->setMinimumNumberOfPagedItems(3);
    ASSERT_TRUE(load(controller));
    ASSERT_EQ(controller->container()->numberOfChildren(), before.size());

    const std::string last = before.back();
    // Copies the rows of the last film through temporary tables, so no column has to be named and
    // the copy is as complete as a real film. The copied rows of each table all get the id 990001,
    // which suits a film with one media item and one part. The temporary tables vanish with the
    // connection.
    real->writeOutside("create temp table item as select * from metadata_items where id=" + last +
                       "; create temp table media as select * from media_items where metadata_item_id=" + last +
                       "; create temp table part as select * from media_parts where media_item_id in (select id from media)"
                       "; update item set id=990001, guid='added-film', title='0 Added', title_sort='0 Added'"
                       "; update media set id=990001, metadata_item_id=990001; update part set id=990001, media_item_id=990001"
                       "; insert into metadata_items select * from item; insert into media_items select * from media"
                       "; insert into media_parts select * from part");
    const auto now = raw(all, "/MediaContainer/*/@ratingKey");
    ASSERT_EQ(now.size(), before.size() + 1);
    // With films a to f and a, b, c loaded, the server's list is now 0, a, b, c, d, e, f. The page
    // at offset 3 brings c, d, e: c comes a second time, and f lies at offset 6, past the six
    // positions the kit knew of.
    ASSERT_EQ(now.front(), "990001");

    // The user scrolls to the end, and on to whatever the list then shows there.
    for (int pass = 0; pass < 4; ++pass) {
        // The count is read afresh on each pass, because the list may have grown and the new
        // positions have to be asked for as well.
        controller->loadMetadataForPlaceholdersInSectionRange(0, {0, controller->numberOfItemsInAllSections()});
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent(); }));
    }
    auto shown = keysOf(*controller->container());
    // Only the films from before are counted. The added one sorts into a part that was already
    // loaded, and the test does not demand that it appear.
    for (const auto& key : before) EXPECT_EQ(std::count(shown.begin(), shown.end(), key), 1) << "film " << key;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "_"), 0) << "every position fills";
}

// A film removed from the library file (as the sync engine removes one) after the server has
// read the whole list for a second page: the page that held it must not make the kit show one
// of its neighbours twice.
TEST_P(BrowseEndToEnd, AFilmRemovedWhileTheListPagesShowsNoOtherFilmTwice) {
    auto* real = dynamic_cast<RealServer*>(backend_.get());
    if (!real) GTEST_SKIP() << "the scripted server keeps no library";
    const std::string all = "/library/sections/" + backend_->filmSection() + "/all?sort=titleSort";
    const auto before = raw(all, "/MediaContainer/*/@ratingKey");
    ASSERT_GE(before.size(), 6u);
    auto controller = vn::make<VNKPathBrowseController>(source_, all);
    controller->setPageSize(2);
    controller->setMinimumNumberOfPagedItems(2);
    ASSERT_TRUE(load(controller));
    // Loads indexes 2 and 3, so the first four films are in place and the list is still open from
    // index 4 onwards.
    controller->loadMetadataForPlaceholdersInSectionRange(0, {2, 2});
    ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent(); }));
    ASSERT_NE(keysOf(*controller->container())[3], "_");

    // The first film not yet loaded. With a to f in the list and e removed, offset 4 now brings f,
    // and nothing is left for index 5, whose placeholder has to go.
    const std::string removed = before[4];
    // Deletes from the parts upwards. The parts are found through the media rows, so with those
    // gone first the subquery would match nothing and the parts would stay behind.
    real->writeOutside("delete from media_parts where media_item_id in (select id from media_items where metadata_item_id=" + removed +
                       "); delete from media_items where metadata_item_id=" + removed + "; delete from metadata_items where id=" + removed);
    for (int pass = 0; pass < 4; ++pass) {
        controller->loadMetadataForPlaceholdersInSectionRange(0, {0, controller->numberOfItemsInAllSections()});
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent(); }));
    }
    auto shown = keysOf(*controller->container());
    // The removed film must not appear at all, and each of the others exactly once; a neighbour
    // that moved into its place and also kept its old one would count two.
    for (const auto& key : before) EXPECT_EQ(std::count(shown.begin(), shown.end(), key), key == removed ? 0 : 1) << "film " << key;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "_"), 0) << "no cell is left loading past the list's end";
}

// Runs each test once per backend, with the backend's name at the end of the test name. GoogleTest
// accepts only letters, digits and underscores there, and the names have to differ.
INSTANTIATE_TEST_SUITE_P(Servers, BrowseEndToEnd, ::testing::Values(Kind::Fake, Kind::Real),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Fake ? "FakeMediaServer" : "EmbeddedServer";
                         });

}  // namespace
}  // namespace vorn::test
