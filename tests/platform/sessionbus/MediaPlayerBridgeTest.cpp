// The desktop's media controls reach the app, and its now-playing information reaches them,
// through a private session bus started for these tests.
#include "platform/sessionbus/MediaPlayerBridge.h"

#include "platform/av/RemoteControlEvent.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Passed to posix_spawn so that the daemon gets this process's environment.
extern char** environ;

using namespace platform;
using platform::sessionbus::MediaPlayerBridge;

namespace {

// The interface that the client's calls and property reads name, and by which it picks out the
// player's signals.
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// Looks through the folders of PATH in order and returns the first executable match, or an empty
// string, which PrivateBus::start takes to mean that the program is not installed. With
// "/usr/bin:/bin" the second search starts at 9, just past the colon; the end is then 13, so start
// becomes 14 and the loop stops.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A session bus of the tests' own on a socket in a temporary folder.
struct PrivateBus {
    // Stays at -1 while no daemon runs, which is what stop() goes by.
    pid_t pid = -1;
    std::string folder;
    std::string address;
    // Together with address this tells three outcomes apart: an address means the bus is up, a
    // failure text means it should have started but did not, and both empty means there is no
    // dbus-daemon, for which the tests are skipped.
    std::string failure;

    void start() {
        std::string program = findProgram("dbus-daemon");
        if (program.empty()) return;
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/vorn-bus-XXXXXX";
        if (!::mkdtemp(pattern)) return void(failure = "no temporary folder");
        folder = pattern;
        int out[2];
        if (::pipe(out) != 0) return void(failure = "no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's standard output becomes the write end of the pipe, which is where
        // --print-address puts the address that is read below.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string listen = "--address=unix:path=" + folder + "/bus";
        std::vector<std::string> args = {program, "--session", "--nofork", "--print-address", listen};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn
        // is done. The list has to end with a null pointer.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // posix_spawn returns the error number itself and leaves pid unspecified on failure.
        // Setting it back to -1 keeps stop() from signalling a process that is not the daemon.
        if (spawned != 0) {
            pid = -1;
            ::close(out[0]);
            return void(failure = "dbus-daemon did not start");
        }
        // The daemon prints its address once it listens; bounded by a real-time limit.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 200 ms at a time, so the 20 second deadline is looked at again even
            // when the daemon prints nothing.
            pollfd fd{out[0], POLLIN, 0};
            if (::poll(&fd, 1, 200) <= 0) continue;
            char buffer[256];
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            // This process has closed its own write end, so a daemon that exits early ends the
            // pipe: read returns 0 and the wait is over before the deadline.
            if (got <= 0) break;
            line.append(buffer, size_t(got));
        }
        ::close(out[0]);
        if (line.find('\n') == std::string::npos) return void(failure = "dbus-daemon printed no address");
        // Set last, once everything has worked, because SetUp takes a filled address as a running
        // bus. The newline is left out.
        address = line.substr(0, line.find('\n'));
    }

    // Works after a failed start too, since the process and the folder are checked separately. The
    // check of pid matters: kill with -1 would signal every process this user may signal. waitpid
    // reaps the daemon and makes sure it has ended before its socket's folder is removed.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

// One bus shared by the tests of the fixture; it is set between SetUpTestSuite and
// TearDownTestSuite and null otherwise.
PrivateBus* gBus = nullptr;

// What reaches the application's delegate, and on which thread.
struct RecordingDelegate : foundation::ApplicationDelegate, av::RemoteControlEventReceiver {
    std::vector<av::EventSubtype> events;
    // Goes false at the first event that arrives off the main loop's thread and stays false, so
    // one check at the end covers all events before it.
    bool allOnMain = true;
    void remoteControlReceivedWithEvent(const av::RemoteControlEvent& event) override {
        allOnMain = allOnMain && dispatch::RunLoop::main().isCurrent();
        if (event.type == av::EventType::RemoteControl) events.push_back(event.subtype);
    }
};

// A desktop's end of the bus: calls the player and listens to its signals.
struct DesktopClient {
    sd_bus* bus = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    sd_bus_slot* changesSlot = nullptr;
    sd_bus_slot* seekedSlot = nullptr;
    std::vector<int64_t> seeks;                        // the positions of each Seeked of the player
    // An empty owner means that the name was let go; no entry means that no change of it has been
    // recorded.
    std::map<std::string, std::string> owners;         // well-known name -> current owner
    std::vector<std::set<std::string>> playerChanges;  // the names of each PropertiesChanged of the player

