#pragma once
// What the side navigation menu lists for the selected content source, in which sections and
// order, and what a tap on each entry asks for. The menu screen is its delegate: it shows the
// sections and performs the actions. Every entry, section and child view model comes from the
// child provider (the container), so this model never builds a screen's view model itself.
//
// Two layouts: the server layout (manage, live TV, libraries, media providers) while a server's
// source or nothing is selected, and the provider layout (go back, manage, the provider's
// sections) while a media provider is selected. Empty sections are dropped.

#include "app/menu/VNNavigationMenuItemViewModels.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/base/Object.h"
#include "platform/di/Container.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKCloudDevice;
class VNKContentSection;
class VNKContentSource;
class VNKFriendManager;
class VNKLibrary;
class VNKServer;
class VNKSignedInAccountManager;

class VNNavigationMenuSectionViewModel : public platform::runtime::Object {
    VN_CLASS(VNNavigationMenuSectionViewModel, Object)
    explicit VNNavigationMenuSectionViewModel(std::vector<std::shared_ptr<VNNavigationMenuItemViewModel>> itemViewModels)
        : itemViewModels_(std::move(itemViewModels)) {}
    const std::vector<std::shared_ptr<VNNavigationMenuItemViewModel>>& itemViewModels() const { return itemViewModels_; }

private:
    std::vector<std::shared_ptr<VNNavigationMenuItemViewModel>> itemViewModels_;
};

class VNNavigationMenuViewModel;

