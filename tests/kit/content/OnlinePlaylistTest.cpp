/*
 * Checks the account service's watch-later and recommendation lists through their controllers:
 * loading, adding by URL, removing, and how several lists keep in step. An add posts the URL to
 * the account service, whose answer names the entry, and then has the node look the URL up; a
 * removal is shown first and undone if the service refuses it. After a change that went through,
 * the other watch-later lists load again and the one that made it does not. Tests script the two
 * fake servers, wait for a callback or a delegate's counters, and compare the titles shown.
 */
#include "kit/accounts/VNKCloudMetadataReader.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKOnlinePlaylistController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/model/VNKAccountModels.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::test {
namespace {

// The id names the entry in the list and the key the item in its library: Two is entry 12 but
// library item 2. Removals go by the entry.
const char* kQueue = R"(<MediaContainer size="3">
<Video id="11" type="movie" title="One" key="/library/metadata/1" url="https://a.test/1"/>
<Video id="12" type="movie" title="Two" key="/library/metadata/2" url="https://a.test/2"/>
<Video id="13" type="movie" title="Three" key="/library/metadata/3" url="https://a.test/3"/>
</MediaContainer>)";

class OnlinePlaylistTest : public CloudTest {
protected:
    // The account server answers for the lists and the node for the look-up of a URL, so a test
    // can fail or hold the two stages of an add separately.
    OnlinePlaylistTest() {
        makeCloud()->setMetadataReader(&VNKFirstMetadataItemOfContainer);
        accounts_->script("/api/playlists/queue/all", ScriptedAnswer(200, kQueue));
        node_->script(
            "/system/services/url/lookup",
            ScriptedAnswer(200, R"(<MediaContainer size="1"><Video type="movie" title="Resolved" key="/x/9"/></MediaContainer>)"));
    }
    // Runs a first load and hands back the settled controller. The delegate should be a fresh one:
    // if it has counted a finish before, half of the wait is met from the start. The check is an
    // EXPECT, since a function that returns a value cannot use ASSERT.
    template <class C>
    std::shared_ptr<C> loaded(std::shared_ptr<RecordingContentDelegate> delegate) {
        auto controller = vn::make<C>(cloud_);
        controller->setDelegate(delegate);
        controller->loadContent();
        EXPECT_TRUE(pumpUntil([&] { return delegate->finishes > 0 && !controller->isLoadingContent(); }));
        return controller;
    }
    // A section that is not there gives an empty list, and an untitled item gives "?". The cast's
    // result is used unchecked, so each child has to be a VNKMetadata.
    static std::vector<std::string> titles(const VNKContentController& controller) {
        std::vector<std::string> out;
        for (auto& child : controller.contentInSection(0).value_or(std::vector<VNKModelPtr>{}))
            out.push_back(std::dynamic_pointer_cast<VNKMetadata>(child)->title().value_or("?"));
        return out;
    }
    // Counts the list requests recorded so far, whichever controller sent them, so tests take the
    // value first and compare the difference.
    size_t listLoads() const {
        size_t n = 0;
        for (auto& r : accounts_->requests()) n += r.path == "/api/playlists/queue/all";
        return n;
    }
    std::shared_ptr<RecordingContentDelegate> delegate = std::make_shared<RecordingContentDelegate>();
};

// Adds twice on the same controller, once with success and once with an answer that has no
// identifier; the second add must leave the four entries that the first one left.
TEST_F(OnlinePlaylistTest, TheWatchLaterListLoadsAddsByURLAndShowsTheResolvedItemFirst) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Two", "Three"}));
    auto third = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(controller->contentInSection(0)->at(2));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->iden, 13);
    EXPECT_TRUE(controller->canRemoveMetadata(third));

    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>55</id>"));
    std::shared_ptr<VNKMetadata> resolved;
    platform::ErrorPtr error;
    int calls = 0;
    controller->addMetadataWithURL("https://video.test/watch?v=1",
                                   [&](const std::shared_ptr<VNKMetadata>& item, const platform::ErrorPtr& e) {
                                       resolved = item;
                                       error = e;
                                       ++calls;
                                   });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(error);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->title(), "Resolved");
    auto post = accounts_->requests();
    auto add = std::find_if(post.begin(), post.end(), [](const RecordedRequest& r) { return r.path == "/vns/playlists/queue/items"; });
    ASSERT_NE(add, post.end());
    EXPECT_EQ(add->method, "POST");
    EXPECT_EQ(titles(*controller), (std::vector<std::string>{"Resolved", "One", "Two", "Three"}));
    // The new entry is put together from two answers: its identifier, 55, comes from the account
    // service and its title from the node's look-up.
    auto added = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(controller->contentInSection(0)->front());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->iden, 55);

    // An answer without an identifier is a failed add and leaves the list alone.
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<other>1</other>"));
    // Without the reset the wait below would be over at once, with the results of the first add.
    calls = 0;
    controller->addMetadataWithURL("https://video.test/watch?v=2",
                                   [&](const std::shared_ptr<VNKMetadata>& item, const platform::ErrorPtr& e) {
                                       resolved = item;
                                       error = e;
                                       ++calls;
                                   });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "OnlinePlaylistError");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "We really tried, but we are unable to add this item to your playlist");
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 4u);
}

