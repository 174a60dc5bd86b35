/*
 * Gives tests a set of app-level settings protocols, typed views over them, and the requirements
 * and account objects that hand them to the kit. Asking a view for its protocol registers the
 * whole set on first use and then looks the protocol up by name. Property names tie the parts
 * together: registration, view accessors and dotted key paths must all spell them alike.
 */
#pragma once
// The app's side of the settings as the app's requirements assembly gives it: its own root
// protocol over the kit's, the first-run group and network logging inside the logging group,
// two global key paths with their legacy keys, and accounts from the fake account manager.

#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <mutex>

inline void registerAppSettingsProtocols() {
    // An inline function's static is shared by every source file that includes it, so registration
    // happens once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        // Groups are registered after the protocols they name, innermost first. The second
        // argument is an Objective-C type encoding, with B for a bool.
        VNKRegisterSettingsProtocol("VNFirstRunSettings", {}, {VNKSettingsValueProperty("complete", "B")});
        VNKRegisterSettingsProtocol("VNNetworkLoggingSettings", {},
                                    {VNKSettingsValueProperty("disableDate", "@\"NSDate\""), VNKSettingsValueProperty("enabled", "B")});
        VNKRegisterSettingsProtocol("VNLoggingSettings", {"VNKLoggingSettings"},
                                    {VNKSettingsGroupProperty("network", "VNNetworkLoggingSettings")});
        VNKRegisterSettingsProtocol(
            "VNSettings", {"VNKSettings"},
            {VNKSettingsGroupProperty("firstRun", "VNFirstRunSettings"), VNKSettingsGroupProperty("logging", "VNLoggingSettings")});
    });
}

inline VNKProtocol appSettingsProtocol(const char* name) {
    // The result is dropped: the call is here to come before the app's registration, which names
    // VNKSettings and VNKLoggingSettings as parents.
    VNKSettings::protocol();
    registerAppSettingsProtocols();
    return platform::runtime::ClassRegistry::protocolNamed(name);
}

class VNNetworkLoggingSettings : public VNKSettingsView {
public:
    using VNKSettingsView::VNKSettingsView;
    static VNKProtocol protocol() { return appSettingsProtocol("VNNetworkLoggingSettings"); }
    VNK_SETTING_BOOL(enabled, setEnabled)
    platform::foundation::Value disableDate() const { return get("disableDate"); }
    // Reading takes the property name, but writing takes the setter selector, colon included:
    // disableDate becomes setDisableDate:.
    void setDisableDate(const platform::foundation::Value& date) const { set("setDisableDate:", date); }
};

// The C++ base mirrors the parent given at registration. This protocol() hides the inherited one,
// so the view answers with the app's protocol.
class VNLoggingSettings : public VNKLoggingSettings {
public:
    using VNKLoggingSettings::VNKLoggingSettings;
    static VNKProtocol protocol() { return appSettingsProtocol("VNLoggingSettings"); }
    VNK_SETTING_GROUP(VNNetworkLoggingSettings, network)
};

class VNFirstRunSettings : public VNKSettingsView {
public:
    using VNKSettingsView::VNKSettingsView;
    static VNKProtocol protocol() { return appSettingsProtocol("VNFirstRunSettings"); }
    VNK_SETTING_BOOL(complete, setComplete)
};

class VNSettings : public VNKSettings {
public:
    using VNKSettings::VNKSettings;
    static VNKProtocol protocol() { return appSettingsProtocol("VNSettings"); }
    // Groups nest into key paths: logging, then network, then enabled gives
    // "logging.network.enabled".
    VNK_SETTING_GROUP(VNFirstRunSettings, firstRun)
    VNK_SETTING_GROUP(VNLoggingSettings, logging)
};

class TestAppRequirements : public VNKAppAssemblyRequirements {
public:
    // Paths start below the root protocol, so they carry no name for the root itself. The alias
    // map uses these same two paths as its keys, and a renamed property has to change in both.
    std::vector<std::string> applicationSettingsGlobalKeyPaths() override { return {"firstRun.complete", "logging.network.enabled"}; }
    std::map<std::string, std::string> applicationSettingsKeyPathAliases() override {
        return {{"firstRun.complete", "kFirstRunShownKey"}, {"logging.network.enabled", "NetworkLoggingEnabled"}};
    }
    std::map<std::string, std::string> applicationSettingsKeyPathMetricsNames() override { return metricsNames; }
    std::vector<VNKProtocol> applicationSettingsProtocols() override {
        // The root is listed along with the groups below it; a new app protocol needs an entry
        // here as well as its registration.
        return {VNSettings::protocol(), VNFirstRunSettings::protocol(), VNLoggingSettings::protocol(),
                VNNetworkLoggingSettings::protocol()};
    }
    VNKProtocol applicationSettingsRootProtocol() override { return VNSettings::protocol(); }

    // Public so that a test can fill it; each call returns a copy of what it holds at that moment.
    std::map<std::string, std::string> metricsNames;
};

class TestAccountComponents : public VNKAccountComponents {
public:
    explicit TestAccountComponents(std::shared_ptr<VNKAccountManager> manager) : manager_(std::move(manager)) {}
    // Each call makes a new controller over the one shared manager, so callers can set their own
    // delegates yet follow the same account.
    std::shared_ptr<VNKAccountController> accountController() override { return vn::make<FakeAccountController>(manager_); }

private:
    std::shared_ptr<VNKAccountManager> manager_;
};
