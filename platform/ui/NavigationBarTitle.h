#pragma once
// The text attributes a navigation bar draws its title with. Kept beside the bar rather than in
// it, so the bar itself stays as small as the list bars need it.

#include "platform/ui/Bars.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

namespace platform::ui {

struct TitleTextAttributes {
    ColorPtr foregroundColor;
    FontPtr font;
};

// None until set: the bar then draws with the appearance rules.
std::shared_ptr<const TitleTextAttributes> titleTextAttributesOf(const NavigationBar& bar);
void setTitleTextAttributes(NavigationBar& bar, TitleTextAttributes attributes);

}  // namespace platform::ui
