/*
 * Runs a search bar's editing session and the header row that shows the bar beside a filter and a
 * cancel button. The controller is the bar's delegate: it turns editing events into begin, text
 * and end calls on its own delegate, with active_ making each change count once. The header builds
 * its row in init, forwards first-responder calls to the bar, and hands button taps to the stored
 * filter and cancel actions. It places the row itself in layoutSubviews, giving the bar the width
 * the visible buttons leave.
 */
#include "app/home/VNVornSearchController.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using namespace platform::ui;

// --- VNVornSearchBar ---

void VNVornSearchBar::init() {
    SearchBar::init();
    setBarStyle(BarStyle::Black);
    setSearchBarStyle(SearchBarStyle::Minimal);
}

// --- VNVornSearchController ---

void VNVornSearchController::init() {
    Object::init();
    // Making the bar's delegate needs shared_from_this, so the controller must already have a
    // shared owner when init runs.
    if (searchBar_) searchBar_->setDelegate(std::static_pointer_cast<VNVornSearchController>(shared_from_this()));
}

std::shared_ptr<VNVornSearchController> VNVornSearchController::initWithSearchBar(const std::shared_ptr<VNVornSearchBar>& searchBar) {
    return vn::make<VNVornSearchController>(searchBar);
}

void VNVornSearchController::setActive(bool active) {
    // Focusing the bar can come back here through searchBarTextDidBeginEditing. As active_ is set
    // before the bar is touched, that inner call returns at once and the delegate hears of the
    // start only once.
    if (active == active_) return;
    active_ = active;
    // The delegate may drop the screen that owns this controller.
    auto keep = shared_from_this();
    if (active) {
        if (searchBar_) searchBar_->becomeFirstResponder();
        if (auto delegate = this->delegate()) delegate->searchControllerWillBeginSearch(*this);
        return;
    }
    // While suspended, active_ still changes, but the bar is not asked to resign and the delegate
    // is not told of an end.
    if (suspendDidEndNotifications_) return;
    if (searchBar_) searchBar_->resignFirstResponder();
    if (auto delegate = this->delegate()) delegate->searchControllerWillEndSearch(*this);
}

// A tap into the bar thus starts a search in the same way as setActive(true) from code.
void VNVornSearchController::searchBarTextDidBeginEditing(SearchBar&) { setActive(true); }

void VNVornSearchController::searchBarTextDidChange(SearchBar&, const std::optional<std::string>& text) {
    // Holds the controller through the call, as the delegate may let go of it while handling the
    // text.
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->searchControllerTextDidChange(*this, text);
}

void VNVornSearchController::searchBarSearchButtonClicked(SearchBar&) {
    // The search button only gives up the bar's focus: active_ is not changed here, so the search
    // goes on. The flag covers just the resign call, and a setActive(false) arriving during it
    // tells the delegate nothing.
    setSuspendDidEndNotifications(true);
    if (searchBar_) searchBar_->resignFirstResponder();
    setSuspendDidEndNotifications(false);
}

// --- VNVornSearchBarHeaderView ---

VNVornSearchBarHeaderView::VNVornSearchBarHeaderView(std::shared_ptr<VNVornSearchBar> searchBar) : searchBar_(std::move(searchBar)) {}

std::shared_ptr<VNVornSearchBarHeaderView> VNVornSearchBarHeaderView::initWithSearchBar(const std::shared_ptr<VNVornSearchBar>& searchBar) {
    return vn::make<VNVornSearchBarHeaderView>(searchBar);
}

void VNVornSearchBarHeaderView::init() {
    View::init();
    // The owner sizes the row with constraints.
    setFrame(RectMake(0, 0, 200, 44));
    setBackgroundColor(VNColorBackground());
    // The stack comes first because the other three add themselves to it, and their order is the
    // order on screen: bar, filter, cancel. Hiding comes last, since it dereferences both the
    // filter container and the cancel button.
    configureStackView();
    configureSearchBar();
    configureFilterButton();
    configureCancelButton();
    hideButtonsAnimated(false);
}

