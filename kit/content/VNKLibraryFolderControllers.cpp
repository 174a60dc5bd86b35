/*
 * Lets a library be browsed folder by folder, and finds out whether a section offers that at all.
 * Opening a folder puts it and the list then shown on two parallel stacks and loads the folder's
 * own list; going back pops both and shows the kept list again. The path and the title follow the
 * top of the folder stack, so the stack has to change before the path is asked for. The info
 * controller reads the section's own listing, looks in it for a directory keyed "folder" and tells
 * its delegate what it found.
 */
#include "kit/content/VNKLibraryFolderControllers.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::ErrorPtr;

namespace {

// Both the one type validLibraryTypes lists and the type pushFolder expects of its argument.
constexpr int64_t kFolderBrowseType = 20;

}  // namespace

VNKLibraryByFolderController::VNKLibraryByFolderController(std::shared_ptr<VNKLibrary> library,
                                                           std::shared_ptr<VNKStorageController> storageController,
                                                           std::shared_ptr<VNKSyncController> syncController)
    : VNKLibraryBrowseController(std::move(library), std::move(storageController), std::move(syncController)) {}

std::shared_ptr<VNKMetadata> VNKLibraryByFolderController::currentFolder() const {
    std::lock_guard lock(folderStackLock_);
    return folderStack_.empty() ? nullptr : folderStack_.back();
}

std::vector<std::shared_ptr<VNKMetadata>> VNKLibraryByFolderController::allFolders() const {
    std::lock_guard lock(folderStackLock_);
    // Copied while the lock is held, so a caller can walk the result while the stack goes on
    // changing.
    return folderStack_;
}

const std::vector<int64_t>& VNKLibraryByFolderController::validLibraryTypes() {
    static const std::vector<int64_t> types{kFolderBrowseType};
    return types;
}

std::string VNKLibraryByFolderController::configurationFileName() const {
    // The suffix keeps this name apart from the base controller's: "x" becomes "x.byfolder".
    return VNKLibraryBrowseController::configurationFileName() + ".byfolder";
}

std::string VNKLibraryByFolderController::pathForCurrentConfiguration() const {
    // An open folder is loaded by its own key. At the root, or for a folder without a key, the
    // section path is used: "/a/3" and "/a/3/" both give "/a/3/folder".
    if (auto folder = currentFolder(); folder && folder->key) return *folder->key;
    // The folder list of the section itself, also in the synced-only mode.
    std::string path = librarySectionPath();
    if (path.empty() || path.back() != '/') path += '/';
    return path + "folder";
}

std::optional<std::string> VNKLibraryByFolderController::contentTitle() const {
    if (auto folder = currentFolder()) return folder->title();
    return VNKLibraryBrowseController::contentTitle();
}

int64_t VNKLibraryByFolderController::contentType() const {
    const int64_t type = VNKLibraryBrowseController::contentType();
    // A type the base already knows wins. Only a zero is worked out from the library's type, and
    // without a library the zero is passed on.
    if (type != 0 || !library()) return type;
    return int64_t(VNKContentTypeForMetadataType(int64_t(library()->type())));
}

void VNKLibraryByFolderController::pushFolder(std::shared_ptr<VNKMetadata> folder) {
    if (!folder) return;
    VNK_ASSERT(int64_t(folder->type()) == kFolderBrowseType, "folder.type == VNKMetadataTypeFolder");
    auto shown = container();
    VNK_ASSERT(shown != nullptr, "self.container");
    // Without a shown list there is nothing to come back to.
    if (!shown) return;
    // A load still under way belongs to the list being left, so it is stopped before the stack
    // changes.
    cancelLoadingContent();
    {
        std::lock_guard lock(folderStackLock_);
        willChangeValueForKey("currentFolder");
        // Both stacks grow under one lock and so keep the same length: entry i here is the list
        // from which folder i was opened. Two folders deep, it holds the root's list and then the
        // first folder's.
        previousContainers_.push_back(shown);
        folderStack_.push_back(std::move(folder));
        didChangeValueForKey("currentFolder");
    }
    // The shown list is kept for the way back: it is detached, not emptied.
    setContainer(nullptr);
    loadContent();
}

void VNKLibraryByFolderController::popFolder() {
    if (allFolders().empty()) {
        VNK_ASSERT(false, "self.allFolders.count > 0");
        return;
    }
    // The delegate hears of a begin, a loaded range and a stop as for a load, although the list
    // comes from memory.
    if (auto d = delegate()) d->contentControllerWillBeginLoadingContent(*this);
    ContainerPtr previous;
    {
        std::lock_guard lock(folderStackLock_);
        willChangeValueForKey("currentFolder");
        folderStack_.pop_back();
        // Needs no empty check of its own: pushFolder fills both stacks together, and this is the
        // one place that shrinks them.
        previous = previousContainers_.back();
        previousContainers_.pop_back();
        didChangeValueForKey("currentFolder");
    }
    // Detach the list now shown so setPathParameters does not empty it, then bring the parent's back.
    setContainer(nullptr);
    // Has to follow the pop, since the path is built from the folder now on top, or from the
    // section once the stack is empty.
    setPathParameters(pathForCurrentConfiguration(), parametersForCurrentConfiguration());
    setContainer(previous);
    // The keys of the folder just left must go before the parent's are added from offset 0, or
    // both lists' keys would be mixed.
    clearKeys();
    if (previous) addKeysFromContainerWithOffset(*previous, 0);
    setLoaded(previous != nullptr);
    // A kept list of 30 children is reported as {0, 30} in section 0; a null one as {0, 0}, with
    // the controller marked as not loaded.
    const uint64_t count = previous ? previous->numberOfChildren() : 0;
    if (auto d = delegate()) {
        d->contentControllerDidLoadContentInSectionRange(*this, 0, {0, count});
        d->contentControllerDidStopLoadingContentWithError(*this, nullptr);
    }
}

void VNKLibraryInfoController::update() {
    auto device = library_ ? library_->device() : nullptr;
    auto descriptor = device ? device->descriptor() : nullptr;
    // For an embedded server the answer is known without a request, so the delegate is told before
    // update returns.
    if (descriptor && descriptor->type() == VNKDeviceType::Embedded) {
        allowsFolderBrowsing_ = false;
        if (auto d = delegate()) d->libraryInfoControllerDidUpdate(*this);
        return;
    }
    auto source = library_ ? library_->contentSource() : nullptr;
    auto path = library_ ? library_->path() : std::nullopt;
    if (!source || !path) {
        VN_LOG_ERROR("Error updating library info for " + (library_ ? library_->description() : std::string("(null)")) + ": (null)");
        return;
    }
    // The request holds the controller weakly: one released in the meantime is not kept alive, and
    // its answer is dropped.
    std::weak_ptr<VNKLibraryInfoController> weakSelf = std::static_pointer_cast<VNKLibraryInfoController>(shared_from_this());
    source->containerWithPathCompletionHandler(
        *path, [weakSelf](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error || !container) {
                VN_LOG_ERROR("Error updating library info for " + (self->library_ ? self->library_->description() : "(null)") + ": " +
                             (error ? error->description() : std::string("(null)")));
                return;
            }
            bool folders = false;
            for (auto& child : container->allChildren()) {
                auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
                if (item && item->isDirectory() && item->key == "folder") folders = true;
            }
            // Written whether or not the directory was found, so a listing without it takes back
            // an earlier true.
            self->allowsFolderBrowsing_ = folders;
            if (auto d = self->delegate()) d->libraryInfoControllerDidUpdate(*self);
        });
}
