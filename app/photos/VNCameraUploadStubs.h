#pragma once
// Least forms of the camera-upload pieces the side menu shows and opens: the status strip of the
// menu's top area and the camera-upload settings flow. Each keeps what it was given, until the
// photo and camera-upload screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

// A tap anywhere on the strip runs the tap handler.
class VNNavigationMenuCameraUploadStatusView : public platform::ui::View {
    VN_CLASS(VNNavigationMenuCameraUploadStatusView, View)
    void init() override;

    const platform::runtime::ObjectPtr& viewModel() const { return viewModel_; }
    void setViewModel(platform::runtime::ObjectPtr viewModel) { viewModel_ = std::move(viewModel); }
    void setTapHandler(std::function<void()> handler) { tapHandler_ = std::move(handler); }
    const std::function<void()>& tapHandler() const { return tapHandler_; }

private:
    platform::runtime::ObjectPtr viewModel_;
    std::function<void()> tapHandler_;
};

class VNCameraUploadNavigationController : public platform::ui::NavigationController {
    VN_CLASS(VNCameraUploadNavigationController, NavigationController)
    VNCameraUploadNavigationController(platform::runtime::ObjectPtr toastNotificationManager, platform::runtime::ObjectPtr viewModel)
        : toastNotificationManager_(std::move(toastNotificationManager)), viewModel_(std::move(viewModel)) {}

    const platform::runtime::ObjectPtr& toastNotificationManager() const { return toastNotificationManager_; }
    const platform::runtime::ObjectPtr& viewModel() const { return viewModel_; }

private:
    platform::runtime::ObjectPtr toastNotificationManager_;
    platform::runtime::ObjectPtr viewModel_;
};
