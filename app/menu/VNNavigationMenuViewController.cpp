/*
 * Runs the side menu's screen: the user area on top, the camera-upload strip, the search bar and
 * the table of entries. The table asks the menu view model for sections and entries, and a tap
 * runs the chosen entry's action. Requests to open something arrive through the model's delegate
 * methods, which build a screen, show an alert or pass the matter to this screen's own delegate.
 * Model updates reload the whole table, and the loading footer must be placed again after each
 * reload. Searching lays a separate screen over the table, slides the container up, and removes
 * that screen once the closing fade has ended. The order is init for the delegates, loadView for
 * the views, then viewDidLoad to fill them.
 */
#include "app/menu/VNNavigationMenuViewController.h"

#include "app/actions/VNContextMenuStubs.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/home/VNHomeStubs.h"
#include "app/photos/VNCameraUploadStubs.h"
#include "app/settings/VNSettingsStubs.h"
#include "app/ui-kit/VNAccessibility.h"
#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNImageViews.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationItem.h"

using platform::di::Instance;
using platform::runtime::ObjectPtr;
using namespace platform::ui;

namespace {

// Registration in viewDidLoad and the dequeue for a row must use the same string, hence the shared
// constant.
const std::string kCellIdentifier = "VNNavigationMenuTableViewCell";
const std::string kHeaderIdentifier = "UITableViewHeaderFooterView";

std::shared_ptr<Label> makeLabel() { return vn::make<Label>(); }

}  // namespace

// Active user ------------------------------------------------------------------------------------

void VNNavigationMenuActiveUserViewModel::init() {
    // Without an account manager there is nothing to observe, and shouldShowSignInView answers
    // true for good.
    if (!accountManager_) return;
    // shared_from_this needs an object already owned by a shared_ptr, so this runs in init and not
    // in a constructor. The weak reference keeps the observation from holding the model alive.
    std::weak_ptr<VNNavigationMenuActiveUserViewModel> weak =
        std::static_pointer_cast<VNNavigationMenuActiveUserViewModel>(shared_from_this());
    // The block reports that something changed and passes no account along; the delegate reads the
    // new state from the model. The first state needs no report, as the view lays itself out when
    // it gets its model.
    vnk_observeKeyPathObjectOptionsBlock(*this, "account", accountManager_, 0, [weak](const auto&...) {
        auto model = weak.lock();
        if (!model) return;
        if (auto d = model->delegate_.lock()) d->navigationMenuActiveUserViewModelDidUpdate(*model);
    });
}

// A missing manager is treated like a signed-out user, so the area offers sign-in instead of
// staying blank.
bool VNNavigationMenuActiveUserViewModel::shouldShowSignInView() const { return !accountManager_ || !accountManager_->account(); }

bool VNNavigationMenuActiveUserViewModel::canSwitchUser() const { return accountManager_ && accountManager_->canSwitchUser(); }

// Both areas are built once and stay in the view; later changes of account only switch which one
// is hidden. Each has its own tap recogniser, so the handler knows which area was meant.
void VNNavigationMenuActiveUserView::init() {
    View::init();
    setBackgroundColor(VNColorBackgroundElevated());
    activeUserView_ = vn::make<View>();
    signInView_ = vn::make<View>();
    signInLabel_ = makeLabel();
    signInLabel_->setText(VNLocalizedString("Library Picker Sign In Button", "Sign In"));
    signInLabel_->setTextColor(VNColorTextBody());
    signInView_->addSubview(signInLabel_);
    addSubview(activeUserView_);
    addSubview(signInView_);
    // The view owns its areas, they own the recognisers, and those own these closures. A strong
    // reference back would close that ring and the view would never be freed.
    std::weak_ptr<VNNavigationMenuActiveUserView> weak = std::static_pointer_cast<VNNavigationMenuActiveUserView>(shared_from_this());
    activeUserView_->addGestureRecognizer(std::make_shared<platform::ui::TapGestureRecognizer>([weak](platform::ui::GestureRecognizer&) {
        if (auto self = weak.lock()) self->activeUserViewTapped();
    }));
    signInView_->addGestureRecognizer(std::make_shared<platform::ui::TapGestureRecognizer>([weak](platform::ui::GestureRecognizer&) {
        if (auto self = weak.lock()) self->signInViewTapped();
    }));
    // No model is set yet, so this first pass shows the sign-in area.
    layout();
}

// The delegate is set before the layout, so an account change that comes later reaches this view.
// Passing null is allowed and brings back the sign-in area.
void VNNavigationMenuActiveUserView::setViewModel(std::shared_ptr<VNNavigationMenuActiveUserViewModel> viewModel) {
    if (viewModel == viewModel_) return;
    viewModel_ = std::move(viewModel);
    if (viewModel_) viewModel_->setDelegate(std::static_pointer_cast<VNNavigationMenuActiveUserView>(shared_from_this()));
    layout();
}

