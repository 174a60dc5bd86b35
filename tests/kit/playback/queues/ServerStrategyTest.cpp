// A queue kept by the fake media server: the exact calls each operation sends, how answers set
// the window and its page flags, and answers that must change nothing.

#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/playback/queues/VNKPlayQueueServerStrategy.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"

#include <algorithm>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

TEST_F(PlayQueueServerTest, CreateSendsTheRequestParametersAndSelectsTheServersEntry) {
    auto request =
        vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeVideo, "library://abc/item/%2Flibrary%2Fmetadata%2F1", nullptr);
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(25, 65, 45, 41)));
    QueueNotifications notes(queue);
    QueueAnswer done;
    queue->loadWithContentSourceParameters(source, request->playQueueRequestParameters(), completes(done));
    ASSERT_TRUE(wait(done));
    EXPECT_FALSE(done.error);
    EXPECT_EQ(queueRequests(), std::vector<std::string>{"POST /playQueues?shuffle=0&type=video&continuous=0&recursive=0&"
                                                        "uri=library%3A%2F%2Fabc%2Fitem%2F%252Flibrary%252Fmetadata%252F1"});
    EXPECT_EQ(queue->iden(), "7");
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "45");
    EXPECT_EQ(queue->currentIndex(), 20);
    EXPECT_EQ(queue->totalCount(), 41);
    EXPECT_EQ(queue->version(), 3);
    EXPECT_EQ(queue->path(), "/playQueues/7");
    EXPECT_TRUE(queue->hasPreviousPage());
    EXPECT_EQ(notes.updates, 1);
    EXPECT_EQ(notes.currentChanges, 1);
}

// A play replaced while its queue still loads ends its caller's wait as cancelled (a hand-over
// waits on it to stop the old player), and leaves the newer load's record alone.
TEST_F(PlayQueueServerTest, APlayReplacedWhileItsQueueLoadsEndsAsCancelled) {
    std::atomic<int> posts{0};
    media.scriptResponder("/playQueues", [&](const RecordedRequest&) {
        // The first answer comes late; the second later still, so the first ends while it loads.
        return ScriptedAnswer(200, playQueueAnswer(1, 3, 2, 3), "text/xml", {}, ++posts == 1 ? 0.3 : 1.0);
    });
    auto player = HomePlayer::make();
    auto play = [&](QueueAnswer& answer) {
        player->playWithRequestCompletionHandler(
            vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeVideo, "library://abc/item/%2Flibrary%2Fmetadata%2F1", nullptr),
            [&answer](const auto&, const platform::ErrorPtr& error) {
                answer.error = error;
                ++answer.calls;
            });
    };
    QueueAnswer first, second;
    play(first);
    ASSERT_TRUE(pumpUntil([&] { return posts.load() == 1; }));
    play(second);
    ASSERT_TRUE(wait(first));
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->code(), platform::net::URLErrorCancelled);
    EXPECT_EQ(second.calls, 0);
    EXPECT_TRUE(player->isLoadingContentWithType(VNKContentTypeVideo)) << "the newer load goes on";
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(player->isLoadingContentWithType(VNKContentTypeVideo));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(player->playQueueWithContentType(VNKContentTypeVideo)->iden(), "7");
}

TEST_F(PlayQueueServerTest, PageFlagsFollowTheSelectedEntrysPlaceInTheWindow) {
    struct Case {
        int first, last, selected;
        bool previous, next;
    } cases[] = {
        {25, 65, 45, true, true},   // the 21st of 41
        {35, 65, 45, false, true},  // the 11th of 31
        {25, 55, 45, true, false},  // 20 before, 10 after
        {40, 50, 45, false, false},
    };
    for (const auto& c : cases) {
        auto fresh = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(c.first, c.last, c.selected, 100)));
        QueueAnswer done;
        fresh->loadWithContentSourceParameters(source, Dictionary(), completes(done));
        ASSERT_TRUE(wait(done));
        EXPECT_EQ(fresh->hasPreviousPage(), c.previous) << c.first << ".." << c.last;
        EXPECT_EQ(fresh->hasNextPage(), c.next) << c.first << ".." << c.last;
    }
}

