/*
 * Checks what the manager puts into the shared keychain for the widget: server items, user flags,
 * the last media type and the now playing record. A fake environment supplies the server and the
 * home user; a test changes its fields, calls the manager or fires the stored observer, and reads
 * the items back. Server name, token and URL form one unit, so a URL must not sit beside another
 * server's token. That rule is tried with failing writes and with a second process that reads
 * while this one writes.
 */
#include "app/widgetdata/VNExtensionDataManager.h"
#include "app/widgetdata/VNExtensionDataSource.h"
#include "platform/foundation/URL.h"
#include "tests/app/widgetdata/WidgetDataTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; it is used to hand the environment on to the child
// process.
extern char** environ;

namespace {

// Answers come straight from the public fields at each call, so a test changes a field and the
// manager sees it the next time it asks.
class FakeEnvironment : public VNExtensionDataEnvironment {
public:
    bool automaticallySignIn() const override { return autoSignIn; }
    std::optional<VNExtensionHomeUser> activeHomeUser() const override { return homeUser; }
    std::optional<VNExtensionServerState> selectedServer() const override { return server; }
    // Keeps only the latest callback and does not run it. The tests fire it themselves, and the
    // counter shows how often the manager registered.
    void observeSelectedServerState(std::function<void()> onChange) override {
        stateObserver = std::move(onChange);
        ++observations;
    }

    bool autoSignIn = true;
    std::optional<VNExtensionHomeUser> homeUser;
    std::optional<VNExtensionServerState> server;
    std::function<void()> stateObserver;
    int observations = 0;
};

// Describes a plain HTTP connection unless the caller changes it. The token is built from the
// name, so "token-Den" shows which server an item came from.
VNExtensionServerState serverNamed(std::string name, int64_t state, std::string host = "10.0.0.2") {
    VNExtensionServerState s;
    s.name = name;
    s.token = "token-" + name;
    s.state = state;
    s.scheme = "http";
    s.host = host;
    s.port = 32400;
    return s;
}

class ExtensionDataManager : public SharedContainerTest {
protected:
    void SetUp() override {
        // An override replaces the base set-up, so it has to be called, and it comes before the
        // manager is made.
        SharedContainerTest::SetUp();
        environment = std::make_shared<FakeEnvironment>();
        manager = std::make_shared<VNExtensionDataManager>(environment);
    }
    // A missing item comes back as nullopt, which is how the tests see that one was removed.
    std::optional<std::string> item(const std::string& key) const { return keychain().stringForKey(key); }

    std::shared_ptr<FakeEnvironment> environment;
    std::shared_ptr<VNExtensionDataManager> manager;
};

}  // namespace

TEST_F(ExtensionDataManager, ServerItemsAreWrittenAsOneUnitOnlyForAnActiveConnection) {
    // A server still testing its connections: name and token, but no URL yet (nor the previous one).
    keychain().setStringForKey("http://old:1", "serverURL");
    environment->server = serverNamed("Den", 2);
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("serverName"), "Den");
    EXPECT_EQ(item("serverToken"), "token-Den");
    EXPECT_EQ(item("serverURL"), std::nullopt);
    EXPECT_EQ(item("serverRequiresPin"), "NO");
    EXPECT_EQ(item("userIsManaged"), "NO");
    EXPECT_EQ(environment->observations, 1);

    // Its state reaches 3: the observation writes the URL.
    environment->server->state = 3;
    environment->stateObserver();
    EXPECT_EQ(item("serverURL"), "http://10.0.0.2:32400");
    // The callback does more than write the URL: it registers again, so that the next change is
    // noticed too.
    EXPECT_EQ(environment->observations, 2);

    // Another server, not yet connected: the first server's URL does not stay beside its token.
    environment->server = serverNamed("Attic", 1, "10.0.0.3");
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("serverToken"), "token-Attic");
    EXPECT_EQ(item("serverURL"), std::nullopt);

    // No server at all.
    environment->server.reset();
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("serverName"), std::nullopt);
    EXPECT_EQ(item("serverToken"), std::nullopt);
    EXPECT_EQ(item("serverURL"), std::nullopt);
    EXPECT_EQ(item("serverRequiresPin"), "NO");
}

