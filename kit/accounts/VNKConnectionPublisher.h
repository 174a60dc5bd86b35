#pragma once
// Tells the account service how other devices reach this one: on activation, on a change of
// account, on a change of a setting that decides what this device offers others, and whenever the
// delegate has a new Wi-Fi connection, it PUTs the current connection URI to this device's record.
// A failure is only logged; the next trigger publishes again.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/servers/VNKCloudDevice.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKConnectionPublisher;

class VNKConnectionPublisherDelegate {
public:
    virtual ~VNKConnectionPublisherDelegate() = default;
    virtual std::optional<std::string> connectionURIForPublisher(VNKConnectionPublisher& publisher) = 0;
    virtual std::optional<std::string> clientIdentifierForConnectionPublisher(VNKConnectionPublisher& publisher) = 0;
};

class VNKConnectionPublisher : public platform::runtime::Object, public VNKAccountControllerDelegate, public VNKSettingsParticipant {
public:
    VN_CLASS(VNKConnectionPublisher, Object)
    // The settings whose changes publish: remote control and the two kinds of sharing.
    static const std::vector<std::string>& publishingSettingKeyPaths();

    // Becomes the controller's delegate and starts listening for activations and setting changes.
    static std::shared_ptr<VNKConnectionPublisher> create(std::shared_ptr<VNKAccountController> accountController);
    explicit VNKConnectionPublisher(std::shared_ptr<VNKAccountController> accountController)
        : accountController_(std::move(accountController)) {}

    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    std::shared_ptr<VNKCloudDevice> cloud() const;
    void setCloud(std::shared_ptr<VNKCloudDevice> cloud) { cloud_ = std::move(cloud); }
    std::shared_ptr<VNKConnectionPublisherDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKConnectionPublisherDelegate> delegate) { delegate_ = std::move(delegate); }

    void publishConnection();
    void accountControllerDidChangeAccount(VNKAccountController&) override { publishConnection(); }
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        return VNKSettingsPropertyWithProtocol(VNKSettings::protocol());
    }

private:
    const std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<VNKCloudDevice> cloud_;
    std::weak_ptr<VNKConnectionPublisherDelegate> delegate_;
    std::vector<platform::foundation::NotificationToken> observations_;
};
