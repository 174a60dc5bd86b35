// Seeded random runs of play-queue operations on a queue the real server keeps, made through the
// kit's own queue classes: after every step the kit's queue, the server's answer to a fresh read
// of the queue and a plain model of the queue's rules must tell the same queue. The same kinds of
// steps run on a queue built on the device from the same films. The seed is fixed;
// VORN_PLAY_QUEUE_SEED runs another one (a failure names the seed and the steps that led to it).

#include "kit/model/VNKLibrary.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"
#include "tests/kit/e2e/PlayQueueEndToEndSupport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

namespace vorn::test {
namespace {

LibraryFixtureOptions filmSection(int count) {
    LibraryFixtureOptions options;
    options.items = count;
    return options;
}

// The queue as its rules say it is: the items in order (a queue holds an item once), the playing
// one, the one that ends the up-next area and the version. A queue built on the device follows the
// server's rules but for its marker of the item added last: every add sets it, it stays on its
// item through moves and plays, and it counts only while that item lies ahead.
struct QueueModel {
    bool device = false;
    std::vector<std::string> keys;
    std::string current, lastAdded;
    int64_t version = 0;

    size_t at(const std::string& key) const { return size_t(std::find(keys.begin(), keys.end(), key) - keys.begin()); }
    bool has(const std::string& key) const { return at(key) < keys.size(); }
    void add(const std::string& key, bool playNext) {
        if (has(key)) return;
        const bool ahead = has(lastAdded) && (!device || at(lastAdded) >= at(current));
        const std::string& anchor = !playNext && ahead ? lastAdded : current;
        keys.insert(keys.begin() + std::ptrdiff_t(at(anchor) + 1), key);
        if (device || !playNext || lastAdded.empty() || lastAdded == current) lastAdded = key;
        if (!device) ++version;
    }
    void remove(const std::string& key) {
        const size_t i = at(key);
        if (device) {
            keys.erase(keys.begin() + std::ptrdiff_t(i));
            return;
        }
        if (key == current) {
            current = i + 1 < keys.size() ? keys[i + 1] : "";
            if (key == lastAdded) lastAdded.clear();
        } else if (key == lastAdded) {
            lastAdded = i > 0 ? keys[i - 1] : "";
        }
        if (lastAdded == current) lastAdded.clear();
        keys.erase(keys.begin() + std::ptrdiff_t(i));
        ++version;
    }
    // An empty `after` is the front.
    void move(const std::string& key, const std::string& after) {
        if (!device) ++version;
        // The playing item that ended the up-next area leaves nothing queued up wherever it goes.
        if (key == current && key == lastAdded && !device) lastAdded.clear();
        if (key == after) return;
        const size_t from = at(key);
        if (key == lastAdded && !device) {
            lastAdded = from > 0 ? keys[from - 1] : "";
            if (!after.empty() && after == lastAdded) lastAdded = key;
            // Fallen back onto the playing item, the area holds nothing queued up.
            if (lastAdded == current) lastAdded.clear();
        }
        keys.erase(keys.begin() + std::ptrdiff_t(from));
        keys.insert(after.empty() ? keys.begin() : keys.begin() + std::ptrdiff_t(at(after) + 1), key);
        // The playing item moved past the end of the up-next area leaves that area behind it.
        if (key == current && !lastAdded.empty() && at(lastAdded) < at(key) && !device) lastAdded.clear();
    }
    // Everything but the playing item goes, and with it the up-next area.
    void clear() {
        keys = {current};
        if (!device) lastAdded.clear();
        if (!device) ++version;
    }
    void play(const std::string& key) {
        if (key == current) return;
        current = key;
        if (!lastAdded.empty() && at(key) > at(lastAdded) && !device) lastAdded.clear();
    }
};

// A section of films few enough for the kit to hold the whole queue, or so many that it holds a
// window of it.
class PlayQueueSequences : public LibraryEndToEnd, public testing::WithParamInterface<int> {
protected:
    PlayQueueSequences() : LibraryEndToEnd(filmSection(GetParam())) {}
    void TearDown() override {
        queue_.reset();
        LibraryEndToEnd::TearDown();
    }