class VNNavigationMenuViewModelDelegate {
public:
    virtual ~VNNavigationMenuViewModelDelegate() = default;
    virtual void navigationMenuViewModelDidUpdateFriendsInformation(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelDidUpdateContentInformation(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelDidUpdateActiveServerInformation(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelDidChangeSyncStatus(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformSyncAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformFriendsAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformSettingsAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformRecordingScheduleAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformHomeAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformPlaylistsAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformChannelsAction(VNNavigationMenuViewModel&) {}
    virtual void navigationMenuViewModelWantsToPerformActionForContentSection(VNNavigationMenuViewModel&,
                                                                              const std::shared_ptr<VNKContentSection>&) {}
    virtual void navigationMenuViewModelWantsToPerformActionForLibrary(VNNavigationMenuViewModel&, const std::shared_ptr<VNKLibrary>&) {}
    virtual void navigationMenuViewModelWantsToPerformActionForContentSource(VNNavigationMenuViewModel&,
                                                                             const std::shared_ptr<VNKServerContentSource>&) {}
};

class VNNavigationMenuViewModel : public platform::runtime::Object,
                                  public VNKRemoteFeatureManagerParticipant,
                                  public VNKContentSourceSelectionMonitorDelegate,
                                  public VNKSyncControllerDelegate {
    VN_CLASS(VNNavigationMenuViewModel, Object)
    // Answers a definition name of the container with its runtime arguments.
    using ChildProvider = std::function<platform::di::Instance(const std::string& key, const platform::di::Arguments& arguments)>;
    using ContentSourcePtr = std::shared_ptr<VNKServerContentSource>;
    using Libraries = std::vector<std::shared_ptr<VNKLibrary>>;

    VNNavigationMenuViewModel(std::shared_ptr<VNKContentSourceSelectionMonitor> contentSourceSelectionMonitor,
                              std::shared_ptr<VNKSignedInAccountManager> accountManager, std::shared_ptr<VNKCloudDevice> cloud,
                              std::shared_ptr<VNKFriendManager> friendManager, platform::runtime::ObjectPtr appSettings,
                              ChildProvider viewModelProvider, platform::runtime::ObjectPtr settingsViewModelFactory);
    // Becomes the monitor's and the sync controller's delegate, observes and builds the sections.
    void init() override;

    std::shared_ptr<VNNavigationMenuViewModelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNNavigationMenuViewModelDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKContentSourceSelectionMonitor>& contentSourceSelectionMonitor() const { return monitor_; }
    const std::shared_ptr<VNKSyncController>& syncController() const { return syncController_; }

    // Table access; out-of-range indexes give 0 and null.
    size_t numberOfSections() const { return sections_.size(); }
    size_t numberOfItemsInSection(size_t section) const;
    std::shared_ptr<VNNavigationMenuItemViewModel> itemAtIndexPath(size_t section, size_t row) const;
    const std::vector<std::shared_ptr<VNNavigationMenuSectionViewModel>>& sectionViewModels() const { return sections_; }

    // Nothing until the screen hands the selected server's libraries in. The very same list
    // object handed in again changes nothing.
    const std::shared_ptr<const Libraries>& libraries() const { return libraries_; }
    void setLibraries(std::shared_ptr<const Libraries> libraries);

    ContentSourcePtr selectedContentSource() const;
    std::shared_ptr<VNKServer> selectedServer() const;
    bool isMediaProvider() const;
    bool isContentSourceReachable() const;
    // Whether the selected server lets the user reach its channels.
    bool allowsChannelAccess() const;
    bool isLoadingLibraries() const;
    bool isUserSignedIn() const;
    bool shouldEnableSyncButton() const { return isUserSignedIn(); }
    bool hasFriendsList() const;
    bool isLoadingFriendsInformation() const;
    bool canSwitchUser() const;
    bool isSearchEnabled() const;
    bool shouldKeepSelectedServerContentSource() const { return shouldKeepSelectedServerContentSource_; }
    const ContentSourcePtr& previousSelectedContentSource() const { return previousSelectedContentSource_; }

    // Child view models, asked anew each time.
    platform::runtime::ObjectPtr activeUserViewModel() const;
    platform::runtime::ObjectPtr cameraUploadStatusViewModel() const;
    platform::runtime::ObjectPtr friendsViewModel() const;
    platform::runtime::ObjectPtr searchViewModel() const;
    platform::runtime::ObjectPtr viewModelForContentSource(const ContentSourcePtr& source) const;
    platform::runtime::ObjectPtr inlinePlayerStyleViewModelForContentSource(const ContentSourcePtr& source) const;
    platform::runtime::ObjectPtr viewModelForLibrary(const std::shared_ptr<VNKLibrary>& library) const;
    platform::runtime::ObjectPtr viewModelForContentSection(const std::shared_ptr<VNKContentSection>& section) const;
    // Nothing unless the selected server is reachable.
    platform::runtime::ObjectPtr channelsViewModel() const;
    platform::runtime::ObjectPtr playlistListViewModel() const;
    platform::runtime::ObjectPtr recordingSectionsViewModel() const;
    platform::runtime::ObjectPtr syncListViewModel() const;
    // The settings root, with the model's sync controller; nothing without a settings factory.
    platform::runtime::ObjectPtr settingsViewModel() const;

    // VNKContentSourceSelectionMonitorDelegate
    void contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr& from,
                                                                     const ContentSourcePtr& to) override;
    void contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr&,
                                                                          const ServerPtr&, VNKDeviceState) override;
    // VNKSyncControllerDelegate
    void syncControllerActivityDidBegin(VNKSyncController&) override { notifySyncStatus(); }
    void syncControllerActivityDidEnd(VNKSyncController&) override { notifySyncStatus(); }
    void syncControllerDidEndSyncProcess(VNKSyncController&) override { notifySyncStatus(); }

    // Rebuilds the sections; telling the delegate is the caller's business.
    void configureEntries();
    // The provider content sources offered in the server layout and the live-TV section.
    std::vector<ContentSourcePtr> providerContentSources() const;

private:
    using Items = std::vector<std::shared_ptr<VNNavigationMenuItemViewModel>>;
    std::shared_ptr<VNNavigationMenuViewModel> self() { return std::static_pointer_cast<VNNavigationMenuViewModel>(shared_from_this()); }
    platform::runtime::ObjectPtr child(const std::string& key, const platform::di::Arguments& arguments = {}) const;
    std::shared_ptr<VNNavigationMenuItemViewModel> item(const std::string& key, std::function<void()> action,
                                                        const platform::foundation::Value& subject = {}) const;
    void addSection(std::vector<std::shared_ptr<VNNavigationMenuSectionViewModel>>& sections, const Items& items) const;
    void notifyDelegate(void (VNNavigationMenuViewModelDelegate::*message)(VNNavigationMenuViewModel&));
    void notifySyncStatus() { notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidChangeSyncStatus); }
    // The entries' actions hold the model weakly and tell its delegate.
    std::function<void()> action(void (VNNavigationMenuViewModelDelegate::*message)(VNNavigationMenuViewModel&));

    std::weak_ptr<VNNavigationMenuViewModelDelegate> delegate_;
    std::shared_ptr<VNKContentSourceSelectionMonitor> monitor_;
    std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    std::shared_ptr<VNKCloudDevice> cloud_;
    std::shared_ptr<VNKFriendManager> friendManager_;
    platform::runtime::ObjectPtr appSettings_;
    ChildProvider provider_;
    platform::runtime::ObjectPtr settingsViewModelFactory_;
    std::shared_ptr<VNKSyncController> syncController_;
    std::shared_ptr<const Libraries> libraries_;
    std::vector<std::shared_ptr<VNNavigationMenuSectionViewModel>> sections_;
    bool shouldKeepSelectedServerContentSource_ = false;
    ContentSourcePtr previousSelectedContentSource_;
};