TEST_F(ExtensionDataManager, SecureConnectionsAreNeverOfferedAsPlainHTTP) {
    // A verified connection is offered under its own address. Otherwise the certificate's URL
    // takes its place, but only if it is https itself; failing that, no URL is written.
    struct Case {
        bool verified;
        std::optional<std::string> namedURL;
        std::optional<std::string> written;
    } cases[] = {
        {true, std::nullopt, "https://10.0.0.2:32400"},
        {false, "https://10-0-0-2.abc.vorn.direct:32400", "https://10-0-0-2.abc.vorn.direct:32400"},
        {false, std::nullopt, std::nullopt},
        {false, "http://10.0.0.2:32400", std::nullopt},
    };
    // The cases share one keychain, so the third one, which expects no URL, also has to clear the
    // one written by the second.
    for (const auto& c : cases) {
        auto s = serverNamed("Den", 3);
        s.scheme = "https";
        s.isSecure = true;
        s.isVerified = c.verified;
        s.certificateNamedURL = c.namedURL;
        environment->server = s;
        manager->sendActiveConnectionToExtension();
        EXPECT_EQ(item("serverURL"), c.written) << c.namedURL.value_or("none");
    }
}

TEST_F(ExtensionDataManager, TheServerURLParsesBackToTheConnectionsHostAndPort) {
    struct Case {
        std::string host;
        std::optional<std::string> namedURL;  // a secure connection that is not verified
        std::string written, parsedHost;
    } cases[] = {
        {"10.0.0.2", std::nullopt, "http://10.0.0.2:32400", "10.0.0.2"},
        {"::1", std::nullopt, "http://[::1]:32400", "::1"},
        {"fe80::2", "https://[fe80::2]:32400", "https://[fe80::2]:32400", "fe80::2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto s = serverNamed("Den", 3, c.host);
        if (c.namedURL) {
            s.scheme = "https";
            s.isSecure = true;
            s.certificateNamedURL = c.namedURL;
        }
        environment->server = s;
        manager->sendActiveConnectionToExtension();
        // Stops the test when the URL is missing, since it is dereferenced just below.
        ASSERT_EQ(item("serverURL"), c.written);
        // The widget asks for its hubs below this address.
        auto url = platform::foundation::URL::URLWithString(*item("serverURL") + "/hubs");
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), c.parsedHost);
        EXPECT_EQ(url->port(), 32400);
    }
}

TEST_F(ExtensionDataManager, AProtectedHomeUserWithoutAutomaticSignInDisablesTheWidget) {
    environment->server = serverNamed("Den", 3);
    // The first flag marks the user as managed, the second as protected by a PIN. They are
    // independent, and only the second can hold back the server items.
    environment->homeUser = VNExtensionHomeUser{true, false, "Kid"};
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("userIsManaged"), "YES");
    EXPECT_EQ(item("serverURL"), "http://10.0.0.2:32400");  // no PIN: the user is unprotected

    environment->autoSignIn = false;
    environment->homeUser = VNExtensionHomeUser{true, true, "Kid"};
    // Remembered to show that the manager does not register for server changes while a PIN is
    // required.
    const int observations = environment->observations;
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("serverName"), std::nullopt);
    EXPECT_EQ(item("serverToken"), std::nullopt);
    EXPECT_EQ(item("serverURL"), std::nullopt);
    EXPECT_EQ(item("serverRequiresPin"), "YES");
    EXPECT_EQ(item("userIsManaged"), "YES");
    EXPECT_EQ(environment->observations, observations);

    environment->homeUser = VNExtensionHomeUser{false, true, "Adult"};
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("userIsManaged"), "NO");
    // The user is still protected; automatic sign-in alone lifts the requirement and brings the
    // server items back.
    environment->autoSignIn = true;
    manager->sendActiveConnectionToExtension();
    EXPECT_EQ(item("serverRequiresPin"), "NO");
    EXPECT_EQ(item("serverName"), "Den");
}