// Hides exactly one of the two areas. For example, a model with an account gives signIn false: the
// user area shows and the sign-in area is hidden.
void VNNavigationMenuActiveUserView::layout() {
    const bool signIn = !viewModel_ || viewModel_->shouldShowSignInView();
    activeUserView_->setHidden(signIn);
    signInView_->setHidden(!signIn);
}

void VNNavigationMenuActiveUserView::navigationMenuActiveUserViewModelDidUpdate(VNNavigationMenuActiveUserViewModel&) {
    // The layout touches views, so the account change must be delivered on the main thread.
    VNK_ASSERT_MAIN_THREAD();
    layout();
}

void VNNavigationMenuActiveUserView::activeUserViewTapped() {
    // A tap counts only while the user area is the one on show and there is a model to ask.
    if (!viewModel_ || activeUserView_->isHidden()) return;
    if (viewModel_->canSwitchUser()) {
        // The user list's presenter shows the home users; until it lands there is nothing to show.
        return;
    }
    // Reached when the model says users cannot be switched, which the text puts down to a missing
    // connection.
    auto alert = vn::make<VNAlertViewModel>();
    alert->setAlertTitle(VNLocalizedString("Library Picker alert title when tapping user picker button while offline", "No Connection"));
    alert->setMainText(VNLocalizedString("Library Picker alert main text when tapping user picker button while offline",
                                         "Switching users requires an Internet connection"));
    auto ok = vn::make<VNAlertViewButtonModel>();
    ok->setTitle(VNLocalizedString("OK", "OK"));
    ok->setAccessibilityTitle("ok");
    vn::make<VNAlertViewController>(alert, ok)->showAlert();
}

void VNNavigationMenuActiveUserView::signInViewTapped() {
    // This view knows nothing of the sign-in flow; the delegate starts it. If the delegate is
    // gone, the tap does nothing.
    if (auto d = delegate_.lock()) d->navigationMenuActiveUserViewDidTapSignInButton(*this);
}

// Row ----------------------------------------------------------------------------------------

void VNNavigationMenuTableViewCell::init() {
    TableViewCell::init();
    titleLabel_ = makeLabel();
    iconLabel_ = makeLabel();
    subtitleLabel_ = makeLabel();
    titleLabel_->setTextColor(VNColorTextPrimary());
    iconLabel_->setTextColor(VNColorTextSecondary());
    // The subtitle doubles as a badge with a coloured background, and clipping cuts that
    // background to the rounded corners.
    subtitleLabel_->setClipsToBounds(true);
    subtitleLabel_->layer()->cornerRadius = 2;
    for (const auto& label : {iconLabel_, titleLabel_, subtitleLabel_}) contentView()->addSubview(label);
    // A server's image for the entry, drawn in the glyphs' colour.
    iconImageView_ = vn::make<ImageView>();
    setVn_deviceImageTranscodedSize(*iconImageView_, 1);
    // Server images can come in any colour. Each is tinted with the colour the glyph has at rest,
    // so rows with images and rows with glyphs look alike.
    vnk_setPostProcesssImageBlock(
        *iconImageView_, [](const std::shared_ptr<VNKImage>& image) { return tintedImageWithColor(image, VNColorTextSecondary()); });
    contentView()->addSubview(iconImageView_);
    setBackgroundColor(VNColorBackground());
    setVn_accessibilityTitle(*this, "cell");
}

// Cells are reused, so whatever the former entry set must be overwritten here: texts, glyph
// visibility, image and badge colours.
void VNNavigationMenuTableViewCell::setViewModel(std::shared_ptr<VNNavigationMenuItemViewModel> viewModel) {
    if (viewModel == viewModel_) return;
    viewModel_ = std::move(viewModel);
    if (!viewModel_) return;
    titleLabel_->setText(viewModel_->title());
    iconLabel_->setText(viewModel_->iconCharacter());
    // A server's image stands in for the glyph.
    if (auto request = viewModel_->iconImageRequest()) {
        // Hiding the label is enough: its glyph stays set underneath, and the other branch shows
        // the label again when the cell passes to an entry without an image.
        iconLabel_->setHidden(true);
        setImageWithRequest(iconImageView_, request);
    } else {
        iconLabel_->setHidden(false);
        // The former entry's download may still be running and would put its image on this row, so
        // it is cancelled as well as the old image being cleared.
        cancelImageDownload(*iconImageView_);
        iconImageView_->setImage(nullptr);
    }
    updateSubtitle();
}

