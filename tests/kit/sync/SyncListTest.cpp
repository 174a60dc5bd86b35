// Sync items as the account service writes them, and the device's sync list against a loopback
// account service and media server.
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kit/accounts/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

using platform::ErrorPtr;
using platform::foundation::Value;
using namespace vorn::test;

namespace {

VNKSyncItemPtr itemFromXML(const std::string& xml) { return VNKModel::modelWithXMLString<VNKSyncItem>(xml); }

std::string itemXML(int64_t iden, const std::string& server = "server-1", const std::string& extra = "") {
    return "<SyncItem id=\"" + std::to_string(iden) + "\" version=\"2\" title=\"Item " + std::to_string(iden) +
           "\" metadataType=\"movie\" " + extra + "><Location uri=\"library://abc/item/%2Flibrary%2Fmetadata%2F" + std::to_string(iden) +
           "\"/><Server machineIdentifier=\"" + server + "\"/><Status itemsCount=\"3\"/></SyncItem>";
}

}  // namespace

TEST(SyncItems, ReadFromTheAccountServicesXML) {
    struct Case {
        std::string attributes;
        int64_t contentType;
    };
    for (const auto& c : std::vector<Case>{{"metadataType=\"track\"", 2},
                                           {"metadataType=\"photo\"", 3},
                                           {"metadataType=\"playlist\"", 0},
                                           {"metadataType=\"track\" contentType=\"video\"", 1}}) {
        auto item =
            itemFromXML("<SyncItem id=\"4\" " + c.attributes + " scope=\"kept\"><MediaSettings videoQuality=\"5\"/><Bogus/></SyncItem>");
        ASSERT_TRUE(item) << c.attributes;
        EXPECT_EQ(item->contentType, c.contentType) << c.attributes;
        // Without "musicBitrate" the audio stays unconverted, and no bit rate is sent.
        EXPECT_EQ(item->mediaSettings->audioBitrate, VNKSyncItemOriginalAudioBitrate);
        EXPECT_EQ(item->parameters().count("SyncItem[MediaSettings][musicBitrate]"), 0u);
        EXPECT_EQ(item->numberOfChildren(), 0u);
        // What the item does not map is written back.
        EXPECT_NE(item->XMLString().find("scope=\"kept\""), std::string::npos);
    }
    auto read = itemFromXML(itemXML(7, "server-1", "rootTitle=\"Movies\""));
    auto again = itemFromXML(read->XMLString());
    EXPECT_EQ(again->iden, 7);
    EXPECT_EQ(again->server->machineIdentifier, "server-1");
    EXPECT_EQ(again->status->itemsCount, 3);
    EXPECT_EQ(again->rootTitle, "Movies");
}

// The list on disk is the items' XML: each item must read back as it was, a bit rate of 0
// included, which an element without one would turn into unconverted audio.
TEST(SyncItems, AnItemWrittenAsItsXMLReadsBackWithItsAudioBitRate) {
    for (const auto& [attribute, bitrate] : std::vector<std::pair<std::string, int64_t>>{
             {" musicBitrate=\"0\"", 0}, {" musicBitrate=\"320\"", 320}, {"", VNKSyncItemOriginalAudioBitrate}}) {
        auto read = itemFromXML("<SyncItem id=\"4\"><MediaSettings videoQuality=\"5\"" + attribute + "/></SyncItem>");
        ASSERT_TRUE(read) << attribute;
        ASSERT_EQ(read->mediaSettings->audioBitrate, bitrate) << attribute;
        auto again = itemFromXML(read->XMLString());
        ASSERT_TRUE(again) << attribute;
        EXPECT_EQ(again->mediaSettings->audioBitrate, bitrate) << read->XMLString();
        EXPECT_EQ(again->mediaSettings->videoQuality, 5) << attribute;
        EXPECT_EQ(again->parameters(), read->parameters()) << attribute;
    }
    // A new item's settings start at 0 and keep it through the list on disk.
    auto made = vn::make<VNKSyncItem>();
    EXPECT_EQ(itemFromXML(made->XMLString())->mediaSettings->audioBitrate, 0);
}

TEST(SyncItems, FormFields) {
    auto item = vn::make<VNKSyncItem>();
    item->title = "Film";
    item->contentType = 1;
    item->metadataType = 1;
    item->mediaSettings->audioBoost = 100;
    item->mediaSettings->audioBitrate = 320;
    auto fields = item->parameters();
    EXPECT_EQ(fields["SyncItem[Policy][scope]"], "all");
    EXPECT_EQ(fields["SyncItem[Policy][value]"], "0");
    EXPECT_EQ(fields["SyncItem[MediaSettings][audioBoost]"], "100");
    EXPECT_EQ(fields["SyncItem[MediaSettings][musicBitrate]"], "320");
    EXPECT_EQ(fields["SyncItem[contentType]"], "video");
    EXPECT_EQ(fields["SyncItem[metadataType]"], "movie");
    EXPECT_EQ(fields.count("SyncItem[version]"), 0u);
    EXPECT_EQ(fields.count("SyncItem[Location][uri]"), 0u);
    EXPECT_EQ(fields.count("SyncItem[rootTitle]"), 0u);
    item->setLimit(25);
    item->version = 3;
    fields = item->parameters();
    EXPECT_EQ(fields["SyncItem[Policy][scope]"], "count");
    EXPECT_EQ(fields["SyncItem[Policy][value]"], "25");
    EXPECT_EQ(fields["SyncItem[version]"], "3");
}

TEST(SyncItems, KindsAndEquality) {
    struct Case {
        std::string uri;
        bool directory;
        bool metadata;
    };
    for (const auto& c : std::vector<Case>{{"playlist:///abc", true, false},
                                           {"library://uuid/directory/%2Flibrary%2Fsections%2F1%2Fall", true, false},
                                           {"library://uuid/item/%2Flibrary%2Fmetadata%2F12", false, true}}) {
        auto item = vn::make<VNKSyncItem>();
        item->location->uri = c.uri;
        EXPECT_EQ(item->isDirectoryItem(), c.directory) << c.uri;
        EXPECT_EQ(item->isMetadataItem(), c.metadata) << c.uri;
    }
    auto a = itemFromXML(itemXML(7));
    auto b = itemFromXML(itemXML(7));
    b->title = "Other";
    b->mediaSettings->videoQuality = 9;
    EXPECT_TRUE(a->isEqualToSyncItem(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualToSyncItem(*itemFromXML(itemXML(8))));
}

class RecordingDelegate : public VNKSyncListManagerDelegate {
public:
    void syncListManagerDidRefreshSyncList(VNKSyncListManager&) override { ++refreshes; }
    std::atomic<int> refreshes{0};
};

namespace {
struct ListService;
}  // namespace

class SyncListManagerTest : public CloudTest {
protected:
    SyncListManagerTest() {
        makeCloud();
        sources_->tokens["server-1"] = "server-token-1";
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Sync"), VNKStorageScopeAllUsers, center);
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), false));
        manager = makeManager();
    }
    ~SyncListManagerTest() override { manager.reset(); }

    std::shared_ptr<VNKSyncListManager> makeManager() {
        auto made = VNKSyncListManager::initWithCloud(
            cloud_, "client-1",
            [this](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
                return identifier == "server-1" ? server : nullptr;
            },
            storage, center);
        made->setDelegate(delegate);
        return made;
    }
    void activateServer() {
        std::atomic<bool> done{false};
        server->whenActivationComplete([&](const ErrorPtr&) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done.load() && server->state() == VNKDeviceState::Online; }));
    }
    static size_t countOf(const FakeService& service, const std::string& path) {
        size_t n = 0;
        for (const auto& request : service.requests()) n += request.path == path;
        return n;
    }
    // Three items listed and refreshed once, then a second refresh whose list the service holds
    // back until the change a test makes next is on its way.
    void startARefreshThatCrossesTheNextChange(const std::shared_ptr<ListService>& service, std::atomic<bool>& refreshed);
    std::vector<RecordedRequest> requestsTo(const std::string& method) const {
        std::vector<RecordedRequest> out;
        for (auto& r : accounts_->requests())
            if (r.method == method && r.path.rfind("/devices/client-1/sync_items", 0) == 0) out.push_back(r);
        return out;
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNKSyncListManager> manager;
};

