/*
 * Builds, colours and sizes a one-message banner and hands it to the overlay functions that put it
 * on screen. The controller keeps one view model; each show call loads a new banner from the nib,
 * copies the model's text and colours into it and passes both handlers on. A banner made in code
 * goes through init, one from the nib through awakeFromNib, and both get their font from
 * commonSetup. The same insets feed the constraints, the reported size and the label's frame, so a
 * change to them must reach all three.
 */
#include "app/ui-kit/VNToastNotificationView.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

using namespace platform::ui;

namespace {

struct ToastInsets {
    double vertical;
    double horizontal;
};

// The device kind is asked once, on the first call, and the result is kept for the life of the
// process.
const ToastInsets& classInsets() {
    static const ToastInsets insets = VNKIsPad() ? ToastInsets{15, 20} : ToastInsets{15, 15};
    return insets;
}

// Activates the rule "first item's edge = second item's edge + constant". Callers swap the two
// items for the bottom and trailing edges so that a positive constant is an inset there too: with
// 15, the banner's bottom lies 15 below the label's.
std::shared_ptr<LayoutConstraint> pin(const ViewPtr& label, LayoutAttribute labelAttribute, const ViewPtr& view,
                                      LayoutAttribute viewAttribute, double constant) {
    auto constraint = LayoutConstraint::constraintWithItem(label, labelAttribute, LayoutRelation::Equal, view, viewAttribute, 1, constant);
    constraint->setActive(true);
    return constraint;
}

}  // namespace

// --- Model ---

ColorPtr VNToastNotificationViewModel::backgroundColor() const {
    if (style_ == 0) return VNColorBorderLight();
    if (style_ == 1) return VNColorAccent();
    return nullptr;
}

// Must cover the same styles as backgroundColor, since updateWithViewModel applies the two as a
// pair.
ColorPtr VNToastNotificationViewModel::textColor() const {
    if (style_ == 0) return VNColorTextPrimary();
    if (style_ == 1) return VNColorBackgroundElevated();
    return nullptr;
}

// --- View ---

double VNToastNotificationView::verticalInset() { return classInsets().vertical; }
double VNToastNotificationView::horizontalInset() { return classInsets().horizontal; }

void VNToastNotificationView::init() {
    View::init();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    messageLabel = View::createWithFrame<Label>(Rect{});
    messageLabel->setNumberOfLines(0);
    messageLabel->setTextAlignment(TextAlignment::Center);
    addSubview(messageLabel);
    double v = verticalInset();
    double h = horizontalInset();
    verticalLabelConstraints = {pin(messageLabel, LayoutAttribute::Top, self, LayoutAttribute::Top, v),
                                pin(self, LayoutAttribute::Bottom, messageLabel, LayoutAttribute::Bottom, v)};
    horizontalLabelConstraints = {pin(messageLabel, LayoutAttribute::Leading, self, LayoutAttribute::Leading, h),
                                  pin(self, LayoutAttribute::Trailing, messageLabel, LayoutAttribute::Trailing, h)};
    // Runs last because it sets the font on the label made above and does nothing while there is
    // no label.
    commonSetup();
}

void VNToastNotificationView::awakeFromNib() {
    View::awakeFromNib();
    commonSetup();
    // The nib pins the label with 8 on each side. Changing the constants keeps those constraints
    // active and moves them to the class insets, on a pad 20 left and right and 15 above and
    // below.
    for (const auto& constraint : horizontalLabelConstraints) constraint->constant = horizontalInset();
    for (const auto& constraint : verticalLabelConstraints) constraint->constant = verticalInset();
}

void VNToastNotificationView::commonSetup() {
    if (messageLabel) messageLabel->setFont(VNFontSemiboldSmall());
}

// A null model leaves the banner as it was. A style without colours passes null on, so colours
// from an earlier model are not kept.
void VNToastNotificationView::updateWithViewModel(const std::shared_ptr<VNToastNotificationViewModel>& model) {
    if (!model) return;
    setBackgroundColor(model->backgroundColor());
    if (!messageLabel) return;
    messageLabel->setTextColor(model->textColor());
    messageLabel->setText(model->messageText);
}

// Width is the label's own width plus both side insets, while height depends on the width the
// banner has now. On a phone 375 wide, 345 is left for text; if the wrapped text is 40 high, the
// reported height is 40 + 2 * 15 = 70.
Size VNToastNotificationView::intrinsicContentSize() const {
    if (!messageLabel) return {-1, -1};
    double v = verticalInset();
    double h = horizontalInset();
    Size line = messageLabel->intrinsicContentSize();
    double available = bounds().size.width - 2 * h;
    double textHeight = line.height;
    // Before the banner has a width, available is negative (0 - 30 on a phone), so the label's own
    // height stands.
    if (available > 0 && messageLabel->text()) {
        textHeight = vn_heightForFontAvailableWidth(*messageLabel->text(), messageLabel->font(), available);
    }
    return {line.width + 2 * h, textHeight + 2 * v};
}

