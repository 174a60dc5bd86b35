/*
 * Builds the menu screen from three layers joined by shared model pointers and weak delegate
 * pointers. Account changes travel from the active-user model to its view, and a sign-in tap
 * travels on from that view to the screen controller. The controller answers the table as data
 * source and delegate, and receives the menu model's callbacks, which either report changed data
 * or ask for an action. Search runs beside this: the search controller's begin and end events
 * drive the search screen. Owners hold what they use strongly and are called back weakly, so
 * whoever installs a delegate must keep it alive.
 */
#pragma once
// The side navigation menu screen: the signed-in user (or a sign-in button) on top, the search
// bar, and the menu model's sections as a table. It performs what the model asks for: a screen
// to show goes to its delegate (the menu's presenter), modal flows it presents itself, and an
// action that cannot run now becomes an alert.

#include "app/home/VNVornSearchController.h"
#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/shell/capabilities/VNViewController.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Names alone are enough here, because a shared_ptr to an incomplete type can be stored, copied
// and released. Code that calls into one of these classes needs its full header.
class VNKSignedInAccountManager;
class VNNavigationMenuCameraUploadStatusView;
class VNVornActivityIndicatorView;

// The top area's model: the user, or the sign-in button when nobody is signed in.
class VNNavigationMenuActiveUserViewModel;

// The callback has an empty body, so an implementer that does not override it still compiles and
// simply ignores updates. The model arrives by reference, which gives the receiver no ownership of
// it.
class VNNavigationMenuActiveUserViewModelDelegate {
public:
    virtual ~VNNavigationMenuActiveUserViewModelDelegate() = default;
    virtual void navigationMenuActiveUserViewModelDidUpdate(VNNavigationMenuActiveUserViewModel&) {}
};

// The constructor only stores its two collaborators. Following the account belongs to init(), so
// an object that has been constructed but not initialised holds the manager without following it.
class VNNavigationMenuActiveUserViewModel : public platform::runtime::Object {
    VN_CLASS(VNNavigationMenuActiveUserViewModel, Object)
    VNNavigationMenuActiveUserViewModel(std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                        platform::runtime::ObjectPtr userListViewControllerPresenter)
        : accountManager_(std::move(accountManager)), userListViewControllerPresenter_(std::move(userListViewControllerPresenter)) {}
    // Follows the account manager's account.
    void init() override;

    void setDelegate(std::weak_ptr<VNNavigationMenuActiveUserViewModelDelegate> delegate) { delegate_ = std::move(delegate); }
    // Returns a reference to the member, not a new pointer. Copy the shared_ptr if it has to
    // outlive this model.
    const std::shared_ptr<VNKSignedInAccountManager>& accountManager() const { return accountManager_; }
    const platform::runtime::ObjectPtr& userListViewControllerPresenter() const { return userListViewControllerPresenter_; }
    bool shouldShowSignInView() const;
    bool canSwitchUser() const;

private:
    std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    platform::runtime::ObjectPtr userListViewControllerPresenter_;
    // Weak because the view on the other end owns this model through a shared_ptr; a strong
    // pointer here would close a cycle and neither would be freed. It has to be locked before use
    // and may yield nothing.
    std::weak_ptr<VNNavigationMenuActiveUserViewModelDelegate> delegate_;
};

class VNNavigationMenuActiveUserView;

class VNNavigationMenuActiveUserViewDelegate {
public:
    virtual ~VNNavigationMenuActiveUserViewDelegate() = default;
    virtual void navigationMenuActiveUserViewDidTapSignInButton(VNNavigationMenuActiveUserView&) {}
};

// Sits in the middle of two delegate links: it is the delegate of its model, and it reports to its
// own delegate in turn. A change in the account comes in through
// navigationMenuActiveUserViewModelDidUpdate(), and the sign-in button goes out through
// VNNavigationMenuActiveUserViewDelegate.
class VNNavigationMenuActiveUserView : public platform::ui::View, public VNNavigationMenuActiveUserViewModelDelegate {
    VN_CLASS(VNNavigationMenuActiveUserView, View)
    void init() override;