// Deleting a watch-later entry from its item's own screen removes that entry of the list, named by
// its entry identifier: the item's library key means nothing to the account service.
TEST_F(OnlinePlaylistTest, DeletingAWatchLaterItemFromItsScreenRemovesItsEntry) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    auto third = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(controller->contentInSection(0)->at(2));
    ASSERT_TRUE(third);
    auto item = VNKMetadataController::create(third);
    ASSERT_TRUE(item->canDelete());
    // The account service's own list: it may be marked watched, not rated.
    EXPECT_TRUE(item->canSetViewState());
    EXPECT_FALSE(item->canSetRating());
    // The item's screen deletes under /vns/playlists with 13, the entry's id, and not with the 3
    // of its library key. A removal through the list controller goes to /api/playlists instead, as
    // the tests below script it.
    accounts_->script("/vns/playlists/queue/items/13", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    platform::ErrorPtr error;
    int calls = 0;
    item->deleteWithCompletionHandler([&](const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(error, nullptr);
    // The list may already be asking for itself again after the removal: the entry's removal is
    // one of the requests, not necessarily the last.
    const auto requests = accounts_->requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.method == "DELETE" && r.path == "/vns/playlists/queue/items/13"; }),
              1);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "DELETE"; }), 1);

    // An entry of the user's own recommendations may be removed and marked watched as well.
    accounts_->script("/api/playlists/recommendations/all", ScriptedAnswer(200, kQueue));
    // This list gets a delegate of its own, because the member one has already counted a finish
    // and would weaken the wait in loaded().
    auto recommendations = loaded<VNKRecommendationController>(std::make_shared<RecordingContentDelegate>());
    ASSERT_TRUE(recommendations->contentInSection(0) && !recommendations->contentInSection(0)->empty());
    auto recommended = VNKMetadataController::create(std::dynamic_pointer_cast<VNKMetadata>(recommendations->contentInSection(0)->front()));
    EXPECT_TRUE(recommended->canDelete());
    EXPECT_TRUE(recommended->canSetViewState());
}

// Refused first, agreed second: the refusal puts entry 12 back, so the same object can be removed
// again in the second round. The other way round the entry would already be gone.
TEST_F(OnlinePlaylistTest, ARemovalShowsAtOnceAndAFailedDeletePutsTheItemBack) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
    for (int status : {500, 200}) {
        accounts_->script("/api/playlists/queue/items/12", ScriptedAnswer(status, status == 200 ? "<MediaContainer size=\"0\"/>" : ""));
        platform::ErrorPtr error;
        int calls = 0;
        controller->removeMetadata(second, [&](const platform::ErrorPtr& e) {
            error = e;
            ++calls;
        });
        // Read before any pumping, so the entry has to leave the list within removeMetadata
        // itself, ahead of the answer.
        EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Three"})) << "shown at once";
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        EXPECT_EQ(error != nullptr, status != 200);
        EXPECT_EQ(titles(*controller),
                  status == 200 ? (std::vector<std::string>{"One", "Three"}) : (std::vector<std::string>{"One", "Two", "Three"}))
            << status;
        // The DELETE is still the last request when the callback has run, so the removing list has
        // not asked for itself again by then.
        EXPECT_EQ(accounts_->requests().back().method, "DELETE");
        EXPECT_EQ(accounts_->requests().back().path, "/api/playlists/queue/items/12");
    }
}

