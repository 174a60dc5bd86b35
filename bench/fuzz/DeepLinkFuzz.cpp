// Feeds arbitrary text as a link the widget or another app opens the app with, through both link
// readers and the link manager: nothing may crash, and only an item's own path is ever requested.

#include "app/links/VNDeepLink.h"
#include "app/links/VNDeepLinkManager.h"
#include "bench/fuzz/FuzzQuiet.h"
#include "kit/network/VNKURLRedaction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class FuzzLinkServer : public VNDeepLinkServer {
public:
    int64_t state() const override { return 3; }
    void firstMetadataAtPath(const std::string& path, std::function<void(const platform::runtime::ObjectPtr&)> completion) override {
        if (!VNDeepLink::isAcceptedMetadataKey(path)) std::abort();
        completion(std::make_shared<platform::runtime::Object>());
    }
};

class FuzzLinkEnvironment : public VNDeepLinkEnvironment {
public:
    bool hasFirstRunBeenShown() const override { return true; }
    bool showingUserListForAuthentication() const override { return false; }
    std::shared_ptr<VNDeepLinkServer> selectedServer() const override { return server; }
    std::shared_ptr<VNDeepLinkServer> serverWithIdentifier(const std::string& identifier) const override {
        return identifier.size() % 2 ? server : nullptr;
    }
    void presentMetadata(const platform::runtime::ObjectPtr&) override {}
    void playMetadata(const platform::runtime::ObjectPtr&) override {}
    void setShortcutItems(const std::vector<VNShortcutItem>&) override {}
    std::shared_ptr<FuzzLinkServer> server = std::make_shared<FuzzLinkServer>();
};

void readLink(const VNDeepLink& link) {
    for (const auto* field : {&link.action, &link.metadataKey, &link.metadataType, &link.serverIdentifier}) {
        if (*field) (void)VNDeepLink::isAcceptedMetadataKey(**field);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A link of any other scheme is only logged, its secrets hidden.
    (void)vnk_redactedURLString(text);
    readLink(*VNDeepLink::parseExtensionDeepLink(text));
    readLink(*VNDeepLink::parseThirdPartyDeepLink(text));
    // The same text behind each of the app's schemes, as the system hands it over.
    static const auto environment = std::make_shared<FuzzLinkEnvironment>();
    static const auto manager = VNDeepLinkManager::create(environment);
    manager->handleOpenExtensionURL(text);
    manager->handleOpenExtensionURL("vornextension://" + text);
    manager->handleOpenThirdPartyURL(text);
    manager->handleOpenThirdPartyURL("vorn://" + text);
    manager->setPendingDeepLink(nullptr);
    return 0;
}
