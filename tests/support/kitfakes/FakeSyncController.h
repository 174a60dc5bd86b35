#pragma once
// A sync controller for kit tests: the synced libraries are a set of library keys, the base path
// maps a key through a table, and the sync notifications are posted when the test says so.

#include "kit/model/VNKLibrary.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/foundation/NotificationCenter.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class FakeSyncController : public VNKSyncController {
public:
    bool hasContentFromLibrary(const VNKLibrary& library) const override { return syncedKeys.count(library.key.value_or("")) != 0; }
    std::string basePathForSyncedLibrary(const VNKLibrary& library) const override {
        auto found = sectionIdentifiers.find(library.key.value_or(""));
        return "/library/sections/" + (found == sectionIdentifiers.end() ? library.key.value_or("") : found->second);
    }
    std::shared_ptr<VNKLocalServer> localServer() const override { return server; }

    static void postSyncDidEnd() { platform::foundation::NotificationCenter::defaultCenter()->post(VNKSyncEngineSyncDidEnd); }
    static void postDidReset() { platform::foundation::NotificationCenter::defaultCenter()->post(VNKSyncEngineDidResetNotification); }

    std::set<std::string> syncedKeys;
    std::map<std::string, std::string> sectionIdentifiers;
    std::shared_ptr<VNKLocalServer> server;
};