TEST_F(SyncListManagerTest, ARefreshFillsTheListTheDiskCopyAndTheServerItems) {
    accounts_->serveSyncItems("client-1", {itemXML(11), itemXML(12, "server-unknown")});
    media.scriptSyncStatus("client-1", "<SyncItem id=\"11\"><Status itemsCount=\"3\" itemsDownloadedCount=\"1\"/></SyncItem>");
    activateServer();
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    ASSERT_EQ(manager->numberOfItems(), 2u);
    EXPECT_EQ(manager->allItems()[1]->iden, 12);
    EXPECT_EQ(delegate->refreshes.load(), 1);
    auto serverItem = manager->serverItemForCloudItem(*manager->allItems()[0]);
    ASSERT_TRUE(serverItem);
    EXPECT_EQ(serverItem->status->itemsDownloadedCount, 1);
    EXPECT_EQ(serverItem->server->machineIdentifier, "server-1");
    EXPECT_EQ(countOf(media, "/sync/client-1/status"), 1u);
    // The copy on disk is what a new manager starts with.
    auto restarted = makeManager();
    ASSERT_EQ(restarted->numberOfItems(), 2u);
    EXPECT_EQ(restarted->allItems()[0]->title, "Item 11");
    EXPECT_EQ(restarted->allItems()[0]->status->itemsCount, 3);
}

TEST_F(SyncListManagerTest, AnEmptyListAndAServerWithoutConnection) {
    accounts_->serveSyncItems("client-1", {itemXML(11)});
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    EXPECT_EQ(countOf(media, "/sync/client-1/status"), 0u);
    accounts_->serveSyncItems("client-1", {});
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    EXPECT_EQ(manager->numberOfItems(), 0u);
    EXPECT_EQ(makeManager()->numberOfItems(), 0u);
    EXPECT_EQ(delegate->refreshes.load(), 2);
}

// A server whose connection has just become active (back after a stop or a network change) is
// asked for its items at once: its state, which follows the connection a moment later, must not
// make the list forget what the server holds.
TEST_F(SyncListManagerTest, AServerWhoseConnectionJustBecameActiveIsAskedForItsItems) {
    accounts_->serveSyncItems("client-1", {itemXML(11)});
    media.scriptSyncStatus("client-1", "<SyncItem id=\"11\"><Status itemsCount=\"3\" itemsDownloadedCount=\"1\"/></SyncItem>");
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    // The state's catching up waits for a clock that does not move here.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    std::atomic<bool> active{false};
    server->whenActivationComplete([&](const ErrorPtr& error) { active = !error; });
    ASSERT_TRUE(pumpUntil([&] { return active.load(); }));
    ASSERT_NE(server->state(), VNKDeviceState::Online);
    std::atomic<bool> finished{false};
    manager->refreshServerItemsForServer(server, [&](bool, ErrorPtr) { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    EXPECT_EQ(countOf(media, "/sync/client-1/status"), 1u);
    auto serverItem = manager->serverItemForCloudItem(*manager->allItems()[0]);
    ASSERT_TRUE(serverItem);
    EXPECT_EQ(serverItem->status->itemsDownloadedCount, 1);
}

TEST_F(SyncListManagerTest, TwoQuickRefreshesRunBothHandlersOnceAfterTheSecond) {
    accounts_->serveSyncItems("client-1", {itemXML(11)});
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(200, "<SyncList>" + itemXML(11) + "</SyncList>", "text/xml", {}, 0.3));
    std::atomic<int> first{0}, second{0};
    manager->refreshWithCompletionHandler([&](ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        ++first;
    });
    manager->refreshWithCompletionHandler([&](ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        ++second;
    });
    ASSERT_TRUE(pumpUntil([&] { return first.load() + second.load() == 2; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(delegate->refreshes.load(), 1);
}

TEST_F(SyncListManagerTest, AnEndedRefreshHoldsNoRequest) {
    accounts_->serveSyncItems("client-1", {itemXML(11)});
    media.scriptSyncStatus("client-1", "<SyncItem id=\"11\"/>");
    activateServer();
    // An answer may reach the main thread before the list's queue has noted its request: the
    // ended request must not stay behind either way.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
        EXPECT_TRUE(manager->currentTasks().empty()) << "after refresh " << i;
        // The sync engine reads a server's status from a queue of its own.
        std::atomic<int> ended{0};
        std::atomic<bool> issued{false};
        platform::dispatch::DispatchQueue::global()->async([&] {
            manager->refreshServerItemsForServer(server, [&](bool, ErrorPtr) { ++ended; });
            issued = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return ended.load() == 1 && issued.load(); }));
        EXPECT_TRUE(manager->currentTasks().empty()) << "after the status read " << i;
    }
    EXPECT_EQ(countOf(media, "/sync/client-1/status"), 6u);
}

TEST_F(SyncListManagerTest, AnswersThatEndARefreshWithAnError) {
    accounts_->serveSyncItems("client-1", {itemXML(11)});
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    // An answer that is no sync list ends the wait with the list unchanged.
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml"));
    auto unreadable = run([&](auto done) { manager->refreshWithCompletionHandler(done); });
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->domain(), "Sync");
    EXPECT_EQ(unreadable->code(), 1);
    EXPECT_EQ(manager->numberOfItems(), 1u);
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(500, ""));
    EXPECT_TRUE(run([&](auto done) { manager->refreshWithCompletionHandler(done); }));
    EXPECT_EQ(manager->numberOfItems(), 1u);
    EXPECT_EQ(delegate->refreshes.load(), 1);
}

TEST_F(SyncListManagerTest, AddingPostsTheFormFieldsAndTakesTheIdentifierBack) {
    accounts_->serveSyncItems("client-1", {});
    auto item = vn::make<VNKSyncItem>();
    item->title = "Film";
    item->location->uri = "library://uuid/item/%2Flibrary%2Fmetadata%2F5";
    item->server->machineIdentifier = "server-1";
    std::vector<std::string> seen;
    std::vector<std::shared_ptr<VNKSyncItem>> told;
    auto token = center->addObserver("", manager.get(), [&](const auto& n) {
        seen.push_back(n.name);
        told.push_back(n.userInfo.objectForKey("VNKSyncListManagerNotificationInfoKeySyncItem").template objectAs<VNKSyncItem>());
    });
    EXPECT_EQ(run([&](auto done) { manager->addItem(item, done); }), nullptr);
    EXPECT_EQ(item->iden, 1001);
    EXPECT_EQ(item->version, 1);
    ASSERT_EQ(manager->numberOfItems(), 1u);
    EXPECT_EQ(manager->allItems()[0], item);
    auto posts = requestsTo("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("SyncItem%5Btitle%5D=Film"), std::string::npos) << posts[0].body;
    EXPECT_NE(posts[0].body.find("SyncItem%5BmachineIdentifier%5D=server-1"), std::string::npos) << posts[0].body;
    EXPECT_EQ(seen,
              (std::vector<std::string>{VNKSyncListManagerWillAddSyncItemNotification, VNKSyncListManagerDidAddSyncItemNotification}));
    EXPECT_EQ(told, (std::vector<std::shared_ptr<VNKSyncItem>>{item, item})) << "screens read the item under its published key";
    EXPECT_EQ(delegate->refreshes.load(), 1);

    // Refused: in the list at once, then out again with the failure notice and a second delegate call.
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(503, ""));
    auto other = vn::make<VNKSyncItem>();
    EXPECT_TRUE(run([&](auto done) { manager->addItem(other, done); }));
    EXPECT_EQ(manager->numberOfItems(), 1u);
    EXPECT_EQ(seen.back(), VNKSyncListManagerFailedToAddSyncItemNotification);
    EXPECT_EQ(delegate->refreshes.load(), 3);
}

