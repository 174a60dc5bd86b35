#pragma once
// The libraries of one server content source as a screen shows them. Every list controller of
// the same source stays in step with the others through "VNKLibraryListControllerDidUpdate";
// the embedded server's list also refreshes after every sync run and sync reset.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKLibrary;
class VNKLibrariesContainer;
class VNKLibraryManager;
class VNKServer;

inline const std::string VNKLibraryListControllerDidUpdate = "VNKLibraryListControllerDidUpdate";

class VNKLibraryListController;
class VNKLibraryListControllerDelegate {
public:
    virtual ~VNKLibraryListControllerDelegate() = default;
    virtual void libraryListControllerDidUpdate(VNKLibraryListController&) {}
};

class VNKLibraryListController : public platform::runtime::Object {
    VN_CLASS(VNKLibraryListController, Object)

    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;
    using CreateCompletion = std::function<void(const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr& error)>;

    VNKLibraryListController(std::shared_ptr<VNKLibraryManager> libraryManager, std::shared_ptr<VNKContentSource> contentSource);
    void init() override;

    std::shared_ptr<VNKLibraryListControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKLibraryListControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKLibraryManager>& libraryManager() const { return libraryManager_; }
    std::shared_ptr<VNKLibrariesContainer> librariesContainer() const { return librariesContainer_; }
    bool isLoaded() const { return loaded_; }

    std::optional<std::vector<std::shared_ptr<VNKLibrary>>> libraries() const;
    std::shared_ptr<VNKLibrary> libraryWithUUID(const std::string& uuid) const;
    std::shared_ptr<VNKLibrary> libraryWithKey(const std::string& key) const;

    void updateWithCompletionHandler(ErrorCompletion completion) { updateWithCompletionHandlerNotify(std::move(completion), true); }
    void updateWithCompletionHandlerNotify(ErrorCompletion completion, bool notify);
    void createLibrary(const std::string& name, int64_t type, const std::string& agent, const std::string& scanner,
                       const std::string& language, const std::string& location, bool relative, CreateCompletion completion);
    // A photo library named as typed. Its folder comes from the name with "/" and control
    // characters replaced; "." and ".." (and names that are nothing else) are refused.
    void createPhotoLibraryWithName(const std::string& name, CreateCompletion completion);
    // The folder name a typed library name gives; nothing when the name cannot be one.
    static std::optional<std::string> locationForLibraryName(const std::string& name);
    void setPhotoAutoTaggingEnabledForLibrary(bool enabled, const std::shared_ptr<VNKLibrary>& library, ErrorCompletion completion);

    std::shared_ptr<VNKServer> server() const;
    std::optional<std::string> deviceIdentifier() const;
    bool isEmbeddedServer() const;
    bool allowsChannelAccess() const;
    void didUpdatePostingNotification(bool post);

private:
    void otherListDidUpdate(const platform::foundation::Notification& notification);

    std::weak_ptr<VNKLibraryListControllerDelegate> delegate_;
    std::shared_ptr<VNKLibraryManager> libraryManager_;
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKLibrariesContainer> librariesContainer_;
    bool loaded_ = false;
    VNKAnswerOrder updates_;
    std::vector<platform::foundation::NotificationToken> observations_;
};
