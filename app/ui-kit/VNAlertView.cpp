/*
 * Builds, fills and lays out the alert card. The registered nib factory creates a bare card and
 * wires its outlets, awakeFromNib adds the styling and handlers that need no model, and
 * setViewModel copies the model's settings into the card and creates its buttons. showInView then
 * hands the card to the overlay presenter, so binding has to come before showing. The controller
 * runs that sequence for each alert. Heights come from one calculator, whose gaps repeat the fixed
 * steps in layoutSubviews, and the container's height constraint decides between a fixed button
 * row and a stack.
 */
#include "app/ui-kit/VNAlertView.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Window.h"

#include <algorithm>

using namespace platform::ui;

namespace {

// White space counts as empty here, so a blank secondary text or a blank input is treated like an
// absent one.
bool isEmptyText(const std::optional<std::string>& text) { return !text || VNKIsEmpty(platform::foundation::Value(*text)); }

bool isTextInput(VNAlertViewStyle style) {
    return style == VNAlertViewStyle::VNAlertViewStyleSecureTextInput || style == VNAlertViewStyle::VNAlertViewStylePlainTextInput;
}

// Carries only a gap size for the height calculator. It is tied to no view and is not activated
// here.
std::shared_ptr<LayoutConstraint> spacing(double constant) {
    auto constraint = LayoutConstraint::constraintWithItem(nullptr, LayoutAttribute::Top, LayoutRelation::Equal, nullptr,
                                                           LayoutAttribute::Bottom, 1, constant);
    return constraint;
}

// The body texts wrap: a label as tall as its text needs at the width it is laid out in.
class VNAlertTextLabel : public Label {
    VN_CLASS(VNAlertTextLabel, Label)

    Size intrinsicContentSize() const override {
        Size line = Label::intrinsicContentSize();
        double width = preferredMaxLayoutWidth();
        auto shown = text();
        if (numberOfLines() != 0 || width <= 0 || !shown || shown->empty()) return line;
        return {std::min(line.width, width), vn_heightForFontAvailableWidth(*shown, font(), width)};
    }
};

// A view taken out of the card counts as zero height, which is how a removed secondary label or
// text field gives up its space. A negative height means the view has no height of its own and
// also becomes zero.
double heightOf(const ViewPtr& view) {
    if (!view || !view->superview()) return 0;
    double height = view->intrinsicContentSize().height;
    return height < 0 ? 0 : height;
}

}  // namespace

// --- Models ---

void VNAlertViewButtonModel::setTitle(std::optional<std::string> title) {
    title_ = title ? std::optional<std::string>(VNTitlecaseString(*title)) : std::nullopt;
}

// Because empty input is ignored, a text once set can be replaced through this setter but not
// cleared.
void VNAlertViewModel::setSecondaryText(std::optional<std::string> text) {
    if (isEmptyText(text)) return;
    secondaryText_ = std::move(text);
}

// A card already bound to this model does not gain the button, since buttons are created only
// while binding.
void VNAlertViewModel::addButtonViewModel(const VNAlertViewButtonModelPtr& model) {
    auto models = buttonModels_;
    models.push_back(model);
    buttonModels_ = std::move(models);
}

// --- Nib ---

