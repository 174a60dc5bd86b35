/*
 * Runs the remote profile classes against a real HTTP server on loopback, with user defaults kept
 * in a file in a temporary directory. A test sets the answer, lets the updater fetch it, and then
 * reads the result from the profile in memory, from storage over the same defaults, or from
 * defaults opened again from the file. The server answers on threads of its own, so the answer
 * data shared with the test body is atomic or locked. Results that arrive asynchronously are
 * awaited with pumpUntil, and the manager tests start the same downloads through lifecycle
 * notifications.
 */
#include "kit/config/VNKRemoteConfiguration.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The account service on loopback: answers the profile path with whatever the test set.
class RemoteProfile : public ::testing::Test {
protected:
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards status and body, which the test thread writes while server threads read them.
    std::mutex m;
    int status = 200;
    std::string body = "{}";
    std::atomic<int> requests{0};
    std::atomic<int> delayMs{0};
    // The handler reads it without the mutex, so it must not change once requests run. When set,
    // it takes the place of status, body and delayMs.
    std::function<void(httplib::Response&)> respond;  // set before the first request, when a test answers itself
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so TearDown has to remove it or the next test would find the old defaults.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vorn-profile-" + std::to_string(::getpid()));
    std::shared_ptr<platform::foundation::UserDefaults> defaults;
    std::shared_ptr<VNKRemoteProfile> profile;
    std::shared_ptr<VNKRemoteProfileUpdater> updater;

    void SetUp() override {
        server.Get("/api/ios/profile", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            if (respond) return respond(res);
            // Sleeps before taking the lock, so a slow answer does not block a test that calls
            // answer() meanwhile.
            if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            std::lock_guard g(m);
            res.status = status;
            res.set_content(body, "application/json");
        });
        // Binding comes before the thread starts: listen_after_bind needs the bound socket, and
        // the updater needs the chosen port for its base URL.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Polls for up to about a second (500 times 2 ms), so that a test does not send its first
        // request before the server loop runs.
        for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::filesystem::create_directories(dir);
        defaults = platform::foundation::UserDefaults::userDefaultsWithPath((dir / "defaults.json").string());
        profile = std::make_shared<VNKRemoteProfile>(std::make_shared<VNKRemoteProfileStorage>(defaults));
        updater = std::make_shared<VNKRemoteProfileUpdater>(profile, "http://127.0.0.1:" + std::to_string(port));
    }
    void TearDown() override {
        // Stopping makes listen_after_bind return, which lets the join end. Without the join,
        // destroying the still joinable thread member would terminate the process.
        server.stop();
        thread.join();
        std::filesystem::remove_all(dir);
    }
    // Sets both under one lock, so that a request never sees the new status with the old body.
    void answer(int s, std::string b) {
        std::lock_guard g(m);
        status = s;
        body = std::move(b);
    }
};

TEST_F(RemoteProfile, ObjectProfileIsKeptStoredAndAnnounced) {
    EXPECT_TRUE(profile->objectForKeyPath("a.b").isNil());  // before any load
    std::atomic<int> announced{0};
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKRemoteProfileDidUpdateNotification,
                                                                                        profile.get(), [&](const auto&) { ++announced; });
    answer(200, R"({"a":{"b":7},"flag":true})");
    ErrorPtr error;
    EXPECT_TRUE(updater->updateProfileWithError(&error));
    EXPECT_FALSE(error);
    EXPECT_EQ(profile->objectForKeyPath("a.b").intValue(), 7);
    // Pumped for rather than read at once: the update may return before its notification has been
    // delivered.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return announced == 1; }));

    // A second profile over the same defaults starts with nothing in memory, so what it finds must
    // have come through storage.
    auto reloaded = std::make_shared<VNKRemoteProfile>(std::make_shared<VNKRemoteProfileStorage>(defaults));
    reloaded->loadProfile();
    EXPECT_EQ(reloaded->objectForKeyPath("flag"), Value(true));
    // The next start reads the defaults from their file.
    auto nextStart = std::make_shared<VNKRemoteProfile>(std::make_shared<VNKRemoteProfileStorage>(
        platform::foundation::UserDefaults::userDefaultsWithPath((dir / "defaults.json").string())));
    nextStart->loadProfile();
    EXPECT_EQ(nextStart->objectForKeyPath("a.b").intValue(), 7);

    answer(200, R"({"other":1})");  // a new profile replaces the whole old one
    EXPECT_TRUE(updater->updateProfileWithError(nullptr));
    EXPECT_TRUE(profile->objectForKeyPath("a.b").isNil());
}

