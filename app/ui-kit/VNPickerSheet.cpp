#include "app/ui-kit/VNPickerSheet.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <string>

using namespace platform::ui;

namespace {

const char* const kPickerCheckmarkGlyph = "\xEF\x9D\x93";  // U+F753
const char* const kPickerCloseGlyph = "\xEF\x9D\xA0";      // U+F760

}  // namespace

// --- Overlay and date picker ---

std::shared_ptr<View> VNVornPickerOverlayView::hitTest(Point point) {
    auto hit = View::hitTest(point);
    return hit.get() == this ? nullptr : hit;
}

void VNVornDatePicker::setValueForUndefinedKey(const platform::foundation::Value&, const std::string& key) {
    VNK_ASSERT(false, "The key " + key + " cannot be found");
}

// --- Sheet ---

void VNVornPickerView::awakeFromNib() {
    VNNibView::awakeFromNib();
    std::weak_ptr<VNVornPickerView> weak = vn::weakSelf(this);
    genericDismissBlock_ = [weak](bool cancelled, bool hide) {
        if (auto self = weak.lock()) self->finish(cancelled, hide);
    };

    auto background = VNColorBackgroundSecondary();
    if (auto date = datePickerView()) date->setBackgroundColor(background);
    if (auto wheel = pickerView()) wheel->setBackgroundColor(background);
    if (auto container = containerView()) container->setBackgroundColor(background);
    setBackgroundColor(background);

    if (auto checkmark = checkmarkLabel()) {
        checkmark->setSymbolSize(40);
        checkmark->setText(std::string(kPickerCheckmarkGlyph));
        checkmark->setTextColor(VNColorAccent());
    }
    if (auto band = rowHighlightView()) {
        band->setBackgroundColor(VNColorTextPrimary()->colorWithAlphaComponent(double(0.02f)));
        band->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
            if (auto self = weak.lock()) self->genericDismissBlock_(false, true);
        }));
    }
    if (auto date = datePickerView()) date->setValueForKey(VNColorTextPrimary(), "textColor");
    if (auto title = titleLabel()) vn_applyStyle(*title, 8);
    if (auto close = cancelButton()) {
        close->setShowOuterCircle(false);
        close->setActiveAreaPadding(10);
        close->setTitleForState(std::string(kPickerCloseGlyph), ControlStateNormal);
        close->addActionForControlEvents(
            [weak](Control&) {
                if (auto self = weak.lock()) self->genericDismissBlock_(true, true);
            },
            ControlEventTouchUpInside);
    }
    if (auto date = datePickerView()) {
        date->addActionForControlEvents(
            [weak](Control& control) {
                auto self = weak.lock();
                auto picker = dynamic_cast<DatePicker*>(&control);
                if (self && picker) self->selectedDuration_ = picker->countDownDuration();
            },
            ControlEventValueChanged);
    }
}

void VNVornPickerView::finish(bool cancelled, bool hide) {
    // The sheet stays alive while its blocks run, even when one of them lets it go.
    auto keep = shared_from_this();
    if (cancelled) {
        if (cancelBlock_) cancelBlock_();
    } else if (style_ == VNVornPickerViewStyleDefault) {
        if (optionsBlock_) {
            int64_t index = selectedInteger_ - 1;
            // An index outside the options is passed on with an empty text rather than read past them.
            std::string option = index >= 0 && size_t(index) < options_.size() ? options_[size_t(index)] : std::string();
            optionsBlock_(*this, index, option);
        }
    } else if (style_ == VNVornPickerViewStyleDuration) {
        if (durationBlock_) durationBlock_(*this, selectedDuration_);
    } else if (style_ == VNVornPickerViewStyleInteger) {
        if (integerBlock_) integerBlock_(*this, selectedInteger_);
    }
    if (hide) hideView();
}

