#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "tests/kit/Settings/SettingsTestSupport.h"

#include <atomic>
#include <thread>

using platform::foundation::Value;

class AppSettingsTest : public SettingsTest {
protected:
    AppSettingsTest() {
        writeKitDefaults({{"k", Value("default")}, {"flag", Value(true)}});
        settings = makeSettings();
    }
    std::shared_ptr<VNKAppSettings> settings;
};

TEST_F(AppSettingsTest, ReadsFallBackFromUserToPrimaryToGlobalToDefault) {
    signIn(1);  // the home's primary user
    settings->setObjectForKey(Value("primary"), "k");
    settings->synchronize();
    signIn(2);
    struct Case {
        const char* global;
        const char* user;
        const char* userRead;
        const char* globalRead;
    };
    for (const Case& c : {Case{nullptr, nullptr, "primary", "default"}, Case{"global", nullptr, "primary", "global"},
                          Case{"global", "user", "user", "global"}}) {
        SCOPED_TRACE(c.userRead);
        settings->globalStorage()->setObjectForKey(c.global ? Value(c.global) : Value(), "k");
        settings->userStorage()->setObjectForKey(c.user ? Value(c.user) : Value(), "k");
        EXPECT_EQ(settings->objectForKey("k"), Value(c.userRead));
        EXPECT_EQ(settings->objectForKey("k", false), Value(c.globalRead));
    }
    signIn(3);  // nobody set it for this user, and the primary user's value still shows
    settings->globalStorage()->setObjectForKey(Value(), "k");
    EXPECT_EQ(settings->objectForKey("k"), Value("primary"));
}

TEST_F(AppSettingsTest, WritesNotifyOnlyRealChanges) {
    ChangeLog log, other;
    settings->observeKey("k", log.owner, log.block());
    settings->observeKey("k", log.owner, log.block());  // a second block of the same owner
    settings->observeKey("k", other.owner, other.block());

    settings->setObjectForKey(Value("default"), "k");  // the default: nothing stored
    EXPECT_TRUE(log.changes.empty());
    EXPECT_EQ(settings->userStorage()->objectForKey("k"), Value());

    settings->setObjectForKey(Value("mine"), "k");
    settings->setObjectForKey(Value("mine"), "k");
    EXPECT_EQ(log.changes, (std::vector<std::string>{"default->mine", "default->mine"}));
    EXPECT_EQ(other.changes, (std::vector<std::string>{"default->mine"}));

    settings->setObjectForKey(Value(), "k");  // removal: the next value in line shows again
    EXPECT_EQ(other.changes.back(), "mine->nil");
    EXPECT_EQ(settings->objectForKey("k"), Value("default"));

    ChangeLog unset;
    settings->observeKey("unset", unset.owner, unset.block());
    settings->setObjectForKey(Value(), "unset");
    EXPECT_EQ(unset.changes, (std::vector<std::string>{"nil->nil"}));

    settings->stopObservingKey("k", other.owner.get());
    log.owner.reset();  // a gone owner is never called
    settings->setObjectForKey(Value("again"), "k", false);
    EXPECT_EQ(log.changes.size(), 4u);
    EXPECT_EQ(other.changes.size(), 2u);
    EXPECT_EQ(settings->globalStorage()->objectForKey("k"), Value("again"));
    EXPECT_EQ(settings->userStorage()->objectForKey("k"), Value());
}

TEST_F(AppSettingsTest, ResetKeepsPrimaryValuesAndDefaultsAndTellsNobody) {
    signIn(1);
    settings->setObjectForKey(Value("primary"), "p");
    settings->synchronize();
    signIn(2);
    settings->setObjectForKey(Value("user"), "u");
    settings->setObjectForKey(Value("global"), "g", false);
    ChangeLog log;
    for (auto* key : {"p", "u", "g", "flag"}) settings->observeKey(key, log.owner, log.block());
    settings->reset();
    EXPECT_TRUE(log.changes.empty());
    EXPECT_EQ(settings->objectForKey("p"), Value("primary"));
    EXPECT_EQ(settings->objectForKey("u"), Value());
    EXPECT_EQ(settings->objectForKey("g"), Value());
    EXPECT_TRUE(settings->boolForKey("flag"));
    EXPECT_EQ(settings->allKeys(), (std::vector<std::string>{"p"}));
}

