/*
 * Colours table rows for highlight and slides a front view across a back view. The row's position
 * is one number, the leading constraint's constant; applyFrontViewConstraints turns it into a
 * frame. Pan events and the show, hide and restore methods write that constant first, and the
 * completions read it again to learn whether a later move has taken over. The side limits come
 * from the back view's content and are recomputed when the configurator, the reorder handle or the
 * deletion state changes. The nib's views and constraints must be set before awakeFromNib, which
 * attaches the recognizers and builds the reorder button and spinner.
 */
#include "app/ui-kit/VNSwipeTableViewCell.h"

#include "app/photos/VNScreenEdgeSwipePrevention.h"
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

// --- VNVornTableViewCell ---

void VNVornTableViewCell::init() {
    TableViewCell::init();
    // The colour getters are virtual, so these calls reach a subclass's overrides while init is
    // still running; an override must not depend on state its own init sets later.
    contentView()->setBackgroundColor(bgColor());
    setBackgroundColor(bgColor());
    setSelectionStyle(TableViewCellSelectionStyle::None);
    borders_ = vn_addBordersInEdgesWithColor(contentView(), VNBorderEdgeBottom, separatorColor());
}

ColorPtr VNVornTableViewCell::bgColor() const { return VNColorBackgroundElevated(); }
ColorPtr VNVornTableViewCell::highlightedBgColor() const { return VNColorBackgroundHighlighted(); }
ColorPtr VNVornTableViewCell::separatorColor() const { return VNColorBackgroundHighlighted(); }

void VNVornTableViewCell::setHighlightedAnimated(bool highlighted, bool animated) {
    // The colour update reads isHighlighted() rather than this argument, so the base call has to
    // come first.
    TableViewCell::setHighlightedAnimated(highlighted, animated);
    updateBackgroundColors();
}

void VNVornTableViewCell::updateBackgroundColors() { updateBackgroundColorsWithAnimationBlock(nullptr); }

void VNVornTableViewCell::updateBackgroundColorsWithAnimationBlock(const std::function<void(bool)>& block) {
    bool highlighted = isHighlighted();
    auto normal = bgColor();
    auto touched = highlightedBgColor();
    auto separator = separatorColor();
    // Highlighting is applied at once so that a touch answers immediately, and only the way back
    // is animated. When both colours are the same there is nothing to animate, so that case takes
    // the direct path too, and the block still gets the real flag.
    if (highlighted || normal == touched) {
        contentView()->setBackgroundColor(touched);
        setBackgroundColor(touched);
        for (const auto& border : borders_) border->setBackgroundColor(separator);
        if (block) block(highlighted);
        return;
    }
    // The strong reference keeps the cell alive for as long as the animation holds the block,
    // which touches the content view and the borders.
    auto keep = std::static_pointer_cast<VNVornTableViewCell>(shared_from_this());
    vn_animateWithAnimations([keep, normal, separator, block] {
        keep->contentView()->setBackgroundColor(normal);
        keep->setBackgroundColor(normal);
        for (const auto& border : keep->borders_) border->setBackgroundColor(separator);
        if (block) block(false);
    });
}

// --- VNSwipeTableViewCell ---

namespace {
// A Began on any swipe cell overwrites this value, so it is meaningful only for the pan that began
// last.
double swipeDragStart = 0;
const char* const swipeReorderGlyph = "\uF745";
}  // namespace

double VNSwipeTableViewCell::overscrollFactor() {
    static const double factor = std::clamp(static_cast<double>(0.85f), 0.0, 1.0);
    return factor;
}

double VNSwipeTableViewCell::dragStartOffset() { return swipeDragStart; }

void VNSwipeTableViewCell::awakeFromNib() {
    VNVornTableViewCell::awakeFromNib();
    VNK_PARAMETER_ASSERT_TEXT(frontView != nullptr, "self.frontView");
    auto self = std::static_pointer_cast<VNSwipeTableViewCell>(shared_from_this());
    // The cell owns the recognizers and they own these actions, so a strong capture would form a
    // cycle and the cell would never be freed.
    std::weak_ptr<VNSwipeTableViewCell> weak = self;

    pan_ = vn::make<PanGestureRecognizer>();
    pan_->addAction([weak](GestureRecognizer& recognizer) {
        if (auto strong = weak.lock()) strong->panGestureDetected(static_cast<PanGestureRecognizer&>(recognizer));
    });
    pan_->setDelegate(std::static_pointer_cast<GestureRecognizerDelegate>(self));
    secondaryPress_ = vn::make<LongPressGestureRecognizer>();
    secondaryPress_->minimumPressDuration = VNMeasures::longPressMinimumPressDuration();
    secondaryPress_->addAction([weak](GestureRecognizer&) {
        auto strong = weak.lock();
        if (!strong) return;
        if (auto delegate = strong->delegate()) delegate->swipeTableViewCellWantsSecondaryAction(*strong);
    });
    if (frontView) {
        frontView->addGestureRecognizer(pan_);
        frontView->addGestureRecognizer(secondaryPress_);
    }
    // Runs last because it adds the button and spinner to the front view and then places them.
    commonSetUp();
}

