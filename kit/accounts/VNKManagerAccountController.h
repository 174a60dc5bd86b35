#pragma once
// One holder's view of the account manager: the account, the active home member and the cloud,
// read through at each call, and the manager's announcements turned into calls on the holder's
// delegate. Every holder gets its own controller; all share the one manager.

#include "kit/accounts/VNKSignedInAccountManager.h"

#include <vector>

class VNKManagerAccountController : public VNKAccountController {
public:
    VN_CLASS(VNKManagerAccountController, VNKAccountController)
    static std::shared_ptr<VNKManagerAccountController> create(std::shared_ptr<VNKSignedInAccountManager> manager);
    explicit VNKManagerAccountController(std::shared_ptr<VNKSignedInAccountManager> manager) : manager_(std::move(manager)) {}

    std::shared_ptr<VNKAccount> account() const override { return manager_->account(); }
    std::shared_ptr<VNKAccountManager> accountManager() const override { return manager_; }
    const std::shared_ptr<VNKSignedInAccountManager>& signedInAccountManager() const { return manager_; }
    std::shared_ptr<VNKUser> activeHomeUser() const { return manager_->activeHomeUser(); }
    std::shared_ptr<VNKCloudDevice> cloud() const { return manager_->cloud(); }

private:
    void observe();

    const std::shared_ptr<VNKSignedInAccountManager> manager_;
    std::vector<platform::foundation::NotificationToken> observations_;
};
