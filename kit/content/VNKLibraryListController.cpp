/*
 * Holds the libraries of one server source for a screen, refreshes them through the manager and
 * adds newly created ones. A container from a refresh is held as the manager hands it over, while
 * one taken from another list controller is copied. Each change goes to the delegate first and
 * then, if asked for, to the notification center, where controllers with an equal source pick it
 * up. The observers are added in init, so a controller hears of other lists only after that has
 * run. Refreshes may overlap, and an answer older than the one already taken does not change the
 * list.
 */
#include "kit/content/VNKLibraryListController.h"

#include "kit/content/VNKLibraryManager.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// A list made without a manager can load nothing; its callers still wait for an answer.
ErrorPtr noLibraryManagerError() {
    return platform::Error::make("VNKLibraryListController", 2,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value("There is no library manager")}});
}

}  // namespace

VNKLibraryListController::VNKLibraryListController(std::shared_ptr<VNKLibraryManager> libraryManager,
                                                   std::shared_ptr<VNKContentSource> contentSource)
    : libraryManager_(std::move(libraryManager)), contentSource_(std::move(contentSource)) {
    VNK_ASSERT(contentSource_ && contentSource_->type() == VNKContentSourceTypeServer, "contentSource.type == VNKContentSourceTypeServer");
    // The manager holds the last list it took from any server, so it is used here only if its
    // source equals this controller's. A null on either side leaves the controller without a list.
    // An empty shared list is taken over but does not count as loaded.
    auto shared = libraryManager_ ? libraryManager_->librariesContainer() : nullptr;
    auto sharedSource = shared ? shared->contentSource() : nullptr;
    auto sourceObject = std::dynamic_pointer_cast<platform::runtime::Object>(sharedSource);
    auto ownObject = std::dynamic_pointer_cast<platform::runtime::Object>(contentSource_);
    if (sourceObject && ownObject && sourceObject->isEqual(*ownObject)) {
        librariesContainer_ = shared;
        loaded_ = !shared->libraries().empty();
    }
}

void VNKLibraryListController::init() {
    // This cannot move to the constructor: shared_from_this needs an object that a shared_ptr
    // already owns. The capture is weak because a strong one would let the observer keep alive the
    // very controller that holds its token.
    std::weak_ptr<VNKLibraryListController> weakSelf = std::static_pointer_cast<VNKLibraryListController>(shared_from_this());
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    observations_.push_back(
        center->addObserver(VNKLibraryListControllerDidUpdate, nullptr, [weakSelf](const platform::foundation::Notification& notification) {
            if (auto self = weakSelf.lock()) self->otherListDidUpdate(notification);
        }));
    if (!isEmbeddedServer()) return;
    // A sync run changes the embedded server's sections.
    for (const std::string& name : {VNKSyncEngineSyncDidEnd, VNKSyncEngineDidResetNotification}) {
        observations_.push_back(center->addObserver(name, nullptr, [weakSelf](const platform::foundation::Notification&) {
            // With notify false only the delegate hears of the answer. Other lists of the embedded
            // server have the same observers and refresh themselves.
            if (auto self = weakSelf.lock()) self->updateWithCompletionHandlerNotify(nullptr, false);
        }));
    }
}

void VNKLibraryListController::otherListDidUpdate(const platform::foundation::Notification& notification) {
    auto other = std::dynamic_pointer_cast<VNKLibraryListController>(notification.object);
    // A controller's own post comes back to it as well, and is dropped here by comparing
    // addresses.
    if (!other || other.get() == this || !other->contentSource_ || !contentSource_) return;
    auto otherSource = std::dynamic_pointer_cast<platform::runtime::Object>(other->contentSource_);
    auto ownSource = std::dynamic_pointer_cast<platform::runtime::Object>(contentSource_);
    if (!otherSource || !ownSource || !ownSource->isEqual(*otherSource)) return;
    willChangeValueForKey("libraries");
    // A separate container, so a later setChildren on the other controller's list does not reach
    // into this one. If the other has no list, this one loses its own too.
    auto copied =
        other->librariesContainer_ ? std::dynamic_pointer_cast<VNKLibrariesContainer>(other->librariesContainer_->copy()) : nullptr;
    librariesContainer_ = copied;
    // Never goes back to false here: a loaded list that takes over an empty one stays loaded.
    loaded_ = loaded_ || other->isLoaded() || (copied && !copied->libraries().empty());
    // Must not post. Two lists of one source would otherwise answer each other's notices without
    // end.
    didUpdatePostingNotification(false);
    didChangeValueForKey("libraries");
}