// A user may ask again to sync an item while the first request is on its way, or once it went
// through: the account service is asked once, the list holds the item once, and every caller
// hears how that one request ended.
TEST_F(SyncListManagerTest, AnItemAddedTwiceIsAskedForAndListedOnce) {
    const std::string list = "/devices/client-1/sync_items";
    std::atomic<bool> refusing{false};
    accounts_->scriptResponder(list, [&refusing](const RecordedRequest& request) {
        if (request.method != "POST") return ScriptedAnswer(200, "<SyncList/>");
        if (refusing) return ScriptedAnswer(503, "", "text/plain", {}, 0.3);
        return ScriptedAnswer(201, "<SyncItem id=\"1001\" version=\"1\"/>", "text/xml", {}, 0.3);
    });
    auto film = [] {
        auto item = vn::make<VNKSyncItem>();
        item->title = "Film";
        item->location->uri = "library://uuid/item/%2Flibrary%2Fmetadata%2F5";
        item->server->machineIdentifier = "server-1";
        return item;
    };
    const struct Case {
        const char* name;
        bool refused;
        // The second request is a new item of the same place rather than the listed one.
        bool secondIsACopy;
        bool secondAfterTheAnswer;
    } cases[] = {
        {"the same item again while it is on its way", false, false, false},
        {"a copy of it while it is on its way", false, true, false},
        {"the same item again once it went through", false, false, true},
        {"the same item again while a refused add is on its way", true, false, false},
    };
    for (const Case& c : cases) {
        manager->setItems({});
        refusing = c.refused;
        const size_t postsBefore = requestsTo("POST").size();
        auto item = film();
        auto second = c.secondIsACopy ? film() : item;
        std::vector<ErrorPtr> heard;
        std::atomic<int> finished{0};
        manager->addItem(item, [&](ErrorPtr error) {
            heard.push_back(error);
            ++finished;
        });
        if (c.secondAfterTheAnswer) {
            ASSERT_TRUE(pumpUntil([&] { return finished.load() == 1; })) << c.name;
        }
        manager->addItem(second, [&](ErrorPtr error) {
            heard.push_back(error);
            ++finished;
        });
        ASSERT_TRUE(pumpUntil([&] { return finished.load() == 2; })) << c.name;
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(400));
        EXPECT_EQ(requestsTo("POST").size() - postsBefore, 1u) << c.name;
        ASSERT_EQ(heard.size(), 2u) << c.name;
        for (auto& error : heard) EXPECT_EQ(error != nullptr, c.refused) << c.name;
        EXPECT_EQ(manager->numberOfItems(), c.refused ? 0u : 1u) << c.name;
        if (!c.refused) {
            EXPECT_EQ(manager->allItems()[0], item) << c.name;
            EXPECT_EQ(item->iden, 1001) << c.name;
            EXPECT_EQ(makeManager()->numberOfItems(), 1u) << c.name;
        }
    }
}

