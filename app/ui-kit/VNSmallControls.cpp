/*
 * Keeps small interface pieces in step with what drives them, mostly through key-value observation
 * and view callbacks. The two binders hold strong references to the views they join, while their
 * observation blocks hold the binder only weakly, so a binder should already be owned by a
 * shared_ptr when its views are set. Their setters return early for the value they already hold.
 * The other types do their work at one moment each: when loaded from a nib, laid out, configured
 * or touched.
 */
#include "app/ui-kit/VNSmallControls.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNScrollHelpers.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <cstdio>

using namespace platform::ui;
using platform::runtime::KeyValueObservingOptionNew;
using platform::runtime::KeyValueObservingOptionOld;

// MARK: Button-to-label binder

namespace {
// A member of the binder, called only while the binder lives.
template <class T>
std::function<void(const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary&)> callWhileAlive(T& target,
                                                                                                                 void (T::*action)()) {
    // The binder owns the controller that gets this block, so a strong pointer here would keep the
    // binder alive through its own member. The raw pointer is needed because the weak one is typed
    // as the base Object while the action is a member of T; it is used only while the lock holds.
    // If no shared_ptr owns the target, the lock fails and the action never runs.
    std::weak_ptr<platform::runtime::Object> weak = target.weak_from_this();
    T* raw = &target;
    return [weak, raw, action](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary&) {
        if (auto strong = weak.lock()) (raw->*action)();
    };
}
}  // namespace

void VNButtonToLabelBinder::setButton(const std::shared_ptr<Button>& button) {
    if (button == button_) return;
    // Without this the previous button's highlight would go on recolouring the label.
    buttonObservation_.unobserveAll();
    button_ = button;
    observeButton();
}

void VNButtonToLabelBinder::setLabel(const std::shared_ptr<Label>& label) {
    if (label == label_) return;
    labelObservation_.unobserveAll();
    label_ = label;
    // Read before observing starts, because the observation asks for new values only and would not
    // report the colour the label already has. A null label clears the remembered colour.
    normalColor_ = label_ ? label_->textColor() : nullptr;
    observeLabel();
}

void VNButtonToLabelBinder::setShouldLabelHighlightWithButton(bool highlights) {
    if (highlights == highlights_) return;
    highlights_ = highlights;
    // Both observations are dropped in either direction, so turning the setting on starts afresh
    // instead of adding to observations already running.
    buttonObservation_.unobserveAll();
    labelObservation_.unobserveAll();
    if (!highlights) return;
    observeButton();
    observeLabel();
}

void VNButtonToLabelBinder::observeButton() {
    if (button_)
        buttonObservation_.observe(button_, {"highlighted"}, KeyValueObservingOptionNew,
                                   callWhileAlive(*this, &VNButtonToLabelBinder::updateLabelColor));
}

void VNButtonToLabelBinder::observeLabel() {
    if (label_)
        labelObservation_.observe(label_, {"textColor"}, KeyValueObservingOptionNew,
                                  callWhileAlive(*this, &VNButtonToLabelBinder::labelColorForNormalStateDidChange));
}

// Setting the colour here raises a textColor notice that leads to
// labelColorForNormalStateDidChange. With a grey label and an orange highlighted title, a press
// sets orange and the notice is ignored because the button is highlighted; the release sets grey
// again, which equals the remembered colour, so nothing changes.
void VNButtonToLabelBinder::updateLabelColor() {
    if (!label_) return;
    if (button_ && button_->isHighlighted())
        label_->setTextColor(button_->titleColorForState(ControlStateHighlighted));
    else
        label_->setTextColor(normalColor_);
}

void VNButtonToLabelBinder::labelColorForNormalStateDidChange() {
    // The colour the binder itself gave while the button is held.
    if (button_ && button_->isHighlighted()) return;
    // Compared by colour, not by pointer. A colour set from outside while the button is held never
    // gets here, and the release replaces it with the remembered one.
    if (label_ && !colorsEqual(label_->textColor(), normalColor_)) normalColor_ = label_->textColor();
}

