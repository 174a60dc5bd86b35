#pragma once
// The settings definitions of the container: one settings store, one configuration and one
// protocol graph for the process, a new settings controller (with its own account controller)
// and a new setting controller per request. The kit's key-path lists are joined with the app's
// once, when the assembly is set up.

#include "kit/Settings/VNKSettingsController.h"
#include "platform/di/Container.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The account definitions the settings need.
class VNKAccountComponents {
public:
    virtual ~VNKAccountComponents() = default;
    // A new account controller per request.
    virtual std::shared_ptr<VNKAccountController> accountController() = 0;
};

// What the app adds to the kit's settings.
class VNKAppAssemblyRequirements {
public:
    virtual ~VNKAppAssemblyRequirements() = default;
    virtual std::vector<std::string> applicationSettingsGlobalKeyPaths() = 0;
    virtual std::map<std::string, std::string> applicationSettingsKeyPathAliases() = 0;
    virtual std::map<std::string, std::string> applicationSettingsKeyPathMetricsNames() = 0;
    virtual std::vector<VNKProtocol> applicationSettingsProtocols() = 0;
    virtual VNKProtocol applicationSettingsRootProtocol() = 0;
};

class VNKSettingsControllerProvider {
public:
    virtual ~VNKSettingsControllerProvider() = default;
    virtual std::shared_ptr<VNKSettingsController> settingsControllerWithProtocol(VNKProtocol protocol) = 0;
};

class VNKSettingComponentAssembly : public platform::runtime::Object, public VNKSettingsControllerProvider, public platform::di::Assembly {
    VN_CLASS(VNKSettingComponentAssembly, Object)

    // Container keys: "appSettings", "settingsControllerConfiguration", "settingsProtocolGraph"
    // (singletons); "settingsControllerWithProtocol:" (the protocol's name), "globalSettingControllerWithKey:",
    // "userSettingControllerWithKey:" (prototypes).
    std::string assemblyName() const override { return "VNKSettingComponentAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;

    VNKSettingComponentAssembly(std::shared_ptr<VNKAccountComponents> accountComponents,
                                std::shared_ptr<VNKStorageControllerProvider> storageComponents,
                                std::shared_ptr<VNKAppAssemblyRequirements> kitRequirementsAssembly);
    // Makes the shared definitions.
    void init() override;

    const std::shared_ptr<VNKAccountComponents>& accountComponents() const { return accountComponents_; }
    const std::shared_ptr<VNKStorageControllerProvider>& storageComponents() const { return storageComponents_; }
    const std::shared_ptr<VNKAppAssemblyRequirements>& kitRequirementsAssembly() const { return kitRequirementsAssembly_; }

    // The kit's own lists.
    static std::vector<std::string> settingsGlobalKeyPaths();
    static std::map<std::string, std::string> settingsKeyPathAliases();
    static std::map<std::string, std::string> settingsKeyPathMetricsNames();
    static std::vector<VNKProtocol> settingsProtocols();

    // Shared.
    std::shared_ptr<VNKAppSettings> appSettings();
    std::shared_ptr<VNKSettingsControllerConfiguration> settingsControllerConfiguration();
    std::shared_ptr<VNKSurrogateProtocolGraph> settingsProtocolGraph();
    const std::vector<VNKProtocol>& allSettingsProtocols();
    const std::vector<std::string>& allSettingsGlobalKeyPaths();
    const std::map<std::string, std::string>& allSettingsKeyPathAliases();
    const std::map<std::string, std::string>& allSettingsKeyPathMetricsNames();

    // New per request.
    std::shared_ptr<VNKSettingController> settingControllerWithKey(const std::string& key, bool userSpecific);
    std::shared_ptr<VNKSettingController> globalSettingControllerWithKey(const std::string& key) {
        return settingControllerWithKey(key, false);
    }
    std::shared_ptr<VNKSettingController> userSettingControllerWithKey(const std::string& key) {
        return settingControllerWithKey(key, true);
    }
    std::shared_ptr<VNKSettingsController> settingsControllerWithProtocol(VNKProtocol protocol) override;

private:
    void makeSharedDefinitions();

    const std::shared_ptr<VNKAccountComponents> accountComponents_;
    const std::shared_ptr<VNKStorageControllerProvider> storageComponents_;
    const std::shared_ptr<VNKAppAssemblyRequirements> kitRequirementsAssembly_;
    std::once_flag made_;
    std::vector<VNKProtocol> allSettingsProtocols_;
    std::vector<std::string> allSettingsGlobalKeyPaths_;
    std::map<std::string, std::string> allSettingsKeyPathAliases_;
    std::map<std::string, std::string> allSettingsKeyPathMetricsNames_;
    std::shared_ptr<VNKSurrogateProtocolGraph> settingsProtocolGraph_;
    std::shared_ptr<VNKSettingsControllerConfiguration> settingsControllerConfiguration_;
    std::shared_ptr<VNKAppSettings> appSettings_;
};