TEST_F(PlayQueueServerTest, PagesExtendTheWindowAndAFullPageMeansMoreMayFollow) {
    create(playQueueAnswer(25, 65, 45, 100));
    media.scriptResponder("/playQueues/7", [](const RecordedRequest& request) {
        if (request.query.find("center=85") != std::string::npos) return ScriptedAnswer(200, playQueueAnswer(86, 104, 45, 100));
        if (request.query.find("includeBefore=0") != std::string::npos) return ScriptedAnswer(200, playQueueAnswer(66, 85, 45, 100));
        return ScriptedAnswer(200, playQueueAnswer(6, 24, 45, 100));
    });
    QueueNotifications notes(queue);
    QueueAnswer next, previous;
    queue->loadNextPageWithCompletionHandler(completes(next));
    ASSERT_TRUE(wait(next));
    EXPECT_TRUE(queue->hasNextPage()) << "a page of exactly 20";
    queue->loadPreviousPageWithCompletionHandler(completes(previous));
    ASSERT_TRUE(wait(previous));
    EXPECT_FALSE(queue->hasPreviousPage()) << "a page of 19";
    EXPECT_EQ(queueRequests().at(1), "GET /playQueues/7?center=65&includeBefore=0&window=20");
    EXPECT_EQ(queueRequests().at(2), "GET /playQueues/7?center=25&includeAfter=0&window=20");
    auto entries = ids();
    ASSERT_EQ(entries.size(), 80u);
    EXPECT_EQ(entries.front(), "6");
    EXPECT_EQ(entries.back(), "85");
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "45") << "paging keeps the current entry";
    EXPECT_EQ(queue->currentIndex(), 39);
    EXPECT_EQ(notes.updates, 2);
    EXPECT_EQ(notes.currentChanges, 0);
    QueueAnswer last;
    queue->loadNextPageWithCompletionHandler(completes(last));
    ASSERT_TRUE(wait(last));
    EXPECT_FALSE(queue->hasNextPage()) << "a page of 19";
}

// A page asked for while an edit is on its way continues the window the edit then replaces: put
// behind the new window it would repeat or skip entries, so it is dropped as a cancelled page.
TEST_F(PlayQueueServerTest, APageOfAWindowThatAnEditReplacedIsDropped) {
    create(playQueueAnswer(25, 65, 45, 100));
    media.script("/playQueues/7/items/50", ScriptedAnswer(200, playQueueAnswer(27, 67, 45, 99)));
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(66, 85, 45, 99)));
    media.holdAnswers("/playQueues/7");
    QueueNotifications notes(queue);
    QueueAnswer removed, page;
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("50"), completes(removed));
    queue->loadNextPageWithCompletionHandler(completes(page));
    ASSERT_TRUE(wait(removed));
    ASSERT_FALSE(removed.error);
    media.releaseAnswers("/playQueues/7");
    ASSERT_TRUE(wait(page));
    // Both were on their way at once: the server may have seen them in either order.
    auto sent = queueRequests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /playQueues/7?center=65&includeBefore=0&window=20"), 1);
    auto entries = ids();
    ASSERT_EQ(entries.size(), 41u);
    EXPECT_EQ(entries.front(), "27");
    EXPECT_EQ(entries.back(), "67");
    EXPECT_EQ(notes.updates, 1);
    ASSERT_TRUE(page.error);
    EXPECT_EQ(page.error->code(), platform::net::URLErrorCancelled);

    // A page asked of the window in force still extends it.
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(68, 87, 45, 99)));
    QueueAnswer next;
    queue->loadNextPageWithCompletionHandler(completes(next));
    ASSERT_TRUE(wait(next));
    EXPECT_FALSE(next.error);
    EXPECT_EQ(ids().size(), 61u);
    EXPECT_EQ(ids().back(), "87");
}

