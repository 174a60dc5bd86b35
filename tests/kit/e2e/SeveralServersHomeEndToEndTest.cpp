// The home hubs of an account with two real servers and a fake one: each home screen shows and
// opens its own server's rows; a server that goes away, comes back, leaves the account, answers
// late or answers with an error leaves the others' rows alone and is never shown as an empty home.

#include "kit/content/VNKDiscoverController.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/model/VNKHub.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"

#include <set>

namespace vorn::test {
namespace {

// Loads home screens for several servers side by side and checks that each keeps to its own. The
// fixture starts a second real server, registers it as a device with its own content source, gives
// both servers the same rows and makes a home controller with a counting delegate for each. The
// tests load or update the homes, wait for the completion handlers, then compare hub identifiers,
// the items' devices and the delegates' counts. A derived fixture adds a fake server whose hub
// answers are scripted or held back.
struct HomeDelegate : VNKDiscoverControllerDelegate {
    int updated = 0, failed = 0;
    void discoverControllerDidUpdateHubs(VNKDiscoverController&) override { ++updated; }
    void discoverControllerDidFailToUpdateHubsWithError(VNKDiscoverController&, const platform::ErrorPtr&) override { ++failed; }
};

class SeveralServersHome : public LibraryEndToEnd {
protected:
    void SetUp() override {
        LibraryEndToEnd::SetUp();
        ASSERT_TRUE(second_.waitUntilStarted());
        // The identifier is read from the running server, which is why the start is awaited first;
        // the token and the device descriptor below are both filed under it.
        const std::string identifier = XmlAnswer(second_.get("/").body).value("/MediaContainer/@machineIdentifier");
        ASSERT_NE(identifier, serverDevice_->identifier()) << "two servers of one account have their own identifiers";
        sources_->tokens[identifier] = "server-token-2";
        secondDevice_ = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "Attic", VNKDeviceKind::Server, VNKDeviceType::Standard)));
        ASSERT_TRUE(secondDevice_);
        secondDevice_->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", secondPort_, false));
        // This list and the member are the fixture's two owning references to the device. A test
        // that makes the server leave must drop both.
        servers_.push_back(secondDevice_);
        secondSource_ = secondDevice_->defaultContentSource();
        // Done before any home loads, so the first answer of either server already has the rows.
        for (auto* server : {&server_, &second_}) giveRows(*server);
        home_ = vn::make<VNKHomeDiscoverController>(source_);
        home_->setDelegate(delegate_);
        secondHome_ = vn::make<VNKHomeDiscoverController>(secondSource_);
        secondHome_->setDelegate(secondDelegate_);
    }
    void TearDown() override {
        // Controllers go first, then the source and the device they were made from, and the base
        // fixture last.
        home_.reset();
        secondHome_.reset();
        secondSource_.reset();
        secondDevice_.reset();
        LibraryEndToEnd::TearDown();
    }
    // A film in progress, an episode watched and recent additions: every home row has items. Both
    // libraries come from one seed, so the first server's rating keys name the same items here.
    void giveRows(LibraryServer& server) {
        sqlite3* db = LibraryFixture::openWaitingForLocks(server.fixture().file());
        EXPECT_EQ(sqlite3_exec(db, "update metadata_items set added_at=datetime('now','localtime','-1 hour') where metadata_type in (1,4)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
        auto episodes = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all?type=4");
        ASSERT_FALSE(films.empty());
        ASSERT_FALSE(episodes.empty());
        EXPECT_EQ(
            server.get("/:/progress?identifier=com.vornapp.plugins.library&key=" + *films[0]->ratingKey + "&time=600000&state=playing")
                .status,
            200);
        EXPECT_EQ(server.get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + *episodes[0]->ratingKey).status, 200);
        // Times are kept to the second: the film a test plays later must not tie with this one.
        db = LibraryFixture::openWaitingForLocks(server.fixture().file());
        // There is no where clause, so every settings row moves back, the progress and the watched
        // mark just made included. A film played later in a test is then about an hour newer and
        // sorts first.
        EXPECT_EQ(sqlite3_exec(db, "update metadata_item_settings set updated_at=datetime('now','localtime','-1 hour')", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    static std::vector<std::string> identifiers(const VNKDiscoverController& home) {
        std::vector<std::string> out;
        // A hub without an identifier still takes a place as "?", so two lists compare row by row,
        // in order.
        for (auto& hub : home.hubs()) out.push_back(hub->hubIdentifier.value_or("?"));
        return out;
    }

    // Declared before the server because members are initialised in order and the server is built
    // with this port. It is kept so that a restarted process can listen where the device's
    // connection already points.
    int secondPort_ = closedPort();
    LibraryServer second_{VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, secondPort_};
    std::shared_ptr<VNKServerDevice> secondDevice_;
    std::shared_ptr<VNKServerContentSource> secondSource_;
    std::shared_ptr<HomeDelegate> delegate_ = std::make_shared<HomeDelegate>(), secondDelegate_ = std::make_shared<HomeDelegate>();
    std::shared_ptr<VNKHomeDiscoverController> home_, secondHome_;
};

TEST_F(SeveralServersHome, EachHomeShowsAndOpensItsOwnServersRows) {
    int answered = 0;
    home_->loadWithCompletionHandler([&](const platform::ErrorPtr& e) {
        EXPECT_FALSE(e);
        ++answered;
    });
    secondHome_->loadWithCompletionHandler([&](const platform::ErrorPtr& e) {
        EXPECT_FALSE(e);
        ++answered;
    });
    // Both loads are under way together and share one counter, so 2 means that each has answered,
    // in whichever order.
    ASSERT_TRUE(pumpUntil([&] { return answered == 2; }));
    ASSERT_FALSE(home_->hubs().empty());
    // A second film in progress on the second server only: its refresh shows it there alone.
    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_GE(films.size(), 2u);
    EXPECT_EQ(
        second_.get("/:/progress?identifier=com.vornapp.plugins.library&key=" + *films[1]->ratingKey + "&time=600000&state=playing").status,
        200);
    // The wait hands back the error the handler was given, so a false value here means the update
    // succeeded.
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->updateWithCompletionHandler(done); }));
    ASSERT_FALSE(waitForAnswer([&](auto done) { secondHome_->updateWithCompletionHandler(done); }));
    // Reads the rating keys of the one hub in the order it lists them, so the comparisons below
    // check the sorting as well as the contents.
    auto continueKeys = [](const VNKDiscoverController& home) {
        std::vector<std::string> keys;
        for (auto& hub : home.hubs())
            if (hub->hubIdentifier == "home.continue")
                for (auto& item : hub->childrenOfKind<VNKMetadata>()) keys.push_back(item->ratingKey.value_or("?"));
        return keys;
    };
    EXPECT_EQ(continueKeys(*home_), (std::vector<std::string>{*films[0]->ratingKey}));
    // Newest first: the second film was played a moment ago, the first one was set back an hour.
    // The first server was never told of the second film and lists one key.
    EXPECT_EQ(continueKeys(*secondHome_), (std::vector<std::string>{*films[1]->ratingKey, *films[0]->ratingKey}));
    // Both libraries come from one seed: the same films, with the same guids, on each server.
    EXPECT_EQ(identifiers(*home_), identifiers(*secondHome_));
    int opened = 0;
    for (auto* home : {home_.get(), secondHome_.get()}) {
        auto ids = identifiers(*home);
        // A set drops repeats, so equal sizes mean that no hub appears twice in a home.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
        const auto own = home->server();
        for (auto& hub : home->hubs()) {
            EXPECT_EQ(hub->contentSource(), home->contentSource()) << *hub->hubIdentifier;
            std::set<std::string> keys;
            for (auto& item : hub->childrenOfKind<VNKMetadata>()) {
                EXPECT_EQ(item->device(), own) << *hub->hubIdentifier;
                // The insert reports false for a key already seen, which catches an item listed
                // twice in one hub.
                EXPECT_TRUE(keys.insert(item->key.value_or("")).second) << *hub->hubIdentifier;
            }
            // A hub without a key has nothing to open. The count of opened hubs guards against
            // this skipping them all and the checks below never running.
            if (!hub->key()) continue;
            ++opened;
            auto controller = vn::make<VNKHubController>(hub);
            EXPECT_EQ(controller->device(), own);
            controller->loadContent();
            // Content arrives later, so the wait needs both a finished first load and no load
            // still going.
            ASSERT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); })) << *hub->hubIdentifier;
            auto content = controller->contentInSection(0);
            ASSERT_TRUE(content);
            for (auto& model : *content) {
                // Models of another kind are passed over; only metadata items are asked for their
                // device.
                if (auto item = std::dynamic_pointer_cast<VNKMetadata>(model)) {
                    EXPECT_EQ(item->device(), own) << *hub->hubIdentifier;
                }
            }
        }
    }
    // The sum over both homes, for example two hubs opened in each.
    EXPECT_GE(opened, 4);
}