    // Connects as an ordinary bus client and subscribes to three signals. The handlers get this
    // object's address as their userdata, so it must not move while the slots exist. They run
    // inside sd_bus_process, on the thread that calls waitUntil, so the recorded lists need no
    // lock.
    explicit DesktopClient(const std::string& address) {
        sd_bus_new(&bus);
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_start(bus);
        sd_bus_match_signal(bus, &ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                            &DesktopClient::onOwnerChanged, this);
        // No sender is given: the object path and the interface pick out the signals, whichever
        // connection sends them.
        sd_bus_match_signal(bus, &changesSlot, nullptr, MediaPlayerBridge::kObjectPath, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &DesktopClient::onPropertiesChanged, this);
        sd_bus_match_signal(bus, &seekedSlot, nullptr, MediaPlayerBridge::kObjectPath, kPlayer, "Seeked", &DesktopClient::onSeeked, this);
    }
    ~DesktopClient() {
        // The slots go first, so no handler is left registered with this object while the
        // connection is flushed and closed.
        sd_bus_slot_unref(ownerSlot);
        sd_bus_slot_unref(changesSlot);
        sd_bus_slot_unref(seekedSlot);
        sd_bus_flush_close_unref(bus);
    }

    // The bus sends the name, its old owner and its new one, and the new one is empty when the
    // name is released. Returning 0 leaves the message open to other handlers.
    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0) static_cast<DesktopClient*>(userdata)->owners[name] = after;
        return 0;
    }
    static int onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*) {
        int64_t position = 0;
        if (sd_bus_message_read(m, "x", &position) >= 0) static_cast<DesktopClient*>(userdata)->seeks.push_back(position);
        return 0;
    }
    // Collects the names of the changed properties and drops their values. The signal also comes
    // for other interfaces of the same object, so those are filtered out first.
    static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) < 0 || std::string(interface) != kPlayer) return 0;
        std::set<std::string> names;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            names.insert(name);
            // The value has to be passed over even though it is not used: a container can be left
            // only once its contents have been read to the end.
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        static_cast<DesktopClient*>(userdata)->playerChanges.push_back(names);
        return 0;
    }

    // Pumps this connection and the main loop until the condition holds, a bounded time.
    bool waitUntil(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // One call handles at most one step of work and returns a positive number when it did
            // something, so the loop runs until nothing is pending.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            // The main loop is drained here because this thread is the one that runs it: work that
            // was posted to it would otherwise wait for as long as the test does.
            dispatch::RunLoop::main().drain();
            // Tested before the deadline, so a condition that already holds succeeds even when
            // time has run out.
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Sleeps at most 100000 microseconds, a tenth of a second, so work posted to the main
            // loop is picked up soon even when the bus is silent.
            sd_bus_wait(bus, 100000);
        }
    }
    bool waitForOwner(const std::string& name, bool owned) {
        // Release needs an entry with an empty owner. A name without an entry does not count as
        // released, so the wait cannot succeed before the bus has reported anything.
        return waitUntil([&] { return owned ? !owners[name].empty() : owners.count(name) && owners[name].empty(); });
    }

    // The error's name, empty on success.
    std::string call(const std::string& destination, const char* member, const char* types = "", int64_t number = 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = 0;
        // sd-bus reads its variable arguments by the signature, so each signature needs a call
        // whose arguments match it in number and type. The number serves "x" and "ox"; the track
        // path and the file address are fixed, and other values of types mean no arguments. The
        // call blocks until the reply and does not drain the main loop, which the tests rely on to
        // see events still waiting.
        if (std::string(types) == "x") {
            r = sd_bus_call_method(bus, destination.c_str(), MediaPlayerBridge::kObjectPath, kPlayer, member, &error, &reply, "x", number);
        } else if (std::string(types) == "ox") {
            r = sd_bus_call_method(bus, destination.c_str(), MediaPlayerBridge::kObjectPath, kPlayer, member, &error, &reply, "ox",
                                   "/vorn/track/1", number);
        } else if (std::string(types) == "s") {
            r = sd_bus_call_method(bus, destination.c_str(), MediaPlayerBridge::kObjectPath, kPlayer, member, &error, &reply, "s",
                                   "file:///tmp/a.mp3");
        } else {
            r = sd_bus_call_method(bus, destination.c_str(), MediaPlayerBridge::kObjectPath, kPlayer, member, &error, &reply, "");
        }
        // A failure may come without an error name; "failed" then keeps it from looking like
        // success. The name is copied before the error that owns it is freed.
        std::string name = r < 0 ? (error.name ? error.name : "failed") : "";
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return name;
    }

    // Asks the bus for the unique name of the connection that holds a well-known name; empty when
    // nobody holds it. The text belongs to the reply, so it is copied before the reply is
    // released.
    std::string nameOwner(const std::string& name) {
        char* owner = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string result;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", &error, &reply,
                               "s", name.c_str()) >= 0 &&
            sd_bus_message_read(reply, "s", &owner) >= 0) {
            result = owner;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return result;
    }

    std::string text(const char* property) {
        char* value = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Lets a failed read be told from a property that is an empty text.
        std::string result = "<none>";
        if (sd_bus_get_property_string(bus, MediaPlayerBridge::kBusName, MediaPlayerBridge::kObjectPath, kPlayer, property, &error,
                                       &value) >= 0) {
            result = value;
        }
        // sd-bus allocates this string for the caller, who has to free it.
        std::free(value);
        sd_bus_error_free(&error);
        return result;
    }

    template <class T>
    T basic(const char* property, char type) {
        // T must have the size sd-bus writes for the type: int for 'b', int64_t for 'x'. That is
        // why the tests read booleans as int; a one-byte bool would be written past its end. A
        // failed read leaves the zero, so it looks the same as false or 0.
        T value{};
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_get_property_trivial(bus, MediaPlayerBridge::kBusName, MediaPlayerBridge::kObjectPath, kPlayer, property, &error, type,
                                    &value);
        sd_bus_error_free(&error);
        return value;
    }

    // Each metadata entry as text; a list of texts joined by "|".
    std::map<std::string, std::string> metadata() {
        std::map<std::string, std::string> entries;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(bus, MediaPlayerBridge::kBusName, MediaPlayerBridge::kObjectPath, kPlayer, "Metadata", &error, &reply,
                                "a{sv}") < 0) {
            sd_bus_error_free(&error);
            return entries;
        }
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            char type = 0;
            const char* contents = nullptr;
            // The value of an entry is a variant, and contents receives the signature of what is
            // inside it. The branches below put that signature in front of the text, so a value
            // sent with the wrong D-Bus type fails the comparison: a title gives "s:Night Drive",
            // a track number "i:3".
            sd_bus_message_peek_type(reply, &type, &contents);
            std::string signature = contents;
            sd_bus_message_enter_container(reply, 'v', contents);
            std::string value;
            if (signature == "s" || signature == "o") {
                const char* s = nullptr;
                sd_bus_message_read_basic(reply, signature[0], &s);
                value = signature + ":" + s;
            } else if (signature == "x") {
                int64_t x = 0;
                sd_bus_message_read(reply, "x", &x);
                value = "x:" + std::to_string(x);
            } else if (signature == "i") {
                int32_t i = 0;
                sd_bus_message_read(reply, "i", &i);
                value = "i:" + std::to_string(i);
            } else if (signature == "as") {
                // The list and its strings are allocated for the caller, so the loop frees each
                // string after copying it and the list itself comes last. Two artists A and B
                // would give "as:A|B"; the list may be null when there is nothing in it.
                char** list = nullptr;
                sd_bus_message_read_strv(reply, &list);
                value = "as:";
                for (char** item = list; item && *item; ++item) {
                    value += std::string(item == list ? "" : "|") + *item;
                    std::free(*item);
                }
                std::free(list);
            } else {
                // A type without a branch is skipped so that the containers can still be left, and
                // it shows up as its signature with a question mark.
                sd_bus_message_skip(reply, contents);
                value = signature + ":?";
            }
            // Two levels were entered, the variant and the entry around it, and both must be left
            // before the next entry can be opened.
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            // The key points into the reply; the map makes its own copy before the reply is
            // released.
            entries[key] = value;
        }
        sd_bus_message_unref(reply);
        return entries;
    }
};