std::optional<std::vector<std::shared_ptr<VNKLibrary>>> VNKLibraryListController::libraries() const {
    // No value means that there is no list yet, while an empty vector is a list without libraries.
    // The two lookups below assert on the first and return null for the second.
    if (!librariesContainer_) return std::nullopt;
    return librariesContainer_->libraries();
}

std::shared_ptr<VNKLibrary> VNKLibraryListController::libraryWithUUID(const std::string& uuid) const {
    auto all = libraries();
    VNK_ASSERT(all.has_value(), "Attempt to fetch library from nil container");
    if (!all) return nullptr;
    for (const auto& library : *all)
        if (library->uuid == uuid) return library;
    return nullptr;
}

std::shared_ptr<VNKLibrary> VNKLibraryListController::libraryWithKey(const std::string& key) const {
    auto all = libraries();
    VNK_ASSERT(all.has_value(), "Attempt to fetch library from nil container");
    if (!all) return nullptr;
    for (const auto& library : *all)
        if (library->key == key) return library;
    return nullptr;
}

void VNKLibraryListController::updateWithCompletionHandlerNotify(ErrorCompletion completion, bool notify) {
    if (!libraryManager_) {
        if (completion) completion(noLibraryManagerError());
        return;
    }
    // The changes are opened here and closed in the answer. They must be opened before the manager
    // is called, because it answers a null source at once, before its method returns.
    willChangeValueForKey("libraries");
    willChangeValueForKey("loaded");
    std::weak_ptr<VNKLibraryListController> weakSelf = std::static_pointer_cast<VNKLibraryListController>(shared_from_this());
    // Marks where this refresh stands among the others. Take refresh A started before B: once B's
    // answer has been taken, A's counts as older and leaves the list and the delegate alone,
    // though A's completion still runs with its own error.
    const uint64_t update = updates_.start();
    libraryManager_->refreshLibrariesForContentSource(
        contentSource_,
        [weakSelf, update, completion, notify](const std::shared_ptr<VNKLibrariesContainer>& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Set for a failed answer too: it says that the server was asked and the answer is in,
            // not that there are libraries.
            self->loaded_ = true;
            // A sync run's update and the screen's may be answered out of order: the older answer
            // would show sections the newer one no longer lists, or none.
            if (!self->updates_.isOlder(update)) {
                self->updates_.take(update);
                self->librariesContainer_ = container;
                self->didUpdatePostingNotification(notify);
            }
            if (completion) completion(error);
            self->didChangeValueForKey("loaded");
            self->didChangeValueForKey("libraries");
        });
}

void VNKLibraryListController::createLibrary(const std::string& name, int64_t type, const std::string& agent, const std::string& scanner,
                                             const std::string& language, const std::string& location, bool relative,
                                             CreateCompletion completion) {
    if (!libraryManager_) {
        if (completion) completion(nullptr, noLibraryManagerError());
        return;
    }
    std::weak_ptr<VNKLibraryListController> weakSelf = std::static_pointer_cast<VNKLibraryListController>(shared_from_this());
    libraryManager_->createLibrary(
        name, type, agent, scanner, language, location, relative, contentSource_,
        [weakSelf, completion](const std::shared_ptr<VNKLibrary>& library, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            // A failed creation leaves the list and its observers untouched; only the completion
            // hears of it.
            if (self && library) {
                self->willChangeValueForKey("libraries");
                // A list that has not loaded takes the list that brought the library: a
                // container of its own would know no server, and the library, moved into
                // it, would lose its own (no requests, no path).
                if (!self->librariesContainer_)
                    self->librariesContainer_ = std::dynamic_pointer_cast<VNKLibrariesContainer>(library->parent());
                if (!self->librariesContainer_) self->librariesContainer_ = vn::make<VNKLibrariesContainer>();
                library->setParent(self->librariesContainer_);
                auto children = self->librariesContainer_->allChildren();
                // The manager may have added it already when both hold one container.
                if (std::find(children.begin(), children.end(), library) == children.end()) children.push_back(library);
                // Titles are compared byte by byte, so "Zoo" comes before "art" ('Z' is 0x5A, 'a'
                // is 0x61). A missing title counts as empty and goes to the front, and equal
                // titles keep their order.
                std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
                    auto left = std::dynamic_pointer_cast<VNKLibrary>(a), right = std::dynamic_pointer_cast<VNKLibrary>(b);
                    return (left ? left->title().value_or("") : "") < (right ? right->title().value_or("") : "");
                });
                self->librariesContainer_->setChildren(std::move(children));
                // Posting lets the other lists of this source copy the sorted result without a
                // request of their own.
                self->didUpdatePostingNotification(true);
                self->didChangeValueForKey("libraries");
            }
            if (completion) completion(library, error);
        });
}

