/*
 * Adds up intrinsic view sizes and constraint constants, per axis for the calculator and for
 * height alone in the container. Nothing is cached: each query reads the lists again, and the
 * container invalidates its size when its gap, hidden state or layout changes.
 */
#include "app/ui-kit/VNContentSizeHelpers.h"

using namespace platform::ui;

namespace {

double sumAxis(const VNViews& views, const VNConstraints& spacings, bool horizontal) {
    // Both lists must be empty for -1; a list holding only null entries gives 0.
    if (views.empty() && spacings.empty()) return VNViewNoIntrinsicMetric;
    double total = 0;
    for (const auto& spacing : spacings) {
        if (spacing) total += spacing->constant;
    }
    for (const auto& view : views) {
        // A detached view drops out, but the spacings around it still count.
        if (!view || !view->superview()) continue;
        Size size = view->intrinsicContentSize();
        total += horizontal ? size.width : size.height;
    }
    return total;
}

}  // namespace

Size VNIntrinsicContentSizeCalculator::intrinsicContentSize() const {
    return {sumAxis(horizontalViews, horizontalSpacingConstraints, true), sumAxis(verticalViews, verticalSpacingConstraints, false)};
}

void VNAutoAdjustableHeightContainerView::setBottomGap(double gap) {
    if (gap == bottomGap_) return;
    bottomGap_ = gap;
    invalidateIntrinsicContentSize();
}

Size VNAutoAdjustableHeightContainerView::intrinsicContentSize() const {
    if (isHidden()) return {0, 0};
    double height = bottomGap_;
    for (const auto& spacing : verticalSpacingConstraints) {
        if (spacing) height += spacing->constant;
    }
    // Hidden or detached views count too: the nib decides what stacks here.
    for (const auto& view : verticalViews) {
        if (view) height += view->intrinsicContentSize().height;
    }
    return {VNViewNoIntrinsicMetric, height};
}

void VNAutoAdjustableHeightContainerView::layoutSubviews() {
    View::layoutSubviews();
    invalidateIntrinsicContentSize();
    View::layoutSubviews();
}

void VNAutoAdjustableHeightContainerView::setHidden(bool hidden) {
    // The base class takes the new state first, because intrinsicContentSize reads isHidden.
    View::setHidden(hidden);
    invalidateIntrinsicContentSize();
}