// Two quick edits are both on their way: the answer of the first, held up, comes after the
// second's, which already holds both edits, and must not take the second one back.
TEST_F(PlayQueueServerTest, AnEditsAnswerOlderThanOneAlreadyTakenLeavesTheQueueAlone) {
    create(playQueueAnswer(40, 50, 45, 11));
    // The window around 45 with the given entries left out.
    auto without = [](std::vector<int> gone) {
        std::string xml = playQueueAnswer(40, 50, 45, int(11 - gone.size()));
        for (int id : gone) {
            const size_t at = xml.find(R"(<Video playQueueItemID=")" + std::to_string(id) + "\"");
            xml.erase(at, xml.find("/>", at) + 2 - at);
        }
        return xml;
    };
    const std::string afterFirst = without({41}), afterBoth = without({41, 42});
    media.script("/playQueues/7/items/41", ScriptedAnswer(200, afterFirst));
    media.script("/playQueues/7/items/42", ScriptedAnswer(200, afterBoth));
    media.holdAnswers("/playQueues/7/items/41");
    QueueNotifications notes(queue);
    QueueAnswer first, second;
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("41"), completes(first));
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("42"), completes(second));
    ASSERT_TRUE(wait(second));
    ASSERT_FALSE(second.error);
    ASSERT_EQ(ids().size(), 9u);
    media.releaseAnswers("/playQueues/7/items/41");
    ASSERT_TRUE(wait(first));
    EXPECT_FALSE(first.error) << "the edit itself was made";
    auto entries = ids();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "42"), 0) << "the second removal stays";
    EXPECT_EQ(entries.size(), 9u);
    EXPECT_EQ(queue->totalCount(), 9);
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "45");
    EXPECT_EQ(notes.updates, 1);

    // The next edit's answer is taken again.
    media.script("/playQueues/7/items/43", ScriptedAnswer(200, without({41, 42, 43})));
    QueueAnswer third;
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("43"), completes(third));
    ASSERT_TRUE(wait(third));
    EXPECT_EQ(ids().size(), 8u);
}

// A refresh asked for after an edit may be answered first, with the queue as it was before the
// edit (the server has not made it yet). The edit's answer, arriving last, carries a later version
// of the queue: it is newer than the refresh's and is taken.
TEST_F(PlayQueueServerTest, AnEditsAnswerOfALaterVersionIsTakenAfterAnEarlierRefresh) {
    create(playQueueAnswer(40, 50, 45, 11));
    std::string removed = playQueueAnswer(40, 50, 45, 10);
    removed.replace(removed.find(R"(playQueueVersion="3")"), 20, R"(playQueueVersion="4")");
    const size_t at = removed.find(R"(<Video playQueueItemID="41")");
    removed.erase(at, removed.find("/>", at) + 2 - at);
    media.script("/playQueues/7/items/41", ScriptedAnswer(200, removed));
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    media.holdAnswers("/playQueues/7/items/41");
    QueueAnswer edit, refresh;
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("41"), completes(edit));
    queue->refreshWithCompletionHandler(completes(refresh));
    ASSERT_TRUE(wait(refresh));
    ASSERT_EQ(ids().size(), 11u);
    media.releaseAnswers("/playQueues/7/items/41");
    ASSERT_TRUE(wait(edit));
    EXPECT_FALSE(edit.error);
    auto entries = ids();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "41"), 0) << "the removal the server made";
    EXPECT_EQ(queue->version(), 4);
    EXPECT_EQ(queue->totalCount(), 10);
}

// A refresh asked for before a skip is answered with the server's selection of then: the skip stays.
TEST_F(PlayQueueServerTest, ARefreshAnsweredAfterASkipKeepsTheEntrySkippedTo) {
    create(playQueueAnswer(40, 50, 45, 11));
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    media.holdAnswers("/playQueues/7");
    const size_t before = queueRequests().size();
    QueueAnswer refreshed;
    queue->refreshWithCompletionHandler(completes(refreshed));
    ASSERT_TRUE(pumpUntil([&] { return queueRequests().size() == before + 1; }));
    auto server = std::dynamic_pointer_cast<VNKPlayQueueServerStrategy>(queue->strategy());
    ASSERT_TRUE(server);
    server->setCurrentObjectNotifyingServerWithCompletionHandler(queue->metadataWithPlayQueueItemID("46"), false, nullptr);
    media.releaseAnswers("/playQueues/7");
    ASSERT_TRUE(wait(refreshed));
    EXPECT_FALSE(refreshed.error);
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "46");

    // With no skip since it was asked for, a refresh takes the server's selection.
    QueueAnswer again;
    queue->refreshWithCompletionHandler(completes(again));
    ASSERT_TRUE(wait(again));
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "45");
}

