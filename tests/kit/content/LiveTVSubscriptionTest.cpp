/*
 * Checks the Live TV models, the subscription controller, the list controller and the schedule
 * controller against scripted server answers, looking both at what they show and at what they
 * send. A typical test scripts an answer for a path, starts an operation, pumps until a counter
 * raised by a completion, delegate or notification reaches its value, then compares keys or
 * recorded queries. Scripts have to be in place before the call that requests them. Where the
 * order of answers matters it is forced by delays, by held answers or by waiting for a request to
 * arrive, so those waits are part of what is tested. Lists are reduced to their keys, which makes
 * an order readable as plain strings.
 */
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "tests/kit/content/LiveTVTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Date;

// The order of the keys is the order the server is taken to keep: {"8", "7"} gives size="2" with
// the titles S8 and S7. The keys go into the XML unescaped, so they must be plain text.
std::string subscriptionList(const std::vector<std::string>& keys) {
    std::string body = "<MediaContainer size=\"" + std::to_string(keys.size()) + "\">";
    for (auto& key : keys) body += "<MediaSubscription key=\"" + key + "\" title=\"S" + key + "\"/>";
    return body + "</MediaContainer>";
}

// A subscription without a key appears as an empty string, so it shows up as a mismatch in the
// comparison and does not shorten the list.
std::vector<std::string> keysOf(const VNKMediaSubscriptionListController& list) {
    std::vector<std::string> out;
    for (auto& s : list.subscriptions()) out.push_back(s->key.value_or(""));
    return out;
}

struct ListDelegate : VNKMediaSubscriptionListControllerDelegate {
    // Tests compare this count exactly, so one notification too many for a single change matters
    // as much as a missing one.
    void mediaSubscriptionListControllerDidUpdate(VNKMediaSubscriptionListController&) override { ++updates; }
    int updates = 0;
};

// The part as sent, with its brackets encoded or not.
bool has(const std::string& query, std::string part) {
    // The part is tried as given first, and this is a plain substring search: "after" matches the
    // name wherever it stands in the query.
    if (query.find(part) != std::string::npos) return true;
    // The part was taken by value, so it can be rewritten here without touching the caller's text.
    // "prefs%5Ba%5D=1" becomes "prefs[a]=1". The inner loop ends because a replacement never
    // contains what is searched for.
    for (auto [from, to] : {std::pair<std::string, std::string>{"%5B", "["}, {"%5D", "]"}})
        for (size_t at; (at = part.find(from)) != std::string::npos;) part.replace(at, from.size(), to);
    return query.find(part) != std::string::npos;
}

