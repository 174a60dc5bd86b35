#pragma once
// What the whole app layer does to views: place them by frame (whole points), make constraints
// in one call, load a view from the nib named after its class, draw hairline borders on chosen
// edges, mask to rounded corners or a circle, spread a background colour down a tree, and theme
// switches and text fields' clear buttons.

#include "platform/runtime/Assert.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

// Geometry. Members that read or write the frame log when the view has a transform and go on.
platform::ui::Size vn_frameSize(const platform::ui::View& view);
void vn_setFrameSize(platform::ui::View& view, platform::ui::Size size);
void vn_setFrameOrigin(platform::ui::View& view, platform::ui::Point origin);
void vn_setFrameX(platform::ui::View& view, double x);
void vn_setFrameY(platform::ui::View& view, double y);
double vn_frameY(const platform::ui::View& view);
double vn_frameWidth(const platform::ui::View& view);
double vn_frameHeight(const platform::ui::View& view);
void vn_setFrameWidth(platform::ui::View& view, double width);
void vn_setFrameHeight(platform::ui::View& view, double height);
void centerInSuperview(platform::ui::View& view);
double vn_maxSubviewHeight(const platform::ui::View& view);
void vn_layoutWithoutAnimations(platform::ui::View& view);

// Borders of the view's layer, as nibs set them by key.
platform::ui::ColorPtr vn_layerBorderColor(const platform::ui::View& view);
void setVn_layerBorderColor(platform::ui::View& view, platform::ui::ColorPtr color);
double vn_layerBorderWidth(const platform::ui::View& view);
void setVn_layerBorderWidth(platform::ui::View& view, double width);

// The first top-level object of the nib named exactly after the class. When it is not of that
// class the mismatch is logged and the object still returned.
platform::ui::ViewPtr vn_viewFromNibWithOwner(const std::string& className, const platform::runtime::ObjectPtr& owner);
template <class T>
platform::ui::ViewPtr vn_viewFromNibWithOwner(const platform::runtime::ObjectPtr& owner) {
    return vn_viewFromNibWithOwner(T::staticClassName(), owner);
}
template <class T>
platform::ui::ViewPtr vn_viewFromNib() {
    return vn_viewFromNibWithOwner<T>(nullptr);
}

// Constraints, made active; the receiver stops translating its autoresizing mask.
using LayoutConstraints = std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>;
void vn_autoMatchDimensionsOfViewWithMultiplier(const platform::ui::ViewPtr& receiver, const platform::ui::ViewPtr& view,
                                                double multiplier);
void vn_autoMatchDimensionsOfView(const platform::ui::ViewPtr& receiver, const platform::ui::ViewPtr& view);
// Insets are plain offsets: a bottom or trailing inset is given as a negative number.
LayoutConstraints vn_autoPinEdgesToEdgesOfViewWithInsets(const platform::ui::ViewPtr& receiver, const platform::ui::ViewPtr& view,
                                                         platform::ui::EdgeInsets insets);
LayoutConstraints vn_pinToSuperview(const platform::ui::ViewPtr& receiver);
LayoutConstraints vn_autoCenterInView(const platform::ui::ViewPtr& receiver, const platform::ui::ViewPtr& view);
std::shared_ptr<platform::ui::LayoutConstraint> vn_autoPinFirstTextBaselinesWithView(const platform::ui::ViewPtr& receiver,
                                                                                     const platform::ui::ViewPtr& view);

// Every direct subview takes the receiver's colour (a header or footer's background view's);
// buttons pass it to their title label, other non-labels to their own subviews. A view that
// adopts VNSubviewsBackgroundMatching is asked to do it its own way.
void vn_makeSubviewsMatchParentBackgroundColor(platform::ui::View& view);
// The general behaviour, for views that add to it.
void vn_makeSubviewsMatchParentBackgroundColorGeneral(platform::ui::View& view);
class VNSubviewsBackgroundMatching {
public:
    virtual ~VNSubviewsBackgroundMatching() = default;
    virtual void vn_makeSubviewsMatchParentBackgroundColor() = 0;
};
void vn_removeAllSubviews(platform::ui::View& view);

// Edges as bits.
enum VNBorderEdge : uint32_t { VNBorderEdgeTop = 1, VNBorderEdgeLeft = 2, VNBorderEdgeBottom = 4, VNBorderEdgeRight = 8 };
// One border view on one edge; several or no edges log and leave the border unconstrained.
platform::ui::ViewPtr vn_addBorderInEdgeWithColorSideInsetLineWidth(const platform::ui::ViewPtr& receiver, uint32_t edge,
                                                                    platform::ui::ColorPtr color, double sideInset, double lineWidth);
platform::ui::ViewPtr vn_addBorderInEdgeWithColorSideInset(const platform::ui::ViewPtr& receiver, uint32_t edge,
                                                           platform::ui::ColorPtr color, double sideInset);
platform::ui::ViewPtr vn_addBorderInEdgeWithColor(const platform::ui::ViewPtr& receiver, uint32_t edge, platform::ui::ColorPtr color);
// One border per edge of the set, in the order top, bottom, left, right.
std::vector<platform::ui::ViewPtr> vn_addBordersInEdgesWithColorSideInsetLineWidth(const platform::ui::ViewPtr& receiver, uint32_t edges,
                                                                                   platform::ui::ColorPtr color, double sideInset,
                                                                                   double lineWidth);
std::vector<platform::ui::ViewPtr> vn_addBordersInEdgesWithColorSideInset(const platform::ui::ViewPtr& receiver, uint32_t edges,
                                                                          platform::ui::ColorPtr color, double sideInset);
std::vector<platform::ui::ViewPtr> vn_addBordersInEdgesWithColor(const platform::ui::ViewPtr& receiver, uint32_t edges,
                                                                 platform::ui::ColorPtr color);
std::vector<uint32_t> vn_edgesArrayForEdges(uint32_t edges);

// A rounded-rectangle mask over the current bounds (it does not follow later size changes).
void maskViewWithCornersRadiusSize(platform::ui::View& view, uint32_t corners, platform::ui::Size radii);
void makeCircle(platform::ui::View& view);

void clearArrangedSubviews(platform::ui::StackView& stackView);
void vn_applyThemedAppearance(platform::ui::Switch& control);
void vn_setClearButtonTintColor(platform::ui::TextField& field, platform::ui::ColorPtr color);
