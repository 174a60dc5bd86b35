/*
 * Turns a list of titles into a column of labels, and turns finger or focus movement over that
 * column into a current title plus a value-changed event. The container's label subviews are the
 * only record of which titles survived thinning, so lookups, dimming and layout all go through
 * them. A gesture passes through handleGesture, which tests the location, moves the circle, dims
 * the label under the finger and then publishes the title; leaving the tracking area or ending the
 * gesture goes through reset. Focus takes a shorter path that only updates the title and sends the
 * event. init must run first, since the other methods use the views it creates.
 */
#include "app/ui-kit/VNSectionIndexView.h"

#include "app/photos/VNScreenEdgeSwipePrevention.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNSharedHelpers.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace platform::ui;

namespace {

// Row height used both for the capacity in rebuildLabels and for the frames in layoutSubviews; the
// two must agree or the thinned column no longer fits the strip. It also equals the label's
// intrinsic height.
constexpr double VNSectionIndexLabelHeight = 15;
constexpr double VNSectionIndexVerticalPadding = 60;
constexpr double VNSectionIndexCircleSize = 80;
constexpr double VNSectionIndexCircleDistance = 60;
constexpr double VNSectionIndexTrackingMargin = 40;
// Doubles as a marker: restoreAllLabels recognises dimmed labels by comparing their alpha with
// this exact value, so dimming must use the same constant.
constexpr double VNSectionIndexDimmedAlpha = 0.2;
constexpr double VNSectionIndexAnimationDuration = 0.1;

}  // namespace

// --- VNSectionIndexCircleView ---

void VNSectionIndexCircleView::init() {
    View::init();
    label_ = vn::make<Label>();
    vn_applyStyle(*label_, 13);
    label_->setTextAlignment(TextAlignment::Center);
    label_->setBackgroundColor(Color::clearColor());
    addSubview(label_);
    setBackgroundColor(VNColorBorderLight());
}

void VNSectionIndexCircleView::layoutSubviews() { label_->setFrame(bounds()); }

// --- VNSectionIndexLabelContainerView ---

bool VNSectionIndexLabelContainerView::platformPointInside(Point point) const {
    auto strip = superview();
    if (!strip) return false;
    // Taken as it comes, without conversion: the strip hands over its own points.
    Rect area = strip->bounds();
    // The height tested is that of the whole strip, not of the label column, so points above and
    // below the letters pass here. With a margin of 10 and a width of 25, x from -10 to 25 is
    // accepted, both ends included.
    return point.x >= -touchMargin && point.x <= area.size.width && point.y >= 0 && point.y <= area.size.height;
}

// --- VNSectionIndexView ---

double VNSectionIndexView::touchMargin() { return VNKIsPad() ? 15 : 10; }

void VNSectionIndexView::init() {
    Control::init();
    labelContainerView_ = vn::make<VNSectionIndexLabelContainerView>();
    labelContainerView_->touchMargin = touchMargin();
    labelContainerView_->setBackgroundColor(Color::clearColor());
    addSubview(labelContainerView_);

    circleView_ = vn::make<VNSectionIndexCircleView>();
    // Alpha 0 is the hidden state that the show and hide methods test for.
    circleView_->setAlpha(0);
    circleView_->setFrame(RectMake(0, 0, VNSectionIndexCircleSize, VNSectionIndexCircleSize));
    addSubview(circleView_);

    // The strip owns the recognizer and the recognizer owns this block, so a strong pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<VNSectionIndexView> weak = vn::weakSelf(this);
    panGestureRecognizer_ = std::make_shared<VNTapAndPanGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->handleGesture(recognizer);
    });
    panGestureRecognizer_->setDelegate(std::dynamic_pointer_cast<GestureRecognizerDelegate>(shared_from_this()));
    setVn_shouldPreventScreenEdgeSwipe(*panGestureRecognizer_, true);
    VNK_ASSERT(labelContainerView_ != nullptr, "The section index has no label container");
    // The recognizer sits on the container, not on the strip, and handleGesture reads its
    // locations in the container's coordinates.
    if (labelContainerView_) labelContainerView_->addGestureRecognizer(panGestureRecognizer_);
    panDirection_ = 0;
    lastPanDirection_ = 0;
}

void VNSectionIndexView::setIndexTitles(const std::vector<std::string>& titles) {
    if (titles == indexTitles_) return;
    indexTitles_ = titles;
    rebuildLabels();
}

