#include "kit/storage/VNKStorageController.h"

#include "kit/storage/VNKKeyValueStore.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

std::shared_ptr<VNKStorageController> VNKStorageController::initWithStorage(
    std::shared_ptr<VNKStorage> storage, VNKStorageScope scope,
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter) {
    return vn::make<VNKStorageController>(std::move(storage), scope, std::move(notificationCenter));
}

std::shared_ptr<VNKStorageController> VNKStorageController::initWithStorageProvider(
    const std::shared_ptr<VNKStorageProvider>& provider, const VNKStorageGroup& group, VNKStorageScope scope,
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter) {
    return initWithStorage(provider ? provider->storageWithGroup(group) : nullptr, scope, std::move(notificationCenter));
}

VNKStorageController::VNKStorageController(std::shared_ptr<VNKStorage> storage, VNKStorageScope scope,
                                           std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter)
    : storage_(std::move(storage)), scope_(scope), notificationCenter_(std::move(notificationCenter)) {}

void VNKStorageController::init() {
    // Data of the primary user and of all users does not change with the account.
    if (scope_ != VNKStorageScopeCurrentUser || !storage_) return;
    auto provider = storage_->storageProvider();
    auto center = provider ? provider->notificationCenter() : nullptr;
    if (!center) return;
    std::weak_ptr<VNKStorageController> weak = std::static_pointer_cast<VNKStorageController>(shared_from_this());
    willUnloadToken_ = center->addObserver(VNKStorageProviderWillUnloadUserData, provider.get(), [weak](const auto&) {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) delegate->storageControllerWillUnloadUserData(*self);
    });
    didLoadToken_ = center->addObserver(VNKStorageProviderDidLoadUserData, provider.get(), [weak](const auto&) {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) delegate->storageControllerDidLoadUserData(*self);
    });
}

std::shared_ptr<VNKStorageController> VNKStorageController::copy() const { return initWithStorage(storage_, scope_, notificationCenter_); }

std::shared_ptr<VNKStorageControllerDelegate> VNKStorageController::delegate() const {
    std::lock_guard g(m_);
    return delegate_.lock();
}

void VNKStorageController::setDelegate(const std::weak_ptr<VNKStorageControllerDelegate>& delegate) {
    std::lock_guard g(m_);
    delegate_ = delegate;
}

Value VNKStorageController::unarchiveObjectWithName(const std::string& name) {
    return storage_ ? storage_->unarchiveObjectWithName(name, scope_) : Value();
}

bool VNKStorageController::archiveObjectWithName(const Value& object, const std::string& name) {
    return storage_ && storage_->archiveObjectWithName(object, name, scope_);
}

std::shared_ptr<VNKKeyedArchiver> VNKStorageController::keyedArchiverWithName(const std::string& name) {
    return storage_ ? storage_->keyedArchiverWithName(name, scope_) : nullptr;
}

std::shared_ptr<VNKKeyedUnarchiver> VNKStorageController::keyedUnarchiverWithName(const std::string& name) {
    return storage_ ? storage_->keyedUnarchiverWithName(name, scope_) : nullptr;
}

std::optional<Dictionary> VNKStorageController::dictionaryWithName(const std::string& name) {
    return storage_ ? storage_->dictionaryWithName(name, scope_) : std::nullopt;
}

std::optional<Data> VNKStorageController::dataWithName(const std::string& name) {
    return storage_ ? storage_->dataWithName(name, scope_) : std::nullopt;
}

bool VNKStorageController::writeDictionaryWithName(const std::optional<Dictionary>& dictionary, const std::string& name) {
    bool written = storage_ && storage_->writeDictionaryWithName(dictionary, name, scope_);
    didFinishWritingWithName(name);
    return written;
}

bool VNKStorageController::writeDataWithName(const std::optional<Data>& data, const std::string& name) {
    bool written = storage_ && storage_->writeDataWithName(data, name, scope_);
    didFinishWritingWithName(name);
    return written;
}

std::optional<std::string> VNKStorageController::pathForFileWithComponents(const std::vector<std::string>& components) {
    return storage_ ? storage_->pathForFileWithComponents(components, scope_) : std::nullopt;
}

std::optional<std::string> VNKStorageController::pathForFileWithName(const std::optional<std::string>& name) {
    return pathForFileWithComponents(name ? std::vector<std::string>{*name} : std::vector<std::string>{});
}

std::optional<Dictionary> VNKStorageController::fileSystemAttributes() {
    return storage_ ? storage_->fileSystemAttributes() : std::nullopt;
}

bool VNKStorageController::excludeFilesFromBackup() { return storage_ && storage_->excludeFilesFromBackup(); }

void VNKStorageController::setExcludeFilesFromBackup(bool exclude) {
    if (storage_) storage_->setExcludeFilesFromBackup(exclude);
}

bool VNKStorageController::supportsFileStorage() const { return storage_ && storage_->supportsFileStorage(); }

bool VNKStorageController::currentUserIsPrimaryUser() const {
    auto provider = storage_ ? storage_->storageProvider() : nullptr;
    return provider && provider->currentUserIsPrimaryUser();
}

std::shared_ptr<VNKKeyValueStore> VNKStorageController::keyValueStoreWithName(const std::string& name) const {
    return VNKKeyValueStore::initWithStorageController(copy(), name);
}

std::string VNKStorageController::pathWithBase(const std::string& base, const std::vector<std::string>& components) {
    std::string path = base;
    for (const auto& component : components) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += component;
    }
    return path;
}

void VNKStorageController::didFinishWritingWithName(const std::string& name) {
    if (notificationCenter_)
        notificationCenter_->post(VNKStorageControllerDidFinishWriting, shared_from_this(), Dictionary{{"name", Value(name)}});
}