// The models as the server's answers carry them; status texts do not follow their numbers' order.
TEST(LiveTVModels, DVRsGrabOperationsAndSubscriptionsParse) {
    auto dvr = VNKModel::modelWithXMLString<VNKDVRModel>(
        R"(<Dvr key="12"><Device key="/d"><ChannelMapping deviceIdentifier="5.1" enabled="1" lineupIdentifier="L"/></Device><Setting id="x"/></Dvr>)");
    ASSERT_TRUE(dvr);
    EXPECT_EQ(dvr->key, "12");
    auto device = dvr->childrenOfKind<VNKDVRDeviceModel>();
    ASSERT_EQ(device.size(), 1u);
    auto mapping = device[0]->childrenOfKind<VNKChannelMappingModel>();
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_TRUE(mapping[0]->enabled);
    EXPECT_EQ(mapping[0]->lineupIdentifier, "L");

    struct Case {
        const char* status;
        int64_t value;
    };
    // "sideways" stands for a status the model does not know: it must parse to 0 and not fail. The
    // other rows pin the number of each word, because it cannot be derived from the order of the
    // words.
    for (const Case& c : {Case{"postprocessing", 4}, Case{"complete", 5}, Case{"inprogress", 3}, Case{"scheduled", 2}, Case{"error", 7},
                          Case{"sideways", 0}}) {
        auto op =
            VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>(std::string("<MediaGrabOperation status=\"") + c.status + "\"/>");
        EXPECT_EQ(op->status, c.value) << c.status;
    }
    // Media are counted from zero, so index 1 with a single Media child finds nothing. With no
    // media to describe, the airing text shrinks to its joining word with a space on either side.
    auto noConflicts = VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>(
        R"(<MediaGrabOperation mediaIndex="1"><Video><Media/></Video></MediaGrabOperation>)");
    EXPECT_FALSE(noConflicts->conflictingOperations()) << "no Conflicts child: no conflict";
    EXPECT_FALSE(noConflicts->media()) << "an index past the media";
    EXPECT_EQ(noConflicts->airingDescription(), " on ");
    // A Conflicts element without children gives a present but empty list, unlike the absent value
    // above. Callers that test only for presence would take this for a conflict; the create step
    // in the template test below expects the empty list to be turned into no value.
    auto emptyConflicts =
        VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>(R"(<MediaGrabOperation><Conflicts/></MediaGrabOperation>)");
    ASSERT_TRUE(emptyConflicts->conflictingOperations());
    EXPECT_TRUE(emptyConflicts->conflictingOperations()->empty());
    // The airing runs from 60 seconds before now to 600 seconds after it, so the current time
    // stays inside even if the test runs slowly, and the text starts with "Now".
    auto now = std::to_string(static_cast<int64_t>(Date::now().timeIntervalSince1970()));
    auto airing = VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>(
        "<MediaGrabOperation><Video><Media beginsAt=\"" + std::to_string(std::stoll(now) - 60) + "\" endsAt=\"" +
        std::to_string(std::stoll(now) + 600) + "\" channelTitle=\"FIVE\"/></Video></MediaGrabOperation>");
    EXPECT_EQ(airing->airingDescription(), "Now on FIVE");

    // The typed values win over the parameter text; a folder of 0 is left out, a section of 0 is not.
    auto subscription = VNKModel::modelWithXMLString<VNKMediaSubscriptionModel>(
        R"(<MediaSubscription key="9" type="4" targetLibrarySectionID="0" targetSectionLocationID="0" parameters="type=2&amp;hints%5Bx%5D=y">
             <Setting id="a" value="1"/><Setting id="b" value="two"/></MediaSubscription>)");
    // Three sources are merged here: the parameter text, the typed attributes and the Setting
    // children. The text is unpacked twice, first &amp; by the XML parser and then %5B and %5D as
    // query encoding, which yields the key "hints[x]". Its type=2 loses to the attribute's 4, and
    // each setting becomes a "prefs[id]" entry.
    auto parameters = subscription->parameters();
    EXPECT_EQ(parameters.objectForKey("type").intValue(), 4);
    EXPECT_EQ(parameters.objectForKey("targetLibrarySectionID").intValue(), 0);
    // Comparing with 0 says little about whether the entry exists; this shows that a number is
    // really stored under the key.
    EXPECT_TRUE(parameters.objectForKey("targetLibrarySectionID").isNumber());
    EXPECT_FALSE(parameters.contains("targetSectionLocationID"));
    EXPECT_EQ(parameters.objectForKey("prefs[a]").stringValue(), "1");
    EXPECT_EQ(parameters.objectForKey("prefs[b]").stringValue(), "two");
    EXPECT_EQ(parameters.objectForKey("hints[x]").stringValue(), "y");
}

// Adds a provider with the subscribe feature and a helper that starts a test from a list already
// loaded. The template test uses the provider as its content source, while the list and schedule
// tests use the source they inherit.
class SubscriptionTest : public LiveTVTest {
protected:
    std::shared_ptr<VNKMediaProviderContentSource> tv = vn::make<VNKMediaProviderContentSource>(
        VNKModel::modelWithXMLString<VNKMediaProviderModel>(
            R"(<MediaProvider identifier="tv.vorn.providers.epg.local" title="Live TV" protocols="livetv"><Feature type="subscribe"/></MediaProvider>)"),
        server);

    // A list controller that has shown the server's first answer.
    std::shared_ptr<VNKMediaSubscriptionListController> loadedList(const std::shared_ptr<ListDelegate>& delegate) {
        // The list answer must be scripted before this is called. The delegate is set before the
        // update so that the first answer is counted, which lets callers reckon from 1: a single
        // accepted move then makes 2.
        auto list = vn::make<VNKMediaSubscriptionListController>(source);
        list->setDelegate(delegate);
        list->update();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. Callers check the size of the list themselves before they
        // index into it.
        EXPECT_TRUE(pumpUntil([&] { return delegate->updates == 1; }));
        return list;
    }
};

