/*
 * Gives views frame setters on whole points, one-call constraints, nib loading, borders, masks and
 * colour spreading. Most constraint helpers go through one function that builds and activates a
 * single constraint, after turning off the receiver's autoresizing translation. Border calls
 * narrow step by step to the one that builds a single border view, with sets of edges split into
 * single bits first. Background matching walks the view tree and lets a view type replace the
 * general behaviour with its own.
 */
#include "app/ui-kit/VNViewCategories.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNImages.h"
#include "platform/device/Device.h"

#include <cmath>

using namespace platform::ui;

namespace {

constexpr const char* kTransformWarning = "You shouldn't rely on frame when the view has a transform applied!";

// With a transform applied, the frame is the box around the transformed view and not its real size
// and place, so the frame helpers that call this report it.
void checkTransform(const View& view) { VNK_ASSERT(view.transform().isIdentity(), kTransformWarning); }

// Whole points, floored in single precision.
double floorPoint(double value) { return std::floor(float(value)); }

// One device pixel in points: 0.5 at scale 2, a third of a point at scale 3.
double pixelLine() { return 1.0 / platform::device::Screen::mainScreen()->scale(); }

// Builds first.a1 = multiplier * second.a2 + constant and activates it before returning it, so
// both views should already share a view tree.
std::shared_ptr<LayoutConstraint> activate(const ViewPtr& first, LayoutAttribute a1, const ViewPtr& second, LayoutAttribute a2,
                                           double multiplier, double constant) {
    auto constraint = LayoutConstraint::constraintWithItem(first, a1, LayoutRelation::Equal, second, a2, multiplier, constant);
    constraint->setActive(true);
    return constraint;
}

// With no second item the constant stands alone, as a fixed width or height.
std::shared_ptr<LayoutConstraint> fixed(const ViewPtr& view, LayoutAttribute attribute, double constant) {
    return activate(view, attribute, nullptr, LayoutAttribute::NotAnAttribute, 1, constant);
}

}  // namespace

Size vn_frameSize(const View& view) {
    checkTransform(view);
    return view.frame().size;
}

void vn_setFrameSize(View& view, Size size) {
    checkTransform(view);
    Rect frame = view.frame();
    // Keeps the origin and floors both sides: 10.9 by 20.2 becomes 10 by 20.
    view.setFrame(Rect{frame.origin, {floorPoint(size.width), floorPoint(size.height)}});
}

void vn_setFrameOrigin(View& view, Point origin) {
    Rect frame = view.frame();
    // Flooring moves negative values away from zero: -0.5 becomes -1.
    view.setFrame(Rect{{floorPoint(origin.x), floorPoint(origin.y)}, frame.size});
}

void vn_setFrameX(View& view, double x) {
    checkTransform(view);
    Rect frame = view.frame();
    frame.origin.x = floorPoint(x);
    view.setFrame(frame);
}

void vn_setFrameY(View& view, double y) {
    checkTransform(view);
    Rect frame = view.frame();
    frame.origin.y = floorPoint(y);
    view.setFrame(frame);
}

double vn_frameY(const View& view) {
    checkTransform(view);
    return view.frame().origin.y;
}

double vn_frameWidth(const View& view) {
    checkTransform(view);
    return view.frame().size.width;
}

double vn_frameHeight(const View& view) {
    checkTransform(view);
    return view.frame().size.height;
}

void vn_setFrameWidth(View& view, double width) {
    checkTransform(view);
    Rect frame = view.frame();
    // The origin stays, so the right edge is the one that moves.
    frame.size.width = floorPoint(width);
    view.setFrame(frame);
}

void vn_setFrameHeight(View& view, double height) {
    checkTransform(view);
    Rect frame = view.frame();
    // The origin stays, so the bottom edge is the one that moves.
    frame.size.height = floorPoint(height);
    view.setFrame(frame);
}

// Works from the superview's bounds because a centre is given in the superview's coordinates. The
// result is not floored: a superview 101 points wide gives 50.5. Without a superview nothing
// changes.
void centerInSuperview(View& view) {
    auto superview = view.superview();
    if (!superview) return;
    Rect bounds = superview->bounds();
    view.setCenter(Point{bounds.size.width / 2, bounds.size.height / 2});
}

// Compares heights alone, without regard to position or the hidden flag; a view without subviews
// gives 0.
double vn_maxSubviewHeight(const View& view) {
    double height = 0;
    for (auto& subview : view.subviews()) height = std::max(height, subview->frame().size.height);
    return height;
}

void vn_layoutWithoutAnimations(View& view) {
    // Marks the layout as stale first, since layoutIfNeeded does nothing when no layout is
    // pending. The pass then runs inside a transaction with actions disabled, so layers take their
    // new geometry without implicit animations.
    view.setNeedsLayout();
    Transaction::begin();
    Transaction::setDisableActions(true);
    view.layoutIfNeeded();
    Transaction::commit();
}