// The account service may agree with an empty answer labelled XML. The entry stays off the list,
// not put back as if refused, and a recommendation counts as sent rather than failed, which would
// have the user send it to the friend again.
TEST_F(OnlinePlaylistTest, AnEmptyAgreementKeepsARemovalAndARecommendationDone) {
    auto friendUser = vn::make<VNKUser>();
    friendUser->recommendationsPlaylistID = "rec-7";
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    // Three of the answers have status 200 and no XML element in the body, and the fourth is a 204
    // with no body. Treating one of them as a failed parse would put the entry back.
    const Case cases[] = {{"empty", {200, "", "application/xml"}},
                          {"blank", {200, " \n", "text/xml; charset=utf-8"}},
                          {"a declaration alone", {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"}},
                          {"no content", {204, ""}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads a new controller. The scripted list still has all three entries, so
        // entry 12 is there to be removed again.
        auto controller = loaded<VNKWatchLaterController>(std::make_shared<RecordingContentDelegate>());
        auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
        accounts_->script("/api/playlists/queue/items/12", c.answer);
        // The preset error means no answer yet. Null can then mean success, while an error of
        // another domain also ends the wait and fails the check instead of timing out.
        platform::ErrorPtr removal = platform::Error::make("unanswered", 0);
        controller->removeMetadata(second, [&](const platform::ErrorPtr& e) { removal = e; });
        ASSERT_TRUE(pumpUntil([&] { return !removal || removal->domain() != "unanswered"; }));
        EXPECT_FALSE(removal) << removal->description();
        EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Three"}));

        // A recommendation goes to the friend's own list, rec-7. It succeeds without an entry
        // identifier, whereas a watch-later add whose answer names none is reported as an error.
        auto recommending = vn::make<VNKRecommendationController>(cloud_, friendUser);
        accounts_->script("/vns/playlists/rec-7/items", c.answer);
        platform::ErrorPtr sent = platform::Error::make("unanswered", 0);
        recommending->addMetadataWithURL("https://video.test/watch?v=1",
                                         [&](const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr& e) { sent = e; });
        ASSERT_TRUE(pumpUntil([&] { return !sent || sent->domain() != "unanswered"; }));
        EXPECT_FALSE(sent) << sent->description();
    }
}

// The entry a screen removes may be an object of an earlier load of the list (a watch-later list
// loads again whenever another screen adds to it): the list shows it gone all the same.
TEST_F(OnlinePlaylistTest, RemovingAnEntryOfAnEarlierLoadTakesItOutOfTheList) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
    // Taken before the reload, so that the wait is for this load and not met by the one in
    // loaded().
    const int finishes = delegate->finishes;
    controller->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes && !controller->isLoadingContent(); }));
    // This guards the test itself: if the reload had kept the old objects, a removal that compares
    // pointers would pass as well.
    ASSERT_NE(controller->contentInSection(0)->at(1), second) << "the reload brought objects of its own";
    for (int status : {500, 200}) {
        accounts_->script("/api/playlists/queue/items/12", ScriptedAnswer(status, status == 200 ? "<MediaContainer size=\"0\"/>" : ""));
        int calls = 0;
        // The object is from the first load, so comparing pointers would not find its entry in the
        // list. After the refusal the list shows Two again, and the second round removes it with
        // the same old object.
        controller->removeMetadata(second, [&](const platform::ErrorPtr&) { ++calls; });
        EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Three"})) << "shown at once";
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        EXPECT_EQ(titles(*controller),
                  status == 200 ? (std::vector<std::string>{"One", "Three"}) : (std::vector<std::string>{"One", "Two", "Three"}))
            << status;
    }
}