void VNRegisterAlertViewNib() {
    if (NibRegistry::hasNib(VNAlertView::staticClassName())) return;
    // The factory runs for each load, so each card gets its own views, constraints and calculator.
    // The outlets are filled in here because awakeFromNib and setViewModel work through them.
    NibRegistry::registerNib(VNAlertView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto alert = vn::make<VNAlertView>();
        alert->setFrame(RectMake(0, 0, 335, 200));
        alert->actionTitleLabel = View::createWithFrame<Label>(Rect{});
        alert->closeButton = vn::make<VNSymbolButton>();
        alert->borderTop = View::createWithFrame(Rect{});
        alert->borderBottom = View::createWithFrame(Rect{});
        alert->scrollView = View::createWithFrame<ScrollView>(Rect{});
        alert->scrollViewContentView = View::createWithFrame(Rect{});
        alert->mainTextLabel = View::createWithFrame<VNAlertTextLabel>(Rect{});
        alert->mainTextLabel->setNumberOfLines(0);
        alert->secondaryTextLabel = View::createWithFrame<VNAlertTextLabel>(Rect{});
        alert->secondaryTextLabel->setNumberOfLines(0);
        alert->textField = vn::make<VNAlertTextField>();
        alert->buttonContainerView = View::createWithFrame<VNAlertViewButtonContainerView>(Rect{});

        alert->addSubview(alert->actionTitleLabel);
        alert->addSubview(alert->closeButton);
        alert->addSubview(alert->borderTop);
        alert->addSubview(alert->scrollView);
        alert->scrollView->addSubview(alert->scrollViewContentView);
        alert->scrollViewContentView->addSubview(alert->mainTextLabel);
        alert->scrollViewContentView->addSubview(alert->secondaryTextLabel);
        // The text field is a child of the card and not of the scroll view, so it stays in view
        // while the body scrolls.
        alert->addSubview(alert->textField);
        alert->addSubview(alert->borderBottom);
        alert->addSubview(alert->buttonContainerView);

        alert->mainTextLabelTopConstraint = LayoutConstraint::constraintWithItem(
            alert->mainTextLabel, LayoutAttribute::Top, LayoutRelation::Equal, alert->scrollViewContentView, LayoutAttribute::Top, 1, 15);
        alert->mainTextLabelTopConstraint->setActive(true);
        // The card and its button container share this one constraint object. When arrangeButtons
        // deactivates it through the card's outlet, the container's intrinsic height changes from
        // the fixed 60 to the height of the stack.
        alert->bottomContainerViewHeightConstraint = LayoutConstraint::constraintWithItem(
            alert->buttonContainerView, LayoutAttribute::Height, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 1, 60);
        alert->bottomContainerViewHeightConstraint->setActive(true);
        alert->buttonContainerView->heightConstraint = alert->bottomContainerViewHeightConstraint;

        // Top to bottom: title, its gaps and the top border, the body, the gap and border above
        // the buttons.
        auto calculator = vn::make<VNIntrinsicContentSizeCalculator>();
        calculator->verticalViews = {alert->actionTitleLabel, alert->mainTextLabel, alert->secondaryTextLabel, alert->textField,
                                     alert->buttonContainerView};
        // The gaps add up to 62 and match the fixed steps in layoutSubviews: 15 above the title,
        // 15 below it, 1 for the border, 15 above the body, 15 below it and 1 for the second
        // border. Change both places together, or the card's natural height no longer agrees with
        // where its parts end.
        calculator->verticalSpacingConstraints = {spacing(15), spacing(15), spacing(1), spacing(15), spacing(15), spacing(1)};
        alert->intrinsicContentSizeCalculator = calculator;
        return std::vector<platform::runtime::ObjectPtr>{alert};
    });
}

// --- Button container ---

Size VNAlertViewButtonContainerView::intrinsicContentSize() const {
    // A width of -1 means no intrinsic width. With the constraint inactive, three buttons give 3 *
    // 44 + 2 * 15 = 162.
    if (heightConstraint && heightConstraint->isActive()) return {-1, heightConstraint->constant};
    auto count = double(subviews().size());
    // Without this case an empty container would come out at -15, one negative gap.
    if (count == 0) return {-1, 0};
    return {-1, count * stackedButtonHeight + (count - 1) * stackedButtonSpacing};
}

// --- View ---

VNAlertView::~VNAlertView() = default;