// Taking over another player's list fetches it again; a play started meanwhile wins: the list
// that arrives afterwards must not replace the queue that play loaded.
TEST_F(PlayQueueServerTest, AnotherPlayersListThatArrivesAfterANewerLoadIsDropped) {
    const std::string list = R"(<MediaContainer size="2" librarySectionID="1">)"
                             R"(<Video key="/library/metadata/1" ratingKey="1" type="movie" title="A"/>)"
                             R"(<Video key="/library/metadata/2" ratingKey="2" type="movie" title="B"/></MediaContainer>)";
    auto shown = VNKModel::modelWithXMLString<VNKContainer>(list);
    shown->setContentSource(source);
    shown->setPath("/library/sections/1/all");
    auto other = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
    other->populateVirtuallyWithContainerMetadata(shown, nullptr);
    ASSERT_TRUE(other->strategy() && other->strategy()->isVirtual());
    media.script("/library/sections/1/all", ScriptedAnswer(200, list));
    media.holdAnswers("/library/sections/1/all");

    QueueAnswer copied;
    ASSERT_TRUE(queue->loadFromPlayQueue(other, completes(copied)));
    create(playQueueAnswer(40, 50, 45, 11));
    media.releaseAnswers("/library/sections/1/all");
    ASSERT_TRUE(wait(copied));
    EXPECT_EQ(queue->iden(), "7");
    EXPECT_EQ(ids().size(), 11u);
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "45");
    ASSERT_TRUE(copied.error);
    EXPECT_EQ(copied.error->code(), platform::net::URLErrorCancelled);

    // Nothing newer: the list becomes the queue.
    QueueAnswer again;
    queue->loadFromPlayQueue(other, completes(again));
    ASSERT_TRUE(wait(again));
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(queue->strategy()->isVirtual());
    EXPECT_EQ(ids(), (std::vector<std::string>{"0", "1"}));
}

// Another player's list that names its section but no path is made into a server queue of its
// section: the server makes no queue without being told its kind.
TEST_F(PlayQueueServerTest, AnotherPlayersListWithoutAPathBecomesAServerQueueOfItsKind) {
    auto shown = VNKModel::modelWithXMLString<VNKContainer>(R"(<MediaContainer size="1" librarySectionID="1")"
                                                            R"( librarySectionUUID="films-uuid">)"
                                                            R"(<Video key="/library/metadata/1" ratingKey="1" type="movie" title="A"/>)"
                                                            R"(</MediaContainer>)");
    shown->setContentSource(source);
    auto other = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
    other->populateVirtuallyWithContainerMetadata(shown, nullptr);
    ASSERT_TRUE(other->strategy() && other->strategy()->isVirtual());
    ASSERT_FALSE(other->container()->path());
    // The new queue keeps the other player's shuffle.
    other->setShuffle(true);
    ASSERT_TRUE(other->shuffle());

    auto copy = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, vn::make<VNKURIGenerator>(vn::make<VNKLibraryManager>()));
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    QueueAnswer copied;
    copy->loadFromPlayQueue(other, completes(copied));
    ASSERT_TRUE(wait(copied));
    ASSERT_FALSE(copied.error) << copied.error->description();
    std::vector<std::string> sent;
    for (auto& request : media.requests())
        if (request.method == "POST" && request.path == "/playQueues") sent.push_back(request.query);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent.front().find("type=video"), std::string::npos) << sent.front();
    EXPECT_NE(sent.front().find("uri=library"), std::string::npos) << sent.front();
    EXPECT_NE(sent.front().find("shuffle=1"), std::string::npos) << sent.front();
}

// Taking over another player's server queue carries that player's position into the entry it
// played; an entry the server names as current instead keeps its own resume point.
TEST_F(PlayQueueServerTest, AnotherPlayersPositionGoesOnlyToTheEntryItWasReachedIn) {
    struct Case {
        std::string name;
        int serversCurrent;
        double expectedOffset;
    } cases[] = {
        {"the server names the entry the other player played", 46, 30},
        {"the server names another entry", 45, 120},
    };
    for (const auto& c : cases) {
        // The other player plays entry 46, 30 s in.
        create(playQueueAnswer(40, 50, 46, 11));
        auto playing = queue->metadataWithPlayQueueItemID("46");
        ASSERT_TRUE(playing) << c.name;
        playing->setViewOffset(30);
        std::string answer = playQueueAnswer(40, 50, c.serversCurrent, 11);
        const std::string entry = R"(playQueueItemID=")" + std::to_string(c.serversCurrent) + R"(")";
        answer.insert(answer.find(entry) + entry.size(), c.serversCurrent == 45 ? R"( viewOffset="120000")" : R"( viewOffset="5000")");
        media.script("/playQueues/7", ScriptedAnswer(200, answer));

        auto copy = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        QueueAnswer copied;
        copy->loadFromPlayQueue(queue, completes(copied));
        ASSERT_TRUE(wait(copied)) << c.name;
        ASSERT_FALSE(copied.error) << c.name;
        ASSERT_TRUE(copy->currentObject()) << c.name;
        EXPECT_EQ(copy->currentObject()->playQueueItemID(), std::to_string(c.serversCurrent)) << c.name;
        EXPECT_DOUBLE_EQ(copy->currentObject()->viewOffset, c.expectedOffset) << c.name;
    }
}