TEST_F(RemoteProfile, RejectedAnswersKeepTheOldProfile) {
    answer(200, R"({"keep":"me"})");
    ASSERT_TRUE(updater->updateProfileWithError(nullptr));
    // Capturing starts after the accepted update, so the counts below cover just the rejected
    // answers.
    vorn::test::LogCapture log;
    // A null domain means that neither domain nor code is compared, as for the answer that is not
    // JSON: there it is enough that an error is set.
    struct Case {
        int status;
        const char* body;
        const char* domain;
        const char* logged;
    } cases[] = {{404, "{}", "VNKRemoteConfigurationHelperErrorDomain", "Error downloading data from"},
                 {500, "{}", "VNKRemoteConfigurationHelperErrorDomain", "Error getting data for ios profile"},
                 {200, "", "ProfileErrorDomain", "no data received"},
                 {200, "[1,2]", "ProfileErrorDomain", "unrecognized format (expected dictionary, received NSArray)"},
                 {200, "{not json", nullptr, "Error serializing ios profile"},
                 {200, R"({"x":null})", "ProfileErrorDomain", "Received exception while trying to update profile"}};
    for (const auto& c : cases) {
        answer(c.status, c.body);
        ErrorPtr error;
        EXPECT_FALSE(updater->updateProfileWithError(&error)) << c.body;
        ASSERT_TRUE(error) << c.body;
        if (c.domain) {
            EXPECT_EQ(error->domain(), c.domain) << c.body;
            EXPECT_EQ(error->code(), 1000);
        }
        EXPECT_GE(log.count(c.logged), 1u) << c.logged;
        // Checked after each case, so an answer applied in part before its rejection would show up
        // at the case that did it.
        EXPECT_EQ(profile->objectForKeyPath("keep"), Value("me")) << c.body;
    }
    // Reads storage directly: a rejected answer must leave the stored copy alone as well as the
    // one in memory.
    auto stored = VNKRemoteProfileStorage(defaults).profileDictionary();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objectForKey("keep"), Value("me"));
}

TEST_F(RemoteProfile, TextsWithControlCharactersAreStored) {
    // Valid JSON, and the defaults hold any text: only a null has no stored form.
    answer(200, R"({"s":"a\u0001b","list":["\u001f"]})");
    ErrorPtr error;
    EXPECT_TRUE(updater->updateProfileWithError(&error));
    EXPECT_FALSE(error);
    // In the raw string above the escape reaches the JSON parser as written; here the compiler
    // makes it the single character U+0001. The escape takes exactly four digits, so the b after
    // it stays a separate letter and the text is three characters long.
    const Value text(std::string("a\u0001b"));
    EXPECT_EQ(profile->objectForKeyPath("s"), text);
    auto nextStart = std::make_shared<VNKRemoteProfile>(std::make_shared<VNKRemoteProfileStorage>(
        platform::foundation::UserDefaults::userDefaultsWithPath((dir / "defaults.json").string())));
    nextStart->loadProfile();
    EXPECT_EQ(nextStart->objectForKeyPath("s"), text);
}

TEST_F(RemoteProfile, ClearLeavesAnEmptyProfileAndNoStoredKey) {
    answer(200, R"({"k":1})");
    ASSERT_TRUE(updater->updateProfileWithError(nullptr));
    auto manager = std::make_shared<VNKRemoteConfigurationManager>(updater);
    manager->clearStoredRemoteConfiguration();
    EXPECT_TRUE(profile->objectForKeyPath("k").isNil());
    EXPECT_TRUE(defaults->objectForKey(VNKRemoteProfileStorageProfileDictionaryKey).isNil());
    // Loading after the clear must find nothing, which shows that more than the copy in memory was
    // emptied.
    manager->loadStoredRemoteConfiguration();
    EXPECT_TRUE(profile->objectForKeyPath("k").isNil());
}