// Handlers registered here hold the card weakly. The card owns the controls that store them, so a
// strong capture would keep the card alive through itself.
void VNAlertView::awakeFromNib() {
    VNNibView::awakeFromNib();
    // shared_from_this needs the card to be owned by a shared_ptr already, so this work cannot
    // move into a constructor.
    auto self = std::static_pointer_cast<VNAlertView>(shared_from_this());
    std::weak_ptr<VNAlertView> weakSelf = self;
    setVn_accessibilityTitle(*this, "alert");
    if (actionTitleLabel) {
        vn_applyStyle(*actionTitleLabel, 10);
        actionTitleLabel->setLineBreakMode(LineBreakMode::ByTruncatingTail);
        actionTitleLabel->setNumberOfLines(1);
    }
    if (closeButton) {
        closeButton->setTitleForState(std::string("\uF760"), ControlStateNormal);
        closeButton->setShowOuterCircle(false);
        closeButton->setActiveAreaPadding(15);
        // The button already sits inside the card named above, so its identifier ends in
        // "alert.close".
        setVn_accessibilityTitle(*closeButton, "close");
        closeButton->addActionForControlEvents(
            [weakSelf](Control&) {
                // The locked pointer keeps the card alive through both calls below, even if the
                // cancel handler drops the last other reference to it.
                auto alert = weakSelf.lock();
                if (!alert) return;
                // The cancel handler runs here, so the dismissal must not run it again.
                if (alert->cancelBlock_) alert->cancelBlock_();
                vn_dismissOverlayWithoutFiringDismissBlock(alert);
            },
            ControlEventTouchUpInside);
    }
    if (mainTextLabel) vn_applyStyle(*mainTextLabel, 10);
    if (secondaryTextLabel) vn_applyStyle(*secondaryTextLabel, 12);
    if (scrollView) scrollView->setIndicatorStyle(2);
    if (textField) {
        // Each edit refreshes the stored input and the enabled state of the action buttons.
        textField->addActionForControlEvents(
            [weakSelf](Control&) {
                if (auto alert = weakSelf.lock()) alert->textFieldChanged();
            },
            ControlEventEditingChanged);
    }
    auto secondary = VNColorBackgroundSecondary();
    for (const ViewPtr& view : std::vector<ViewPtr>{self, actionTitleLabel, closeButton, mainTextLabel, scrollView, scrollViewContentView,
                                                    secondaryTextLabel, buttonContainerView}) {
        if (view) view->setBackgroundColor(secondary);
    }
    if (textField) textField->setBackgroundColor(VNColorBorderLight());
    if (borderTop) borderTop->setBackgroundColor(VNColorBackgroundHighlighted());
    if (borderBottom) borderBottom->setBackgroundColor(VNColorBackgroundHighlighted());
    // The card may be gone when the keyboard appears, so the callback locks the weak pointer and
    // does nothing if that fails. The token is kept in the card.
    keyboardDidShowObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        KeyboardDidShowNotification, nullptr, [weakSelf](const platform::foundation::Notification&) {
            auto alert = weakSelf.lock();
            if (alert && alert->scrollView) alert->scrollView->flashScrollIndicators();
        });
}

// The input is stored as typed, even when blank, but the buttons need something other than white
// space: two spaces are kept in inputText_ and leave each button disabled. The close button is not
// in buttons_ and is not affected.
void VNAlertView::textFieldChanged() {
    inputText_ = textField ? textField->text() : std::nullopt;
    bool enabled = !isEmptyText(inputText_);
    for (const auto& button : buttons_) button->setEnabled(enabled);
}

// Asking on a default-style alert is logged and the stored value is still returned. Only
// textFieldChanged writes that value, so it is absent until the first edit.
std::optional<std::string> VNAlertView::inputText() const {
    VNK_PARAMETER_ASSERT_TEXT(isTextInput(style_),
                              "self.style == VNAlertViewStylePlainTextInput || self.style == VNAlertViewStyleSecureTextInput");
    return inputText_;
}

// Texts, style, layout and cancel handler are copied at this moment, so later changes to the model
// do not reach the card. A null model is stored, but what the card already shows and its cancel
// handler stay in place.
void VNAlertView::setViewModel(const VNAlertViewModelPtr& model) {
    if (model == viewModel_) return;
    viewModel_ = model;
    if (!model) return;
    if (actionTitleLabel) actionTitleLabel->setText(model->alertTitle());
    cancelBlock_ = model->cancelBlock;
    // Style and layout must be stored before createButtons runs at the end, which reads them for
    // the enabled state and the arrangement.
    style_ = model->style;
    buttonLayout_ = model->buttonLayout;
    if (closeButton) closeButton->setHidden(model->preventsDismissal);
    if (mainTextLabel) mainTextLabel->setTextAlignment(model->bodyTextAlignment);
    if (secondaryTextLabel) secondaryTextLabel->setTextAlignment(model->bodyTextAlignment);
    if (mainTextLabel) {
        // The formatted text wins if both body texts are set; the controller logs that
        // combination.
        if (model->attributedText())
            mainTextLabel->setAttributedText(model->attributedText());
        else
            mainTextLabel->setText(model->mainText());
    }
    bool noSecondary = isEmptyText(model->secondaryText());
    if (noSecondary && style_ == VNAlertViewStyle::VNAlertViewStyleDefault && mainTextLabelTopConstraint) {
        mainTextLabelTopConstraint->setActive(false);
    }
    // Removing the label, rather than hiding it, is what makes heightOf return zero for it.
    if (secondaryTextLabel) {
        if (noSecondary)
            secondaryTextLabel->removeFromSuperview();
        else
            secondaryTextLabel->setText(model->secondaryText());
    }
    // The field is kept only for the two input styles, and layoutSubviews gives it a frame only
    // while it is in the card.
    if (textField) {
        if (isTextInput(style_))
            textField->setSecureTextEntry(style_ == VNAlertViewStyle::VNAlertViewStyleSecureTextInput);
        else
            textField->removeFromSuperview();
    }
    createButtons();
}

