#include "app/menu/VNNavigationMenuViewModel.h"

#include "app/music/VNMusicStubs.h"
#include "app/settings/VNSettingsStubs.h"
#include "app/sync/VNSyncStubs.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/content/VNKContentSection.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerDevice.h"

using platform::di::Arguments;
using platform::di::Instance;
using platform::foundation::Value;
using platform::runtime::ObjectPtr;

namespace {

VNKDeviceState stateOf(const std::shared_ptr<VNKServer>& server) {
    auto base = std::dynamic_pointer_cast<VNKDeviceBase>(server);
    return base ? base->state() : VNKDeviceState::Unknown;
}

}  // namespace

VNNavigationMenuViewModel::VNNavigationMenuViewModel(std::shared_ptr<VNKContentSourceSelectionMonitor> contentSourceSelectionMonitor,
                                                     std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                     std::shared_ptr<VNKCloudDevice> cloud, std::shared_ptr<VNKFriendManager> friendManager,
                                                     ObjectPtr appSettings, ChildProvider viewModelProvider,
                                                     ObjectPtr settingsViewModelFactory)
    : monitor_(std::move(contentSourceSelectionMonitor)),
      accountManager_(std::move(accountManager)),
      cloud_(std::move(cloud)),
      friendManager_(std::move(friendManager)),
      appSettings_(std::move(appSettings)),
      provider_(std::move(viewModelProvider)),
      settingsViewModelFactory_(std::move(settingsViewModelFactory)) {}

void VNNavigationMenuViewModel::init() {
    if (monitor_) monitor_->setDelegate(self());
    syncController_ = std::dynamic_pointer_cast<VNKSyncController>(child("syncController"));
    if (syncController_) syncController_->setDelegate(self());
    std::weak_ptr<VNNavigationMenuViewModel> weak = self();
    auto contentChanged = [weak](const auto&...) {
        if (auto model = weak.lock()) {
            model->configureEntries();
            model->notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateContentInformation);
        }
    };
    // The server's list is watched on the source selected now; the watch does not follow later
    // selections.
    if (auto server = std::dynamic_pointer_cast<VNKServerDevice>(selectedServer()))
        vnk_observeKeyPathObjectOptionsBlock(*this, "mediaProviderContentSources", server, 0, contentChanged);
    if (cloud_) vnk_observeKeyPathObjectOptionsBlock(*this, "mediaProviderContentSources", cloud_, 0, contentChanged);
    if (friendManager_) {
        vnk_observeNotificationObjectWithBlock(*this, VNKFriendManagerDidUpdate, friendManager_.get(), [weak](const auto&) {
            if (auto model = weak.lock()) {
                model->configureEntries();
                model->notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateFriendsInformation);
            }
        });
    }
    configureEntries();
}

ObjectPtr VNNavigationMenuViewModel::child(const std::string& key, const Arguments& arguments) const {
    return provider_ ? provider_(key, arguments).as<platform::runtime::Object>() : nullptr;
}

size_t VNNavigationMenuViewModel::numberOfItemsInSection(size_t section) const {
    return section < sections_.size() ? sections_[section]->itemViewModels().size() : 0;
}

std::shared_ptr<VNNavigationMenuItemViewModel> VNNavigationMenuViewModel::itemAtIndexPath(size_t section, size_t row) const {
    if (section >= sections_.size()) return nullptr;
    const auto& items = sections_[section]->itemViewModels();
    return row < items.size() ? items[row] : nullptr;
}

void VNNavigationMenuViewModel::setLibraries(std::shared_ptr<const Libraries> libraries) {
    if (libraries == libraries_) return;
    libraries_ = std::move(libraries);
    configureEntries();
    notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateContentInformation);
}

VNNavigationMenuViewModel::ContentSourcePtr VNNavigationMenuViewModel::selectedContentSource() const {
    return monitor_ ? monitor_->selectedContentSource() : nullptr;
}

std::shared_ptr<VNKServer> VNNavigationMenuViewModel::selectedServer() const {
    auto source = selectedContentSource();
    return source ? source->server() : nullptr;
}

