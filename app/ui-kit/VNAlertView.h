#pragma once
// The app's own alerts: a dark card that springs in over a dimmed screen, described by an alert
// model (title, texts, style, button layout) with one button model per button. The controller
// builds the card from its nib, binds it to the model and presents it with the overlay
// presenter. Text-input alerts are the same card with a text field. A close by the user runs
// the cancel handler once; a button runs its action handler and closes without it. Main thread.

#include "app/ui-kit/VNAccessibility.h"
#include "app/ui-kit/VNContentSizeHelpers.h"
#include "app/ui-kit/VNNibView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScrollView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNAlertView;
class VNSymbolButton;

enum class VNAlertViewStyle : int64_t {
    VNAlertViewStyleDefault = 0,
    VNAlertViewStyleSecureTextInput = 1,
    VNAlertViewStylePlainTextInput = 2,
};

enum class VNAlertViewButtonLayout : int64_t {
    VNAlertViewButtonLayoutHorizontal = 0,
    VNAlertViewButtonLayoutVertical = 1,
};

using VNAlertCancelBlock = std::function<void()>;
using VNAlertActionBlock =
    std::function<void(const std::shared_ptr<VNAlertView>& alertView, const std::shared_ptr<platform::ui::Button>& button)>;

class VNAlertViewButtonModel : public platform::runtime::Object, public VNAccessibilityViewModel {
    VN_CLASS(VNAlertViewButtonModel, Object)

    const std::optional<std::string>& title() const { return title_; }
    // Stored capitalised in the current locale: "Not now" becomes "Not Now", "OK" becomes "Ok".
    void setTitle(std::optional<std::string> title);
    std::optional<std::string> accessibilityTitle() const override { return accessibilityTitle_; }
    void setAccessibilityTitle(std::optional<std::string> title) { accessibilityTitle_ = std::move(title); }

    bool destructive = false;
    bool shouldShowBorder = true;
    bool shouldDismissAlert = true;
    VNAlertActionBlock actionBlock;

private:
    std::optional<std::string> title_;
    std::optional<std::string> accessibilityTitle_;
};

using VNAlertViewButtonModelPtr = std::shared_ptr<VNAlertViewButtonModel>;

class VNAlertViewModel : public platform::runtime::Object {
    VN_CLASS(VNAlertViewModel, Object)

    const std::optional<std::string>& alertTitle() const { return alertTitle_; }
    void setAlertTitle(std::optional<std::string> title) { alertTitle_ = std::move(title); }
    const std::optional<std::string>& mainText() const { return mainText_; }
    void setMainText(std::optional<std::string> text) { mainText_ = std::move(text); }
    // A formatted body text shown instead of the main text (headless: its characters).
    const std::optional<platform::ui::AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<platform::ui::AttributedString> text) { attributedText_ = std::move(text); }
    const std::optional<std::string>& secondaryText() const { return secondaryText_; }
    // An empty text (absent, or white space only) leaves the previous one in place.
    void setSecondaryText(std::optional<std::string> text);

    platform::ui::TextAlignment bodyTextAlignment = platform::ui::TextAlignment::Center;
    VNAlertViewStyle style = VNAlertViewStyle::VNAlertViewStyleDefault;
    VNAlertViewButtonLayout buttonLayout = VNAlertViewButtonLayout::VNAlertViewButtonLayoutHorizontal;
    bool preventsDismissal = false;
    VNAlertCancelBlock cancelBlock;

    const std::vector<VNAlertViewButtonModelPtr>& buttonModels() const { return buttonModels_; }
    void setButtonModels(std::vector<VNAlertViewButtonModelPtr> models) { buttonModels_ = std::move(models); }
    void addButtonViewModel(const VNAlertViewButtonModelPtr& model);

private:
    std::optional<std::string> alertTitle_;
    std::optional<std::string> mainText_;
    std::optional<platform::ui::AttributedString> attributedText_;
    std::optional<std::string> secondaryText_;
    std::vector<VNAlertViewButtonModelPtr> buttonModels_;
};

using VNAlertViewModelPtr = std::shared_ptr<VNAlertViewModel>;

// Holds the buttons; its height is fixed by its height constraint while that is active, else
// the stacked buttons' heights and gaps.
class VNAlertViewButtonContainerView : public platform::ui::View {
    VN_CLASS(VNAlertViewButtonContainerView, View)