TEST_F(SyncListManagerTest, ReorderingAndRemovingEverything) {
    accounts_->serveSyncItems("client-1", {itemXML(1), itemXML(2), itemXML(3), itemXML(4)});
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    auto items = manager->allItems();
    EXPECT_EQ(run([&](auto done) { manager->moveItemAfterItem(items[2], items[0], done); }), nullptr);
    auto puts = requestsTo("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, "/devices/client-1/sync_items/order");
    EXPECT_NE((puts[0].query + puts[0].body).find("ids=1%2C3%2C2%2C4"), std::string::npos) << puts[0].query << " " << puts[0].body;
    EXPECT_EQ(run([&](auto done) { manager->moveItemAfterItem(items[3], nullptr, done); }), nullptr);
    EXPECT_EQ(manager->allItems()[0]->iden, 4);

    EXPECT_EQ(run([&](auto done) { manager->removeAllItemsWithCompletionHandlder(done); }), nullptr);
    std::vector<std::string> deleted;
    for (auto& r : requestsTo("DELETE")) deleted.push_back(r.path.substr(r.path.rfind('/') + 1));
    EXPECT_EQ(deleted, (std::vector<std::string>{"2", "3", "1", "4"}));
    EXPECT_EQ(manager->numberOfItems(), 0u);
}

// A refresh (the sync engine makes one in every run) reads the list into new item objects while a
// screen still holds the ones it showed: moving those places the listed item, once.
TEST_F(SyncListManagerTest, MovingItemsHeldFromBeforeARefreshMovesTheListedOnes) {
    accounts_->serveSyncItems("client-1", {itemXML(1), itemXML(2), itemXML(3), itemXML(4)});
    const struct Case {
        const char* name;
        size_t moved;
        std::optional<size_t> after;
        std::string ids;
    } cases[] = {
        {"the third after the first", 2, 0, "1%2C3%2C2%2C4"},
        {"the fourth to the top", 3, std::nullopt, "4%2C1%2C2%2C3"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << c.name;
        auto shown = manager->allItems();
        ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << c.name;
        const size_t before = requestsTo("PUT").size();
        EXPECT_EQ(run([&](auto done) { manager->moveItemAfterItem(shown[c.moved], c.after ? shown[*c.after] : nullptr, done); }), nullptr)
            << c.name;
        auto puts = requestsTo("PUT");
        ASSERT_EQ(puts.size(), before + 1) << c.name;
        const std::string form = puts.back().query + "&" + puts.back().body;
        const auto at = form.find("ids=");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << form;
        EXPECT_EQ(form.substr(at + 4, form.find('&', at) - at - 4), c.ids) << c.name;
        std::string listed;
        for (const auto& item : manager->allItems()) listed += (listed.empty() ? "" : "%2C") + std::to_string(item->iden);
        EXPECT_EQ(listed, c.ids) << c.name;
    }
}

// The account service may agree to a removal or a new order with an empty answer labelled XML:
// the change stands, and is not taken back as if refused.
TEST_F(SyncListManagerTest, ChangesAgreedToWithAnEmptyAnswerStand) {
    accounts_->serveSyncItems("client-1", {itemXML(1), itemXML(2), itemXML(3)});
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    accounts_->script("/devices/client-1/sync_items/order", ScriptedAnswer(200, "", "application/xml"));
    accounts_->script("/devices/client-1/sync_items/1", ScriptedAnswer(200, " \n", "text/xml"));
    auto items = manager->allItems();
    EXPECT_EQ(run([&](auto done) { manager->moveItemAfterItem(items[2], nullptr, done); }), nullptr);
    EXPECT_EQ(run([&](auto done) { manager->removeItem(items[0], done); }), nullptr);
    std::vector<int64_t> listed;
    for (const auto& item : manager->allItems()) listed.push_back(item->iden);
    EXPECT_EQ(listed, (std::vector<int64_t>{3, 2}));
}

TEST_F(SyncListManagerTest, RemovingAllStopsAtTheFirstFailure) {
    accounts_->serveSyncItems("client-1", {itemXML(1), itemXML(2), itemXML(3)});
    accounts_->scriptSyncItemStatus("client-1", 2, 500);
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    EXPECT_TRUE(run([&](auto done) { manager->removeAllItemsWithCompletionHandlder(done); }));
    std::vector<std::string> deleted;
    for (auto& r : requestsTo("DELETE")) deleted.push_back(r.path.substr(r.path.rfind('/') + 1));
    EXPECT_EQ(deleted, (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(manager->numberOfItems(), 0u);
}

// The engine rebuilds its list entries off the main thread (at the end of a run, for a new
// download) from the items of the list, while the account service's answer to an add or an update
// gives an item its identifier and version on the main thread.
TEST_F(SyncListManagerTest, EntriesAreRebuiltWhileAddedItemsTakeTheirIdentifiers) {
    accounts_->serveSyncItems("client-1", {});
    std::filesystem::copy_file(VORN_GENERATED_SEED, root + "/library.db");
    auto mapping = VNKSyncServerMappingManager::initWithStorageController(storage);
    auto client = VNKSyncClient::initWithIdentifier("client-1", VNKDatabaseManager::initWithPath(root + "/library.db"),
                                                    VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata"), mapping, storage);
    auto engine = VNKChangeStreamSyncEngine::initWithClient(client, nullptr, nullptr, center);
    VNKSyncListEntryContext context;
    context.listManager = manager;
    context.mappingManager = mapping;
    context.center = center;
    engine->setListManager(manager, context);

    std::atomic<bool> done{false};
    std::thread rebuilding([&] {
        for (int i = 0; i < 2000 && !done; ++i) engine->refreshSyncListEntries();
    });
    for (int i = 0; i < 10; ++i) {
        auto item = vn::make<VNKSyncItem>();
        item->title = "Film " + std::to_string(i);
        item->server->machineIdentifier = "server-1";
        EXPECT_EQ(run([&](auto finished) { manager->addItem(item, finished); }), nullptr);
        EXPECT_EQ(run([&](auto finished) { manager->updateItem(item, finished); }), nullptr);
    }
    done = true;
    rebuilding.join();
    EXPECT_EQ(manager->numberOfItems(), 10u);
}

// The sync engine refreshes the list at the start of every run, so a user's change may cross a
// refresh whose list the account service wrote before it took the change: that list must not undo
// the change, whichever of the two answers comes first.
TEST_F(SyncListManagerTest, AChangeCrossingARefreshIsNotUndoneByIt) {
    const std::string list = "/devices/client-1/sync_items";
    struct Service {
        std::mutex mutex;
        std::vector<std::pair<int64_t, std::string>> items;
    };
    auto service = std::make_shared<Service>();
    service->items = {{11, itemXML(11)}, {12, itemXML(12)}};
    accounts_->scriptResponder(list, [service](const RecordedRequest& request) {
        std::lock_guard lock(service->mutex);
        if (request.method == "POST") {
            service->items.emplace_back(1001, itemXML(1001));
            // Answered once the refresh's list has come.
            return ScriptedAnswer(201, "<SyncItem id=\"1001\" version=\"1\"/>", "text/xml", {}, 0.5);
        }
        std::string body = "<SyncList>";
        for (auto& [iden, xml] : service->items) body += xml;
        return ScriptedAnswer(200, body + "</SyncList>");
    });
    accounts_->scriptResponder(list + "/11", [service](const RecordedRequest&) {
        std::lock_guard lock(service->mutex);
        service->items.erase(service->items.begin());
        return ScriptedAnswer(200, "");
    });
    auto refreshesSent = [&] {
        size_t n = 0;
        for (auto& r : requestsTo("GET")) n += r.path == list;
        return n;
    };
    auto listed = [](const std::vector<VNKSyncItemPtr>& items) {
        std::vector<std::string> titles;
        for (auto& item : items) titles.push_back(item->title.value_or(""));
        return titles;
    };
    ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);

    for (const bool adding : {true, false}) {
        const char* name = adding ? "an add" : "a removal";
        accounts_->holdAnswers(list);
        std::atomic<int> finished{0};
        const size_t sent = refreshesSent();
        manager->refreshWithCompletionHandler([&](ErrorPtr) { ++finished; });
        ASSERT_TRUE(pumpUntil([&] { return refreshesSent() > sent; })) << name;
        if (adding) {
            auto item = vn::make<VNKSyncItem>();
            item->title = "Item 1001";
            item->location->uri = "library://abc/item/%2Flibrary%2Fmetadata%2F1001";
            item->server->machineIdentifier = "server-1";
            manager->addItem(item, [&](ErrorPtr error) {
                EXPECT_EQ(error, nullptr);
                ++finished;
            });
            ASSERT_TRUE(pumpUntil([&] { return requestsTo("POST").size() == 1; }));
        } else {
            manager->removeItem(manager->allItems()[0], [&](ErrorPtr error) {
                EXPECT_EQ(error, nullptr);
                ++finished;
            });
            ASSERT_TRUE(pumpUntil([&] { return finished.load() == 1; })) << name;
        }
        accounts_->releaseAnswers(list);
        ASSERT_TRUE(pumpUntil([&] { return finished.load() == 2; })) << name;
        const auto expected =
            adding ? std::vector<std::string>{"Item 11", "Item 12", "Item 1001"} : std::vector<std::string>{"Item 12", "Item 1001"};
        EXPECT_EQ(listed(manager->allItems()), expected) << name;
        EXPECT_EQ(listed(makeManager()->allItems()), expected) << name;
        if (adding) {
            EXPECT_EQ(manager->allItems().back()->iden, 1001);
        }
    }
}

// With the network gone a change fails only when its request times out or its connection drops,
// long after the user made it, and the user may have made others meanwhile: a failure takes back
// its own change and no other, in the list and in its copy on disk.
TEST_F(SyncListManagerTest, AChangeThatFailsLateTakesBackOnlyItself) {
    const std::string list = "/devices/client-1/sync_items";
    // An item titled "Kept" is added at once; any other add loses its connection after the delay
    // its title names.
    accounts_->scriptResponder(list, [](const RecordedRequest& request) {
        if (request.method != "POST") return ScriptedAnswer(200, "<SyncList>" + itemXML(11) + itemXML(12) + "</SyncList>");
        if (request.body.find("title%5D=Kept") != std::string::npos) return ScriptedAnswer(201, "<SyncItem id=\"1001\" version=\"1\"/>");
        const double delay = request.body.find("title%5D=Late") != std::string::npos ? 0.6 : 0.2;
        return ScriptedAnswer(200, "<SyncItem/>", "text/xml", {}, delay, 0);
    });
    struct Step {
        // "remove" (item 11) or "move" (item 12 to the top), losing its connection after `delay`,
        // or the title of an item to add.
        std::string change;
        double delay;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> titles;
    } cases[] = {
        {"a removal, then an add, both lost", {{"remove", 0.2}, {"Late", 0}}, {"Item 11", "Item 12"}},
        {"two adds, both lost", {{"Early", 0}, {"Late", 0}}, {"Item 11", "Item 12"}},
        {"a removal lost after an add went through", {{"remove", 0.6}, {"Kept", 0}}, {"Item 11", "Item 12", "Kept"}},
        {"a move lost after an add went through", {{"move", 0.6}, {"Kept", 0}}, {"Item 11", "Item 12", "Kept"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << c.name;
        std::atomic<int> finished{0};
        for (const Step& step : c.steps) {
            if (step.change == "remove") {
                accounts_->script(list + "/11", ScriptedAnswer(200, "<SyncItem/>", "text/xml", {}, step.delay, 0));
                manager->removeItem(manager->allItems()[0], [&](const ErrorPtr&) { ++finished; });
                continue;
            }
            if (step.change == "move") {
                accounts_->script(list + "/order", ScriptedAnswer(200, "<SyncItem/>", "text/xml", {}, step.delay, 0));
                manager->moveItemAfterItem(manager->allItems()[1], nullptr, [&](const ErrorPtr&) { ++finished; });
                continue;
            }
            auto item = vn::make<VNKSyncItem>();
            item->title = step.change;
            item->server->machineIdentifier = "server-1";
            manager->addItem(item, [&](const ErrorPtr&) { ++finished; });
        }
        ASSERT_TRUE(pumpUntil([&] { return finished.load() == int(c.steps.size()); })) << c.name;
        for (const auto& listed : {manager->allItems(), makeManager()->allItems()}) {
            std::vector<std::string> titles;
            for (const auto& item : listed) titles.push_back(item->title.value_or(""));
            EXPECT_EQ(titles, c.titles) << c.name;
        }
    }
}

// The app may be ended at any time after an add went through: started again, it knows the
// item under the identifier the account service gave it, so that removing or moving it reaches
// that item rather than one the service never had.
TEST_F(SyncListManagerTest, AnAddedItemKeepsItsIdentifierThroughARestart) {
    accounts_->serveSyncItems("client-1", {});
    auto item = vn::make<VNKSyncItem>();
    item->title = "Film";
    item->location->uri = "library://uuid/item/%2Flibrary%2Fmetadata%2F5";
    item->server->machineIdentifier = "server-1";
    ASSERT_EQ(run([&](auto done) { manager->addItem(item, done); }), nullptr);
    manager = makeManager();
    ASSERT_EQ(manager->numberOfItems(), 1u);
    auto restored = manager->allItems()[0];
    EXPECT_EQ(restored->iden, 1001);
    EXPECT_EQ(restored->version, 1);
    EXPECT_EQ(run([&](auto done) { manager->removeItem(restored, done); }), nullptr);
    auto deletes = requestsTo("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].path, "/devices/client-1/sync_items/1001");
}

// Removing everything takes a round trip per item, and a refresh read while they are under way
// (the engine makes one in every run) brings a list from before: the items the service has let go
// stay gone from the device's list, and those it still holds come back.
TEST_F(SyncListManagerTest, ARefreshCrossingARemovalOfEverythingKeepsWhatWasRemoved) {
    const std::string list = "/devices/client-1/sync_items";
    struct Service {
        std::mutex mutex;
        std::vector<std::pair<int64_t, std::string>> items;
    };
    auto service = std::make_shared<Service>();
    accounts_->scriptResponder(list, [service](const RecordedRequest&) {
        std::lock_guard lock(service->mutex);
        std::string body = "<SyncList>";
        for (auto& [iden, xml] : service->items) body += xml;
        return ScriptedAnswer(200, body + "</SyncList>");
    });
    auto listed = [](const std::vector<VNKSyncItemPtr>& items) {
        std::vector<int64_t> idens;
        for (auto& item : items) idens.push_back(item->iden);
        return idens;
    };
    const struct Case {
        const char* name;
        int64_t refused;  // the removal the service refuses, 0 for none
        std::vector<int64_t> left;
    } cases[] = {{"all removed", 0, {}}, {"the second removal refused", 12, {11, 12}}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(service->mutex);
            service->items = {{11, itemXML(11)}, {12, itemXML(12)}, {13, itemXML(13)}};
        }
        for (int64_t iden : {11, 12, 13}) {
            accounts_->scriptResponder(list + "/" + std::to_string(iden), [service, iden, refused = c.refused](const RecordedRequest&) {
                if (iden == refused) return ScriptedAnswer(500, "");
                std::lock_guard lock(service->mutex);
                std::erase_if(service->items, [&](const auto& item) { return item.first == iden; });
                return ScriptedAnswer(200, "");
            });
        }
        ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << c.name;
        ASSERT_EQ(manager->numberOfItems(), 3u) << c.name;

        accounts_->holdAnswers(list);
        const size_t sent = accounts_->requestCount();
        std::atomic<bool> refreshed{false};
        manager->refreshWithCompletionHandler([&](ErrorPtr) { refreshed = true; });
        ASSERT_TRUE(pumpUntil([&] { return accounts_->requestCount() > sent; })) << c.name;
        const ErrorPtr removal = run([&](auto done) { manager->removeAllItemsWithCompletionHandlder(done); });
        EXPECT_EQ(removal != nullptr, c.refused != 0) << c.name;
        accounts_->releaseAnswers(list);
        ASSERT_TRUE(pumpUntil([&] { return refreshed.load(); })) << c.name;
        EXPECT_EQ(listed(manager->allItems()), c.left) << c.name;
        EXPECT_EQ(listed(makeManager()->allItems()), c.left) << c.name << ": the copy on disk";
    }
}

namespace {

std::string formDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> formOf(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        auto pair = text.substr(at, end - at);
        auto equals = pair.find('=');
        if (!pair.empty())
            fields[formDecoded(pair.substr(0, equals))] = equals == std::string::npos ? "" : formDecoded(pair.substr(equals + 1));
        at = end + 1;
    }
    return fields;
}

// One listed item as the device, the account service and the model each hold it: what the
// user chose and the count the service reports.
struct ListedItem {
    int64_t iden = 0;
    std::string uri;
    int64_t quality = 0;
    int64_t limit = 0;
    bool unwatched = false;
    int64_t itemsCount = 0;
    bool operator==(const ListedItem&) const = default;
};

std::string describe(const std::vector<ListedItem>& items) {
    std::string out = "[";
    for (auto& item : items)
        out += " " + std::to_string(item.iden) + ":" + item.uri.substr(item.uri.rfind('F') + 1) + "/q" + std::to_string(item.quality) +
               "/l" + std::to_string(item.limit) + (item.unwatched ? "/u" : "") + "/c" + std::to_string(item.itemsCount);
    return out + " ]";
}

ListedItem listedOf(const VNKSyncItem& item) {
    return {item.iden,          item.location->uri.value_or(""), item.mediaSettings->videoQuality, item.limit(),
            item.isUnwatched(), item.status->itemsCount};
}

// A loopback account service that keeps this device's sync list the way its routes say, and can
// be made unreachable: every request then loses its connection before an answer.
struct ListService {
    std::mutex mutex;
    std::vector<ListedItem> items;
    std::map<int64_t, int64_t> versions;
    int64_t nextID = 1001;
    bool down = false;
    // The next list read is written at once and answered late, so that changes cross it.
    bool slowNextList = false;

    std::string xmlOf(const ListedItem& item) {
        return "<SyncItem id=\"" + std::to_string(item.iden) + "\" version=\"" + std::to_string(versions[item.iden]) +
               "\" title=\"Item\" metadataType=\"movie\"><Location uri=\"" + item.uri +
               "\"/><Server machineIdentifier=\"server-1\"/><MediaSettings videoQuality=\"" + std::to_string(item.quality) +
               "\"/><Policy scope=\"" + (item.limit ? "count" : "all") + "\" value=\"" + std::to_string(item.limit) + "\" unwatched=\"" +
               (item.unwatched ? "1" : "0") + "\"/><Status itemsCount=\"" + std::to_string(item.itemsCount) + "\"/></SyncItem>";
    }
    static void settingsFrom(const std::map<std::string, std::string>& form, ListedItem& item) {
        auto number = [&](const std::string& key, int64_t fallback) {
            auto found = form.find(key);
            return found == form.end() ? fallback : std::stoll(found->second);
        };
        item.quality = number("SyncItem[MediaSettings][videoQuality]", item.quality);
        item.limit = number("SyncItem[Policy][value]", item.limit);
        item.unwatched = number("SyncItem[Policy][unwatched]", item.unwatched) != 0;
    }
    std::vector<ListedItem>::iterator find(int64_t iden) {
        return std::find_if(items.begin(), items.end(), [&](const ListedItem& each) { return each.iden == iden; });
    }
    int64_t add(ListedItem item) {
        item.iden = nextID++;
        versions[item.iden] = 1;
        items.push_back(item);
        return item.iden;
    }

    static ScriptedAnswer lost() { return ScriptedAnswer(200, "<SyncItem/>", "text/xml", {}, 0, 0); }

    ScriptedAnswer answerList(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (down) return lost();
        if (request.method == "POST") {
            auto form = formOf(request.body);
            ListedItem item;
            item.uri = form["SyncItem[Location][uri]"];
            settingsFrom(form, item);
            auto iden = add(item);
            return ScriptedAnswer(201, xmlOf(*find(iden)));
        }
        std::string body = "<SyncList size=\"" + std::to_string(items.size()) + "\">";
        for (auto& item : items) body += xmlOf(item);
        const double delay = std::exchange(slowNextList, false) ? 0.4 : 0;
        return ScriptedAnswer(200, body + "</SyncList>", "text/xml", {}, delay);
    }
    ScriptedAnswer answerItem(int64_t iden, const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (down) return lost();
        auto found = find(iden);
        if (request.method == "DELETE") {
            // Already gone (another device removed it) is as good as removed.
            if (found != items.end()) items.erase(found);
            return ScriptedAnswer(200, "");
        }
        if (found == items.end()) return ScriptedAnswer(404, "");
        settingsFrom(formOf(request.query), *found);
        ++versions[iden];
        return ScriptedAnswer(200, xmlOf(*found));
    }
    ScriptedAnswer answerOrder(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (down) return lost();
        auto ids = formOf(request.query + "&" + request.body)["ids"];
        std::vector<ListedItem> ordered;
        for (size_t at = 0; at < ids.size();) {
            size_t end = ids.find(',', at);
            if (end == std::string::npos) end = ids.size();
            auto found = find(std::stoll(ids.substr(at, end - at)));
            if (found != items.end()) {
                ordered.push_back(*found);
                items.erase(found);
            }
            at = end + 1;
        }
        ordered.insert(ordered.end(), items.begin(), items.end());
        items = ordered;
        return ScriptedAnswer(200, "");
    }
};

// The service's routes, with identifiers for `adds` items and 0, which it never gives out.
void serveList(FakeAccountService& accounts, const std::shared_ptr<ListService>& service, int64_t adds) {
    const std::string list = "/devices/client-1/sync_items";
    accounts.scriptResponder(list, [service](const RecordedRequest& r) { return service->answerList(r); });
    accounts.scriptResponder(list + "/order", [service](const RecordedRequest& r) { return service->answerOrder(r); });
    for (int64_t iden = 0; iden <= 1001 + adds; iden = iden ? iden + 1 : 1001)
        accounts.scriptResponder(list + "/" + std::to_string(iden),
                                 [service, iden](const RecordedRequest& r) { return service->answerItem(iden, r); });
}

// What the device's list, the service's list and the copy on disk should be after each step.
// The items as the list shows them, in the form the service's list is described in.
std::string listed(const std::vector<VNKSyncItemPtr>& items) {
    std::vector<ListedItem> out;
    for (auto& item : items) out.push_back(listedOf(*item));
    return describe(out);
}

struct ListModel {
    std::vector<ListedItem> device, server, disk;
};

}  // namespace

void SyncListManagerTest::startARefreshThatCrossesTheNextChange(const std::shared_ptr<ListService>& service, std::atomic<bool>& refreshed) {
    for (int i = 1; i <= 3; ++i) service->add({0, "library://abc/item/%2Flibrary%2Fmetadata%2F" + std::to_string(i), 3, 5});
    serveList(*accounts_, service, 3);
    ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);

    service->slowNextList = true;
    const size_t sent = accounts_->requestCount();
    manager->refreshWithCompletionHandler([&refreshed](ErrorPtr) { refreshed = true; });
    ASSERT_TRUE(pumpUntil([&] { return accounts_->requestCount() > sent; }));
}

// Random sequences of the user's changes, refreshes, another device's changes on the account
// service, outages and restarts over the same stored list; after every step the device's list,
// the service's list and the list a restart would read match a plain model.
// VORN_SYNC_LIST_SEED and VORN_SYNC_LIST_STEPS choose another run.
TEST_F(SyncListManagerTest, RandomChangesKeepTheDeviceTheServiceAndAModelInStep) {
    const unsigned seed =
        std::getenv("VORN_SYNC_LIST_SEED") ? unsigned(std::strtoul(std::getenv("VORN_SYNC_LIST_SEED"), nullptr, 10)) : 20270101u;
    const int steps = std::getenv("VORN_SYNC_LIST_STEPS") ? std::atoi(std::getenv("VORN_SYNC_LIST_STEPS")) : 120;
    std::printf("sync list seed %u, %d steps (VORN_SYNC_LIST_SEED, VORN_SYNC_LIST_STEPS)\n", seed, steps);
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return size_t(random() % n); };

    auto service = std::make_shared<ListService>();
    serveList(*accounts_, service, 4 * steps);

    ListModel model;
    int nextContent = 1;
    auto newURI = [&] { return "library://abc/item/%2Flibrary%2Fmetadata%2F" + std::to_string(nextContent++); };
    std::vector<std::string> log;
    auto context = [&] {
        std::string out = "seed " + std::to_string(seed) + ", steps:";
        for (auto& line : log) out += "\n  " + line;
        return out;
    };
    auto deviceList = [](const std::shared_ptr<VNKSyncListManager>& from) {
        std::vector<ListedItem> out;
        for (auto& item : from->allItems()) out.push_back(listedOf(*item));
        return out;
    };
    auto serverList = [&] {
        std::lock_guard lock(service->mutex);
        return service->items;
    };
    auto settings = [&](ListedItem& item) {
        item.quality = int64_t(below(13));
        item.limit = std::vector<int64_t>{0, 5, 10, 25}[below(4)];
        item.unwatched = below(2) == 1;
    };

    for (int step = 0; step < steps; ++step) {
        const bool down = service->down;
        const auto items = manager->allItems();
        size_t op = below(100);
        // The user's changes of a listed item need one, and removing everything is rare.
        if ((op >= 16 && op < 59 && items.empty()) || (op >= 56 && op < 59 && below(3))) op = below(16);
        // A refresh (the engine makes one in every run) may have read the list just before a
        // change of the user and answer after it.
        const bool crossing = !down && op < 56 && below(4) == 0;
        std::atomic<bool> crossed{false};
        if (crossing) {
            log.push_back("a refresh crossing the next change");
            {
                std::lock_guard lock(service->mutex);
                service->slowNextList = true;
            }
            const size_t sent = accounts_->requestCount();
            manager->refreshWithCompletionHandler([&](ErrorPtr) { crossed = true; });
            ASSERT_TRUE(pumpUntil([&] { return accounts_->requestCount() > sent; })) << context();
        }
        if (op < 16) {
            ListedItem made;
            made.uri = newURI();
            settings(made);
            auto item = vn::make<VNKSyncItem>();
            item->title = "Item";
            item->metadataType = 1;
            item->location->uri = made.uri;
            item->server->machineIdentifier = "server-1";
            item->mediaSettings->videoQuality = made.quality;
            item->setLimit(made.limit);
            item->setUnwatched(made.unwatched);
            log.push_back("add " + describe({made}));
            const ErrorPtr error = run([&](auto done) { manager->addItem(item, done); });
            EXPECT_EQ(error != nullptr, down) << context();
            if (!down) {
                made.iden = service->nextID - 1;
                model.server.push_back(made);
                model.device.push_back(made);
            }
            model.disk = model.device;
        } else if (op < 20 && !items.empty()) {
            auto& again = items[below(items.size())];
            log.push_back("add again " + std::to_string(again->iden));
            EXPECT_EQ(run([&](auto done) { manager->addItem(again, done); }), nullptr) << context();
        } else if (op < 36 && !items.empty()) {
            const size_t at = below(items.size());
            ListedItem changed = model.device[at];
            settings(changed);
            log.push_back("update " + describe({changed}));
            items[at]->mediaSettings->videoQuality = changed.quality;
            items[at]->setLimit(changed.limit);
            items[at]->setUnwatched(changed.unwatched);
            const ErrorPtr error = run([&](auto done) { manager->updateItem(items[at], done); });
            auto onServer = std::find_if(model.server.begin(), model.server.end(), [&](auto& each) { return each.iden == changed.iden; });
            EXPECT_EQ(error != nullptr, down || onServer == model.server.end()) << context();
            // The item keeps what the user chose either way; the list on disk is not written for it.
            model.device[at] = changed;
            if (!error && onServer != model.server.end()) {
                onServer->quality = changed.quality;
                onServer->limit = changed.limit;
                onServer->unwatched = changed.unwatched;
            }
        } else if (op < 48 && !items.empty()) {
            const size_t at = below(items.size());
            log.push_back("remove " + std::to_string(items[at]->iden));
            const ErrorPtr error = run([&](auto done) { manager->removeItem(items[at], done); });
            EXPECT_EQ(error != nullptr, down) << context();
            if (!down) {
                std::erase_if(model.server, [&](auto& each) { return each.iden == model.device[at].iden; });
                model.device.erase(model.device.begin() + std::ptrdiff_t(at));
            }
            model.disk = model.device;
        } else if (op < 56 && items.size() > 1) {
            const size_t at = below(items.size());
            std::optional<size_t> after;
            if (below(3)) {
                after = below(items.size() - 1);
                if (*after >= at) ++*after;
            }
            log.push_back("move " + std::to_string(items[at]->iden) + " after " + (after ? std::to_string(items[*after]->iden) : "none"));
            const ErrorPtr error = run([&](auto done) { manager->moveItemAfterItem(items[at], after ? items[*after] : nullptr, done); });
            EXPECT_EQ(error != nullptr, down) << context();
            if (!down) {
                auto moved = model.device[at];
                const int64_t afterIden = after ? model.device[*after].iden : 0;
                model.device.erase(model.device.begin() + std::ptrdiff_t(at));
                size_t index = 0;
                for (size_t i = 0; after && i < model.device.size(); ++i)
                    if (model.device[i].iden == afterIden) index = i + 1;
                model.device.insert(model.device.begin() + std::ptrdiff_t(index), moved);
                std::vector<ListedItem> ordered;
                for (auto& each : model.device) {
                    auto held = std::find_if(model.server.begin(), model.server.end(), [&](auto& s) { return s.iden == each.iden; });
                    if (held == model.server.end()) continue;
                    ordered.push_back(*held);
                    model.server.erase(held);
                }
                ordered.insert(ordered.end(), model.server.begin(), model.server.end());
                model.server = ordered;
            }
            model.disk = model.device;
        } else if (op >= 56 && op < 59) {
            log.push_back("remove all");
            const ErrorPtr error = run([&](auto done) { manager->removeAllItemsWithCompletionHandlder(done); });
            EXPECT_EQ(error != nullptr, down && !model.device.empty()) << context();
            if (!down)
                for (auto& each : model.device) std::erase_if(model.server, [&](auto& s) { return s.iden == each.iden; });
            model.device.clear();
            model.disk.clear();
        } else if (op < 72) {
            log.push_back("refresh");
            const ErrorPtr error = run([&](auto done) { manager->refreshWithCompletionHandler(done); });
            EXPECT_EQ(error != nullptr, down) << context();
            if (!down) {
                model.device = model.server;
                model.disk = model.device;
            }
        } else if (op < 86) {
            // Another device, or the servers' progress, changes the list on the service.
            std::lock_guard lock(service->mutex);
            const size_t kind = below(4);
            if (kind == 0 || service->items.empty()) {
                ListedItem made;
                made.uri = newURI();
                settings(made);
                made.iden = service->add(made);
                model.server.push_back(made);
                log.push_back("elsewhere: add " + describe({made}));
            } else {
                const size_t at = below(service->items.size());
                auto& held = service->items[at];
                if (kind == 1) {
                    log.push_back("elsewhere: remove " + std::to_string(held.iden));
                    service->items.erase(service->items.begin() + std::ptrdiff_t(at));
                    model.server.erase(model.server.begin() + std::ptrdiff_t(at));
                } else if (kind == 2) {
                    settings(held);
                    ++service->versions[held.iden];
                    model.server[at] = held;
                    log.push_back("elsewhere: update " + describe({held}));
                } else {
                    held.itemsCount = int64_t(below(30));
                    model.server[at] = held;
                    log.push_back("elsewhere: count " + describe({held}));
                }
            }
        } else if (op < 94) {
            std::lock_guard lock(service->mutex);
            service->down = !service->down;
            log.push_back(service->down ? "service unreachable" : "service back");
        } else {
            log.push_back("restart");
            manager.reset();
            manager = makeManager();
            model.device = model.disk;
        }
        if (crossing) {
            ASSERT_TRUE(pumpUntil([&] { return crossed.load(); })) << context();
            // The crossed list lacks the change, and the device lays it over that list.
            ASSERT_EQ(describe(deviceList(manager)), describe(model.server)) << "after the crossed refresh\n" << context();
            // And the next one, not crossed, agrees.
            ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << context();
            model.device = model.server;
            model.disk = model.device;
        }
        ASSERT_EQ(describe(deviceList(manager)), describe(model.device)) << "the device's list\n" << context();
        ASSERT_EQ(describe(serverList()), describe(model.server)) << "the service's list\n" << context();
        ASSERT_EQ(describe(deviceList(makeManager())), describe(model.disk)) << "the list on disk\n" << context();
        ASSERT_EQ(manager->numberOfItems(), model.device.size()) << context();
    }
    // Once the service is back, one refresh brings the device where the service is.
    service->down = false;
    ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr) << context();
    EXPECT_EQ(describe(deviceList(manager)), describe(serverList())) << context();
}

// A change of the user may cross a refresh (the engine makes one in every run) whose list the
// service wrote before it took the change: that list must not put back what the user had, or the
// device shows it, keeps it on disk, and sends it to the service again with the next change.
TEST_F(SyncListManagerTest, AChangeOfSettingsOrOrderCrossingARefreshIsNotUndoneByIt) {
    const struct Case {
        const char* name;
        bool move;
    } cases[] = {{"a change of settings", false}, {"a new order", true}};
    for (const Case& c : cases) {
        auto service = std::make_shared<ListService>();
        std::atomic<bool> refreshed{false};
        ASSERT_NO_FATAL_FAILURE(startARefreshThatCrossesTheNextChange(service, refreshed)) << c.name;
        auto shown = manager->allItems();
        if (c.move) {
            ASSERT_EQ(run([&](auto done) { manager->moveItemAfterItem(shown[2], nullptr, done); }), nullptr) << c.name;
        } else {
            shown[1]->mediaSettings->videoQuality = 9;
            ASSERT_EQ(run([&](auto done) { manager->updateItem(shown[1], done); }), nullptr) << c.name;
        }
        ASSERT_TRUE(pumpUntil([&] { return refreshed.load(); })) << c.name;
        EXPECT_EQ(listed(makeManager()->allItems()),
                  c.move ? "[ 1003:3/q3/l5/c0 1001:1/q3/l5/c0 1002:2/q3/l5/c0 ]" : "[ 1001:1/q3/l5/c0 1002:2/q9/l5/c0 1003:3/q3/l5/c0 ]")
            << c.name << ": the list on disk";

        // The user's next change starts from what the device shows.
        auto now = manager->allItems();
        if (c.move) {
            ASSERT_EQ(run([&](auto done) { manager->moveItemAfterItem(now[1], now[2], done); }), nullptr) << c.name;
        } else {
            now[1]->setLimit(10);
            ASSERT_EQ(run([&](auto done) { manager->updateItem(now[1], done); }), nullptr) << c.name;
        }
        const std::string expected =
            c.move ? "[ 1003:3/q3/l5/c0 1002:2/q3/l5/c0 1001:1/q3/l5/c0 ]" : "[ 1001:1/q3/l5/c0 1002:2/q9/l10/c0 1003:3/q3/l5/c0 ]";
        EXPECT_EQ(listed(manager->allItems()), expected) << c.name;
        std::lock_guard lock(service->mutex);
        EXPECT_EQ(describe(service->items), expected) << c.name << ": the service's list";
    }
}

// The service refuses a change of settings or a new order after a refresh read the list while the
// change was on its way: the device shows the list as the service holds it, and stores it so.
TEST_F(SyncListManagerTest, AChangeRefusedAfterACrossingRefreshLeavesTheServicesList) {
    const std::string list = "/devices/client-1/sync_items";
    const struct Case {
        const char* name;
        bool move;
    } cases[] = {{"a change of settings", false}, {"a new order", true}};
    for (const Case& c : cases) {
        auto service = std::make_shared<ListService>();
        std::atomic<bool> refreshed{false};
        ASSERT_NO_FATAL_FAILURE(startARefreshThatCrossesTheNextChange(service, refreshed)) << c.name;
        // Refused once the refresh's list is in.
        accounts_->scriptResponder(c.move ? list + "/order" : list + "/1002",
                                   [](const RecordedRequest&) { return ScriptedAnswer(500, "", "text/xml", {}, 0.8); });
        auto shown = manager->allItems();
        ErrorPtr refused;
        if (c.move) {
            refused = run([&](auto done) { manager->moveItemAfterItem(shown[2], nullptr, done); });
        } else {
            shown[1]->mediaSettings->videoQuality = 9;
            refused = run([&](auto done) { manager->updateItem(shown[1], done); });
        }
        EXPECT_NE(refused, nullptr) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return refreshed.load(); })) << c.name;
        const std::string expected = "[ 1001:1/q3/l5/c0 1002:2/q3/l5/c0 1003:3/q3/l5/c0 ]";
        EXPECT_EQ(listed(manager->allItems()), expected) << c.name;
        EXPECT_EQ(listed(makeManager()->allItems()), expected) << c.name << ": the list on disk";
        std::lock_guard lock(service->mutex);
        EXPECT_EQ(describe(service->items), expected) << c.name << ": the service's list";
    }
}