ColorPtr vn_layerBorderColor(const View& view) { return view.layer()->borderColor; }
void setVn_layerBorderColor(View& view, ColorPtr color) { view.layer()->borderColor = std::move(color); }
double vn_layerBorderWidth(const View& view) { return view.layer()->borderWidth; }
void setVn_layerBorderWidth(View& view, double width) { view.layer()->borderWidth = width; }

ViewPtr vn_viewFromNibWithOwner(const std::string& className, const platform::runtime::ObjectPtr& owner) {
    auto objects = NibRegistry::instantiate(className, owner);
    // An empty result from the nib gives null without a report.
    if (objects.empty()) return nullptr;
    auto first = objects.front();
    if (!first || !first->isKindOfClassNamed(className)) {
        std::string found = first ? first->className() : "(null)";
        VNK_ASSERT(false, "Nib first element was expected to be " + className + ", found " + found);
    }
    // The cast yields null when the first object is missing or is no view at all; a view of
    // another class passes through.
    return std::dynamic_pointer_cast<View>(first);
}

void vn_autoMatchDimensionsOfViewWithMultiplier(const ViewPtr& receiver, const ViewPtr& view, double multiplier) {
    if (!receiver) return;
    // Left on, the constraints made from the autoresizing mask would compete with the ones added
    // here.
    receiver->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The receiver's side is the multiplier times the other view's: with 0.5, a view of 200 by 100
    // makes the receiver 100 by 50.
    activate(receiver, LayoutAttribute::Width, view, LayoutAttribute::Width, multiplier, 0);
    activate(receiver, LayoutAttribute::Height, view, LayoutAttribute::Height, multiplier, 0);
}

void vn_autoMatchDimensionsOfView(const ViewPtr& receiver, const ViewPtr& view) {
    vn_autoMatchDimensionsOfViewWithMultiplier(receiver, view, 1);
}

// To leave a margin of 8 on all sides, pass 8 for top and left and -8 for bottom and right. Left
// and right are applied to leading and trailing, so they swap sides in a right-to-left layout. The
// result is ordered top, leading, bottom, trailing, for callers that adjust a constraint later.
LayoutConstraints vn_autoPinEdgesToEdgesOfViewWithInsets(const ViewPtr& receiver, const ViewPtr& view, EdgeInsets insets) {
    if (!receiver) return {};
    receiver->setTranslatesAutoresizingMaskIntoConstraints(false);
    return {activate(receiver, LayoutAttribute::Top, view, LayoutAttribute::Top, 1, insets.top),
            activate(receiver, LayoutAttribute::Leading, view, LayoutAttribute::Leading, 1, insets.left),
            activate(receiver, LayoutAttribute::Bottom, view, LayoutAttribute::Bottom, 1, insets.bottom),
            activate(receiver, LayoutAttribute::Trailing, view, LayoutAttribute::Trailing, 1, insets.right)};
}

LayoutConstraints vn_pinToSuperview(const ViewPtr& receiver) {
    if (!receiver) return {};
    // The superview is read at the time of the call, so add the receiver to it first.
    return vn_autoPinEdgesToEdgesOfViewWithInsets(receiver, receiver->superview(), EdgeInsets{});
}

// Fixes the position and leaves the size to other constraints or to the view's own content. The
// centre x constraint comes first in the result.
LayoutConstraints vn_autoCenterInView(const ViewPtr& receiver, const ViewPtr& view) {
    if (!receiver) return {};
    receiver->setTranslatesAutoresizingMaskIntoConstraints(false);
    return {activate(receiver, LayoutAttribute::CenterX, view, LayoutAttribute::CenterX, 1, 0),
            activate(receiver, LayoutAttribute::CenterY, view, LayoutAttribute::CenterY, 1, 0)};
}

std::shared_ptr<LayoutConstraint> vn_autoPinFirstTextBaselinesWithView(const ViewPtr& receiver, const ViewPtr& view) {
    if (!receiver) return nullptr;
    receiver->setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(receiver, LayoutAttribute::FirstBaseline, view, LayoutAttribute::FirstBaseline, 1, 0);
}

void vn_makeSubviewsMatchParentBackgroundColor(View& view) {
    // A type that adopts the interface and also wants the general behaviour must call the General
    // function from its override; calling this one would lead straight back to the override
    // without end.
    if (auto* own = dynamic_cast<VNSubviewsBackgroundMatching*>(&view)) {
        own->vn_makeSubviewsMatchParentBackgroundColor();
        return;
    }
    vn_makeSubviewsMatchParentBackgroundColorGeneral(view);
}