TEST_F(PlayQueueServerTest, EditsSendTheirCallsAndRepeatAllRidesOnEveryUpdateButPages) {
    create(playQueueAnswer(40, 50, 45, 11));
    media.scriptDefault(ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    auto entry = [&](const std::string& id) { return queue->metadataWithPlayQueueItemID(id); };
    QueueAnswer a;
    queue->setCurrentObjectWithCompletionHandler(entry("46"), completes(a));
    ASSERT_TRUE(wait(a));
    QueueAnswer b;
    queue->setShuffleWithCompletionHandler(true, completes(b));
    ASSERT_TRUE(wait(b));
    QueueAnswer c;
    queue->moveAfterCompletionHandler(entry("45"), entry("47"), completes(c));
    ASSERT_TRUE(wait(c));
    QueueAnswer d;
    queue->moveAfterCompletionHandler(entry("45"), nullptr, completes(d));
    ASSERT_TRUE(wait(d));
    QueueAnswer e;
    queue->setRepeatNotifyingServerWithCompletionHandler(VNKPlayQueueRepeatModeAll, true, completes(e));
    ASSERT_TRUE(wait(e));
    QueueAnswer f;
    queue->removeCompletionHandler(entry("44"), completes(f));
    ASSERT_TRUE(wait(f));
    QueueAnswer g;
    queue->moveAfterCompletionHandler(entry("44"), nullptr, completes(g));
    ASSERT_TRUE(wait(g));
    QueueAnswer h;
    queue->loadNextPageWithCompletionHandler(completes(h));
    ASSERT_TRUE(wait(h));
    QueueAnswer i;
    queue->clearWithCompletionHandler(completes(i));
    ASSERT_TRUE(wait(i));
    const std::vector<std::string> expected = {
        "POST /playQueues?type=video",
        "GET /playQueues/7?center=46&window=20",
        "PUT /playQueues/7/shuffle",
        "PUT /playQueues/7/items/45/move?after=47",
        "PUT /playQueues/7/items/45/move",
        "GET /playQueues/7?repeat=1",
        "DELETE /playQueues/7/items/44?repeat=1",
        "PUT /playQueues/7/items/44/move",
        "GET /playQueues/7?center=50&includeBefore=0&window=20",
        "DELETE /playQueues/7/items?repeat=1",
    };
    EXPECT_EQ(queueRequests(), expected);
}

// Repeat one is the player's own: the server, told repeat, would wrap the window around the ends.
TEST_F(PlayQueueServerTest, RepeatOneRidesOnNoUpdate) {
    create(playQueueAnswer(40, 50, 45, 11));
    media.scriptDefault(ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    QueueAnswer one;
    queue->setRepeatNotifyingServerWithCompletionHandler(VNKPlayQueueRepeatModeOne, true, completes(one));
    ASSERT_TRUE(wait(one));
    QueueAnswer removed;
    queue->removeCompletionHandler(queue->metadataWithPlayQueueItemID("44"), completes(removed));
    ASSERT_TRUE(wait(removed));
    EXPECT_EQ(queueRequests(),
              (std::vector<std::string>{"POST /playQueues?type=video", "GET /playQueues/7", "DELETE /playQueues/7/items/44"}));
}

// The shuffle button shows the queue's flag: a shuffle the server never made must not stay lit,
// or the order stays as it was while the next tap sends the unshuffle instead.
TEST_F(PlayQueueServerTest, AShuffleTheServerRefusedLeavesTheQueueUnshuffled) {
    create(playQueueAnswer(40, 50, 45, 11));
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    } cases[] = {
        {"failed", ScriptedAnswer(500, "boom")},
        {"empty", ScriptedAnswer(200, R"(<MediaContainer size="0" playQueueID="7"/>)")},
    };
    for (auto& c : cases) {
        media.script("/playQueues/7/shuffle", c.answer);
        QueueNotifications notes(queue);
        QueueAnswer refused;
        queue->setShuffleWithCompletionHandler(true, completes(refused));
        ASSERT_TRUE(wait(refused)) << c.name;
        EXPECT_TRUE(refused.error) << c.name;
        EXPECT_FALSE(queue->shuffle()) << c.name;
        EXPECT_EQ(notes.updates, 1) << c.name << ": screens hear the flag went back";
        EXPECT_EQ(ids().front(), "40") << c.name;
    }

    // Asked again, the shuffle is sent again.
    media.clearRequests();
    media.script("/playQueues/7/shuffle", ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11, R"(playQueueShuffled="1")")));
    QueueAnswer again;
    queue->setShuffleWithCompletionHandler(true, completes(again));
    ASSERT_TRUE(wait(again));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(queueRequests(), std::vector<std::string>{"PUT /playQueues/7/shuffle"});
    EXPECT_TRUE(queue->shuffle());
}

