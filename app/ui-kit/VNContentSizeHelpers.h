#pragma once
// Intrinsic sizes that follow a nib's own views and spacings instead of fixed numbers: a
// calculator that adds up listed views and gaps per axis, and a container whose height is the
// sum of its stacked views, their gaps and a bottom gap, collapsing to nothing when hidden.

#include "platform/ui/View.h"

#include <memory>
#include <vector>

using VNViews = std::vector<platform::ui::ViewPtr>;
using VNConstraints = std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>;

constexpr double VNViewNoIntrinsicMetric = -1;

// An axis with neither views nor spacings has no intrinsic size (-1); views that left their
// superview count nothing.
class VNIntrinsicContentSizeCalculator : public platform::runtime::Object {
    VN_CLASS(VNIntrinsicContentSizeCalculator, Object)

    VNViews horizontalViews;
    VNConstraints horizontalSpacingConstraints;
    VNViews verticalViews;
    VNConstraints verticalSpacingConstraints;

    platform::ui::Size intrinsicContentSize() const;
};

class VNAutoAdjustableHeightContainerView : public platform::ui::View {
    VN_CLASS(VNAutoAdjustableHeightContainerView, View)

    VNViews verticalViews;
    VNConstraints verticalSpacingConstraints;
    double bottomGap() const { return bottomGap_; }
    void setBottomGap(double gap);

    // (0, 0) while hidden; else no intrinsic width and the summed height.
    platform::ui::Size intrinsicContentSize() const override;
    // Lays out, invalidates the intrinsic size and lays out again, so wrapped content resizes
    // the container in the same pass.
    void layoutSubviews() override;
    void setHidden(bool hidden) override;

private:
    double bottomGap_ = 0;
};