TEST_F(AppSettingsTest, UserSwitchReportsEachChangedMergedValueOnce) {
    signIn(7);
    settings->setObjectForKey(Value("seven"), "same");
    settings->setObjectForKey(Value("seven"), "differs");
    settings->setObjectForKey(Value("seven"), "onlyBefore");
    settings->setObjectForKey(Value(true), "flag");  // equal to the default: not stored
    signIn(8);
    settings->setObjectForKey(Value("seven"), "same");
    settings->setObjectForKey(Value("eight"), "differs");
    settings->setObjectForKey(Value("eight"), "onlyAfter");
    signIn(7);

    std::map<std::string, ChangeLog> logs;
    for (auto* key : {"same", "differs", "onlyBefore", "onlyAfter", "flag"}) settings->observeKey(key, logs[key].owner, logs[key].block());
    signIn(8);
    EXPECT_TRUE(logs["same"].changes.empty());
    EXPECT_EQ(logs["differs"].changes, (std::vector<std::string>{"seven->eight"}));
    EXPECT_TRUE(logs["onlyBefore"].changes.empty());
    EXPECT_EQ(logs["onlyAfter"].changes, (std::vector<std::string>{"nil->eight"}));
    EXPECT_TRUE(logs["flag"].changes.empty());
    EXPECT_EQ(settings->objectForKey("onlyBefore"), Value());
}

TEST_F(AppSettingsTest, AppDefaultsLayOverKitDefaultsOnlyWhenTheKitListExists) {
    writeAppDefaults({{"k", Value("app")}, {"appOnly", Value(3)}});
    auto both = makeSettings();
    EXPECT_EQ(both->objectForKey("k"), Value("app"));
    EXPECT_TRUE(both->boolForKey("flag"));
    EXPECT_EQ(both->integerForKey("appOnly"), 3);

    std::filesystem::remove(bundle + "/VornKit.bundle/DefaultAppSettings.plist");
    vnk_resetVornKitBundle();
    auto appOnly = makeSettings();
    EXPECT_TRUE(appOnly->defaults().empty());
    EXPECT_EQ(appOnly->objectForKey("appOnly"), Value());
}

TEST_F(AppSettingsTest, SyncQualityFallsBackToTheTypeDefaultAndIsStoredByItsOwnType) {
    EXPECT_EQ(VNKAppSettings::encodingQualitySettingKeyForContentType(VNKContentTypeImage), "SyncDefaultQualityImage");
    EXPECT_FALSE(VNKAppSettings::encodingQualitySettingKeyForContentType(VNKContentTypeUnknown));
    EXPECT_EQ(log.count("Unreachable code"), 1u);

    auto audio = std::make_shared<VNKAudioEncodingQuality>(320);
    settings->setSyncItemEncodingQuality(audio);
    EXPECT_TRUE(settings->syncItemEncodingQualityForContentType(VNKContentTypeAudio)->isEqual(*audio));
    settings->setObjectForKey(Value("not a quality"), "SyncDefaultQualityVideo");
    auto video = settings->syncItemEncodingQualityForContentType(VNKContentTypeVideo);
    EXPECT_TRUE(video->isEqual(*VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(VNKContentTypeVideo)));

    settings->synchronize();  // the stored quality reads back from disk
    EXPECT_TRUE(makeSettings()->syncItemEncodingQualityForContentType(VNKContentTypeAudio)->isEqual(*audio));
}

TEST_F(AppSettingsTest, AResolutionTextTooLongForANumberStillGetsALabel) {
    // The text comes from a server's media attributes: no length of digits may bring the player down.
    struct Label {
        const char* in;
        const char* out;
    } labels[] = {{"99999999999999999999", "9223372036854775807p"}, {"0001080p", "1080p HD"}, {"0", "0"}};
    for (const auto& l : labels) EXPECT_EQ(VNKVideoEncodingQuality::descriptionForVideoResolution(std::string(l.in)), l.out) << l.in;
}

