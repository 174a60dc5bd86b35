#pragma once
// The sync engine as the app core starts it: a sync run, and the list manager refreshed once the
// launch is over. The sync list manager and the offline event manager have not landed: the inert
// placeholders below stand in for them (the event manager under the key "syncEventManager").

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

// Refreshes nothing: the device's sync list is not read yet.
class VNKInertSyncListManager : public VNKSyncListManager {
    VN_CLASS(VNKInertSyncListManager, VNKSyncListManager)
    void refreshWithCompletionHandler(std::function<void(platform::ErrorPtr)>) override {}
};

// The sync event manager's place among the web server's handlers; it takes no routes yet.
class VNKInertSyncEventManager : public VNKWebRequestHandler {
    VN_CLASS(VNKInertSyncEventManager, VNKWebRequestHandler)
};
