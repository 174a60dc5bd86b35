/*
 * Answers a picker's questions by forwarding them to weakly held helpers and caching the row
 * views, and keeps a count-down duration in whole minutes. Code selections and user selections
 * share one setter, but only the user path clamps the row and tells the delegate. The date picker
 * likewise funnels user and key-value writes through setCountDownDuration, so its limits apply to
 * them too.
 */
#include "platform/ui/Pickers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace platform::ui {

int64_t PickerView::numberOfComponents() {
    auto source = dataSource();
    return source ? source->numberOfComponentsInPickerView(*this) : 0;
}

int64_t PickerView::numberOfRowsInComponent(int64_t component) {
    auto source = dataSource();
    return source ? source->pickerViewNumberOfRowsInComponent(*this, component) : 0;
}

ViewPtr PickerView::viewForRowForComponent(int64_t row, int64_t component) {
    auto delegate = this->delegate();
    if (!delegate) return nullptr;
    auto key = std::make_pair(row, component);
    // The view last made for this very row and column, not one from any other row;
    // reloadAllComponents empties the cache.
    auto reused = rowViews_.count(key) ? rowViews_[key] : nullptr;
    auto view = delegate->pickerViewViewForRowForComponentReusingView(*this, row, component, reused);
    if (!view) {
        // Without a delegate view the cached label is retitled. If the cached view is not a label,
        // a new one takes its place.
        auto label = std::dynamic_pointer_cast<Label>(reused);
        if (!label) {
            label = std::make_shared<Label>();
            label->init();
        }
        label->setText(delegate->pickerViewTitleForRowForComponent(*this, row, component));
        view = label;
    }
    rowViews_[key] = view;
    return view;
}

std::optional<std::string> PickerView::titleForRowForComponent(int64_t row, int64_t component) {
    auto delegate = this->delegate();
    if (!delegate) return std::nullopt;
    if (auto title = delegate->pickerViewTitleForRowForComponent(*this, row, component)) return title;
    // This fallback is not a pure query: it may build a view and it stores the result in the row
    // cache.
    auto view = viewForRowForComponent(row, component);
    return view ? view->displayedText() : std::nullopt;
}

void PickerView::selectRowInComponentAnimated(int64_t row, int64_t component, bool animated) {
    selected_[component] = row;
    lastAnimated_ = animated;
}

int64_t PickerView::selectedRowInComponent(int64_t component) const {
    // Columns without an entry have never been selected; row 0 is not assumed.
    auto it = selected_.find(component);
    return it == selected_.end() ? -1 : it->second;
}

void PickerView::userSelectRowInComponent(int64_t row, int64_t component) {
    int64_t rows = numberOfRowsInComponent(component);
    if (rows <= 0) return;
    // With 5 rows, row 9 becomes 4 and row -2 becomes 0. An empty column has returned already, as
    // clamp needs a lower bound no greater than the upper.
    row = std::clamp<int64_t>(row, 0, rows - 1);
    selectRowInComponentAnimated(row, component, true);
    // Holds the picker alive in case the delegate drops the last other reference to it.
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->pickerViewDidSelectRowInComponent(*this, row, component);
}

void DatePicker::setCountDownDuration(double seconds) {
    // NaN or infinity leaves the old duration; NaN would otherwise pass through both floor and
    // clamp.
    if (!std::isfinite(seconds)) return;
    double minutes = std::floor(seconds / 60);
    // 150 s floors to 2 minutes and is stored as 120; 10 s floors to 0, is raised to 1 and stored
    // as 60. The largest value is 1439 minutes, 86340 s.
    duration_ = std::clamp(minutes, 1.0, 23.0 * 60 + 59) * 60;
}

void DatePicker::userSetCountDownDuration(double seconds) {
    setCountDownDuration(seconds);
    sendActionsForControlEvents(ControlEventValueChanged);
}

void DatePicker::platformSetValueForKey(const foundation::Value& value, const std::string& key) {
    if (key == "countDownDuration") {
        // A known key with a value that is not a number is ignored; it does not count as an
        // undefined key.
        if (value.isNumber()) setCountDownDuration(value.doubleValue());
        return;
    }
    if (key == "datePickerMode") {
        if (value.isNumber()) mode_ = DatePickerMode(value.intValue());
        return;
    }
    setValueForUndefinedKey(value, key);
}

void DatePicker::setValueForUndefinedKey(const foundation::Value&, const std::string& key) {
    throw std::invalid_argument("this class is not key value coding-compliant for the key " + key + ".");
}

foundation::Value DatePicker::valueForKey(const std::string& key) const {
    if (key == "countDownDuration") return duration_;
    return Control::valueForKey(key);
}

}  // namespace platform::ui