TEST_F(PlayQueueServerTest, TheCurrentEntryIsToldOnlyWhenItsIdentifierChanges) {
    create(playQueueAnswer(40, 50, 45, 11));
    media.scriptDefault(ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    QueueNotifications notes(queue);
    QueueAnswer same;
    queue->setCurrentObjectWithCompletionHandler(queue->currentObject(), completes(same));
    EXPECT_EQ(same.calls, 1) << "the same object completes at once";
    EXPECT_EQ(queueRequests().size(), 1u) << "and sends nothing";

    auto twin = std::static_pointer_cast<VNKPlayQueueMetadata>(queue->currentObject()->copy());
    QueueAnswer copy;
    queue->setCurrentObjectWithCompletionHandler(twin, completes(copy));
    ASSERT_TRUE(wait(copy));
    EXPECT_EQ(queueRequests().back(), "GET /playQueues/7?center=45&window=20");
    EXPECT_EQ(notes.currentChanges, 0) << "another object of the same entry";

    QueueAnswer other;
    queue->setCurrentObjectWithCompletionHandler(queue->metadataWithPlayQueueItemID("48"), completes(other));
    EXPECT_EQ(notes.currentChanges, 1) << "told before the answer";
    ASSERT_TRUE(wait(other));
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "48") << "the answer keeps the chosen entry";
    EXPECT_EQ(notes.currentChanges, 1);
    EXPECT_EQ(notes.updates, 2);
}

TEST_F(PlayQueueServerTest, AnUpNextAreaStopsShufflingUntilAnAnswerWithoutIt) {
    create(playQueueAnswer(40, 50, 45, 11, R"(playQueueLastAddedItemID="46")"));
    EXPECT_FALSE(queue->strategy()->canShuffle());
    EXPECT_EQ(queue->upNextContent().size(), 7u) << "the entries through the last added one";
    media.scriptDefault(ScriptedAnswer(200, playQueueAnswer(40, 50, 45, 11)));
    QueueAnswer done;
    queue->refreshWithCompletionHandler(completes(done));
    ASSERT_TRUE(wait(done));
    EXPECT_TRUE(queue->canShuffle());
}

TEST_F(PlayQueueServerTest, AnswersThatMustChangeNothing) {
    create(playQueueAnswer(40, 50, 45, 11));
    const auto before = ids();

    // An empty answer to a refresh is an error, and the old window stays.
    media.script("/playQueues/7", ScriptedAnswer(200, R"(<MediaContainer size="0" playQueueID="7"/>)"));
    QueueAnswer empty;
    queue->refreshWithCompletionHandler(completes(empty));
    ASSERT_TRUE(wait(empty));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->domain(), "VNKPlayQueueServerStrategy");
    EXPECT_EQ(empty.error->code(), 1);
    EXPECT_EQ(empty.error->localizedDescription(), "Received empty Play Queue");
    EXPECT_EQ(ids(), before);

    // A failed call reaches the caller unchanged.
    media.script("/playQueues/7", ScriptedAnswer(500, "boom"));
    QueueAnswer failed;
    queue->refreshWithCompletionHandler(completes(failed));
    ASSERT_TRUE(wait(failed));
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(ids(), before);

    // The answer to a replaced strategy's call is dropped and its completion never runs.
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(0, 3, 1, 4), "text/xml", {}, 0.2));
    QueueAnswer dropped;
    auto task = queue->refreshWithCompletionHandler(completes(dropped));
    ASSERT_TRUE(task);
    queue->populateVirtuallyWithContainerMetadata(nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return task->finished(); }));
    // Whatever the answer queued for the main thread has run once this marker has.
    bool marker = false;
    platform::dispatch::DispatchQueue::main()->async([&marker] { marker = true; });
    ASSERT_TRUE(pumpUntil([&] { return marker; }));
    EXPECT_EQ(dropped.calls, 0);
    EXPECT_TRUE(queue->allObjects().empty());
}

