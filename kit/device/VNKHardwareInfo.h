#pragma once
// What the metrics events report about the hardware: model numbers, battery, orientation,
// screen size and whether a watch is paired. The device and screen additions compute the texts,
// which the identity headers share.

#include "platform/base/Object.h"
#include "platform/device/Device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The hardware model string, for example "iPhone8,1"; read once per process.
std::string vnk_platform(const platform::device::Device& device);
// False here: the decision is made when the program is built, and no build targets a simulator.
bool vnk_isSimulator(const platform::device::Device& device);
// 8 and 1 for "iPhone8,1"; computed once per process.
uint64_t vnk_majorVersion(const platform::device::Device& device);
uint64_t vnk_minorVersion(const platform::device::Device& device);
// Model numbers of a platform string, for callers that hold one of their own.
uint64_t vnk_majorVersionOfPlatform(const std::string& platformString);
uint64_t vnk_minorVersionOfPlatform(const std::string& platformString);
// Forgets the model values read so far, so a test can stand in another device model.
void vnk_resetDeviceModelCache();
// "unknown", "battery", "charging", "charged"; nothing for a state outside those four.
std::optional<std::string> vnk_batteryStateString(const platform::device::Device& device);
void vnk_setOrientationWithInterfaceOrientation(platform::device::Device& device, int64_t orientation);
// "750x1334" for 375 by 667 points at scale 2.
std::string vnk_screenResolutionString(const platform::device::Screen& screen);

class VNKWatchConnectivitySessionProvider {
public:
    virtual ~VNKWatchConnectivitySessionProvider() = default;
    virtual std::shared_ptr<platform::device::WatchSession> watchConnectivitySession() {
        return platform::device::WatchSession::defaultSession();
    }
};

class VNKHardwareInfo : public platform::runtime::Object, public platform::device::WatchSessionDelegate {
    VN_CLASS(VNKHardwareInfo, Object)

    static std::shared_ptr<VNKHardwareInfo> initWithDeviceScreenWatchConnectivitySessionProvider(
        std::shared_ptr<platform::device::Device> device, std::shared_ptr<platform::device::Screen> screen,
        const std::shared_ptr<VNKWatchConnectivitySessionProvider>& provider);

    const std::shared_ptr<platform::device::Device>& device() const { return device_; }
    const std::shared_ptr<platform::device::Screen>& screen() const { return screen_; }
    bool watchConnected() const { return watchConnected_.load(); }

    std::optional<std::string> advertisingIdentifier() const { return device_->identifierForVendor(); }
    float batteryLevel() const { return device_->batteryLevel(); }
    std::optional<std::string> batteryStateString() const { return vnk_batteryStateString(*device_); }
    int64_t orientation() const { return device_->orientationCode(); }
    std::string screenResolutionString() const { return vnk_screenResolutionString(*screen_); }

    void sessionActivationDidComplete(platform::device::WatchSession& session, int64_t state, const std::string& error) override;

    VNKHardwareInfo(std::shared_ptr<platform::device::Device> device, std::shared_ptr<platform::device::Screen> screen)
        : device_(std::move(device)), screen_(std::move(screen)) {}

private:
    void configureWatchInfoWithSession(const std::shared_ptr<platform::device::WatchSession>& session);

    const std::shared_ptr<platform::device::Device> device_;
    const std::shared_ptr<platform::device::Screen> screen_;
    // Set from whichever thread the session reports on, read from the metrics queue.
    std::atomic<bool> watchConnected_{false};
};
