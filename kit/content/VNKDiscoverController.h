#pragma once
// Loaders of a discover screen's hubs (titled rows of items served by one container of hubs):
// the home hubs of a source, the hubs of a content section and those of one library section. A
// refresh asks only for the transient hubs and swaps them in place without reloading the rest.

#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAccountController;
class VNKContainer;
class VNKContentSection;
class VNKHub;
class VNKLibrary;
class VNKServer;

class VNKDiscoverController;

class VNKDiscoverControllerDelegate {
public:
    virtual ~VNKDiscoverControllerDelegate() = default;
    virtual void discoverControllerDidFailToUpdateHubsWithError(VNKDiscoverController&, const platform::ErrorPtr&) {}
    virtual void discoverControllerDidUpdateHubs(VNKDiscoverController&) {}
    virtual void discoverControllerWillUpdateHubs(VNKDiscoverController&) {}
};

class VNKDiscoverController : public platform::runtime::Object {
    VN_CLASS(VNKDiscoverController, Object)

    using Completion = std::function<void(const platform::ErrorPtr&)>;

    explicit VNKDiscoverController(std::shared_ptr<VNKContentSource> contentSource) : contentSource_(std::move(contentSource)) {}

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    std::shared_ptr<VNKDiscoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKDiscoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKContainer>& hubsContainer() const { return hubsContainer_; }
    void setHubsContainer(std::shared_ptr<VNKContainer> container);
    uint64_t hubItemCount() const { return hubItemCount_; }
    void setHubItemCount(uint64_t count) { hubItemCount_ = count; }
    bool isLoadingHubs() const { return hubRequestsRunning_ > 0; }

    // The non-empty hubs of the container, in its order.
    std::vector<std::shared_ptr<VNKHub>> hubs() const;
    bool hubsLoaded() const { return hubsContainer_ != nullptr; }
    std::shared_ptr<VNKServer> server() const;
    bool isLocalServer() const;
    bool isCloudServer() const;
    bool userOwnsServer() const;

    virtual std::optional<std::string> hubsPath() const;
    virtual platform::foundation::Dictionary hubsParameters() const;
    virtual bool hasTransientHubs() const { return false; }

    void loadWithCompletionHandler(Completion completion);
    void load() { loadWithCompletionHandler(nullptr); }
    void updateWithCompletionHandler(Completion completion);
    void update() { updateWithCompletionHandler(nullptr); }

private:
    std::shared_ptr<VNKContentSource> contentSource_;
    std::weak_ptr<VNKDiscoverControllerDelegate> delegate_;
    std::shared_ptr<VNKContainer> hubsContainer_;
    uint64_t hubItemCount_ = 50;
    // Full loads and refreshes may run together: loading lasts until the last of them answers.
    uint64_t hubRequestsRunning_ = 0;
    // Counts the hub loads; only the latest one's answer becomes the hubs.
    uint64_t hubsLoad_ = 0;
    // Counts the transient refreshes, and names the latest one whose hubs are shown: an earlier
    // refresh answering after it would bring back hubs it already replaced.
    uint64_t hubsRefresh_ = 0;
    uint64_t hubsRefreshShown_ = 0;
};

enum VNKHomeDiscoverOptions : uint64_t {
    VNKHomeDiscoverOptionExcludeMusic = 1,
    VNKHomeDiscoverOptionExcludePlaylists = 2,
    VNKHomeDiscoverOptionExcludePhotos = 4,
};

class VNKHomeDiscoverController : public VNKDiscoverController {
    VN_CLASS(VNKHomeDiscoverController, VNKDiscoverController)

    using VNKDiscoverController::VNKDiscoverController;
    uint64_t options() const { return options_; }
    void setOptions(uint64_t options) { options_ = options; }
    std::optional<std::string> hubsPath() const override;
    platform::foundation::Dictionary hubsParameters() const override;
    bool hasTransientHubs() const override { return true; }

private:
    uint64_t options_ = 0;
};

class VNKContentSectionDiscoverController : public VNKDiscoverController {
    VN_CLASS(VNKContentSectionDiscoverController, VNKDiscoverController)

    explicit VNKContentSectionDiscoverController(std::shared_ptr<VNKContentSection> contentSection);
    // Registers the airing observations (live-TV sources only): they need a weak self.
    void init() override;
    const std::shared_ptr<VNKContentSection>& contentSection() const { return contentSection_; }
    std::optional<std::string> hubsPath() const override;

private:
    void reloadAfterAiringChange();
    std::shared_ptr<VNKContentSection> contentSection_;
    platform::foundation::NotificationToken foregroundObservation_;
};

class VNKLibraryDiscoverController : public VNKDiscoverController {
    VN_CLASS(VNKLibraryDiscoverController, VNKDiscoverController)

    VNKLibraryDiscoverController(std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKLibrary> library);
    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    std::optional<std::string> hubsPath() const override;
    platform::foundation::Dictionary hubsParameters() const override;

private:
    std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<VNKLibrary> library_;
};