bool VNNavigationMenuViewModel::isMediaProvider() const {
    auto source = selectedContentSource();
    return source && source->type() == VNKContentSourceTypeMediaProvider;
}

bool VNNavigationMenuViewModel::isContentSourceReachable() const { return stateOf(selectedServer()) == VNKDeviceState::Online; }

bool VNNavigationMenuViewModel::allowsChannelAccess() const {
    // What the server's root answer said.
    auto server = selectedServer();
    return server && server->valueForKey("allowsChannelAccess").boolValue();
}

bool VNNavigationMenuViewModel::isLoadingLibraries() const { return !isMediaProvider() && !libraries_; }

bool VNNavigationMenuViewModel::isUserSignedIn() const { return accountManager_ && accountManager_->account(); }

bool VNNavigationMenuViewModel::hasFriendsList() const {
    auto user = accountManager_ ? accountManager_->activeHomeUser() : nullptr;
    return !(user && user->restricted);
}

bool VNNavigationMenuViewModel::isLoadingFriendsInformation() const { return !friendManager_ || !friendManager_->confirmedFriends(); }

bool VNNavigationMenuViewModel::canSwitchUser() const { return accountManager_ && accountManager_->canSwitchUser(); }

bool VNNavigationMenuViewModel::isSearchEnabled() const {
    if (!isContentSourceReachable()) return false;
    auto descriptor = selectedServer()->descriptor();
    return !descriptor || descriptor->type() != VNKDeviceType::CloudSynced;
}

ObjectPtr VNNavigationMenuViewModel::activeUserViewModel() const { return child("navigationMenuActiveUserViewModel"); }
ObjectPtr VNNavigationMenuViewModel::cameraUploadStatusViewModel() const { return child("navigationMenuCameraUploadStatusViewModel"); }
ObjectPtr VNNavigationMenuViewModel::friendsViewModel() const { return child("friendsViewModel"); }
ObjectPtr VNNavigationMenuViewModel::searchViewModel() const { return child("searchViewModel"); }

ObjectPtr VNNavigationMenuViewModel::viewModelForContentSource(const ContentSourcePtr& source) const {
    return child("contentSourceViewModelForContentSource:", {Value(source)});
}

ObjectPtr VNNavigationMenuViewModel::inlinePlayerStyleViewModelForContentSource(const ContentSourcePtr& source) const {
    return child("inlinePlayerViewModelWithContentSourceViewModel:", {Value(viewModelForContentSource(source))});
}

ObjectPtr VNNavigationMenuViewModel::viewModelForLibrary(const std::shared_ptr<VNKLibrary>& library) const {
    return child("libraryViewModelForLibrary:", {Value(library)});
}

ObjectPtr VNNavigationMenuViewModel::viewModelForContentSection(const std::shared_ptr<VNKContentSection>& section) const {
    return child("contentSectionViewModelForContentSection:", {Value(section)});
}

ObjectPtr VNNavigationMenuViewModel::channelsViewModel() const {
    if (!isContentSourceReachable()) return nullptr;
    return child("channelsViewModelForContentSource:", {Value(selectedContentSource())});
}

ObjectPtr VNNavigationMenuViewModel::playlistListViewModel() const {
    if (!isContentSourceReachable()) return nullptr;
    auto controller = provider_ ? provider_("playlistListControllerWithContentSource:", {Value(selectedContentSource())}) : Instance();
    return vn::make<VNPlaylistListViewModel>(std::vector<Instance>{controller, Instance::of(syncController_)});
}

ObjectPtr VNNavigationMenuViewModel::recordingSectionsViewModel() const {
    return child("recordingSectionsViewModelForContentSource:", {Value(selectedContentSource())});
}

ObjectPtr VNNavigationMenuViewModel::syncListViewModel() const {
    return vn::make<VNSyncListViewModel>(std::vector<Instance>{Instance::of(syncController_), Instance::of(accountManager_)});
}

