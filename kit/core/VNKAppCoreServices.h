#pragma once
// What the app core asks of the managers it wires and starts, each as a narrow role. A container
// definition may yield an object that plays the role itself (fakes do) or a kit object for which
// an adapter is registered here (the account, server and friend managers and the storage
// provider), so the launch never depends on how a manager is built.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/playback/system/VNKRemoteControlEventResponder.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/di/Container.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

using VNKErrorCompletion = std::function<void(platform::ErrorPtr)>;

class VNKAccountManagerDelegate;

class VNKAppAccountManager {
public:
    virtual ~VNKAppAccountManager() = default;
    virtual void setCloud(std::shared_ptr<platform::runtime::Object> cloud) = 0;
    virtual void refreshAccountDataWithCompletionHandler(VNKErrorCompletion completion) = 0;
    virtual void setManagerDelegate(std::weak_ptr<VNKAccountManagerDelegate>) {}
};

class VNKAppServerManager {
public:
    virtual ~VNKAppServerManager() = default;
    virtual void refresh() = 0;
    virtual void setManagerDelegate(std::weak_ptr<VNKDeviceManagerDelegate>) {}
};

class VNKAppFriendManager {
public:
    virtual ~VNKAppFriendManager() = default;
    virtual void updateWithCompletionHandler(VNKErrorCompletion completion) = 0;
};

class VNKAppStorageProvider {
public:
    virtual ~VNKAppStorageProvider() = default;
    virtual void setAccountController(std::shared_ptr<VNKAccountController> accountController) = 0;
};

// The players: the device's own player among them, and the player requests of the web server.
class VNKAppPlayerManager : public VNKWebRequestHandler {
    VN_CLASS(VNKAppPlayerManager, VNKWebRequestHandler)
    virtual std::shared_ptr<platform::runtime::Object> localPlayer() = 0;
    virtual void refresh() = 0;
    // Asked for the web server's port and the discovery headers, like the server manager's.
    std::shared_ptr<VNKDeviceManagerDelegate> managerDelegate() const { return managerDelegate_.lock(); }
    virtual void setManagerDelegate(std::weak_ptr<VNKDeviceManagerDelegate> delegate) { managerDelegate_ = std::move(delegate); }
    // The host of the player this device controls (its connection descriptor's), read under the
    // manager's own lock from any thread; none without an active player.
    virtual std::optional<std::string> activePlayerHost() const { return std::nullopt; }

private:
    std::weak_ptr<VNKDeviceManagerDelegate> managerDelegate_;
};

// The in-process media server and the local web server in front of it.
class VNKAppEmbeddedServerManager {
public:
    virtual ~VNKAppEmbeddedServerManager() = default;
    virtual void start() = 0;
    // The web server's port while it runs, else 0.
    virtual int64_t port() const = 0;
};

// Adapters from kit classes to the roles above.
class VNKAppRoles {
public:
    template <class Role>
    using Adapter = std::function<std::shared_ptr<Role>(const platform::di::Instance&)>;

    template <class Role>
    static void registerAdapter(Adapter<Role> adapter) {
        std::lock_guard g(mutex());
        adapters()[typeid(Role)].push_back(
            [adapter = std::move(adapter)](const platform::di::Instance& i) -> std::shared_ptr<void> { return adapter(i); });
    }

    // The instance in the role: itself when it plays it, else through the first adapter that
    // knows its class; null otherwise.
    template <class Role>
    static std::shared_ptr<Role> as(const platform::di::Instance& instance) {
        if (!instance) return nullptr;
        if (auto role = instance.as<Role>()) return role;
        std::vector<std::function<std::shared_ptr<void>(const platform::di::Instance&)>> candidates;
        {
            std::lock_guard g(mutex());
            candidates = adapters()[typeid(Role)];
        }
        for (const auto& adapt : candidates) {
            if (auto adapted = adapt(instance)) return std::static_pointer_cast<Role>(adapted);
        }
        return nullptr;
    }

    // The adapters of the kit's own managers; idempotent.
    static void registerKitAdapters();

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::type_index, std::vector<std::function<std::shared_ptr<void>(const platform::di::Instance&)>>>& adapters() {
        static std::map<std::type_index, std::vector<std::function<std::shared_ptr<void>(const platform::di::Instance&)>>> table;
        return table;
    }
};
