// VornMobile killed by the system at awkward moments and launched again on the same sandbox, and
// launched on a sandbox whose stored files were damaged: it comes back whole each time, the same
// client with the same embedded server, keeping what it had stored and saying what it could not
// read.

#include "tests/app/shell/VornMobileProcess.h"

#include "platform/foundation/KeyedArchiver.h"
#include "tests/support/DatabaseIntegrity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Named, not anonymous: the test program's unity batches join this file with the other process
// tests, whose helpers share these names.
namespace vornmobile::restart {

using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

const std::string kDeviceIdentifier = "5E1D0A7B-2C4F-4A8E-9B3D-6F0E1A2B3C4D";
const std::string kDefaults = "Library/Preferences/com.vornapp.vorn.json";
const std::string kGlobalSettings = "Library/Application Support/_Global/Settings";
const std::string kServerSettings = "Library/Application Support/_NoAccount/Server";
const std::string kServerFolder = "Library/Application Support/Vorn Media Server";
const std::string kServerPreferences = kServerFolder + "/Preferences.dat";
const std::string kLibraryDatabase = kServerFolder + "/Plug-in Support/Databases/com.vornapp.plugins.library.db";

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string archived(const Dictionary& values) {
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(values));
    return data ? data->toString() : std::string();
}

Dictionary unarchived(const fs::path& path) {
    Value root = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(
        platform::foundation::Data::fromString(vorn::test::readWholeFile(path.string())));
    const Dictionary* dictionary = root.dictionary();
    return dictionary ? *dictionary : Dictionary();
}

// The value after "<label>: " on the first line of `text` that has it; empty when none has.
std::string valueAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label + ": ");
    if (at == std::string::npos) return {};
    const size_t from = at + label.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// What a launch left behind as this client's and its embedded server's identifiers (empty
// where nothing was stored yet).
struct StoredIdentity {
    std::string client;
    std::string server;
};

StoredIdentity storedIdentity(const fs::path& sandbox) {
    StoredIdentity stored;
    auto defaults = nlohmann::json::parse(vorn::test::readWholeFile((sandbox / kDefaults).string()), nullptr, false);
    if (defaults.is_object() && defaults["VNKUniqueDeviceIdentifier"].is_string())
        stored.client = defaults["VNKUniqueDeviceIdentifier"].get<std::string>();
    // The server's preferences: one "<kind> <key>\t<value>" line each.
    std::istringstream lines(vorn::test::readWholeFile((sandbox / kServerPreferences).string()));
    const std::string prefix = "s ProcessedMachineIdentifier\t";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) stored.server = line.substr(prefix.size());
    return stored;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds timeout, std::chrono::milliseconds pause) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(pause);
    }
    return done();
}

class VornMobileRestart : public ::testing::Test {
protected:
    void TearDown() override { end(); }

    fs::path sandbox() const { return sandbox_->path; }
    // A device out of the box, for the next case of a table.
    void replaceDevice() {
        end();
        sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-restart");
    }
    // A device past its first run whose server is its own (as VornMobileLaunchTest seeds it).
    void seedDevice() {
        writeFile(sandbox() / kDefaults, "{\"ZQDeviceIdentifier\":\"" + kDeviceIdentifier + "\"}");
        writeFile(sandbox() / kGlobalSettings, archived(Dictionary{{"kFirstRunShownKey", Value(true)}}));
        writeFile(sandbox() / kServerSettings, archived(Dictionary{{"preferredDeviceIdentifier", Value(kDeviceIdentifier)},
                                                                   {"preferredDeviceConnectionSelectionOptions", Value(int64_t(0))}}));
    }