// Starts the bus once for the whole suite, as that is the slow part, and gives each test its own
// application, delegate, centre and desktop client, so no recorded event or signal carries over to
// the next test.
class MediaPlayerBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gBus = new PrivateBus;
        gBus->start();
    }
    static void TearDownTestSuite() {
        gBus->stop();
        delete gBus;
        gBus = nullptr;
    }

    void SetUp() override {
        if (gBus->address.empty() && gBus->failure.empty())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
        // With the missing program dealt with above, a bus that could not start fails the test
        // instead of skipping it.
        ASSERT_TRUE(gBus->failure.empty()) << gBus->failure;
        application = std::make_shared<foundation::Application>();
        delegate = std::make_shared<RecordingDelegate>();
        application->setDelegate(delegate);
        center = std::make_shared<av::NowPlayingInfoCenter>();
        // Connected before the test starts its bridge, so the client's subscriptions are in place
        // when the bridge takes its name.
        client = std::make_unique<DesktopClient>(gBus->address);
    }

    // Puts the private bus's address over whatever the options hold, so the bridge does not end up
    // on the desktop's own session bus.
    std::unique_ptr<MediaPlayerBridge> startBridge(MediaPlayerBridge::Options options = {}) {
        options.address = gBus->address;
        return MediaPlayerBridge::start(application, center, std::move(options));
    }

    std::shared_ptr<foundation::Application> application;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<av::NowPlayingInfoCenter> center;
    std::unique_ptr<DesktopClient> client;
};

