/*
 * Checks the device helpers, mostly by running tables of inputs against expected answers: model
 * numbers, battery and screen texts, watch pairing, network addresses, 4K support, the client
 * identifier and the removal of stale downloads. Tests that build their own Device or Screen share
 * nothing with the others. The 4K test changes the process-wide current device and the stale-file
 * test the process-wide sandbox root, so both have to tidy up before the next test runs. The
 * client identifier tests work on a defaults file in a temporary folder, which they open a second
 * time to see what was written.
 */
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/device/VNKHardwareInfo.h"
#include "platform/device/Device.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using platform::device::Device;
using platform::device::Screen;
using platform::device::UserInterfaceIdiom;

namespace {

// The major number is the first run of digits and the minor number is what follows the comma.
// "x86_64" has no comma, so it gives 86 and 0, and the 64 is not taken as a minor number.
TEST(DeviceModel, PlatformStringGivesModelNumbers) {
    struct Case {
        const char* platform;
        uint64_t major, minor;
    } cases[] = {{"iPhone8,1", 8, 1}, {"iPad6,11", 6, 11}, {"iPod9,1", 9, 1}, {"x86_64", 86, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(vnk_majorVersionOfPlatform(c.platform), c.major) << c.platform;
        EXPECT_EQ(vnk_minorVersionOfPlatform(c.platform), c.minor) << c.platform;
    }
}

// Codes 0 to 3 have a text. A code on either side of that range, such as 4 or -1, gives no text at
// all rather than "unknown", which belongs to code 0 alone.
TEST(DeviceModel, BatteryStateTexts) {
    Device device;
    device.setBatteryMonitoringEnabled(true);
    struct Case {
        int64_t state;
        std::optional<std::string> text;
    } cases[] = {{0, "unknown"}, {1, "battery"}, {2, "charging"}, {3, "charged"}, {4, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        device.setBattery(c.state, 0.5f);
        EXPECT_EQ(vnk_batteryStateString(device), c.text) << c.state;
    }
}

// The order of cutting and scaling shows in the 414.5 point case: cut to 414 and then tripled it
// gives 1242, while scaling first would give 1243.5. The product itself is not cut, so 101 points
// at scale 1.5 read "151.5".
TEST(DeviceModel, ScreenResolutionCutsPointsBeforeScaling) {
    struct Case {
        double width, height, scale;
        const char* text;
    } cases[] = {{375, 667, 2, "750x1334"},
                 {667, 375, 2, "1334x750"},
                 {414.5, 736, 3, "1242x2208"},
                 {320, 480, 1.5, "480x720"},
                 {101, 10, 1.5, "151.5x15"}};
    for (const auto& c : cases) {
        Screen screen;
        screen.setBounds({c.width, c.height});
        screen.setScale(c.scale);
        EXPECT_EQ(vnk_screenResolutionString(screen), c.text);
    }
}

TEST(HardwareInfo, WatchConnectedOnlyAfterActivationReportsAPairedWatch) {
    struct Provider : VNKWatchConnectivitySessionProvider {
        // One session is handed out for the provider's whole life, so the test can complete the
        // activation of the same object that the hardware info listens to.
        std::shared_ptr<platform::device::WatchSession> session = std::make_shared<platform::device::WatchSession>();
        std::shared_ptr<platform::device::WatchSession> watchConnectivitySession() override { return session; }
    };
    for (bool paired : {false, true}) {
        auto provider = std::make_shared<Provider>();
        auto device = std::make_shared<Device>();
        auto info = VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(device, std::make_shared<Screen>(), provider);
        EXPECT_TRUE(device->isBatteryMonitoringEnabled());
        EXPECT_TRUE(provider->session->activationRequested());
        EXPECT_FALSE(info->watchConnected());
        provider->session->completeActivation(paired);
        EXPECT_EQ(info->watchConnected(), paired);
        // Once the activation has been answered the info lets go of the session. The second
        // completion below reports the opposite pairing, and the first answer must stand.
        EXPECT_EQ(provider->session->delegate(), nullptr);
        provider->session->completeActivation(!paired);  // no longer followed
        EXPECT_EQ(info->watchConnected(), paired);
    }
}

TEST(DeviceModel, OrientationIsForcedThroughKeyValueCoding) {
    Device device;
    vnk_setOrientationWithInterfaceOrientation(device, 4);
    EXPECT_EQ(device.orientationCode(), 4);
}

// The 172 block is private only from 172.16 to 172.31, so both of its edges and their outer
// neighbours are listed. An address needs four numeric parts: "172.16.0" is too short, and host
// names that merely begin like a private address must not pass. "localhost" is the one name
// accepted here, and the IPv6 and link-local entries count as not private.
TEST(DeviceFunctions, PrivateAddresses) {
    struct Case {
        const char* text;
        bool isPrivate;
    } cases[] = {{"10.0.0.1", true},
                 {"192.168.1.20", true},
                 {"127.0.0.1", true},
                 {"localhost", true},
                 {"172.16.0.1", true},
                 {"172.31.255.255", true},
                 {"172.15.0.1", false},
                 {"172.32.0.1", false},
                 {"172.16.0", false},
                 {"192.169.0.1", false},
                 {"::1", false},
                 {"fe80::1", false},
                 {"169.254.1.1", false},
                 {"10.evil.example", false},
                 {"192.168.example.com", false},
                 {"127.0.0.example", false}};
    for (const auto& c : cases) EXPECT_EQ(VNKIsPrivateIPAddress(c.text), c.isPrivate) << c.text;
}

TEST(DeviceFunctions, ConnectionDomainHostsCarryTheirAddress) {
    std::string host = "10-0-1-5.abc123" + VNKConnectionDomainSuffix;
    EXPECT_EQ(VNKIPAddressFromHostname(host), "10.0.1.5");
    EXPECT_TRUE(VNKIsPrivateHost(host));
    std::string upper = host;
    // The cast matters because toupper is undefined for a negative char.
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(VNKIPAddressFromHostname(upper), upper);
    EXPECT_FALSE(VNKIsPrivateHost(upper));
    EXPECT_EQ(VNKIPAddressFromHostname("media.example.com"), "media.example.com");
}

// Depends on the machine running the test: it needs a loopback interface called "lo" and must have
// no cellular interface.
TEST(DeviceFunctions, InterfaceAddresses) {
    EXPECT_EQ(VNKIPv4AddressForInterface("lo"), "127.0.0.1");
    EXPECT_EQ(VNKIPv4AddressForInterface("no-such-interface"), std::nullopt);
    EXPECT_FALSE(VNKHasCellularInterface());
}

// Phones qualify from major number 8 and pads from 5 in these cases, while a TV qualifies even
// with major number 1, so the idiom has to be weighed before the number.
TEST(DeviceFunctions, FourKSupportFollowsIdiomAndModel) {
    auto device = Device::currentDevice();
    struct Case {
        UserInterfaceIdiom idiom;
        const char* machine;
        bool supports;
    } cases[] = {{UserInterfaceIdiom::Phone, "iPhone7,2", false},
                 {UserInterfaceIdiom::Phone, "iPhone8,1", true},
                 {UserInterfaceIdiom::Pad, "iPad4,1", false},
                 {UserInterfaceIdiom::Pad, "iPad5,3", true},
                 {UserInterfaceIdiom::TV, "AppleTV1,1", true}};
    for (const auto& c : cases) {
        device->setUserInterfaceIdiom(c.idiom);
        device->setMachine(c.machine);
        // The model is cached, so a new machine string has to be followed by a reset before the
        // next question is asked.
        vnk_resetDeviceModelCache();
        EXPECT_EQ(VNKDeviceSupports4K(), c.supports) << c.machine;
    }
    // The idiom is still TV from the last case, so this answer has to come from the machine
    // string.
    device->setMachine("iPhone4,1");
    vnk_resetDeviceModelCache();
    EXPECT_TRUE(VNKIsIPhone4S());
    device->setUserInterfaceIdiom(UserInterfaceIdiom::Phone);
    vnk_resetDeviceModelCache();
}

class ClientIdentifier : public ::testing::Test {
protected:
    // The process id keeps parallel runs apart. Tests within one process share the path, and the
    // removal in TearDown gives each of them an empty start.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vorn-clientid-" + std::to_string(::getpid()));
    std::shared_ptr<platform::foundation::UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir);
        defaults = platform::foundation::UserDefaults::userDefaultsWithPath((dir / "defaults.json").string());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Builds a second defaults object from the same path, so that the checks don't just read back
    // the object under test.
    std::shared_ptr<platform::foundation::UserDefaults> reread() {
        return platform::foundation::UserDefaults::userDefaultsWithPath((dir / "defaults.json").string());
    }
};

// A stored identifier holds only while the vendor stored beside it matches. With "vendor-b" the
// stored one is passed over for the legacy identifier, and both keys are rewritten so that the new
// pair matches at the next launch.
TEST_F(ClientIdentifier, KeptForTheSameVendorOnly) {
    defaults->setObjectForKey("stored-id", VNKUniqueDeviceIdentifierKey);
    defaults->setObjectForKey("vendor-a", VNKAppleDeviceUUIDKey);
    EXPECT_EQ(VNKUniqueClientIdentifierFromUserDefaults(*defaults, "vendor-a"), "stored-id");

    defaults->setObjectForKey("legacy-id", VNKLegacyDeviceIdentifierKey);
    EXPECT_EQ(VNKUniqueClientIdentifierFromUserDefaults(*defaults, "vendor-b"), "legacy-id");
    auto written = reread();
    EXPECT_EQ(written->objectForKey(VNKUniqueDeviceIdentifierKey), platform::foundation::Value("legacy-id"));
    EXPECT_EQ(written->objectForKey(VNKAppleDeviceUUIDKey), platform::foundation::Value("vendor-b"));
}

// Without a vendor there is nothing to tie an identifier to: the stored one is ignored, the vendor
// key is removed, and a second call on the reread file must not return the first result.
TEST_F(ClientIdentifier, WithoutVendorANewIdentifierEveryLaunch) {
    defaults->setObjectForKey("stored-id", VNKUniqueDeviceIdentifierKey);
    defaults->setObjectForKey("vendor-a", VNKAppleDeviceUUIDKey);
    std::string first = VNKUniqueClientIdentifierFromUserDefaults(*defaults, std::nullopt);
    // The pattern is that of a random UUID in upper case, with version digit 4 and a variant digit
    // of 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << first;
    EXPECT_TRUE(reread()->objectForKey(VNKAppleDeviceUUIDKey).isNil());
    std::string second = VNKUniqueClientIdentifierFromUserDefaults(*reread(), std::nullopt);
    EXPECT_NE(second, first);
}

TEST(DeviceFunctions, StaleDownloadFilesAreRemoved) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("vorn-stale-" + std::to_string(::getpid()));
    platform::foundation::SandboxPaths::setRoot(root.string());
    fs::create_directories(root / "tmp");
    std::ofstream(root / "tmp" / "CFNetworkDownload_a.tmp") << "x";
    // Shares the .tmp extension with the file above, so the removal has to go by the name's
    // beginning.
    std::ofstream(root / "tmp" / "keep.tmp") << "x";
    VNKRemoveStaleDownloadTemporaryFiles();  // the Caches download folder is missing: stops there
    EXPECT_FALSE(fs::exists(root / "tmp" / "CFNetworkDownload_a.tmp"));
    EXPECT_TRUE(fs::exists(root / "tmp" / "keep.tmp"));
    // The root is process-wide; left set, it would point later tests at a folder that is about to
    // be deleted.
    platform::foundation::SandboxPaths::setRoot(std::nullopt);
    fs::remove_all(root);
}

}  // namespace