// Subview order is title order, because rebuildLabels adds the labels one after another;
// layoutSubviews relies on this to place the rows.
std::vector<std::shared_ptr<VNSectionIndexLabelView>> VNSectionIndexView::labelViews() const {
    std::vector<std::shared_ptr<VNSectionIndexLabelView>> labels;
    for (const auto& view : labelContainerView_->subviews())
        if (auto label = std::dynamic_pointer_cast<VNSectionIndexLabelView>(view)) labels.push_back(label);
    return labels;
}

// Replaces every label but leaves currentIndexTitle_ alone, so the current title may afterwards be
// one that has no label.
void VNSectionIndexView::rebuildLabels() {
    for (const auto& view : labelContainerView_->subviews()) view->removeFromSuperview();
    // The capacity is fixed here: a later change of height does not thin the titles again.
    // Held to the range of a count: a height past it would otherwise come out as the lowest
    // count and thin the titles of the tallest strip; one that is no number holds no row.
    double rows = std::trunc((frame().size.height - VNSectionIndexVerticalPadding) / VNSectionIndexLabelHeight);
    // NaN is tested first because it fails every comparison and would reach the cast, which is
    // undefined for it. The upper test uses >= because 2^63 itself is already one past the largest
    // int64_t.
    int64_t capacity = std::isnan(rows)  ? 0
                       : rows >= 0x1p63  ? std::numeric_limits<int64_t>::max()
                       : rows <= -0x1p63 ? std::numeric_limits<int64_t>::min()
                                         : static_cast<int64_t>(rows);
    std::vector<std::string> shown = indexTitles_;
    // The size is cast to signed so that a negative capacity compares as negative; compared as
    // unsigned, -4 would become a huge number and nothing would be thinned.
    if (static_cast<int64_t>(shown.size()) > capacity) shown = vn_evenlyReduceArrayTo(shown, capacity);
    auto delegate = std::dynamic_pointer_cast<VNSectionIndexLabelViewDelegate>(shared_from_this());
    for (const auto& title : shown) {
        auto label = vn::make<VNSectionIndexLabelView>();
        label->setIndexTitle(title);
        labelContainerView_->addSubview(label);
        label->setDelegate(delegate);
    }
    setNeedsLayout();
    // Lays out at once, so the new labels have their frames when this returns and can be hit by
    // the next touch.
    layoutIfNeeded();
}

void VNSectionIndexView::layoutSubviews() {
    // A column of 15-point rows, as wide as the strip and centred on it vertically.
    auto labels = labelViews();
    double width = bounds().size.width;
    double height = VNSectionIndexLabelHeight * static_cast<double>(labels.size());
    // 26 labels make a column of 390 points; in a strip 600 high it starts at (600 - 390) / 2 =
    // 105. A column taller than the strip gets a negative start and sticks out equally at both
    // ends.
    labelContainerView_->setFrame(RectMake(0, (bounds().size.height - height) / 2, width, height));
    for (size_t i = 0; i < labels.size(); ++i)
        labels[i]->setFrame(RectMake(0, VNSectionIndexLabelHeight * static_cast<double>(i), width, VNSectionIndexLabelHeight));
}

void VNSectionIndexView::setBackgroundColor(ColorPtr color) {
    if (color == bgColor_) return;
    // Stored before the argument is moved from. The highlight methods call Control's setter
    // directly and so never overwrite this remembered colour.
    bgColor_ = color;
    Control::setBackgroundColor(std::move(color));
}

void VNSectionIndexView::highlightBackgroundColor() { Control::setBackgroundColor(VNColorBorderLight()); }

// Every reset ends up here, so the owner must have set a background colour before the first
// gesture.
void VNSectionIndexView::restoreBackgroundColor() {
    VNK_ASSERT(bgColor_ != nullptr, "The section index has no background colour to restore");
    Control::setBackgroundColor(bgColor_);
}

bool VNSectionIndexView::platformPointInside(Point point) const { return labelContainerView_->platformPointInside(point); }

// Returns the first match when titles repeat, and null for a missing title or one that was thinned
// away.
std::shared_ptr<VNSectionIndexLabelView> VNSectionIndexView::viewForIndexWithTitle(const std::optional<std::string>& title) const {
    if (!title) return nullptr;
    // Thinned titles no longer line up with the labels by position, so the labels are asked.
    for (const auto& label : labelViews())
        if (label->indexTitle() == title) return label;
    return nullptr;
}

