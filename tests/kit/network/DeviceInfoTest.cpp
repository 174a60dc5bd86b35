/*
 * Exercises facts stored per device, written and read through info objects that share a manager
 * backed by sandboxed storage. A fact set on an info object goes into the record for that device's
 * identifier and kind, and the manager then saves the records, once per change or once per
 * transaction. The tests drain the save scheduler before they read through a new manager or after
 * switching users. Counting reads of the records stands in for counting saves.
 */
#include "kit/servers/VNKDeviceInfo.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

using platform::foundation::Value;

namespace {

// Counts its saves: every save reads the records once.
class CountingDeviceInfoManager : public VNKDeviceInfoManager {
public:
    using VNKDeviceInfoManager::VNKDeviceInfoManager;
    // A test that calls this itself with "deviceInfo" also raises the counter, so tests that count
    // set it to zero just before the part they measure.
    Value valueForKey(const std::string& key) const override {
        if (key == "deviceInfo") ++saves;
        return VNKDeviceInfoManager::valueForKey(key);
    }
    // Mutable because the counting happens in a const method.
    mutable std::atomic<int> saves{0};
};

class DeviceInfoTest : public StorageTest {
protected:
    // Saves still pending would write into the sandbox after the fixture removed it.
    ~DeviceInfoTest() override {
        // This body runs before the members and the StorageTest base are destroyed, so the
        // managers are still alive here.
        for (const auto& manager : made) drainSaves(manager);
    }
    std::shared_ptr<CountingDeviceInfoManager> make() {
        made.push_back(vn::make<CountingDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center)));
        return made.back();
    }
    static void drainSaves(const std::shared_ptr<CountingDeviceInfoManager>& manager) {
        // The empty block is queued behind saves already scheduled, and the synchronous call
        // returns once it has run.
        manager->saveScheduler()->scheduleSync([] {});
    }

    ScopedFeatureAssistantProvider assistants;
    // Shares ownership of each manager from make(), so one that a test has let go of can still be
    // drained at the end.
    std::vector<std::shared_ptr<CountingDeviceInfoManager>> made;
    VNKDeviceDescriptorPtr server = std::make_shared<VNKDeviceDescriptor>("abc", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    // Has the same identifier as server, so only the kind keeps their records apart: "abc-1"
    // against "abc-2".
    VNKDeviceDescriptorPtr player = std::make_shared<VNKDeviceDescriptor>("abc", "Phone", VNKDeviceKind::Player, VNKDeviceType::Standard);
};

}  // namespace

TEST_F(DeviceInfoTest, RecordsAreKeptPerDeviceKindAndSurviveANewManager) {
    auto manager = make();
    auto serverInfo = vn::make<VNKServerInfo>(manager, server);
    auto playerInfo = vn::make<VNKPlayerInfo>(manager, player);
    EXPECT_EQ(VNKDeviceInfoManager::recordKeyForDeviceWithDescriptor(*server), "abc-1");
    EXPECT_EQ(VNKDeviceInfoManager::recordKeyForDeviceWithDescriptor(*player), "abc-2");

    serverInfo->setObjectForKeyedSubscript(Value(int64_t(17)), "ownerID");
    serverInfo->setObjectForKeyedSubscript(Value("Ann"), "ownerName");
    playerInfo->setObjectForKeyedSubscript(Value(int64_t(42)), "ownerID");
    drainSaves(manager);

    // A second manager over the same storage has to get the facts from what the first one saved,
    // hence the drain above.
    auto reloaded = make();
    auto again = vn::make<VNKServerInfo>(reloaded, server);
    EXPECT_EQ(again->ownerID(), 17);
    EXPECT_EQ(again->ownerName(), "Ann");
    EXPECT_EQ(vn::make<VNKPlayerInfo>(reloaded, player)->ownerID(), 42);
    // The server record with the same identifier has a name, so an empty result here shows that
    // nothing leaks between kinds.
    EXPECT_FALSE(vn::make<VNKPlayerInfo>(reloaded, player)->ownerName());
    EXPECT_TRUE(exists("_NoAccount/DeviceInfo"));
}

TEST_F(DeviceInfoTest, MissingAndRemovedFactsReadAsNothingAndStringsConvert) {
    auto manager = make();
    auto info = vn::make<VNKServerInfo>(manager, server);
    EXPECT_EQ(info->ownerID(), 0);
    EXPECT_FALSE(info->ownerName());
    EXPECT_TRUE(manager->valueForKey("deviceInfo").dictionary()->contains("abc-1"));  // reading made the record

    info->setObjectForKeyedSubscript(Value("23"), "ownerID");
    EXPECT_EQ(info->ownerID(), 23);
    // Setting a nil value removes the fact, so the number reads as 0 again.
    info->setObjectForKeyedSubscript(Value(), "ownerID");
    EXPECT_EQ(info->ownerID(), 0);
    EXPECT_TRUE(info->objectForKeyedSubscript("ownerID").isNil());
}

TEST_F(DeviceInfoTest, ATransactionSavesOnceAndLooseFactsSaveEach) {
    auto manager = make();
    auto info = vn::make<VNKServerInfo>(manager, server);
    manager->saves = 0;
    for (int i = 0; i < 10; ++i) info->setObjectForKeyedSubscript(Value(int64_t(i)), "fact" + std::to_string(i));
    // Checked without a drain, so each setter must read the records for its save before it
    // returns.
    EXPECT_EQ(manager->saves.load(), 10);

    manager->saves = 0;
    info->performTransaction([&] {
        EXPECT_TRUE(manager->inTransaction());
        for (int i = 0; i < 10; ++i) info->setObjectForKeyedSubscript(Value(int64_t(i + 100)), "fact" + std::to_string(i));
    });
    EXPECT_FALSE(manager->inTransaction());
    EXPECT_EQ(manager->saves.load(), 1);
    // The last write in the transaction was 9 + 100, so grouping the saves loses no value.
    EXPECT_EQ(info->objectForKeyedSubscript("fact9").intValue(), 109);
}

TEST_F(DeviceInfoTest, EachSignedInUserHasItsOwnRecords) {
    auto manager = make();
    auto info = vn::make<VNKServerInfo>(manager, server);
    info->setObjectForKeyedSubscript(Value(int64_t(5)), "ownerID");
    signIn(42);
    drainSaves(manager);
    // The same info object now answers from user 42's records, which have no owner yet; the 5
    // comes back after signIn(0).
    EXPECT_EQ(info->ownerID(), 0);
    info->setObjectForKeyedSubscript(Value(int64_t(42)), "ownerID");
    signIn(0);
    drainSaves(manager);
    EXPECT_EQ(info->ownerID(), 5);
    signIn(42);
    drainSaves(manager);
    EXPECT_EQ(info->ownerID(), 42);
    EXPECT_TRUE(exists("42/DeviceInfo"));
}

TEST_F(DeviceInfoTest, PlainInfoObjectIsReportedAndAnswersNothing) {
    auto manager = make();
    vn::make<VNKServerInfo>(manager, server)->setObjectForKeyedSubscript(Value(int64_t(9)), "ownerID");
    auto plain = vn::make<VNKDeviceInfo>(manager, server);
    EXPECT_EQ(log.count("VNKDeviceInfo should not be instantiated directly; use subclasses"), 1u);
    // The record for this descriptor holds 9, yet the base class answers 0 instead of reading it.
    EXPECT_EQ(plain->ownerID(), 0);
}