// Text and style are two separate questions to the entry, and both answers are taken afresh here.
// The friends entry, for instance, answers Highlighted even when it has no text.
void VNNavigationMenuTableViewCell::updateSubtitle() {
    if (!viewModel_) return;
    subtitleLabel_->setText(viewModel_->subtitle());
    // Every case sets both colours, because a reused cell may still wear another entry's badge. A
    // style added to the enum needs its own case, or the row keeps the colours it had.
    switch (viewModel_->subtitleStyle()) {
        case VNNavigationMenuItemSubtitleStyle::Plain:
            subtitleLabel_->setBackgroundColor(Color::clearColor());
            subtitleLabel_->setTextColor(VNColorTextBody());
            break;
        case VNNavigationMenuItemSubtitleStyle::Highlighted:
            subtitleLabel_->setBackgroundColor(VNColorAccentDark());
            subtitleLabel_->setTextColor(VNColorTextPrimary());
            break;
        case VNNavigationMenuItemSubtitleStyle::Error:
            subtitleLabel_->setBackgroundColor(VNColorDestructive());
            subtitleLabel_->setTextColor(VNColorTextPrimary());
            break;
    }
}

// The resting colours here repeat those set in init, so a change to one place needs the same
// change in the other. The animated flag is passed to the base class; the colours below are simply
// assigned.
void VNNavigationMenuTableViewCell::setHighlightedAnimated(bool highlighted, bool animated) {
    TableViewCell::setHighlightedAnimated(highlighted, animated);
    setBackgroundColor(highlighted ? VNColorBackgroundHighlighted() : VNColorBackground());
    titleLabel_->setTextColor(highlighted ? VNColorAccent() : VNColorTextPrimary());
    iconLabel_->setTextColor(highlighted ? VNColorAccent() : VNColorTextSecondary());
}

// Screen -------------------------------------------------------------------------------------

VNNavigationMenuViewController::VNNavigationMenuViewController(std::shared_ptr<VNNavigationMenuViewModel> viewModel,
                                                               ViewControllerProvider viewControllerProvider,
                                                               ObjectPtr settingsViewModelFactory,
                                                               FirstRunCoordinatorViewModelProvider firstRunCoordinatorViewModelProvider,
                                                               FirstRunCoordinatorProvider firstRunCoordinatorProvider,
                                                               ChildProvider childProvider)
    : viewModel_(std::move(viewModel)),
      viewControllerProvider_(std::move(viewControllerProvider)),
      settingsViewModelFactory_(std::move(settingsViewModelFactory)),
      firstRunCoordinatorViewModelProvider_(std::move(firstRunCoordinatorViewModelProvider)),
      firstRunCoordinatorProvider_(std::move(firstRunCoordinatorProvider)),
      childProvider_(std::move(childProvider)) {}

// self() hands out shared ownership, which does not exist yet in the constructor, so the delegates
// are set here. Model updates can therefore arrive before the view is loaded, which is why reload
// and setSearchBarEnabled check for their views.
void VNNavigationMenuViewController::init() {
    ViewController::init();
    if (viewModel_) viewModel_->setDelegate(self());
    // Made here rather than with the views, since viewDidLoad takes its search bar from this
    // controller.
    searchController_ = VNVornSearchController::initWithSearchBar(vn::make<VNVornSearchBar>());
    searchController_->setDelegate(self());
}

VNNavigationMenuViewController::~VNNavigationMenuViewController() {
    // The table may outlive this screen if something else still holds it, and must not go on
    // asking it for rows.
    if (tableView_) tableView_->setDataSource(nullptr);
}

// Builds the view tree without a nib, at a starting size of 375 by 667; the autoresizing masks
// adapt it afterwards.
void VNNavigationMenuViewController::loadView() {
    auto root = vn::make<View>();
    root->setFrame({0, 0, 375, 667});
    containerView_ = vn::make<View>();
    topContainerView_ = vn::make<View>();
    searchBarContainerView_ = vn::make<View>();
    tableContainerView_ = vn::make<View>();
    tableView_ = vn::make<TableView>();
    cameraUploadStatusView_ = vn::make<VNNavigationMenuCameraUploadStatusView>();
    containerView_->setFrame({0, 0, 375, 667});
    // The areas are stacked without gaps: 64 for the top, 36 more to 100, 44 more to 144, and 523
    // for the table to end at 667. A changed height must be carried through the frames below it.
    topContainerView_->setFrame({0, 0, 375, 64});
    cameraUploadStatusView_->setFrame({0, 64, 375, 36});
    searchBarContainerView_->setFrame({0, 100, 375, 44});
    tableContainerView_->setFrame({0, 144, 375, 523});
    tableView_->setFrame({0, 0, 375, 523});
    // The areas take the screen's width, and the table the rest of its height.
    const uint32_t flexibleSize = ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight;
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (const auto& view : {containerView_, tableContainerView_, std::static_pointer_cast<View>(tableView_)})
        view->setAutoresizingMask(flexibleSize);
    for (const auto& view : {topContainerView_, std::static_pointer_cast<View>(cameraUploadStatusView_), searchBarContainerView_})
        view->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    tableContainerView_->addSubview(tableView_);
    for (const auto& view :
         {topContainerView_, std::static_pointer_cast<View>(cameraUploadStatusView_), searchBarContainerView_, tableContainerView_})
        containerView_->addSubview(view);
    // The container sits inside a root view of its own so that a search can move all the areas
    // together while the screen's view stays in place.
    root->addSubview(containerView_);
    setView(root);
}

void VNNavigationMenuViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(VNLocalizedString("Navigation menu title", "Navigation Menu"));
    for (const auto& v : {view(), containerView_, tableContainerView_, std::static_pointer_cast<View>(tableView_), searchBarContainerView_})
        v->setBackgroundColor(VNColorBackground());
    vn_addBorderInEdgeWithColor(searchBarContainerView_, VNBorderEdgeBottom, VNColorBackgroundHighlighted());
    setVn_accessibilityTitle(*view(), "navMenu");

    auto me = self();
    // The classes are registered before the data source is set and the first reload runs, because
    // rows are dequeued by identifier.
    tableView_->registerCellClass([] { return vn::make<VNNavigationMenuTableViewCell>(); }, kCellIdentifier);
    tableView_->registerHeaderFooterClass([] { return vn::make<TableViewHeaderFooterView>(); }, kHeaderIdentifier);
    tableView_->setDataSource(me);
    tableView_->setDelegate(me);

    // The footer under the last section that says the libraries are still on their way: it ends
    // the table's content, so it scrolls with the rows and never covers one.
    loadingView_ = vn::make<View>();
    // This frame is provisional: showLoadingLibrariesFeedbackIfNecessary moves the footer below
    // the rows after each reload.
    loadingView_->setFrame({0, 0, tableView_->bounds().size.width, kLibrariesLoadingFooterHeight});
    spinner_ = vn::make<VNVornActivityIndicatorView>();
    loadingView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    // Flexible margins on both sides keep the spinner centred if the width changes between two
    // reloads.
    spinner_->setAutoresizingMask(ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleRightMargin);
    tableView_->addSubview(loadingView_);
    loadingView_->addSubview(spinner_);

    // The header wraps the very bar the search controller owns, so typing in it reaches this
    // screen through the controller's delegate methods.
    searchBarHeaderView_ = VNVornSearchBarHeaderView::initWithSearchBar(searchController_->searchBar());
    searchBarHeaderView_->setFrame(searchBarContainerView_->bounds());
    searchBarHeaderView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    // Below the border, so that the bar does not hide it.
    searchBarContainerView_->insertSubviewAtIndex(searchBarHeaderView_, 0);
    // The screen owns the header and the header keeps this action, so the screen is held weakly to
    // avoid a cycle.
    searchBarHeaderView_->setCancelAction([weak = std::weak_ptr<VNNavigationMenuViewController>(me)] {
        if (auto screen = weak.lock()) screen->endSearch();
    });

    topContainerView_->setBackgroundColor(VNColorBackgroundElevated());
    activeUserView_ = vn::make<VNNavigationMenuActiveUserView>();
    activeUserView_->setFrame(topContainerView_->bounds());
    activeUserView_->setDelegate(me);
    topContainerView_->addSubview(activeUserView_);
    // The model hands this object out under a more general type. A missing one, or one of another
    // class, turns into null and leaves the sign-in area showing.
    activeUserView_->setViewModel(
        std::dynamic_pointer_cast<VNNavigationMenuActiveUserViewModel>(viewModel_ ? viewModel_->activeUserViewModel() : nullptr));
    cameraUploadStatusView_->setViewModel(viewModel_ ? viewModel_->cameraUploadStatusViewModel() : nullptr);
    cameraUploadStatusView_->setTapHandler([weak = std::weak_ptr<VNNavigationMenuViewController>(me)] {
        if (auto screen = weak.lock()) screen->goToCameraUpload();
    });

    // Colour and radius are fixed here with the shadow invisible; afterwards
    // updateShadowWithOpacity needs to change the opacity alone.
    view()->layer()->shadowRadius = 5.0;
    view()->layer()->shadowOpacity = 0;
    view()->layer()->shadowColor = Color::colorWithRedGreenBlueAlpha(0, 0, 0, 1);
    // Comes last because it fills the table and places the footer, so the data source, footer and
    // spinner must already be there.
    reload();
}

void VNNavigationMenuViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Ending the controller's search may already close the search screen through its callback.
    // searching_ is therefore tested afterwards, and the closing here covers a search opened by
    // startSearch alone. Nothing is animated, as the menu is out of sight.
    searchController_->setActive(false);
    if (searching_) showSearchUI(false, false);
}

