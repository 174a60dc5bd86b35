/*
 * These tests pin how a version text is parsed, compared, archived and copied, and how the
 * recorder keeps the date each app version was first seen. The version tests need no setup, while
 * the VersionHistory tests share a fixture that installs process-wide state before each test and
 * undoes it afterwards. In those, the app version is set in the main bundle, recordVersion stores
 * it through the keychain, and the recorder's lookups are checked against the result. Tests about
 * dates also swap in a manual clock.
 */
#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Foundation/VNKBundleInfo.h"
#include "kit/Foundation/VNKVersion.h"
#include "platform/base/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"
#include "platform/security/Keychain.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

TEST(Version, ParsesNumbersTagAndText) {
    // Each dot-separated part counts by its leading digits, so " 7a.b.3" gives 7, 0, 3, and parts
    // left out are 0. A sixth number is ignored. The tag is the piece after the first dash, up to
    // the next one: "1.2-x-y" gives "x".
    struct Case {
        const char* text;
        uint64_t major, minor, release, revision, build;
        std::optional<std::string> sha;
        const char* shortText;
    } cases[] = {
        {"1.2.3.4-abc", 1, 2, 3, 4, 0, "abc", "1.2.3.4"},    {"1.2", 1, 2, 0, 0, 0, std::nullopt, "1.2.0.0"},
        {"1.2-x-y", 1, 2, 0, 0, 0, "x", "1.2.0.0"},          {"1.2.3.4.5.6", 1, 2, 3, 4, 5, std::nullopt, "1.2.3.4"},
        {" 7a.b.3", 7, 0, 3, 0, 0, std::nullopt, "7.0.3.0"}, {"", 0, 0, 0, 0, 0, std::nullopt, "0.0.0.0"},
        {"abc", 0, 0, 0, 0, 0, std::nullopt, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        auto v = VNKVersion::versionWithString(c.text);
        EXPECT_EQ(v->majorNumber(), c.major) << c.text;
        EXPECT_EQ(v->minorNumber(), c.minor) << c.text;
        EXPECT_EQ(v->releaseNumber(), c.release) << c.text;
        EXPECT_EQ(v->revisionNumber(), c.revision) << c.text;
        EXPECT_EQ(v->buildNumber(), c.build) << c.text;
        EXPECT_EQ(v->SHA(), c.sha) << c.text;
        EXPECT_EQ(v->shortStringValue(), c.shortText);
        // The full text comes back exactly as given, leading space and unparsed letters included.
        EXPECT_EQ(v->stringValue(), c.text);
    }
}

TEST(Version, CompareAnswersMinusOneWhenTheReceiverIsGreater) {
    auto v = [](const char* t) { return VNKVersion::versionWithString(t); };
    EXPECT_EQ(v("2.0")->compare(*v("1.9.9.9")), -1);
    EXPECT_EQ(v("1.9.9.9")->compare(*v("2.0")), 1);
    // The tag takes no part in the order, so versions differing only by tag are equal.
    EXPECT_EQ(v("1.2-a")->compare(*v("1.2-b")), 0);
    EXPECT_EQ(v("4.10")->compare(*v("4.9")), -1);
    EXPECT_EQ(v("1.0.0.0.2")->compare(*v("1.0.0.0.1")), -1);
}

TEST(Version, ArchivesAndCopiesByItsText) {
    auto original = VNKVersion::versionWithString("3.1-beta");
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(original));
    ASSERT_TRUE(data);
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"VNKVersion"}, *data).objectAs<VNKVersion>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->compare(*original), 0);
    // compare ignores the tag, so only the text shows that "-beta" survived the archive.
    EXPECT_EQ(back->stringValue(), "3.1-beta");
    EXPECT_EQ(original->copy()->stringValue(), "3.1-beta");
}

namespace {

// Runs the recorder against an in-memory keychain and a main bundle whose version the test sets.
class VersionHistory : public ::testing::Test {
protected:
    void SetUp() override {
        // The path comes first because setAppVersion edits the info dictionary of whichever bundle
        // is the main one.
        Bundle::setMainBundlePath(VORN_RESOURCES_DIR);
        platform::security::Keychain::setDefaultBackend(backend);
        setAppVersion("4.6");
    }
    // Both settings are static and would outlive the fixture, leaking into later tests.
    void TearDown() override {
        platform::security::Keychain::setDefaultBackend(nullptr);
        Bundle::setMainBundlePath(std::nullopt);
    }
    void setAppVersion(const std::string& version) {
        // The dictionary is changed and put back whole, so its other keys stay in place.
        auto info = Bundle::mainBundle()->infoDictionary();
        info.setObjectForKey(Value(version), "CFBundleShortVersionString");
        Bundle::mainBundle()->setInfoDictionary(info);
    }
    void record(std::initializer_list<const char*> versions) {
        Dictionary history;
        double t = 1000;
        // Dates rise by 10 in listing order, the first being 1010, so a test can list versions out
        // of numeric order to separate age from version.
        for (auto v : versions) history.setObjectForKey(Value(Date(t += 10)), v);
        recorder.setHistory(history);
    }
    // An empty string stands for no recorded version at all.
    std::string closestTo(const char* version) {
        auto closest = recorder.recordedVersionClosestToVersion(VNKVersion::versionWithString(version));
        return closest ? closest->stringValue() : "";
    }