// Templates are asked for by GUID and type; the chosen one is created with its settings as
// "prefs[...]"; a created subscription with an empty conflict list reports no conflicts.
TEST_F(SubscriptionTest, ATemplateBecomesASubscription) {
    media.script("/media/subscriptions/template", ScriptedAnswer(200, R"(<MediaContainer size="1"><SubscriptionTemplate>
        <MediaSubscription type="4" targetLibrarySectionID="2" selected="1" parameters="hints%5Bx%5D=y">
          <Setting id="a" value="1"/><Setting id="b" value="two"/></MediaSubscription></SubscriptionTemplate></MediaContainer>)"));
    media.script("/media/subscriptions", ScriptedAnswer(200, R"(<MediaContainer size="1"><MediaSubscription key="31" type="4">
        <MediaGrabOperation key="/o" mediaSubscriptionID="31"><Conflicts/><Video title="Show"/></MediaGrabOperation>
        <Video title="Show"/></MediaSubscription></MediaContainer>)"));
    auto list = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer size="1"><Video type="episode" guid="vorn://episode/1" title="Show"/></MediaContainer>)");
    // The source is set on the container while the controller is handed just the episode, so the
    // links from child to parent are filled in first.
    list->updateParentReferencesForAllChildObjects();
    list->setContentSource(tv);
    auto controller = VNKMediaSubscriptionController::initWithMetadata(list->childrenOfKind<VNKMetadata>().front());
    EXPECT_TRUE(controller->isNewSubscription());
    // One counter serves the three steps: 1 after the template, 2 after the creation, 3 after the
    // deletion. Waiting for the next value keeps a step from starting before the previous one has
    // answered.
    int done = 0;
    controller->loadTemplateWithCompletionHandler([&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        ++done;
    });
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    auto asked = requestsFor("/media/subscriptions/template").at(0).query;
    EXPECT_TRUE(has(asked, "type=4")) << asked;
    // The text stops before the colon because the query may carry "://" percent-encoded, and the
    // helper evens out only brackets.
    EXPECT_TRUE(has(asked, "guid=vorn")) << asked;
    ASSERT_EQ(controller->availableSubscriptionTemplates().size(), 1u);
    EXPECT_TRUE(controller->templateLoaded());

    // Starts without a value and is checked for having none, so that check means something only
    // after done has reached 2, which shows that the handler ran.
    std::optional<std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>> conflicts;
    controller->createSubscriptionFromTemplateWithCompletionHandler(
        controller->availableSubscriptionTemplates()[0],
        [&](const std::shared_ptr<VNKMediaSubscriptionModel>& created, const auto& found, const platform::ErrorPtr& error) {
            EXPECT_TRUE(created);
            EXPECT_FALSE(error);
            conflicts = found;
            ++done;
        });
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    auto post = requestsFor("/media/subscriptions").at(0);
    EXPECT_EQ(post.method, "POST");
    // The query gathers everything the template held: its two settings as prefs, its typed
    // attributes and the hint from its parameter text. The template names no location, so that
    // parameter must be missing altogether and not be sent empty.
    for (const char* part : {"prefs%5Ba%5D=1", "prefs%5Bb%5D=two", "type=4", "targetLibrarySectionID=2", "hints%5Bx%5D=y"})
        EXPECT_TRUE(has(post.query, part)) << part << " in " << post.query;
    EXPECT_FALSE(has(post.query, "targetSectionLocationID"));
    EXPECT_FALSE(conflicts) << "an empty conflict list is no conflict";
    EXPECT_FALSE(controller->isNewSubscription());
    // The 31 comes from the key in the server's answer; the template had none. From here on the
    // controller addresses the created subscription.
    EXPECT_EQ(controller->pathForCurrentSubscription(), "/media/subscriptions/31");

    // A refused delete still leaves the controller without a subscription.
    media.script("/media/subscriptions/31", ScriptedAnswer(500));
    platform::ErrorPtr deleteError;
    controller->deleteSubscriptionWithCompletionHandler([&](const platform::ErrorPtr& error) {
        deleteError = error;
        ++done;
    });
    ASSERT_TRUE(pumpUntil([&] { return done == 3; }));
    EXPECT_TRUE(deleteError);
    EXPECT_FALSE(controller->subscription());
    // The metadata goes together with the subscription, so whatever is needed from either after a
    // deletion has to be read beforehand.
    EXPECT_FALSE(controller->metadata());
}

// A move shows at once and sends "after"; a refused one puts the order back, telling the delegate
// twice; a move to the front sends no "after".
TEST_F(SubscriptionTest, MovesShowAtOnceAndRollBackWhenRefused) {
    media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"8", "7", "9", "10"})));
    auto delegate = std::make_shared<ListDelegate>();
    auto list = loadedList(delegate);
    // This is a copy in the loaded order, so the indexes keep their meaning while the list
    // changes: [2] is "9" and [3] is "10" throughout the test.
    auto subscriptions = list->subscriptions();
    ASSERT_EQ(subscriptions.size(), 4u);

    int done = 0;
    platform::ErrorPtr result;
    auto finished = [&](const platform::ErrorPtr& error) {
        result = error;
        ++done;
    };
    list->moveAfterWithCompletionHandler(subscriptions[2], subscriptions[0], finished);
    // Compared before anything is pumped, which is what proves that the move shows at once. Taking
    // 9 out of 8, 7, 9, 10 and putting it after 8 gives 8, 9, 7, 10.
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"8", "9", "7", "10"}));
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    EXPECT_FALSE(result);
    auto move = requestsFor("/media/subscriptions/9/move").at(0);
    EXPECT_EQ(move.method, "PUT");
    EXPECT_TRUE(has(move.query, "after=8")) << move.query;
    // One for the first load and one for the move; the server's acceptance adds none, as the list
    // already shows the result.
    EXPECT_EQ(delegate->updates, 2);

    media.script("/media/subscriptions/10/move", ScriptedAnswer(500));
    // A null predecessor means the front of the list.
    list->moveAfterWithCompletionHandler(subscriptions[3], nullptr, finished);
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"10", "8", "9", "7"}));
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    EXPECT_TRUE(result);
    // The order returned to is the one after the accepted first move, not the one loaded at the
    // start, so undoing must not fall back to the last server answer.
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"8", "9", "7", "10"}));
    EXPECT_EQ(delegate->updates, 4) << "the move and its undoing";
    EXPECT_FALSE(has(requestsFor("/media/subscriptions/10/move").at(0).query, "after")) << "no \"after\" for the front";

    // The list reloads when the server has processed subscriptions.
    media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"7"})));
    list->serverActivityDidEnd(vn::make<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "u", "provider.subscriptions.process", false));
    // The reload has no completion to wait for, so the wait is for the new content itself.
    ASSERT_TRUE(pumpUntil([&] { return keysOf(*list) == std::vector<std::string>{"7"}; }));
}