TEST_F(SeveralServersHome, AServerThatGoesAwayFailsItsHomeAloneAndComesBackWithItsRows) {
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    ASSERT_FALSE(waitForAnswer([&](auto done) { secondHome_->loadWithCompletionHandler(done); }));
    // Kept from before the server is killed, to compare with what it shows once it is back.
    const auto rows = identifiers(*secondHome_);
    ASSERT_FALSE(rows.empty());

    second_.process().signal(SIGKILL);
    // Without this wait the next load could still reach the dying process, and the restart below
    // needs the port to be free.
    second_.process().waitForExit();
    EXPECT_TRUE(waitForAnswer([&](auto done) { secondHome_->loadWithCompletionHandler(done); }));
    // Checked before the update that follows, so the one failure counted is the load's.
    EXPECT_EQ(secondDelegate_->failed, 1) << "a server that is gone is a failure, not an empty home";
    EXPECT_TRUE(waitForAnswer([&](auto done) { secondHome_->updateWithCompletionHandler(done); }));
    EXPECT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    EXPECT_EQ(delegate_->failed, 0);
    EXPECT_FALSE(home_->hubs().empty());

    // The same data and the same port: the existing device, source and home controller are used
    // again, with nothing registered anew.
    ServerProcess back(second_.fixture().dataRoot(), VORN_SERVER_RESOURCES_DIR, secondPort_);
    ASSERT_TRUE(back.waitForLog("Started HTTP server successfully."));
    // The log line alone is not taken as ready. Until the library answers with something other
    // than 0 or 404, a load could fail for a server that is merely still starting.
    ASSERT_TRUE(pumpUntil([&] {
        const long status = requestLoopback(secondPort_, "HEAD", "/library").status;
        return status != 0 && status != 404;
    }));
    const auto error = waitForAnswer([&](auto done) { secondHome_->loadWithCompletionHandler(done); });
    EXPECT_FALSE(error);
    // The same hubs in the same order as before the kill.
    EXPECT_EQ(identifiers(*secondHome_), rows);
    for (auto& hub : secondHome_->hubs())
        for (auto& item : hub->childrenOfKind<VNKMetadata>()) EXPECT_EQ(item->device(), secondDevice_);
}

