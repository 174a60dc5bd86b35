#pragma once
// The phone's device, screen and watch-session facts, headless. Each fact starts from what the
// host can tell (uname for the machine and the system version) or from a phone-like default,
// and tests set the facts a phone would report.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::device {

enum class BatteryState : int64_t { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

enum class DeviceOrientation : int64_t {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

enum class UserInterfaceIdiom : int64_t { Unspecified = -1, Phone = 0, Pad = 1, TV = 2 };

class Device : public runtime::Object {
    VN_CLASS(Device, Object)

    static std::shared_ptr<Device> currentDevice();

    // The machine field of uname, unless a test replaced it.
    std::string machine() const;
    void setMachine(std::string machine);
    std::string name() const;
    void setName(std::string name);
    // "iPhone", "iPad", "iPod touch" and the like.
    std::string model() const;
    void setModel(std::string model);
    std::string localizedModel() const;
    void setLocalizedModel(std::string model);
    // The operating-system version text (the release field of uname by default).
    std::string systemVersion() const;
    void setSystemVersion(std::string version);
    UserInterfaceIdiom userInterfaceIdiom() const;
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
    std::optional<std::string> identifierForVendor() const;
    void setIdentifierForVendor(std::optional<std::string> identifier);

    bool isBatteryMonitoringEnabled() const;
    void setBatteryMonitoringEnabled(bool enabled);
    // Unknown and -1 while monitoring is off, as on the phone.
    BatteryState batteryState() const;
    float batteryLevel() const;
    // Any integer: the phone's own type accepts codes outside the named states.
    void setBattery(int64_t state, float level);
    int64_t batteryStateCode() const;

    DeviceOrientation orientation() const;
    int64_t orientationCode() const;
    // "orientation" is writable through key-value coding, which is how screens force it.
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

    // Whether the picture-in-picture controller would report support.
    bool isPictureInPictureSupported() const;
    void setPictureInPictureSupported(bool supported);

private:
    mutable std::mutex m_;
    std::optional<std::string> machine_;
    std::string name_ = "Vorn Device";
    std::string model_ = "iPhone";
    std::string localizedModel_ = "iPhone";
    std::optional<std::string> systemVersion_;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    std::optional<std::string> vendorIdentifier_;
    bool batteryMonitoring_ = false;
    int64_t batteryState_ = int64_t(BatteryState::Unknown);
    float batteryLevel_ = -1.0f;
    int64_t orientation_ = int64_t(DeviceOrientation::Portrait);
    bool pictureInPicture_ = true;
};

struct Size {
    double width = 0;
    double height = 0;
};

class Screen : public runtime::Object {
    VN_CLASS(Screen, Object)

    static std::shared_ptr<Screen> mainScreen();
    // Every attached screen, the main one first.
    static std::vector<std::shared_ptr<Screen>> screens();
    // Attaching or detaching the second screen posts "UIScreenDidConnectNotification" or
    // "UIScreenDidDisconnectNotification" (the screen as sender) on the default centre, after the
    // list changed; attaching an attached screen or detaching none posts nothing.
    static void setExternalScreenAttached(bool attached);
    // The screen this one mirrors (none for a separate display).
    std::shared_ptr<Screen> mirroredScreen() const { return nullptr; }
    // Whether the system scales or insets the picture to fit the display.
    bool overscanCompensationEnabled() const;
    void setOverscanCompensationEnabled(bool enabled);

    // In points; follows the interface orientation.
    Size bounds() const;
    void setBounds(Size bounds);
    double scale() const;
    void setScale(double scale);

private:
    mutable std::mutex m_;
    Size bounds_{375, 667};
    double scale_ = 2;
    bool overscan_ = true;
};

inline const std::string ScreenDidConnectNotification = "UIScreenDidConnectNotification";
inline const std::string ScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";

// The advertising identifier and whether the user allows tracking with it.
class AdvertisingIdentifierManager : public runtime::Object {
    VN_CLASS(AdvertisingIdentifierManager, Object)

    static std::shared_ptr<AdvertisingIdentifierManager> sharedManager();

    bool isAdvertisingTrackingEnabled() const;
    // The identifier's text form (upper-case UUID).
    std::string advertisingIdentifier() const;
    void setAdvertising(bool trackingEnabled, std::string identifier);

private:
    mutable std::mutex m_;
    bool trackingEnabled_ = false;
    std::string identifier_ = "00000000-0000-0000-0000-000000000000";
};

// The facts of one kind of device, applied to the current device, the main screen and the
// advertising manager together. The host chooses one from VORN_DEVICE ("phone" or "pad").
struct DeviceProfile {
    std::string model;
    std::string machine;
    std::string systemVersion;
    std::string name;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    Size screenBounds;
    double screenScale = 2;
    bool advertisingTrackingEnabled = false;
    std::string advertisingIdentifier;

    // An iPhone-class phone: 375 by 667 points at scale 2.
    static DeviceProfile phone();
    // A tablet: 768 by 1024 points at scale 2.
    static DeviceProfile pad();
    // The profile VORN_DEVICE names; the phone when it names none.
    static DeviceProfile fromEnvironment();
    void apply() const;
};

class WatchSession;

class WatchSessionDelegate {
public:
    virtual ~WatchSessionDelegate() = default;
    virtual void sessionActivationDidComplete(WatchSession& session, int64_t state, const std::string& error) = 0;
    virtual void sessionDidBecomeInactive(WatchSession&) {}
    virtual void sessionDidDeactivate(WatchSession&) {}
};

// Activation completes when the paired watch answers; completeActivation plays that answer.
class WatchSession : public runtime::Object {
    VN_CLASS(WatchSession, Object)

    static std::shared_ptr<WatchSession> defaultSession();

    std::shared_ptr<WatchSessionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WatchSessionDelegate> delegate);
    void activateSession();
    bool activationRequested() const;
    bool isPaired() const;
    // Reports activation to the delegate of that moment (on the calling thread).
    void completeActivation(bool paired);

private:
    mutable std::mutex m_;
    std::weak_ptr<WatchSessionDelegate> delegate_;
    bool activationRequested_ = false;
    bool paired_ = false;
};

}  // namespace platform::device
