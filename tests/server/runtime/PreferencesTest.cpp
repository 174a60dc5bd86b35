/*
 * Checks the preference store: what registration puts in it, how typed values reach the
 * Preferences.dat file and come back, and when a change is announced. The usual path is a TempDir,
 * a store on a file in it, a write, and a read through the same object or through a second one on
 * that file, which shows what reached the disk. Change events travel over a process-wide bus, so
 * where a ModifiedRecorder is created relative to the store decides which events it sees. Several
 * tests share one rule: a file that is present but cannot be read is left as it is.
 */
#include "tests/server/runtime/RuntimeTestSupport.h"

#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ServerEventManager.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/WithoutFileRights.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Collects the keys of change events in the order they fire, for as long as the object lives. The
// bus is process-wide, so it hears every store in the program, and the destructor must unsubscribe
// it because the bus holds a plain pointer to it.
struct ModifiedRecorder : IServerEventSink {
    ModifiedRecorder() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kPreferencesModified, this); }
    ~ModifiedRecorder() override { ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kPreferencesModified, this); }
    void onPreferencesModified(const std::string& key) override { keys.push_back(key); }
    std::vector<std::string> keys;
};

// A registered store on a file of its own.
struct Store {
    // Registration runs in the constructor. On a directory with no preferences file it also makes
    // and stores a MachineIdentifier, which fires one event, so tests that count only their own
    // events create the recorder after the Store.
    explicit Store(const std::string& dir) : prefs(dir + "/Preferences.dat") { registerServerPreferences(prefs); }
    MacPreferences prefs;
};

// The expected registration order, compared position by position. A preference added to or moved
// in the server's table needs the same change at the same place here, and a new total in the size
// check below.
const char* const kTableOrder[] = {
    "FriendlyName",
    "collectUsageData",
    "FSEventLibraryUpdatesEnabled",
    "FSEventLibraryPartialScanEnabled",
    "ScheduledLibraryUpdatesEnabled",
    "ScheduledLibraryUpdateInterval",
    "DisplayNotifications",
    "autoEmptyTrash",
    "autoScanMusicSections",
    "allowMediaDeletion",
    "OnDeckWindow",
    "RecentlyAddedWindow",
    "AlbumSort",
    "CinemaTrailersType",
    "CinemaTrailersFromLibrary",
    "CinemaTrailersFromTheater",
    "CinemaTrailersFromBluRay",
    "CinemaTrailersPrerollID",
    "iTunesSharingEnabled",
    "iTunesLibraryXmlPath",
    "iPhotoSharingEnabled",
    "iPhotoLibraryXmlPath",
    "ApertureSharingEnabled",
    "ApertureLibraryXmlPath",
    "higherBitrate3G",
    "disableCapabilityChecking",
    "MachineIdentifier",
    "AllowHighOutputBitrates",
    "ConfigurationUrl",
    "ProcessedMachineIdentifier",
    "showDockIcon",
    "LoginItemCheckEnabled",
    "FirstRun",
    "AcceptedEULA",
    "TranscoderCanOnlyRemuxVideo",
    "TranscoderVideoResolutionLimit",
    "EnableIPv6",
    "secureConnections",
    "GdmEnabled",
    "enableMediaLinkDtsDownmixing",
    "enableAirplayDolbyDigital",
    "PublishServerOnVornOnlineKey",
    "VornOnlineMail",
    "VornOnlineToken",
    "VornOnlineHome",
    "VornOnlineUsername",
    "VornOnlineUrl",
    "ManualPortMappingMode",
    "ManualPortMappingPort",
    "LastAutomaticMappedPort",
    "TranscoderQuality",
    "SegmentedTranscoderTimeout",
    "TranscoderTempDirectory",
    "TranscoderDefaultDuration",
    "TranscoderThrottleBuffer",
    "TranscoderH264Preset",
    "TranscoderH264Options",
    "TranscoderH264OptionsOverride",
    "TranscoderH264MinimumCRF",
    "TranscoderLogLevel",
    "disableRemoteSecurity",
    "DisableHlsAuthorization",
    "PluginsLaunchTimeout",
    "DlnaEnabled",
    "DlnaPlatinumLoggingLevel",
    "DlnaClientPreferences",
    "DlnaReportTimeline",
    "DlnaDefaultProtocolInfo",
    "DlnaDeviceDiscoveryInterval",
    "DlnaAnnouncementLeaseTime",
    "DlnaDescriptionIcons",
    "SyncMyVornLoginGCDeferral",
    "SyncGCInterval",
    "SyncChannelRefreshInterval",
    "SyncPagingItemsLimit",
    "CloudSyncLastUpdatedAt",
    "CloudSyncMaxUploadRate",
    "logDebug",
    "LogVerbose",
    "logTokens",
    "MinimumProgressTime",
    "customConnections",
    "allowedNetworks",
    "enableAirplay",
    "enableHttpPipelining",
    "ButlerStartHour",
    "ButlerEndHour",
    "ButlerTaskBackupDatabase",
    "ButlerDatabaseBackupPath",
    "ButlerTaskOptimizeDatabase",
    "ButlerTaskCleanOldBundles",
    "ButlerTaskCleanOldCacheFiles",
    "ButlerTaskRefreshLocalMedia",
    "ButlerTaskRefreshLibraries",
    "ButlerTaskUpgradeMediaAnalysis",
    "ButlerTaskRefreshPeriodicMetadata",
    "ButlerTaskCheckForUpdates",
    "ButlerUpdateChannel",
    "GenerateIndexFilesDuringAnalysis",
    "ButlerTaskGenerateMediaIndexFiles",
    "GenerateBIFBehavior",
    "GracenoteUser",
    "CertificateVersion",
    "MetricsEpoch",
};

}  // namespace