ObjectPtr VNNavigationMenuViewModel::settingsViewModel() const {
    auto factory = std::dynamic_pointer_cast<VNSettingsViewModelFactory>(settingsViewModelFactory_);
    return factory ? factory->settingsViewModelForScreen(int64_t(VNSettingsScreen::Root), syncController_) : nullptr;
}

std::vector<VNNavigationMenuViewModel::ContentSourcePtr> VNNavigationMenuViewModel::providerContentSources() const {
    std::vector<ContentSourcePtr> sources;
    if (auto server = std::dynamic_pointer_cast<VNKServerDevice>(selectedServer())) {
        for (const auto& source : server->mediaProviderContentSources()) sources.push_back(source);
    }
    if (cloud_ && const_cast<VNNavigationMenuViewModel*>(this)->isAnyVornTVMediaProviderEnabled()) {
        for (const auto& object : cloud_->mediaProviderContentSources())
            if (auto source = std::dynamic_pointer_cast<VNKServerContentSource>(object)) sources.push_back(source);
    }
    return sources;
}

std::function<void()> VNNavigationMenuViewModel::action(void (VNNavigationMenuViewModelDelegate::*message)(VNNavigationMenuViewModel&)) {
    std::weak_ptr<VNNavigationMenuViewModel> weak = self();
    return [weak, message] {
        if (auto model = weak.lock()) model->notifyDelegate(message);
    };
}

std::shared_ptr<VNNavigationMenuItemViewModel> VNNavigationMenuViewModel::item(const std::string& key, std::function<void()> block,
                                                                               const Value& subject) const {
    Arguments arguments;
    if (!subject.isNil()) arguments.push_back(subject);
    arguments.push_back(Value(std::make_shared<VNNavigationMenuSelectAction>(std::move(block))));
    return std::dynamic_pointer_cast<VNNavigationMenuItemViewModel>(child(key, arguments));
}

void VNNavigationMenuViewModel::addSection(std::vector<std::shared_ptr<VNNavigationMenuSectionViewModel>>& sections,
                                           const Items& items) const {
    Items present;
    for (const auto& entry : items)
        if (entry) present.push_back(entry);
    if (present.empty()) return;
    platform::foundation::Array array;
    for (const auto& entry : present) array.push_back(Value(entry));
    auto section = std::dynamic_pointer_cast<VNNavigationMenuSectionViewModel>(
        child("navigationMenuSectionViewModelWithItemViewModels:", {Value(array)}));
    if (section) sections.push_back(section);
}

