#pragma once
// The sync engine as the app core starts it: a sync run, and the list manager refreshed once the
// launch is over. Until the engine lands, the container holds the inert placeholders below under
// its keys ("syncEngine", "syncEventManager").

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

class VNKSyncListManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncListManager, Object)
    virtual void refreshWithCompletionHandler(std::function<void(platform::ErrorPtr)> completion) = 0;
};

class VNKSyncEngine : public platform::runtime::Object {
    VN_CLASS(VNKSyncEngine, Object)
    virtual void sync() = 0;
    virtual std::shared_ptr<VNKSyncListManager> listManager() = 0;
};

// Does nothing and answers nothing: no sync runs until the engine exists.
class VNKInertSyncListManager : public VNKSyncListManager {
    VN_CLASS(VNKInertSyncListManager, VNKSyncListManager)
    void refreshWithCompletionHandler(std::function<void(platform::ErrorPtr)>) override {}
};

class VNKInertSyncEngine : public VNKSyncEngine {
    VN_CLASS(VNKInertSyncEngine, VNKSyncEngine)
    void sync() override {}
    std::shared_ptr<VNKSyncListManager> listManager() override { return listManager_; }

private:
    std::shared_ptr<VNKSyncListManager> listManager_ = std::make_shared<VNKInertSyncListManager>();
};

// The sync event manager's place among the web server's handlers; it takes no routes yet.
class VNKInertSyncEventManager : public VNKWebRequestHandler {
    VN_CLASS(VNKInertSyncEventManager, VNKWebRequestHandler)
};
