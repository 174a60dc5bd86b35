#pragma once
// The search bar, headless: a text with a placeholder, the bar's two style settings and a weak
// delegate. Becoming first responder begins editing (beginEditing says the same), typeText
// appends and reports the change, tapSearchButton reports the keyboard's search key. Text set
// from code reaches no delegate, as on the phone.
//
// View's first-responder calls are not virtual: the bar's own becomeFirstResponder and
// resignFirstResponder only run when called on a SearchBar (or a class of it), which is how the
// app's code reaches its bars.

#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class SearchBar;

// All optional: the defaults do nothing.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual void searchBarTextDidChange(SearchBar&, const std::optional<std::string>&) {}
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
};

enum class BarStyle : int64_t { Default = 0, Black = 1 };
enum class SearchBarStyle : int64_t { Default = 0, Prominent = 1, Minimal = 2 };

class SearchBar : public View {
    VN_CLASS(SearchBar, View)

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder) { placeholder_ = std::move(placeholder); }
    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style) { barStyle_ = style; }
    SearchBarStyle searchBarStyle() const { return searchBarStyle_; }
    void setSearchBarStyle(SearchBarStyle style) { searchBarStyle_ = style; }

    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    // Weak.
    void setDelegate(const std::shared_ptr<SearchBarDelegate>& delegate) { delegate_ = delegate; }

    bool canBecomeFirstResponder() const override { return true; }
    // Editing begins (and the delegate hears of it) only when the bar was not first responder yet.
    bool becomeFirstResponder();
    bool canResignFirstResponder() const { return !refusesToResign_; }
    // Answers no, and stays first responder, while the bar refuses.
    bool resignFirstResponder();
    bool isEditing() const { return isFirstResponder(); }

    // Driving the bar as a user would.
    bool beginEditing() { return becomeFirstResponder(); }
    void typeText(const std::string& typed);
    void tapSearchButton();
    // A bar that keeps the keyboard whatever it is asked.
    void setRefusesToResignFirstResponder(bool refuses) { refusesToResign_ = refuses; }

    std::optional<std::string> displayedText() const override { return text_; }

private:
    std::optional<std::string> text_;
    std::optional<std::string> placeholder_;
    BarStyle barStyle_ = BarStyle::Default;
    SearchBarStyle searchBarStyle_ = SearchBarStyle::Default;
    std::weak_ptr<SearchBarDelegate> delegate_;
    bool refusesToResign_ = false;
};

}  // namespace platform::ui