TEST_F(PlayQueueServerTest, PagingWithoutALoadedEntrySendsNothingAndFails) {
    auto strategy = queue->newServerStrategy();
    queue->setStrategy(strategy);
    QueueAnswer previous, next;
    EXPECT_FALSE(queue->loadPreviousPageWithCompletionHandler(completes(previous)));
    EXPECT_FALSE(queue->loadNextPageWithCompletionHandler(completes(next)));
    ASSERT_EQ(previous.calls, 1);
    ASSERT_EQ(next.calls, 1);
    EXPECT_EQ(next.error->code(), VNKPlayQueueServerStrategyErrorNothingToPageFrom);
    EXPECT_TRUE(queueRequests().empty());
}

TEST_F(PlayQueueServerTest, EditsBeforeTheQueueHasLoadedSendNothingAndFail) {
    // The creation's answer reaches the queue on the main loop, which runs only after the edits.
    media.script("/playQueues", ScriptedAnswer(200, playQueueAnswer(0, 3, 1, 4)));
    QueueAnswer created;
    Dictionary parameters;
    parameters.setObjectForKey(Value("video"), "type");
    queue->loadWithContentSourceParameters(source, parameters, completes(created));
    auto loose = VNKModel::modelWithXMLString<VNKPlayQueueMetadata>(
        R"(<Video key="/library/metadata/1001" ratingKey="1001" type="movie" playQueueItemID="1"/>)");
    struct Case {
        const char* name;
        std::function<VNKPlayQueueTaskPtr(VNKPlayQueueCompletion)> edit;
        std::string domain;
        int64_t code;
    } cases[] = {
        {"add", [&](auto c) { return queue->addPlayNextCompletionHandler(loose, false, c); }, VNKPlayQueueServerStrategyErrorDomain,
         VNKPlayQueueServerStrategyErrorCannotAdd},
        {"move", [&](auto c) { return queue->moveAfterCompletionHandler(loose, nullptr, c); }, VNKPlayQueueErrorDomain,
         VNKPlayQueueErrorNotLoaded},
        {"remove", [&](auto c) { return queue->removeCompletionHandler(loose, c); }, VNKPlayQueueErrorDomain, VNKPlayQueueErrorNotLoaded},
        {"clear", [&](auto c) { return queue->clearWithCompletionHandler(c); }, VNKPlayQueueErrorDomain, VNKPlayQueueErrorNotLoaded},
    };
    for (auto& c : cases) {
        QueueAnswer answer;
        EXPECT_FALSE(c.edit(completes(answer))) << c.name;
        ASSERT_EQ(answer.calls, 1) << c.name;
        ASSERT_TRUE(answer.error) << c.name;
        EXPECT_EQ(answer.error->domain(), c.domain) << c.name;
        EXPECT_EQ(answer.error->code(), c.code) << c.name;
    }
    ASSERT_TRUE(wait(created));
    EXPECT_FALSE(created.error);
    EXPECT_EQ(ids(), (std::vector<std::string>{"0", "1", "2", "3"})) << "the failed edits left the loaded queue alone";
    EXPECT_EQ(queueRequests(), std::vector<std::string>{"POST /playQueues?type=video"});
}

TEST_F(PlayQueueServerTest, LoadingByIdentifierSelectsTheServersEntry) {
    media.script("/playQueues/12", ScriptedAnswer(200, playQueueAnswer(0, 9, 4, 10, "", "12")));
    QueueAnswer done;
    queue->loadWithContentSourceIdentifier(source, "12", completes(done));
    ASSERT_TRUE(wait(done));
    EXPECT_EQ(queueRequests(), std::vector<std::string>{"GET /playQueues/12"});
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "4");
    EXPECT_EQ(queue->contentSource(), source);
}