void vn_makeSubviewsMatchParentBackgroundColorGeneral(View& view) {
    ColorPtr color;
    if (auto* headerFooter = dynamic_cast<TableViewHeaderFooterView*>(&view)) {
        // A header or footer view shows its colour through its background view, so that is where
        // the colour is read; without one the colour stays null.
        if (auto background = headerFooter->backgroundView()) color = background->backgroundColor();
    } else {
        color = view.backgroundColor();
    }
    VNK_PARAMETER_ASSERT_TEXT(color, "backgroundColor");
    for (auto& subview : view.subviews()) {
        // Set before descending, because the recursive call reads the colour to pass on from the
        // subview itself.
        subview->setBackgroundColor(color);
        if (auto button = std::dynamic_pointer_cast<Button>(subview)) {
            if (auto title = button->titleLabel()) title->setBackgroundColor(color);
            // The walk ends at a button: its title label is coloured, its other subviews are left
            // as they are.
            continue;
        }
        if (std::dynamic_pointer_cast<Label>(subview)) continue;
        // Recurses through the dispatching function and not the general one, so a nested view with
        // its own way of matching is still asked.
        vn_makeSubviewsMatchParentBackgroundColor(*subview);
    }
}

void vn_removeAllSubviews(View& view) {
    for (auto& subview : view.subviews()) subview->removeFromSuperview();
}

ViewPtr vn_addBorderInEdgeWithColorSideInsetLineWidth(const ViewPtr& receiver, uint32_t edge, ColorPtr color, double sideInset,
                                                      double lineWidth) {
    if (!receiver) return nullptr;
    auto border = std::make_shared<View>();
    border->setBackgroundColor(std::move(color));
    border->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added before any constraint is activated, because a constraint between two views needs them
    // in the same tree.
    receiver->addSubview(border);
    const double s = sideInset, w = lineWidth;
    // Nothing solves the pins here: the border starts where they put it and keeps to its edge
    // as the receiver is resized.
    const Size size = receiver->bounds().size;
    using A = LayoutAttribute;
    switch (edge) {
        case VNBorderEdgeTop:
            fixed(border, A::Height, w);
            activate(border, A::Left, receiver, A::Left, 1, s);
            // The right and bottom insets are negated, since moving inwards from those edges means
            // smaller coordinates.
            activate(border, A::Right, receiver, A::Right, 1, -s);
            activate(border, A::Top, receiver, A::Top, 1, 0);
            // The frame states the same result as the pins: for a receiver 320 wide, an inset of
            // 15 and a line of 0.5 it is x 15, y 0, 290 by 0.5. The mask lets the width and the
            // space below stretch, which holds the line at the top.
            border->setFrame(RectMake(s, 0, size.width - 2 * s, w));
            border->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleBottomMargin);
            break;
        case VNBorderEdgeBottom:
            fixed(border, A::Height, w);
            activate(border, A::Left, receiver, A::Left, 1, s);
            activate(border, A::Right, receiver, A::Right, 1, -s);
            activate(border, A::Bottom, receiver, A::Bottom, 1, 0);
            // In a receiver 44 points high, a line of 0.5 starts at 43.5; the flexible top margin
            // keeps it at the bottom as the height changes.
            border->setFrame(RectMake(s, size.height - w, size.width - 2 * s, w));
            border->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleTopMargin);
            break;
        case VNBorderEdgeLeft:
            fixed(border, A::Width, w);
            activate(border, A::Left, receiver, A::Left, 1, 0);
            // On the vertical edges the side inset shortens the line at its top and bottom.
            activate(border, A::Top, receiver, A::Top, 1, s);
            activate(border, A::Bottom, receiver, A::Bottom, 1, -s);
            border->setFrame(RectMake(0, s, w, size.height - 2 * s));
            border->setAutoresizingMask(ViewAutoresizingFlexibleHeight | ViewAutoresizingFlexibleRightMargin);
            break;
        case VNBorderEdgeRight:
            fixed(border, A::Width, w);
            activate(border, A::Right, receiver, A::Right, 1, 0);
            activate(border, A::Top, receiver, A::Top, 1, s);
            activate(border, A::Bottom, receiver, A::Bottom, 1, -s);
            border->setFrame(RectMake(size.width - w, s, w, size.height - 2 * s));
            border->setAutoresizingMask(ViewAutoresizingFlexibleHeight | ViewAutoresizingFlexibleLeftMargin);
            break;
        // Reached for 0 or a combination of bits. The border has already been added as a subview
        // and is still returned, with no frame or pins from here.
        default: VNK_ASSERT(false, "edge should not be None nor All"); break;
    }
    return border;
}

ViewPtr vn_addBorderInEdgeWithColorSideInset(const ViewPtr& receiver, uint32_t edge, ColorPtr color, double sideInset) {
    return vn_addBorderInEdgeWithColorSideInsetLineWidth(receiver, edge, std::move(color), sideInset, pixelLine());
}

