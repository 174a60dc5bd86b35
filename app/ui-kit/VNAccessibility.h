#pragma once
// Views are named by short titles ("alert", "close", "player.controls.top"); a view's
// accessibility identifier is its title behind the identifier of its nearest identified
// ancestor, joined by a dot. Identifiers are recomputed only when a title is set on the view or
// above it, so a view moved elsewhere keeps its old path until then. Main thread only.

#include "platform/ui/View.h"

#include <optional>
#include <string>

std::optional<std::string> vn_accessibilityTitle(const platform::ui::View& view);
// Stores the title, then invalidates the identifiers of the view and its subtree. An absent title
// leaves the identifiers as they are.
void setVn_accessibilityTitle(platform::ui::View& view, std::optional<std::string> title);
// The identifier of the nearest ancestor that has one, whoever set it.
std::optional<std::string> vn_closestAccessibilityIdentifier(const platform::ui::View& view);
void generateAccessibilityIdentifier(platform::ui::View& view);
void invalidateAccessibilityIdentifier(platform::ui::View& view);

// What a view model names its view with.
class VNAccessibilityViewModel {
public:
    virtual ~VNAccessibilityViewModel() = default;
    virtual std::optional<std::string> accessibilityTitle() const = 0;
};