    void start() {
        mediaPort_ = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort_, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_->path, mediaPort_, webPort_);
    }
    // Started, both servers listening and the embedded one answering for its library.
    void launch() {
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app_->errors();
        ASSERT_EQ(firstAnswer(mediaPort_, "/identity").status, 200) << serverLog() << app_->errors();
        ASSERT_EQ(firstAnswer(mediaPort_, "/library/sections").status, 200) << serverLog() << app_->errors();
    }
    // Launched, as the client and with the server stored before (what of them was stored).
    void launchAs(const StoredIdentity& stored) {
        launch();
        ASSERT_FALSE(HasFatalFailure()) << previousErrors_;
        if (!stored.client.empty()) {
            EXPECT_EQ(clientIdentifier(), stored.client);
        }
        if (!stored.server.empty()) {
            EXPECT_EQ(serverIdentifier(), stored.server);
        }
    }
    // As the system ends an app: no warning, nothing runs after.
    void kill() {
        app_->signal(SIGKILL);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(30)), -1);
        previousErrors_ = app_->errors();
        app_.reset();
    }
    void end() {
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << app_->errors();
        previousErrors_ = app_->errors();
        app_.reset();
    }

    std::string serverLog() const { return vorn::test::readWholeFile((sandbox() / kServerFolder / "Logs/Vorn Media Server.log").string()); }
    std::string clientIdentifier() {
        EXPECT_TRUE(app_->waitForError("Client Identifier: ")) << app_->errors();
        return valueAfter(app_->errors(), "Client Identifier");
    }
    std::string serverIdentifier() {
        return vorn::test::XmlAnswer(firstAnswer(mediaPort_, "/identity").body).value("/MediaContainer/@machineIdentifier");
    }

    std::unique_ptr<vorn::test::TempDir> sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-restart");
    std::unique_ptr<AppProcess> app_;
    uint16_t mediaPort_ = 0;
    uint16_t webPort_ = 0;
    std::string previousErrors_;
};

// The first launch of a device killed at each step of setting itself up: the embedded server
// installing and migrating its library database from the seed, writing its preferences, the app
// writing its defaults. The next launch comes up whole as the client (and with the server) the
// killed launch had stored.
TEST_F(VornMobileRestart, AFirstLaunchKilledWhileSettingUpComesBackAsTheSameClient) {
    struct Case {
        const char* moment;
        std::function<bool(const fs::path&)> reached;
    };
    const std::vector<Case> cases = {
        {"as it starts", [](const fs::path&) { return true; }},
        {"once the library database is in place", [](const fs::path& s) { return fs::exists(s / kLibraryDatabase); }},
        {"once the server has its preferences", [](const fs::path& s) { return fs::exists(s / kServerPreferences); }},
        {"once the client identifier is stored", [](const fs::path& s) { return !storedIdentity(s).client.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        replaceDevice();
        start();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitUntil([&] { return c.reached(sandbox()); }, std::chrono::seconds(60), std::chrono::milliseconds(1)));
        kill();
        const StoredIdentity stored = storedIdentity(sandbox());

        launchAs(stored);
        ASSERT_FALSE(HasFatalFailure());
        const std::string client = clientIdentifier();
        const std::string server = serverIdentifier();
        EXPECT_EQ(client.size(), 36u) << client;
        EXPECT_FALSE(server.empty());
        // From here on both are settled: a clean end and another launch keep them.
        end();
        launch();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(clientIdentifier(), client);
        EXPECT_EQ(serverIdentifier(), server);
    }
}

// Killed once a seeded device is fully up, with no warning in the foreground or after the app
// went to the background (where it writes what it holds at once): the next launch is still past
// its first run with its own server remembered, and what the killed launch had written stays.
TEST_F(VornMobileRestart, KilledAfterAFullLaunchTheNextLaunchKeepsWhatWasStored) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "after going to the background" : "in the foreground");
        replaceDevice();
        seedDevice();
        launch();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        if (background) {
            app_->signal(SIGUSR1);
            ASSERT_TRUE(app_->waitForError("Application did enter background")) << app_->errors();
        }
        kill();
        const Dictionary settings = unarchived(sandbox() / kGlobalSettings);
        EXPECT_EQ(settings.objectForKey("kFirstRunShownKey"), Value(true)) << previousErrors_;
        EXPECT_EQ(unarchived(sandbox() / kServerSettings).objectForKey("preferredDeviceIdentifier"), Value(kDeviceIdentifier));
        // The background's write holds what the launch itself set, such as when the app was
        // first used.
        if (background) {
            EXPECT_FALSE(settings.objectForKey("kApplicationRatingReferenceDate").isNil()) << settings.count();
        }

        launch();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(clientIdentifier(), kDeviceIdentifier);
        EXPECT_TRUE(app_->waitForError("Found preferred embedded server Vorn Phone - " + kDeviceIdentifier)) << app_->errors();
        end();
        const Dictionary relaunched = unarchived(sandbox() / kGlobalSettings);
        EXPECT_EQ(relaunched.objectForKey("kFirstRunShownKey"), Value(true));
        if (background) {
            EXPECT_EQ(relaunched.objectForKey("kApplicationRatingReferenceDate"), settings.objectForKey("kApplicationRatingReferenceDate"));
        }
    }
}

