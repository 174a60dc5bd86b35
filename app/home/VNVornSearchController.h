#pragma once
// The input side of search: the app's search bar, the controller that turns the bar's editing
// into the begin of search, each change of text and the end of search for the screen that owns
// it, and the header row that puts the bar beside a filter button and a cancel button.

#include "platform/base/Object.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNSymbolButton;
class VNVornButton;

// Always black and minimal.
class VNVornSearchBar : public platform::ui::SearchBar {
    VN_CLASS(VNVornSearchBar, SearchBar)

    void init() override;
    const std::optional<std::string>& placeholderText() const { return placeholder(); }
    void setPlaceholderText(const std::optional<std::string>& text) { setPlaceholder(text); }
};

class VNVornSearchController;

// What the owning screen hears; every call is optional.
class VNVornSearchControllerDelegate {
public:
    virtual ~VNVornSearchControllerDelegate() = default;
    virtual void searchControllerTextDidChange(VNVornSearchController&, const std::optional<std::string>&) {}
    virtual void searchControllerWillBeginSearch(VNVornSearchController&) {}
    virtual void searchControllerWillEndSearch(VNVornSearchController&) {}
};

// Search is active from the moment the bar starts editing until the owner ends it; the
// keyboard's search key only hides the keyboard.
class VNVornSearchController : public platform::runtime::Object, public platform::ui::SearchBarDelegate {
    VN_CLASS(VNVornSearchController, Object)

    explicit VNVornSearchController(std::shared_ptr<VNVornSearchBar> searchBar) : searchBar_(std::move(searchBar)) {}
    // Becomes the bar's delegate.
    void init() override;
    static std::shared_ptr<VNVornSearchController> initWithSearchBar(const std::shared_ptr<VNVornSearchBar>& searchBar);

    const std::shared_ptr<VNVornSearchBar>& searchBar() const { return searchBar_; }
    // Keeps the bar only: the caller makes the controller its delegate when it should be.
    void setSearchBar(const std::shared_ptr<VNVornSearchBar>& searchBar) { searchBar_ = searchBar; }
    std::shared_ptr<VNVornSearchControllerDelegate> delegate() const { return delegate_.lock(); }
    // Weak.
    void setDelegate(const std::shared_ptr<VNVornSearchControllerDelegate>& delegate) { delegate_ = delegate; }

    bool isActive() const { return active_; }
    // Yes: the bar takes the keyboard, then the delegate hears that search begins. No: the bar
    // gives it up, then the delegate hears that search ends - unless the search key is being
    // handled. The current value again changes nothing.
    void setActive(bool active);
    bool suspendDidEndNotifications() const { return suspendDidEndNotifications_; }
    void setSuspendDidEndNotifications(bool suspend) { suspendDidEndNotifications_ = suspend; }

    void searchBarTextDidBeginEditing(platform::ui::SearchBar& searchBar) override;
    void searchBarTextDidChange(platform::ui::SearchBar& searchBar, const std::optional<std::string>& text) override;
    // Hides the keyboard; search and its results stay.
    void searchBarSearchButtonClicked(platform::ui::SearchBar& searchBar) override;

private:
    std::shared_ptr<VNVornSearchBar> searchBar_;
    std::weak_ptr<VNVornSearchControllerDelegate> delegate_;
    bool active_ = false;
    bool suspendDidEndNotifications_ = false;
};

// The bar, a fixed-width filter box and a cancel button in a row. The buttons start hidden, so a
// new row shows the bar alone across its whole width; hidden buttons give their width back to
// the bar. The row's first-responder answers are the bar's.
class VNVornSearchBarHeaderView : public platform::ui::View {
    VN_CLASS(VNVornSearchBarHeaderView, View)

    using Action = std::function<void()>;

    explicit VNVornSearchBarHeaderView(std::shared_ptr<VNVornSearchBar> searchBar);
    void init() override;
    static std::shared_ptr<VNVornSearchBarHeaderView> initWithSearchBar(const std::shared_ptr<VNVornSearchBar>& searchBar);

    // 44 points on iPad, 34 on iPhone.
    static double filterButtonWidth();

    const std::shared_ptr<VNVornSearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<platform::ui::StackView>& stackView() const { return stackView_; }
    const platform::ui::ViewPtr& filterButtonContainerView() const { return filterButtonContainerView_; }
    const std::shared_ptr<VNSymbolButton>& filterButton() const { return filterButton_; }
    const std::shared_ptr<VNVornButton>& cancelButton() const { return cancelButton_; }

    const Action& filterAction() const { return filterAction_; }
    void setFilterAction(Action action) { filterAction_ = std::move(action); }
    const Action& cancelAction() const { return cancelAction_; }
    void setCancelAction(Action action) { cancelAction_ = std::move(action); }

    // Animated: the buttons fade in while the bar shrinks.
    void showButtonsAnimated(bool animated);
    // Animated: the buttons go at once while the bar grows back.
    void hideButtonsAnimated(bool animated);
    void setButtonsVisibleAnimated(bool visible, bool animated);

    // What the filter and cancel buttons do: the keyboard goes, then the owner's action runs
    // (cancel empties the bar first).
    void filter();
    void cancel();

    bool isFirstResponder() const;
    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder();
    bool canResignFirstResponder() const;
    // No, and the row keeps its state, when the bar refuses.
    bool resignFirstResponder();

    // The stack fills the row: the filter box at its fixed width, the cancel button at its
    // natural width, the bar in the rest.
    void layoutSubviews() override;

private:
    void configureStackView();
    void configureSearchBar();
    void configureFilterButton();
    void configureCancelButton();

    std::shared_ptr<VNVornSearchBar> searchBar_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    platform::ui::ViewPtr filterButtonContainerView_;
    std::shared_ptr<platform::ui::LayoutConstraint> filterButtonWidthConstraint_;
    std::shared_ptr<VNSymbolButton> filterButton_;
    std::shared_ptr<VNVornButton> cancelButton_;
    Action filterAction_;
    Action cancelAction_;
};