TEST_F(ExtensionDataManager, LastMediaTypeFollowsTheItemsKind) {
    // For type 12 the extra type decides, and only if the item is marked as an extra: extra type 1
    // gives "movie" with the mark and nothing without it. An empty kind means that the item has no
    // media type to record.
    struct Case {
        int64_t type;
        bool isExtra;
        int64_t extraType;
        std::optional<std::string> kind;
    } cases[] = {{1, false, 0, "movie"},      {4, false, 0, "television"}, {2, false, 0, "television"},  {10, false, 0, "music"},
                 {12, true, 1, "movie"},      {12, true, 11, "movie"},     {12, true, 9, "music"},       {12, true, 4, "music"},
                 {12, true, 5, std::nullopt}, {12, true, 3, std::nullopt}, {12, true, 12, std::nullopt}, {12, false, 1, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(VNExtensionDataManager::lastMediaTypeForMetadata(c.type, c.isExtra, c.extraType), c.kind) << c.type << "/" << c.extraType;
    }
    manager->updateLastPlayedMetadata(12, true, 9);  // a concert
    EXPECT_EQ(item("lastMediaType"), "music");
    // Having no kind leaves the stored value alone; it does not erase it.
    manager->updateLastPlayedMetadata(12, true, 5);  // behind the scenes: unchanged
    EXPECT_EQ(item("lastMediaType"), "music");
}

TEST_F(ExtensionDataManager, NowPlayingRecordFollowsTheAudioPlayer) {
    // Replaces the notification hook with a counter, so a test can tell a real change of the
    // record from a call that did nothing.
    struct Counting : VNExtensionDataManager {
        using VNExtensionDataManager::VNExtensionDataManager;
        void headsUpShelfMusicStateChanged() override { ++changes; }
        int changes = 0;
    };
    auto counting = std::make_shared<Counting>(environment);
    const VNExtensionAudioItem track{"Song", "Band", "/thumb"};
    // Reads and unarchives the record anew at each call, and gives null when there is none, so it
    // reports what the widget would find and not what the manager remembers.
    auto stored = [&] {
        auto data = keychain().dataForKey("VNExtensionKeychainNowPlayingInfoKey");
        return data ? VNExtensionUnarchive(*data).objectAs<VNExtensionNowPlayingInfo>() : nullptr;
    };

    counting->saveNowPlayingToKeychain(2, track);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->artist(), "Band");
    EXPECT_EQ(counting->changes, 1);
    counting->saveNowPlayingToKeychain(4, track);  // nothing changed: nothing written
    EXPECT_EQ(counting->changes, 1);
    // A missing item does not count as a stop: the record stays.
    counting->saveNowPlayingToKeychain(2, std::nullopt);
    EXPECT_TRUE(stored());

    counting->saveNowPlayingToKeychain(3, track);  // paused
    EXPECT_FALSE(stored());
    // The remembered copy has to go together with the record. If it stayed, the resumed track
    // would look unchanged and would not be written again.
    EXPECT_FALSE(counting->lastSavedNowPlayingInfo());
    counting->saveNowPlayingToKeychain(2, track);  // resumed: the same item is written again
    EXPECT_TRUE(stored());
    counting->saveNowPlayingToKeychain(2, VNExtensionAudioItem{"Next", "Band", "/thumb"});
    EXPECT_EQ(stored()->title(), "Next");
    // First save, pause, resume and next track make four. The repeated track and the missing item
    // added nothing.
    EXPECT_EQ(counting->changes, 4);
}

// A keychain whose writes can be made to fail for a while, as a locked or unreadable file does.
class FailingWritesBackend : public platform::security::KeychainBackend {
public:
    // Reads keep working while edits fail, so a test can look at what a failed edit left behind.
    std::optional<platform::foundation::Data> read(const std::string& g, const std::string& s, const std::string& a,
                                                   platform::ErrorPtr* e) override {
        return items.read(g, s, a, e);
    }
    bool write(const std::string& g, const std::string& s, const std::string& a, const platform::foundation::Data& d,
               platform::ErrorPtr* e) override {
        // A refused write returns false and leaves the stored item as it was. One switch blocks
        // all edits, the other only those of the named item.
        return !failing && a != failingItem && items.write(g, s, a, d, e);
    }
    bool remove(const std::string& g, const std::string& s, const std::string& a, platform::ErrorPtr* e) override {
        // Removals fail as well, so an old item may survive an attempt to clear it.
        return !failing && a != failingItem && items.remove(g, s, a, e);
    }
    bool failing = false;
    std::string failingItem;  // edits of this item alone fail
    platform::security::InMemoryKeychainBackend items;
};