void VNVornPickerView::updateWithViewModel(const std::shared_ptr<VNVornPickerViewModel>& viewModel) {
    if (!viewModel) return;
    style_ = viewModel->style;
    cancelBlock_ = viewModel->cancelBlock;
    if (auto title = titleLabel()) title->setText(viewModel->title);
    auto self = std::static_pointer_cast<VNVornPickerView>(shared_from_this());
    auto wheel = pickerView();
    auto date = datePickerView();
    auto showWheel = [&] {
        if (date) date->setHidden(true);
        if (!wheel) return;
        wheel->setHidden(false);
        wheel->setDelegate(self);
        wheel->setDataSource(self);
    };
    switch (style_) {
        case VNVornPickerViewStyleInteger:
            showWheel();
            integerBlock_ = viewModel->integerBlock;
            maxInteger_ = viewModel->maxInteger;
            selectedInteger_ = viewModel->selectedInteger;
            if (wheel) wheel->selectRowInComponentAnimated(selectedInteger_ - 1, 0, false);
            break;
        case VNVornPickerViewStyleDuration: {
            std::weak_ptr<VNVornDatePicker> weakDate = date;
            double duration = viewModel->selectedDuration;
            platform::dispatch::RunLoop::main().perform([weakDate, duration] {
                if (auto picker = weakDate.lock()) picker->setCountDownDuration(duration);
            });
            if (date) date->setHidden(false);
            if (wheel) {
                wheel->setHidden(true);
                wheel->setDelegate(nullptr);
                wheel->setDataSource(nullptr);
            }
            durationBlock_ = viewModel->durationBlock;
            selectedDuration_ = viewModel->selectedDuration;
            break;
        }
        case VNVornPickerViewStyleDefault:
            showWheel();
            options_ = viewModel->options;
            optionsBlock_ = viewModel->optionsBlock;
            selectedInteger_ = viewModel->selectedOptionIndex + 1;
            if (wheel) wheel->selectRowInComponentAnimated(viewModel->selectedOptionIndex, 0, false);
            break;
        default: break;
    }
}

void VNVornPickerView::layoutSubviews() {
    VNNibView::layoutSubviews();
    double width = bounds().size.width;
    if (auto container = containerView()) container->setFrame(RectMake(0, 0, width, 280));
    if (auto title = titleLabel()) title->setFrame(RectMake(20, 16, std::max(width - 80, 0.0), 20));
    if (auto close = cancelButton()) close->setFrame(RectMake(width - 48, 8, 40, 40));
    for (const ViewPtr& wheel : std::initializer_list<ViewPtr>{pickerView(), datePickerView(), overlayView()})
        if (wheel) wheel->setFrame(RectMake(0, 56, width, 216));
    if (auto band = rowHighlightView()) band->setFrame(RectMake(0, 90, width, 36));
    if (auto checkmark = checkmarkLabel()) checkmark->setFrame(RectMake(std::max(width - 50, 0.0), 0, 40, 36));
}

void VNVornPickerView::showInView(const ViewPtr& view) {
    auto dismiss = genericDismissBlock_;
    vn_presentAsOverlayFromBottomOfView(std::static_pointer_cast<View>(shared_from_this()), view, [dismiss] {
        if (dismiss) dismiss(false, false);
    });
}

void VNVornPickerView::hideView() { vn_dismissOverlayWithoutFiringDismissBlock(std::static_pointer_cast<View>(shared_from_this())); }

bool VNVornPickerView::isWheelStyle() const {
    VNK_ASSERT(style_ == VNVornPickerViewStyleDefault || style_ == VNVornPickerViewStyleInteger,
               "Invalid parameter not satisfying: self.style == VNVornPickerViewStyleDefault || self.style == "
               "VNVornPickerViewStyleInteger");
    return style_ == VNVornPickerViewStyleDefault || style_ == VNVornPickerViewStyleInteger;
}

int64_t VNVornPickerView::numberOfComponentsInPickerView(PickerView&) { return 1; }

int64_t VNVornPickerView::pickerViewNumberOfRowsInComponent(PickerView&, int64_t) {
    if (!isWheelStyle()) return 0;
    return style_ == VNVornPickerViewStyleDefault ? int64_t(options_.size()) : maxInteger_;
}

std::optional<std::string> VNVornPickerView::pickerViewTitleForRowForComponent(PickerView&, int64_t row, int64_t) {
    if (!isWheelStyle()) return std::nullopt;
    if (style_ == VNVornPickerViewStyleInteger) return std::to_string(row + 1);
    if (row < 0 || size_t(row) >= options_.size()) return std::nullopt;
    return options_[size_t(row)];
}