TEST_F(SubscriptionTest, AnEditWithoutASubscriptionAnswersWithAnErrorAndSendsNothing) {
    auto list = vn::make<VNKMediaSubscriptionListController>(source);
    int errors = 0;
    list->moveAfterWithCompletionHandler(nullptr, nullptr, [&](const platform::ErrorPtr& error) { errors += error ? 1 : 0; });
    list->deleteWithCompletionHandler(nullptr, [&](const platform::ErrorPtr& error) { errors += error ? 1 : 0; });
    // Nothing is pumped before this check, so both completions must have been called before the
    // edits returned.
    EXPECT_EQ(errors, 2);
    EXPECT_TRUE(media.requests().empty());
}

// An edit refused after another one succeeded undoes only itself: a subscription deleted meanwhile
// does not come back, and a move made meanwhile keeps its place.
TEST_F(SubscriptionTest, ARefusedEditLeavesWhatAnotherEditChangedMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(VNKMediaSubscriptionListController&, const std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>&,
                           VNKMediaSubscriptionErrorCompletion)>
            refused;
        std::function<void(VNKMediaSubscriptionListController&, const std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>&,
                           VNKMediaSubscriptionErrorCompletion)>
            meanwhile;
        std::vector<std::string> expected;
    };
    // First case: 9 goes to the front (9, 8, 7, 10), 10 is deleted (9, 8, 7), and the refusal
    // returns 9 to its place: 8, 7, 9. Second case: 7 is deleted (8, 9, 10), 10 moves behind 8 (8,
    // 10, 9), and the refusal returns 7 behind 8: 8, 7, 10, 9. Restoring a saved copy of the whole
    // list would fail both.
    const std::vector<Case> cases = {
        {"a refused move after a deletion",
         [](auto& list, auto& s, auto done) { list.moveAfterWithCompletionHandler(s[2], nullptr, done); },
         [](auto& list, auto& s, auto done) { list.deleteWithCompletionHandler(s[3], done); },
         {"8", "7", "9"}},
        {"a refused deletion after a move",
         [](auto& list, auto& s, auto done) { list.deleteWithCompletionHandler(s[1], done); },
         [](auto& list, auto& s, auto done) { list.moveAfterWithCompletionHandler(s[3], s[0], done); },
         {"8", "7", "10", "9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"8", "7", "9", "10"})));
        // The refusals come a second late and the successes below without delay, so the edit
        // started first is answered last. The paths of both cases are scripted in each round,
        // though a round uses one of each pair.
        for (const char* path : {"/media/subscriptions/9/move", "/media/subscriptions/7"})
            media.script(path, ScriptedAnswer(500, "", "text/xml", {}, 1.0));
        for (const char* path : {"/media/subscriptions/10", "/media/subscriptions/10/move"})
            media.script(path, ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
        auto delegate = std::make_shared<ListDelegate>();
        auto list = loadedList(delegate);
        auto subscriptions = list->subscriptions();
        ASSERT_EQ(subscriptions.size(), 4u);
        platform::ErrorPtr refusal, other;
        int done = 0;
        c.refused(*list, subscriptions, [&](const platform::ErrorPtr& error) {
            refusal = error;
            ++done;
        });
        // Started without pumping in between, so the refused edit is still waiting when this one
        // changes the list.
        c.meanwhile(*list, subscriptions, [&](const platform::ErrorPtr& error) {
            other = error;
            ++done;
        });
        ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
        EXPECT_TRUE(refusal);
        EXPECT_FALSE(other);
        EXPECT_EQ(keysOf(*list), c.expected);
    }
}

// Deletions made while an earlier one still waits, all refused: whichever refusal comes first,
// the subscriptions come back in their order, though each later deletion saw a list without the
// earlier ones.
TEST_F(SubscriptionTest, OverlappingRefusedDeletionsPutTheSubscriptionsBackInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<size_t> deleted;  // of the loaded list, in the order deleted
        std::vector<double> delays;
    };
    // In the second case 7 returns while 8 is still missing, and 8 must then land in front of it.
    // In the third, 7, 10 and 9 are deleted in turn; 9 goes when the list is just 8, 9, so its old
    // neighbours are unknown at that moment, yet it must end up between 7 and 10.
    const std::vector<Case> cases = {
        {"the first two, answered in order", {0, 1}, {0.05, 0.2}},
        {"the first two, answered the other way round", {0, 1}, {0.2, 0.05}},
        {"three, answered in order", {1, 3, 2}, {0.05, 0.2, 0.35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"8", "7", "9", "10"})));
        auto delegate = std::make_shared<ListDelegate>();
        auto list = loadedList(delegate);
        auto subscriptions = list->subscriptions();
        ASSERT_EQ(subscriptions.size(), 4u);
        int done = 0, refused = 0;
        // All deletions are sent before anything is pumped, so they overlap. A delay belongs to
        // the deletion with the same index, not to a position in the list.
        for (size_t i = 0; i < c.deleted.size(); ++i) {
            auto subscription = subscriptions[c.deleted[i]];
            media.script("/media/subscriptions/" + subscription->key.value_or(""), ScriptedAnswer(500, "", "text/xml", {}, c.delays[i]));
            list->deleteWithCompletionHandler(subscription, [&](const platform::ErrorPtr& error) {
                refused += error != nullptr;
                ++done;
            });
        }
        ASSERT_TRUE(pumpUntil([&] { return done == int(c.deleted.size()); }));
        EXPECT_EQ(refused, done);
        EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"8", "7", "9", "10"}));
    }
}