// A stored file damaged before a launch (a disk fault, a write from elsewhere): the app starts as
// the client it is, says which file it could not read, and goes on with what a new device has. A damaged archive or keychain is moved
// aside, kept for whoever can repair it; other files are written over, so the launch after reads them again.
TEST_F(VornMobileRestart, ADamagedStoredFileIsLoggedAndTheAppGoesOnWithDefaults) {
    struct Case {
        const char* damage;
        std::string path;
        std::string bytes;
        // In the app's log, or on its standard error where the file is read before the log's sinks
        // exist; empty where the damage goes unsaid.
        std::string logged;
        // Where the damaged file was moved (and the launch after says nothing); empty where it
        // stays until written over.
        std::string aside;
    };
    const std::vector<Case> cases = {
        {"garbage app settings", kGlobalSettings, "not an archive at all", "Unreadable storage file ", kGlobalSettings + ".corrupt"},
        // Read as a field archive: said at every launch until the user's next choice writes it.
        {"truncated server choice", kServerSettings,
         archived(Dictionary{{"preferredDeviceIdentifier", Value(kDeviceIdentifier)}}).substr(0, 40),
         "Entry Server is not a readable field archive", ""},
        {"truncated defaults", kDefaults, "{\"VNKUniqueDeviceIdentifier\":\"5E1D", "cannot be read; starting with none", ""},
        {"garbage keychain", "Keychain/default.keychain", std::string(200, 'Z'), "Keychain file ", "Keychain/default.keychain.corrupt"},
        {"garbage keychain key", "Keychain/default.key", "short", "Keychain file ", "Keychain/default.key.corrupt"},
        // A damaged line loses its own value only; a file of nothing else gives a new identity.
        {"garbage server preferences", kServerPreferences, std::string("\x01\x02garbage\n\xff\xfe\tz\n", 14), "", ""},
        {"garbage vendor identifier", ".identifierForVendor", std::string(36, '\xff'), "", ""},
        {"empty vendor identifier", ".identifierForVendor", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        replaceDevice();
        seedDevice();
        // A full launch first, so that every file is there to damage.
        launch();
        ASSERT_FALSE(HasFatalFailure());
        end();
        writeFile(sandbox() / c.path, c.bytes);

        launch();
        ASSERT_FALSE(HasFatalFailure()) << c.path;
        const std::string client = clientIdentifier();
        const std::string server = serverIdentifier();
        EXPECT_EQ(client.size(), 36u) << client;
        if (!c.logged.empty()) {
            EXPECT_TRUE(app_->waitForError(c.logged)) << app_->errors();
        }
        end();
        if (!c.aside.empty()) {
            EXPECT_EQ(vorn::test::readWholeFile((sandbox() / c.aside).string()), c.bytes);
        }
        // Whatever the damaged launch settled on is read back by the next one, without a word.
        launch();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(clientIdentifier(), client);
        EXPECT_EQ(serverIdentifier(), server);
        end();
        if (!c.logged.empty() && !c.aside.empty()) {
            EXPECT_EQ(previousErrors_.find(c.logged), std::string::npos) << previousErrors_;
        }
    }
}

// The embedded server's library database damaged (cut short, or not a database at all): the
// server refuses to start with the reason in its log and never replaces
// the file, which holds the user's synced library; the app runs on without it and ends cleanly.
TEST_F(VornMobileRestart, ADamagedLibraryDatabaseIsRefusedWithTheReasonAndKept) {
    for (const bool truncated : {true, false}) {
        SCOPED_TRACE(truncated ? "cut short" : "not a database");
        replaceDevice();
        seedDevice();
        launch();
        ASSERT_FALSE(HasFatalFailure());
        end();
        const fs::path database = sandbox() / kLibraryDatabase;
        std::string bytes = vorn::test::readWholeFile(database.string());
        ASSERT_GT(bytes.size(), 4096u);
        bytes = truncated ? bytes.substr(0, bytes.size() / 2) : std::string(bytes.size(), 'Z');
        writeFile(database, bytes);

        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app_->errors();
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string log = serverLog();
                return log.find("Database corruption: ") != std::string::npos &&
                       log.find("Error: Unable to set up server: ") != std::string::npos;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(20)))
            << serverLog();
        EXPECT_TRUE(app_->waitForError("Application did become active")) << app_->errors();
        end();
        EXPECT_EQ(vorn::test::readWholeFile(database.string()), bytes);
    }
}

}  // namespace vornmobile::restart