    void setDelegate(std::weak_ptr<VNNavigationMenuActiveUserViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNNavigationMenuActiveUserViewModel>& viewModel() const { return viewModel_; }
    // Defined out of line, unlike setDelegate(), which does nothing but store its argument. Go
    // through this method rather than assigning viewModel_ directly.
    void setViewModel(std::shared_ptr<VNNavigationMenuActiveUserViewModel> viewModel);
    const platform::ui::ViewPtr& activeUserView() const { return activeUserView_; }
    const platform::ui::ViewPtr& signInView() const { return signInView_; }
    const std::shared_ptr<platform::ui::Label>& signInLabel() const { return signInLabel_; }

    // Switching users needs the account service: offline, an alert says so.
    void activeUserViewTapped();
    void signInViewTapped();
    void navigationMenuActiveUserViewModelDidUpdate(VNNavigationMenuActiveUserViewModel&) override;

private:
    void layout();
    std::weak_ptr<VNNavigationMenuActiveUserViewDelegate> delegate_;
    // The owning side of the link between model and view. It starts null, so the getter can return
    // null before setViewModel() has been called.
    std::shared_ptr<VNNavigationMenuActiveUserViewModel> viewModel_;
    platform::ui::ViewPtr activeUserView_;
    platform::ui::ViewPtr signInView_;
    std::shared_ptr<platform::ui::Label> signInLabel_;
};

// The cell keeps the entry it displays, which is why updateSubtitle() needs no argument: a change
// in the entry's state can be redrawn without handing the entry over again.
class VNNavigationMenuTableViewCell : public platform::ui::TableViewCell {
    VN_CLASS(VNNavigationMenuTableViewCell, TableViewCell)
    void init() override;