std::optional<std::string> VNKLibraryListController::locationForLibraryName(const std::string& name) {
    std::string location;
    // The unsigned type matters: as a signed char, the bytes of a UTF-8 letter such as "é" would
    // be negative, fall below 0x20 and be replaced. "Trips/2020" becomes "Trips_2020", and "é"
    // passes unchanged.
    for (unsigned char c : name) location.push_back(c == '/' || c < 0x20 || c == 0x7f ? '_' : char(c));
    // Tested after the replacement, so "/" has become "_" and is accepted, while ".." has nothing
    // to replace and is refused.
    if (location.empty() || location == "." || location == "..") return std::nullopt;
    return location;
}

void VNKLibraryListController::createPhotoLibraryWithName(const std::string& name, CreateCompletion completion) {
    auto location = locationForLibraryName(name);
    if (!location) {
        if (completion)
            completion(nullptr,
                       platform::Error::make("VNKLibraryListController", 1,
                                             Dictionary{{platform::LocalizedDescriptionKey, Value("This name cannot name a folder")}}));
        return;
    }
    // The name is sent as typed and only the location is the replaced form: a library called
    // "Trips/2020" gets the folder "Trips_2020". The location is a bare folder name, not a full
    // path, hence relative is true.
    createLibrary(name, 13, "com.vornapp.agents.none", "Vorn Photo Scanner", "xn", *location, true, std::move(completion));
}

void VNKLibraryListController::setPhotoAutoTaggingEnabledForLibrary(bool enabled, const std::shared_ptr<VNKLibrary>& library,
                                                                    ErrorCompletion completion) {
    if (!libraryManager_) {
        if (completion) completion(noLibraryManagerError());
        return;
    }
    // The switch is sent as the number 1 or 0, not as a boolean.
    libraryManager_->changePreferencesOfLibrary(Dictionary{{"enableAutoPhotoTags", Value(int64_t(enabled ? 1 : 0))}}, library,
                                                std::move(completion));
}

std::shared_ptr<VNKServer> VNKLibraryListController::server() const { return contentSource_ ? contentSource_->server() : nullptr; }

std::optional<std::string> VNKLibraryListController::deviceIdentifier() const {
    auto s = server();
    return s ? s->identifier() : std::nullopt;
}

bool VNKLibraryListController::isEmbeddedServer() const {
    auto s = server();
    auto descriptor = s ? s->descriptor() : nullptr;
    // A missing server or descriptor counts as not embedded, and init then adds no sync observers.
    return descriptor && descriptor->type() == VNKDeviceType::Embedded;
}

bool VNKLibraryListController::allowsChannelAccess() const {
    auto s = server();
    return contentSource_ && contentSource_->type() == VNKContentSourceTypeServer && s && s->valueForKey("allowsChannelAccess").boolValue();
}

void VNKLibraryListController::didUpdatePostingNotification(bool post) {
    // The delegate comes first, so this controller's screen knows of the change before other lists
    // begin to copy it.
    if (auto d = delegate()) d->libraryListControllerDidUpdate(*this);
    if (post) platform::foundation::NotificationCenter::defaultCenter()->post(VNKLibraryListControllerDidUpdate, shared_from_this());
}
