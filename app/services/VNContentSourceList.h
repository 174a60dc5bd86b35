#pragma once
// The server picker's model: the server sources the kit knows, sorted so usable servers come
// first, refreshed every 15 s while shown, and the tap on a row (select a reachable server, try a
// relay with the user's consent once per user, or make an unreachable one test again). The entry
// model gives one source its title, status text and badges.
//
// Everything the list reads of a source is taken as plain facts, so the order and the texts are
// pure functions of them; the kit side (server manager, settings, list controller) is reached
// through a host.

#include "platform/base/Object.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKBlockDebouncer;
class VNKServerManager;
class VNKAppSettings;
class VNKContentSourceListController;

// What the list needs to know of one content source and its server, read at one moment.
struct VNContentSourceFacts {
    std::string identifier;
    std::optional<std::string> name;
    int64_t type = 2;  // 1 media provider, 2 server
    bool hasServer = false;
    int64_t descriptorType = 0;  // 0 unknown, 1 standard, 2 embedded, 3 cloud service, 4 cloud synced
    bool hasPresence = false;
    bool owned = false;
    std::optional<std::string> ownerName;
    int64_t state = 0;  // 0 unknown, 1 unreachable, 2 testing, 3 reachable
    int64_t route = 0;  // 1 LAN
    bool hasConnection = false;
    int64_t connectionSource = 0;  // 6 transient
    int64_t connectionMethod = 0;  // 2 relayed
    bool secure = false;
    int64_t failureReason = 0;
    int64_t recoverySuggestion = 0;  // 1 relay
};

namespace VNContentSourceSortingHelper {
// Drops unknown and transient servers (and offline ones unless asked), then sorts.
std::vector<VNContentSourceFacts> sortedContentSources(const std::vector<VNContentSourceFacts>& sources, bool includeOffline = true,
                                                       bool offlineAtTheBottom = true);
// Strict weak order: true when a comes before b.
bool comesBefore(const VNContentSourceFacts& a, const VNContentSourceFacts& b, bool offlineAtTheBottom);
}  // namespace VNContentSourceSortingHelper

class VNContentSourceListHost;
class VNContentSourceEntryViewModel;

class VNContentSourceEntryViewModelDelegate {
public:
    virtual ~VNContentSourceEntryViewModelDelegate() = default;
    virtual void contentSourceEntryViewModelDidUpdate(VNContentSourceEntryViewModel&) = 0;
};

// An entry's derived values; `source` is empty in the following mode while nothing is selected.
// Made with a host, an entry follows its source: a change of its server's state is told to the
// delegate once a burst has settled (0.5 to 1.0 s), and in the following mode a change of the
// selected source at once. Its texts are read from the host's current facts every time.
class VNContentSourceEntryViewModel : public platform::runtime::Object {
    VN_CLASS(VNContentSourceEntryViewModel, Object)

    static constexpr double updateDelay = 0.5;
    static constexpr double updateMaximumDelay = 1.0;

    VNContentSourceEntryViewModel(std::optional<VNContentSourceFacts> source, uint64_t style = 0, bool waitingForPreferredDevice = false)
        : source_(std::move(source)), style_(style), waitingForPreferredDevice_(waitingForPreferredDevice) {}
    // A fixed source the host can tell about.
    VNContentSourceEntryViewModel(std::shared_ptr<VNContentSourceListHost> host, VNContentSourceFacts source, uint64_t style = 0);
    // The following mode: whatever source the host has selected.
    VNContentSourceEntryViewModel(std::shared_ptr<VNContentSourceListHost> host, uint64_t style);
    // Make it with vn::make: starts following.
    void init() override;

