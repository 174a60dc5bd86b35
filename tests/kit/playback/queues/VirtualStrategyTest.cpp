// A queue built on the device: filling from a container and a start item, the shuffle with the
// test's own random picks, and the add, move, remove and clear tables.

#include <algorithm>
#include <random>

#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

namespace vorn::test {
namespace {

// Joins the play queue item IDs with single spaces, so one string comparison checks both order and
// membership. An entry without an ID shows as "?", and an empty list gives an empty string.
std::string listOf(const std::vector<VNKPlayQueueMetadataPtr>& entries) {
    std::string out;
    for (auto& e : entries) out += (out.empty() ? "" : " ") + e->playQueueItemID().value_or("?");
    return out;
}

// Each test gets a fresh fixture and so its own queue, source and log. The random index source is
// the exception: it is set through a static call and outlives a test, so tests that replace it set
// it back to null.
class VirtualQueue : public ::testing::Test {
protected:
    // Items 0..count-1 of a library list; `extra` adds raw children.
    std::shared_ptr<VNKContainer> list(int count, const std::string& extra = "") {
        // Item i has the key /library/metadata/i, so in a ten-item list its number, its position
        // and the queue ID expected after a fill agree. A count of 0 leaves only the raw children.
        std::string xml = R"(<MediaContainer librarySectionID="1">)";
        for (int i = 0; i < count; ++i)
            xml += R"(<Video type="movie" key="/library/metadata/)" + std::to_string(i) + R"(" title="Item )" + std::to_string(i) +
                   R"(" viewOffset="1000"/>)";
        auto container = VNKModel::modelWithXMLString<VNKContainer>(xml + extra + "</MediaContainer>");
        // Source and path are set by hand because the container comes from a string, not from a
        // request. The first test expects the queue to report both as its own.
        container->setContentSource(source);
        container->setPath("/library/sections/1/all");
        return container;
    }
    // Hands out the container's own object, not a copy. A test that changes an item copies it
    // first, or the change would show in the list as well. An index past the end throws.
    VNKMetadataPtr item(const std::shared_ptr<VNKContainer>& container, size_t i) {
        return std::static_pointer_cast<VNKMetadata>(container->metadata().at(i));
    }
    // The cast is unchecked, so this may be called only after a virtual fill. It asks the queue
    // anew at each call because a refill brings in a new strategy.
    std::shared_ptr<VNKPlayQueueVirtualStrategy> strategy() {
        return std::static_pointer_cast<VNKPlayQueueVirtualStrategy>(queue->strategy());
    }
    // Looks up by ID, not by position: after a move or a shuffle, id("4") is still the entry that
    // was filled in fifth.
    VNKPlayQueueMetadataPtr id(const std::string& i) { return queue->metadataWithPlayQueueItemID(i); }

    LogCapture log;
    std::shared_ptr<FakeContentSource> source = FakeContentSource::serverLibrary();
    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
};

TEST_F(VirtualQueue, FillingFromAListAndAStartItem) {
    auto ten = list(10);
    // The copy alone gets 77 while the list's item keeps its own offset, so a 77 in the queue can
    // only have come from the start item.
    auto start = std::static_pointer_cast<VNKMetadata>(item(ten, 4)->copy());
    start->viewOffset = 77;
    // Created before the fill so that the fill's own notifications are counted: one update, and no
    // current change although entry 4 becomes current.
    QueueNotifications notes(queue);
    queue->populateVirtuallyWithContainerMetadata(ten, start);
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "4");
    EXPECT_EQ(queue->currentObject()->viewOffset, 77) << "the caller's resume point wins";
    EXPECT_EQ(queue->container()->path(), "/library/sections/1/all");
    EXPECT_EQ(queue->contentSource(), source);
    EXPECT_TRUE(queue->strategy()->isVirtual());
    EXPECT_EQ(queue->totalCount(), 10);
    EXPECT_EQ(notes.updates, 1);
    EXPECT_EQ(notes.currentChanges, 0);

    // A start item that is not among the playable items: the first is current, at its own offset.
    auto stranger = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="movie" key="/library/metadata/55" title="Other"/>)");
    queue->populateVirtuallyWithContainerMetadata(ten, stranger);
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "0");
    // The markup says 1000 and the property reads 1, whereas the 77 set on the property above came
    // back as 77: attribute and property are a factor of 1000 apart.
    EXPECT_EQ(queue->currentObject()->viewOffset, 1);

    // No list: the start item alone.
    queue->populateVirtuallyWithContainerMetadata(nullptr, stranger);
    // The lone entry is numbered from 0 again, the ID that was current a moment ago, so the key
    // check below is what tells the two apart.
    EXPECT_EQ(listOf(queue->allObjects()), "0");
    EXPECT_EQ(queue->currentObject()->key, "/library/metadata/55");

    // A trailer plays alone even from a full list.
    auto trailer = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="clip" extraType="1" key="/library/metadata/3" title="T"/>)");
    // The trailer has the key of list item 3, so a match by key would be possible; a single entry
    // shows that being a trailer decides, not a failed lookup.
    queue->populateVirtuallyWithContainerMetadata(ten, trailer);
    EXPECT_EQ(queue->allObjects().size(), 1u);

    // A list without playable items gives an empty queue.
    queue->populateVirtuallyWithContainerMetadata(list(0, R"(<Directory type="show" key="/library/metadata/9/children"/>)"), nullptr);
    // The only child is a show directory, which is not queued. With no entries there is no current
    // one either, and asking for a next one must answer false.
    EXPECT_TRUE(queue->allObjects().empty());
    EXPECT_FALSE(queue->currentObject());
    EXPECT_FALSE(queue->hasNextObject());
}

