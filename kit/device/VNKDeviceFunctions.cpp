#include "kit/device/VNKDeviceFunctions.h"

#include "kit/device/VNKHardwareInfo.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

using platform::device::Device;
using platform::device::UserInterfaceIdiom;

namespace {

// The platform's system log: these lines bypass the app's log facility on purpose.
void systemLog(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

int64_t decimalPrefixValue(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool VNKSystemMajorVersionIsAtLeast(uint64_t major) {
    std::string version = Device::currentDevice()->systemVersion();
    if (version.empty()) return false;
    return uint64_t(decimalPrefixValue(version)) >= major;
}
bool VNKIsIOS10OrLater() { return VNKSystemMajorVersionIsAtLeast(10); }
bool VNKIsIOS11OrLater() { return VNKSystemMajorVersionIsAtLeast(11); }
bool VNKIsPhone() { return Device::currentDevice()->userInterfaceIdiom() == UserInterfaceIdiom::Phone; }
bool VNKIsPad() { return Device::currentDevice()->userInterfaceIdiom() == UserInterfaceIdiom::Pad; }
bool VNKIsIPhone4S() { return vnk_platform(*Device::currentDevice()) == "iPhone4,1"; }
bool VNKIsPhoneModelBelow8() { return VNKIsPhone() && vnk_majorVersion(*Device::currentDevice()) < 8; }
bool VNKIsPadModelBelow5() { return VNKIsPad() && vnk_majorVersion(*Device::currentDevice()) < 5; }
bool VNKDeviceSupports4K() { return !VNKIsPhoneModelBelow8() && !VNKIsPadModelBelow5(); }
bool VNKHasExternalScreen() { return platform::device::Screen::screens().size() > 1; }
bool VNKIsPictureInPictureSupported() { return Device::currentDevice()->isPictureInPictureSupported(); }

std::string VNKDeviceName() {
    static const std::string name = Device::currentDevice()->name();
    return name;
}

std::string VNKDeviceLocalizedModel() {
    static const std::string model = Device::currentDevice()->localizedModel();
    return model;
}

double VNKSystemUptime() {
    struct timespec boot {};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0 && (boot.tv_sec != 0 || boot.tv_nsec != 0)) {
        return double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
    }
    return platform::foundation::Date::now().timeIntervalSinceReferenceDate();
}

void VNKDispatchAsyncOnMain(std::function<void()> block) { platform::dispatch::DispatchQueue::main()->async(std::move(block)); }

void VNKRemoveStaleDownloadTemporaryFiles() {
    namespace fs = std::filesystem;
    std::vector<fs::path> directories{fs::path(platform::foundation::SandboxPaths::temporaryDirectory())};
    auto bundleIdentifier = platform::foundation::Bundle::mainBundle()->bundleIdentifier();
    directories.push_back(fs::path(platform::foundation::SandboxPaths::libraryDirectory()) / "Caches" / "com.apple.nsurlsessiond" /
                          "Downloads" / bundleIdentifier.value_or(""));
    for (const auto& directory : directories) {
        std::error_code error;
        std::vector<std::string> names;
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        if (error) {
            systemLog("Error enumerating directory at path " + directory.string() + ": " + error.message());
            return;
        }
        for (const auto& name : names) {
            if (!name.starts_with("CFNetworkDownload_")) continue;
            fs::path path = directory / name;
            std::error_code removeError;
            if (fs::remove(path, removeError)) {
                systemLog("Removed old temporary file " + path.string());
            } else {
                systemLog("Error removing " + path.string() + ": " + removeError.message());
            }
        }
    }
}

std::string VNKNewUUIDString() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
                  bytes[14], bytes[15]);
    return text;
}

std::optional<std::string> VNKVendorIdentifier() { return Device::currentDevice()->identifierForVendor(); }

std::string VNKUniqueClientIdentifierFromUserDefaults(platform::foundation::UserDefaults& defaults,
                                                      const std::optional<std::string>& vendor) {
    auto stored = defaults.objectForKey(VNKUniqueDeviceIdentifierKey);
    auto storedVendor = defaults.objectForKey(VNKAppleDeviceUUIDKey);
    // An identifier belongs to the installation family it was made on: a backup restored onto
    // another device must not carry it over.
    bool sameVendor = vendor && storedVendor.string() && *storedVendor.string() == *vendor;
    if (sameVendor && stored.string() && !stored.string()->empty()) return *stored.string();

    auto legacy = defaults.objectForKey(VNKLegacyDeviceIdentifierKey);
    std::string identifier = legacy.string() && !legacy.string()->empty() ? *legacy.string() : VNKNewUUIDString();
    defaults.setObjectForKey(identifier, VNKUniqueDeviceIdentifierKey);
    defaults.setObjectForKey(vendor ? platform::foundation::Value(*vendor) : platform::foundation::Value(), VNKAppleDeviceUUIDKey);
    defaults.synchronize();
    return identifier;
}

std::string VNKUniqueClientIdentifier() {
    static std::once_flag once;
    static std::string identifier;
    std::call_once(once, [] {
        identifier =
            VNKUniqueClientIdentifierFromUserDefaults(*platform::foundation::UserDefaults::standardUserDefaults(), VNKVendorIdentifier());
    });
    return identifier;
}

std::string VNKIPAddressFromHostname(const std::string& host) {
    if (!VNKIsConnectionDomainHostname(host)) return host;
    std::string label = host.substr(0, host.find('.'));
    for (auto& c : label) {
        if (c == '-') c = '.';
    }
    return label;
}

bool VNKIsConnectionDomainHostname(const std::string& host) { return host.ends_with(VNKConnectionDomainSuffix); }

bool VNKIsPrivateHost(const std::string& host) { return VNKIsPrivateIPAddress(VNKIPAddressFromHostname(host)); }

std::optional<std::string> VNKIPv4AddressForInterface(const std::string& interfaceName) {
    auto interfaces = platform::net::networkInterfaceAddresses();
    if (!interfaces) return std::nullopt;
    for (const auto& interface : *interfaces) {
        if (interface.up && interface.family == AF_INET && interface.name == interfaceName) return interface.address;
    }
    return std::nullopt;
}

std::optional<std::string> VNKWifiIPAddress() { return VNKIPv4AddressForInterface("en0"); }

bool VNKHasCellularInterface() {
    auto interfaces = platform::net::networkInterfaceAddresses();
    return interfaces && std::any_of(interfaces->begin(), interfaces->end(),
                                     [](const platform::net::InterfaceAddress& interface) { return interface.name == "pdp_ip0"; });
}