// Relies on viewModel_ being set, as setViewModel does before calling. Null button models are
// skipped, so positions in buttons_ can differ from those in the model's list.
void VNAlertView::createButtons() {
    auto self = std::static_pointer_cast<VNAlertView>(shared_from_this());
    std::weak_ptr<VNAlertView> weakSelf = self;
    std::vector<std::shared_ptr<Button>> created;
    for (const auto& model : viewModel_->buttonModels()) {
        if (!model) continue;
        auto button = VNVornButton::vornButtonWithType(1);
        auto border = std::dynamic_pointer_cast<VNBorderButton>(button);
        // A long title shrinks to fit its button rather than being cut.
        button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        button->titleLabel()->setMinimumScaleFactor(0.7);
        vn_applyStyle(*button, model->destructive ? 17 : 16);
        button->setTitleForState(model->title(), ControlStateNormal);
        // These settings exist only on the border button type, so they are skipped if the factory
        // returns another kind.
        if (border) {
            border->setTitlePadding(15);
            border->setShouldShowBorder(model->shouldShowBorder);
        }
        // Buttons of a text-input alert start disabled, because nothing has been typed yet;
        // textFieldChanged enables them.
        button->setEnabled(style_ == VNAlertViewStyle::VNAlertViewStyleDefault);
        if (buttonContainerView) buttonContainerView->addSubview(button);
        // The button stores the handler below, so capturing it strongly there would make it own
        // itself.
        std::weak_ptr<Button> weakButton = button;
        button->addActionForControlEvents(
            [weakSelf, weakButton, model](Control&) {
                auto alert = weakSelf.lock();
                if (!alert) return;
                // The action runs while the card is still up and can read its input. The dismissal
                // flag is read afterwards, so an action may clear it on the model to keep the card
                // open.
                if (model->actionBlock) model->actionBlock(alert, weakButton.lock());
                if (model->shouldDismissAlert) vn_dismissOverlayWithoutFiringDismissBlock(alert);
            },
            ControlEventTouchUpInside);
        // Named after being added to the container, since the identifier is built from the
        // ancestors present when the title is set.
        setVn_accessibilityTitle(*button, model->accessibilityTitle());
        created.push_back(button);
    }
    buttons_ = std::move(created);
    arrangeButtons();
}

// Two or more stacked buttons need more than the fixed 60, so the height constraint gives way: two
// take 2 * 44 + 15 = 103. A single vertical button keeps the fixed height. A vertical layout
// without buttons also drops the constraint, and the container shrinks to zero.
void VNAlertView::arrangeButtons() {
    bool vertical = buttonLayout_ == VNAlertViewButtonLayout::VNAlertViewButtonLayoutVertical;
    if (vertical && buttons_.size() != 1 && bottomContainerViewHeightConstraint) bottomContainerViewHeightConstraint->setActive(false);
    setNeedsLayout();
}

void VNAlertView::setTextWidthFromOwnWidth() const {
    // The 30 is the left and right margin of 15 each, so a card 335 wide wraps its text at 305.
    double textWidth = std::max(bounds().size.width - 30, 0.0);
    if (mainTextLabel) mainTextLabel->setPreferredMaxLayoutWidth(textWidth);
    if (secondaryTextLabel) secondaryTextLabel->setPreferredMaxLayoutWidth(textWidth);
}