TEST_F(VirtualQueue, RefillingAShuffledQueueStartsUnshuffledAtTheCallersResumePoint) {
    auto ten = list(10);
    queue->populateVirtuallyWithContainerMetadata(ten, nullptr);
    queue->setShuffleNotifyingServerWithCompletionHandler(true, true, nullptr);
    // Without a shuffle in force here the checks after the refill would pass for no reason, so the
    // test stops.
    ASSERT_TRUE(queue->valueForKey("shuffle").boolValue());

    // Item 0 is also what a fill without a start item makes current. Using it with an offset of
    // its own shows whether the start item was really matched or the first entry merely taken by
    // default.
    auto first = std::static_pointer_cast<VNKMetadata>(item(ten, 0)->copy());
    first->viewOffset = 77;
    queue->populateVirtuallyWithContainerMetadata(ten, first);
    EXPECT_FALSE(queue->valueForKey("shuffle").boolValue());
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 4 5 6 7 8 9") << "a shuffle left on would show the emptied shuffled order";
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "0");
    EXPECT_EQ(queue->currentObject()->viewOffset, 77) << "the caller's resume point wins for the first item too";
}

TEST_F(VirtualQueue, KeyValueObserversHearOfCurrentShuffleAndRepeat) {
    // Declared before the tokens, so it is destroyed after them: the observers write into this map
    // by reference.
    std::map<std::string, std::vector<std::string>> seen;
    std::vector<platform::runtime::ObservationToken> tokens;
    for (std::string key : {"currentObject", "shuffle", "repeat"})
        tokens.push_back(queue->addObserverForKeyPath(
            key, platform::runtime::KeyValueObservingOptionNew, [&seen, key, this](const auto&, const std::string&, const auto&) {
                // Reads the value back from the queue instead of from the change, which also
                // checks that the new value is already in place when observers are told. Entries
                // are recorded by ID, other values by their description.
                auto value = queue->valueForKey(key);
                auto entry = value.template objectAs<VNKPlayQueueMetadata>();
                seen[key].push_back(entry ? entry->playQueueItemID().value_or("?") : value.description());
            }));
    auto ten = list(10);
    queue->populateVirtuallyWithContainerMetadata(ten, item(ten, 4));
    // Stops the test on an empty list, since back() on the next line needs at least one element.
    ASSERT_FALSE(seen["currentObject"].empty()) << "a new strategy changes the current entry";
    EXPECT_EQ(seen["currentObject"].back(), "4");
    // Drops what the fill reported, so the counts below cover just the paired calls. Each setter
    // is called twice with the same value, and the second call must stay silent.
    seen.clear();
    queue->setCurrentObject(id("6"));
    queue->setCurrentObject(id("6"));
    queue->setShuffleNotifyingServerWithCompletionHandler(true, false, nullptr);
    queue->setShuffleNotifyingServerWithCompletionHandler(true, false, nullptr);
    queue->setRepeatNotifyingServerWithCompletionHandler(2, false, nullptr);
    queue->setRepeatNotifyingServerWithCompletionHandler(2, false, nullptr);
    EXPECT_EQ(seen["currentObject"], (std::vector<std::string>{"6"}));
    EXPECT_EQ(seen["shuffle"].size(), 1u);
    EXPECT_EQ(seen["repeat"].size(), 1u);
    EXPECT_EQ(queue->valueForKey("repeat").intValue(), 2);
    EXPECT_TRUE(queue->valueForKey("shuffle").boolValue());
}

