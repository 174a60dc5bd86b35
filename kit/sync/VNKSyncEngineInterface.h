#pragma once
// The sync engine as the app core starts it: a sync run, and the list manager refreshed once the
// launch is over.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/sync/VNKSyncListManager.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

class VNKSyncEngine : public platform::runtime::Object {
    VN_CLASS(VNKSyncEngine, Object)
    virtual void sync() = 0;
    virtual std::shared_ptr<VNKSyncListManager> listManager() = 0;
};
