#pragma once
// An account manager and controller for kit tests: the account is a plain field, every
// assignment is announced on the default notification centre, and the controller forwards the
// will/did-change announcements to its delegate as the real one does.

#include "kit/servers/VNKAccountManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"

#include <memory>
#include <mutex>

class FakeAccountManager : public VNKAccountManager {
public:
    VN_CLASS(FakeAccountManager, VNKAccountManager)
    // Read by the sync engine's queues while a test signs in on the main thread.
    std::shared_ptr<VNKAccount> account() const override {
        std::lock_guard lock(accountLock_);
        return account_;
    }
    int64_t primaryUserID() const override { return primaryUser; }
    void setAccount(std::shared_ptr<VNKAccount> account) override {
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        auto self = shared_from_this();
        center->post(VNKAccountManagerWillChangeAccount, self);
        {
            std::lock_guard lock(accountLock_);
            account_ = std::move(account);
        }
        center->post(VNKAccountManagerDidChangeAccount, self);
    }

    int64_t primaryUser = 1;

private:
    mutable std::mutex accountLock_;
    std::shared_ptr<VNKAccount> account_;
};

class FakeAccountController : public VNKAccountController {
public:
    VN_CLASS(FakeAccountController, VNKAccountController)
    explicit FakeAccountController(std::shared_ptr<VNKAccountManager> manager) : manager_(std::move(manager)) {}
    void init() override {
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        std::weak_ptr<FakeAccountController> weak = std::static_pointer_cast<FakeAccountController>(shared_from_this());
        willChange_ = center->addObserver(VNKAccountManagerWillChangeAccount, manager_.get(), [weak](const auto&) {
            if (auto self = weak.lock(); self && self->delegate()) self->delegate()->accountControllerWillChangeAccount(*self);
        });
        didChange_ = center->addObserver(VNKAccountManagerDidChangeAccount, manager_.get(), [weak](const auto&) {
            if (auto self = weak.lock(); self && self->delegate()) self->delegate()->accountControllerDidChangeAccount(*self);
        });
    }
    std::shared_ptr<VNKAccount> account() const override { return manager_ ? manager_->account() : nullptr; }
    std::shared_ptr<VNKAccountManager> accountManager() const override { return manager_; }

private:
    std::shared_ptr<VNKAccountManager> manager_;
    platform::foundation::NotificationToken willChange_, didChange_;
};
