#pragma once
// The rest of a library screen: browsing a section by its folders on disk (a stack of opened
// folders; going back shows the parent's list again from memory) and the facts about a section
// the screen needs before it offers layouts.

#include "kit/content/VNKLibraryBrowseController.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;

class VNKLibraryByFolderController : public VNKLibraryBrowseController {
    VN_CLASS(VNKLibraryByFolderController, VNKLibraryBrowseController)

    VNKLibraryByFolderController(std::shared_ptr<VNKLibrary> library, std::shared_ptr<VNKStorageController> storageController,
                                 std::shared_ptr<VNKSyncController> syncController);

    // Null at the section's root. Both are safe to read from any thread.
    std::shared_ptr<VNKMetadata> currentFolder() const;
    std::vector<std::shared_ptr<VNKMetadata>> allFolders() const;

    // Expects the shown list to be loaded (the folder is one of its items); before that it does
    // nothing.
    void pushFolder(std::shared_ptr<VNKMetadata> folder);
    // Shows the parent's list again without a request; at the root it does nothing.
    void popFolder();

    std::string pathForCurrentConfiguration() const override;
    std::optional<std::string> contentTitle() const override;
    int64_t contentType() const override;
    bool shouldLoadFiltersAndSorts() const override { return false; }
    bool filtersAndSortsLoaded() const override { return true; }
    static const std::vector<int64_t>& validLibraryTypes();
    std::string configurationFileName() const override;

private:
    // Recursive: observers of "currentFolder" are told under it and may read the folder.
    mutable std::recursive_mutex folderStackLock_;
    std::vector<std::shared_ptr<VNKMetadata>> folderStack_;
    std::vector<ContainerPtr> previousContainers_;
};

class VNKLibraryInfoController;

class VNKLibraryInfoControllerDelegate {
public:
    virtual ~VNKLibraryInfoControllerDelegate() = default;
    virtual void libraryInfoControllerDidUpdate(VNKLibraryInfoController&) {}
};

class VNKLibraryInfoController : public platform::runtime::Object {
    VN_CLASS(VNKLibraryInfoController, Object)

    explicit VNKLibraryInfoController(std::shared_ptr<VNKLibrary> library) : library_(std::move(library)) {}

    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    std::shared_ptr<VNKLibraryInfoControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKLibraryInfoControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool allowsFolderBrowsing() const { return allowsFolderBrowsing_; }

    // Asks again each time; a failed request leaves the answer as it was and tells nobody.
    void update();

private:
    std::shared_ptr<VNKLibrary> library_;
    std::weak_ptr<VNKLibraryInfoControllerDelegate> delegate_;
    bool allowsFolderBrowsing_ = false;
};