TEST_F(VirtualQueue, ShuffleStartsWithTheCurrentItemAndTurnsBack) {
    // Nine picks for the nine entries other than the current one; the last is made among a single
    // entry, so it has to be 0.
    std::vector<size_t> picks = {3, 0, 5, 1, 1, 2, 0, 1, 0};
    size_t next = 0;
    // The lambda refers to this test's locals, so the source is set back to null as soon as the
    // shuffle is done.
    VNKPlayQueueVirtualStrategy::setRandomIndexSource([&](size_t) { return picks[next++]; });
    queue->populateVirtuallyWithContainerMetadata(list(10), nullptr);
    queue->setCurrentObject(id("3"));
    QueueAnswer done;
    queue->setShuffleWithCompletionHandler(true, completes(done));
    VNKPlayQueueVirtualStrategy::setRandomIndexSource(nullptr);
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(queue->shuffle());
    // Remaining 0 1 2 4 5 6 7 8 9, picked by index each round.
    EXPECT_EQ(listOf(queue->allObjects()), "3 4 0 8 2 5 7 1 9 6");
    // A second counter is needed, as the first already stands at 1.
    QueueAnswer again;
    queue->setShuffleWithCompletionHandler(true, completes(again));
    EXPECT_EQ(again.calls, 0) << "setting the current value completes never";
    queue->setShuffle(false);
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 4 5 6 7 8 9");

    // With false as its second argument the call sets the flag without reordering; the calls that
    // really shuffle pass true or use setShuffle.
    queue->setShuffleNotifyingServer(true, false);
    EXPECT_TRUE(queue->shuffle());
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 4 5 6 7 8 9") << "a mirrored shuffle keeps the order";
}

// Every entry is picked once, in the order of the picks among the entries left in list order:
// the same library item queued twice, or items without a key or a title, stay distinct entries.
TEST_F(VirtualQueue, ShuffleTakesEveryEntryInTheOrderOfThePicks) {
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {
        {"plain", ""},
        {"repeated items",
         R"(<Video type="movie" key="/library/metadata/4" title="Item 4"/><Video type="movie" key="/library/metadata/4" title="Item 4"/>)"
         R"(<Video type="movie" key="/library/metadata/3" title="Item 3"/><Video type="movie" key="/library/metadata/8"/>)"},
        {"items without a key or a title",
         R"(<Video type="movie" title="Item 7"/><Video type="movie" title="Loose"/><Video type="movie" title="Loose"/><Video type="movie"/>)"},
    };
    for (const auto& c : cases) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            std::mt19937 random(seed);
            std::vector<std::pair<size_t, size_t>> picks;  // count asked for, index given
            // Records the number of entries offered along with the index given, so the shuffle can
            // be replayed below and each offer compared with what should have been left.
            VNKPlayQueueVirtualStrategy::setRandomIndexSource([&](size_t count) {
                picks.emplace_back(count, random() % count);
                return picks.back().second;
            });
            auto all = list(30, c.extra);
            // Entry 3 is current, and in the repeated case its library item is queued once more at
            // the end of the list. That twin must be shuffled like the rest, not dropped along
            // with the current entry.
            queue->populateVirtuallyWithContainerMetadata(all, item(all, 3));
            const auto current = queue->currentObject();
            auto remaining = queue->allObjects();
            // Compares pointers, not keys, so exactly the current entry goes and its twin stays.
            std::erase(remaining, current);
            queue->setShuffle(true);
            VNKPlayQueueVirtualStrategy::setRandomIndexSource(nullptr);

            std::vector<VNKPlayQueueMetadataPtr> expected = {current};
            std::string asked, left;
            for (auto [count, index] : picks) {
                asked += std::to_string(count) + " ";
                left += std::to_string(remaining.size()) + " ";
                // An index out of range ends the replay before it reads past the vector; the
                // entries left over then fail the check that none remain.
                if (index >= remaining.size()) break;
                expected.push_back(remaining[index]);
                remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(index));
            }
            // For the plain case both strings read "29 28 27" and so on down to 1. A shuffle that
            // offered the full count each time or skipped a round would differ here.
            EXPECT_EQ(asked, left) << c.name << ", seed " << seed << ": each pick is made among the entries left";
            EXPECT_TRUE(remaining.empty()) << c.name << ", seed " << seed;
            EXPECT_EQ(listOf(queue->allObjects()), listOf(expected)) << c.name << ", seed " << seed;
            queue->setShuffle(false);
        }
    }
}