void VNSectionIndexView::highlightViewForIndexWithTitle(const std::optional<std::string>& title) {
    // A title without a label therefore leaves all labels unhighlighted.
    for (const auto& label : labelViews()) label->setHighlighted(false);
    if (auto label = viewForIndexWithTitle(title)) label->setHighlighted(true);
}

bool VNSectionIndexView::isGestureStateEnded(GestureRecognizerState state) {
    return state == GestureRecognizerState::Ended || state == GestureRecognizerState::Cancelled || state == GestureRecognizerState::Failed;
}

// Takes a point in the strip's coordinates and puts the centre 60 points to its left, which leaves
// 20 points between the finger and the circle's edge. In a strip 600 high, y = 300 with direction
// 1 gives 300 - 45 = 255, and y = 20 with direction 0 gives -10, held to 40. In a strip lower than
// 80 points the outer max wins and the centre stays at 40.
Point VNSectionIndexView::offsetPointForCircleAtPoint(Point point, int64_t panDirection) const {
    double lift = panDirection == 0 ? 30 : panDirection == 1 ? 45 : panDirection == 2 ? 30 : 0;
    double half = VNSectionIndexCircleSize / 2;
    return {point.x - VNSectionIndexCircleDistance, std::max(half, std::min(point.y - lift, frame().size.height - half))};
}

void VNSectionIndexView::showCircleViewFromPoint(Point point) {
    VNK_ASSERT_MAIN_THREAD();
    Point inStrip = labelContainerView_->convertPointToView(point, this);
    // A change of direction is not followed at once: its height is noted here, with 0 meaning that
    // no change is pending. Until the finger is more than 10 points away, the circle keeps the
    // lift of the old direction, so small jitters do not make it jump. Going from direction 0 to 1
    // at y = 200, the lift is still 30 at y = 210; at y = 211 it becomes 45 and the circle glides
    // to 166.
    if (lastCircleYOffset_ == 0 && lastPanDirection_ != panDirection_) lastCircleYOffset_ = inStrip.y;
    auto circle = circleView_;
    uint32_t easeOut = ViewAnimationOptionCurveEaseOut | ViewAnimationOptionBeginFromCurrentState;
    if (lastCircleYOffset_ != 0 && std::abs(inStrip.y - lastCircleYOffset_) > 10) {
        lastCircleYOffset_ = 0;
        lastPanDirection_ = panDirection_;
        Point centre = offsetPointForCircleAtPoint(inStrip, panDirection_);
        vn_animateWithDurationOptionsAnimations(VNSectionIndexAnimationDuration, easeOut, [circle, centre] { circle->setCenter(centre); });
    } else {
        // Not animated, so the circle stays with the finger.
        circle->setCenter(offsetPointForCircleAtPoint(inStrip, lastPanDirection_));
    }
    // Only a hidden circle grows in; on later moves its alpha is no longer 0 and this is skipped.
    if (circle->alpha() == 0) {
        circle->setTransform(AffineTransform::makeScale(0.2, 0.2));
        vn_animateWithDurationOptionsAnimations(VNSectionIndexAnimationDuration, easeOut, [circle] {
            circle->setAlpha(1);
            circle->setTransform(AffineTransform{});
        });
    }
}

void VNSectionIndexView::hideCircleViewToPoint(Point point) {
    VNK_ASSERT_MAIN_THREAD();
    auto circle = circleView_;
    // Makes repeated resets harmless to the circle, for instance while the finger stays outside
    // the tracking area.
    if (circle->alpha() == 0) return;
    circle->setCenter(offsetPointForCircleAtPoint(labelContainerView_->convertPointToView(point, this), panDirection_));
    vn_animateWithDurationOptionsAnimations(VNSectionIndexAnimationDuration,
                                            ViewAnimationOptionCurveEaseInOut | ViewAnimationOptionBeginFromCurrentState, [circle] {
                                                circle->setAlpha(0);
                                                circle->setTransform(AffineTransform::makeScale(0.2, 0.2));
                                            });
}

void VNSectionIndexView::applySelectionToIndexLabelView(VNSectionIndexLabelView& labelView) {
    // Only a fully opaque label is dimmed. One that setHighlighted(false) has put at 0.4 keeps
    // that value, and restoreAllLabels passes over it too.
    if (labelView.alpha() != 1) return;
    // The block holds a shared pointer, so the label outlives a rebuild that happens during the
    // animation.
    auto label = std::static_pointer_cast<VNSectionIndexLabelView>(labelView.shared_from_this());
    vn_animateWithDurationOptionsAnimations(VNSectionIndexAnimationDuration,
                                            ViewAnimationOptionCurveEaseOut | ViewAnimationOptionBeginFromCurrentState,
                                            [label] { label->setAlpha(VNSectionIndexDimmedAlpha); });
}