TEST_F(RemoteProfile, ForegroundStartDownloadsThenFollowsEveryReturn) {
    auto manager = std::make_shared<VNKRemoteConfigurationManager>(updater);
    answer(200, R"({"n":1})");
    manager->startInForeground();
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return profile->objectForKeyPath("n").intValue() == 1; }));
    answer(200, R"({"n":2})");
    // A notification posted before the manager observes would be lost and the second download
    // would never start.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return manager->isObservingNotifications(); }));
    platform::foundation::NotificationCenter::defaultCenter()->post(
        {platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, {}});
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return profile->objectForKeyPath("n").intValue() == 2; }));
}

TEST_F(RemoteProfile, BackgroundStartFallsBackToTheStoredProfileOnTheFirstReturn) {
    answer(200, R"({"n":1})");
    ASSERT_TRUE(updater->updateProfileWithError(nullptr));  // what an earlier run stored
    // Stands for the next run of the application: nothing in memory yet, while the shared defaults
    // already hold n = 1.
    auto next = std::make_shared<VNKRemoteProfile>(std::make_shared<VNKRemoteProfileStorage>(defaults));
    auto manager = std::make_shared<VNKRemoteConfigurationManager>(
        std::make_shared<VNKRemoteProfileUpdater>(next, "http://127.0.0.1:" + std::to_string(port)));
    manager->startInBackground();
    EXPECT_TRUE(next->objectForKeyPath("n").isNil());  // nothing is loaded in the background
    // With the download set to fail, the 1 expected below can come from the stored profile alone.
    answer(500, "{}");
    int before = requests;
    platform::foundation::NotificationCenter::defaultCenter()->post(
        {platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, {}});
    // Read without pumping, so the stored profile has to be loaded within the post itself.
    EXPECT_EQ(next->objectForKeyPath("n").intValue(), 1);  // while the download is still under way
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return requests == before + 1; }));
    answer(200, R"({"n":2})");
    platform::foundation::NotificationCenter::defaultCenter()->post(
        {platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, {}});
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return next->objectForKeyPath("n").intValue() == 2; }));
}

TEST_F(RemoteProfile, AnEarlierDownloadLandingLastDoesNotReplaceANewerProfile) {
    // Two returns to the foreground in a row: the first download is held until the second has
    // been answered with the newer profile.
    std::mutex order;
    // Used with the mutex above, which guards the flag below.
    std::condition_variable secondAnswered;
    bool second = false;
    std::atomic<int> served{0};
    respond = [&](httplib::Response& res) {
        if (++served == 1) {
            std::unique_lock lock(order);
            // The predicate is checked under the lock, so a release that comes before the wait is
            // not missed. The limit of five seconds keeps a failed test from holding the server
            // thread for good.
            secondAnswered.wait_for(lock, std::chrono::seconds(5), [&] { return second; });
            res.set_content(R"({"n":"old"})", "application/json");
            return;
        }
        res.set_content(R"({"n":"new"})", "application/json");
    };
    std::atomic<int> completed{0};
    updater->updateProfileWithCompletionHandler([&](ErrorPtr) { ++completed; });
    // Waits until the server holds the first request. Otherwise the second could arrive first and
    // be served as number 1.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return served == 1; }));
    updater->updateProfileWithCompletionHandler([&](ErrorPtr error) {
        EXPECT_FALSE(error);
        {
            // Released from the second update's completion, not from its request handler, so the
            // old answer arrives after the newer update has ended.
            std::lock_guard g(order);
            second = true;
        }
        secondAnswered.notify_all();
        ++completed;
    });
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return completed == 2; }));
    EXPECT_EQ(profile->objectForKeyPath("n").description(), "new");
    auto stored = VNKRemoteProfileStorage(defaults).profileDictionary();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objectForKey("n").description(), "new");
}

TEST_F(RemoteProfile, SilentServiceTimesOut) {
    delayMs = 1500;
    ErrorPtr error;
    // The service takes 1.5 s to answer and the call allows 0.3 s, so the limit runs out well
    // before an answer can come.
    EXPECT_FALSE(updater->updateProfileWithTimeoutError(0.3, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1001);
}

}  // namespace