// The wrapping width is set first because the calculator's height depends on how many lines the
// texts need.
Size VNAlertView::intrinsicContentSize() const {
    setTextWidthFromOwnWidth();
    double height = intrinsicContentSizeCalculator ? intrinsicContentSizeCalculator->intrinsicContentSize().height : -1;
    return {-1, height};
}

void VNAlertView::layoutSubviews() {
    // The card's own arrangement (what its nib's constraints say), top to bottom.
    double width = bounds().size.width;
    setTextWidthFromOwnWidth();
    double y = 15;
    double titleHeight = heightOf(actionTitleLabel);
    // The 74 is the left margin of 15, the close button's 44 and a gap of 15 between them, so the
    // title never runs under the button.
    if (actionTitleLabel) actionTitleLabel->setFrame(RectMake(15, y, std::max(width - 74, 0.0), titleHeight));
    if (closeButton) closeButton->setFrame(RectMake(width - 44, 5, 44, 44));
    y += titleHeight + 15;
    if (borderTop) borderTop->setFrame(RectMake(0, y, width, 1));
    y += 1;
    double bodyTop = y;
    // Counted from the top of the scrolled content, unlike y, which is counted from the top of the
    // card.
    double contentY = 15;
    double mainHeight = heightOf(mainTextLabel);
    if (mainTextLabel) mainTextLabel->setFrame(RectMake(15, contentY, std::max(width - 30, 0.0), mainHeight));
    contentY += mainHeight;
    double secondaryHeight = heightOf(secondaryTextLabel);
    if (secondaryTextLabel && secondaryTextLabel->superview()) {
        secondaryTextLabel->setFrame(RectMake(15, contentY, std::max(width - 30, 0.0), secondaryHeight));
        contentY += secondaryHeight;
    }
    if (scrollViewContentView) scrollViewContentView->setFrame(RectMake(0, 0, width, contentY));
    // A card squeezed below its own height gives up body height first: the body scrolls and
    // the text field and buttons stay inside the card.
    double bodyHeight = contentY;
    double natural = intrinsicContentSizeCalculator ? intrinsicContentSizeCalculator->intrinsicContentSize().height : 0;
    // With a natural height of 500 in a card of 400, a body of 200 shrinks to 100. A body of 60
    // would go to -40 and is held at zero. In a card taller than its natural height the body does
    // not grow.
    if (natural > bounds().size.height) bodyHeight = std::max(contentY - (natural - bounds().size.height), 0.0);
    if (scrollView) {
        scrollView->setFrame(RectMake(0, bodyTop, width, bodyHeight));
        // The content keeps its full height when the frame is reduced, and that difference is what
        // can be scrolled.
        scrollView->setContentSize(Size{width, contentY});
    }
    y = bodyTop + bodyHeight;
    if (textField && textField->superview()) {
        double fieldHeight = heightOf(textField);
        textField->setFrame(RectMake(15, y, std::max(width - 30, 0.0), fieldHeight));
        y += fieldHeight;
    }
    y += 15;
    if (borderBottom) borderBottom->setFrame(RectMake(0, y, width, 1));
    y += 1;
    if (!buttonContainerView) return;
    double containerHeight = heightOf(buttonContainerView);
    double containerWidth = std::max(width - 30, 0.0);
    buttonContainerView->setFrame(RectMake(15, y, containerWidth, containerHeight));
    size_t count = buttons_.size();
    bool vertical = buttonLayout_ == VNAlertViewButtonLayout::VNAlertViewButtonLayoutVertical;
    // Without buttons the loop does not run, so the division by count below never sees zero.
    for (size_t i = 0; i < count; ++i) {
        auto& button = buttons_[i];
        Rect frame;
        if (count == 1 && !vertical) {
            // A lone horizontal button takes its own width, up to the container's less 60. In a
            // container 305 wide, a button of 120 starts at 92.5.
            double buttonWidth = std::min(std::max(button->intrinsicContentSize().width, 0.0), containerWidth - 60);
            frame = RectMake((containerWidth - buttonWidth) / 2, 0, buttonWidth, containerHeight);
        } else if (count == 1) {
            // A lone vertical button is centred in the fixed row: 44 in 60 leaves 8 above and
            // below.
            double buttonHeight = std::min(VNAlertViewButtonContainerView::stackedButtonHeight, containerHeight);
            frame = RectMake(30, (containerHeight - buttonHeight) / 2, containerWidth - 60, buttonHeight);
        } else if (vertical) {
            // Each button starts 59 below the previous one, so three start at 0, 59 and 118 and
            // end at 162, the stacked height the container reports.
            double step = VNAlertViewButtonContainerView::stackedButtonHeight + VNAlertViewButtonContainerView::stackedButtonSpacing;
            frame = RectMake(30, double(i) * step, containerWidth - 60, VNAlertViewButtonContainerView::stackedButtonHeight);
        } else {
            // Side by side, the buttons share what is left after gaps of 30: two in 305 are 137.5
            // wide and the second starts at 167.5.
            double buttonWidth = (containerWidth - 30 * double(count - 1)) / double(count);
            frame = RectMake(double(i) * (buttonWidth + 30), 0, buttonWidth, containerHeight);
        }
        button->setFrame(frame);
    }
    // Wrapped text may have changed the card's height in this pass.
    invalidateIntrinsicContentSize();
}