TEST(PreferenceTable, RegistersTheHundredAndFourPreferencesInOrder) {
    Preferences* store = Preferences::instance();
    ASSERT_EQ(store, Preferences::instance());
    const auto& list = store->preferenceList();
    // An ASSERT, not an EXPECT: the loop indexes kTableOrder by the position in the list, so a
    // longer list has to end the test before it reads past the 104 names.
    ASSERT_EQ(list.size(), 104u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->id, kTableOrder[i]) << "position " << i + 1;
}

// Spot checks on the registered table, made on a fresh file so that what is read is the default
// and not a stored value.
TEST(PreferenceTable, DefaultsTypesFlagsAndGroups) {
    TempDir dir;
    Store s(dir.path);
    auto& p = s.prefs;
    EXPECT_EQ(p.getInt("ManualPortMappingPort"), 32400);
    EXPECT_EQ(p.getString("TranscoderVideoResolutionLimit"), "0x0");
    EXPECT_TRUE(p.getBool("collectUsageData"));
    EXPECT_EQ(p.getString("FriendlyName"), "");
    EXPECT_EQ(p.getInt("secureConnections"), 1);
    EXPECT_EQ(p.getString("ButlerUpdateChannel"), "16");
    // This default is built from the data root of the whole test program, not from the directory
    // that holds this store's file.
    EXPECT_EQ(p.getString("ButlerDatabaseBackupPath"), vorn::test::dataRoot() + "/Vorn Media Server/Plug-in Support/Databases/");
    // Only the first entry of a comma-separated list is compared: the 24 characters run up to and
    // include the first comma.
    EXPECT_EQ(p.getString("DlnaDefaultProtocolInfo").substr(0, 24), "http-get:*:video/mpeg:*,");
    EXPECT_EQ(p.getPreference("OnDeckWindow")->getTypeName(), "int");
    EXPECT_EQ(p.getPreference("AlbumSort")->group, "library");
    EXPECT_EQ(p.getPreference("MachineIdentifier")->group, "");
    for (const char* key : {"ProcessedMachineIdentifier", "VornOnlineToken", "VornOnlineHome", "VornOnlineUsername",
                            "disableRemoteSecurity", "CloudSyncLastUpdatedAt", "MetricsEpoch"})
        EXPECT_EQ(p.getPreference(key)->flags, PreferenceFlagPrivate) << key;
    std::size_t privateCount = 0;
    // Counts the preferences whose flags equal the private flag exactly. Seven keys are named
    // above and seven are counted, so a preference made private without being listed there fails
    // the test.
    for (auto& pref : p.preferenceList()) privateCount += pref->flags == PreferenceFlagPrivate;
    EXPECT_EQ(privateCount, 7u);
}