// MARK: Page-control binder

VNPageControlToScrollViewBinder::~VNPageControlToScrollViewBinder() {
    if (scrollView_) vn_removeDelegate(*scrollView_, this);
}

void VNPageControlToScrollViewBinder::setScrollView(const std::shared_ptr<ScrollView>& scrollView) {
    if (scrollView == scrollView_) return;
    // A null scroll view fails this check as well, yet the code below still handles it by
    // detaching from the old one.
    VNK_PARAMETER_ASSERT_TEXT(scrollView && scrollView->isPagingEnabled(), "scrollView.pagingEnabled");
    if (scrollView_) vn_removeDelegate(*scrollView_, this);
    scrollView_ = scrollView;
    contentSizeController_ = std::make_unique<platform::foundation::ObservationController>(false);
    if (!scrollView_) return;
    // shared_from_this throws if no shared_ptr owns the binder, so this setter cannot be called
    // from a constructor or on a stack object.
    vn_addDelegate(*scrollView_, shared_from_this());
    std::weak_ptr<platform::runtime::Object> weak = weak_from_this();
    contentSizeController_->observe(scrollView_, {"contentSize"}, KeyValueObservingOptionNew | KeyValueObservingOptionOld,
                                    [weak, this](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary& change) {
                                        // Holding the strong pointer for the whole block keeps the
                                        // binder alive during the update, which goes through the
                                        // captured this.
                                        auto strong = weak.lock();
                                        if (!strong) return;
                                        Size old = sizeFromValue(change.objectForKey(platform::runtime::KeyValueChangeOldKey));
                                        Size now = sizeFromValue(change.objectForKey(platform::runtime::KeyValueChangeNewKey));
                                        // A size set again to the same value can raise a notice
                                        // too; comparing old and new avoids recounting the pages
                                        // for it.
                                        if (old != now) updatePageControlNumberOfPages();
                                    });
}

void VNPageControlToScrollViewBinder::setPageControl(const std::shared_ptr<PageControl>& pageControl) {
    if (pageControl == pageControl_) return;
    pageControl_ = pageControl;
    // Only this setter counts the pages at once. When the page control is set before the scroll
    // view, the count comes with awakeFromNib or the next change of content size.
    if (scrollView_) updatePageControlNumberOfPages();
}

void VNPageControlToScrollViewBinder::awakeFromNib() {
    if (scrollView_ && pageControl_) updatePageControlNumberOfPages();
}

void VNPageControlToScrollViewBinder::updatePageControlNumberOfPages() {
    VNK_PARAMETER_ASSERT_TEXT(scrollView_, "self.scrollView");
    VNK_PARAMETER_ASSERT_TEXT(pageControl_, "self.pageControl");
    if (!scrollView_ || !pageControl_) return;
    // The count is set before the current page, so that the page is chosen against the new number
    // of pages.
    pageControl_->setNumberOfPages(int64_t(vn_numberOfPages(*scrollView_)));
    updatePageControlCurrentPage();
}

void VNPageControlToScrollViewBinder::updatePageControlCurrentPage() {
    if (!scrollView_ || !pageControl_) return;
    pageControl_->setCurrentPage(int64_t(vn_currentPage(*scrollView_)));
}

void VNPageControlToScrollViewBinder::scrollViewDidScroll(ScrollView&) { updatePageControlCurrentPage(); }

// MARK: Layout constraint per device kind

void VNLayoutConstraint::awakeFromNib() {
    // Checked before the assignment below, which overwrites the nib's value. With 12 in the nib
    // and an iPhoneConstant of 0, the warning suggests 12.000000 and a phone then gets 0.
    if (constant != 0 && constant != iPhoneConstant) {
        char text[96];
        std::snprintf(text, sizeof text, "You may want your iPhoneConstant to be %f", constant);
        VN_LOG_WARNING(std::string(text));
    }
    constant = VNKIsPad() ? iPadConstant : iPhoneConstant;
}