    const std::shared_ptr<VNNavigationMenuItemViewModel>& viewModel() const { return viewModel_; }
    void setViewModel(std::shared_ptr<VNNavigationMenuItemViewModel> viewModel);
    // Redraws the subtitle from the entry's current state.
    void updateSubtitle();
    void setHighlightedAnimated(bool highlighted, bool animated) override;

    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& iconLabel() const { return iconLabel_; }
    const std::shared_ptr<platform::ui::Label>& subtitleLabel() const { return subtitleLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& iconImageView() const { return iconImageView_; }

private:
    // Starts null and shares ownership of the entry once set, so an entry stays alive for as long
    // as a cell refers to it.
    std::shared_ptr<VNNavigationMenuItemViewModel> viewModel_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> iconLabel_;
    std::shared_ptr<platform::ui::Label> subtitleLabel_;
    std::shared_ptr<platform::ui::ImageView> iconImageView_;
};

class VNNavigationMenuViewController;

// Both callbacks default to doing nothing. A delegate that leaves out
// navigationMenuShouldPresentViewController() therefore drops the screen it was offered without
// any error. That screen comes as a shared_ptr, so the receiver can copy it and keep it; the menu
// itself comes as a plain reference.
class VNNavigationMenuViewControllerDelegate {
public:
    virtual ~VNNavigationMenuViewControllerDelegate() = default;
    virtual void navigationMenuViewControllerWasTappedOnHomeButton(VNNavigationMenuViewController&) {}
    virtual void navigationMenuShouldPresentViewController(VNNavigationMenuViewController&,
                                                           const std::shared_ptr<platform::ui::ViewController>&) {}
};

// One object plays every role listed here, so a single shared_ptr to it converts to whichever
// interface a collaborator expects. The metrics, search and table callbacks therefore all see the
// same state, such as searching_ and searchController_.
class VNNavigationMenuViewController : public platform::ui::ViewController,
                                       public VNNavigationMenuViewModelDelegate,
                                       public VNNavigationMenuActiveUserViewDelegate,
                                       public platform::ui::TableViewDataSource,
                                       public platform::ui::TableViewDelegate,
                                       public VNViewController,
                                       public VNKViewControllerMetricsParticipant,
                                       public VNVornSearchControllerDelegate {
    VN_CLASS(VNNavigationMenuViewController, ViewController)
    // The container's answers the screen asks for.
    using ViewControllerProvider = std::function<std::shared_ptr<platform::ui::ViewController>(const platform::runtime::ObjectPtr&)>;
    using FirstRunCoordinatorViewModelProvider = std::function<platform::runtime::ObjectPtr(uint64_t sequence)>;
    using FirstRunCoordinatorProvider = std::function<platform::runtime::ObjectPtr(
        const platform::runtime::ObjectPtr& viewModel, const std::shared_ptr<platform::ui::NavigationController>&)>;
    using ChildProvider = VNNavigationMenuViewModel::ChildProvider;

    static constexpr double kLibrariesLoadingFooterHeight = 40;
    static constexpr double kSectionBandHeight = 4;
    // An alpha of 0.2 leaves the bar at 20% opacity, so it remains faintly visible instead of
    // disappearing.
    static constexpr float kDisabledSearchBarAlpha = 0.2f;
    static constexpr double kSearchAnimationDuration = 0.25;

    // Screens and coordinators come in as functions over type-erased objects, which keeps their
    // concrete classes out of this header. childProvider may be left out and is then nullptr, so
    // code that uses it has to cope with having none.
    VNNavigationMenuViewController(std::shared_ptr<VNNavigationMenuViewModel> viewModel, ViewControllerProvider viewControllerProvider,
                                   platform::runtime::ObjectPtr settingsViewModelFactory,
                                   FirstRunCoordinatorViewModelProvider firstRunCoordinatorViewModelProvider,
                                   FirstRunCoordinatorProvider firstRunCoordinatorProvider, ChildProvider childProvider = nullptr);
    // Setup that hands this object to others belongs here and not in the constructor, since
    // shared_from_this() works only once a shared_ptr owns the object.
    void init() override;
    ~VNNavigationMenuViewController() override;

    // Stores a weak reference only. A delegate created just for this call, as in
    // setDelegate(std::make_shared<X>()), is gone by the end of the statement; the caller must
    // hold its own shared_ptr.
    void setDelegate(std::weak_ptr<VNNavigationMenuViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNNavigationMenuViewModel>& viewModel() const { return viewModel_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

    // The pointer is to const, so the menu can share the caller's list but cannot change it
    // through this pointer.
    void updateWithLibraries(std::shared_ptr<const VNNavigationMenuViewModel::Libraries> libraries);
    void startSearch();
    void focusOnSearchField();
    void endSearch();
    // VNVornSearchControllerDelegate: the search beginning and ending slide the search screen in
    // and out; the text goes to the search screen's model.
    void searchControllerTextDidChange(VNVornSearchController&, const std::optional<std::string>& text) override;
    void searchControllerWillBeginSearch(VNVornSearchController&) override;
    // The arguments mean show = false and animated = true: ending a search hides the search screen
    // and does so with animation.
    void searchControllerWillEndSearch(VNVornSearchController&) override { showSearchUI(false, true); }
    // Reads the menu's own flag, whereas allowsDismissalByGesture() asks the search controller
    // whether it is active. They are separate pieces of state, so one should not be substituted
    // for the other. With no search controller yet, the gesture is allowed.
    bool isSearching() const { return searching_; }
    // The presenter may not swipe the menu away while the search bar is in use.
    bool allowsDismissalByGesture() const { return !(searchController_ && searchController_->isActive()); }
    void updateShadowWithOpacity(double opacity);
    bool searchBarEnabled() const { return searchBarEnabled_; }
    // The camera-upload status strip's tap: the camera-upload settings in their own flow.
    void goToCameraUpload();

    // No page view when the menu shows; its events carry the page "sidebar".
    std::optional<bool> shouldSubmitMetricsEventForViewDidAppear() override { return false; }
    // The result can be empty in two ways, as no value or as a value holding a null pointer, and
    // the two are distinct to a caller.
    std::optional<std::shared_ptr<VNKImmutableSafeDictionary>> metricsEventProperties() override;

    // Views the presenter and tests reach.
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    // These getters return const references to the pointers: a caller can change the view itself
    // but cannot put another in its place.
    const platform::ui::ViewPtr& librariesLoadingView() const { return loadingView_; }
    const std::shared_ptr<VNVornActivityIndicatorView>& spinner() const { return spinner_; }
    const platform::ui::ViewPtr& searchBarContainerView() const { return searchBarContainerView_; }
    const platform::ui::ViewPtr& topContainerView() const { return topContainerView_; }
    const std::shared_ptr<VNNavigationMenuActiveUserView>& activeUserView() const { return activeUserView_; }
    const std::shared_ptr<VNNavigationMenuCameraUploadStatusView>& cameraUploadStatusView() const { return cameraUploadStatusView_; }
    const std::shared_ptr<platform::ui::ViewController>& searchViewController() const { return searchViewController_; }
    const std::shared_ptr<VNVornSearchController>& searchController() const { return searchController_; }
    // The model of the search screen on display; nothing while not searching.
    const platform::runtime::ObjectPtr& currentSearchViewModel() const { return searchViewModel_; }
    const std::shared_ptr<VNVornSearchBarHeaderView>& searchBarHeaderView() const { return searchBarHeaderView_; }
    double containerViewTopOffset() const { return containerTop_; }

    // VNNavigationMenuViewModelDelegate
    void navigationMenuViewModelDidUpdateFriendsInformation(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelDidUpdateContentInformation(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelDidUpdateActiveServerInformation(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelDidChangeSyncStatus(VNNavigationMenuViewModel&) override;
    // The callbacks above report that something changed; from here on they ask the screen to carry
    // out an action.
    void navigationMenuViewModelWantsToPerformSyncAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformFriendsAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformSettingsAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformRecordingScheduleAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformHomeAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformPlaylistsAction(VNNavigationMenuViewModel&) override;
    void navigationMenuViewModelWantsToPerformChannelsAction(VNNavigationMenuViewModel&) override;
    // The section is passed as a reference to a shared_ptr. A handler that finishes its work later
    // must capture a copy, because the reference is only sure to be valid during the call. The
    // same holds for the library and content source below.
    void navigationMenuViewModelWantsToPerformActionForContentSection(VNNavigationMenuViewModel&,
                                                                      const std::shared_ptr<VNKContentSection>&) override;
    void navigationMenuViewModelWantsToPerformActionForLibrary(VNNavigationMenuViewModel&, const std::shared_ptr<VNKLibrary>&) override;
    void navigationMenuViewModelWantsToPerformActionForContentSource(VNNavigationMenuViewModel&,
                                                                     const std::shared_ptr<VNKServerContentSource>&) override;
    // VNNavigationMenuActiveUserViewDelegate
    void navigationMenuActiveUserViewDidTapSignInButton(VNNavigationMenuActiveUserView&) override;
    // Table
    int64_t numberOfSectionsInTableView(platform::ui::TableView&) override;
    int64_t tableViewNumberOfRowsInSection(platform::ui::TableView&, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(platform::ui::TableView&,
                                                                                const platform::ui::IndexPath&) override;
    std::optional<double> tableViewHeightForHeaderInSection(platform::ui::TableView&, int64_t section) override;
    void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;

private:
    // Gives a strong pointer of the full class, which converts to any of the base interfaces;
    // passed to VNNavigationMenuActiveUserView::setDelegate(), for example, it becomes a weak
    // pointer to that delegate type. The static cast makes no run-time check and relies on the
    // object being of this class. Not usable in the constructor or destructor, where no shared_ptr
    // owns the object.
    std::shared_ptr<VNNavigationMenuViewController> self() {
        return std::static_pointer_cast<VNNavigationMenuViewController>(shared_from_this());
    }
    void reload();
    void showLoadingLibrariesFeedbackIfNecessary();
    void updateSearchBarState();
    void setSearchBarEnabled(bool enabled);
    // Two adjacent bools are easy to swap: (false, true) hides with animation, while (true, false)
    // shows without it.
    void showSearchUI(bool show, bool animated);
    // Takes the same type-erased pointer that ViewControllerProvider accepts, so the compiler
    // cannot tell whether the provider knows how to build a screen for the given model.
    void presentViewControllerForViewModel(const platform::runtime::ObjectPtr& viewModel);
    void presentInNavigationController(const platform::runtime::ObjectPtr& viewModel);
    // Each text travels with a context string in front of it. All four are plain strings, so
    // swapping a context and its text compiles unnoticed. The secondary pair is absent by default,
    // which is different from a pair of empty strings.
    void showAlert(const std::string& titleContext, const std::string& title, const std::string& mainContext, const std::string& main,
                   const std::optional<std::pair<std::string, std::string>>& secondary = std::nullopt);

    std::shared_ptr<VNNavigationMenuViewModel> viewModel_;
    ViewControllerProvider viewControllerProvider_;
    platform::runtime::ObjectPtr settingsViewModelFactory_;
    // Used ahead of the provider below: the object this one returns for a sequence number has the
    // type of that one's first argument, next to the navigation controller.
    FirstRunCoordinatorViewModelProvider firstRunCoordinatorViewModelProvider_;
    FirstRunCoordinatorProvider firstRunCoordinatorProvider_;
    ChildProvider childProvider_;
    // Weak, so a delegate that owns this controller does not form a cycle with it. Lock it for
    // each use, as it can expire between calls.
    std::weak_ptr<VNNavigationMenuViewControllerDelegate> delegate_;

    // The view pointers in this group have no initial value here and are not constructor
    // parameters, so they begin as null and their getters can return null early in the object's
    // life.
    platform::ui::ViewPtr containerView_;
    platform::ui::ViewPtr topContainerView_;
    platform::ui::ViewPtr searchBarContainerView_;
    platform::ui::ViewPtr tableContainerView_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    platform::ui::ViewPtr loadingView_;
    std::shared_ptr<VNVornActivityIndicatorView> spinner_;
    std::shared_ptr<VNNavigationMenuActiveUserView> activeUserView_;
    std::shared_ptr<VNNavigationMenuCameraUploadStatusView> cameraUploadStatusView_;
    std::shared_ptr<platform::ui::ViewController> searchViewController_;
    // Type-erased and empty outside a search, so text arriving from the search bar needs a check
    // for null before it is passed on. The text is optional too: no value and an empty string are
    // different inputs.
    platform::runtime::ObjectPtr searchViewModel_;
    // May be null, a case allowsDismissalByGesture() tests before it calls isActive().
    std::shared_ptr<VNVornSearchController> searchController_;
    std::shared_ptr<VNVornSearchBarHeaderView> searchBarHeaderView_;
    // Starts false, so searchBarEnabled() reports a disabled bar until the state is changed.
    // Outside code can only read it, since setSearchBarEnabled() is private.
    bool searchBarEnabled_ = false;
    bool searching_ = false;
    double containerTop_ = 0;
};