// The default of GenerateBIFBehavior is not fixed but follows two older switches already in the
// file: the first one stored as true gives "asap", the second gives "scheduled", and with neither
// stored it is "never".
TEST(PreferenceTable, IndexFileBehaviourDefaultFollowsStoredFlags) {
    struct Case {
        const char* stored;
        const char* expected;
    } cases[] = {{"GenerateIndexFilesDuringAnalysis", "asap"}, {"ButlerTaskGenerateMediaIndexFiles", "scheduled"}, {nullptr, "never"}};
    for (const auto& c : cases) {
        TempDir dir;
        std::string file = dir.path + "/Preferences.dat";
        // The flag is written through a temporary store that is gone before the next line, so the
        // registered store below can know of it only from the file.
        if (c.stored) MacPreferences(file).platformSetBool(c.stored, true);
        MacPreferences prefs(file);
        registerServerPreferences(prefs);
        EXPECT_EQ(prefs.getString("GenerateBIFBehavior"), c.expected);
    }
}

TEST(PreferenceTable, MachineIdentifierIsMadeOnceAndKeptAcrossRuns) {
    TempDir dir;
    std::string id;
    {
        // Created before the Store, since the event of interest fires while the Store is being
        // constructed. The exact match also shows that registration announces no other key.
        ModifiedRecorder events;
        Store first(dir.path);
        id = first.prefs.getString("MachineIdentifier");
        EXPECT_EQ(events.keys, std::vector<std::string>{"MachineIdentifier"});
    }
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    // The first recorder ended with its block, so this one starts empty. It must stay empty,
    // because an identifier found in the file is used without being stored again.
    ModifiedRecorder events;
    Store second(dir.path);
    EXPECT_EQ(second.prefs.getString("MachineIdentifier"), id);
    EXPECT_TRUE(events.keys.empty());
}