TEST_F(ExtensionDataManager, ANowPlayingRecordThatFailedToBeWrittenIsWrittenAtTheNextAudioEvent) {
    auto backend = std::make_shared<FailingWritesBackend>();
    VNExtensionSharedKeychain::setBackend(backend);
    auto storedTitle = [&]() -> std::optional<std::string> {
        auto data = keychain().dataForKey("VNExtensionKeychainNowPlayingInfoKey");
        auto info = data ? VNExtensionUnarchive(*data).objectAs<VNExtensionNowPlayingInfo>() : nullptr;
        return info ? info->title() : std::nullopt;
    };
    manager->saveNowPlayingToKeychain(2, VNExtensionAudioItem{"First", "Band", "/1"});
    ASSERT_EQ(storedTitle(), "First");

    // The next track's write fails; the widget still shows the first one meanwhile.
    backend->failing = true;
    // The manager must not remember this track as saved, because the next event would then find
    // nothing to do and the first track would stay.
    manager->saveNowPlayingToKeychain(2, VNExtensionAudioItem{"Second", "Band", "/2"});
    EXPECT_EQ(storedTitle(), "First");

    // The keychain works again: the next event of the same track replaces the stale record.
    backend->failing = false;
    // The same track in state 4 wrote nothing in the test above, as it was stored already. Here it
    // has to be written, since its first attempt failed.
    manager->saveNowPlayingToKeychain(4, VNExtensionAudioItem{"Second", "Band", "/2"});
    EXPECT_EQ(storedTitle(), "Second");
}

TEST_F(ExtensionDataManager, AServerItemThatFailsToBeWrittenNeverLeavesAURLBesideAnotherServersToken) {
    for (const std::string failing : {"serverToken", "serverName", "serverURL"}) {
        SCOPED_TRACE(failing);
        // A new backend for each round, so nothing from the previous failure remains.
        auto backend = std::make_shared<FailingWritesBackend>();
        VNExtensionSharedKeychain::setBackend(backend);
        environment->server = serverNamed("Den", 3, "10.0.0.2");
        manager->sendActiveConnectionToExtension();
        ASSERT_EQ(item("serverURL"), "http://10.0.0.2:32400");

        // Switching to another server while one item of the unit cannot be written.
        backend->failingItem = failing;
        environment->server = serverNamed("Attic", 3, "10.0.0.3");
        manager->sendActiveConnectionToExtension();
        // Which result a failure leads to is left open: the old unit, the new unit or no URL at
        // all. Only a mixture of two servers is wrong.
        const auto url = item("serverURL");
        // An absent URL compares unequal to the text and then fails the second condition too, so
        // it passes without further checks.
        if (url == "http://10.0.0.2:32400") {
            EXPECT_EQ(item("serverToken"), "token-Den");
            EXPECT_EQ(item("serverName"), "Den");
        } else if (url) {
            EXPECT_EQ(url, "http://10.0.0.3:32400");
            EXPECT_EQ(item("serverToken"), "token-Attic");
            EXPECT_EQ(item("serverName"), "Attic");
        }

        // Once the keychain takes the items again, the next state change writes the whole unit.
        backend->failingItem.clear();
        // The server has not changed since the failed attempt, so this shows that an incomplete
        // unit is retried and not taken for written.
        environment->stateObserver();
        EXPECT_EQ(item("serverURL"), "http://10.0.0.3:32400");
        EXPECT_EQ(item("serverToken"), "token-Attic");
        EXPECT_EQ(item("serverName"), "Attic");
    }
}

