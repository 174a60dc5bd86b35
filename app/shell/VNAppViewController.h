#pragma once
// The window's root controller. It holds what the app assembly hands it (the root view
// controller, the shared presenters, the first-run collaborators); the mini player, the first
// run and the content stack come with their own screens.

#include "platform/di/Container.h"
#include "platform/ui/ViewController.h"

#include <vector>

class VNAppViewController : public platform::ui::ViewController {
    VN_CLASS(VNAppViewController, ViewController)

    explicit VNAppViewController(std::vector<platform::di::Instance> collaborators) : collaborators_(std::move(collaborators)) {}
    // In initializer order: root view controller, camera-upload controller provider, player action
    // centre, context-menu, list-options and metadata presenters, theme music player, sync
    // controller provider, first-run storage, toast manager, first-run view-model and coordinator
    // providers.
    const std::vector<platform::di::Instance>& collaborators() const { return collaborators_; }

private:
    std::vector<platform::di::Instance> collaborators_;
};