TEST_F(SeveralServersHome, AServerThatLeavesTheAccountEndsItsHomesLoadsAsFailures) {
    ASSERT_FALSE(waitForAnswer([&](auto done) { secondHome_->loadWithCompletionHandler(done); }));
    // Both owners let go here and on the next line; the assertion after them proves that nothing
    // else, the home screen included, keeps the device alive.
    std::erase(servers_, secondDevice_);
    secondDevice_.reset();
    ASSERT_FALSE(secondSource_->server()) << "the home screen holds the source, not the server";
    // With no server left to ask, the load must still call its handler with an error, or the wait
    // would run out.
    EXPECT_TRUE(waitForAnswer([&](auto done) { secondHome_->loadWithCompletionHandler(done); }));
    EXPECT_TRUE(waitForAnswer([&](auto done) { secondHome_->updateWithCompletionHandler(done); }));
    // One failure after a load and an update: the failed update reached its handler but did not
    // add to the delegate's count.
    EXPECT_EQ(secondDelegate_->failed, 1);
    EXPECT_FALSE(secondHome_->isLoadingHubs());
    EXPECT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
}

// A third server on a fake: one that answers late or not as a media server would.
class SeveralServersHomeWithAFake : public SeveralServersHome {
protected:
    void SetUp() override {
        SeveralServersHome::SetUp();
        // Made after the base setup, under the identifier the fake itself reports, so it stands as
        // a third device beside the two real ones.
        fakeDevice_ = serverFor(fake_, VNKDeviceType::Standard, fake_.machineIdentifier());
        ASSERT_TRUE(fakeDevice_);
        fakeHome_ = vn::make<VNKHomeDiscoverController>(fakeDevice_->defaultContentSource());
        fakeHome_->setDelegate(fakeDelegate_);
    }
    void TearDown() override {
        fakeHome_.reset();
        fakeDevice_.reset();
        SeveralServersHome::TearDown();
    }
    FakeMediaServer fake_{std::nullopt, "server-3"};
    std::shared_ptr<VNKServerDevice> fakeDevice_;
    std::shared_ptr<HomeDelegate> fakeDelegate_ = std::make_shared<HomeDelegate>();
    std::shared_ptr<VNKHomeDiscoverController> fakeHome_;
};