// MARK: Small text badge

void VNSmallTextBadge::init() {
    View::init();
    // Made here and not in a constructor, so the text accessors, which use the label without a
    // null check, need init to have run.
    label_ = vn::make<Label>();
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(label_);
    vn_pinToSuperview(label_);
    label_->setFrame(bounds());
    label_->setTextAlignment(TextAlignment::Center);
    label_->setTextColor(Color::blackColor());
    label_->setFont(VNFontBoldOfSize(9));
    setBackgroundColor(VNColorAccent());
}

void VNSmallTextBadge::layoutSubviews() {
    View::layoutSubviews();
    // The label is pinned to all four edges; nothing solves that here.
    label_->setFrame(bounds());
}

void VNSmallTextBadge::setText(const std::optional<std::string>& text) {
    // No text stays no text; only an actual string is upper-cased.
    label_->setText(text ? std::optional<std::string>(VNUppercaseString(*text)) : std::nullopt);
}

// MARK: Round rectangle button

void VNRoundRectangleButton::configureWithStyle(int64_t style) {
    if (style != int64_t(VNRoundRectangleButtonStyle::Default)) return;
    configureWithTextColorBackgroundColorHighlightBackgroundColor(VNColorTextPrimary(), VNColorAccentDark(), nullptr);
}

void VNRoundRectangleButton::configureWithTextColorBackgroundColorHighlightBackgroundColor(const ColorPtr& textColor,
                                                                                           const ColorPtr& backgroundColor,
                                                                                           ColorPtr highlightBackgroundColor) {
    // With neither a highlight nor a background colour this stays null, and both background images
    // are cleared below.
    if (!highlightBackgroundColor && backgroundColor) highlightBackgroundColor = backgroundColor->colorWithAlphaComponent(0.5);
    layer()->cornerRadius = 4;
    // The fill is a background image, so it needs clipping to follow the corner radius.
    setClipsToBounds(true);
    titleLabel()->setFont(VNFontSemiboldMedium());
    setTitleColorForState(textColor, ControlStateNormal);
    setTitleColorForState(textColor ? textColor->colorWithAlphaComponent(0.5) : nullptr, ControlStateDisabled);
    setBackgroundColor(Color::clearColor());
    setBackgroundImageForState(backgroundColor ? vn_imageWithColor(backgroundColor) : nullptr, ControlStateNormal);
    setBackgroundImageForState(highlightBackgroundColor ? vn_imageWithColor(highlightBackgroundColor) : nullptr, ControlStateHighlighted);
}

// MARK: Long press

VNLongPressGestureRecognizer::VNLongPressGestureRecognizer(Action action) : LongPressGestureRecognizer(std::move(action)) {
    impact_ = std::make_shared<ImpactFeedbackGenerator>(ImpactFeedbackStyle::Heavy);
}

void VNLongPressGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    // The base class goes first, so the loop below reads the state it leaves behind.
    LongPressGestureRecognizer::touchesMoved(touches);
    auto target = view();
    for (const auto& touch : touches) {
        bool inside = target && target->bounds().containsPoint(touch.locationInView(target.get()));
        // Once the gesture has begun, the state is no longer Possible, so further firm moves give
        // no second tap.
        if (!inside || state() != GestureRecognizerState::Possible) continue;
        // With a maximum of 6 and a sensitivity of 0.7 the threshold is 4.2: a force of 4.5 begins
        // the press, 4.0 does not. The zero check matters where no force is reported, since 0 <
        // 0.7 * 0 is false and any move would otherwise begin the press.
        if (touch.maximumPossibleForce <= 0 || touch.force < forceSensitivity * touch.maximumPossibleForce) continue;
        impact_->impactOccurred();
        setState(GestureRecognizerState::Began);
        return;
    }
}