// Hands the libraries to the model without touching the table; the reload follows when the model
// reports a change.
void VNNavigationMenuViewController::updateWithLibraries(std::shared_ptr<const VNNavigationMenuViewModel::Libraries> libraries) {
    if (viewModel_) viewModel_->setLibraries(std::move(libraries));
}

// Opens the search screen at once, without making the field first responder; focusOnSearchField
// does that separately. A disabled search bar turns both calls into no-ops.
void VNNavigationMenuViewController::startSearch() {
    if (searchBarEnabled_) showSearchUI(true, false);
}

void VNNavigationMenuViewController::focusOnSearchField() {
    if (searchBarEnabled_) searchController_->searchBar()->becomeFirstResponder();
}

void VNNavigationMenuViewController::endSearch() {
    // An active controller reports the end itself; one that is not any more leaves it to us.
    if (searchController_->isActive())
        searchController_->setActive(false);
    else
        showSearchUI(false, true);
}

void VNNavigationMenuViewController::searchControllerWillBeginSearch(VNVornSearchController&) {
    // The event may be absent, and the search opens either way. After startSearch the screen is
    // already open: the event is still submitted, but showSearchUI returns at once.
    if (auto event = metricsClickEventWithAction(platform::foundation::Value("searchInput"))) event->submit();
    showSearchUI(true, true);
}

void VNNavigationMenuViewController::searchControllerTextDidChange(VNVornSearchController&, const std::optional<std::string>& text) {
    // The search model is held under a general type, hence the cast. With no search open there is
    // no model, and the text is dropped.
    if (auto model = std::dynamic_pointer_cast<VNSearchViewModel>(searchViewModel_)) model->setSearchText(text);
}

void VNNavigationMenuViewController::updateShadowWithOpacity(double opacity) {
    // Asking for view() would load it, so an opacity that arrives before loading is ignored;
    // viewDidLoad starts from 0 in any case.
    if (isViewLoaded()) view()->layer()->shadowOpacity = opacity;
}

void VNNavigationMenuViewController::reload() {
    // Model updates can come before loadView has made the table. They are not lost, as viewDidLoad
    // ends with a reload that reads the model's current state.
    if (!tableView_) return;
    tableView_->reloadData();
    // Must follow reloadData, which sizes the content for the rows alone and would otherwise drop
    // the footer's space.
    showLoadingLibrariesFeedbackIfNecessary();
}

void VNNavigationMenuViewController::showLoadingLibrariesFeedbackIfNecessary() {
    // The table exists from loadView on, but the footer and its spinner are made later, in
    // viewDidLoad.
    if (!loadingView_) return;
    const bool loading = viewModel_ && viewModel_->isLoadingLibraries();
    // A reload measured the rows alone; the footer goes after them and the content takes its
    // height.
    auto content = tableView_->contentSize();
    // The bottom edge of the last section is where the rows end. A table without sections has no
    // such rectangle, so the footer then starts at 0.
    const double rowsHeight =
        tableView_->numberOfSections() > 0 ? tableView_->rectForSection(tableView_->numberOfSections() - 1).maxY() : 0;
    const double height = loading ? kLibrariesLoadingFooterHeight : 0;
    const double width = tableView_->bounds().size.width;
    loadingView_->setFrame({0, rowsHeight, width, height});
    // Centres a 20-point spinner: at a width of 375 its x is (375 - 20) / 2 = 177.5. Its y uses
    // the full footer height even when the footer is collapsed to 0, so it does not shift between
    // the two states.
    spinner_->setFrame({(width - 20) / 2, (kLibrariesLoadingFooterHeight - 20) / 2, 20, 20});
    // The height is computed from the rows each time and not added to the old value, so repeated
    // calls without a reload cannot make the content grow.
    content.height = rowsHeight + height;
    tableView_->setContentSize(content);
    if (loading)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
}

void VNNavigationMenuViewController::updateSearchBarState() { setSearchBarEnabled(viewModel_ && viewModel_->isSearchEnabled()); }

void VNNavigationMenuViewController::setSearchBarEnabled(bool enabled) {
    // The flag is stored even while there is no view, because startSearch and focusOnSearchField
    // go by it and not by the bar's look.
    searchBarEnabled_ = enabled;
    if (!searchBarContainerView_) return;
    searchBarContainerView_->setAlpha(enabled ? 1.0 : kDisabledSearchBarAlpha);
    // A disabled bar stays visible but faded, and takes no touches. This stops the user only;
    // calls from code are held back by the flag.
    searchBarContainerView_->setUserInteractionEnabled(enabled);
}