TEST_F(SeveralServersHomeWithAFake, ASlowServerDoesNotHoldBackTheOthers) {
    fake_.script("/hubs", ScriptedAnswer(200, R"(<MediaContainer size="1"><Hub hubIdentifier="home.ondeck" title="On Deck" size="1">)"
                                              R"(<Video ratingKey="1" key="/library/metadata/1" type="episode"/></Hub></MediaContainer>)"));
    // Held before the load begins, so the scripted answer cannot slip out early.
    fake_.holdAnswers("/hubs");
    int slow = 0, others = 0;
    fakeHome_->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++slow; });
    // The request has to reach the fake first. Otherwise the others might finish before the slow
    // load had even been sent, and the test would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return countOf(fake_, "/hubs") == 1; }));
    home_->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++others; });
    secondHome_->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++others; });
    ASSERT_TRUE(pumpUntil([&] { return others == 2; }));
    // Both real homes are done while the held load has not called back; its controller still
    // counts as loading.
    EXPECT_EQ(slow, 0);
    EXPECT_FALSE(home_->hubs().empty());
    EXPECT_TRUE(fakeHome_->isLoadingHubs());
    fake_.releaseAnswers("/hubs");
    ASSERT_TRUE(pumpUntil([&] { return slow == 1; }));
    // The late answer is used in full once released: its single hub, with the item belonging to
    // the fake's device.
    EXPECT_EQ(identifiers(*fakeHome_), (std::vector<std::string>{"home.ondeck"}));
    EXPECT_EQ(fakeHome_->hubs().front()->childrenOfKind<VNKMetadata>().front()->device(), fakeDevice_);
}

TEST_F(SeveralServersHomeWithAFake, AServerWhoseHubsFailIsAFailureAndNotAnEmptyHome) {
    // Error statuses come with no body, with a well-formed empty container and with a web page.
    // The two answers with status 200 show that a good status is not enough when the body is no
    // media container.
    const std::vector<ScriptedAnswer> failures = {
        ScriptedAnswer(500),
        ScriptedAnswer(500, R"(<MediaContainer size="0"/>)"),
        ScriptedAnswer(503, "<html><body>Maintenance</body></html>", "text/html"),
        ScriptedAnswer(404, R"(<MediaContainer size="0"/>)"),
        ScriptedAnswer(200, "<html><body>Captive portal</body></html>", "text/html"),
        ScriptedAnswer(200, "not a document", "text/plain"),
    };
    // Loaded once up front, so the end of the test can show that the fake's failures left these
    // hubs in place.
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    int failed = 0;
    for (const auto& answer : failures) {
        fake_.script("/hubs", answer);
        EXPECT_TRUE(waitForAnswer([&](auto done) { fakeHome_->loadWithCompletionHandler(done); })) << answer.status << " " << answer.body;
        // The expected count grows by one each round, from 1 to 6. Each round also runs a failing
        // update, so the count would run ahead if updates were reported to the delegate as well.
        EXPECT_EQ(fakeDelegate_->failed, ++failed) << answer.status << " " << answer.body;
        EXPECT_EQ(fakeDelegate_->updated, 0) << answer.status << " " << answer.body;
        EXPECT_TRUE(waitForAnswer([&](auto done) { fakeHome_->updateWithCompletionHandler(done); })) << answer.status << " " << answer.body;
        // Neither the load nor the update may leave the home marked as loaded, which would let a
        // failure pass for a home with no rows.
        EXPECT_FALSE(fakeHome_->hubsLoaded());
    }
    EXPECT_EQ(delegate_->failed, 0);
    EXPECT_FALSE(home_->hubs().empty());
}

}  // namespace
}  // namespace vorn::test