// Reads the cancel handler and the dismissal rule from the bound state, so it must follow
// setViewModel. Without a model, dismissal is allowed.
void VNAlertView::showInView(const ViewPtr& view) {
    VNK_PARAMETER_ASSERT(view);
    auto self = std::static_pointer_cast<VNAlertView>(shared_from_this());
    std::weak_ptr<VNAlertView> weakSelf = self;
    vn_presentAsOverlayAboveViewPreventsDismissal(
        self, view, cancelBlock_,
        [weakSelf](bool) {
            auto alert = weakSelf.lock();
            // Only input alerts take the keyboard focus, and only once the presenter calls back.
            if (alert && isTextInput(alert->style_) && alert->textField) alert->textField->becomeFirstResponder();
        },
        viewModel_ && viewModel_->preventsDismissal);
}

// --- Controller ---

VNAlertViewController::VNAlertViewController(VNAlertViewModelPtr model) : viewModel_(std::move(model)) {
    // The parameter has been moved from by now, so the checks read the member. A null model is
    // reported by the first check and then returns before it is dereferenced.
    const auto* viewModel = viewModel_.get();
    VNK_PARAMETER_ASSERT_TEXT(viewModel && viewModel->alertTitle(), "viewModel.alertTitle");
    if (!viewModel) return;
    // A formatted text must stand alone, without a main or secondary text, and one of the two body
    // texts has to be present.
    VNK_PARAMETER_ASSERT_TEXT(!(viewModel->attributedText() && viewModel->mainText()), "viewModel.mainText == nil");
    VNK_PARAMETER_ASSERT_TEXT(!(viewModel->attributedText() && viewModel->secondaryText()), "viewModel.secondaryText == nil");
    VNK_PARAMETER_ASSERT_TEXT(viewModel->attributedText() || viewModel->mainText(), "viewModel.mainText");
}

VNAlertViewController::VNAlertViewController(VNAlertViewModelPtr model, const VNAlertViewButtonModelPtr& button)
    : VNAlertViewController(std::move(model), std::vector<VNAlertViewButtonModelPtr>{button}) {}

VNAlertViewController::VNAlertViewController(VNAlertViewModelPtr model, const std::vector<VNAlertViewButtonModelPtr>& buttons)
    : VNAlertViewController(std::move(model)) {
    // The buttons are added to the shared model after those it already has; they do not replace
    // them.
    for (const auto& button : buttons) addButtonViewModel(button);
}

void VNAlertViewController::addButtonViewModel(const VNAlertViewButtonModelPtr& model) {
    if (viewModel_) viewModel_->addButtonViewModel(model);
}

std::shared_ptr<VNAlertView> VNAlertViewController::showAlert() { return showAlertInView(Window::keyWindow()); }

// The nib has to be registered before it is loaded, and the card bound before it is shown. The
// result is null if the nib does not yield a VNAlertView. The returned card lets the caller read
// its input or dismiss it.
std::shared_ptr<VNAlertView> VNAlertViewController::showAlertInView(const ViewPtr& view) {
    VNRegisterAlertViewNib();
    auto alert = std::dynamic_pointer_cast<VNAlertView>(vn_viewFromNib<VNAlertView>());
    if (!alert) return nullptr;
    alert->setViewModel(viewModel_);
    alert->showInView(view);
    return alert;
}