// Another device took the item off the list first: the account service no longer knows it, and the
// list keeps it out rather than showing an entry that can never be removed.
TEST_F(OnlinePlaylistTest, RemovingAnEntryAnotherDeviceAlreadyRemovedKeepsItOut) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
    // A 404 counts as done and reports no error, unlike the 500 in the tests above, which puts the
    // entry back.
    accounts_->script("/api/playlists/queue/items/12", ScriptedAnswer(404, ""));
    platform::ErrorPtr error;
    int calls = 0;
    controller->removeMetadata(second, [&](const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Three"}));
}

// Removals made one after the other, both refused: whichever answer comes first, the entries
// come back in the order they stood in, though the second removal saw a list without the first.
TEST_F(OnlinePlaylistTest, TwoRefusedRemovalsPutTheirEntriesBackInTheirOrder) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    struct Case {
        std::string name;
        // The second position is counted in the list without the first entry. In the last case One
        // goes from position 0, then Three from position 1 of Two, Three. With One back, putting
        // Three in at 1 would give One, Three, Two, so a remembered position alone is not enough.
        size_t first, second;  // positions when each is removed
        double firstDelay, secondDelay;
    } cases[] = {
        {"the first two, answered in order", 0, 0, 0.05, 0.2},
        {"the first two, answered the other way round", 0, 0, 0.2, 0.05},
        {"the last two, the later first", 2, 1, 0.05, 0.2},
        {"the outer two, answered in order", 0, 1, 0.05, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(controller->contentInSection(0)->at(c.first));
        ASSERT_TRUE(one);
        // Each entry has its own path and so its own delay, which sets the order in which the two
        // refusals arrive.
        accounts_->script("/api/playlists/queue/items/" + std::to_string(one->iden), ScriptedAnswer(500, "", "text/xml", {}, c.firstDelay));
        int calls = 0;
        controller->removeMetadata(one, [&](const platform::ErrorPtr&) { ++calls; });
        auto two = std::dynamic_pointer_cast<VNKOnlinePlaylistMetadata>(controller->contentInSection(0)->at(c.second));
        ASSERT_TRUE(two);
        accounts_->script("/api/playlists/queue/items/" + std::to_string(two->iden),
                          ScriptedAnswer(500, "", "text/xml", {}, c.secondDelay));
        controller->removeMetadata(two, [&](const platform::ErrorPtr&) { ++calls; });
        EXPECT_EQ(titles(*controller).size(), 1u) << "shown at once";
        ASSERT_TRUE(pumpUntil([&] { return calls == 2; }));
        EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Two", "Three"}));
    }
}

// A list loaded again while a removal was on its way (another screen added an item) already holds
// the item the server kept: a refused DELETE does not put it in a second time.
TEST_F(OnlinePlaylistTest, ARefusedDeleteAfterAReloadDoesNotListTheItemTwice) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
    // The long delay lets the reload finish while the DELETE is still open; the check on calls
    // below stops the test if that order is not met.
    accounts_->script("/api/playlists/queue/items/12", ScriptedAnswer(500, "", "text/xml", {}, 2.0));
    int calls = 0;
    platform::ErrorPtr error;
    controller->removeMetadata(second, [&](const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    const int finishes = delegate->finishes;
    controller->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes && !controller->isLoadingContent(); }));
    ASSERT_EQ(calls, 0) << "the refusal is meant to come after the reload";
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_TRUE(error);
    // The reload brought entry 12 back, since the server still lists it. Putting it in once more
    // on the refusal would show Two twice.
    EXPECT_EQ(titles(*controller), (std::vector<std::string>{"One", "Two", "Three"}));
}

// A list loaded again while an added item was being looked up already holds it: the looked-up item
// is not put in a second time.
TEST_F(OnlinePlaylistTest, AnAddWhoseItemALoadBroughtMeanwhileListsItOnce) {
    auto controller = loaded<VNKWatchLaterController>(delegate);
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>55</id>"));
    // Holding the look-up stops the add after the account service has given 55 and before the item
    // can be put into the list.
    node_->holdAnswers("/system/services/url/lookup");
    int calls = 0;
    platform::ErrorPtr error;
    controller->addMetadataWithURL("https://video.test/watch?v=1", [&](const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    // A look-up request means the POST has been answered, so the reload that follows can bring the
    // entry the add is still working on.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& r : node_->requests())
            if (r.path == "/system/services/url/lookup") return true;
        return false;
    }));
    // The new list has entry 55 at its head. The node's answer carries no id for the looked-up
    // item, so what ties the two together is the 55 from the POST.
    accounts_->script("/api/playlists/queue/all",
                      ScriptedAnswer(200, R"(<MediaContainer size="4">)"
                                          R"(<Video id="55" type="movie" title="Resolved" key="/x/9" url="https://video.test/watch?v=1"/>)"
                                          R"(<Video id="11" type="movie" title="One" key="/library/metadata/1"/>)"
                                          R"(<Video id="12" type="movie" title="Two" key="/library/metadata/2"/>)"
                                          R"(<Video id="13" type="movie" title="Three" key="/library/metadata/3"/></MediaContainer>)"));
    const int finishes = delegate->finishes;
    controller->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes && !controller->isLoadingContent(); }));
    node_->releaseAnswers("/system/services/url/lookup");
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(titles(*controller), (std::vector<std::string>{"Resolved", "One", "Two", "Three"}));
}