// Opens or closes the search: it swaps in or fades out the search screen, and slides the container
// so that the bar moves to the top or back.
void VNNavigationMenuViewController::showSearchUI(bool show, bool animated) {
    // The cancel button, the controller's callback and viewDidDisappear can all ask for the same
    // change, so a repeated request must do nothing. Otherwise a second opening would stack
    // another search screen on the first.
    if (show == searching_) return;
    searching_ = show;
    const double duration = animated ? kSearchAnimationDuration : 0;
    // The top area and the camera-upload strip slide up out of view so the search bar sits at
    // the top.
    containerTop_ = show ? -(topContainerView_->frame().size.height + cameraUploadStatusView_->frame().size.height) : 0;
    if (show) {
        // A new search screen each time, over the table, with the filters of its own model.
        searchViewModel_ = viewModel_ ? viewModel_->searchViewModel() : nullptr;
        // The menu makes its search screen itself: the screens by view model have none for a
        // search model.
        if (searchViewModel_)
            searchViewController_ = vn::make<VNSearchViewController>(std::vector<platform::di::Instance>{Instance::of(searchViewModel_)});
        else
            searchViewController_ = vn::make<ViewController>();
        // Starts transparent, since the animation below fades it in; without an animation it
        // becomes opaque in the same pass.
        searchViewController_->view()->setAlpha(0);
        // The screen goes into the table's container, so it covers the rows but not the search
        // bar, and the table underneath keeps its state.
        vn_addViewControllerToContainment(*this, searchViewController_, tableContainerView_);
        // The filter action is set anew for each search and keeps that search's model, so the menu
        // shows the filters that belong to the results on screen. The screen itself is held
        // weakly.
        searchBarHeaderView_->setFilterAction([weak = std::weak_ptr<VNNavigationMenuViewController>(self()), model = searchViewModel_] {
            auto screen = weak.lock();
            if (!screen) return;
            if (auto presenter = std::dynamic_pointer_cast<VNContextMenuPresenter>(screen->contextMenuPresenter()))
                presenter->presentContextMenuForSearchFiltersWithViewModel(model);
        });
        searchBarHeaderView_->showButtonsAnimated(animated);
    } else {
        searchBarHeaderView_->hideButtonsAnimated(animated);
    }
    // The closures below work on this copy and not on the member, which a search begun during the
    // fade would replace.
    auto search = searchViewController_;
    auto container = containerView_;
    // With the frames from loadView, opening gives -(64 + 36) = -100, which brings the search bar
    // from y 100 to 0. Closing gives 0 and puts the container back.
    const double top = containerTop_;
    // Hidden at once and not faded, so the user area is gone before the slide starts and is back
    // as soon as the closing begins.
    topContainerView_->setHidden(show);
    // A duration of 0 goes through the same call, so the clean-up in the completion block also
    // serves closings that are not animated.
    vn_animateWithDurationAnimationsCompletion(
        duration,
        [search, container, top, show] {
            // The frame is read when the block runs and only its y is changed, so a size set by
            // autoresizing is kept.
            auto frame = container->frame();
            frame.origin.y = top;
            container->setFrame(frame);
            if (search) search->view()->setAlpha(show ? 1.0 : 0.0);
        },
        [weak = std::weak_ptr<VNNavigationMenuViewController>(self()), show, search] {
            // Only a finished closing has something to clear away; after an opening the search
            // screen has to stay.
            auto me = weak.lock();
            if (!me || show || !search) return;
            // The screen that faded out goes; a search begun during the fade has its own screen,
            // model and text, which stay.
            search->willMoveToParentViewController(nullptr);
            // Containment is undone in its usual order: the child is told it will leave, its view
            // goes, then it leaves its parent.
            search->view()->removeFromSuperview();
            search->removeFromParentViewController();
            if (me->searchViewController_ != search) return;
            // The text is cleared after the fade, so the field and the results do not empty while
            // they can still be seen.
            me->searchController_->searchBar()->setText(std::nullopt);
            me->searchViewController_ = nullptr;
            me->searchViewModel_ = nullptr;
        });
}

// Model updates

void VNNavigationMenuViewController::navigationMenuViewModelDidUpdateFriendsInformation(VNNavigationMenuViewModel&) {
    // A reload touches views, so the model must report its updates on the main thread.
    VNK_ASSERT_MAIN_THREAD();
    reload();
}

void VNNavigationMenuViewController::navigationMenuViewModelDidUpdateContentInformation(VNNavigationMenuViewModel&) {
    VNK_ASSERT_MAIN_THREAD();
    reload();
}

void VNNavigationMenuViewController::navigationMenuViewModelDidUpdateActiveServerInformation(VNNavigationMenuViewModel&) {
    VNK_ASSERT_MAIN_THREAD();
    reload();
    // The model's answer on whether search is allowed is read again here, so the bar follows a
    // change of active server.
    updateSearchBarState();
}

void VNNavigationMenuViewController::navigationMenuViewModelDidChangeSyncStatus(VNNavigationMenuViewModel&) { reload(); }

// Actions

