#pragma once
// Small shared pieces that screens place in their nibs or make in code: a label that follows a
// button's highlight, a page control that follows a paged scroll view, a constraint with one
// constant per device kind, a small upper-case badge, the filled round-rectangle button and the
// long-press recogniser that also begins on a firm press.

#include "platform/foundation/KeyValueObserving.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

#include <memory>

// While the button is pressed the label takes the button's highlighted title colour; otherwise
// its own colour, which follows whatever is set on the label while the button is idle.
class VNButtonToLabelBinder : public platform::runtime::Object {
    VN_CLASS(VNButtonToLabelBinder, Object)

    std::shared_ptr<platform::ui::Button> button() const { return button_; }
    void setButton(const std::shared_ptr<platform::ui::Button>& button);
    std::shared_ptr<platform::ui::Label> label() const { return label_; }
    void setLabel(const std::shared_ptr<platform::ui::Label>& label);
    platform::ui::ColorPtr labelNormalStateColor() const { return normalColor_; }
    bool shouldLabelHighlightWithButton() const { return highlights_; }
    void setShouldLabelHighlightWithButton(bool highlights);

    void updateLabelColor();
    void labelColorForNormalStateDidChange();

private:
    void observeButton();
    void observeLabel();
    std::shared_ptr<platform::ui::Button> button_;
    std::shared_ptr<platform::ui::Label> label_;
    platform::ui::ColorPtr normalColor_;
    bool highlights_ = true;
    platform::foundation::ObservationController buttonObservation_{false};
    platform::foundation::ObservationController labelObservation_{false};
};

// Keeps a page control's pages and current page in step with a paged scroll view, joining the
// scroll view's delegates (so the scroll view's own delegate keeps working).
class VNPageControlToScrollViewBinder : public platform::runtime::Object, public platform::ui::ScrollViewDelegate {
    VN_CLASS(VNPageControlToScrollViewBinder, Object)
    ~VNPageControlToScrollViewBinder() override;

    std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
    void setScrollView(const std::shared_ptr<platform::ui::ScrollView>& scrollView);
    std::shared_ptr<platform::ui::PageControl> pageControl() const { return pageControl_; }
    void setPageControl(const std::shared_ptr<platform::ui::PageControl>& pageControl);
    void awakeFromNib();
    void updatePageControlNumberOfPages();
    void updatePageControlCurrentPage();
    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

private:
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<platform::ui::PageControl> pageControl_;
    std::unique_ptr<platform::foundation::ObservationController> contentSizeController_;
};

// A nib's constraint with one constant for phones and one for iPads.
class VNLayoutConstraint : public platform::ui::LayoutConstraint {
    VN_CLASS(VNLayoutConstraint, LayoutConstraint)
    double iPhoneConstant = 0;
    double iPadConstant = 0;
    // A constant left in the nib that is neither 0 nor the phone's is logged as a warning.
    void awakeFromNib();
};

// A small upper-case tag on the accent colour.
class VNSmallTextBadge : public platform::ui::View {
    VN_CLASS(VNSmallTextBadge, View)
    void init() override;
    void layoutSubviews() override;
    std::shared_ptr<platform::ui::Label> label() const { return label_; }
    std::optional<std::string> text() const { return label_->text(); }
    void setText(const std::optional<std::string>& text);

private:
    std::shared_ptr<platform::ui::Label> label_;
};

enum class VNRoundRectangleButtonStyle : int64_t { Default = 0 };

// The filled button with rounded corners of the first-run, sign-in and tutorial screens.
class VNRoundRectangleButton : public platform::ui::Button {
    VN_CLASS(VNRoundRectangleButton, Button)
    // Style 0: primary text on the dark accent; any other style changes nothing.
    void configureWithStyle(int64_t style);
    // No highlight colour: the background at half alpha.
    void configureWithTextColorBackgroundColorHighlightBackgroundColor(const platform::ui::ColorPtr& textColor,
                                                                       const platform::ui::ColorPtr& backgroundColor,
                                                                       platform::ui::ColorPtr highlightBackgroundColor);
};

// A long press that also begins at once when the finger presses firmly (at `forceSensitivity`
// of the greatest force the device reports), with one heavy haptic tap.
class VNLongPressGestureRecognizer : public platform::ui::LongPressGestureRecognizer {
    VN_CLASS(VNLongPressGestureRecognizer, LongPressGestureRecognizer)
    explicit VNLongPressGestureRecognizer(Action action);
    double forceSensitivity = 0.7;
    std::shared_ptr<platform::ui::ImpactFeedbackGenerator> impactFeedbackGenerator() const { return impact_; }
    void touchesMoved(const std::vector<platform::ui::Touch>& touches) override;

private:
    std::shared_ptr<platform::ui::ImpactFeedbackGenerator> impact_;
};