TEST_F(OnlinePlaylistTest, TheAddersCallerHearsFirstThenEveryOtherWatchLaterListReloads) {
    auto other = std::make_shared<RecordingContentDelegate>();
    auto adder = loaded<VNKWatchLaterController>(delegate);
    auto watcher = loaded<VNKWatchLaterController>(other);
    const size_t loads = listLoads();
    const int adderFinishes = delegate->finishes;
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>56</id>"));
    std::vector<std::string> order;
    int calls = 0;
    adder->addMetadataWithURL("https://video.test/3", [&](const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr&) {
        // The other list has finished once, for its first load, when the caller is told; a reload
        // completed before the callback would make this "caller:2".
        order.push_back("caller:" + std::to_string(other->finishes));
        ++calls;
    });
    // The one further list request is the watcher's. The adder puts the item in by itself, and its
    // count of finishes stays as it was.
    ASSERT_TRUE(pumpUntil([&] { return calls == 1 && listLoads() == loads + 1 && !watcher->isLoadingContent(); }));
    EXPECT_EQ(order, std::vector<std::string>{"caller:1"}) << "the caller hears before the others reload";
    EXPECT_GE(other->finishes, 2);
    EXPECT_EQ(delegate->finishes, adderFinishes) << "the adding controller does not reload itself";
}

// The home screen's watch-later row follows its list: while that list loads again after another
// screen's add, the row keeps what it showed instead of being told the list ended up empty.
TEST_F(OnlinePlaylistTest, AWatchLaterRowReloadingAfterAnotherScreensAddIsNeverShownEmpty) {
    // Notes how many items the hub has at each update, so even a brief moment of emptiness stays
    // on record as a 0.
    struct Row : VNKOnlinePlaylistHubDelegate {
        void onlinePlaylistHubDidUpdate(VNKOnlinePlaylistHub& hub) override { shown.push_back(hub.allChildren().size()); }
        std::vector<size_t> shown;
    };
    auto adder = loaded<VNKWatchLaterController>(delegate);
    auto watcher = vn::make<VNKWatchLaterController>(cloud_);
    auto hub = VNKOnlinePlaylistHub::createWithOnlinePlaylistController(watcher);
    auto row = std::make_shared<Row>();
    hub->setDelegate(row);
    // The hub and its delegate are in place before the load, so the first update is recorded too;
    // loaded() would have run the load before the hub existed.
    watcher->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return row->shown.size() == 1 && !watcher->isLoadingContent(); }));
    const size_t loads = listLoads();
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>58</id>"));
    int calls = 0;
    adder->addMetadataWithURL("https://video.test/5", [&](const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr&) { ++calls; });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1 && listLoads() == loads + 1 && !watcher->isLoadingContent(); }));
    // Two updates, from the first load and the reload, both with three items, as the scripted list
    // is not changed by the add. An update from a cleared list would give 3, 0, 3.
    EXPECT_EQ(row->shown, (std::vector<size_t>{3, 3}));
}

// An item taken off watch later on one screen leaves the other watch-later lists too; a refused
// removal leaves them as they were.
TEST_F(OnlinePlaylistTest, ARemovalOnOneWatchLaterListReloadsTheOthersOnlyWhenItWentThrough) {
    auto other = std::make_shared<RecordingContentDelegate>();
    auto remover = loaded<VNKWatchLaterController>(delegate);
    auto watcher = loaded<VNKWatchLaterController>(other);
    // The refusal comes first because it leaves three entries on both lists; after the agreed
    // removal entry 12 is gone.
    for (int status : {500, 200}) {
        SCOPED_TRACE(status);
        const size_t loads = listLoads();
        const int watcherBegins = other->begins, removerBegins = delegate->begins;
        auto second = std::dynamic_pointer_cast<VNKMetadata>(remover->contentInSection(0)->at(1));
        accounts_->script("/api/playlists/queue/items/12", ScriptedAnswer(status, status == 200 ? "<MediaContainer size=\"0\"/>" : ""));
        // Only a removal that went through changes what the server lists, so the watcher's reload
        // then finds two entries.
        if (status == 200)
            accounts_->script(
                "/api/playlists/queue/all",
                ScriptedAnswer(200, R"(<MediaContainer size="2">)"
                                    R"(<Video id="11" type="movie" title="One" key="/library/metadata/1"/>)"
                                    R"(<Video id="13" type="movie" title="Three" key="/library/metadata/3"/></MediaContainer>)"));
        int calls = 0;
        remover->removeMetadata(second, [&](const platform::ErrorPtr&) { ++calls; });
        // The others hear of it in the same turn as the caller, so a reload has begun by now or never.
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        ASSERT_TRUE(pumpUntil([&] { return !watcher->isLoadingContent(); }));
        EXPECT_EQ(listLoads(), loads + (status == 200 ? 1 : 0));
        EXPECT_EQ(other->begins, watcherBegins + (status == 200 ? 1 : 0));
        EXPECT_EQ(delegate->begins, removerBegins) << "the removing list does not reload itself";
        EXPECT_EQ(titles(*watcher),
                  status == 200 ? (std::vector<std::string>{"One", "Three"}) : (std::vector<std::string>{"One", "Two", "Three"}));
    }
}