    // The recorder is constructed before SetUp installs this backend, so it can't rely on a
    // default backend captured at construction.
    std::shared_ptr<platform::security::InMemoryKeychainBackend> backend = std::make_shared<platform::security::InMemoryKeychainBackend>();
    VNKAppVersionRecorder recorder;
};

}  // namespace

TEST_F(VersionHistory, BundleKeysComeFromTheInfoDictionary) {
    EXPECT_EQ(VNKAppVersionString(), "4.6");
    EXPECT_EQ(VNKBundleVersion(), VNKBuildNumber());
    // Two missing values would also compare equal above, so the number's presence is checked too.
    EXPECT_TRUE(VNKBuildNumber());
    EXPECT_FALSE(VNKBuildBranch());
}

TEST_F(VersionHistory, SecondLaunchKeepsTheFirstDate) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    recorder.recordVersion();
    auto first = recorder.dateOfUpdateForVersion(*VNKVersion::versionWithString("4.6.0.0"));
    ASSERT_TRUE(first);
    // An hour passes so that an overwritten date would differ from the first.
    clock->advance(3600.0);
    recorder.recordVersion();
    EXPECT_EQ(recorder.dateOfUpdateForVersion(*VNKVersion::versionWithString("4.6")), first);
    setAppVersion("4.7");
    recorder.recordVersion();
    EXPECT_EQ(recorder.history().count(), 2u);
    EXPECT_TRUE(backend->read("", "com.vornapp.vorn", "VNKAppVersionHistory", nullptr));
}

// The date of a version is when the device first ran it or anything newer: going back to an older
// release after an update must not move that date to the day of the downgrade.
TEST_F(VersionHistory, ADowngradeKeepsTheDateTheNewerVersionFirstRan) {
    // An hour separates the launches, which run 4.5, 4.7, 4.6, then 4.8.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    setAppVersion("4.5");
    recorder.recordVersion();
    clock->advance(3600.0);
    setAppVersion("4.7");
    recorder.recordVersion();
    auto updated = recorder.dateOfUpdateForVersion(*VNKVersion::versionWithString("4.7"));
    clock->advance(3600.0);
    setAppVersion("4.6");
    recorder.recordVersion();

    auto closest = recorder.recordedVersionClosestToVersion(VNKVersion::versionWithString("4.6"));
    ASSERT_TRUE(closest);
    EXPECT_EQ(closest->stringValue(), "4.7.0.0");
    EXPECT_EQ(recorder.dateOfUpdateForVersion(*closest), updated);
    clock->advance(3600.0);
    setAppVersion("4.8");
    recorder.recordVersion();
    // The entries are 4.5, 4.7 and 4.8. The downgrade to 4.6 added none because 4.7 was already
    // recorded; a fourth entry would mean it had.
    EXPECT_EQ(recorder.history().count(), 3u);
}

// The lowest recorded version at or above the asked one wins, whatever the recording order. With
// none there, as with 4.5 alone for 4.6, an older one is the answer.
TEST_F(VersionHistory, ClosestRecordedVersion) {
    record({"4.5.0.0", "4.7.0.0"});
    EXPECT_EQ(closestTo("4.6"), "4.7.0.0");
    record({"4.5.0.0"});
    EXPECT_EQ(closestTo("4.6"), "4.5.0.0");
    record({"4.8.0.0", "4.7.0.0"});
    EXPECT_EQ(closestTo("4.6"), "4.7.0.0");
    record({"4.10.0.0", "4.9.0.0", "4.5.0.0"});
    EXPECT_EQ(closestTo("4.6"), "4.9.0.0");  // numeric order: 4.9 before 4.10
    record({"4.5.0.0", "4.6.0.0"});
    auto given = VNKVersion::versionWithString("4.6");
    EXPECT_EQ(recorder.recordedVersionClosestToVersion(given), given);
    record({});
    EXPECT_EQ(closestTo("4.6"), "");
}

TEST_F(VersionHistory, UnreadableItemReadsAsEmptyHistory) {
    backend->write("", "com.vornapp.vorn", "VNKAppVersionHistory", Data::fromString("garbage"), nullptr);
    EXPECT_TRUE(recorder.history().empty());
    // Recording has to work over the unreadable item, leaving just the current version.
    recorder.recordVersion();
    EXPECT_EQ(recorder.history().count(), 1u);
}

TEST_F(VersionHistory, RestrictorComparesWithTheAppVersion) {
    EXPECT_TRUE(VNKVersionRestrictor::restrictorWithReferenceVersion(VNKVersion::versionWithString("4.7"))->shouldRestrict());
    EXPECT_FALSE(VNKVersionRestrictor::restrictorWithReferenceVersion(VNKVersion::versionWithString("4.6.0.0"))->shouldRestrict());
    EXPECT_FALSE(VNKVersionRestrictor::restrictorWithReferenceVersion(VNKVersion::versionWithString("4.5.9"))->shouldRestrict());
}
