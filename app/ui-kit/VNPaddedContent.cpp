#include "app/ui-kit/VNPaddedContent.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "platform/runtime/Idioms.h"

using namespace platform::ui;

std::shared_ptr<View> VNPaddedContentView::hitTest(Point point) {
    // What does not show or takes no touches hands none to its subviews, as any view does.
    if (isHidden() || alpha() < 0.01 || !isUserInteractionEnabled()) return nullptr;
    for (const auto& child : subviews()) {
        Rect frame = child->frame();
        Point origin = child->bounds().origin;
        Point inChild{point.x - frame.origin.x + origin.x, point.y - frame.origin.y + origin.y};
        if (auto hit = child->hitTest(inChild)) return hit;
    }
    return nullptr;
}

void VNPaddedContentViewConfigurator::configureConstraints() {
    VNK_PARAMETER_ASSERT_TEXT(marginConstraints.size() >= 2, "self.marginConstraints.count >= 2");
    auto width = maxWidthConstraint();
    VNK_PARAMETER_ASSERT_TEXT(width != nullptr, "self.maxWidthConstraint");
    for (const auto& constraint : marginConstraints)
        if (constraint) constraint->constant = VNMeasures::minimumContentMarginInDetailScreens();
    if (width) width->constant = VNMeasures::maximumContentWidthInDetailScreens();
}

void VNButtonTableFooterView::init() {
    TableViewHeaderFooterView::init();
    if (stackView_) return;
    stackView_ = vn::make<StackView>();
    addSubview(stackView_);
}

void VNButtonTableFooterView::prepareForReuse() {
    vn_setBackgroundColor(*this, VNColorBackground());
    if (!stackView_) return;
    for (const auto& button : stackView_->arrangedSubviews()) button->removeFromSuperview();
}

void VNButtonTableFooterView::addButtonWithTitleStyle(const std::string& title, int64_t style) {
    VNK_PARAMETER_ASSERT_TEXT(style == 16 || style == 17, "style == VNStyleFooterButton || style == VNStyleFooterDestructiveButton");
    if (!stackView_) return;
    auto button = vn::make<VNBorderButton>();
    button->setFrame(Rect{});
    button->setTitleForState(title, ControlStateNormal);
    vn_applyStyle(*button, style);
    button->sizeToFit();
    stackView_->addArrangedSubview(button);
    uint64_t index = stackView_->arrangedSubviews().size() - 1;
    std::weak_ptr<VNButtonTableFooterView> weak = vn::weakSelf(this);
    button->addActionForControlEvents(
        [weak, index](Control&) {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate()) delegate->buttonTableFooterButtonWasTappedAtIndex(*self, index);
        },
        ControlEventTouchUpInside);
}

LayoutConstraintAxis VNButtonTableFooterView::buttonAxis() const {
    return stackView_ ? stackView_->axis() : LayoutConstraintAxis::Horizontal;
}

void VNButtonTableFooterView::setButtonAxis(LayoutConstraintAxis axis) {
    if (!stackView_) return;
    stackView_->setAxis(axis);
    stackView_->setDistribution(axis == LayoutConstraintAxis::Horizontal ? StackViewDistribution::FillEqually
                                                                         : StackViewDistribution::Fill);
}

uint64_t VNButtonTableFooterView::numberOfButtons() const { return stackView_ ? stackView_->arrangedSubviews().size() : 0; }

ViewPtr VNButtonTableFooterView::buttonAtIndex(uint64_t index) const {
    if (!stackView_) return nullptr;
    auto buttons = stackView_->arrangedSubviews();
    return index < buttons.size() ? buttons[index] : nullptr;
}

Size VNButtonTableFooterView::intrinsicContentSize() const {
    uint64_t n = numberOfButtons();
    if (n == 0) return Size{-1, 62};
    double h = buttonAtIndex(0)->frame().size.height;
    if (buttonAxis() == LayoutConstraintAxis::Horizontal) return Size{-1, h + 62};
    return Size{-1, h * double(n) + 62 + stackView_->spacing() * double(n - 1)};
}

Size VNButtonTableFooterView::sizeThatFits(Size size) const { return Size{size.width, intrinsicContentSize().height}; }