// The account service took the item but could not say what it is: it is on the list all the same,
// so the other lists load it.
TEST_F(OnlinePlaylistTest, AnAddWhoseItemCouldNotBeLookedUpStillReloadsTheOtherWatchLaterLists) {
    auto other = std::make_shared<RecordingContentDelegate>();
    auto adder = loaded<VNKWatchLaterController>(delegate);
    auto watcher = loaded<VNKWatchLaterController>(other);
    const size_t loads = listLoads();
    const int watcherBegins = other->begins;
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>59</id>"));
    // The POST succeeds and the look-up fails, so the entry is on the service's list although the
    // caller gets an error.
    node_->script("/system/services/url/lookup", ScriptedAnswer(500, ""));
    platform::ErrorPtr error;
    int calls = 0;
    adder->addMetadataWithURL("https://video.test/6", [&](const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    // The others hear of it in the same turn as the caller.
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_TRUE(error) << "the caller still hears that the item could not be looked up";
    // Read without further pumping: the reload has to have begun by the time the wait for the
    // callback is over, however long its answer takes.
    EXPECT_EQ(other->begins, watcherBegins + 1);
    ASSERT_TRUE(pumpUntil([&] { return listLoads() == loads + 1 && !watcher->isLoadingContent(); }));
}

// An add under way does not need its screen: the look-up, the caller's completion and the reload
// of the other lists still happen after the adding controller has been let go.
TEST_F(OnlinePlaylistTest, AnAddWhoseScreenClosedBeforeTheAnswerStillReportsTheItemAndReloadsTheOthers) {
    auto other = std::make_shared<RecordingContentDelegate>();
    auto adder = loaded<VNKWatchLaterController>(delegate);
    auto watcher = loaded<VNKWatchLaterController>(other);
    const size_t loads = listLoads();
    accounts_->script("/vns/playlists/queue/items", ScriptedAnswer(200, "<id>57</id>"));
    std::shared_ptr<VNKMetadata> resolved;
    platform::ErrorPtr error;
    int calls = 0;
    adder->addMetadataWithURL("https://video.test/4", [&](const std::shared_ptr<VNKMetadata>& item, const platform::ErrorPtr& e) {
        resolved = item;
        error = e;
        ++calls;
    });
    // Drops the test's only reference to the adding controller before the answer is handled. The
    // locals that the callback writes to stay alive until the wait is over.
    adder.reset();
    ASSERT_TRUE(pumpUntil([&] { return calls == 1 && listLoads() == loads + 1 && !watcher->isLoadingContent(); }));
    EXPECT_FALSE(error);
    ASSERT_TRUE(resolved) << "the item went in; the caller hears it";
    EXPECT_EQ(resolved->title(), "Resolved");
}

// Nothing is loaded here; path and permissions follow from the user the controller is made with.
// Without one the list is the account's own, found by a fixed name, and takes no adds. With one it
// is the friend's, found by recommendationsPlaylistID, and takes adds but no removals.
TEST_F(OnlinePlaylistTest, RecommendationListsFollowWhoseListTheyAre) {
    auto own = vn::make<VNKRecommendationController>(cloud_);
    auto friendUser = vn::make<VNKUser>();
    friendUser->recommendationsPlaylistID = "rec-7";
    auto theirs = vn::make<VNKRecommendationController>(cloud_, friendUser);
    auto item = vn::make<VNKOnlinePlaylistMetadata>();
    item->url = "https://a.test/1";
    EXPECT_EQ(own->path(), "/api/playlists/recommendations/all");
    EXPECT_EQ(theirs->path(), "/api/playlists/rec-7/all");
    EXPECT_FALSE(own->canAddMetadata(item));
    EXPECT_TRUE(theirs->canAddMetadata(item));
    EXPECT_FALSE(theirs->canRemoveMetadata(item));
}

}  // namespace
}  // namespace vorn::test