// The reading half of the test below, run in a second process of this program.
TEST(ExtensionDataChildReader, ReadsWholeConsistentItems) {
    const char* directory = std::getenv("VORN_WIDGETDATA_CHILD_KEYCHAIN");
    // In an ordinary run the variable is not set and the test skips itself; the parent sets it
    // only in the environment it gives the child.
    if (!directory) GTEST_SKIP() << "runs as the child of ChildProcessNeverSeesATornItem";
    // The child runs without the fixture, so it sets the bundle values itself and then opens the
    // parent's keychain folder.
    platform::foundation::Bundle::mainBundle()->setInfoDictionary(
        {{"VornExtensionURLScheme", platform::foundation::Value("vornext")}, {"VornAppIdPrefix", platform::foundation::Value("TEAM.")}});
    VNExtensionSharedKeychain::setBackend(std::make_shared<platform::security::FileKeychainBackend>(directory));
    auto keychain = VNExtensionSharedKeychain::keychain();
    // The same padding as in the writing test. A whole token is 4097 bytes, one letter and 4096 of
    // padding, so a partly written one shows in its length or content.
    const std::string padA(4096, 'a'), padB(4096, 'b');
    int consistent = 0;
    for (int i = 0; i < 400; ++i) {
        std::optional<std::string> url, token;
        {
            // Held across both reads and released at the end of the block. Without it the writer
            // could switch servers in between, and A's URL would come back with B's token.
            VNExtensionSharedKeychain::UnitLock unit(false);
            url = keychain.stringForKey("serverURL");
            token = keychain.stringForKey("serverToken");
        }
        if (token) {
            ASSERT_TRUE(*token == "A" + padA || *token == "B" + padB) << "torn token of " << token->size() << " bytes";
        }
        if (url) {
            ASSERT_TRUE(*url == "http://127.0.0.1:1" || *url == "http://127.0.0.2:2") << *url;
        }
        // A missing item is no failure here, but only a complete pair can be compared.
        if (!url || !token) continue;
        // Read as one unit, the token belongs to the URL.
        ASSERT_EQ((*token)[0], *url == "http://127.0.0.1:1" ? 'A' : 'B');
        ++consistent;
    }
    RecordProperty("consistent", consistent);
}

TEST_F(ExtensionDataManager, ChildProcessNeverSeesATornItem) {
    const std::string padA(4096, 'a'), padB(4096, 'b');
    auto write = [&](bool a) {
        VNExtensionServerState s = serverNamed(a ? "A" : "B", 3, a ? "127.0.0.1" : "127.0.0.2");
        s.port = a ? 1 : 2;
        s.token = a ? "A" + padA : "B" + padB;
        environment->server = s;
        manager->sendActiveConnectionToExtension();
    };
    // One complete unit is in place before the child starts reading.
    write(true);

    // The environment list stores a pointer into this string, so it has to live until the child
    // has been started. The same goes for the two argument strings.
    std::string variable = "VORN_WIDGETDATA_CHILD_KEYCHAIN=" + keychainDirectory();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(variable.data());
    // Both lists have to end with a null pointer, which is how their length is found.
    env.push_back(nullptr);
    // On Linux this path leads to the running program, so the child is the same test binary,
    // limited by the filter to the reading test.
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ExtensionDataChildReader.ReadsWholeConsistentItems";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, and 0 means success.
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

    int status = 0;
    // Server A has just been written, so starting with B makes the first rewrite a real change.
    bool a = false;
    // Rewrites until the child ends, bounded in case it never does.
    for (int i = 0; i < 20000; ++i) {
        write(a);
        a = !a;
        // With WNOHANG the call returns 0 while the child is running, and the writing goes on.
        // Once the child has been collected, its id is cleared, because waiting for it again would
        // fail.
        if (waitpid(child, &status, WNOHANG) == child) {
            child = 0;
            break;
        }
    }
    if (child) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    // The exit code has a meaning only after a normal exit, so a child ended by a signal stops
    // here. A failed check in the child shows as a code other than 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The app moves into its Application Support folder once it runs; a shared container named by a
// relative path is the folder it named at launch, the one the widget reads.
TEST(ExtensionSharedContainer, RelativeFolderFromTheEnvironmentIsTakenAgainstTheLaunchFolder) {
    namespace fs = std::filesystem;
    // Taken before the move, as it is what the result is compared with.
    const fs::path launch = fs::current_path();
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path elsewhere = fs::temp_directory_path() / ("shared-container-move-" + std::to_string(::getpid()));
    fs::create_directories(elsewhere);
    vorn::test::ScopedEnv container("VORN_SHARED_CONTAINER", "group/shared");
    fs::current_path(elsewhere);
    const std::string directory = VNExtensionSharedKeychain::sharedContainerDirectory();
    // Goes back before the folder is deleted and before the check, so even a failure leaves the
    // process where later tests expect it.
    fs::current_path(launch);
    fs::remove_all(elsewhere);
    // Started in /work, the result has to be /work/group/shared, although the current folder was
    // another one when the path was asked for.
    EXPECT_EQ(directory, (launch / "group/shared").string());
}
