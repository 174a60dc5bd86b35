#pragma once
// What the system does for the app outside its own screens: the in-app browser, handing a URL
// to whatever app the system picks, and actions sent to whoever is first responder. Headless,
// URLs handed out are recorded.

#include "platform/ui/Color.h"
#include "platform/ui/ViewController.h"

#include <string>
#include <vector>

namespace platform::ui {

// The in-app browser: a screen that shows one web page.
class SafariViewController : public ViewController {
    VN_CLASS(SafariViewController, ViewController)
    explicit SafariViewController(std::string url) : url_(std::move(url)) {}
    const std::string& url() const { return url_; }
    ColorPtr preferredControlTintColor;

private:
    std::string url_;
};

// The application's openURL: the system opens the URL elsewhere.
bool openURLExternally(const std::string& url);
std::vector<std::string> externallyOpenedURLs();
void clearExternallyOpenedURLs();

// A target-less action goes to the first responder (the process's one, or none).
enum class ResponderAction { ResignFirstResponder };
// Answers whether some responder took the action.
bool sendActionToFirstResponder(ResponderAction action);

}  // namespace platform::ui
