#pragma once
// One search string across every known server at once (or only the selected one), optionally
// across their channels and through one additional provider (the source being browsed). The
// servers' sections are merged by identifier into global sections; the additional provider's
// sections come first; a section names its source as a subtitle only when sources are mixed.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/content/VNKSearchProviders.h"
#include "platform/base/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKDeviceManager;
class VNKServerDevice;
class VNKSearchController;

class VNKSearchControllerDelegate {
public:
    virtual ~VNKSearchControllerDelegate() = default;
    virtual void searchControllerDidAddSection(VNKSearchController&, const VNKSearchSectionPtr&) {}
    virtual void searchControllerDidUpdateSection(VNKSearchController&, const VNKSearchSectionPtr&) {}
    virtual void searchControllerWillBeginSearchWithString(VNKSearchController&, const std::string&) {}
    virtual void searchControllerDidEndSearchWithStringWasCancelled(VNKSearchController&, const std::string&, bool) {}
    virtual void searchControllerDidReset(VNKSearchController&) {}
    virtual void searchControllerDidUpdateResults(VNKSearchController&) {}
};

class VNKSearchController : public platform::runtime::Object, public VNKSearchProviderDelegate, public VNKSettingsParticipant {
    VN_CLASS(VNKSearchController, Object)

    explicit VNKSearchController(std::shared_ptr<VNKDeviceManager> serverManager) : serverManager_(std::move(serverManager)) {}
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;

    const std::shared_ptr<VNKDeviceManager>& serverManager() const { return serverManager_; }
    std::shared_ptr<VNKSearchControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKSearchControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<std::string>& currentString() const { return currentString_; }
    // The providers still running; nothing after a reset.
    const std::optional<std::vector<VNKSearchProviderPtr>>& searchProviders() const { return searchProviders_; }
    const VNKSearchProviderPtr& additionalSearchProvider() const { return additionalSearchProvider_; }
    const std::optional<std::string>& additionalSearchProviderIdentifier() const { return additionalSearchProviderIdentifier_; }

    bool shouldSearchSelectedServerOnly();
    void setShouldSearchSelectedServerOnly(bool value);
    bool shouldSearchChannels();
    void setShouldSearchChannels(bool value);

    void beginSearchWithString(const std::string& string);
    void cancelSearch();
    void reset();
    void setAdditionalSearchProvider(VNKSearchProviderPtr provider);
    void setAdditionalSearchProviderFromContentSource(const std::shared_ptr<VNKContentSource>& source);

    std::vector<VNKSearchProviderPtr> searchProvidersForServer(const std::shared_ptr<VNKServerDevice>& server);
    // The sections to show: the additional provider's first, then the global ones.
    std::optional<std::vector<VNKSearchSectionPtr>> sections() const;
    VNKSearchSectionPtr globalSectionForSectionFromProvider(const VNKSearchSection& section, VNKSearchProvider& provider);

    void searchProviderDidEndSearchWithStringWasCancelled(VNKSearchProvider& provider, const std::string&, bool) override;
    void searchProviderDidUpdateResults(VNKSearchProvider& provider) override;

private:
    void internalReset();
    bool isListed(const VNKSearchProvider& provider) const;
    std::weak_ptr<VNKSearchProviderDelegate> weakDelegateSelf();

    std::shared_ptr<VNKDeviceManager> serverManager_;
    std::weak_ptr<VNKSearchControllerDelegate> delegate_;
    std::optional<std::string> currentString_;
    std::optional<std::vector<VNKSearchSectionPtr>> globalSections_;
    std::optional<std::vector<VNKSearchProviderPtr>> searchProviders_;
    VNKSearchProviderPtr additionalSearchProvider_;
    std::optional<std::string> additionalSearchProviderIdentifier_;
    // Used when no settings store is reachable (a controller made outside the app's container).
    bool selectedServerOnly_ = false;
    bool channels_ = false;
};