// The list is the user's either way: what was taken out of it in shuffled order stays out once
// the order is back, and out of the next shuffle.
TEST_F(VirtualQueue, AnItemRemovedWhileShuffledStaysRemovedWhenShuffleIsTurnedOff) {
    queue->populateVirtuallyWithContainerMetadata(list(10), nullptr);
    queue->setCurrentObject(id("3"));
    // No index source is set, so the order is unknown; until shuffle is off again the test checks
    // only the count.
    queue->setShuffle(true);
    queue->removeCompletionHandler(id("7"), nullptr);
    EXPECT_EQ(queue->allObjects().size(), 9u);
    queue->setShuffle(false);
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 4 5 6 8 9");
    // Shuffling again builds a new order from the unshuffled one, so entry 7 would come back here
    // if it had been removed from the shuffled order alone.
    queue->setShuffle(true);
    EXPECT_EQ(queue->indexOfMetadataWithPlayQueueItemID("7"), platform::NotFound);
    EXPECT_EQ(queue->allObjects().size(), 9u);
}

TEST_F(VirtualQueue, AddMoveRemoveAndClearTables) {
    auto ten = list(10);
    queue->populateVirtuallyWithContainerMetadata(ten, nullptr);
    queue->setCurrentObject(id("3"));
    QueueAnswer done;
    // Entry 10 goes right behind the current 3, and 11 behind 10: adds with false line up in the
    // order they were made. Both are new entries with new IDs, though their items are already
    // queued.
    queue->addPlayNextCompletionHandler(item(ten, 0), false, completes(done));
    queue->addPlayNextCompletionHandler(item(ten, 1), false, completes(done));
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 10 11 4 5 6 7 8 9");
    EXPECT_FALSE(queue->strategy()->canShuffle());
    // With true the entry goes directly behind the current one, ahead of 10 and 11, and becomes
    // the last added. That is why the following add with false lands behind 12 and not behind 11.
    queue->addPlayNextCompletionHandler(item(ten, 2), true, completes(done));
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 12 10 11 4 5 6 7 8 9");
    queue->addPlayNextCompletionHandler(item(ten, 5), false, completes(done));
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3 12 13 10 11 4 5 6 7 8 9");
    EXPECT_EQ(done.calls, 4);

    struct Move {
        std::string moved, after, result;
    } moves[] = {
        // An item moved behind itself stays where it is, the last one included.
        {"4", "4", "0 1 2 3 4 5 6 7 8 9"},
        {"9", "9", "0 1 2 3 4 5 6 7 8 9"},
        {"1", "5", "0 2 3 4 5 1 6 7 8 9"},
        {"5", "1", "0 1 5 2 3 4 6 7 8 9"},
    };
    for (const auto& m : moves) {
        // Every move starts from a fresh 0 to 9. Moving 1 behind 5 also covers the shift: once 1
        // is taken out, 5 sits at index 4 and the entry goes in at 5.
        queue->populateVirtuallyWithContainerMetadata(ten, nullptr);
        queue->moveAfterCompletionHandler(id(m.moved), id(m.after), nullptr);
        EXPECT_EQ(listOf(queue->allObjects()), m.result) << m.moved << " after " << m.after;
    }

    // Works on the outcome of the last move, 0 1 5 2 3 4 6 7 8 9, with 0 current since the refill.
    queue->removeCompletionHandler(id("0"), nullptr);
    EXPECT_EQ(listOf(queue->allObjects()), "1 5 2 3 4 6 7 8 9");
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), "0") << "removing the current item keeps it current";

    // The current entry was just removed from the list, so one that is still in it is made current
    // before the clear, which keeps only that one.
    queue->setCurrentObject(id("4"));
    QueueAnswer cleared;
    queue->clearWithCompletionHandler(completes(cleared));
    EXPECT_EQ(cleared.calls, 1);
    EXPECT_EQ(listOf(queue->allObjects()), "4");
    // Both orders shrink to the current entry, so a later switch between them cannot bring cleared
    // entries back.
    EXPECT_EQ(listOf(strategy()->allObjectsShuffled()), "4");
}