double VNVornSearchBarHeaderView::filterButtonWidth() { return VNKIsPad() ? 44 : 34; }

void VNVornSearchBarHeaderView::configureStackView() {
    stackView_ = vn::make<StackView>();
    stackView_->setAxis(LayoutConstraintAxis::Horizontal);
    addSubview(stackView_);
    vn_pinToSuperview(stackView_);
}

void VNVornSearchBarHeaderView::configureSearchBar() {
    VNK_PARAMETER_ASSERT_TEXT(stackView_ != nullptr, "self.stackView");
    // Without a bar the row holds just the two buttons.
    if (!searchBar_) return;
    searchBar_->setPlaceholderText(VNLocalizedString("Placeholder text in search bar", "Search"));
    if (stackView_) stackView_->addArrangedSubview(searchBar_);
}

void VNVornSearchBarHeaderView::configureFilterButton() {
    VNK_PARAMETER_ASSERT_TEXT(stackView_ != nullptr, "self.stackView");
    // The stack arranges this container and not the button, so the slot keeps its fixed width
    // whatever the symbol's size; clipping cuts off a larger symbol.
    filterButtonContainerView_ = vn::make<View>();
    filterButtonContainerView_->setClipsToBounds(true);
    // layoutSubviews reads this constraint's constant as the slot's width, so a new width must be
    // set here to take effect there.
    filterButtonWidthConstraint_ =
        LayoutConstraint::constraintWithItem(filterButtonContainerView_, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                             LayoutAttribute::NotAnAttribute, 1, filterButtonWidth());
    filterButtonWidthConstraint_->setActive(true);

    filterButton_ = vn::make<VNSymbolButton>();
    filterButton_->setTitleForState(std::string("\uF835"), ControlStateNormal);
    filterButton_->setShowOuterCircle(false);
    // The header owns the button, so its action holds the header weakly to avoid a cycle.
    std::weak_ptr<VNVornSearchBarHeaderView> weak = vn::weakSelf(this);
    filterButton_->addActionForControlEvents(
        [weak](Control&) {
            if (auto self = weak.lock()) self->filter();
        },
        ControlEventTouchUpInside);
    filterButtonContainerView_->addSubview(filterButton_);
    vn_autoCenterInView(filterButton_, filterButtonContainerView_);
    if (stackView_) stackView_->addArrangedSubview(filterButtonContainerView_);
}

void VNVornSearchBarHeaderView::configureCancelButton() {
    VNK_PARAMETER_ASSERT_TEXT(stackView_ != nullptr, "self.stackView");
    cancelButton_ = std::static_pointer_cast<VNVornButton>(VNVornButton::vornButtonWithType(0));
    cancelButton_->setTitleForState(VNLocalizedString("Cancel button title in search bar", "Cancel"), ControlStateNormal);
    cancelButton_->titleLabel()->setFont(VNFontRegularSmall());
    cancelButton_->setBackgroundColor(VNColorBackground());
    cancelButton_->setTitlePadding(10);
    std::weak_ptr<VNVornSearchBarHeaderView> weak = vn::weakSelf(this);
    cancelButton_->addActionForControlEvents(
        [weak](Control&) {
            if (auto self = weak.lock()) self->cancel();
        },
        ControlEventTouchUpInside);
    if (stackView_) stackView_->addArrangedSubview(cancelButton_);
}

void VNVornSearchBarHeaderView::setButtonsVisibleAnimated(bool visible, bool animated) {
    vn_setHiddenAnimated(*filterButtonContainerView_, !visible, animated);
    vn_setHiddenAnimated(*cancelButton_, !visible, animated);
    // A stack view lays itself out again when an arranged view is shown or hidden.
    setNeedsLayout();
}

