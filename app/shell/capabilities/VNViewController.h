#pragma once
// The capabilities every screen controller adopts, with what a screen that does not implement one
// gets. The navigation controller asks for the data when it pushes a screen (load), the root
// controller whenever a screen is about to show again (update), containers and observers when
// the data must be fetched anew (reload).

class VNViewController {
public:
    virtual ~VNViewController() = default;

    virtual void loadViewControllerData() {}
    virtual void updateViewControllerData() {}
    virtual void reloadViewControllerData() {}
};