// A refresh overtaken by a later one (the server ended processing subscriptions while the screen
// asked as well) leaves the later answer: the earlier one is an order the server no longer keeps.
TEST_F(SubscriptionTest, ALateAnswerOfAnOvertakenRefreshLeavesTheNewerList) {
    // Atomic because the responder counts while the test reads, and the two need not run on the
    // same thread.
    std::atomic<int> asked{0};
    media.scriptResponder("/media/subscriptions", [&asked](const RecordedRequest&) {
        return ++asked == 1 ? ScriptedAnswer(200, subscriptionList({"7"}), "text/xml", {}, 1.0)
                            : ScriptedAnswer(200, subscriptionList({"8", "9"}));
    });
    auto list = vn::make<VNKMediaSubscriptionListController>(source);
    auto delegate = std::make_shared<ListDelegate>();
    list->setDelegate(delegate);
    list->update();
    // Makes sure the first refresh is the one that gets the slow answer; without this wait the
    // second request could be counted first and the roles would be swapped.
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    list->update();
    // Waiting for two notifications covers both refreshes, so the list is compared after the late
    // answer has had its turn and not merely after the quick one.
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 2; }));
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"8", "9"}));
}

// A refresh still out when the user deletes or moves a subscription may carry the list as it was
// before the edit; when it lands late, the deleted row must stay gone and the move must hold.
TEST_F(SubscriptionTest, ARefreshOutDuringAnEditDoesNotUndoIt) {
    struct Case {
        const char* name;
        std::function<void(VNKMediaSubscriptionListController&, const std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>&,
                           VNKMediaSubscriptionErrorCompletion)>
            edit;
        std::vector<std::string> expected;
    };
    // From 8, 7, 9, the deletion takes out 7 and the move brings 9 to the front. The held refresh
    // still carries 8, 7, 9, which differs from both expected lists.
    const std::vector<Case> cases = {
        {"a deletion", [](auto& list, auto& s, auto done) { list.deleteWithCompletionHandler(s[1], done); }, {"8", "9"}},
        {"a move", [](auto& list, auto& s, auto done) { list.moveAfterWithCompletionHandler(s[2], nullptr, done); }, {"9", "8", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"8", "7", "9"})));
        for (const char* path : {"/media/subscriptions/7", "/media/subscriptions/9/move"})
            media.script(path, ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
        auto delegate = std::make_shared<ListDelegate>();
        auto list = loadedList(delegate);
        auto subscriptions = list->subscriptions();
        ASSERT_EQ(subscriptions.size(), 3u);

        // The server answers this refresh with the list from before the edit, but late.
        media.holdAnswers("/media/subscriptions");
        // Requests add up over the loading and over both rounds, so the wait is for one more than
        // now and not for a fixed number.
        const size_t asked = requestsFor("/media/subscriptions").size();
        list->update();
        // The refresh must have reached the server before the edit starts, otherwise it would not
        // be a refresh from before the edit.
        ASSERT_TRUE(pumpUntil([&] { return requestsFor("/media/subscriptions").size() == asked + 1; }));
        int done = 0;
        platform::ErrorPtr result;
        c.edit(*list, subscriptions, [&](const platform::ErrorPtr& error) {
            result = error;
            ++done;
        });
        // The edit finishes while the refresh is still held: the hold applies to the list's own
        // path, not to the longer paths below it.
        ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
        EXPECT_FALSE(result);
        EXPECT_EQ(keysOf(*list), c.expected);
        const int before = delegate->updates;
        media.releaseAnswers("/media/subscriptions");
        // The late answer still causes one notification although the keys stay the same. Waiting
        // for it matters, because without it the second comparison could pass before the answer
        // had arrived.
        ASSERT_TRUE(pumpUntil([&] { return delegate->updates == before + 1; }));
        EXPECT_EQ(keysOf(*list), c.expected);
    }
}

