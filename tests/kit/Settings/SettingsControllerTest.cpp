/*
 * Tests settings controllers from key path to stored value and back to observers. A controller
 * turns a key path into a stored key and a scope, global or per user, and reads or writes the
 * assembly's shared store. A change then comes back as a notification and as calls to observers,
 * whose options decide whether they hear their own controller's changes, those of others or a
 * switch of user. The fixture makes two controllers for the same protocol, so that one can play
 * the writer and the other the listener.
 */
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"

using platform::foundation::Date;
using platform::foundation::Value;

class SettingsControllerTest : public SettingsTest {
protected:
    SettingsControllerTest() {
        // The tests count on these values: a write of false to logging.verbose or of 2 to
        // playback.trailerCount repeats the default and so is no change.
        writeKitDefaults({{"LogVerbose", Value(false)}, {"PlayQueueTrailerCount", Value(2)}});
        assembly = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager), provider, requirements);
        root = assembly->settingsControllerWithProtocol(VNSettings::protocol());
        other = assembly->settingsControllerWithProtocol(VNSettings::protocol());
    }
    std::shared_ptr<VNKAppSettings> store() { return assembly->appSettings(); }
    // Booleans print as 0 and 1, so a change from false to true reads "0->1" in the expectations
    // below.
    static std::string text(const Value& v) { return v ? v.description() : "nil"; }

    std::shared_ptr<TestAppRequirements> requirements = std::make_shared<TestAppRequirements>();
    std::shared_ptr<VNKSettingComponentAssembly> assembly;
    std::shared_ptr<VNKSettingsController> root, other;
};

TEST_F(SettingsControllerTest, KeyPathsResolveToStoredKeysAndScopes) {
    signIn(5);
    struct Case {
        const char* keyPath;
        const char* storedKey;
        bool global;
    };
    // Alias and scope are independent. playback.trailerCount is stored under another name,
    // PlayQueueTrailerCount, yet stays per user. A path without an alias is its own stored key,
    // and a path that isn't known to be global is per user, even when it isn't declared at all.
    for (auto c : {Case{"account.automaticallySignIn", "AutomaticallySignIn", true},
                   Case{"account.federatedAuthEnabled", "account.federatedAuthEnabled", false},
                   Case{"logging.network.enabled", "NetworkLoggingEnabled", true},
                   Case{"logging.network.disableDate", "logging.network.disableDate", false},
                   Case{"firstRun.complete", "kFirstRunShownKey", true}, Case{"playback.trailerCount", "PlayQueueTrailerCount", false},
                   Case{"no.protocol.declares.this", "no.protocol.declares.this", false}}) {
        SCOPED_TRACE(c.keyPath);
        root->setObjectForSettingWithKeyPath(Value("set"), c.keyPath);
        // The value must land in exactly one storage, so the other one is checked for the same key
        // too. A setting written to both would otherwise pass.
        auto& written = c.global ? store()->globalStorage() : store()->userStorage();
        auto& untouched = c.global ? store()->userStorage() : store()->globalStorage();
        EXPECT_EQ(written->objectForKey(c.storedKey), Value("set"));
        EXPECT_EQ(untouched->objectForKey(c.storedKey), Value());
        // The second argument is true for the per-user scope, hence the negated flag.
        EXPECT_EQ(store()->objectForKey(c.storedKey, !c.global), Value("set"));
    }
    // Groups never match the settings inside them.
    EXPECT_FALSE(root->configuration()->settingForKeyPathIsGlobal("logging"));
    // A group's path has no alias, so it comes back unchanged.
    EXPECT_EQ(root->configuration()->settingNameForKeyPath("logging"), "logging");
}