// Every component hears of an account change through an account controller of its own, most
// of them made before the storage's: a per-user value read then is already the new user's.
TEST_F(AppSettingsTest, APerUserReadDuringTheSwitchAnswersForTheNewUser) {
    signIn(7);
    settings->setObjectForKey(Value("seven"), "k");
    signIn(8);
    settings->setObjectForKey(Value("eight"), "k");
    signIn(7);

    struct Reader : VNKAccountControllerDelegate {
        std::shared_ptr<VNKAppSettings> settings;
        std::vector<std::string> read;
        void accountControllerDidChangeAccount(VNKAccountController&) override {
            read.push_back(ChangeLog::text(settings->objectForKey("k")));
        }
    };
    auto reader = std::make_shared<Reader>();
    reader->settings = settings;
    auto readerController = vn::make<FakeAccountController>(manager);
    readerController->setDelegate(reader);
    factory->setAccountController(vn::make<FakeAccountController>(manager));

    signIn(8);
    signIn(0);
    EXPECT_EQ(reader->read, (std::vector<std::string>{"eight", "default"}));
}

// The camera upload writes its settings from its own queue while screens observe settings on the
// main thread: the observer tables must stay whole under both.
TEST_F(AppSettingsTest, ObserversCanComeAndGoWhileAnotherThreadWrites) {
    std::atomic<int> heard{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 4000; ++i) settings->setBoolForKey(i % 2 == 0, "CameraUploadAutomaticUpload", false);
        done = true;
    });
    std::vector<std::shared_ptr<int>> owners;
    for (int i = 0; i < 4000 && !done; ++i) {
        auto owner = std::make_shared<int>(i);
        settings->observeKey("CameraUploadAutomaticUpload", owner, [&heard](const Value&, const Value&) { ++heard; });
        // Some owners go at once, so writes also drop gone owners from the table.
        if (i % 3) owners.push_back(owner);
        if (i % 7 == 0 && !owners.empty()) settings->stopObservingKey("CameraUploadAutomaticUpload", owners.front().get());
    }
    writer.join();
    heard = 0;
    settings->setBoolForKey(!settings->boolForKey("CameraUploadAutomaticUpload", false), "CameraUploadAutomaticUpload", false);
    EXPECT_GT(heard.load(), 0);
}

// Signing out and in with another account makes another home's owner the primary user: the
// values the old home's owner set must not show through for the new account, and the new owner's
// values must, with their observers told.
TEST_F(AppSettingsTest, AnotherHomesAccountFallsBackToItsOwnPrimaryUser) {
    signIn(1);  // the first home's owner
    settings->setObjectForKey(Value("first owner"), "k");
    settings->synchronize();
    manager->primaryUser = 5;
    signIn(5);  // the second home's owner
    settings->setObjectForKey(Value("second owner"), "other");
    settings->synchronize();

    manager->primaryUser = 1;
    signIn(1);
    EXPECT_EQ(settings->objectForKey("other"), Value());
    ChangeLog log;
    settings->observeKey("other", log.owner, log.block());
    manager->primaryUser = 5;
    signIn(6);  // a member of the second home
    EXPECT_EQ(settings->objectForKey("k"), Value("default"));
    EXPECT_EQ(settings->objectForKey("other"), Value("second owner"));
    EXPECT_EQ(log.changes, (std::vector<std::string>{"nil->second owner"}));
}

// The same for a write: a component that hears of the switch first and changes a per-user value
// changes the new user's, and that change stays.
TEST_F(AppSettingsTest, APerUserWriteDuringTheSwitchIsKeptForTheNewUser) {
    signIn(7);
    settings->setObjectForKey(Value("seven"), "k");
    signIn(8);
    settings->setObjectForKey(Value("eight"), "k");
    signIn(7);

    struct Writer : VNKAccountControllerDelegate {
        std::shared_ptr<VNKAppSettings> settings;
        void accountControllerDidChangeAccount(VNKAccountController&) override {
            settings->setObjectForKey(Value("written in the switch"), "k");
        }
    };
    auto writer = std::make_shared<Writer>();
    writer->settings = settings;
    auto writerController = vn::make<FakeAccountController>(manager);
    writerController->setDelegate(writer);
    factory->setAccountController(vn::make<FakeAccountController>(manager));

    signIn(8);
    writerController->setDelegate(nullptr);
    EXPECT_EQ(settings->objectForKey("k"), Value("written in the switch"));
    signIn(7);
    EXPECT_EQ(settings->objectForKey("k"), Value("seven"));
    signIn(8);  // read back from the new user's entry
    EXPECT_EQ(settings->objectForKey("k"), Value("written in the switch"));
}