void VNSwipeTableViewCell::commonSetUp() {
    vn_setDelaysContentTouches(*this, false);
    swipeDistanceLimitLeft = 0;
    swipeDistanceLimitRight = 0;
    std::weak_ptr<VNSwipeTableViewCell> weak = std::static_pointer_cast<VNSwipeTableViewCell>(shared_from_this());

    // The cast gives null when the factory returns another class, which is why the code below
    // checks reorderButton_ before using it.
    reorderButton_ = std::dynamic_pointer_cast<VNSymbolButton>(VNVornButton::vornButtonWithType(3));
    if (reorderButton_) {
        // The glyph is a single character, as VNSymbolButton::setTitleForState asserts.
        reorderButton_->setTitleForState(std::string(swipeReorderGlyph), ControlStateNormal);
        reorderButton_->setShowOuterCircle(false);
        reorderButton_->setActiveAreaPadding(20);
        // Visibility doubles as state: showPermanentReorderButton() reads it, so a hidden button
        // means the row has no permanent handle yet.
        reorderButton_->setHidden(true);
        reorderPress_ = vn::make<LongPressGestureRecognizer>();
        reorderPress_->minimumPressDuration = static_cast<double>(0.05f);
        setVn_shouldPreventScreenEdgeSwipe(*reorderPress_, true);
        reorderPress_->addAction([weak](GestureRecognizer& recognizer) {
            auto strong = weak.lock();
            auto source = strong ? strong->dataSource() : nullptr;
            auto editMode = source ? source->swipeCellEditModeDelegate() : nullptr;
            // editMode can be non-null only when the cell was locked, so the dereference of strong
            // holds.
            if (editMode)
                editMode->swipeCellLongPressGestureRecognizerDidFire(*strong, static_cast<LongPressGestureRecognizer&>(recognizer));
        });
        reorderButton_->addGestureRecognizer(reorderPress_);
    }
    spinner_ = vn::make<VNVornActivityIndicatorView>();
    spinner_->setBackgroundColor(VNColorBackgroundElevated());
    spinner_->setHidesWhenStopped(true);
    spinner_->setHidden(true);
    if (frontView) {
        if (reorderButton_) {
            frontView->addSubview(reorderButton_);
            auto centre = LayoutConstraint::constraintWithItem(reorderButton_, LayoutAttribute::CenterY, LayoutRelation::Equal, frontView,
                                                               LayoutAttribute::CenterY, 1, 0);
            // The 8 point margin is repeated in applyFrontViewConstraints, which computes the real
            // frame; change both together.
            auto right = LayoutConstraint::constraintWithItem(reorderButton_, LayoutAttribute::Right, LayoutRelation::Equal, frontView,
                                                              LayoutAttribute::Right, 1, -8);
            centre->setActive(true);
            right->setActive(true);
        }
        frontView->addSubview(spinner_);
    }
    applyFrontViewConstraints();
    updateDeletionState();
}

// Places the front view from the two constants: the leading one is its x, the width one is added
// to the content width. With a content width of 320 and constants 70 and -150 it sits at x 70 and
// is 170 wide. A missing leading constraint keeps the present x, and a missing width constraint
// adds nothing.
void VNSwipeTableViewCell::applyFrontViewConstraints() {
    if (!frontView) return;
    Size content = contentView()->bounds().size;
    double x = frontViewLeadingConstraint ? frontViewLeadingConstraint->constant : frontView->frame().origin.x;
    double extra = frontViewWidthConstraint ? frontViewWidthConstraint->constant : 0;
    frontView->setFrame(Rect{{x, frontView->frame().origin.y}, {content.width + extra, frontView->frame().size.height}});
    if (reorderButton_) {
        Size size = reorderButton_->intrinsicContentSize();
        // A negative intrinsic size cannot be used for a frame, so the button keeps its present
        // size.
        if (size.width < 0 || size.height < 0) size = reorderButton_->frame().size;
        // Read after the front view's frame is set, so the button follows the new width. In a 320
        // by 60 front view a 40 by 40 button lands at (272, 10), and the 20 by 20 spinner shares
        // its centre at (292, 30).
        Size front = frontView->bounds().size;
        reorderButton_->setFrame(Rect{{front.width - 8 - size.width, (front.height - size.height) / 2}, size});
        Point centre = reorderButton_->center();
        spinner_->setFrame(Rect{{centre.x - 10, centre.y - 10}, {20, 20}});
    }
}