    platform::ErrorPtr run(const std::function<void(VNKPlayQueueCompletion)>& call) { return runPlayQueueCall(call); }
    void createFromSection() {
        auto library = libraries_->libraryWithKeyFromContentSource(std::to_string(filmSection(GetParam()).sectionID), *source_);
        ASSERT_TRUE(library && library->uuid);
        const std::string URI = VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(
            *library->uuid, 1, "/library/sections/" + std::to_string(filmSection(GetParam()).sectionID) + "/all", std::nullopt);
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(source_, VNKContentTypeVideo, URI, nullptr);
        queue_ = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, uris_);
        auto error = run([&](auto done) { queue_->loadWithContentSourceParameters(source_, request->playQueueRequestParameters(), done); });
        ASSERT_FALSE(error) << error->description();
    }
    // What the player's timeline tells the server once an entry plays.
    void reportPlaying(const VNKPlayQueueMetadata& entry) {
        const std::string key = entry.ratingKey.value_or("");
        const LibraryReply reported =
            server_.get("/:/timeline?state=playing&time=0&duration=60000&playQueueItemID=" + entry.playQueueItemID().value_or("?") +
                            "&ratingKey=" + key + "&key=%2Flibrary%2Fmetadata%2F" + key,
                        {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: kit"});
        EXPECT_EQ(reported.status, 200);
    }
    VNKPlayQueueMetadataPtr entryWithKey(const std::string& key) const {
        for (auto& entry : queue_->allObjects())
            if (entry->ratingKey == key) return entry;
        return nullptr;
    }
    static std::vector<std::string> keysOf(const std::vector<VNKPlayQueueMetadataPtr>& entries) {
        std::vector<std::string> out;
        for (auto& entry : entries) out.push_back(entry->ratingKey.value_or("?"));
        return out;
    }
    static std::string joined(const std::vector<std::string>& list) {
        std::string out;
        for (auto& one : list) out += (out.empty() ? "" : ",") + one;
        return out;
    }
    std::string keyOf(const VNKPlayQueueMetadataPtr& entry) const { return entry ? entry->ratingKey.value_or("?") : ""; }

    std::shared_ptr<VNKPlayQueue> queue_;
};

unsigned seedToRun() {
    const char* text = std::getenv("VORN_PLAY_QUEUE_SEED");
    return text && *text ? unsigned(std::strtoul(text, nullptr, 10)) : 20270101u;
}

TEST_P(PlayQueueSequences, TheKitTheServerAndTheRulesTellTheSameQueue) {
    auto films = items("/library/sections/" + std::to_string(filmSection(GetParam()).sectionID) + "/all");
    ASSERT_EQ(films.size(), size_t(GetParam()));
    createFromSection();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(queue_->currentObject());
    const std::string path = "/playQueues/" + queue_->iden().value_or("?");

    QueueModel model;
    const XmlAnswer created(server_.get(path + "?window=100").body);
    model.keys = created.values("/MediaContainer/*/@ratingKey");
    model.current = keyOf(queue_->currentObject());
    model.version = queue_->version();
    bool repeatAll = false;
    std::map<std::string, std::string> idOfKey;
    const auto createdIDs = created.values("/MediaContainer/*/@playQueueItemID");
    for (size_t i = 0; i < createdIDs.size() && i < model.keys.size(); ++i) idOfKey[model.keys[i]] = createdIDs[i];

    const unsigned seed = seedToRun();
    std::mt19937 random(seed);
    std::string trail = "seed " + std::to_string(seed);
    for (int step = 0; step < 100; ++step) {
        auto entries = queue_->allObjects();
        ASSERT_FALSE(entries.empty()) << trail;
        auto picked = entries[random() % entries.size()];
        const std::string key = keyOf(picked);
        const int kind = int(random() % 18);
        platform::ErrorPtr error;
        std::string op;
        // Another device of the account edits the queue too; the kit hears of it in its next answer.
        bool editedElsewhere = false;
        // Whether the kit's last answer came before the server heard which entry plays.
        bool playedSinceAnswer = false;
        if (kind < 3) {
            auto after = random() % 5 == 0 ? nullptr : entries[random() % entries.size()];
            op = "move " + key + " after " + (after ? keyOf(after) : "front");
            error = run([&](auto done) { queue_->moveAfterCompletionHandler(picked, after, done); });
            model.move(key, after ? keyOf(after) : "");
        } else if (kind < 5) {
            // A queue whose playing last entry goes has nothing left to play (left as it is).
            if (entries.size() < 4 || (key == model.current && model.at(key) + 1 == model.keys.size())) continue;
            op = "remove " + key;
            const bool playing = key == model.current;
            error = run([&](auto done) { queue_->removeCompletionHandler(picked, done); });
            model.remove(key);
            // The player goes on with the entry the queue made current, and says so.
            if (playing && !error && queue_->currentObject()) reportPlaying(*queue_->currentObject());
        } else if (kind < 9) {
            // Mostly a film the queue lacks; now and then one it holds, which changes nothing.
            std::vector<VNKMetadataPtr> missing;
            for (auto& film : films)
                if (!model.has(film->ratingKey.value_or(""))) missing.push_back(film);
            auto film = missing.empty() || random() % 4 == 0 ? films[random() % films.size()] : missing[random() % missing.size()];
            const bool playNext = random() % 2 == 0;
            op = std::string(playNext ? "play next " : "add ") + film->ratingKey.value_or("?");
            error = run([&](auto done) { queue_->addPlayNextCompletionHandler(film, playNext, done); });
            model.add(film->ratingKey.value_or(""), playNext);
        } else if (kind < 11) {
            if (!queue_->canShuffle()) continue;
            op = queue_->shuffle() ? "unshuffle" : "shuffle";
            error = run([&](auto done) { queue_->setShuffleWithCompletionHandler(!queue_->shuffle(), done); });
        } else if (kind < 12) {
            repeatAll = !repeatAll;
            op = repeatAll ? "repeat all" : "repeat off";
            error = run([&](auto done) {
                queue_->setRepeatNotifyingServerWithCompletionHandler(repeatAll ? VNKPlayQueueRepeatModeAll : VNKPlayQueueRepeatModeNone,
                                                                      true, done);
            });
        } else if (kind == 16) {
            if (random() % 3 != 0) continue;
            op = "clear";
            error = run([&](auto done) { queue_->clearWithCompletionHandler(done); });
            model.clear();
        } else if (kind == 17) {
            const std::string moved = model.keys[random() % model.keys.size()];
            const std::string after = model.keys[random() % model.keys.size()];
            op = "elsewhere move " + moved + " after " + after;
            const LibraryReply reply = server_.request("PUT", path + "/items/" + idOfKey[moved] + "/move?after=" + idOfKey[after],
                                                       {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: other"});
            ASSERT_EQ(reply.status, 200) << trail;
            model.move(moved, after);
            editedElsewhere = true;
        } else {
            // A jump to an entry, or the player going on to the next or the previous one.
            auto target = kind < 14 ? picked : (kind == 14 ? queue_->nextObject() : queue_->previousObject());
            if (!target || target == queue_->currentObject()) continue;
            op = "play " + keyOf(target);
            error = run([&](auto done) { queue_->setCurrentObjectWithCompletionHandler(target, done); });
            reportPlaying(*target);
            model.play(keyOf(target));
            playedSinceAnswer = true;
        }
        trail += "\n  " + std::to_string(step) + ": " + op;
        ASSERT_FALSE(error) << error->description() << trail;

        // The whole queue, and the window the kit holds: the entries around the playing one.
        const XmlAnswer shown(server_.get(path + "?window=100", {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: any"}).body);
        // A move to the front is the one call sent without "repeat": its window does not wrap.
        const bool wrapped = repeatAll && op.find(" after front") == std::string::npos;
        const auto windowIDs =
            XmlAnswer(server_.get(path + "?window=20" + (wrapped ? "&repeat=1" : ""), {"X-Vorn-Client-Identifier: any"}).body)
                .values("/MediaContainer/*/@playQueueItemID");
        const auto serverKeys = shown.values("/MediaContainer/*/@ratingKey");
        const auto serverIDs = shown.values("/MediaContainer/*/@playQueueItemID");
        const std::string serverCurrent = shown.value("/MediaContainer/@playQueueSelectedItemID");
        const std::string serverLastAdded = shown.value("/MediaContainer/@playQueueLastAddedItemID");
        for (size_t i = 0; i < serverIDs.size() && i < serverKeys.size(); ++i) idOfKey[serverKeys[i]] = serverIDs[i];
        auto keyOfID = [&](const std::string& iden) -> std::string {
            for (size_t i = 0; i < serverIDs.size() && i < serverKeys.size(); ++i)
                if (serverIDs[i] == iden) return serverKeys[i];
            return "";
        };
        if (op == "shuffle" || op == "unshuffle") {
            // Filled anew from the section: every film once, the playing one still current. The
            // rules leave the order to chance, so the model takes the server's.
            std::vector<std::string> sorted = serverKeys, all;
            for (auto& film : films) all.push_back(film->ratingKey.value_or(""));
            std::sort(sorted.begin(), sorted.end());
            std::sort(all.begin(), all.end());
            EXPECT_EQ(sorted, all) << trail;
            EXPECT_EQ(keyOfID(serverCurrent), model.current) << trail;
            EXPECT_GT(std::stoll(shown.value("/MediaContainer/@playQueueVersion")), model.version) << trail;
            model.keys = serverKeys;
            model.lastAdded.clear();
            model.version = std::stoll(shown.value("/MediaContainer/@playQueueVersion"));
        }

        // The server against the rules.
        EXPECT_EQ(joined(serverKeys), joined(model.keys)) << trail;
        EXPECT_EQ(keyOfID(serverCurrent), model.current) << trail;
        EXPECT_EQ(keyOfID(serverLastAdded), model.lastAdded) << trail;
        EXPECT_EQ(shown.value("/MediaContainer/@playQueueVersion"), std::to_string(model.version)) << trail;
        EXPECT_EQ(shown.value("/MediaContainer/@playQueueTotalCount"), std::to_string(model.keys.size())) << trail;
        if (editedElsewhere) continue;
        // The kit against the server.
        std::vector<std::string> kitIDs;
        for (auto& entry : queue_->allObjects()) kitIDs.push_back(entry->playQueueItemID().value_or("?"));
        EXPECT_EQ(joined(kitIDs), joined(windowIDs)) << trail;
        EXPECT_EQ(keyOf(queue_->currentObject()), model.current) << trail;
        EXPECT_EQ(queue_->totalCount(), int64_t(model.keys.size())) << trail;
        EXPECT_EQ(queue_->shuffle(), shown.value("/MediaContainer/@playQueueShuffled") == "1") << trail;
        EXPECT_EQ(queue_->repeat(), repeatAll ? VNKPlayQueueRepeatModeAll : VNKPlayQueueRepeatModeNone) << trail;
        if (!playedSinceAnswer) {
            EXPECT_EQ(std::to_string(queue_->version()), std::to_string(model.version)) << trail;
            EXPECT_EQ(queue_->lastAddedItemIden().value_or(""), serverLastAdded) << trail;
            EXPECT_EQ(queue_->canShuffle(), model.lastAdded.empty()) << trail;
            // The up-next list runs from the first entry held through the last one added.
            const auto held = keysOf(queue_->allObjects());
            const size_t last = size_t(std::find(held.begin(), held.end(), model.lastAdded) - held.begin());
            EXPECT_EQ(queue_->upNextContent().size(), model.lastAdded.empty() ? 0 : std::min(last + 1, held.size())) << trail;
        }
        // Next and previous follow the order, wrapping only with repeat all (an unwrapped window of
        // part of the queue wraps to its own ends).
        if (HasFailure()) break;
        if (repeatAll && !wrapped && queue_->totalCount() > int64_t(kitIDs.size())) continue;
        const size_t i = model.at(model.current);
        const size_t n = model.keys.size();
        const std::string next = i + 1 < n ? model.keys[i + 1] : (repeatAll ? model.keys.front() : "");
        const std::string previous = i > 0 ? model.keys[i - 1] : (repeatAll ? model.keys.back() : "");
        EXPECT_EQ(keyOf(queue_->nextObject()), next) << trail;
        EXPECT_EQ(keyOf(queue_->previousObject()), previous) << trail;
        if (HasFailure()) break;
    }
}

// The same kinds of steps on a queue built on the device from the same films, as when they play
// offline: the kit's queue against the rules, after every step.
TEST_P(PlayQueueSequences, AQueueBuiltOnTheDeviceFollowsTheSameRules) {
    auto section = list("/library/sections/" + std::to_string(filmSection(GetParam()).sectionID) + "/all");
    ASSERT_TRUE(section);
    auto films = section->childrenOfKind<VNKMetadata>();
    ASSERT_EQ(films.size(), size_t(GetParam()));
    queue_ = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, uris_);
    queue_->populateVirtuallyWithContainerMetadata(section, films[films.size() / 3]);
    ASSERT_TRUE(queue_->currentObject());

    QueueModel model;
    model.device = true;
    model.keys = keysOf(queue_->allObjects());
    model.current = keyOf(queue_->currentObject());
    ASSERT_EQ(model.current, films[films.size() / 3]->ratingKey.value_or(""));
    bool repeatAll = false;

    const unsigned seed = seedToRun();
    std::mt19937 random(seed);
    std::string trail = "seed " + std::to_string(seed);
    auto done = [](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr&) {};
    for (int step = 0; step < 300; ++step) {
        auto entries = queue_->allObjects();
        ASSERT_FALSE(entries.empty()) << trail;
        auto picked = entries[random() % entries.size()];
        const std::string key = keyOf(picked);
        const int kind = int(random() % 17);
        std::string op;
        if (kind < 3) {
            auto after = entries[random() % entries.size()];
            op = "move " + key + " after " + keyOf(after);
            queue_->moveAfterCompletionHandler(picked, after, done);
            model.move(key, keyOf(after));
        } else if (kind < 5) {
            // A device queue keeps a removed playing item current (left as it is).
            if (entries.size() < 4 || key == model.current) continue;
            op = "remove " + key;
            queue_->removeCompletionHandler(picked, done);
            model.remove(key);
        } else if (kind < 9) {
            std::vector<VNKMetadataPtr> missing;
            for (auto& film : films)
                if (!model.has(film->ratingKey.value_or(""))) missing.push_back(film);
            if (missing.empty()) continue;
            auto film = missing[random() % missing.size()];
            const bool playNext = random() % 2 == 0;
            op = std::string(playNext ? "play next " : "add ") + film->ratingKey.value_or("?");
            queue_->addPlayNextCompletionHandler(film, playNext, done);
            model.add(film->ratingKey.value_or(""), playNext);
        } else if (kind < 11) {
            if (!queue_->canShuffle()) continue;
            op = queue_->shuffle() ? "unshuffle" : "shuffle";
            queue_->setShuffleWithCompletionHandler(!queue_->shuffle(), done);
            // Shuffled, the playing item leads every other one, each once; unshuffled, the order
            // is the one the queue had before (no edits since: the first add closes shuffling).
            auto now = keysOf(queue_->allObjects());
            auto sorted = now, before = model.keys;
            std::sort(sorted.begin(), sorted.end());
            std::sort(before.begin(), before.end());
            EXPECT_EQ(sorted, before) << trail;
            if (queue_->shuffle()) {
                EXPECT_EQ(now.front(), model.current) << trail;
            }
            model.keys = now;
        } else if (kind < 12) {
            repeatAll = !repeatAll;
            op = repeatAll ? "repeat all" : "repeat off";
            queue_->setRepeat(repeatAll ? VNKPlayQueueRepeatModeAll : VNKPlayQueueRepeatModeNone);
        } else if (kind == 16) {
            if (random() % 3 != 0) continue;
            op = "clear";
            queue_->clearWithCompletionHandler(done);
            model.clear();
        } else {
            auto target = kind < 14 ? picked : (kind == 14 ? queue_->nextObject() : queue_->previousObject());
            if (!target || target == queue_->currentObject()) continue;
            op = "play " + keyOf(target);
            queue_->setCurrentObjectWithCompletionHandler(target, done);
            model.play(keyOf(target));
        }
        trail += "\n  " + std::to_string(step) + ": " + op;

        EXPECT_EQ(joined(keysOf(queue_->allObjects())), joined(model.keys)) << trail;
        EXPECT_EQ(keyOf(queue_->currentObject()), model.current) << trail;
        EXPECT_EQ(queue_->totalCount(), int64_t(model.keys.size())) << trail;
        EXPECT_EQ(queue_->canShuffle(), model.lastAdded.empty()) << trail;
        const size_t i = model.at(model.current);
        const size_t n = model.keys.size();
        const std::string next = i + 1 < n ? model.keys[i + 1] : (repeatAll ? model.keys.front() : "");
        const std::string previous = i > 0 ? model.keys[i - 1] : (repeatAll ? model.keys.back() : "");
        EXPECT_EQ(keyOf(queue_->nextObject()), next) << trail;
        EXPECT_EQ(keyOf(queue_->previousObject()), previous) << trail;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Films, PlayQueueSequences, testing::Values(14, 60));

}  // namespace
}  // namespace vorn::test