TEST_F(MediaPlayerBridgeTest, TransportCallsReachTheDelegateOnTheMainThreadOnlyWhileReceiving) {
    auto bridge = startBridge();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "PlayPause"), SD_BUS_ERROR_SERVICE_UNKNOWN) << "no name before reception begins";

    application->beginReceivingRemoteControlEvents();
    ASSERT_TRUE(client->waitForOwner(MediaPlayerBridge::kBusName, true));
    // The bus may tell the desktop before the bridge has its answer.
    EXPECT_TRUE(client->waitUntil([&] { return bridge->ownedName() == MediaPlayerBridge::kBusName; }));
    // Kept for later: it still reaches the bridge's connection after the well-known name has been
    // let go.
    const std::string unique = client->nameOwner(MediaPlayerBridge::kBusName);

    const std::pair<const char*, av::EventSubtype> commands[] = {
        {"PlayPause", av::EventSubtype::RemoteControlTogglePlayPause},
        {"Next", av::EventSubtype::RemoteControlNextTrack},
        {"Play", av::EventSubtype::RemoteControlPlay},
        {"Pause", av::EventSubtype::RemoteControlPause},
        {"Stop", av::EventSubtype::RemoteControlStop},
        {"Previous", av::EventSubtype::RemoteControlPreviousTrack},
    };
    std::vector<av::EventSubtype> expected;
    // Each call waits for its reply, so the commands are sent one after another and the delegate
    // must see them in the order of the table.
    for (const auto& [member, subtype] : commands) {
        EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, member), "") << member;
        expected.push_back(subtype);
    }
    // The six calls have been answered although the main loop has not run since they were made.
    // The events must still be queued for it.
    EXPECT_TRUE(delegate->events.empty()) << "events wait for the main loop";
    dispatch::RunLoop::main().drain();
    EXPECT_EQ(delegate->events, expected);
    EXPECT_TRUE(delegate->allOnMain);

    // What has no event is refused, and said to be impossible.
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "Seek", "x", 5000000), SD_BUS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "SetPosition", "ox", 5000000), SD_BUS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "OpenUri", "s"), SD_BUS_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(client->basic<int>("CanSeek", 'b'));
    EXPECT_TRUE(client->basic<int>("CanControl", 'b'));
    EXPECT_FALSE(client->basic<int>("CanPlay", 'b')) << "nothing to play while nothing is shown";

    // A call taken just before reception ends is not delivered after it.
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "Next"), "");
    // The main loop has not run since the Next above, so its event is still queued when reception
    // ends. The drain after this must not deliver it, and the count stays at six.
    application->endReceivingRemoteControlEvents();
    dispatch::RunLoop::main().drain();
    EXPECT_EQ(delegate->events.size(), expected.size());

    ASSERT_TRUE(client->waitForOwner(MediaPlayerBridge::kBusName, false)) << "the name is let go when reception ends";
    EXPECT_EQ(bridge->ownedName(), "");
    EXPECT_EQ(client->call(MediaPlayerBridge::kBusName, "PlayPause"), SD_BUS_ERROR_SERVICE_UNKNOWN);
    // The bus itself answers for a name without an owner, hence the other error above. Here the
    // connection exists and the bridge is the one that refuses.
    EXPECT_EQ(client->call(unique, "PlayPause"), SD_BUS_ERROR_FAILED) << "nor does the connection itself take commands";
    dispatch::RunLoop::main().drain();
    EXPECT_EQ(delegate->events.size(), expected.size());

    application->beginReceivingRemoteControlEvents();
    // The release left an empty owner in the client's map, so this wait needs a new signal and
    // cannot succeed on the earlier one.
    ASSERT_TRUE(client->waitForOwner(MediaPlayerBridge::kBusName, true)) << "and taken again when it begins again";
    application->endReceivingRemoteControlEvents();
}

