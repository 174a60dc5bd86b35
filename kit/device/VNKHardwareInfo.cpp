/*
 * Turns raw device and screen readings into the model numbers and short texts that metrics use,
 * and tracks whether a watch is paired. The model string and its two numbers sit in one
 * process-wide cache behind a mutex; the first device asked fills it, and later calls get those
 * values whichever device they pass. Battery and screen texts are computed anew on each call. An
 * info object is built by its factory, which turns on battery monitoring and then starts the watch
 * session, whose answer arrives later through the delegate call.
 */
#include "kit/device/VNKHardwareInfo.h"

#include <cmath>
#include <mutex>
#include <sstream>

namespace {

struct DeviceModelCache {
    std::mutex m;
    std::optional<std::string> platform;
    std::optional<uint64_t> major;
    std::optional<uint64_t> minor;
};

DeviceModelCache& deviceModelCache() {
    static DeviceModelCache cache;
    return cache;
}

// Reads leading digits and stops at the first other character, so "1" gives 1, "86_64" gives 86,
// and text without a leading digit gives 0.
uint64_t modelNumberValue(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// Drops the fraction of a non-negative number's text when the value is whole.
std::string screenDimensionText(double value) {
    // The bound keeps the cast inside the range of int64_t. Larger or fractional values go through
    // the stream, which writes six significant digits by default.
    if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(int64_t(value));
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

std::string vnk_platform(const platform::device::Device& device) {
    auto& cache = deviceModelCache();
    std::lock_guard g(cache.m);
    if (!cache.platform) cache.platform = device.machine();
    return *cache.platform;
}

bool vnk_isSimulator(const platform::device::Device&) { return false; }

// For "iPad13,4" the head is "iPad13" and its digits give 13. Without a comma the whole string is
// the head: "x86_64" is cut to "86_64" and gives 86.
uint64_t vnk_majorVersionOfPlatform(const std::string& platformString) {
    std::string head = platformString.substr(0, platformString.find(','));
    size_t first = head.find_first_of("0123456789");
    if (first == std::string::npos) return 0;
    size_t last = head.find_last_of("0123456789");
    return modelNumberValue(head.substr(first, last - first + 1));
}

// Without a "," there is no minor number; 0 keeps such a string from passing for a model.
uint64_t vnk_minorVersionOfPlatform(const std::string& platformString) {
    size_t comma = platformString.find(',');
    if (comma == std::string::npos) return 0;
    return modelNumberValue(platformString.substr(comma + 1));
}

uint64_t vnk_majorVersion(const platform::device::Device& device) {
    if (vnk_isSimulator(device)) return 0;
    // This call must come before the lock below: vnk_platform takes the same mutex, which is not
    // recursive, so calling it with the lock held would deadlock.
    std::string platformString = vnk_platform(device);
    auto& cache = deviceModelCache();
    std::lock_guard g(cache.m);
    if (!cache.major) cache.major = vnk_majorVersionOfPlatform(platformString);
    return *cache.major;
}

uint64_t vnk_minorVersion(const platform::device::Device& device) {
    if (vnk_isSimulator(device)) return 0;
    std::string platformString = vnk_platform(device);
    auto& cache = deviceModelCache();
    std::lock_guard g(cache.m);
    if (!cache.minor) cache.minor = vnk_minorVersionOfPlatform(platformString);
    return *cache.minor;
}

void vnk_resetDeviceModelCache() {
    auto& cache = deviceModelCache();
    // All three values go under one lock, so no reader finds a new model string beside old numbers
    // midway through the reset.
    std::lock_guard g(cache.m);
    cache.platform.reset();
    cache.major.reset();
    cache.minor.reset();
}

std::optional<std::string> vnk_batteryStateString(const platform::device::Device& device) {
    switch (device.batteryStateCode()) {
        case int64_t(platform::device::BatteryState::Unknown): return "unknown";
        case int64_t(platform::device::BatteryState::Unplugged): return "battery";
        case int64_t(platform::device::BatteryState::Charging): return "charging";
        case int64_t(platform::device::BatteryState::Full): return "charged";
        default: return std::nullopt;
    }
}

void vnk_setOrientationWithInterfaceOrientation(platform::device::Device& device, int64_t orientation) {
    device.setValueForKey(orientation, "orientation");
}

std::string vnk_screenResolutionString(const platform::device::Screen& screen) {
    auto bounds = screen.bounds();
    double scale = screen.scale();
    // Points are truncated before scaling, so a width of 375.5 at scale 2 gives 750, not 751.
    return screenDimensionText(std::trunc(bounds.width) * scale) + "x" + screenDimensionText(std::trunc(bounds.height) * scale);
}

std::shared_ptr<VNKHardwareInfo> VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(
    std::shared_ptr<platform::device::Device> device, std::shared_ptr<platform::device::Screen> screen,
    const std::shared_ptr<VNKWatchConnectivitySessionProvider>& provider) {
    // The object must be owned by a shared_ptr before the watch setup, which calls
    // shared_from_this. The device must not be null; without a provider, watchConnected stays
    // false.
    auto info = std::make_shared<VNKHardwareInfo>(std::move(device), std::move(screen));
    info->device_->setBatteryMonitoringEnabled(true);
    if (provider) info->configureWatchInfoWithSession(provider->watchConnectivitySession());
    return info;
}

void VNKHardwareInfo::configureWatchInfoWithSession(const std::shared_ptr<platform::device::WatchSession>& session) {
    if (!session) return;
    // The delegate is set before activation so that the completion report cannot arrive while
    // nobody listens.
    session->setDelegate(std::static_pointer_cast<VNKHardwareInfo>(shared_from_this()));
    session->activateSession();
}

void VNKHardwareInfo::sessionActivationDidComplete(platform::device::WatchSession& session, int64_t, const std::string&) {
    // Pairing alone decides the stored value; the activation state and error text are not
    // consulted.
    watchConnected_.store(session.isPaired());
    // Later pairing changes are not followed: the first report is the one the events carry.
    session.setDelegate({});
}
