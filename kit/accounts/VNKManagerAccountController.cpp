#include "kit/accounts/VNKManagerAccountController.h"

#include "kit/network/VNKHTTPResponseSerializer.h"

std::shared_ptr<VNKManagerAccountController> VNKManagerAccountController::create(std::shared_ptr<VNKSignedInAccountManager> manager) {
    auto controller = std::make_shared<VNKManagerAccountController>(std::move(manager));
    controller->observe();
    return controller;
}

void VNKManagerAccountController::observe() {
    using Forward = void (*)(VNKAccountControllerDelegate&, VNKAccountController&, const platform::foundation::Notification&);
    const std::pair<std::string, Forward> forwards[] = {
        {VNKAccountManagerDidFailToSignIn,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const platform::foundation::Notification& n) {
             auto box = n.userInfo.objectForKey("error").objectAs<VNKErrorBox>();
             d.accountControllerDidFailToSignInWithError(c, box ? box->error : nullptr);
         }},
        {VNKAccountManagerDidChangeAccount,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerDidChangeAccount(c); }},
        {VNKAccountManagerDidUpdateAccountNotification,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerDidUpdateAccount(c); }},
        {VNKAccountManagerDidSignIn,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerDidSignIn(c); }},
        {VNKAccountManagerDidSignOut,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerDidSignOut(c); }},
        {VNKAccountManagerWillChangeAccount,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerWillChangeAccount(c); }},
        {VNKAccountManagerWillSignIn,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerWillSignIn(c); }},
        {VNKAccountManagerWillSignOut,
         [](VNKAccountControllerDelegate& d, VNKAccountController& c, const auto&) { d.accountControllerWillSignOut(c); }},
    };
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKManagerAccountController> weak = std::static_pointer_cast<VNKManagerAccountController>(shared_from_this());
    for (const auto& [name, forward] : forwards) {
        observations_.push_back(center->addObserver(name, manager_.get(), [weak, forward](const platform::foundation::Notification& n) {
            auto self = weak.lock();
            auto delegate = self ? self->delegate() : nullptr;
            if (delegate) forward(*delegate, *self, n);
        }));
    }
}