TEST_F(PlayQueueServerTest, AnIdentifierFromOutsideStaysOneSegmentOfThePlayQueuePath) {
    struct Case {
        std::string identifier;
        std::string path;
    } cases[] = {
        {"12", "/playQueues/12"},
        {"..", "/playQueues/%2E%2E"},
        {".", "/playQueues/%2E"},
        {"12/../../accounts", "/playQueues/12%2F..%2F..%2Faccounts"},
        {"12?owner=x", "/playQueues/12%3Fowner%3Dx"},
        {"12#top", "/playQueues/12%23top"},
        {"1 2%2F", "/playQueues/1%202%252F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VNKPlayQueueServerStrategy::playQueuePathForIdentifierInContentSource(c.identifier, *source), c.path) << c.identifier;
}

// A companion's container key names the queue with the key's query; only the ownership and window
// it asks for reach the server, so it cannot hand the queue to another client or add calls.
TEST_F(PlayQueueServerTest, LoadingByACompanionsContainerKeyKeepsOnlyItsOwnershipAndWindow) {
    media.scriptDefault(ScriptedAnswer(200, playQueueAnswer(0, 9, 4, 10, "", "12")));
    struct Case {
        std::string identifier;
        std::string request;
    } cases[] = {
        {"12?own=1&window=200", "GET /playQueues/12?own=1&window=200"},
        {"12?owner=another-client&own=1&center=3", "GET /playQueues/12?own=1"},
        {"12?own=1%26owner%3Dx&window=2x", "GET /playQueues/12"},
        {"12#own=1", "GET /playQueues/12"},
    };
    for (const auto& c : cases) {
        media.clearRequests();
        auto fresh = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        QueueAnswer done;
        fresh->loadWithContentSourceIdentifier(source, c.identifier, completes(done));
        ASSERT_TRUE(wait(done)) << c.identifier;
        EXPECT_FALSE(done.error) << c.identifier;
        EXPECT_EQ(queueRequests(), std::vector<std::string>{c.request}) << c.identifier;
    }
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A server that never lists the entry that plays, however far it is paged, still lets the
// shuffle end: the queue looks a bounded number of pages, then takes the answer as it came.
TEST_F(PlayQueueServerTest, AShuffleLooksForTheEntryThatPlaysOnlyAsFarAsTheQueueGoes) {
    create(playQueueAnswer(1, 21, 1, 60));
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(1, 21, 1, 60)));
    QueueAnswer skipped;
    queue->setCurrentObjectWithCompletionHandler(queue->allObjects().at(14), completes(skipped));
    ASSERT_TRUE(wait(skipped));
    ASSERT_EQ(queue->currentObject()->key, "/library/metadata/1015");

    media.clearRequests();
    media.script("/playQueues/7/shuffle", ScriptedAnswer(200, playQueueAnswer(101, 121, 101, 60, R"(playQueueShuffled="1")")));
    // Every page full, none with the entry.
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(201, 220, 101, 60, R"(playQueueShuffled="1")")));
    QueueAnswer shuffled;
    queue->setShuffleWithCompletionHandler(true, completes(shuffled));
    ASSERT_TRUE(wait(shuffled));
    EXPECT_FALSE(shuffled.error);
    const auto requests = queueRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "PUT /playQueues/7/shuffle");
    EXPECT_GT(requests.size(), 1u) << "the pages were looked through";
    EXPECT_LE(requests.size(), 1u + 60 / 20 + 2);
    EXPECT_EQ(ids().front(), "101");
}

// Removing the entry that plays leaves nothing to follow: the answer is taken as it comes.
TEST_F(PlayQueueServerTest, RemovingTheEntryThatPlaysSendsOnlyTheRemoval) {
    create(playQueueAnswer(1, 21, 1, 60));
    media.script("/playQueues/7", ScriptedAnswer(200, playQueueAnswer(1, 21, 1, 60)));
    QueueAnswer skipped;
    queue->setCurrentObjectWithCompletionHandler(queue->allObjects().at(14), completes(skipped));
    ASSERT_TRUE(wait(skipped));

    media.clearRequests();
    media.script("/playQueues/7/items/15", ScriptedAnswer(200, playQueueAnswer(1, 14, 1, 59)));
    QueueAnswer removed;
    queue->removeCompletionHandler(queue->currentObject(), completes(removed));
    ASSERT_TRUE(wait(removed));
    EXPECT_FALSE(removed.error);
    EXPECT_EQ(queueRequests(), std::vector<std::string>{"DELETE /playQueues/7/items/15"});
    EXPECT_EQ(queue->allObjects().size(), 14u);
}

}  // namespace
}  // namespace vorn::test