    void setDelegate(std::weak_ptr<VNContentSourceEntryViewModelDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<VNContentSourceFacts>& contentSource() const {
        refresh();
        return source_;
    }
    uint64_t style() const { return style_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool shouldShowTapIndicator() const { return tapIndicator_; }
    void setShouldShowTapIndicator(bool show) { tapIndicator_ = show; }

    std::string title() const;
    std::optional<std::string> subtitle() const;
    bool isLocalServer() const { return server() && source_->descriptorType == 2; }
    bool isOnline() const { return server() && source_->state == 3; }
    bool isSecure() const { return server() && source_->hasConnection && source_->secure; }
    bool shouldShowGreenBadge() const { return isLocalServer(); }
    bool shouldShowRelayIndicator() const;
    bool shouldShowWarningImage() const { return shouldShowRelayIndicator(); }
    bool shouldShowRelayConnectionSubtitle() const;
    bool shouldApplySingleLineLayout() const { return style_ == 1 || !subtitle(); }

private:
    std::shared_ptr<VNContentSourceEntryViewModel> me() {
        return std::static_pointer_cast<VNContentSourceEntryViewModel>(shared_from_this());
    }
    const VNContentSourceFacts* server() const {
        refresh();
        return source_ && source_->hasServer ? &*source_ : nullptr;
    }
    // Takes the host's current facts of the source (main thread).
    void refresh() const;
    void observeServerState();
    void selectionDidChange();

    std::shared_ptr<VNContentSourceListHost> host_;
    bool following_ = false;
    mutable std::optional<VNContentSourceFacts> source_;
    uint64_t style_;
    bool waitingForPreferredDevice_;
    bool selected_ = false;
    bool tapIndicator_ = false;
    std::weak_ptr<VNContentSourceEntryViewModelDelegate> delegate_;
    std::shared_ptr<VNKBlockDebouncer> serverUpdateDebouncer_;
    std::shared_ptr<void> stateObservation_;
    std::shared_ptr<void> selectionObservation_;
};

// The kit as the list model uses it. The app's host reads the server manager, the app settings
// and the kit's content-source list controller; tests give their own.
class VNContentSourceListHost {
public:
    using Completion = std::function<void()>;
    using ActivationCompletion = std::function<void(bool succeeded)>;
    // Kept while the observation lasts.
    using Observation = std::shared_ptr<void>;
    virtual ~VNContentSourceListHost() = default;
    // Every content source the kit lists now (media providers included), read on the main thread.
    virtual std::vector<VNContentSourceFacts> contentSources() = 0;
    virtual void refresh() = 0;
    virtual std::optional<std::string> selectedContentSourceIdentifier() = 0;
    virtual void selectContentSource(const std::string& identifier, Completion completion) = 0;
    // Lets the server's connection choice use relays.
    virtual void attemptRelayRecovery(const std::string& identifier) = 0;
    // Makes the server test its connections; the block (if any) gets the outcome.
    virtual void whenActivationComplete(const std::string& identifier, ActivationCompletion completion) = 0;
    // Selects the server itself, for a recovered connection.
    virtual void selectServerAfterRecovery(const std::string& identifier, Completion completion) = 0;
    // The per-user consent setting, "HasAttemptedRelayConnectionKey".
    virtual bool hasAttemptedRelayConnection() = 0;
    virtual void setHasAttemptedRelayConnection(bool attempted) = 0;

    // What the entries follow: the facts of one source now (nothing once it is gone), of the
    // selected one, and whether the server manager still waits for its preferred server.
    virtual std::optional<VNContentSourceFacts> contentSourceWithIdentifier(const std::string&) { return std::nullopt; }
    virtual std::optional<VNContentSourceFacts> selectedContentSource() { return std::nullopt; }
    virtual bool waitingForPreferredDevice() { return false; }
    // `changed` runs, on any thread, after every change of the state of that source's server.
    virtual Observation observeServerState(const std::string&, std::function<void()> changed) { return nullptr; }
    // `changed` runs, on any thread, after every change of the selected source.
    virtual Observation observeSelectedContentSource(std::function<void()> changed) { return nullptr; }
};

class VNContentSourceListViewModel;

class VNContentSourceListViewModelDelegate {
public:
    virtual ~VNContentSourceListViewModelDelegate() = default;
    virtual void contentSourceListViewModelDidUpdate(VNContentSourceListViewModel&) {}
    virtual void contentSourceListViewModelDidSelectNewActiveContentSource(VNContentSourceListViewModel&) {}
    virtual void contentSourceListViewModelWillAttemptRelayConnection(VNContentSourceListViewModel&, std::function<void()> proceed) {}
};

class VNContentSourceListViewModel : public platform::runtime::Object {
    VN_CLASS(VNContentSourceListViewModel, Object)

    static constexpr double autoRefreshInterval = 15.0;
    static constexpr uint64_t notFound = uint64_t(std::numeric_limits<int64_t>::max());
    static constexpr const char* queueLabel = "com.vornapp.VNContentSourceListViewModelQueue";
    static constexpr const char* relaySettingKey = "HasAttemptedRelayConnectionKey";

    explicit VNContentSourceListViewModel(std::shared_ptr<VNContentSourceListHost> host);
    // Make it with vn::make: computes the list once, synchronously.
    void init() override;
    ~VNContentSourceListViewModel() override;

    void setDelegate(std::weak_ptr<VNContentSourceListViewModelDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNContentSourceListHost>& host() const { return host_; }

    void autoRefresh() { refresh(); }
    void refresh();
    void scheduleRefresh();
    void stopAutoRefresh() { ++timerGeneration_; }
    bool hasPendingRefresh() const { return timerArmed_ == timerGeneration_; }

    // The list controller's update: the first one computes at once, later ones are debounced.
    void contentSourceListControllerDidUpdateContentSources();
    void computeContentSourcesSynchronously(bool synchronously);

    bool initialUpdateComplete() const { return initialUpdateComplete_; }
    const std::optional<std::vector<VNContentSourceFacts>>& contentSources() const { return contentSources_; }
    uint64_t numberOfContentSources() const { return contentSources_ ? contentSources_->size() : 0; }
    // Null past the end: the list may have been recomputed since the screen read its count.
    const VNContentSourceFacts* contentSourceAtIndex(uint64_t index) const;
    std::shared_ptr<VNContentSourceEntryViewModel> contentSourceViewModelAtIndex(uint64_t index);
    bool isActiveContentSource(const VNContentSourceFacts& source);
    uint64_t indexOfActiveContentSource();
    bool isContentSourceAtIndexReachable(uint64_t index) const;
    void handleTapOnContentSourceAtIndex(uint64_t index);
    void attemptRelayConnectionToContentSource(const VNContentSourceFacts& source);
    void actuallyAttemptRelayConnectionToContentSource(const std::string& identifier);
    const std::optional<std::string>& lastTappedContentSource() const { return lastTapped_; }

private:
    std::shared_ptr<VNContentSourceListViewModel> me() {
        return std::static_pointer_cast<VNContentSourceListViewModel>(shared_from_this());
    }
    void apply(std::vector<VNContentSourceFacts> sorted);

    std::shared_ptr<VNContentSourceListHost> host_;
    std::weak_ptr<VNContentSourceListViewModelDelegate> delegate_;
    platform::dispatch::DispatchQueuePtr queue_;
    std::shared_ptr<VNKBlockDebouncer> updateDebouncer_;
    std::optional<std::vector<VNContentSourceFacts>> contentSources_;
    bool initialUpdateComplete_ = false;
    std::optional<std::string> lastTapped_;
    uint64_t timerGeneration_ = 0;
    uint64_t timerArmed_ = uint64_t(-1);
};

// The list model over the kit's server manager, app settings and content-source list controller,
// whose updates it follows.
std::shared_ptr<VNContentSourceListViewModel> VNMakeContentSourceListViewModel(
    std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNKAppSettings> appSettings,
    std::shared_ptr<VNKContentSourceListController> listController);

// The entry that follows the server manager's selected source, in the given style (1 is the
// home screen's compact entry).
std::shared_ptr<VNContentSourceEntryViewModel> VNMakeContentSourceEntryViewModel(std::shared_ptr<VNKServerManager> serverManager,
                                                                                 uint64_t style);