TEST_F(MediaPlayerBridgeTest, NowPlayingInformationBecomesThePlayersProperties) {
    // Time stands still unless the test advances it, so the positions below can be compared
    // exactly.
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::Clock::setShared(clock);
    // Lies inside the bus's folder, so stop() removes it together with the socket.
    const std::string artFolder = gBus->folder + "/Caches/NowPlaying";
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 'p', 'i', 'c', 0xFF, 0xD9};
    MediaPlayerBridge::Options options;
    options.artworkDirectory = artFolder;
    // Answers with fixed bytes whatever the picture is, so the stored file can be compared with
    // them below. Without a picture it gives nothing.
    options.artworkEncoder = [jpeg](const std::shared_ptr<runtime::Object>& image) -> std::optional<std::vector<uint8_t>> {
        if (!image) return std::nullopt;
        return jpeg;
    };
    auto bridge = startBridge(options);
    ASSERT_TRUE(bridge);
    application->beginReceivingRemoteControlEvents();
    ASSERT_TRUE(client->waitForOwner(MediaPlayerBridge::kBusName, true));
    EXPECT_EQ(client->text("PlaybackStatus"), "Stopped");
    // With nothing shown, the metadata still holds a track id, the path that MPRIS sets aside for
    // no track.
    EXPECT_EQ(client->metadata(), (std::map<std::string, std::string>{{"mpris:trackid", "o:/org/mpris/MediaPlayer2/TrackList/NoTrack"}}));

    auto artwork = std::make_shared<av::MediaItemArtwork>(std::make_shared<runtime::Object>());
    foundation::Dictionary playing{
        {av::MediaItemPropertyTitle, foundation::Value("Night Drive")},
        {av::MediaItemPropertyAlbumTitle, foundation::Value("Coastlines")},
        {av::MediaItemPropertyArtist, foundation::Value("The Tides")},
        {av::MediaItemPropertyAlbumTrackNumber, foundation::Value(3)},
        {av::MediaItemPropertyPlaybackDuration, foundation::Value(200.5)},
        {av::NowPlayingInfoPropertyElapsedPlaybackTime, foundation::Value(12.0)},
        {av::NowPlayingInfoPropertyPlaybackRate, foundation::Value(1.0)},
        {av::MediaItemPropertyArtwork, foundation::Value(artwork)},
    };
    center->setNowPlayingInfo(playing);
    // Waiting for an exact count also shows that one update sends one signal: a second one handled
    // in the same round would make it 2 and the wait would fail.
    ASSERT_TRUE(client->waitUntil([&] { return client->playerChanges.size() == 1; }));
    EXPECT_EQ(client->playerChanges[0],
              (std::set<std::string>{"Metadata", "PlaybackStatus", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}));
    EXPECT_EQ(client->text("PlaybackStatus"), "Playing");
    EXPECT_TRUE(client->basic<int>("CanPlay", 'b'));
    auto metadata = client->metadata();
    EXPECT_EQ(metadata["xesam:title"], "s:Night Drive");
    EXPECT_EQ(metadata["xesam:album"], "s:Coastlines");
    EXPECT_EQ(metadata["xesam:artist"], "as:The Tides");
    EXPECT_EQ(metadata["xesam:trackNumber"], "i:3");
    // Lengths go out in microseconds: 200.5 seconds times 1000000.
    EXPECT_EQ(metadata["mpris:length"], "x:200500000");
    const std::string trackID = metadata["mpris:trackid"];
    EXPECT_EQ(trackID.rfind("o:/vorn/track/", 0), 0u) << trackID;
    // rfind with position 0 can match only at the start, so this asks whether the address begins
    // with the artwork folder.
    ASSERT_EQ(metadata["mpris:artUrl"].rfind("s:file://" + artFolder + "/", 0), 0u) << metadata["mpris:artUrl"];
    // Cuts off the type mark that metadata() adds and the URL scheme, which leaves the absolute
    // path.
    const std::string artPath = metadata["mpris:artUrl"].substr(std::string("s:file://").size());
    auto stored = foundation::FileManager::defaultManager()->contentsAtPath(artPath);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toString(), std::string(jpeg.begin(), jpeg.end()));

    // The position runs on at the rate between updates, as the desktop counts it too.
    EXPECT_EQ(client->basic<int64_t>("Position", 'x'), 12000000);
    // Two seconds at rate 1.0 from 12 seconds give 14, with no new information set in between.
    clock->advance(2.0);
    EXPECT_EQ(client->basic<int64_t>("Position", 'x'), 14000000);

    // Paused, the same item: only the status changes, and the position stands.
    foundation::Dictionary paused = playing;
    paused.setObjectForKey(foundation::Value(0.0), av::NowPlayingInfoPropertyPlaybackRate);
    // Exactly where the position had got to by itself, so the update is no jump and no Seeked is
    // expected for it.
    paused.setObjectForKey(foundation::Value(14.0), av::NowPlayingInfoPropertyElapsedPlaybackTime);
    center->setNowPlayingInfo(paused);
    ASSERT_TRUE(client->waitUntil([&] { return client->playerChanges.size() == 2; }));
    EXPECT_EQ(client->playerChanges[1], (std::set<std::string>{"PlaybackStatus"}));
    EXPECT_EQ(client->text("PlaybackStatus"), "Paused");
    EXPECT_EQ(client->metadata()["mpris:trackid"], trackID);
    // At rate 0 the five seconds add nothing.
    clock->advance(5.0);
    EXPECT_EQ(client->basic<int64_t>("Position", 'x'), 14000000);

    // A jump the desktop cannot count on its own is told to it; the item stays the same.
    paused.setObjectForKey(foundation::Value(60.0), av::NowPlayingInfoPropertyElapsedPlaybackTime);
    center->setNowPlayingInfo(paused);
    // From 14 to 60 seconds while paused: time passing cannot explain that, so Seeked carries the
    // new position, 60000000 microseconds.
    ASSERT_TRUE(client->waitUntil([&] { return client->seeks.size() == 1; }));
    EXPECT_EQ(client->seeks[0], 60000000);
    // Seeked stands alone here; the jump sends no PropertiesChanged.
    EXPECT_EQ(client->playerChanges.size(), 2u);

    // The next track in the queue is another item.
    foundation::Dictionary next = playing;
    next.setObjectForKey(foundation::Value("Low Tide"), av::MediaItemPropertyTitle);
    next.setObjectForKey(foundation::Value(4), av::MediaItemPropertyAlbumTrackNumber);
    next.setObjectForKey(foundation::Value(0.0), av::NowPlayingInfoPropertyElapsedPlaybackTime);
    center->setNowPlayingInfo(next);
    ASSERT_TRUE(client->waitUntil([&] { return client->playerChanges.size() == 3; }));
    // The status is in the set because the player goes from paused back to playing. The Can
    // properties are missing, as they have held since the first item.
    EXPECT_EQ(client->playerChanges[2], (std::set<std::string>{"Metadata", "PlaybackStatus"}));
    metadata = client->metadata();
    EXPECT_EQ(metadata["xesam:title"], "s:Low Tide");
    EXPECT_NE(metadata["mpris:trackid"], trackID);

    // Cleared: stopped, no track, and the picture's file is gone.
    center->setNowPlayingInfo(std::nullopt);
    ASSERT_TRUE(client->waitUntil([&] { return client->playerChanges.size() == 4; }));
    EXPECT_EQ(client->text("PlaybackStatus"), "Stopped");
    EXPECT_FALSE(client->basic<int>("CanPlay", 'b'));
    EXPECT_EQ(client->metadata(), (std::map<std::string, std::string>{{"mpris:trackid", "o:/org/mpris/MediaPlayer2/TrackList/NoTrack"}}));
    // The path was saved while the first item was shown, so the file can be looked for after the
    // metadata no longer names it.
    EXPECT_FALSE(std::filesystem::exists(artPath));
    // One entry for each update: playing, paused, the jump, the next track and the clearing.
    EXPECT_EQ(center->history().size(), 5u) << "the centre records as before";
    application->endReceivingRemoteControlEvents();
}