void VNSwipeTableViewCell::layoutSubviews() {
    VNVornTableViewCell::layoutSubviews();
    applyFrontViewConstraints();
}

std::shared_ptr<VNSwipeCellBackViewContentView> VNSwipeTableViewCell::backViewContent() const {
    return backViewConfigurator_ ? backViewConfigurator_->backViewContentView() : nullptr;
}

void VNSwipeTableViewCell::setBackViewConfigurator(const std::shared_ptr<VNSwipeCellBackViewConfigurator>& configurator) {
    backViewConfigurator_ = configurator;
    configureBackViewContentView();
}

void VNSwipeTableViewCell::configureBackViewContentView() {
    VNK_PARAMETER_ASSERT_TEXT(backView != nullptr, "self.backView");
    auto content = backViewContent();
    if (!content) return;
    // The reorder control appears in one place only: in the back view while the front view shows
    // no permanent handle. With a permanent handle the left side has nothing to reveal, hence the
    // limit of 0.
    content->setShouldShowReorderButton(!showPermanentReorderButton());
    swipeDistanceLimitLeft = showPermanentReorderButton() ? 0 : content->leftContentWidth();
    swipeDistanceLimitRight = content->rightContentWidth();
    if (!backView) return;
    backView->addSubview(content);
    vn_pinToSuperview(content);
    // Nothing solves the pins here: the content covers the back view and follows its size.
    content->setFrame(backView->bounds());
    content->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
}

// A limit of 0 counts as not set, and the front view then moves by its whole width.
double VNSwipeTableViewCell::amountOfBackViewToShowLeft() const {
    return hasSwipeDistanceLimitLeft() ? swipeDistanceLimitLeft : (frontView ? frontView->frame().size.width : 0);
}

double VNSwipeTableViewCell::amountOfBackViewToShowRight() const {
    return hasSwipeDistanceLimitRight() ? swipeDistanceLimitRight : (frontView ? frontView->frame().size.width : 0);
}

void VNSwipeTableViewCell::updateFrontViewLeadingConstraint(double offset) {
    // A move against the permitted direction is pinned to the closed position: with swipeDirection
    // 2, an offset of 40 becomes 0.
    if ((swipeDirection == 2 && offset > 0) || (swipeDirection == 1 && offset < 0)) offset = 0;
    if (frontViewLeadingConstraint) frontViewLeadingConstraint->constant = offset;
    applyFrontViewConstraints();
}

void VNSwipeTableViewCell::resetFrontViewWidthConstraint() {
    if (frontViewWidthConstraint) frontViewWidthConstraint->constant = 0;
}

void VNSwipeTableViewCell::showBackViewFromLeftAnimated(bool animated, Completion completion) {
    showBackViewAmount(amountOfBackViewToShowLeft(), animated, std::move(completion));
}

void VNSwipeTableViewCell::showBackViewFromRightAnimated(bool animated, Completion completion) {
    showBackViewAmount(-amountOfBackViewToShowRight(), animated, std::move(completion));
}

// Reveals both sides together by narrowing the front view before shifting it. With limits of 70 on
// the left and 80 on the right in a 320 wide row, the width constant becomes -150 and the front
// view spans 70 to 240, leaving 70 and 80 uncovered.
void VNSwipeTableViewCell::showPartialBackViewAnimated(bool animated, Completion completion) {
    double width = 0;
    if (swipeDistanceLimitLeft > 0) width -= swipeDistanceLimitLeft;
    if (swipeDistanceLimitRight > 0) width -= swipeDistanceLimitRight;
    if (frontViewWidthConstraint) frontViewWidthConstraint->constant = width;
    applyFrontViewConstraints();
    showBackViewFromLeftAnimated(animated, std::move(completion));
}