ViewPtr vn_addBorderInEdgeWithColor(const ViewPtr& receiver, uint32_t edge, ColorPtr color) {
    return vn_addBorderInEdgeWithColorSideInset(receiver, edge, std::move(color), 0);
}

std::vector<ViewPtr> vn_addBordersInEdgesWithColorSideInsetLineWidth(const ViewPtr& receiver, uint32_t edges, ColorPtr color,
                                                                     double sideInset, double lineWidth) {
    std::vector<ViewPtr> borders;
    // The colour is copied for each border, not moved, because later rounds need it too. With a
    // null receiver the result holds one null per requested edge.
    for (uint32_t edge : vn_edgesArrayForEdges(edges))
        borders.push_back(vn_addBorderInEdgeWithColorSideInsetLineWidth(receiver, edge, color, sideInset, lineWidth));
    return borders;
}

std::vector<ViewPtr> vn_addBordersInEdgesWithColorSideInset(const ViewPtr& receiver, uint32_t edges, ColorPtr color, double sideInset) {
    return vn_addBordersInEdgesWithColorSideInsetLineWidth(receiver, edges, std::move(color), sideInset, pixelLine());
}

std::vector<ViewPtr> vn_addBordersInEdgesWithColor(const ViewPtr& receiver, uint32_t edges, ColorPtr color) {
    return vn_addBordersInEdgesWithColorSideInset(receiver, edges, std::move(color), 0);
}

// Top, left and bottom together are 1 + 2 + 4 = 7, which gives 1, 4, 2. Bits outside the four
// edges are dropped, and 0 gives an empty list.
std::vector<uint32_t> vn_edgesArrayForEdges(uint32_t edges) {
    std::vector<uint32_t> single;
    for (uint32_t edge : {VNBorderEdgeTop, VNBorderEdgeBottom, VNBorderEdgeLeft, VNBorderEdgeRight})
        if (edges & edge) single.push_back(edge);
    return single;
}

void maskViewWithCornersRadiusSize(View& view, uint32_t corners, Size radii) {
    auto mask = std::make_shared<ShapeLayer>();
    // A mask is placed in the layer's own coordinates, hence bounds and not frame. The view needs
    // its final size by now; after a resize, call again to replace the mask.
    mask->frame = view.bounds();
    mask->path = RoundedRectPath{view.bounds(), corners, radii};
    view.layer()->mask = mask;
}

void makeCircle(View& view) {
    Size size = view.frame().size;
    VNK_PARAMETER_ASSERT_TEXT(!(size == Size{}), "!CGSizeEqualToSize(CGSizeZero, self.vn_frameSize)");
    // Radii of half of each side give a circle for a square view, 20 and 20 for 40 by 40, and an
    // ellipse otherwise, 20 and 10 for 40 by 20.
    maskViewWithCornersRadiusSize(view, RectCornerAllCorners, Size{size.width / 2, size.height / 2});
    view.setNeedsDisplay();
}

void clearArrangedSubviews(StackView& stackView) {
    for (auto& view : stackView.arrangedSubviews()) {
        // Leaving the arranged list does not take a view out of the stack's subviews, so it is
        // also removed from its superview; otherwise it would stay on screen.
        stackView.removeArrangedSubview(view);
        view->removeFromSuperview();
    }
}

void vn_applyThemedAppearance(Switch& control) {
    control.setTintColor(VNColorAccent());
    control.setOnTintColor(VNColorAccent());
    // Replaces the transform instead of adding to it, so theming a switch twice does not shrink it
    // further. From then on the frame helpers that check for a transform will report this switch.
    control.setTransform(AffineTransform::makeScale(0.65, 0.65));
}

void vn_setClearButtonTintColor(TextField& field, ColorPtr color) {
    // Looks the button up by an internal key of the text field. If nothing is found there, or it
    // is no Button, this is reported and the field keeps its look.
    auto button = std::dynamic_pointer_cast<Button>(field.valueForKey("_clearButton").object());
    if (!button) {
        VNK_ASSERT(false, "These should not be nil, unless Apple decided to change things!");
        return;
    }
    button->setTintColor(color);
    // The normal image again, drawn in the tint from now on.
    platform::runtime::ObjectPtr image = button->imageForState(ControlStateNormal);
    // An image that is already a template, or is not a VNKImage, is kept as it is, so repeated
    // calls do not convert it again.
    if (auto bitmap = std::dynamic_pointer_cast<VNKImage>(image); bitmap && !vn_isTemplateImage(bitmap))
        image = vn_imageWithTemplateRendering(bitmap);
    button->setImageForState(image, ControlStateNormal);
    // The pressed state gets the same image, so the tint does not vanish while the button is
    // touched.
    button->setImageForState(image, ControlStateHighlighted);
}
