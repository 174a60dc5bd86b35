#pragma once
// Least form of the placeholder screen the main stack shows while a server is found or
// connected and when none can be shown: a text in the middle of the screen, and under it, when
// no server can be shown, the hint that tells the user how to get out of it.

#include "app/shell/capabilities/VNViewController.h"
#include "platform/ui/ViewController.h"

#include <string>

class VNPlaceHolderViewController : public platform::ui::ViewController, public VNViewController {
    VN_CLASS(VNPlaceHolderViewController, ViewController)

    void viewDidLoad() override;
    void showLoadingWithDetailText(const std::string& text);
    void showServersZeroCaseNoActiveServer();
    void showServersZeroCaseWhenOffline();
    // What the screen shows: "loading", "noActiveServer" or "offline", and the text.
    const std::string& mode() const { return mode_; }
    const std::string& detailText() const { return text_; }
    // Empty while loading.
    const std::string& hintText() const { return hint_; }

private:
    void show();
    std::string mode_;
    std::string text_;
    std::string hint_;
    std::shared_ptr<platform::ui::Label> label_;
    std::shared_ptr<platform::ui::Label> hintLabel_;
};