void VNSwipeTableViewCell::hideBackViewAnimated(bool animated, Completion completion) {
    // The width is restored and laid out here because restoreCellAnimated returns early for a row
    // whose offset is already 0.
    resetFrontViewWidthConstraint();
    applyFrontViewConstraints();
    restoreCellAnimated(animated, std::move(completion));
}

// Positive amounts uncover the left side, negative ones the right. Asking for the current offset
// returns at once, without delegate calls and without running the completion.
void VNSwipeTableViewCell::showBackViewAmount(double amount, bool animated, Completion completion) {
    if (leadingOffset() == amount) return;
    auto self = std::static_pointer_cast<VNSwipeTableViewCell>(shared_from_this());
    if (auto delegate = this->delegate()) delegate->swipeTableViewCellWillOpen(*this);
    updateFrontViewLeadingConstraint(amount);
    // Read back rather than taken from amount, since the update may have pinned a disallowed
    // direction to 0.
    double target = leadingOffset();
    vn_animateWithDurationAnimationsCompletion(
        animated ? showBackViewAnimationTime() : 0, [self] { self->applyFrontViewConstraints(); },
        [self, target, completion = std::move(completion)] {
            // Moved elsewhere before this move ended (closed on reuse, swiped again): the row's
            // state is the later move's to set.
            if (self->leadingOffset() != target) {
                if (completion) completion(false);
                return;
            }
            self->open_ = true;
            if (auto delegate = self->delegate()) delegate->swipeTableViewCellDidOpen(*self);
            if (completion) completion(true);
        });
}

void VNSwipeTableViewCell::restoreCellAnimated(bool animated, Completion completion) {
    if (leadingOffset() == 0) return;
    auto self = std::static_pointer_cast<VNSwipeTableViewCell>(shared_from_this());
    if (auto delegate = this->delegate()) delegate->swipeTableViewCellWillClose(*this);
    updateFrontViewLeadingConstraint(0);
    // Shared by both paths, so the delegate hears of the close in the same way. A non-zero offset
    // means the row was moved again before the spring ended, and that later move then owns open_.
    auto finish = [self, completion = std::move(completion)](bool finished) {
        if (self->leadingOffset() != 0) {
            if (completion) completion(false);
            return;
        }
        self->open_ = false;
        if (auto delegate = self->delegate()) delegate->swipeTableViewCellDidClose(*self);
        if (completion) completion(finished);
    };
    // Without animation the finish runs before this method returns, so isOpen() is already false
    // for the caller, which prepareForReuse depends on.
    if (!animated) {
        finish(true);
        return;
    }
    View::animateWithSpring(
        0.4, 0, 0.57, 0.1, 0, [self] { self->applyFrontViewConstraints(); }, std::move(finish));
}

bool VNSwipeTableViewCell::showPermanentReorderButton() const { return reorderButton_ && !reorderButton_->isHidden(); }

void VNSwipeTableViewCell::setShowPermanentReorderButton(bool show) {
    // While the row is being moved the handle is hidden and the spinner, centred on the same
    // point, takes its place.
    if (reorderButton_) reorderButton_->setHidden(isBeingMoved || !show);
    auto source = dataSource();
    if (show && isBeingMoved) {
        spinner_->setStrokeColor(VNColorAccent());
        spinner_->startAnimating();
    } else {
        if (reorderButton_) reorderButton_->setAlpha(source && source->isPerformingEditRequest() ? static_cast<double>(0.3f) : 1.0);
        spinner_->stopAnimating();
    }
    auto content = backViewContent();
    swipeDistanceLimitLeft = show ? 0 : (content ? content->leftContentWidth() : 0);
    // Evaluated after setHidden above, because showPermanentReorderButton() reads the button's
    // visibility.
    if (content) content->setShouldShowReorderButton(!showPermanentReorderButton());
}

void VNSwipeTableViewCell::updateDeletionState() {
    if (isBeingDeleted) {
        spinner_->setStrokeColor(VNColorDestructive());
        spinner_->startAnimating();
    } else if (!isBeingMoved) {
        // Moving and deleting share one spinner, so it is stopped only when neither is under way.
        spinner_->stopAnimating();
    }
    auto source = dataSource();
    auto content = backViewContent();
    // During an edit request the right limit drops to 0; calling this method again after the
    // request brings the content's width back.
    swipeDistanceLimitRight = source && source->isPerformingEditRequest() ? 0 : (content ? content->rightContentWidth() : 0);
}