// Once playback has gone past the item added last, the next add to up next still plays next
// after the one playing, not behind it where playing on never reaches it.
TEST_F(VirtualQueue, AnAddAfterPlaybackPassedTheLastAddedItemComesUpNext) {
    auto ten = list(10);
    queue->populateVirtuallyWithContainerMetadata(ten, nullptr);
    queue->setCurrentObject(id("1"));
    queue->addPlayNextCompletionHandler(item(ten, 5), false, nullptr);
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 10 2 3 4 5 6 7 8 9");
    // The cases build on each other, each adding to the previous result. With 4 playing, the last
    // added entry 11 lies behind it, so 12 follows 4; with 0 playing, 12 is still ahead, so 13
    // follows 12.
    struct Case {
        std::string playing, result;
    } cases[] = {
        // The last-added item playing: the new one follows it, as it would have anyway.
        {"10", "0 1 10 11 2 3 4 5 6 7 8 9"},
        {"4", "0 1 10 11 2 3 4 12 5 6 7 8 9"},
        // Played back to before the up-next area: the area is still ahead and the add ends it.
        {"0", "0 1 10 11 2 3 4 12 13 5 6 7 8 9"},
    };
    for (const auto& c : cases) {
        queue->setCurrentObject(id(c.playing));
        queue->addPlayNextCompletionHandler(item(ten, 7), false, nullptr);
        EXPECT_EQ(listOf(queue->allObjects()), c.result) << "playing " << c.playing;
    }
}

TEST_F(VirtualQueue, AddingWithoutACurrentItemAppendsAndSaysSo) {
    auto ten = list(3);
    queue->populateVirtuallyWithContainerMetadata(ten, nullptr);
    queue->setCurrentObject(nullptr);
    // There is no entry to play next after, so the entry goes to the end even with true, and the
    // failed condition is logged once.
    queue->addPlayNextCompletionHandler(item(ten, 0), true, nullptr);
    EXPECT_EQ(listOf(queue->allObjects()), "0 1 2 3");
    EXPECT_EQ(log.count("currentObjectIndex != NSNotFound"), 1u);
}

