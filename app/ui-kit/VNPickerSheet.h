#pragma once
// The app's picker sheet: slides up from the bottom of the key window with a title, a close
// button, a check mark and either a one-column wheel (text options or the numbers 1 to a
// maximum) or the count-down duration wheel. Tapping the highlighted row band confirms, so does
// a dismissal from outside the sheet; the close button cancels.

#include "app/ui-kit/VNNibView.h"
#include "platform/ui/Pickers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNSymbolButton;
class VNSymbolsLabel;
class VNVornPickerView;

enum VNVornPickerViewStyle : int64_t {
    VNVornPickerViewStyleDefault = 0,
    VNVornPickerViewStyleDuration = 1,
    VNVornPickerViewStyleInteger = 2,
};

using VNVornPickerCancelBlock = std::function<void()>;
using VNVornPickerOptionsBlock = std::function<void(VNVornPickerView& pickerView, int64_t index, const std::string& option)>;
using VNVornPickerDurationBlock = std::function<void(VNVornPickerView& pickerView, double duration)>;
using VNVornPickerIntegerBlock = std::function<void(VNVornPickerView& pickerView, int64_t integer)>;

class VNVornPickerViewModel : public platform::runtime::Object {
    VN_CLASS(VNVornPickerViewModel, Object)
    int64_t style = VNVornPickerViewStyleDefault;
    std::optional<std::string> title;
    std::vector<std::string> options;
    int64_t selectedOptionIndex = 0;
    int64_t maxInteger = 0;
    int64_t selectedInteger = 0;
    double selectedDuration = 0;
    VNVornPickerCancelBlock cancelBlock;
    VNVornPickerOptionsBlock optionsBlock;
    VNVornPickerDurationBlock durationBlock;
    VNVornPickerIntegerBlock integerBlock;
};

// A pass-through layer: touches on its empty area reach the views beneath.
class VNVornPickerOverlayView : public platform::ui::View {
    VN_CLASS(VNVornPickerOverlayView, View)
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point) override;
};

// Key-value writes of keys the wheel does not know are logged instead of failing.
class VNVornDatePicker : public platform::ui::DatePicker {
    VN_CLASS(VNVornDatePicker, DatePicker)
    void setValueForUndefinedKey(const platform::foundation::Value& value, const std::string& key) override;
};

class VNVornPickerView : public VNNibView, public platform::ui::PickerViewDataSource, public platform::ui::PickerViewDelegate {
    VN_CLASS(VNVornPickerView, VNNibView)

    // Outlets (weak).
    std::shared_ptr<VNSymbolButton> cancelButton() const { return cancelButton_.lock(); }
    std::shared_ptr<VNSymbolsLabel> checkmarkLabel() const { return checkmarkLabel_.lock(); }
    platform::ui::ViewPtr containerView() const { return containerView_.lock(); }
    std::shared_ptr<platform::ui::PickerView> pickerView() const { return pickerView_.lock(); }
    std::shared_ptr<VNVornDatePicker> datePickerView() const { return datePickerView_.lock(); }
    std::shared_ptr<VNVornPickerOverlayView> overlayView() const { return overlayView_.lock(); }
    platform::ui::ViewPtr rowHighlightView() const { return rowHighlightView_.lock(); }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }

    int64_t style() const { return style_; }
    const std::vector<std::string>& options() const { return options_; }
    int64_t maxInteger() const { return maxInteger_; }
    // For options: the selected option's index plus 1.
    int64_t selectedInteger() const { return selectedInteger_; }
    double selectedDuration() const { return selectedDuration_; }
    // The one place the sheet finishes: cancelled runs the cancel block, otherwise the style's
    // confirmation; hide dismisses the sheet without firing the presenter's dismiss block.
    const std::function<void(bool cancelled, bool hide)>& genericDismissBlock() const { return genericDismissBlock_; }

    void awakeFromNib() override;
    // The panel's height in the nib; the presenter gives the sheet the width.
    platform::ui::Size intrinsicContentSize() const override { return {-1, 280}; }
    // The nib's views follow the width the presenter gives the sheet.
    void layoutSubviews() override;
    void updateWithViewModel(const std::shared_ptr<VNVornPickerViewModel>& viewModel);
    void showInView(const platform::ui::ViewPtr& view);
    void hideView();

    int64_t numberOfComponentsInPickerView(platform::ui::PickerView&) override;
    int64_t pickerViewNumberOfRowsInComponent(platform::ui::PickerView&, int64_t component) override;
    std::optional<std::string> pickerViewTitleForRowForComponent(platform::ui::PickerView&, int64_t row, int64_t component) override;
    platform::ui::ViewPtr pickerViewViewForRowForComponentReusingView(platform::ui::PickerView&, int64_t row, int64_t component,
                                                                      const platform::ui::ViewPtr& view) override;
    void pickerViewDidSelectRowInComponent(platform::ui::PickerView&, int64_t row, int64_t component) override;

private:
    friend void VNRegisterVornPickerViewNib();
    bool isWheelStyle() const;
    void finish(bool cancelled, bool hide);

    std::weak_ptr<VNSymbolButton> cancelButton_;
    std::weak_ptr<VNSymbolsLabel> checkmarkLabel_;
    std::weak_ptr<platform::ui::View> containerView_;
    std::weak_ptr<platform::ui::PickerView> pickerView_;
    std::weak_ptr<VNVornDatePicker> datePickerView_;
    std::weak_ptr<VNVornPickerOverlayView> overlayView_;
    std::weak_ptr<platform::ui::View> rowHighlightView_;
    std::weak_ptr<platform::ui::Label> titleLabel_;

    int64_t style_ = VNVornPickerViewStyleDefault;
    std::vector<std::string> options_;
    int64_t maxInteger_ = 0;
    int64_t selectedInteger_ = 0;
    double selectedDuration_ = 0;
    VNVornPickerCancelBlock cancelBlock_;
    VNVornPickerOptionsBlock optionsBlock_;
    VNVornPickerDurationBlock durationBlock_;
    VNVornPickerIntegerBlock integerBlock_;
    std::function<void(bool cancelled, bool hide)> genericDismissBlock_;
};

// The sheet's nib: the panel with the title, close button, wheels, band and check mark.
void VNRegisterVornPickerViewNib();

class VNVornPickerViewController : public platform::runtime::Object {
    VN_CLASS(VNVornPickerViewController, Object)

    // A selected number outside 1 to the maximum is logged and passed on.
    VNVornPickerViewController(const std::optional<std::string>& title, int64_t maxInteger, int64_t selectedInteger,
                               VNVornPickerIntegerBlock dismissBlock, VNVornPickerCancelBlock cancelBlock);
    VNVornPickerViewController(const std::optional<std::string>& title, int64_t maxInteger, VNVornPickerIntegerBlock dismissBlock,
                               VNVornPickerCancelBlock cancelBlock)
        : VNVornPickerViewController(title, maxInteger, 1, std::move(dismissBlock), std::move(cancelBlock)) {}

    std::shared_ptr<VNVornPickerViewModel> viewModel() const { return viewModel_; }
    // Shows the sheet over the key window; the overlay presenter keeps it while it shows (the
    // answer is only for a caller that wants to look at it).
    std::shared_ptr<VNVornPickerView> showPicker();

private:
    std::shared_ptr<VNVornPickerViewModel> viewModel_;
};
