#pragma once
// Toasts: the one-message banner, its model (style, text and the colours the style gives) and
// the controller that loads a banner from its nib, binds it and shows it above a view, for a
// duration or until it is tapped or dismissed by code. On phones the banner spans the width and
// slides up from the bottom; on pads it is a card near the bottom. Main thread only.

#include "app/ui-kit/VNOverlayPresenter.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VNToastNotificationStyle : int64_t {
    VNToastNotificationStyleNeutral = 0,
    VNToastNotificationStyleAccent = 1,
};

class VNToastNotificationViewModel : public platform::runtime::Object {
    VN_CLASS(VNToastNotificationViewModel, Object)

    explicit VNToastNotificationViewModel(int64_t style) : style_(style) {}
    int64_t style() const { return style_; }
    std::optional<std::string> messageText;
    // Style 0: the light border colour with primary text; style 1: accent with dark text; other
    // styles none.
    platform::ui::ColorPtr backgroundColor() const;
    platform::ui::ColorPtr textColor() const;

private:
    int64_t style_;
};

class VNToastNotificationView : public platform::ui::View {
    VN_CLASS(VNToastNotificationView, View)

    // Built in code: the label pinned to the four edges with the class-wide insets.
    void init() override;
    void awakeFromNib() override;

    // Fixed when the class is first used: 15 on every side on phones, 20 left and right on pads.
    static double verticalInset();
    static double horizontalInset();

    std::shared_ptr<platform::ui::Label> messageLabel;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> horizontalLabelConstraints;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> verticalLabelConstraints;

    void updateWithViewModel(const std::shared_ptr<VNToastNotificationViewModel>& model);
    // Dismisses itself `duration` seconds (at least 1) after it has arrived, or when tapped.
    void showInViewDurationDismissBlock(const platform::ui::ViewPtr& view, double duration, VNOverlayBlock dismissBlock,
                                        VNOverlayBlock postDismissBlock);
    // Stays until tapped or dismissed by code.
    void showInViewDismissBlock(const platform::ui::ViewPtr& view, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock);

    // The message with the insets; the text wraps at the banner's width once it has one.
    platform::ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    void commonSetup();
};

// Registered once; the controller registers it before its first load.
void VNRegisterToastNotificationViewNib();

class VNToastNotificationViewController : public platform::runtime::Object {
    VN_CLASS(VNToastNotificationViewController, Object)

    // An absent text is logged and kept.
    VNToastNotificationViewController(const std::optional<std::string>& text, int64_t style);

    const std::shared_ptr<VNToastNotificationViewModel>& viewModel() const { return viewModel_; }
    const std::shared_ptr<VNToastNotificationView>& toastNotificationView() const { return toastNotificationView_; }

    void showToastInView(const platform::ui::ViewPtr& view, double duration, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock);
    void showStickyToastInView(const platform::ui::ViewPtr& view, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock);
    void setUpToastNotificationView();
    // The toast leaves without its dismiss handler; its post-dismiss handler runs.
    void dismissToast();

private:
    std::shared_ptr<VNToastNotificationViewModel> viewModel_;
    std::shared_ptr<VNToastNotificationView> toastNotificationView_;
};