ViewPtr VNVornPickerView::pickerViewViewForRowForComponentReusingView(PickerView& picker, int64_t row, int64_t component,
                                                                      const ViewPtr& view) {
    if (!isWheelStyle()) return nullptr;
    auto label = std::dynamic_pointer_cast<VNVornLabel>(view);
    if (!label) label = vn::make<VNVornLabel>();
    vn_applyStyle(*label, 11);
    label->setText(pickerViewTitleForRowForComponent(picker, row, component));
    label->setTextAlignment(TextAlignment::Center);
    return label;
}

void VNVornPickerView::pickerViewDidSelectRowInComponent(PickerView&, int64_t row, int64_t) {
    if (!isWheelStyle()) return;
    selectedInteger_ = row + 1;
}

void VNRegisterVornPickerViewNib() {
    if (NibRegistry::hasNib(VNVornPickerView::staticClassName())) return;
    NibRegistry::registerNib(VNVornPickerView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
        // Made as the nib decodes it: not through the code initializer.
        auto sheet = std::make_shared<VNVornPickerView>();
        sheet->setFrame(RectMake(0, 0, 375, 280));
        auto container = View::createWithFrame(RectMake(0, 0, 375, 280));
        sheet->addSubview(container);
        auto title = View::createWithFrame<Label>(RectMake(20, 16, 295, 20));
        auto close = vn::make<VNSymbolButton>();
        close->setFrame(RectMake(327, 8, 40, 40));
        auto wheel = View::createWithFrame<PickerView>(RectMake(0, 56, 375, 216));
        auto date = View::createWithFrame<VNVornDatePicker>(RectMake(0, 56, 375, 216));
        date->setDatePickerMode(DatePickerMode::CountDownTimer);
        auto overlay = View::createWithFrame<VNVornPickerOverlayView>(RectMake(0, 56, 375, 216));
        auto band = View::createWithFrame(RectMake(0, 146, 375, 36));
        auto checkmark = vn::make<VNSymbolsLabel>();
        checkmark->setFrame(RectMake(325, 0, 40, 36));
        for (const ViewPtr& view : std::initializer_list<ViewPtr>{title, close, wheel, date, overlay}) container->addSubview(view);
        overlay->addSubview(band);
        band->setFrame(RectMake(0, 90, 375, 36));
        band->addSubview(checkmark);
        title->setAccessibilityIdentifier("title");
        close->setAccessibilityIdentifier("close");
        band->setAccessibilityIdentifier("selection");
        sheet->containerView_ = container;
        sheet->titleLabel_ = title;
        sheet->cancelButton_ = close;
        sheet->pickerView_ = wheel;
        sheet->datePickerView_ = date;
        sheet->overlayView_ = overlay;
        sheet->rowHighlightView_ = band;
        sheet->checkmarkLabel_ = checkmark;
        return std::vector<platform::runtime::ObjectPtr>{sheet};
    });
}

// --- Controller ---

VNVornPickerViewController::VNVornPickerViewController(const std::optional<std::string>& title, int64_t maxInteger, int64_t selectedInteger,
                                                       VNVornPickerIntegerBlock dismissBlock, VNVornPickerCancelBlock cancelBlock) {
    VNK_PARAMETER_ASSERT_TEXT(selectedInteger > 0 && selectedInteger <= maxInteger, "integer > 0 && integer <= maxInteger");
    viewModel_ = std::make_shared<VNVornPickerViewModel>();
    viewModel_->style = VNVornPickerViewStyleInteger;
    viewModel_->title = title;
    viewModel_->maxInteger = maxInteger;
    viewModel_->integerBlock = std::move(dismissBlock);
    viewModel_->cancelBlock = std::move(cancelBlock);
    viewModel_->selectedInteger = selectedInteger;
}

std::shared_ptr<VNVornPickerView> VNVornPickerViewController::showPicker() {
    VNRegisterVornPickerViewNib();
    auto view = std::dynamic_pointer_cast<VNVornPickerView>(vn_viewFromNib<VNVornPickerView>());
    if (!view) return nullptr;
    view->updateWithViewModel(viewModel_);
    if (auto window = Window::keyWindow()) view->showInView(window);
    return view;
}