void VNVornSearchBarHeaderView::showButtonsAnimated(bool animated) {
    setButtonsVisibleAnimated(true, animated);
    if (!animated) return;
    // Laying out inside the animation makes the frame changes move; otherwise they would wait for
    // the next layout pass and jump.
    vn_animateWithAnimations([this] { layoutIfNeeded(); });
}

void VNVornSearchBarHeaderView::hideButtonsAnimated(bool animated) {
    // A fade would keep the buttons' width until it ends; the bar grows back at once instead.
    setButtonsVisibleAnimated(false, false);
    if (!animated) return;
    // The buttons are already hidden at this point, so what is animated is the bar taking over
    // their room.
    vn_animateWithAnimations([this] { layoutIfNeeded(); });
}

void VNVornSearchBarHeaderView::filter() {
    auto keep = shared_from_this();
    resignFirstResponder();
    // The action is copied before it runs, so it may replace filterAction_ or drop the header
    // without destroying the function being called.
    if (auto action = filterAction_) action();
}

void VNVornSearchBarHeaderView::cancel() {
    auto keep = shared_from_this();
    resignFirstResponder();
    // The text is cleared before the action runs, so the action finds an empty bar.
    if (searchBar_) searchBar_->setText(std::nullopt);
    if (auto action = cancelAction_) action();
}

// The header has no focus of its own to report: this and the calls below answer for the bar, and
// are false without one.
bool VNVornSearchBarHeaderView::isFirstResponder() const { return searchBar_ && searchBar_->isFirstResponder(); }

bool VNVornSearchBarHeaderView::canBecomeFirstResponder() const { return searchBar_ && searchBar_->canBecomeFirstResponder(); }

bool VNVornSearchBarHeaderView::becomeFirstResponder() { return searchBar_ && searchBar_->becomeFirstResponder(); }

bool VNVornSearchBarHeaderView::canResignFirstResponder() const { return searchBar_ && searchBar_->canResignFirstResponder(); }

bool VNVornSearchBarHeaderView::resignFirstResponder() {
    // A missing bar or one that refuses to resign ends the call with false, before the header's
    // own state is touched.
    if (!searchBar_ || !searchBar_->resignFirstResponder()) return false;
    return View::resignFirstResponder();
}

void VNVornSearchBarHeaderView::layoutSubviews() {
    Size size = bounds().size;
    stackView_->setFrame(Rect{{0, 0}, size});
    // Sums the widths of the visible buttons; the bar gets the rest. With a width of 375, a slot
    // of 34 and a cancel width of 70, fixed is 104: the bar takes 271 from x 0, the filter starts
    // at 271 and cancel at 305. With both hidden the bar takes all 375.
    double fixed = 0;
    if (!filterButtonContainerView_->isHidden()) fixed += filterButtonWidthConstraint_->constant;
    // A negative intrinsic width counts as zero, so it cannot widen the bar past the row.
    double cancelWidth = std::max(0.0, cancelButton_->intrinsicContentSize().width);
    if (!cancelButton_->isHidden()) fixed += cancelWidth;
    double x = 0;
    for (const auto& view : stackView_->arrangedSubviews()) {
        // A hidden view keeps its old frame and does not advance x, so no gap is left.
        if (view->isHidden()) continue;
        // The bar's share stops at zero when the row is narrower than its buttons.
        double width = view == filterButtonContainerView_ ? filterButtonWidthConstraint_->constant
                       : view == cancelButton_            ? cancelWidth
                                                          : std::max(0.0, size.width - fixed);
        view->setFrame(Rect{{x, 0}, {width, size.height}});
        x += width;
    }
    Size button = filterButton_->intrinsicContentSize();
    // Read after the loop, so the symbol is centred in the container's new size: a 24 by 24 button
    // in a 34 by 44 box lands at 5, 10. A button wider than the box gets a negative x and is
    // clipped equally on both sides.
    Size box = filterButtonContainerView_->bounds().size;
    filterButton_->setFrame(Rect{{(box.width - button.width) / 2, (box.height - button.height) / 2}, button});
}