namespace vornmobile::restart {

// What is wrong with the stored files of a sandbox after a kill ("" when nothing): a database
// that fails its integrity check, defaults that do not read as JSON, a settings archive that does
// not read, or preferences whose last line was cut off.
std::string damagedStoredFiles(const fs::path& sandbox) {
    std::string out = vorn::test::damagedDatabasesUnder(sandbox);
    if (fs::exists(sandbox / kDefaults) &&
        nlohmann::json::parse(vorn::test::readWholeFile((sandbox / kDefaults).string()), nullptr, false).is_discarded())
        out += "\ndefaults do not read";
    for (const auto& archive : {kGlobalSettings, kServerSettings})
        if (fs::exists(sandbox / archive) && unarchived(sandbox / archive).count() == 0) out += "\n" + archive + " does not read";
    const auto preferences = vorn::test::readWholeFile((sandbox / kServerPreferences).string());
    if (!preferences.empty() && preferences.back() != '\n') out += "\npreferences cut off";
    return out;
}

// Launches on one sandbox killed after a seeded random number of milliseconds, while the app and
// its embedded server set themselves up and write: after each kill every stored file reads whole,
// and the launch after them all comes up as the client and server the killed ones had stored.
TEST_F(VornMobileRestart, LaunchesKilledAtRandomMomentsLeaveEveryStoredFileWhole) {
    const unsigned seed = std::getenv("VORN_KILL_SEED") ? unsigned(std::strtoul(std::getenv("VORN_KILL_SEED"), nullptr, 10)) : 5u;
    const int rounds = std::getenv("VORN_KILL_ROUNDS") ? std::atoi(std::getenv("VORN_KILL_ROUNDS")) : 4;
    std::printf("kill seed %u, %d rounds (VORN_KILL_SEED, VORN_KILL_ROUNDS)\n", seed, rounds);
    std::mt19937 random(seed);
    StoredIdentity stored;
    for (int round = 0; round < rounds; ++round) {
        const int delay = std::uniform_int_distribution<int>(0, 1500)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " ms");
        start();
        ASSERT_FALSE(HasFatalFailure());
        // The moment of the kill, not a wait for work.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill();
        EXPECT_EQ(damagedStoredFiles(sandbox()), "") << previousErrors_;
        const StoredIdentity now = storedIdentity(sandbox());
        if (!stored.client.empty()) {
            EXPECT_EQ(now.client, stored.client);
        }
        if (!stored.server.empty()) {
            EXPECT_EQ(now.server, stored.server);
        }
        if (!now.client.empty()) stored.client = now.client;
        if (!now.server.empty()) stored.server = now.server;
    }
    launchAs(stored);
    ASSERT_FALSE(HasFatalFailure());
    end();
    EXPECT_EQ(damagedStoredFiles(sandbox()), "");
}

}  // namespace vornmobile::restart