void VNToastNotificationView::layoutSubviews() {
    View::layoutSubviews();
    if (!messageLabel) return;
    Rect b = bounds();
    double v = verticalInset();
    double h = horizontalInset();
    // Clamped at zero because a banner narrower or lower than its insets would otherwise give a
    // negative size: width 20 with insets of 15 gives 0, not -10.
    messageLabel->setFrame(RectMake(h, v, std::max(b.size.width - 2 * h, 0.0), std::max(b.size.height - 2 * v, 0.0)));
    vn_applyMultilineLayoutFix(*messageLabel);
}

// The banner must already be owned by a shared_ptr, because shared_from_this throws otherwise. The
// same holds for the version without a duration.
void VNToastNotificationView::showInViewDurationDismissBlock(const ViewPtr& view, double duration, VNOverlayBlock dismissBlock,
                                                             VNOverlayBlock postDismissBlock) {
    vn_presentAsToastAboveViewDuration(std::static_pointer_cast<View>(shared_from_this()), view, duration, std::move(dismissBlock),
                                       std::move(postDismissBlock));
}

void VNToastNotificationView::showInViewDismissBlock(const ViewPtr& view, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock) {
    vn_presentAsToastAboveView(std::static_pointer_cast<View>(shared_from_this()), view, std::move(dismissBlock),
                               std::move(postDismissBlock));
}

// Called before each load, so the check for an existing entry keeps the first registration in
// place.
void VNRegisterToastNotificationViewNib() {
    if (NibRegistry::hasNib(VNToastNotificationView::staticClassName())) return;
    NibRegistry::registerNib(VNToastNotificationView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
        // Made as the nib decodes it: not through the code initializer.
        auto toast = std::make_shared<VNToastNotificationView>();
        toast->setFrame(RectMake(0, 0, 375, 50));
        auto label = View::createWithFrame<Label>(Rect{});
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        toast->addSubview(label);
        toast->messageLabel = label;
        // These constraints must be stored in the banner's lists, because awakeFromNib reaches
        // them only there to replace the 8.
        toast->verticalLabelConstraints = {pin(label, LayoutAttribute::Top, toast, LayoutAttribute::Top, 8),
                                           pin(toast, LayoutAttribute::Bottom, label, LayoutAttribute::Bottom, 8)};
        toast->horizontalLabelConstraints = {pin(label, LayoutAttribute::Leading, toast, LayoutAttribute::Leading, 8),
                                             pin(toast, LayoutAttribute::Trailing, label, LayoutAttribute::Trailing, 8)};
        return std::vector<platform::runtime::ObjectPtr>{toast};
    });
}

// --- Controller ---

VNToastNotificationViewController::VNToastNotificationViewController(const std::optional<std::string>& text, int64_t style) {
    VNK_PARAMETER_ASSERT_TEXT(text.has_value(), "text");
    viewModel_ = std::make_shared<VNToastNotificationViewModel>(style);
    viewModel_->messageText = text;
}

// Makes a fresh banner on every call and drops the controller's reference to the previous one, so
// dismissToast acts on the latest. If the load gives no banner of this class, the pointer is null
// and the show methods return without running either handler.
void VNToastNotificationViewController::setUpToastNotificationView() {
    VNRegisterToastNotificationViewNib();
    toastNotificationView_ = std::dynamic_pointer_cast<VNToastNotificationView>(vn_viewFromNib<VNToastNotificationView>());
    if (toastNotificationView_) toastNotificationView_->updateWithViewModel(viewModel_);
}

void VNToastNotificationViewController::showToastInView(const ViewPtr& view, double duration, VNOverlayBlock dismissBlock,
                                                        VNOverlayBlock postDismissBlock) {
    setUpToastNotificationView();
    if (toastNotificationView_)
        toastNotificationView_->showInViewDurationDismissBlock(view, duration, std::move(dismissBlock), std::move(postDismissBlock));
}

void VNToastNotificationViewController::showStickyToastInView(const ViewPtr& view, VNOverlayBlock dismissBlock,
                                                              VNOverlayBlock postDismissBlock) {
    setUpToastNotificationView();
    if (toastNotificationView_) toastNotificationView_->showInViewDismissBlock(view, std::move(dismissBlock), std::move(postDismissBlock));
}

// Does nothing before the first show, when there is no banner yet.
void VNToastNotificationViewController::dismissToast() {
    if (toastNotificationView_) vn_dismissOverlayWithoutFiringDismissBlock(toastNotificationView_);
}