void VNNavigationMenuViewController::showAlert(const std::string& titleContext, const std::string& title, const std::string& mainContext,
                                               const std::string& main,
                                               const std::optional<std::pair<std::string, std::string>>& secondary) {
    auto alert = vn::make<VNAlertViewModel>();
    alert->setAlertTitle(VNLocalizedString(titleContext, title));
    alert->setMainText(VNLocalizedString(mainContext, main));
    // Each pair holds the context of the text first and the text itself second, in the order
    // VNLocalizedString takes them. Alerts without a pair get no secondary text.
    if (secondary) alert->setSecondaryText(VNLocalizedString(secondary->first, secondary->second));
    auto ok = vn::make<VNAlertViewButtonModel>();
    ok->setTitle(VNLocalizedString("OK", "OK"));
    ok->setAccessibilityTitle("ok");
    vn::make<VNAlertViewController>(alert, ok)->showAlert();
}

// Turns a view model into a screen and leaves showing it to the delegate. A null model, a missing
// provider or a model the provider has no screen for ends quietly, so callers can pass on what the
// menu model gives them.
void VNNavigationMenuViewController::presentViewControllerForViewModel(const ObjectPtr& viewModel) {
    if (!viewModel || !viewControllerProvider_) return;
    auto screen = viewControllerProvider_(viewModel);
    if (!screen) return;
    if (auto d = delegate_.lock()) d->navigationMenuShouldPresentViewController(*this, screen);
}