TEST_F(SettingsControllerTest, TypedViewsReadAndWriteThroughTheStore) {
    auto settings = root->settings<VNSettings>();
    EXPECT_FALSE(settings.logging().verbose());
    settings.logging().setVerbose(true);
    // The typed setter ends in the aliased global key: logging.verbose is found under LogVerbose,
    // and false selects the global scope.
    EXPECT_TRUE(store()->boolForKey("LogVerbose", false));
    EXPECT_EQ(settings.playback().trailerCount(), 2u);
    settings.logging().network().setDisableDate(Value(Date(100)));
    EXPECT_EQ(root->objectForSettingWithKeyPath("logging.network.disableDate"), Value(Date(100)));
    settings.firstRun().setComplete(true);
    EXPECT_TRUE(store()->boolForKey("kFirstRunShownKey", false));

    auto cameraUpload = assembly->settingsControllerWithProtocol(VNKCameraUploadSettings::protocol());
    // Written straight to the store, past both controllers. The camera upload controller finds it
    // by its own relative name and the root one through its cameraUpload group, so both must
    // resolve to this stored key.
    store()->setBoolForKey(true, VNKSettingStoredKeyCameraUploadUseCellularData, false);
    EXPECT_TRUE(cameraUpload->settings<VNKCameraUploadSettings>().useCellularData());
    EXPECT_TRUE(settings.cameraUpload().useCellularData());
    EXPECT_TRUE(cameraUpload->conformsToProtocol(VNKCameraUploadSettings::protocol()));
    // A controller answers for the protocol it was made with, not for the larger one that has that
    // protocol as a group.
    EXPECT_FALSE(cameraUpload->conformsToProtocol(VNKSettings::protocol()));

    // Controllers are new per request and share everything else.
    EXPECT_NE(root, other);
    EXPECT_EQ(root->appSettings(), other->appSettings());
    EXPECT_EQ(root->configuration(), other->configuration());
}

TEST_F(SettingsControllerTest, ChangeNotificationCarriesTheKeyPathAndPresentValuesOnly) {
    std::vector<platform::foundation::Notification> posted;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKSettingsControllerDidChangeSettingNotification, nullptr, [&](const auto& n) { posted.push_back(n); });
    root->setObjectForSettingWithKeyPath(Value(false), "logging.verbose");  // the default: nothing
    root->setObjectForSettingWithKeyPath(Value(true), "logging.verbose");
    // Clearing removes the stored true, and reads return to the default false. The notification
    // leaves the new value out instead of reporting that default.
    root->setObjectForSettingWithKeyPath(Value(), "logging.verbose");
    // Nothing was stored and there is no default, yet clearing still posts. Writing a value equal
    // to the current one, as in the first call, doesn't.
    root->setObjectForSettingWithKeyPath(Value(), "search.shouldSearchChannels");  // no value at all
    // Stops the test here if the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].object, root);
    EXPECT_EQ(posted[0].userInfo,
              (platform::foundation::Dictionary{{VNKSettingsControllerDidChangeSettingNotificationKeyPathKey, Value("logging.verbose")},
                                                {VNKSettingsControllerDidChangeSettingNotificationNewValueKey, Value(true)},
                                                {VNKSettingsControllerDidChangeSettingNotificationOldValueKey, Value(false)}}));
    EXPECT_FALSE(posted[1].userInfo.contains(VNKSettingsControllerDidChangeSettingNotificationNewValueKey));
    // With neither an old nor a new value, the key path is the only entry left.
    EXPECT_EQ(posted[2].userInfo.count(), 1u);
}

TEST_F(SettingsControllerTest, OptionsChooseWhichChangesAnObserverHears) {
    std::map<std::string, std::vector<std::string>> heard;
    auto record = [&](const std::string& who) {
        // The name is captured by value because the parameter is gone once record returns. The map
        // is captured by reference and outlives the blocks' use in this test.
        return [&heard, who](const Value& old, const Value& now) { heard[who].push_back(text(old) + "->" + text(now)); };
    };
    root->observeSettingWithKeyPath("logging.verbose", VNKSettingsObservingOptionOwnChanges, record("rootOwn"));
    root->observeSettingWithKeyPath("logging.verbose", VNKSettingsObservingOptionOtherChanges, record("rootOther"));
    other->observeSettingWithKeyPath("logging.verbose", VNKSettingsObservingOptionOtherChanges, record("otherOther"));
    // Passing 0 still hears changes made by other controllers; the user switch test below shows
    // that it hears a change of user as well.
    other->observeSettingWithKeyPath("logging.verbose", 0, record("otherDefault"));
    other->observeSettingWithKeyPath("logging.verbose", VNKSettingsObservingOptionOwnChanges, record("otherOwn"));
    // Initial calls the block once while registering, with an empty old value and the current one
    // as new, here "nil->2" from the default list.
    other->observeSettingWithKeyPath("playback.trailerCount", VNKSettingsObservingOptionInitial, record("initial"));
    // The initial call is made even when the setting has no value, which gives "nil->nil".
    other->observeSettingWithKeyPath("search.shouldSearchChannels", VNKSettingsObservingOptionInitial, record("initialNil"));

    // This change is root's own and, seen from the second controller, another's. So rootOwn,
    // otherOther and otherDefault hear it, while rootOther and otherOwn don't.
    root->setObjectForSettingWithKeyPath(Value(true), "logging.verbose");
    using Heard = std::vector<std::string>;
    EXPECT_EQ(heard["rootOwn"], (Heard{"0->1"}));
    EXPECT_EQ(heard["otherOther"], (Heard{"0->1"}));
    EXPECT_EQ(heard["otherDefault"], (Heard{"0->1"}));
    EXPECT_TRUE(heard["rootOther"].empty());
    EXPECT_TRUE(heard["otherOwn"].empty());
    EXPECT_EQ(heard["initial"], (Heard{"nil->2"}));
    EXPECT_EQ(heard["initialNil"], (Heard{"nil->nil"}));
}

