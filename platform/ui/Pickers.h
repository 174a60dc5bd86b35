#pragma once
// Headless wheels: a picker of rows in columns that asks its data source and delegate, and the
// date picker in count-down mode. Nothing turns by itself: a test (or the touch machinery) turns
// a wheel through the user calls, which tell the delegate or send value-changed as a finger does.

#include "platform/ui/View.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int64_t numberOfComponentsInPickerView(PickerView&) = 0;
    virtual int64_t pickerViewNumberOfRowsInComponent(PickerView&, int64_t component) = 0;
};

// No answer: the platform's default (no title, a plain label).
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> pickerViewTitleForRowForComponent(PickerView&, int64_t /*row*/, int64_t /*component*/) {
        return std::nullopt;
    }
    virtual ViewPtr pickerViewViewForRowForComponentReusingView(PickerView&, int64_t /*row*/, int64_t /*component*/,
                                                                const ViewPtr& /*view*/) {
        return nullptr;
    }
    virtual void pickerViewDidSelectRowInComponent(PickerView&, int64_t /*row*/, int64_t /*component*/) {}
};

class PickerView : public View {
    VN_CLASS(PickerView, View)

    // Both weak, as on the phone.
    std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<PickerViewDataSource>& dataSource) { dataSource_ = dataSource; }
    std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PickerViewDelegate>& delegate) { delegate_ = delegate; }

    // Asked of the data source each time; 0 without one.
    int64_t numberOfComponents();
    int64_t numberOfRowsInComponent(int64_t component);
    // The row's view as the delegate gives it (reusing the last one shown for that row), else a
    // label titled by the delegate; null without a delegate.
    ViewPtr viewForRowForComponent(int64_t row, int64_t component);
    // The title the delegate gives for the row, or the text of the view it gives.
    std::optional<std::string> titleForRowForComponent(int64_t row, int64_t component);

    // Code's selection: the delegate is not told. -1 when nothing is selected.
    void selectRowInComponentAnimated(int64_t row, int64_t component, bool animated);
    int64_t selectedRowInComponent(int64_t component) const;
    bool lastSelectionWasAnimated() const { return lastAnimated_; }
    void reloadAllComponents() { rowViews_.clear(); }

    // A finger turning the wheel to a row: selected, then the delegate is told.
    void userSelectRowInComponent(int64_t row, int64_t component);

private:
    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::map<int64_t, int64_t> selected_;
    std::map<std::pair<int64_t, int64_t>, ViewPtr> rowViews_;
    bool lastAnimated_ = false;
};

enum class DatePickerMode : int64_t { Time = 0, Date = 1, DateAndTime = 2, CountDownTimer = 3 };

// The count-down wheel of hours and minutes. Key-value writes: "countDownDuration" (a number)
// and "datePickerMode" are known; any other key goes to setValueForUndefinedKey, which fails
// on the platform (here: a thrown std::invalid_argument) unless a subclass handles it.
class DatePicker : public Control {
    VN_CLASS(DatePicker, Control)

    DatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(DatePickerMode mode) { mode_ = mode; }
    // Seconds; the wheel shows whole minutes, from one minute to 23 h 59 min.
    double countDownDuration() const { return duration_; }
    void setCountDownDuration(double seconds);
    // The hours and the minutes the wheel shows.
    int64_t displayedHours() const { return int64_t(duration_) / 3600; }
    int64_t displayedMinutes() const { return (int64_t(duration_) % 3600) / 60; }

    // A finger turning the wheel: the new duration, then value-changed.
    void userSetCountDownDuration(double seconds);

    void platformSetValueForKey(const foundation::Value& value, const std::string& key) override;
    virtual void setValueForUndefinedKey(const foundation::Value& value, const std::string& key);
    foundation::Value valueForKey(const std::string& key) const override;

private:
    DatePickerMode mode_ = DatePickerMode::CountDownTimer;
    double duration_ = 60;
};

}  // namespace platform::ui