// A server holding several items of the list: each finds the server's own record of it, which
// its entry shows the downloads of.
TEST_F(SyncListManagerTest, EachItemFindsItsOwnRecordAmongItsServersOthers) {
    accounts_->serveSyncItems("client-1", {itemXML(11), itemXML(12)});
    media.scriptSyncStatus("client-1",
                           "<SyncItem id=\"11\"><Status itemsDownloadedCount=\"1\"/></SyncItem>"
                           "<SyncItem id=\"12\"><Status itemsDownloadedCount=\"2\"/></SyncItem>");
    activateServer();
    EXPECT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    ASSERT_EQ(manager->numberOfItems(), 2u);
    for (const auto& item : manager->allItems()) {
        auto own = manager->serverItemForCloudItem(*item);
        ASSERT_TRUE(own) << item->iden;
        EXPECT_EQ(own->iden, item->iden);
        EXPECT_EQ(own->status->itemsDownloadedCount, item->iden - 10);
    }
}

// A refresh asked for when the list of the one before has come but is not yet handled: that older
// list is not taken, and every caller hears back once the newer list is in.
TEST_F(SyncListManagerTest, AListThatCameBeforeANewerRefreshWasAskedForIsNotTaken) {
    accounts_->serveSyncItems("client-1", {itemXML(11), itemXML(12)});
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(200, "<SyncList>" + itemXML(11) + "</SyncList>", "text/xml", {}, 0.3));
    std::vector<size_t> heard;
    auto told = [&](ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        heard.push_back(manager->numberOfItems());
    };
    manager->refreshWithCompletionHandler(told);
    // Its handling waits for the main thread, which the test holds meanwhile.
    auto answered = [&] {
        auto tasks = manager->currentTasks();
        return tasks.size() == 1 && tasks[0]->finished();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(answered());
    const auto older = manager->currentTasks()[0];
    accounts_->scriptSyncItemsAnswer(std::nullopt);
    manager->refreshWithCompletionHandler(told);
    // The newer refresh has taken over before the main thread gets to the older list.
    auto takenOver = [&] {
        auto tasks = manager->currentTasks();
        return std::find(tasks.begin(), tasks.end(), older) == tasks.end();
    };
    while (!takenOver() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(takenOver());
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(heard, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(manager->numberOfItems(), 2u);
    EXPECT_EQ(delegate->refreshes.load(), 1);
}

// A move after another item, crossing a refresh: the refresh's list has the item where the user put it.
TEST_F(SyncListManagerTest, AMoveAfterAnItemCrossingARefreshKeepsItsPlace) {
    auto service = std::make_shared<ListService>();
    std::atomic<bool> refreshed{false};
    ASSERT_NO_FATAL_FAILURE(startARefreshThatCrossesTheNextChange(service, refreshed));
    auto shown = manager->allItems();
    ASSERT_EQ(run([&](auto done) { manager->moveItemAfterItem(shown[0], shown[1], done); }), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return refreshed.load(); }));
    EXPECT_EQ(listed(manager->allItems()), "[ 1002:2/q3/l5/c0 1001:1/q3/l5/c0 1003:3/q3/l5/c0 ]");
    EXPECT_EQ(listed(makeManager()->allItems()), "[ 1002:2/q3/l5/c0 1001:1/q3/l5/c0 1003:3/q3/l5/c0 ]") << "the list on disk";
}