void VNSwipeTableViewCell::updateBackgroundColors() {
    std::weak_ptr<View> front = frontView;
    auto normal = bgColor();
    auto touched = highlightedBgColor();
    updateBackgroundColorsWithAnimationBlock([front, normal, touched](bool highlighted) {
        if (auto view = front.lock()) view->setBackgroundColor(highlighted ? touched : normal);
    });
    if (!backView) return;
    backView->setBackgroundColor(VNColorBackgroundSecondary());
    vn_makeSubviewsMatchParentBackgroundColor(*backView);
}

void VNSwipeTableViewCell::prepareForReuse() {
    VNVornTableViewCell::prepareForReuse();
    // Closed without animation so that the next row does not appear half open. An open row still
    // sends its delegate the close calls.
    restoreCellAnimated(false, nullptr);
    if (backViewConfigurator_) backViewConfigurator_->prepareForReuse();
}

void VNSwipeTableViewCell::panGestureDetected(PanGestureRecognizer& pan) {
    VNK_PARAMETER_ASSERT_TEXT(frontViewLeadingConstraint != nullptr, "self.frontViewLeadingConstraint");
    // A partial reveal leaves the front view narrowed; a drag works with the full width.
    resetFrontViewWidthConstraint();
    // Keeps the cell alive through the switch, since a delegate callback could release its last
    // other owner.
    auto keep = shared_from_this();
    switch (pan.state()) {
        case GestureRecognizerState::Began: {
            if (auto delegate = this->delegate()) delegate->swipeTableViewCellWillBeginDragging(*this);
            swipeDragStart = leadingOffset();
            auto source = dataSource();
            if (frontView)
                edgeBorderViews_ = vn_addBordersInEdgesWithColor(frontView, VNBorderEdgeLeft | VNBorderEdgeRight,
                                                                 source ? source->edgeBorderViewsColor() : nullptr);
            if (auto delegate = this->delegate()) delegate->swipeTableViewCellDidBeginDragging(*this);
            break;
        }
        case GestureRecognizerState::Changed: {
            double x = pan.translationInView(frontView.get()).x + swipeDragStart;
            double sign = x >= 0 ? -1 : 1;
            double limit = x < 0 ? swipeDistanceLimitRight : swipeDistanceLimitLeft;
            // Past the limit only 15% of the extra distance counts. With a limit of 80, a drag to
            // 100 gives 100 - 0.85 * 20 = 83, and a drag to -100 gives -83; sign makes the excess
            // carry the direction of x.
            updateFrontViewLeadingConstraint(std::fabs(x) > limit ? x - overscrollFactor() * (x + sign * limit) : x);
            break;
        }
        // A cancelled or failed pan ends like a finished one: the borders go and the threshold decides.
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed: endPan(); break;
        default: break;
    }
}

void VNSwipeTableViewCell::endPan() {
    if (auto delegate = this->delegate()) delegate->swipeTableViewCellWillEndDragging(*this);
    for (const auto& border : edgeBorderViews_) border->removeFromSuperview();
    edgeBorderViews_.clear();
    double width = frontView ? frontView->frame().size.width : 0;
    // The comparison below is strict: with a limit of 80, an offset of 83 opens, while an open row
    // released at exactly 80 closes. Without a limit the threshold is 40% of the width, 128 for a
    // 320 wide row.
    double leftThreshold = swipeDistanceLimitLeft > 0 ? swipeDistanceLimitLeft : 0.4 * width;
    double rightThreshold = swipeDistanceLimitRight > 0 ? swipeDistanceLimitRight : 0.4 * width;
    double c = leadingOffset();
    if (auto delegate = this->delegate()) delegate->swipeTableViewCellDidEndDragging(*this);
    if (c > leftThreshold) {
        showBackViewAmount(amountOfBackViewToShowLeft(), true, nullptr);
    } else if (c < -rightThreshold) {
        showBackViewAmount(-amountOfBackViewToShowRight(), true, nullptr);
    } else {
        restoreCellAnimated(true, nullptr);
        swipeDragStart = 0;
    }
}

// Only the cell's own pan may begin, and only when it is more horizontal than vertical: a velocity
// of (30, 40) is refused, which leaves vertical drags out of the swipe. A data source that answers
// nullopt does not block it.
std::optional<bool> VNSwipeTableViewCell::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != pan_.get()) return false;
    auto source = dataSource();
    if (source && source->swipeTableViewCellCanBeSwiped(*this) == std::optional<bool>(false)) return false;
    Point velocity = pan_->velocityInView(this);
    return std::fabs(velocity.x) > std::fabs(velocity.y);
}
