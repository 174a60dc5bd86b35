#pragma once
// The view tree as text a person or a test reads, and as JSON {"windows":[...]}. Each node shows
// its class, its frame in window coordinates, its accessibility identifier, its text (labels,
// button titles, text fields), hidden and alpha, the controller class where a controller's view
// starts, and its children. The text form leaves out what has its default value:
//
//   Window (0,0,375,667)
//     View (0,0,375,667) controller=VNMyScreen
//       Label (20,40,100,20) id=my.title text="Hello"
//       Button (20,80,60,30) id=my.play text="Play" hidden alpha=0.5
//
// Numbers print as integers when whole, else with up to two decimals.

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

std::string dumpViewTreeText(const std::vector<std::shared_ptr<Window>>& windows);
std::string dumpViewTreeJSON(const std::vector<std::shared_ptr<Window>>& windows);
// One subtree, the view at the given depth.
std::string dumpViewText(const View& view, int depth = 0);
// Every window on screen.
std::string dumpViewTreeText();
std::string dumpViewTreeJSON();

}  // namespace platform::ui
