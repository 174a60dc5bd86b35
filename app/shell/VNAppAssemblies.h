#pragma once
// The app's five assemblies, which the kit's application delegate appends to its own:
//   VNVornAssembly                 every app-wide object: services, presenters, the window's root
//   VNVornKitRequirementsAssembly  the app's settings, as the kit requires them of every app
//   VNAppLoggingComponentAssembly  the crash-reporter, file and remote-syslog sinks and the
//                                  network log manager
//   VNViewControllerAssembly       screens by view model (filled by the screens' owners)
//   VNViewModelAssembly            view models (filled likewise)
// Objects whose classes have not landed yet are VNAppPlaceholder objects under their keys: each
// records the class it stands for and the collaborators it was made with, so the wiring is
// exercised today and the class replaces the placeholder in place.

#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "platform/di/Container.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

class VNAppPlaceholder : public platform::runtime::Object {
    VN_CLASS(VNAppPlaceholder, Object)

    VNAppPlaceholder(std::string standsFor, std::vector<platform::di::Instance> arguments)
        : standsFor_(std::move(standsFor)), arguments_(std::move(arguments)) {}
    const std::string& standsFor() const { return standsFor_; }
    // The initializer's arguments in order; an empty instance is nil (or a kit object that has
    // not landed either).
    const std::vector<platform::di::Instance>& arguments() const { return arguments_; }

private:
    std::string standsFor_;
    std::vector<platform::di::Instance> arguments_;
};

// "The container" handed to objects as their provider: every provider operation of the app's
// assemblies resolves the definition of the same name.
class AppProviderHub : public platform::runtime::Object {
    VN_CLASS(AppProviderHub, Object)

    explicit AppProviderHub(std::weak_ptr<platform::di::Container> container) : container_(std::move(container)) {}
    platform::di::Instance resolve(const std::string& key, const platform::di::Arguments& arguments = {}) const;

    platform::di::Instance announcementToastViewPresenterWithDelegate(const platform::foundation::Value& delegate) const;
    platform::di::Instance firstRunCoordinatorViewModelForSequence(uint64_t sequence) const;
    platform::di::Instance firstRunCoordinatorWithViewModelNavigationController(
        const platform::foundation::Value& viewModel, const platform::foundation::Value& navigationController) const;
    platform::di::Instance recommendationLoaderWithURLString(const std::string& urlString) const;
    platform::di::Instance recommendationControllerWithUser(const platform::foundation::Value& user) const;
    platform::di::Instance watchLaterController() const;
    platform::di::Instance relayPlaybackAlertWithServer(const platform::foundation::Value& server) const;
    // The screen of a view model, through the one dispatch; null for a view model without one.
    std::shared_ptr<platform::ui::ViewController> viewControllerForViewModel(const platform::runtime::ObjectPtr& viewModel) const;

private:
    std::weak_ptr<platform::di::Container> container_;
};

class VNVornAssembly : public platform::di::Assembly {
public:
    // One instance each of the five app assemblies, in container order.
    static std::vector<std::shared_ptr<platform::di::Assembly>> allAssemblies();
    std::string assemblyName() const override { return "VNVornAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;
    // The keys this assembly defines, in registration order.
    static std::vector<std::string> definitionKeys();
};

class VNVornKitRequirementsAssembly : public platform::di::Assembly, public VNKAppAssemblyRequirements {
public:
    std::string assemblyName() const override { return "VNVornKitRequirementsAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;
    std::vector<std::string> applicationSettingsGlobalKeyPaths() override;
    std::map<std::string, std::string> applicationSettingsKeyPathAliases() override;
    std::map<std::string, std::string> applicationSettingsKeyPathMetricsNames() override { return {}; }
    std::vector<VNKProtocol> applicationSettingsProtocols() override;
    VNKProtocol applicationSettingsRootProtocol() override;
};

// Where the remote-syslog sink sends: the hosted log service unless the environment names
// another (VORN_REMOTE_SYSLOG_HOST, VORN_REMOTE_SYSLOG_PORT, and VORN_REMOTE_SYSLOG_CA for a
// private trust anchor).
inline const std::string VNRemoteSyslogDefaultHost = "logs.vornapp.com";
inline constexpr uint16_t VNRemoteSyslogDefaultPort = 60969;

class VNAppLoggingComponentAssembly : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "VNAppLoggingComponentAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;
};

// The text logged when the dispatch is asked for the screen of a view model it does not know.
inline const std::string VNNoScreenForViewModelFormat = "No screen for view model of class %@";

// The view models the dispatch turns into screens, by exact class name, with the definition
// that builds each one's screen.
const std::vector<std::pair<std::string, std::string>>& VNViewControllerDispatchRows();

class VNViewControllerAssembly : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "VNViewControllerAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;
};

class VNViewModelAssembly : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "VNViewModelAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;
};