// Removing an item a screen held from before a refresh takes the listed one out; a move after an
// item no longer listed puts the moved one last.
TEST_F(SyncListManagerTest, RemovingAHeldItemAndMovingAfterOneNoLongerListed) {
    accounts_->serveSyncItems("client-1", {itemXML(1), itemXML(2), itemXML(3)});
    ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    auto shown = manager->allItems();
    ASSERT_EQ(run([&](auto done) { manager->refreshWithCompletionHandler(done); }), nullptr);
    auto order = [&] {
        std::string ids;
        for (const auto& item : manager->allItems()) ids += (ids.empty() ? "" : ",") + std::to_string(item->iden);
        return ids;
    };
    EXPECT_EQ(run([&](auto done) { manager->removeItem(shown[1], done); }), nullptr);
    EXPECT_EQ(order(), "1,3");
    EXPECT_EQ(run([&](auto done) { manager->moveItemAfterItem(shown[0], shown[1], done); }), nullptr);
    EXPECT_EQ(order(), "3,1");
}

// A refresh asked for just as the main thread takes the list of the one before: that list is
// taken, but its callers, the newer one among them, wait for the newer list, and the delegate
// hears of the refresh once.
TEST_F(SyncListManagerTest, AListTakenJustBeforeANewerRefreshEndsNoCallerWait) {
    accounts_->serveSyncItems("client-1", {itemXML(11), itemXML(12)});
    accounts_->scriptSyncItemsAnswer(ScriptedAnswer(200, "<SyncList>" + itemXML(11) + "</SyncList>"));
    std::vector<size_t> heard;
    auto told = [&](ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        heard.push_back(manager->numberOfItems());
    };
    // The older list is stored on the main thread after it passed as current and before its
    // server pass is queued: the newer refresh asked for right there has sent its request, so
    // that pass comes behind it on the list's queue.
    bool asked = false;
    bool started = false;
    auto token = center->addObserver(VNKStorageControllerDidFinishWriting, storage.get(), [&](const auto&) {
        if (asked) return;
        asked = true;
        accounts_->scriptSyncItemsAnswer(std::nullopt);
        manager->refreshWithCompletionHandler(told);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (requestsTo("GET").size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        started = requestsTo("GET").size() == 2;
    });
    manager->refreshWithCompletionHandler(told);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }));
    ASSERT_TRUE(started);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(heard, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(manager->numberOfItems(), 2u);
    EXPECT_EQ(delegate->refreshes.load(), 1);
}