TEST_F(SettingsControllerTest, UserSwitchCallsUserChangeObserversOfPerUserKeyPathsOnly) {
    // Gives users 7 and 8 a different stored count each, then returns to 7. The observers are
    // added after that, so that only the last switch is heard.
    signIn(7);
    root->setObjectForSettingWithKeyPath(Value(7), "playback.trailerCount");
    signIn(8);
    root->setObjectForSettingWithKeyPath(Value(8), "playback.trailerCount");
    signIn(7);

    std::map<std::string, std::vector<std::string>> heard;
    auto record = [&](const std::string& who) {
        return [&heard, who](const Value& old, const Value& now) { heard[who].push_back(text(old) + "->" + text(now)); };
    };
    auto playback = assembly->settingsControllerWithProtocol(VNKPlaybackSettings::protocol());
    // The path is relative to the playback protocol. It names the same setting as
    // playback.trailerCount on the root controller.
    playback->observeSettingWithKeyPath("trailerCount", 0, record("relative"));
    root->observeSettingWithKeyPath("playback.trailerCount", VNKSettingsObservingOptionUserChange, record("userChange"));
    // Asking only for other controllers' changes leaves out user switches, although the value does
    // change from 7 to 8.
    root->observeSettingWithKeyPath("playback.trailerCount", VNKSettingsObservingOptionOtherChanges, record("noUserChange"));
    // logging.verbose is stored globally, so a new user can't alter it and the observer stays
    // silent.
    root->observeSettingWithKeyPath("logging.verbose", 0, record("global"));
    auto setting = assembly->userSettingControllerWithKey(VNKSettingStoredKeyPlayQueueTrailerCount);
    struct Delegate : VNKSettingControllerDelegate {
        std::vector<std::string> changes;
        void settingControllerValueDidChangeFromTo(VNKSettingController&, const Value& old, const Value& now) override {
            changes.push_back(text(old) + "->" + text(now));
        }
    };
    auto delegate = std::make_shared<Delegate>();
    setting->setDelegate(delegate);

    signIn(8);
    using Heard = std::vector<std::string>;
    // Key path observers get no old value on a switch of user. The single-setting controller below
    // does report the previous user's value, giving "7->8" for the same switch.
    EXPECT_EQ(heard["relative"], (Heard{"nil->8"}));
    EXPECT_EQ(heard["userChange"], (Heard{"nil->8"}));
    EXPECT_TRUE(heard["noUserChange"].empty());
    EXPECT_TRUE(heard["global"].empty());
    EXPECT_EQ(delegate->changes, (Heard{"7->8"}));
    EXPECT_EQ(setting->value(), Value(8));
}

// The storage's own account controller is made at launch, after settings controllers that earlier
// start-up steps already hold: those hear of the switch first.
TEST_F(SettingsControllerTest, UserChangeObserversHeardBeforeTheStorageSwitchesStillReadTheNewUser) {
    signIn(7);
    root->setObjectForSettingWithKeyPath(Value(7), "playback.trailerCount");
    signIn(8);
    root->setObjectForSettingWithKeyPath(Value(8), "playback.trailerCount");
    signIn(7);

    std::vector<std::string> heard;
    root->observeSettingWithKeyPath("playback.trailerCount", VNKSettingsObservingOptionUserChange,
                                    [&](const Value& old, const Value& now) { heard.push_back(text(old) + "->" + text(now)); });
    // Installed only after root is observing, to produce the order described above. The observer
    // must then read user 8's value although the storage's own account controller hasn't yet been
    // told of the switch.
    factory->setAccountController(vn::make<FakeAccountController>(manager));

    signIn(8);
    EXPECT_EQ(heard, (std::vector<std::string>{"nil->8"}));
    EXPECT_EQ(root->objectForSettingWithKeyPath("playback.trailerCount"), Value(8));
    signIn(0);
    // Under account 0 neither user's stored count applies, so the value falls back to the default
    // of 2.
    EXPECT_EQ(heard, (std::vector<std::string>{"nil->8", "nil->2"}));
}