// The server processes subscriptions while the user deletes one, and the list refreshes: the
// server may answer the refresh before it has taken the deletion. Once the deletion is done, the
// row must not stay in the list the refresh brought.
TEST_F(SubscriptionTest, ADeletedSubscriptionDoesNotStayInAListRefreshedWhileItWasDeleted) {
    // The script keeps 7 in the list for the whole test, so the refresh during the deletion brings
    // it again, as from a server that has not yet taken the deletion.
    media.script("/media/subscriptions", ScriptedAnswer(200, subscriptionList({"8", "7", "9"})));
    media.script("/media/subscriptions/7", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    auto delegate = std::make_shared<ListDelegate>();
    auto list = loadedList(delegate);
    auto subscriptions = list->subscriptions();
    ASSERT_EQ(subscriptions.size(), 3u);

    media.holdAnswers("/media/subscriptions/7");
    int done = 0;
    platform::ErrorPtr result;
    list->deleteWithCompletionHandler(subscriptions[1], [&](const platform::ErrorPtr& error) {
        result = error;
        ++done;
    });
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/media/subscriptions/7").size() == 1; }));
    // Read after the deletion was started, so a notification given at its start is already
    // included and does not count towards the two expected below.
    const int before = delegate->updates;
    list->serverActivityDidEnd(vn::make<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "p", "provider.subscriptions.process", false));
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == before + 1; }));
    // Released only after the refresh has been applied. This order puts 7 back into the list's
    // data before the deletion succeeds, so the completed deletion has to remove it again.
    media.releaseAnswers("/media/subscriptions/7");
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"8", "9"}));
    // One for the refresh and one for the row taken out when the deletion completed.
    EXPECT_EQ(delegate->updates, before + 2) << "the screen hears the row go";
}

