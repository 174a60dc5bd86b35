/*
 * Derives dotted accessibility identifiers from titles attached to views: setting a title rebuilds
 * the identifier of the view and of each titled view below it.
 */
#include "app/ui-kit/VNAccessibility.h"

using platform::ui::View;

namespace {
// The key is this variable's address, not its value; the getter's unchecked cast relies on a
// std::string being stored under it.
const char kTitleKey = 0;
}

std::optional<std::string> vn_accessibilityTitle(const View& view) {
    auto title = std::static_pointer_cast<std::string>(view.associatedValue(&kTitleKey));
    if (!title) return std::nullopt;
    return *title;
}

void setVn_accessibilityTitle(View& view, std::optional<std::string> title) {
    view.setAssociatedValue(&kTitleKey, title ? std::make_shared<std::string>(std::move(*title)) : nullptr);
    invalidateAccessibilityIdentifier(view);
}

std::optional<std::string> vn_closestAccessibilityIdentifier(const View& view) {
    for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
        if (!ancestor->accessibilityIdentifier().empty()) return ancestor->accessibilityIdentifier();
    }
    return std::nullopt;
}

void generateAccessibilityIdentifier(View& view) {
    auto title = vn_accessibilityTitle(view);
    if (!title) return;
    auto closest = vn_closestAccessibilityIdentifier(view);
    // Under an untitled view inside one identified "settings", title "save" gives "settings.save".
    view.setAccessibilityIdentifier(closest ? *closest + "." + *title : *title);
}

void invalidateAccessibilityIdentifier(View& view) {
    // Parent before subviews: they read its new identifier as their prefix.
    generateAccessibilityIdentifier(view);
    for (const auto& subview : view.subviews()) invalidateAccessibilityIdentifier(*subview);
}
