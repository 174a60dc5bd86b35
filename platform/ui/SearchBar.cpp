/*
 * Changes the bar's own state first and tells the delegate afterwards, so a callback that reads
 * the bar already sees the new focus or text.
 */
#include "platform/ui/SearchBar.h"

namespace platform::ui {

bool SearchBar::becomeFirstResponder() {
    // Read before the base call, after which a bar that was already editing could not be told from
    // one that just began.
    bool wasEditing = isFirstResponder();
    if (!View::becomeFirstResponder()) return false;
    if (wasEditing) return true;
    // The delegate may let go of the bar's last owner.
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->searchBarTextDidBeginEditing(*this);
    return true;
}

bool SearchBar::resignFirstResponder() {
    if (!canResignFirstResponder()) return false;
    return View::resignFirstResponder();
}

void SearchBar::typeText(const std::string& typed) {
    text_ = text_.value_or("") + typed;
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->searchBarTextDidChange(*this, text_);
}

void SearchBar::tapSearchButton() {
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->searchBarSearchButtonClicked(*this);
}

}  // namespace platform::ui
