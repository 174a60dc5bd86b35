#pragma once
// Least forms of the settings screens the side menu opens: the factory hands out a model that
// names its screen, and the screen keeps what it was made with, until the settings screens land
// here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class VNKSyncController;

// The screens the menu asks for by number.
enum class VNSettingsScreen : int64_t { Root = 0, CameraUpload = 5 };

class VNSettingsViewModel : public platform::runtime::Object {
    VN_CLASS(VNSettingsViewModel, Object)
    VNSettingsViewModel(int64_t screen, std::shared_ptr<VNKSyncController> syncController)
        : screen_(screen), syncController_(std::move(syncController)) {}
    int64_t screen() const { return screen_; }
    const std::shared_ptr<VNKSyncController>& syncController() const { return syncController_; }

private:
    int64_t screen_;
    std::shared_ptr<VNKSyncController> syncController_;
};

class VNSettingsViewModelFactory : public platform::runtime::Object, public platform::di::RecordedArguments {
    VN_CLASS(VNSettingsViewModelFactory, Object)
    explicit VNSettingsViewModelFactory(std::vector<platform::di::Instance> arguments)
        : platform::di::RecordedArguments(std::move(arguments)) {}
    std::shared_ptr<VNSettingsViewModel> settingsViewModelForScreen(int64_t screen,
                                                                    std::shared_ptr<VNKSyncController> syncController = nullptr) const {
        return std::make_shared<VNSettingsViewModel>(screen, std::move(syncController));
    }
};

VN_RECORDING_STUB(VNSettingsViewControllerProvider, platform::runtime::Object)

class VNSettingsViewController : public platform::ui::ViewController {
    VN_CLASS(VNSettingsViewController, ViewController)
    VNSettingsViewController(std::shared_ptr<VNSettingsViewModel> viewModel,
                             std::shared_ptr<VNSettingsViewControllerProvider> settingsViewControllerProvider)
        : viewModel_(std::move(viewModel)), settingsViewControllerProvider_(std::move(settingsViewControllerProvider)) {}
    const std::shared_ptr<VNSettingsViewModel>& viewModel() const { return viewModel_; }
    const std::shared_ptr<VNSettingsViewControllerProvider>& settingsViewControllerProvider() const {
        return settingsViewControllerProvider_;
    }

private:
    std::shared_ptr<VNSettingsViewModel> viewModel_;
    std::shared_ptr<VNSettingsViewControllerProvider> settingsViewControllerProvider_;
};