// Needs no daemon and does not use the fixture, so it also runs where dbus-daemon is not
// installed.
TEST(MediaPlayerBridge, WithoutASessionBusItSaysSoOnceAndStaysOut) {
    char pattern[] = "/tmp/vorn-nobus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string folder = pattern;
    // The two ways to be without a bus: no address at all, and an address whose socket does not
    // exist.
    for (const std::string& address : {std::string(), "unix:path=" + folder + "/nobody-listens"}) {
        SCOPED_TRACE(address);
        auto sink = std::make_shared<log::MemorySink>();
        log::LogFacility::shared().addSink(sink);
        auto application = std::make_shared<foundation::Application>();
        auto center = std::make_shared<av::NowPlayingInfoCenter>();
        MediaPlayerBridge::Options options;
        options.address = address;
        auto bridge = MediaPlayerBridge::start(application, center, options);
        // Reception and now-playing information carry on without a bridge, and neither may add a
        // log line of its own.
        application->beginReceivingRemoteControlEvents();
        center->setNowPlayingInfo(foundation::Dictionary{{av::MediaItemPropertyTitle, foundation::Value("Night Drive")}});
        // Flushed while the sink is still attached, so that messages on their way reach it before
        // they are counted.
        log::LogFacility::shared().flush();
        log::LogFacility::shared().removeSink(sink);
        EXPECT_FALSE(bridge);
        EXPECT_EQ(sink->countContaining("No session bus"), 1u);
        // The total is one as well, so the notice is the only message of the whole sequence.
        EXPECT_EQ(sink->messages().size(), 1u);
        EXPECT_EQ(center->history().size(), 1u);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