// Unlike presentViewControllerForViewModel, this presents the screen from the menu itself, inside
// a navigation controller, and the delegate is not involved. Sync and friends open this way.
void VNNavigationMenuViewController::presentInNavigationController(const ObjectPtr& viewModel) {
    if (!viewModel || !viewControllerProvider_) return;
    if (auto screen = viewControllerProvider_(viewModel)) vn_presentViewControllerWithinNavigationController(*this, screen);
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformSyncAction(VNNavigationMenuViewModel& model) {
    // The sync entry can be tapped even when syncing is unavailable; the check happens here, and
    // the alert explains what is needed.
    if (model.shouldEnableSyncButton()) {
        presentInNavigationController(model.syncListViewModel());
        return;
    }
    showAlert("Library Picker alert title when tapping sync button as unauthorized user", "Uh-oh!",
              "Library Picker alert main text when tapping sync button while not signed in", "Mobile Sync is not available",
              std::make_pair(std::string("Library Picker alert secondary text when tapping sync button while not signed in"),
                             std::string("Mobile Sync requires the app to be signed in with a Vorn account")));
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformFriendsAction(VNNavigationMenuViewModel& model) {
    // The same canSwitchUser question that guards the user area decides here too: a no is shown to
    // the user as a missing connection.
    if (model.canSwitchUser()) {
        presentInNavigationController(model.friendsViewModel());
        return;
    }
    showAlert("Library Picker alert title when tapping friend button while offline", "No Connection",
              "Library Picker alert main text when tapping friend button while offline",
              "Accessing your friends list requires an Internet connection");
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformSettingsAction(VNNavigationMenuViewModel& model) {
    // Settings do not go through the view controller provider: their screen is built here, so the
    // model must really be a settings model. Any other type ends the action.
    auto settings = std::dynamic_pointer_cast<VNSettingsViewModel>(model.settingsViewModel());
    if (!settings) return;
    vn_presentViewControllerWithinNavigationController(
        *this,
        vn::make<VNSettingsViewController>(settings, vn::make<VNSettingsViewControllerProvider>(std::vector<platform::di::Instance>{})));
}

void VNNavigationMenuViewController::goToCameraUpload() {
    // The factory is stored under a general type and cast where it is needed. Without a usable
    // factory, a tap on the camera-upload strip does nothing.
    auto factory = std::dynamic_pointer_cast<VNSettingsViewModelFactory>(settingsViewModelFactory_);
    if (!factory) return;
    auto settings = factory->settingsViewModelForScreen(int64_t(VNSettingsScreen::CameraUpload));
    vn_presentViewControllerWithinNavigationController(*this,
                                                       vn::make<VNCameraUploadNavigationController>(toastNotificationManager(), settings));
}

std::optional<std::shared_ptr<VNKImmutableSafeDictionary>> VNNavigationMenuViewController::metricsEventProperties() {
    auto properties = VNKMutableSafeDictionary::create();
    properties->setObjectForKey(platform::foundation::Value("sidebar"), "page");
    // Callers get an immutable copy, so the properties built here cannot be altered through the
    // returned object.
    return properties->copy();
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformRecordingScheduleAction(VNNavigationMenuViewModel& model) {
    presentViewControllerForViewModel(model.recordingSectionsViewModel());
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformHomeAction(VNNavigationMenuViewModel&) {
    // Home needs no view model or new screen here; the delegate decides what to show.
    if (auto d = delegate_.lock()) d->navigationMenuViewControllerWasTappedOnHomeButton(*this);
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformPlaylistsAction(VNNavigationMenuViewModel& model) {
    presentViewControllerForViewModel(model.playlistListViewModel());
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformChannelsAction(VNNavigationMenuViewModel& model) {
    presentViewControllerForViewModel(model.channelsViewModel());
}

// The menu model chooses the view model that fits the section, and the shared helper finds its
// screen. Libraries below take the same path.
void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformActionForContentSection(
    VNNavigationMenuViewModel& model, const std::shared_ptr<VNKContentSection>& section) {
    presentViewControllerForViewModel(model.viewModelForContentSection(section));
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformActionForLibrary(VNNavigationMenuViewModel& model,
                                                                                           const std::shared_ptr<VNKLibrary>& library) {
    presentViewControllerForViewModel(model.viewModelForLibrary(library));
}

void VNNavigationMenuViewController::navigationMenuViewModelWantsToPerformActionForContentSource(
    VNNavigationMenuViewModel& model, const std::shared_ptr<VNKServerContentSource>& source) {
    // Sources that prefer the inline player get a different view model, while the way to the
    // screen is the same. A null source skips the style test and takes the general branch.
    if (source && source->preferredPresentationStyle() == VNKContentSourcePresentationStyleInlinePlayer)
        presentViewControllerForViewModel(model.inlinePlayerStyleViewModelForContentSource(source));
    else
        presentViewControllerForViewModel(model.viewModelForContentSource(source));
}

void VNNavigationMenuViewController::navigationMenuActiveUserViewDidTapSignInButton(VNNavigationMenuActiveUserView&) {
    // Signing in takes both a view model and a coordinator, so nothing is started unless both can
    // be made.
    if (!firstRunCoordinatorViewModelProvider_ || !firstRunCoordinatorProvider_) return;
    auto viewModel = std::dynamic_pointer_cast<VNFirstRunCoordinatorViewModel>(
        firstRunCoordinatorViewModelProvider_(uint64_t(VNFirstRunCoordinatorViewModelSequence::Account)));
    if (!viewModel) return;
    // Set before the coordinator is made, so the flow knows from its start that it ends with the
    // sign-in.
    viewModel->setShouldDismissAfterSigningIn(true);
    // The coordinator refers to its stack without owning it: the stack is held here until it is
    // presented, and the presentation keeps it (and through it the coordinator) from then on.
    auto navigation = vn::make<NavigationController>();
    auto coordinator = std::dynamic_pointer_cast<VNNewFirstRunCoordinator>(firstRunCoordinatorProvider_(viewModel, navigation));
    if (!coordinator) return;
    // Puts the first screen in place before the root is asked for and the stack is tested for
    // being empty. It is not animated, as the stack is not on show yet.
    coordinator->transitionToRootViewControllerAnimated(false);
    if (auto root = coordinator->rootViewController()) vn_showDismissButton(*root);
    // Until the account flow has a screen of its own, its stack would cover the app with an empty
    // screen nobody can close.
    if (auto flow = coordinator->navigationController(); flow && !flow->viewControllers().empty()) vn_presentViewController(*this, flow);
}

// Table

int64_t VNNavigationMenuViewController::numberOfSectionsInTableView(TableView&) {
    return viewModel_ ? int64_t(viewModel_->numberOfSections()) : 0;
}

int64_t VNNavigationMenuViewController::tableViewNumberOfRowsInSection(TableView&, int64_t section) {
    // The section is checked before the cast: -1 as a size_t would become a huge index.
    return viewModel_ && section >= 0 ? int64_t(viewModel_->numberOfItemsInSection(size_t(section))) : 0;
}

std::shared_ptr<TableViewCell> VNNavigationMenuViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                              const IndexPath& indexPath) {
    // The cast gives null if the table returns another kind of cell, and null is then what the
    // table receives.
    auto cell = std::dynamic_pointer_cast<VNNavigationMenuTableViewCell>(table.dequeueReusableCellForIndexPath(kCellIdentifier, indexPath));
    if (cell && viewModel_) cell->setViewModel(viewModel_->itemAtIndexPath(size_t(indexPath.section), size_t(indexPath.item)));
    return cell;
}

std::optional<double> VNNavigationMenuViewController::tableViewHeightForHeaderInSection(TableView&, int64_t section) {
    // A thin band sets every section but the first apart.
    return section == 0 ? 0.0 : kSectionBandHeight;
}

void VNNavigationMenuViewController::tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    if (!viewModel_) return;
    // The entry carries its own action, so no decision by row or kind is made here. A missing
    // entry is skipped, and an entry with an empty action does nothing.
    if (auto item = viewModel_->itemAtIndexPath(size_t(indexPath.section), size_t(indexPath.item))) item->performSelectAction();
}