TEST_F(SettingsControllerTest, MultiKeyObservationKeepsRelativePathsWhileAllSettingsGetsAbsoluteOnes) {
    auto logging = assembly->settingsControllerWithProtocol(VNLoggingSettings::protocol());
    std::vector<std::string> many, all;
    // Paths go in relative to the logging protocol and come back to the block the same way:
    // "verbose", not "logging.verbose".
    logging->observeSettingsWithKeyPaths({"verbose", "network.enabled"}, VNKSettingsObservingOptionOwnChanges,
                                         [&](const std::string& keyPath, const Value&, const Value&) { many.push_back(keyPath); });
    logging->observeAllSettingsWithOptions(VNKSettingsObservingOptionOwnChanges,
                                           [&](const std::string& keyPath, const Value&, const Value&) { all.push_back(keyPath); });
    logging->settings<VNLoggingSettings>().setVerbose(true);
    logging->settings<VNLoggingSettings>().network().setEnabled(true);
    // The controller was made for the logging protocol, yet this path is reported as it stands,
    // without a logging prefix. The first write repeats the default, so only the write of 3 is
    // heard.
    logging->setObjectForSettingWithKeyPath(Value(2), "playback.trailerCount");  // the default
    logging->setObjectForSettingWithKeyPath(Value(3), "playback.trailerCount");
    // The playback change is missing here because this observer named two paths only. The observer
    // of all settings hears three changes, in the order they were made.
    EXPECT_EQ(many, (std::vector<std::string>{"verbose", "network.enabled"}));
    EXPECT_EQ(all, (std::vector<std::string>{"logging.verbose", "logging.network.enabled", "playback.trailerCount"}));
}

TEST_F(SettingsControllerTest, SettingControllerHearsChangesFromAnyPathUntilItGoes) {
    // Takes a stored key and not a key path, so it watches LogVerbose however the change arrives.
    auto setting = assembly->globalSettingControllerWithKey(VNKSettingStoredKeyLogVerbose);
    struct Delegate : VNKSettingControllerDelegate {
        int calls = 0;
        void settingControllerValueDidChangeFromTo(VNKSettingController&, const Value&, const Value&) override { ++calls; }
    };
    auto delegate = std::make_shared<Delegate>();
    setting->setDelegate(delegate);
    // Three routes to one stored value: a typed view, the store itself and the setting controller.
    // The value goes from false to true, false and true again, so each write is a real change and
    // counts once.
    root->settings<VNSettings>().logging().setVerbose(true);
    store()->setBoolForKey(false, VNKSettingStoredKeyLogVerbose, false);
    setting->setValue(Value(true));
    EXPECT_EQ(delegate->calls, 3);
    EXPECT_TRUE(setting->value().boolValue());
    setting.reset();
    // The value was true, so this is again a real change. The delegate is still alive, and only
    // the missing setting controller keeps the count at 3.
    store()->setBoolForKey(false, VNKSettingStoredKeyLogVerbose, false);
    EXPECT_EQ(delegate->calls, 3);
}

TEST_F(SettingsTest, ShippedListsGiveEveryAliasedSettingADefault) {
    // The lists as shipped, from the source tree's resources.
    platform::foundation::Bundle::setMainBundlePath((std::filesystem::path(__FILE__).parent_path() / "../../../resources").string());
    // The kit bundle is reset after the main bundle path changes, as the fixture does. The
    // fixture's destructor undoes both, so the next test doesn't see the shipped lists.
    vnk_resetVornKitBundle();
    auto settings = makeSettings();
    auto aliases = VNKSettingComponentAssembly::settingsKeyPathAliases();
    // The application's aliases are laid over a copy of the kit's. For a key path found in both,
    // the application's stored key is the one checked.
    for (auto& [keyPath, key] : TestAppRequirements().applicationSettingsKeyPathAliases()) aliases[keyPath] = key;
    // Defaults are looked up by stored key, while a failure prints the key path.
    for (auto& [keyPath, key] : aliases) EXPECT_TRUE(settings->defaults().contains(key)) << keyPath;
    EXPECT_FALSE(settings->boolForKey(VNKSettingStoredKeyLogVerbose, false));
}