    std::shared_ptr<platform::ui::LayoutConstraint> heightConstraint;
    static constexpr double stackedButtonHeight = 44;
    static constexpr double stackedButtonSpacing = 15;
    platform::ui::Size intrinsicContentSize() const override;
};

// The card's text field: one line of input, 30 points high.
class VNAlertTextField : public platform::ui::TextField {
    VN_CLASS(VNAlertTextField, TextField)
    platform::ui::Size intrinsicContentSize() const override { return {-1, 30}; }
};

class VNAlertView : public VNNibView {
    VN_CLASS(VNAlertView, VNNibView)

    ~VNAlertView() override;
    void awakeFromNib() override;

    VNAlertViewModelPtr viewModel() const { return viewModel_; }
    // Binds once per model: the same model again changes nothing.
    void setViewModel(const VNAlertViewModelPtr& model);
    void showInView(const platform::ui::ViewPtr& view);
    // The text typed so far (logged when the alert has no text field).
    std::optional<std::string> inputText() const;
    const std::vector<std::shared_ptr<platform::ui::Button>>& buttons() const { return buttons_; }
    const VNAlertCancelBlock& cancelBlock() const { return cancelBlock_; }
    VNAlertViewStyle style() const { return style_; }
    VNAlertViewButtonLayout buttonLayout() const { return buttonLayout_; }

    // Outlets the nib sets.
    std::shared_ptr<platform::ui::Label> actionTitleLabel;
    std::shared_ptr<VNSymbolButton> closeButton;
    std::shared_ptr<platform::ui::View> borderTop;
    std::shared_ptr<platform::ui::View> borderBottom;
    std::shared_ptr<platform::ui::ScrollView> scrollView;
    std::shared_ptr<platform::ui::View> scrollViewContentView;
    std::shared_ptr<platform::ui::Label> mainTextLabel;
    std::shared_ptr<platform::ui::LayoutConstraint> mainTextLabelTopConstraint;
    std::shared_ptr<platform::ui::Label> secondaryTextLabel;
    std::shared_ptr<platform::ui::TextField> textField;
    std::shared_ptr<VNAlertViewButtonContainerView> buttonContainerView;
    std::shared_ptr<platform::ui::LayoutConstraint> bottomContainerViewHeightConstraint;
    std::shared_ptr<VNIntrinsicContentSizeCalculator> intrinsicContentSizeCalculator;

    // No intrinsic width (the overlay gives it); the calculator's height.
    platform::ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    void createButtons();
    // The body texts wrap at the card's width less their margins.
    void setTextWidthFromOwnWidth() const;
    void arrangeButtons();
    void textFieldChanged();

    VNAlertViewModelPtr viewModel_;
    std::vector<std::shared_ptr<platform::ui::Button>> buttons_;
    VNAlertCancelBlock cancelBlock_;
    VNAlertViewStyle style_ = VNAlertViewStyle::VNAlertViewStyleDefault;
    VNAlertViewButtonLayout buttonLayout_ = VNAlertViewButtonLayout::VNAlertViewButtonLayoutHorizontal;
    std::optional<std::string> inputText_;
    platform::foundation::NotificationToken keyboardDidShowObserver_;
};

class VNAlertViewController : public platform::runtime::Object {
    VN_CLASS(VNAlertViewController, Object)

    // Each rule the model breaks is logged; the model is kept as it is.
    explicit VNAlertViewController(VNAlertViewModelPtr model);
    VNAlertViewController(VNAlertViewModelPtr model, const VNAlertViewButtonModelPtr& button);
    VNAlertViewController(VNAlertViewModelPtr model, const std::vector<VNAlertViewButtonModelPtr>& buttons);

    const VNAlertViewModelPtr& viewModel() const { return viewModel_; }
    void addButtonViewModel(const VNAlertViewButtonModelPtr& model);
    // Over the key window.
    std::shared_ptr<VNAlertView> showAlert();
    // A new card per call.
    std::shared_ptr<VNAlertView> showAlertInView(const platform::ui::ViewPtr& view);

private:
    VNAlertViewModelPtr viewModel_;
};

// The nib of the card (registered once; the controller registers it before its first load).
void VNRegisterAlertViewNib();
