#pragma once
// The process-wide keeper of each server content source's library sections: loads them, keeps
// them per source for look-ups by key or UUID, refreshes them when a server becomes reachable,
// creates libraries and changes a library's preferences. Used on the main thread.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class VNKLibrary;
class VNKLibrariesContainer;

class VNKLibraryManager : public platform::runtime::Object {
    VN_CLASS(VNKLibraryManager, Object)

    using LibraryMap = std::map<std::string, std::shared_ptr<VNKLibrary>>;
    using RefreshCompletion = std::function<void(const std::shared_ptr<VNKLibrariesContainer>& container, const platform::ErrorPtr& error)>;
    using CreateCompletion = std::function<void(const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr& error)>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;

    VNKLibraryManager();
    virtual ~VNKLibraryManager() = default;

    // Refreshes the libraries of every server the manager reports reachable (state 3). The
    // manager is the sender of "VNKDeviceManagerDidUpdateDevice".
    virtual void setServerManager(std::shared_ptr<platform::runtime::Object> serverManager);
    std::shared_ptr<platform::runtime::Object> serverManager() const { return serverManager_; }

    std::shared_ptr<VNKLibrariesContainer> librariesContainer() const { return librariesContainer_; }
    const std::map<std::string, LibraryMap>& librariesByContentSourceID() const { return librariesByContentSourceID_; }

    void refreshLibrariesForContentSource(const std::shared_ptr<VNKContentSource>& contentSource, RefreshCompletion completion);
    std::shared_ptr<VNKLibrary> libraryWithUUIDFromContentSource(const std::string& uuid, const VNKContentSource& contentSource) const;
    std::shared_ptr<VNKLibrary> libraryWithKeyFromContentSource(const std::string& key, const VNKContentSource& contentSource) const;
    static LibraryMap librariesByKeyDictionaryFromContainer(const std::shared_ptr<VNKLibrariesContainer>& container);

    void createLibrary(const std::string& name, int64_t type, const std::string& agent, const std::string& scanner,
                       const std::string& language, const std::string& location, bool relative,
                       const std::shared_ptr<VNKContentSource>& contentSource, CreateCompletion completion);
    // PUT "/library/sections/<key>/prefs" with the preferences in the query.
    void changePreferencesOfLibrary(const platform::foundation::Dictionary& preferences, const std::shared_ptr<VNKLibrary>& library,
                                    ErrorCompletion completion);

private:
    std::shared_ptr<platform::runtime::Object> serverManager_;
    platform::foundation::NotificationToken serverManagerNotificationObserver_;
    std::shared_ptr<VNKLibrariesContainer> librariesContainer_;
    std::map<std::string, LibraryMap> librariesByContentSourceID_;
    std::map<std::string, VNKAnswerOrder> refreshes_;  // per content source
};