// A preferences file the server may not read (its permissions) is no first start: the server's
// identity and settings in it are not written over by a fresh identifier and the defaults.
TEST(Preferences, AFileThatMayNotBeReadIsNotWrittenOver) {
    TempDir dir;
    // With mode 0 on the file the read has to fail for the test to mean anything, which is not so
    // for a process that passes over permissions, such as one run by root.
    if (!permissionsAreEnforced(dir.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    const std::string file = dir.path + "/Preferences.dat";
    std::string id;
    {
        Store first(dir.path);
        first.prefs.platformSetString("FriendlyName", "Den");
        id = first.prefs.getString("MachineIdentifier");
    }
    ASSERT_FALSE(id.empty());
    giveToUnprivilegedUser(dir.path);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    const int status = runWithoutFileRights([&] {
        Store second(dir.path);
        second.prefs.platformSetString("FriendlyName", "Attic");
        // The store must still give an identifier for this run although it could not read the
        // saved one. The lambda can only hand back a number, so 0 stands for "has one" and is
        // checked after the permissions are restored.
        return second.prefs.getString("MachineIdentifier").empty() ? 1 : 0;
    });
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(status, 0);
    // Opened without registering the table, so no default plays a part: a lost value would show up
    // as the "" passed as fallback.
    MacPreferences again(file);
    EXPECT_EQ(again.platformGetString("MachineIdentifier", ""), id);
    EXPECT_EQ(again.platformGetString("FriendlyName", ""), "Den");
}

// A preferences file that opens but fails as it is read (a damaged disk answers so) is no
// first start either. The process's own memory file fails the same way at its start.
TEST(Preferences, AFileThatFailsAsItIsReadIsNotWrittenOver) {
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    // Opening this path succeeds, but the first read starts at address 0, which is not mapped, and
    // fails. That sets the case apart from a file that cannot be opened at all.
    ASSERT_EQ(::symlink("/proc/self/mem", file.c_str()), 0);
    MacPreferences prefs(file);
    prefs.platformSetString("FriendlyName", "Attic");
    // is_symlink looks at the link itself and does not follow it, so it turns false as soon as a
    // save puts a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

// Nor is one behind a link that leads to no file for now (a disk not mounted): written, the link
// would give way to a file of this run's values, a new identity among them.
TEST(Preferences, AFileBehindALinkToNoFileIsNotWrittenOver) {
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    // The directory in the link's target does not exist, so opening the file reports "no such
    // file", just as on a real first start. Only the link itself tells the two cases apart.
    ASSERT_EQ(::symlink((dir.path + "/unmounted/Preferences.dat").c_str(), file.c_str()), 0);
    Store s(dir.path);
    s.prefs.platformSetString("FriendlyName", "Attic");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

// A pipe in its place would hold the start in its first read until some writer came, and with
// it the stop signal, which logs and so reads the store: it is no file to read or write.
TEST(Preferences, APipeInPlaceOfTheFileIsNeitherWaitedOnNorWrittenOver) {
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Runs on a thread of its own so that a blocked open shows as a timeout instead of hanging the
    // test. A future from std::async waits for its thread when destroyed, so a blocked thread has
    // to be released before the test can end.
    auto made = std::async(std::launch::async, [&file] { MacPreferences(file).platformSetString("FriendlyName", "Attic"); });
    // Noted before the loop below frees a blocked reader, as afterwards the future would be ready
    // in either case. In that loop a non-blocking open for writing fails at once while no reader
    // has the pipe open, so a descriptor is only obtained when there is one to release.
    const bool returned = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A reader held in an open is let go by a writer that comes and goes, once for each open.
    for (int round = 0; round < 1000 && made.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++round)
        if (int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    made.wait();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(std::filesystem::is_fifo(file));
}

TEST(Preferences, StoredValueFiresOneEventAndWinsOverDefault) {
    TempDir dir;
    Store s(dir.path);
    // Created after the Store, so the event for the new MachineIdentifier is not among the keys.
    // The default of logDebug is true, so reading false afterwards can only come from the stored
    // value.
    ModifiedRecorder events;
    EXPECT_TRUE(s.prefs.getBool("logDebug"));
    EXPECT_TRUE(s.prefs.platformSetBool("logDebug", false));
    EXPECT_FALSE(s.prefs.getBool("logDebug"));
    EXPECT_EQ(events.keys, std::vector<std::string>{"logDebug"});
}

TEST(Preferences, ReadsOfUnregisteredKeysOrOtherTypesStartFromEmptyDefaults) {
    TempDir dir;
    Store s(dir.path);
    EXPECT_FALSE(s.prefs.getBool("noSuchKey"));
    EXPECT_EQ(s.prefs.getString("noSuchKey"), "");
    EXPECT_EQ(s.prefs.getInt("noSuchKey"), 0);
    EXPECT_EQ(s.prefs.getDouble("noSuchKey"), 0.0);
    // logDebug is registered as a bool, so asking for it as a string ignores its default and gives
    // the empty string.
    EXPECT_EQ(s.prefs.getString("logDebug"), "");
    // The platform getters do not look at the registered table: for a key with nothing stored they
    // return the fallback given by the caller.
    EXPECT_EQ(s.prefs.platformGetString("mediaLinkQuality", "11"), "11");
    // A value of another kind than asked for reads as the default.
    s.prefs.platformSetString("OnDeckWindow", "12");
    // The file holds the string "12" for this key, which is not converted: an int read gives the
    // registered default 16.
    EXPECT_EQ(s.prefs.getInt("OnDeckWindow"), 16);
    // A string that is too long to read back gives the default, here "", and not a shortened text.
    // 5000 characters are too many, while 4094 come back whole.
    s.prefs.platformSetString("FriendlyName", std::string(5000, 'a'));
    EXPECT_EQ(s.prefs.getString("FriendlyName"), "");
    s.prefs.platformSetString("FriendlyName", std::string(4094, 'a'));
    EXPECT_EQ(s.prefs.getString("FriendlyName").size(), 4094u);
}

// Text is parsed according to the type the key was registered with. For a bool, "1" and "true" in
// either case mean true, and the other texts tried here, the empty one included, store false
// without an error, whereas an int throws on text it cannot parse.
TEST(Preferences, SetFromStringParsesByRegisteredType) {
    TempDir dir;
    Store s(dir.path);
    struct BoolCase {
        const char* text;
        bool expected;
    } bools[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"yes", false}, {"on", false}, {"", false}};
    for (const auto& c : bools) {
        // Stores the opposite first, so that the value read afterwards must come from
        // setFromString and not from the default or the previous round.
        s.prefs.platformSetBool("logDebug", !c.expected);
        EXPECT_TRUE(s.prefs.setFromString("logDebug", c.text));
        EXPECT_EQ(s.prefs.getBool("logDebug"), c.expected) << '"' << c.text << '"';
    }
    EXPECT_TRUE(s.prefs.setFromString("OnDeckWindow", "12"));
    EXPECT_EQ(s.prefs.getInt("OnDeckWindow"), 12);
    // The lowest value an int holds is accepted. One below it, -2147483649, is among the rejected
    // texts of the next test.
    EXPECT_TRUE(s.prefs.setFromString("OnDeckWindow", "-2147483648"));
    EXPECT_EQ(s.prefs.getInt("OnDeckWindow"), INT32_MIN);
    EXPECT_TRUE(s.prefs.setFromString("FriendlyName", "Living Room"));
    EXPECT_EQ(s.prefs.getString("FriendlyName"), "Living Room");
}

TEST(Preferences, SetFromStringRejectsBadInputWithoutStoringOrNotifying) {
    TempDir dir;
    Store s(dir.path);
    // Set before the recorder exists, so its event is not counted. The value 7 differs from the
    // default 16, so a rejected text that cleared the entry would be noticed as well.
    s.prefs.platformSetInt("OnDeckWindow", 7);
    ModifiedRecorder events;
    // An int must fill the whole text: blanks on either side, trailing letters, hexadecimal, a
    // lone sign and an empty text are all refused, as is 2147483648, one more than the highest
    // int.
    for (const char* text : {" 12", "12 ", "12a", "", "2147483648", "-2147483649", "0x10", "+"}) {
        EXPECT_THROW(s.prefs.setFromString("OnDeckWindow", text), boost::bad_lexical_cast) << '"' << text << '"';
        EXPECT_EQ(s.prefs.getInt("OnDeckWindow"), 7);
    }
    // Written as try and catch, because the message is checked as well as the type.
    try {
        s.prefs.setFromString("noSuchKey", "1");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no such preference with given key");
    }
    // The fallback comes back, so the refused call left no entry for the unknown key in the store.
    EXPECT_EQ(s.prefs.platformGetString("noSuchKey", "unset"), "unset");
    EXPECT_TRUE(events.keys.empty());
    EXPECT_THROW(s.prefs.getPreference("noSuchKey"), std::runtime_error);
}

TEST(Preferences, ValuesPersistInAPrivateFileAcrossInstances) {
    TempDir dir;
    std::string file = dir.path + "/Preferences.dat";
    {
        MacPreferences prefs(file);
        // In the file a tab parts the key from the value and a line end closes the entry, so these
        // characters have to be escaped when written and restored when read. The backslash is
        // there because it must survive that too.
        prefs.platformSetString("FriendlyName", "tab\there\nnew line \\ back");
        prefs.platformSetInt("OnDeckWindow", -5);
        // No table is registered here and "ratio" is in none: the platform setters take any key.
        // 0.1 has no exact binary form, so the exact comparison below requires enough digits in
        // the file to restore the same double.
        prefs.platformSetDouble("ratio", 0.1);
        prefs.platformSetBool("logTokens", true);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits only. The file must be readable and writable by its owner
    // and by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    MacPreferences again(file);
    EXPECT_EQ(again.platformGetString("FriendlyName", ""), "tab\there\nnew line \\ back");
    EXPECT_EQ(again.platformGetInt("OnDeckWindow", 0), -5);
    EXPECT_EQ(again.platformGetDouble("ratio", 0), 0.1);
    EXPECT_TRUE(again.platformGetBool("logTokens", false));
    // No temporary siblings are left behind.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// The file and the texts clients send keep a decimal point whatever locale the process is under:
// written under a decimal comma and read under another locale, a value must not be lost.
// The file saved again by a text editor: a byte-order mark before its first line and Windows
// line ends are the editor's, not part of the keys and values.
TEST(Preferences, AFileSavedByATextEditorKeepsItsValues) {
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    // Each line is a type letter, a space, the key, a tab and the value. A mark left on the first
    // line would hide the identifier, and a value such as "0\r" would be no valid switch. The hex
    // escape ends before the "s" because that is no hex digit; a first line of type "b" or "d"
    // would need the literal split there. The stream is a temporary, so the file is closed before
    // the store opens it.
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBFs MachineIdentifier\tabc\r\n"
                                             "b logDebug\t0\r\n"
                                             "b logTokens\t1\r\n"
                                             "i OnDeckWindow\t4\r\n"
                                             "d ratio\t0.5\r\n"
                                             "s FriendlyName\tDen\r\n";
    Store s(dir.path);
    // An identifier found in the file is kept as it stands, even one like "abc" that does not have
    // the form of a generated one.
    EXPECT_EQ(s.prefs.getString("MachineIdentifier"), "abc");
    EXPECT_FALSE(s.prefs.getBool("logDebug"));
    EXPECT_TRUE(s.prefs.getBool("logTokens"));
    EXPECT_EQ(s.prefs.getInt("OnDeckWindow"), 4);
    EXPECT_EQ(s.prefs.platformGetDouble("ratio", 0), 0.5);
    EXPECT_EQ(s.prefs.getString("FriendlyName"), "Den");
}

// A switch holding neither 1 nor 0 says nothing about what was meant: it reads as its
// default, as a number that is no number does, not as off.
TEST(Preferences, AStoredSwitchThatIsNeitherOnNorOffReadsAsItsDefault) {
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    // "true" is accepted by setFromString but is not a valid value in the file, where a switch is
    // 1 or 0.
    for (const char* text : {"yes", "true", "2", ""}) {
        // Two switches with opposite defaults are needed: reading a bad value as off would fail on
        // logDebug, reading it as on would fail on logTokens. Opening the stream empties the file,
        // so nothing saved in the previous round remains.
        std::ofstream(file, std::ios::binary) << "b logDebug\t" << text << "\nb logTokens\t" << text << "\n";
        Store s(dir.path);
        EXPECT_TRUE(s.prefs.getBool("logDebug")) << '"' << text << '"';
        EXPECT_FALSE(s.prefs.getBool("logTokens")) << '"' << text << '"';
    }
}

// Numbers use a decimal point whatever the locale. The first part changes the global locale and
// parses text, the second writes a file under a German locale and reads it after that locale has
// ended.
TEST(Preferences, DecimalValuesIgnoreTheProcessLocale) {
    {
        ScopedGlobalLocale comma(ScopedGlobalLocale::decimalComma());
        EXPECT_DOUBLE_EQ(preferenceParseDouble("0.5"), 0.5);
        EXPECT_THROW(preferenceParseDouble("0,5"), boost::bad_lexical_cast);
    }
    TempDir dir;
    const std::string file = dir.path + "/Preferences.dat";
    {
        ScopedThreadLocale german("de_DE.UTF-8");
        // Skipping returns from the test at this point; the parsing checks above have run by then.
        if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
        MacPreferences(file).platformSetDouble("ratio", 0.1);
    }
    // Had the value been written as "0,1", it could not be read as a number here and the fallback
    // 0 would come back.
    EXPECT_EQ(MacPreferences(file).platformGetDouble("ratio", 0), 0.1);
}

TEST(Preferences, ThrowingSubscriberReachesCallerAfterValueIsStored) {
    TempDir dir;
    MacPreferences prefs(dir.path + "/Preferences.dat");
    // The sink is a local object and the bus keeps its address, so it has to be unsubscribed
    // before the test ends. EXPECT_THROW catches the exception, so the unsubscribe below is
    // reached.
    struct Thrower : IServerEventSink {
        void onPreferencesModified(const std::string&) override { throw std::runtime_error("subscriber"); }
    } thrower;
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kPreferencesModified, &thrower);
    EXPECT_THROW(prefs.platformSetInt("OnDeckWindow", 3), std::runtime_error);
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kPreferencesModified, &thrower);
    // The value is stored before the event fires, so a caller that sees the exception must not
    // take it to mean that the write failed.
    EXPECT_EQ(prefs.platformGetInt("OnDeckWindow", 0), 3);
}

TEST(Preferences, StoreWithoutPlatformWarnsAndRefusesWrites) {
    // The base class has no file behind it: writes return false, and reads give the registered
    // defaults.
    Preferences bare;
    registerServerPreferences(bare);
    // Capturing starts after registration, so the counts below belong to the single write and the
    // single read that follow.
    CapturedLog log;
    ModifiedRecorder events;
    EXPECT_FALSE(bare.platformSetInt("OnDeckWindow", 3));
    EXPECT_EQ(bare.getInt("OnDeckWindow"), 16);
    EXPECT_EQ(log.count("WARNING: no platform-specific preference store, not setting OnDeckWindow to 3"), 1);
    EXPECT_EQ(log.count("WARNING: no platform-specific preference store, defaulting OnDeckWindow to 16"), 1);
    EXPECT_TRUE(events.keys.empty());
}
