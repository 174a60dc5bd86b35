#pragma once
// The app's one dark palette. Each function hands out one colour object for the whole process
// (made on first use), so callers may compare colours by identity.

#include "platform/ui/Color.h"

#include <vector>

platform::ui::ColorPtr VNColorBackground();
platform::ui::ColorPtr VNColorBackgroundSecondary();
platform::ui::ColorPtr VNColorBackgroundElevated();
platform::ui::ColorPtr VNColorBackgroundHighlighted();
platform::ui::ColorPtr VNColorBorder();
platform::ui::ColorPtr VNColorBorderLight();
platform::ui::ColorPtr VNColorTextDisabled();
platform::ui::ColorPtr VNColorTextSecondary();
platform::ui::ColorPtr VNColorTextBody();
platform::ui::ColorPtr VNColorTextPrimary();
platform::ui::ColorPtr VNColorDestructive();
platform::ui::ColorPtr VNColorContextMenuBackground();
platform::ui::ColorPtr VNColorAccent();
platform::ui::ColorPtr VNColorAccentDark();
platform::ui::ColorPtr VNColorShadow();
platform::ui::ColorPtr VNColorWhite();
platform::ui::ColorPtr VNColorMonogram1();
platform::ui::ColorPtr VNColorMonogram2();
platform::ui::ColorPtr VNColorMonogram3();
platform::ui::ColorPtr VNColorMonogram4();
platform::ui::ColorPtr VNColorMonogram5();
platform::ui::ColorPtr VNColorMonogram6();
platform::ui::ColorPtr VNColorMonogram7();
platform::ui::ColorPtr VNColorMonogram8();
platform::ui::ColorPtr VNColorMonogram9();
platform::ui::ColorPtr VNColorMonogram10();

// The ten monogram colours in order, VNColorMonogram1 first.
std::vector<platform::ui::ColorPtr> VNMonogramColors();