// Seeded random edits of a device-built queue, each checked against a model of the two orders:
// what is in force, what comes back when shuffle is turned off, the current and last-added
// entries. Only edits whose outcome is defined are drawn (the current entry stays in the list).
TEST_F(VirtualQueue, RandomEditsMatchTheModel) {
    auto ten = list(10);
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        // A given seed yields the same engine output on each run, so a failure can be repeated
        // from the seed and the trail it prints.
        std::mt19937 random(seed);
        std::vector<size_t> picks;
        VNKPlayQueueVirtualStrategy::setRandomIndexSource([&](size_t count) {
            picks.push_back(random() % count);
            return picks.back();
        });
        queue->populateVirtuallyWithContainerMetadata(ten, item(ten, random() % 10));
        std::vector<std::string> original, shuffled;
        for (int i = 0; i < 10; ++i) original.push_back(std::to_string(i));
        bool shuffle = false;
        std::string current = queue->currentObject()->playQueueItemID().value_or("?");
        std::optional<std::string> lastAdded;
        // IDs continue from the ten filled entries and are not reused after a remove or a clear;
        // the counter therefore moves only on an add.
        int nextIden = 10;
        std::string trail;
        // The explicit reference return type matters: the edits below must change the model's own
        // vector, and a deduced type would return a copy.
        const auto inForce = [&]() -> std::vector<std::string>& { return shuffle ? shuffled : original; };
        const auto joined = [](const std::vector<std::string>& ids) {
            std::string out;
            for (auto& i : ids) out += (out.empty() ? "" : " ") + i;
            return out;
        };
        // Gives the list's size when the ID is missing, which the callers test for.
        const auto at = [](const std::vector<std::string>& ids, const std::string& iden) {
            return static_cast<size_t>(std::find(ids.begin(), ids.end(), iden) - ids.begin());
        };
        for (int step = 0; step < 300; ++step) {
            // Refers to the order in force before this step. A shuffle switch changes which one
            // that is, so the checks at the end ask inForce() again.
            auto& list = inForce();
            // A copy, because the edits below erase from the vector it was picked from. The list
            // is not empty here: removal spares the current entry and a clear keeps it.
            const std::string picked = list[random() % list.size()];
            const int kind = static_cast<int>(random() % 100);
            std::string op;
            if (kind < 25) {
                const bool next = random() % 2 == 0;
                const std::string iden = std::to_string(nextIden++);
                op = std::string(next ? "next " : "later ") + iden;
                queue->addPlayNextCompletionHandler(item(ten, random() % 10), next, nullptr);
                // The default place is right behind the current entry. A "later" add goes behind
                // the last added one instead, provided that is still in this order and not before
                // the current entry.
                size_t where = at(list, current) + 1;
                if (!next && lastAdded && at(list, *lastAdded) < list.size() && at(list, *lastAdded) >= at(list, current))
                    where = at(list, *lastAdded) + 1;
                // Only the order in force gains the entry. One added while shuffled is thus
                // missing from the unshuffled order, and the switch back has to allow for that.
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(where), iden);
                lastAdded = iden;
            } else if (kind < 50) {
                const std::string after = list[random() % list.size()];
                op = "move " + picked + " after " + after;
                queue->moveAfterCompletionHandler(id(picked), id(after), nullptr);
                if (picked != after) {
                    // Erasing first and then looking up the target again accounts for the target
                    // moving down one place when the moved entry stood before it.
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at(list, picked)));
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at(list, after) + 1), picked);
                }
            } else if (kind < 65) {
                // The unshuffled order keeps an entry, so that turning shuffle off leaves one to play.
                if (picked == current || list.size() < 2 || (at(original, picked) < original.size() && original.size() < 2)) continue;
                // Skipped draws get no trail line and no checks, so the printed step numbers can
                // have gaps.
                op = "remove " + picked;
                queue->removeCompletionHandler(id(picked), nullptr);
                // Removal takes the entry out of both orders, and erasing an ID that is not there
                // does nothing. The last added ID is kept even if it names the removed entry.
                std::erase(original, picked);
                std::erase(shuffled, picked);
            } else if (kind < 70) {
                op = "clear";
                queue->clearWithCompletionHandler(nullptr);
                // The current entry ends up in the unshuffled order too, even if it had been added
                // while shuffled.
                original = shuffled = {current};
            } else if (kind < 85) {
                op = shuffle ? "shuffle off" : "shuffle on";
                // Leaves just the picks of this switch to be replayed on the model.
                picks.clear();
                // Drawn also after an add, when canShuffle() is false: that answer does not keep
                // setShuffle from taking effect.
                queue->setShuffle(!shuffle);
                shuffle = !shuffle;
                if (shuffle) {
                    std::vector<std::string> remaining;
                    for (auto& i : original)
                        if (i != current) remaining.push_back(i);
                    shuffled = {current};
                    for (size_t pick : picks) {
                        shuffled.push_back(remaining.at(pick));
                        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(pick));
                    }
                } else if (at(original, current) == original.size()) {
                    // The current entry came in while shuffled: another is chosen, as a player would.
                    current = original.front();
                    queue->setCurrentObject(id(current));
                }
            } else {
                op = "current " + picked;
                queue->setCurrentObject(id(picked));
                current = picked;
            }
            trail += "\n  " + std::to_string(step) + ": " + op;
            ASSERT_EQ(listOf(queue->allObjects()), joined(inForce())) << "seed " << seed << trail;
            ASSERT_EQ(queue->shuffle(), shuffle) << "seed " << seed << trail;
            ASSERT_TRUE(queue->currentObject()) << "seed " << seed << trail;
            ASSERT_EQ(queue->currentObject()->playQueueItemID(), current) << "seed " << seed << trail;
            ASSERT_EQ(queue->lastAddedItemIden(), lastAdded) << "seed " << seed << trail;
            // One add ends the ability to shuffle until the next fill; neither removing the added
            // entry nor a clear restores it.
            ASSERT_EQ(queue->strategy()->canShuffle(), !lastAdded) << "seed " << seed << trail;
            ASSERT_EQ(queue->totalCount(), static_cast<int64_t>(inForce().size())) << "seed " << seed << trail;
            // Checked while shuffled as well, so an edit that wrongly reaches the hidden order
            // fails at that step and not only once shuffle is turned off.
            ASSERT_EQ(listOf(strategy()->allObjectsOriginal()), joined(original)) << "seed " << seed << trail;
        }
        VNKPlayQueueVirtualStrategy::setRandomIndexSource(nullptr);
        // An add that cannot find the current entry logs this text, as the test before shows; none
        // may appear, since the model keeps the current entry in the list.
        EXPECT_EQ(log.count("NSNotFound"), 0u) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vorn::test