void VNNavigationMenuViewModel::configureEntries() {
    using D = VNNavigationMenuViewModelDelegate;
    std::weak_ptr<VNNavigationMenuViewModel> weak = self();
    std::vector<std::shared_ptr<VNNavigationMenuSectionViewModel>> sections;

    Items manage{item("syncNavigationMenuItemViewModelWithSelectAction:", action(&D::navigationMenuViewModelWantsToPerformSyncAction))};
    if (hasFriendsList() && !isLoadingFriendsInformation())
        manage.push_back(
            item("friendsNavigationMenuItemViewModelWithSelectAction:", action(&D::navigationMenuViewModelWantsToPerformFriendsAction)));
    manage.push_back(
        item("settingsNavigationMenuItemViewModelWithSelectAction:", action(&D::navigationMenuViewModelWantsToPerformSettingsAction)));
    auto home = [&] {
        return item("homeNavigationMenuItemViewModelWithSelectAction:", action(&D::navigationMenuViewModelWantsToPerformHomeAction));
    };
    auto sourceItem = [&](const ContentSourcePtr& source, bool keepServer) {
        return item(
            "navigationMenuItemViewModelForContentSource:withSelectAction:",
            [weak, source, keepServer] {
                auto model = weak.lock();
                if (!model) return;
                if (keepServer) model->shouldKeepSelectedServerContentSource_ = true;
                if (auto d = model->delegate()) d->navigationMenuViewModelWantsToPerformActionForContentSource(*model, source);
            },
            Value(source));
    };

    if (isMediaProvider()) {
        if (previousSelectedContentSource_) {
            addSection(sections, {item("goBackToYourContentNavigationMenuItemViewModelWithSelectAction:", [weak] {
                           auto model = weak.lock();
                           if (model && model->monitor_)
                               model->monitor_->selectContentSource(model->previousSelectedContentSource_, nullptr);
                       })});
        }
        addSection(sections, manage);
        Items provider{home()};
        if (auto source = std::dynamic_pointer_cast<VNKMediaProviderContentSource>(selectedContentSource())) {
            for (const auto& section : source->sections()) {
                if (!section || !section->supportsBrowsing()) continue;
                std::shared_ptr<VNKContentSection> subject = section;
                provider.push_back(item(
                    "navigationMenuItemViewModelForContentSection:withSelectAction:",
                    [weak, subject] {
                        auto model = weak.lock();
                        if (!model) return;
                        if (auto d = model->delegate()) d->navigationMenuViewModelWantsToPerformActionForContentSection(*model, subject);
                    },
                    Value(subject)));
            }
        }
        addSection(sections, provider);
    } else {
        addSection(sections, manage);
        const auto providers = providerContentSources();
        Items liveTV;
        for (const auto& source : providers) {
            if (!source->providesProtocol(VNKContentSourceProtocolLiveTV)) continue;
            liveTV.push_back(item("recordingScheduleNavigationMenuItemViewModelWithSelectAction:",
                                  action(&D::navigationMenuViewModelWantsToPerformRecordingScheduleAction)));
            liveTV.push_back(sourceItem(source, false));
            break;  // further live-TV sources are not listed
        }
        addSection(sections, liveTV);
        Items library{home()};
        if (isContentSourceReachable()) {
            library.push_back(item("playlistsNavigationMenuItemViewModelWithSelectAction:",
                                   action(&D::navigationMenuViewModelWantsToPerformPlaylistsAction)));
            if (allowsChannelAccess())
                library.push_back(item("channelsNavigationMenuItemViewModelForServer:withSelectAction:",
                                       action(&D::navigationMenuViewModelWantsToPerformChannelsAction), Value(selectedServer())));
        }
        if (libraries_) {
            for (const auto& entry : *libraries_) {
                library.push_back(item(
                    "navigationMenuItemViewModelForLibrary:withSelectAction:",
                    [weak, entry] {
                        auto model = weak.lock();
                        if (!model) return;
                        if (auto d = model->delegate()) d->navigationMenuViewModelWantsToPerformActionForLibrary(*model, entry);
                    },
                    Value(entry)));
            }
        }
        addSection(sections, library);
        Items mediaProviders;
        for (const auto& source : providers)
            if (!source->providesProtocol(VNKContentSourceProtocolLiveTV)) mediaProviders.push_back(sourceItem(source, true));
        addSection(sections, mediaProviders);
    }
    sections_ = std::move(sections);
}

void VNNavigationMenuViewModel::notifyDelegate(void (VNNavigationMenuViewModelDelegate::*message)(VNNavigationMenuViewModel&)) {
    if (auto d = delegate()) (d.get()->*message)(*this);
}

void VNNavigationMenuViewModel::contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&,
                                                                                            const ContentSourcePtr& from,
                                                                                            const ContentSourcePtr& to) {
    const bool serverToProvider =
        from && to && from->type() == VNKContentSourceTypeServer && to->type() == VNKContentSourceTypeMediaProvider;
    previousSelectedContentSource_ = shouldKeepSelectedServerContentSource_ && serverToProvider ? from : nullptr;
    shouldKeepSelectedServerContentSource_ = false;
    notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateActiveServerInformation);
    setLibraries(nullptr);
    configureEntries();
    notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateContentInformation);
}

void VNNavigationMenuViewModel::contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&,
                                                                                                 const ContentSourcePtr&, const ServerPtr&,
                                                                                                 VNKDeviceState) {
    notifyDelegate(&VNNavigationMenuViewModelDelegate::navigationMenuViewModelDidUpdateActiveServerInformation);
}
