// The kit's view of a queue the real embedded server keeps, after every answer of a seeded
// random run of moves, removals, shuffles and playing-entry changes: the entries, the playing
// one, the version and the count are what the server itself shows of the queue right then. And
// single edits whose answer must move the playing entry.

#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/LibraryServer.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <random>

namespace vorn::test {
namespace {

std::string attributeList(const std::string& body, const std::string& name) {
    const std::string opening = " " + name + "=\"";
    std::string values;
    for (std::size_t at = body.find(opening); at != std::string::npos; at = body.find(opening, at + 1)) {
        const std::size_t from = at + opening.size();
        values += (values.empty() ? "" : ",") + body.substr(from, body.find('"', from) - from);
    }
    return values;
}

class ServerQueueSequences : public ServerTest {
protected:
    // The real embedded server with a section of films, known to the kit as its active server.
    void startServer(int films) {
        LibraryFixtureOptions options;
        options.items = films;
        library = std::make_unique<LibraryServer>(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), options);
        ASSERT_TRUE(library->waitUntilStarted());
        const std::string identifier = XmlAnswer(library->get("/").body).value("/MediaContainer/@machineIdentifier");
        uuid = querySql(library->fixture().file(), "select uuid from library_sections where id=1");
        sources_->tokens[identifier] = "server-token-1";
        device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "This device", VNKDeviceKind::Server, VNKDeviceType::Standard));
        server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(server);
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", library->port()));
        servers_.push_back(server);
        auto activation = activate(server);
        ASSERT_FALSE(activation) << activation->description();
    }
    void TearDown() override {
        queue.reset();
        servers_.clear();
        device.reset();
        server.reset();
        EXPECT_TRUE(drainMainQueue());
        ServerTest::TearDown();
    }
    platform::ErrorPtr waitFor(const std::function<VNKPlayQueueTaskPtr(VNKPlayQueueCompletion)>& call) {
        int calls = 0;
        platform::ErrorPtr result;
        call([&](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& error) {
            ++calls;
            result = error;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
        return result;
    }
    // The queue of every film of the section, made by the server.
    platform::ErrorPtr loadFilmSection() {
        platform::foundation::Dictionary parameters;
        parameters.setObjectForKey(platform::foundation::Value("video"), "type");
        parameters.setObjectForKey(platform::foundation::Value("library://" + uuid + "/directory/%2Flibrary%2Fsections%2F1%2Fall"), "uri");
        return waitFor([&](auto done) { return queue->loadWithContentSourceParameters(server->defaultContentSource(), parameters, done); });
    }
    // The player's timeline tells the server which entry plays, as it does once the entry plays.
    void reportPlaying(const VNKPlayQueueMetadata& entry) {
        const std::string key = entry.ratingKey.value_or("");
        const LibraryReply reported =
            library->get("/:/timeline?state=playing&time=0&duration=60000&playQueueItemID=" + entry.playQueueItemID().value_or("?") +
                             "&ratingKey=" + key + "&key=%2Flibrary%2Fmetadata%2F" + key,
                         {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: kit"});
        EXPECT_EQ(reported.status, 200);
    }

    std::unique_ptr<LibraryServer> library;
    std::string uuid;
    std::shared_ptr<VNKDeviceBase> device;
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
};

TEST_F(ServerQueueSequences, TheKitsViewMatchesTheServerAfterEveryAnswer) {
    startServer(30);
    if (HasFatalFailure()) return;
    auto created = loadFilmSection();
    ASSERT_FALSE(created) << created->description();
    ASSERT_TRUE(queue->iden());
    const std::string path = "/playQueues/" + *queue->iden();

    std::mt19937 random(31);
    std::string trail;
    for (int step = 0; step < 120; ++step) {
        auto entries = queue->allObjects();
        ASSERT_FALSE(entries.empty()) << trail;
        auto picked = entries[random() % entries.size()];
        const int kind = static_cast<int>(random() % 10);
        platform::ErrorPtr error;
        std::string op;
        // The entry the kit's last request centred its window on; edits are answered around the
        // server's selected entry.
        std::string centre;
        if (kind < 4) {
            auto after = random() % 6 == 0 ? nullptr : entries[random() % entries.size()];
            op = "move " + picked->playQueueItemID().value_or("?") + " after " + (after ? after->playQueueItemID().value_or("?") : "front");
            error = waitFor([&](auto done) { return queue->moveAfterCompletionHandler(picked, after, done); });
        } else if (kind < 6) {
            if (picked == queue->currentObject() || entries.size() < 5) continue;
            op = "remove " + picked->playQueueItemID().value_or("?");
            error = waitFor([&](auto done) { return queue->removeCompletionHandler(picked, done); });
        } else if (kind < 8) {
            op = queue->shuffle() ? "unshuffle" : "shuffle";
            error = waitFor([&](auto done) { return queue->setShuffleWithCompletionHandler(!queue->shuffle(), done); });
        } else {
            if (picked == queue->currentObject()) continue;
            op = "play " + picked->playQueueItemID().value_or("?");
            centre = "&center=" + picked->playQueueItemID().value_or("?");
            error = waitFor([&](auto done) { return queue->setCurrentObjectWithCompletionHandler(picked, done); });
            reportPlaying(*picked);
            ASSERT_FALSE(HasFailure()) << trail;
        }
        trail += "\n  " + std::to_string(step) + ": " + op;
        ASSERT_FALSE(error) << error->description() << trail;
        ASSERT_TRUE(queue->currentObject()) << trail;
        const std::string current = queue->currentObject()->playQueueItemID().value_or("?");
        // The server's own account of the queue, around the same entry.
        const LibraryReply shown =
            library->get(path + "?window=20" + centre, {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: any"});
        ASSERT_EQ(shown.status, 200) << trail;
        std::string kitRows;
        for (auto& entry : queue->allObjects()) kitRows += (kitRows.empty() ? "" : ",") + entry->playQueueItemID().value_or("?");
        EXPECT_EQ(kitRows, attributeList(shown.body, "playQueueItemID")) << trail;
        EXPECT_EQ(std::to_string(queue->version()), attributeList(shown.body, "playQueueVersion")) << trail;
        EXPECT_EQ(std::to_string(queue->totalCount()), attributeList(shown.body, "playQueueTotalCount")) << trail;
        EXPECT_EQ(queue->shuffle(), attributeList(shown.body, "playQueueShuffled") == "1") << trail;
        EXPECT_EQ(current, attributeList(shown.body, "playQueueSelectedItemID")) << trail;
        if (HasFailure()) break;
    }
}

// Removing the entry that plays: the server plays on from the entry after it, and so does the
// kit, with that entry current and the window around it.
TEST_F(ServerQueueSequences, RemovingTheEntryThatPlaysMakesTheNextOneCurrent) {
    startServer(60);
    if (HasFatalFailure()) return;
    auto created = loadFilmSection();
    ASSERT_FALSE(created) << created->description();
    auto playing = queue->allObjects().at(10);
    ASSERT_FALSE(waitFor([&](auto done) { return queue->setCurrentObjectWithCompletionHandler(playing, done); }));
    reportPlaying(*playing);
    const auto following = queue->allObjects().at(11)->playQueueItemID();

    auto removed = waitFor([&](auto done) { return queue->removeCompletionHandler(playing, done); });
    ASSERT_FALSE(removed) << removed->description();
    EXPECT_EQ(queue->indexOfMetadataWithPlayQueueItemID(playing->playQueueItemID().value_or("")), platform::NotFound);
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), following);
    EXPECT_TRUE(queue->hasNextObject());
    EXPECT_TRUE(queue->strategy()->hasNextPage());
    const LibraryReply shown = library->get("/playQueues/" + queue->iden().value_or("?") + "?window=20",
                                            {"X-Vorn-Token: server-token-1", "X-Vorn-Client-Identifier: any"});
    EXPECT_EQ(following.value_or(""), attributeList(shown.body, "playQueueSelectedItemID"));
}

}  // namespace
}  // namespace vorn::test
