#pragma once
// Windows: the roots of view trees that are on screen. The key window holds the app's root
// controller; appearance callbacks reach the controllers whose views a window shows.

#include "platform/ui/View.h"

#include <memory>
#include <vector>

namespace platform::ui {

class Window : public View {
    VN_CLASS(Window, View)

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // The root's view fills the window, below any other subview; the old root's view leaves.
    void setRootViewController(const std::shared_ptr<ViewController>& controller);

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    // Takes the window off screen (it stops being key).
    void close();

    static std::shared_ptr<Window> keyWindow();
    // The windows on screen, in the order they were shown.
    static std::vector<std::shared_ptr<Window>> windows();

private:
    std::shared_ptr<ViewController> root_;
};

}  // namespace platform::ui