void VNSectionIndexView::restoreAllLabels() {
    std::vector<std::shared_ptr<VNSectionIndexLabelView>> dimmed;
    for (const auto& label : labelViews())
        if (label->alpha() == VNSectionIndexDimmedAlpha) dimmed.push_back(label);
    if (dimmed.empty()) return;
    vn_animateWithDurationOptionsAnimations(VNSectionIndexAnimationDuration,
                                            ViewAnimationOptionCurveEaseInOut | ViewAnimationOptionBeginFromCurrentState, [dimmed] {
                                                for (const auto& label : dimmed) label->setAlpha(1);
                                            });
}

// Hiding comes before the directions are zeroed because it still uses panDirection_ to place the
// circle. Clearing the title means that touching the same letter again fires a new event; the
// reset itself sends none.
void VNSectionIndexView::reset(Point location) {
    restoreAllLabels();
    restoreBackgroundColor();
    hideCircleViewToPoint(location);
    currentIndexTitle_.reset();
    lastPanDirection_ = 0;
    panDirection_ = 0;
}

void VNSectionIndexView::handleGesture(GestureRecognizer& recognizer) {
    auto state = recognizer.state();
    // The cast relies on init, which attaches this handler to a VNTapAndPanGestureRecognizer only.
    auto& pan = static_cast<VNTapAndPanGestureRecognizer&>(recognizer);
    Point location = pan.locationInView(labelContainerView_.get());
    if (isGestureStateEnded(state)) {
        reset(location);
        return;
    }
    // Half-open like every rectangle test: the line under the last title is below the column,
    // and an empty column (no height) holds no point at all.
    Rect container = labelContainerView_->bounds();
    // Wider than the touch margin, so a finger that started on the strip may drift further left.
    // For a width of 25 it covers x from -40 up to, but not including, 25.
    Rect tracking = RectMake(-VNSectionIndexTrackingMargin, 0, container.size.width + VNSectionIndexTrackingMargin, container.size.height);
    if (!tracking.containsPoint(location)) {
        reset(location);
        return;
    }
    highlightBackgroundColor();
    // Must be set before showCircleViewFromPoint, which compares it with the last direction.
    panDirection_ = pan.panDirection();
    // Only the finger's height picks the title.
    auto hit = labelContainerView_->hitTest({bounds().maxX() - 1, location.y});
    auto label = std::dynamic_pointer_cast<VNSectionIndexLabelView>(hit);
    if (!label) return;
    showCircleViewFromPoint(location);
    // Moving within one row still moves the circle, but sends no further event.
    if (label->indexTitle() == currentIndexTitle_) return;
    circleView_->setText(label->indexTitle());
    // The old label is restored before the new one is dimmed; in the other order the new one would
    // be restored along with it.
    restoreAllLabels();
    applySelectionToIndexLabelView(*label);
    // Stored before the event goes out, because listeners read the current title from the strip.
    currentIndexTitle_ = label->indexTitle();
    sendActionsForControlEvents(ControlEventValueChanged);
}

std::vector<ViewPtr> VNSectionIndexView::preferredFocusEnvironments() const {
    if (auto delegate = this->delegate()) {
        auto self = std::const_pointer_cast<VNSectionIndexView>(std::static_pointer_cast<const VNSectionIndexView>(shared_from_this()));
        // A null title, or one whose label was thinned away, finds no label and falls through to
        // the first one.
        if (auto label = viewForIndexWithTitle(delegate->closestIndexTitleForSectionIndexView(*self))) return {label};
    }
    auto labels = labelViews();
    if (labels.empty()) return {};
    return {labels.front()};
}

// Called by a label when focus reaches it from another label. Neither the circle nor the dimming
// is involved, and a title that is already current sends nothing.
void VNSectionIndexView::sectionIndexLabelWasFocused(VNSectionIndexLabelView& labelView) {
    auto title = labelView.indexTitle();
    if (title == currentIndexTitle_) return;
    currentIndexTitle_ = title;
    sendActionsForControlEvents(ControlEventValueChanged);
}
