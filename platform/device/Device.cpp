#include "platform/device/Device.h"

#include "platform/dispatch/LockedField.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdlib>
#include <sys/utsname.h>

namespace platform::device {

namespace {

std::string unameField(bool machine) {
    struct utsname info {};
    if (::uname(&info) != 0) return {};
    return machine ? info.machine : info.release;
}

}  // namespace

std::shared_ptr<Device> Device::currentDevice() {
    static auto device = std::make_shared<Device>();
    return device;
}

std::string Device::machine() const {
    std::lock_guard g(m_);
    return machine_ ? *machine_ : unameField(true);
}
void Device::setMachine(std::string machine) { platform::dispatch::lockedWrite(m_, machine_, std::move(machine)); }
std::string Device::name() const { return platform::dispatch::lockedRead(m_, name_); }
void Device::setName(std::string name) { platform::dispatch::lockedWrite(m_, name_, std::move(name)); }
std::string Device::model() const { return platform::dispatch::lockedRead(m_, model_); }
void Device::setModel(std::string model) { platform::dispatch::lockedWrite(m_, model_, std::move(model)); }
std::string Device::localizedModel() const { return platform::dispatch::lockedRead(m_, localizedModel_); }
void Device::setLocalizedModel(std::string model) { platform::dispatch::lockedWrite(m_, localizedModel_, std::move(model)); }
std::string Device::systemVersion() const {
    std::lock_guard g(m_);
    return systemVersion_ ? *systemVersion_ : unameField(false);
}
void Device::setSystemVersion(std::string version) { platform::dispatch::lockedWrite(m_, systemVersion_, std::move(version)); }
UserInterfaceIdiom Device::userInterfaceIdiom() const { return platform::dispatch::lockedRead(m_, idiom_); }
void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { platform::dispatch::lockedWrite(m_, idiom_, idiom); }
std::optional<std::string> Device::identifierForVendor() const { return platform::dispatch::lockedRead(m_, vendorIdentifier_); }
void Device::setIdentifierForVendor(std::optional<std::string> identifier) {
    platform::dispatch::lockedWrite(m_, vendorIdentifier_, std::move(identifier));
}
bool Device::isBatteryMonitoringEnabled() const { return platform::dispatch::lockedRead(m_, batteryMonitoring_); }
void Device::setBatteryMonitoringEnabled(bool enabled) { platform::dispatch::lockedWrite(m_, batteryMonitoring_, enabled); }
BatteryState Device::batteryState() const { return BatteryState(batteryStateCode()); }
int64_t Device::batteryStateCode() const {
    std::lock_guard g(m_);
    return batteryMonitoring_ ? batteryState_ : int64_t(BatteryState::Unknown);
}
float Device::batteryLevel() const {
    std::lock_guard g(m_);
    return batteryMonitoring_ ? batteryLevel_ : -1.0f;
}
void Device::setBattery(int64_t state, float level) {
    std::lock_guard g(m_);
    batteryState_ = state;
    batteryLevel_ = level;
}
DeviceOrientation Device::orientation() const { return DeviceOrientation(orientationCode()); }
int64_t Device::orientationCode() const { return platform::dispatch::lockedRead(m_, orientation_); }
platform::foundation::Value Device::valueForKey(const std::string& key) const {
    if (key == "orientation") return orientationCode();
    return Object::valueForKey(key);
}
void Device::setValueForKey(const platform::foundation::Value& value, const std::string& key) {
    if (key != "orientation") return Object::setValueForKey(value, key);
    willChangeValueForKey(key);
    {
        std::lock_guard g(m_);
        orientation_ = value.intValue();
    }
    didChangeValueForKey(key);
}
bool Device::isPictureInPictureSupported() const { return platform::dispatch::lockedRead(m_, pictureInPicture_); }
void Device::setPictureInPictureSupported(bool supported) { platform::dispatch::lockedWrite(m_, pictureInPicture_, supported); }

namespace {

struct ScreenList {
    std::mutex m;
    std::shared_ptr<Screen> external;
};

ScreenList& screenList() {
    static ScreenList list;
    return list;
}

}  // namespace

std::shared_ptr<Screen> Screen::mainScreen() {
    static auto screen = std::make_shared<Screen>();
    return screen;
}
std::vector<std::shared_ptr<Screen>> Screen::screens() {
    auto& list = screenList();
    std::lock_guard g(list.m);
    std::vector<std::shared_ptr<Screen>> all{mainScreen()};
    if (list.external) all.push_back(list.external);
    return all;
}
void Screen::setExternalScreenAttached(bool attached) {
    auto& list = screenList();
    std::shared_ptr<Screen> changed;
    {
        std::lock_guard g(list.m);
        if (attached == (list.external != nullptr)) return;
        changed = attached ? std::make_shared<Screen>() : list.external;
        list.external = attached ? changed : nullptr;
    }
    foundation::NotificationCenter::defaultCenter()->post(attached ? ScreenDidConnectNotification : ScreenDidDisconnectNotification,
                                                          changed);
}
bool Screen::overscanCompensationEnabled() const { return platform::dispatch::lockedRead(m_, overscan_); }
void Screen::setOverscanCompensationEnabled(bool enabled) { platform::dispatch::lockedWrite(m_, overscan_, enabled); }
Size Screen::bounds() const { return platform::dispatch::lockedRead(m_, bounds_); }
void Screen::setBounds(Size bounds) { platform::dispatch::lockedWrite(m_, bounds_, bounds); }
double Screen::scale() const { return platform::dispatch::lockedRead(m_, scale_); }
void Screen::setScale(double scale) { platform::dispatch::lockedWrite(m_, scale_, scale); }

std::shared_ptr<WatchSession> WatchSession::defaultSession() {
    static auto session = std::make_shared<WatchSession>();
    return session;
}
std::shared_ptr<WatchSessionDelegate> WatchSession::delegate() const {
    std::lock_guard g(m_);
    return delegate_.lock();
}
void WatchSession::setDelegate(std::weak_ptr<WatchSessionDelegate> delegate) {
    platform::dispatch::lockedWrite(m_, delegate_, std::move(delegate));
}
void WatchSession::activateSession() {
    std::lock_guard g(m_);
    activationRequested_ = true;
}
bool WatchSession::activationRequested() const { return platform::dispatch::lockedRead(m_, activationRequested_); }
bool WatchSession::isPaired() const { return platform::dispatch::lockedRead(m_, paired_); }
void WatchSession::completeActivation(bool paired) {
    {
        std::lock_guard g(m_);
        paired_ = paired;
    }
    if (auto d = delegate()) d->sessionActivationDidComplete(*this, 2, {});
}

std::shared_ptr<AdvertisingIdentifierManager> AdvertisingIdentifierManager::sharedManager() {
    static auto manager = std::make_shared<AdvertisingIdentifierManager>();
    return manager;
}
bool AdvertisingIdentifierManager::isAdvertisingTrackingEnabled() const { return platform::dispatch::lockedRead(m_, trackingEnabled_); }
std::string AdvertisingIdentifierManager::advertisingIdentifier() const { return platform::dispatch::lockedRead(m_, identifier_); }
void AdvertisingIdentifierManager::setAdvertising(bool trackingEnabled, std::string identifier) {
    std::lock_guard g(m_);
    trackingEnabled_ = trackingEnabled;
    identifier_ = std::move(identifier);
}

DeviceProfile DeviceProfile::phone() {
    DeviceProfile p;
    p.model = "iPhone";
    p.machine = "iPhone9,3";
    p.systemVersion = "16.1";
    p.name = "Vorn Phone";
    p.idiom = UserInterfaceIdiom::Phone;
    p.screenBounds = {375, 667};
    p.screenScale = 2;
    p.advertisingTrackingEnabled = true;
    p.advertisingIdentifier = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
    return p;
}

DeviceProfile DeviceProfile::pad() {
    DeviceProfile p = phone();
    p.model = "iPad";
    p.machine = "iPad7,5";
    p.name = "Vorn Pad";
    p.idiom = UserInterfaceIdiom::Pad;
    p.screenBounds = {768, 1024};
    return p;
}

DeviceProfile DeviceProfile::fromEnvironment() {
    const char* kind = std::getenv("VORN_DEVICE");
    return kind && std::string(kind) == "pad" ? pad() : phone();
}

void DeviceProfile::apply() const {
    auto device = Device::currentDevice();
    device->setModel(model);
    device->setLocalizedModel(model);
    device->setMachine(machine);
    device->setSystemVersion(systemVersion);
    device->setName(name);
    device->setUserInterfaceIdiom(idiom);
    auto screen = Screen::mainScreen();
    screen->setBounds(screenBounds);
    screen->setScale(screenScale);
    AdvertisingIdentifierManager::sharedManager()->setAdvertising(advertisingTrackingEnabled, advertisingIdentifier);
}

}  // namespace platform::device