// The hour is an offset in steps of 3600 seconds from a fixed start, so 19 gives 1700068400. The
// tests depend on the order of the starts, not on the date.
std::string scheduled(const std::vector<std::pair<std::string, int>>& operations) {
    std::string body = "<MediaContainer size=\"" + std::to_string(operations.size()) + "\">";
    for (auto& [key, hour] : operations)
        body += "<MediaGrabOperation key=\"" + key + "\"><Video><Media beginsAt=\"" + std::to_string(1700000000 + hour * 3600) +
                "\"/></Video></MediaGrabOperation>";
    return body + "</MediaContainer>";
}

// The counterpart for recordings, chosen by the argument's type; here too a missing key becomes an
// empty string.
std::vector<std::string> keysOf(const std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>& operations) {
    std::vector<std::string> out;
    for (auto& op : operations) out.push_back(op->key.value_or(""));
    return out;
}

// The schedule is sorted by start; of two quick updates only the second answer applies; a
// recording's progress redraws without a request and its end refreshes the schedule.
TEST_F(SubscriptionTest, TheScheduleIsSortedAndOnlyTheLatestAnswerApplies) {
    media.script("/media/subscriptions/scheduled", ScriptedAnswer(200, scheduled({{"nine", 21}, {"seven", 19}, {"eight", 20}})));
    // The log has to exist before start(), so that the notification of the first load is counted.
    NotificationLog updates(VNKMediaSubscriptionScheduleManagerDidUpdate);
    start();
    auto schedule = vn::make<VNKMediaSubscriptionScheduleController>(source);
    ASSERT_TRUE(schedule->scheduleManager());
    ASSERT_TRUE(pumpUntil([&] { return updates.count() == 1; }));
    // Sent as hours 21, 19, 20 and shown as 19, 20, 21. Sorting by key would put "eight" first, so
    // the names tell the two orders apart.
    EXPECT_EQ(keysOf(schedule->operations()), (std::vector<std::string>{"seven", "eight", "nine"}));
    EXPECT_EQ(server->mediaSubscriptionScheduleManager()->operations().size(), 3u) << "what items read";

    // Counts from the point where the responder replaces the script, so the first load is not
    // included. The slow "old" answer goes to request 1 and the quick "new" one to request 2.
    std::atomic<int> asked{0};
    media.scriptResponder("/media/subscriptions/scheduled", [&](const RecordedRequest&) {
        return ++asked == 1 ? ScriptedAnswer(200, scheduled({{"old", 1}}), "text/xml", {}, 1.0)
                            : ScriptedAnswer(200, scheduled({{"new", 2}}));
    });
    schedule->update();
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    schedule->update();
    ASSERT_TRUE(pumpUntil([&] { return updates.count() == 2; }));
    EXPECT_EQ(keysOf(schedule->operations()), std::vector<std::string>{"new"});
    ASSERT_TRUE(pumpUntil([&] { return asked == 2; }));

    // A recording begins: progress redraws without asking the server; its end refreshes.
    auto recording = vn::make<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "rec", "grabber.grab", true);
    auto manager = schedule->scheduleManager();
    manager->serverActivityDidBegin(recording);
    // The beginning of a recording refreshes too, which accounts for the third request and the
    // third notification.
    ASSERT_TRUE(pumpUntil([&] { return asked == 3 && updates.count() == 3; }));
    // An empty task run synchronously on the manager's scheduler serves as a barrier between
    // handling the beginning and the progress change that follows.
    manager->scheduler()->scheduleSync([] {});
    recording->updateWithInfoDictionary(platform::foundation::Dictionary{{"progress", platform::foundation::Value(30)}});
    ASSERT_TRUE(pumpUntil([&] { return updates.count() == 4; }));
    // A fourth notification with still three requests: progress is redrawn from what the manager
    // already holds.
    EXPECT_EQ(asked, 3);
    manager->serverActivityDidEnd(vn::make<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "x", "media.scan", false));
    manager->serverActivityDidEnd(recording);
    ASSERT_TRUE(pumpUntil([&] { return asked == 4; }));
}

}  // namespace
}  // namespace vorn::test
