#include "kit/core/VNKAppCoreServices.h"

#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/provider/VNKStorageFactory.h"

namespace {

class SignedInAccountManagerRole : public VNKAppAccountManager {
public:
    explicit SignedInAccountManagerRole(std::shared_ptr<VNKSignedInAccountManager> manager) : manager_(std::move(manager)) {}
    void setCloud(std::shared_ptr<platform::runtime::Object> cloud) override {
        manager_->setCloud(std::dynamic_pointer_cast<VNKCloudDevice>(cloud));
    }
    void refreshAccountDataWithCompletionHandler(VNKErrorCompletion completion) override {
        manager_->refreshAccountData([completion = std::move(completion)](const platform::ErrorPtr& error) {
            if (completion) completion(error);
        });
    }
    void setManagerDelegate(std::weak_ptr<VNKAccountManagerDelegate> delegate) override { manager_->setDelegate(std::move(delegate)); }

private:
    std::shared_ptr<VNKSignedInAccountManager> manager_;
};

class ServerManagerRole : public VNKAppServerManager {
public:
    explicit ServerManagerRole(std::shared_ptr<VNKServerManager> manager) : manager_(std::move(manager)) {}
    void refresh() override { manager_->refresh(); }
    void setManagerDelegate(std::weak_ptr<VNKDeviceManagerDelegate> delegate) override { manager_->setDelegate(std::move(delegate)); }

private:
    std::shared_ptr<VNKServerManager> manager_;
};

class FriendManagerRole : public VNKAppFriendManager {
public:
    explicit FriendManagerRole(std::shared_ptr<VNKFriendManager> manager) : manager_(std::move(manager)) {}
    void updateWithCompletionHandler(VNKErrorCompletion completion) override {
        manager_->updateWithCompletionHandler([completion = std::move(completion)](const platform::ErrorPtr& error) {
            if (completion) completion(error);
        });
    }

private:
    std::shared_ptr<VNKFriendManager> manager_;
};

class StorageFactoryRole : public VNKAppStorageProvider {
public:
    explicit StorageFactoryRole(std::shared_ptr<VNKStorageFactory> factory) : factory_(std::move(factory)) {}
    void setAccountController(std::shared_ptr<VNKAccountController> accountController) override {
        factory_->setAccountController(std::move(accountController));
    }

private:
    std::shared_ptr<VNKStorageFactory> factory_;
};

// The player manager in the app core's terms; its routes go to the web server as its own.
class PlayerManagerRole : public VNKAppPlayerManager {
public:
    explicit PlayerManagerRole(std::shared_ptr<VNKPlayerManager> m) : m_(std::move(m)) {}
    std::shared_ptr<platform::runtime::Object> localPlayer() override { return m_->localPlayer(); }
    void refresh() override { m_->refresh(); }
    void setManagerDelegate(std::weak_ptr<VNKDeviceManagerDelegate> delegate) override {
        m_->setDelegate(delegate);
        VNKAppPlayerManager::setManagerDelegate(std::move(delegate));
    }
    std::optional<std::string> activePlayerHost() const override {
        auto device = m_->activeDevice();
        if (!device || device == m_->localDevice()) return std::nullopt;
        auto connection = device->activeConnection();
        return connection && connection->descriptor() ? connection->descriptor()->host() : std::nullopt;
    }
    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override {
        m_->configureRequestHandlerWithServer(server);
    }

private:
    std::shared_ptr<VNKPlayerManager> m_;
};

class EmbeddedServerManagerRole : public VNKAppEmbeddedServerManager {
public:
    explicit EmbeddedServerManagerRole(std::shared_ptr<VNKEmbeddedServerManager> manager) : manager_(std::move(manager)) {}
    void start() override { manager_->start(); }
    int64_t port() const override { return manager_->port(); }

private:
    std::shared_ptr<VNKEmbeddedServerManager> manager_;
};

}  // namespace

void VNKAppRoles::registerKitAdapters() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerAdapter<VNKAppAccountManager>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppAccountManager> {
            auto m = i.as<VNKSignedInAccountManager>();
            return m ? std::make_shared<SignedInAccountManagerRole>(m) : nullptr;
        });
        registerAdapter<VNKAppServerManager>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppServerManager> {
            auto m = i.as<VNKServerManager>();
            return m ? std::make_shared<ServerManagerRole>(m) : nullptr;
        });
        registerAdapter<VNKAppFriendManager>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppFriendManager> {
            auto m = i.as<VNKFriendManager>();
            return m ? std::make_shared<FriendManagerRole>(m) : nullptr;
        });
        registerAdapter<VNKAppEmbeddedServerManager>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppEmbeddedServerManager> {
            auto m = i.as<VNKEmbeddedServerManager>();
            return m ? std::make_shared<EmbeddedServerManagerRole>(m) : nullptr;
        });
        registerAdapter<VNKAppPlayerManager>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppPlayerManager> {
            auto m = i.as<VNKPlayerManager>();
            return m ? std::make_shared<PlayerManagerRole>(m) : nullptr;
        });
        registerAdapter<VNKWebRequestHandler>([](const platform::di::Instance& i) -> std::shared_ptr<VNKWebRequestHandler> {
            auto m = i.as<VNKPlayerManager>();
            return m ? m->webRequestHandler() : nullptr;
        });
        registerAdapter<VNKAppStorageProvider>([](const platform::di::Instance& i) -> std::shared_ptr<VNKAppStorageProvider> {
            auto f = i.as<VNKStorageFactory>();
            return f ? std::make_shared<StorageFactoryRole>(f) : nullptr;
        });
    });
}
