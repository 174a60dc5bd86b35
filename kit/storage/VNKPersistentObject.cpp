#include "kit/storage/VNKPersistentObject.h"

#include "kit/storage/VNKKeyedArchiver.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::Value;

VNKPersistentObject::VNKPersistentObject(std::shared_ptr<VNKStorageController> storageController, std::optional<std::string> objectName)
    : storageController_(std::move(storageController)), objectName_(objectName.value_or("")) {}

void VNKPersistentObject::init() {
    if (storageController_) storageController_->setDelegate(std::static_pointer_cast<VNKPersistentObject>(shared_from_this()));
    cachedPersistentKeys_ = persistentKeys();
    if (objectName_.empty()) objectName_ = className();
    configureSchedulerProperties();
    observeEnteringBackground();
    loadPersistentObjectData();
}

void VNKPersistentObject::setDefaultValuesForPersistentKeys() {
    for (const auto& key : cachedPersistentKeys_) setValueForKey(Value(), key);
}

bool VNKPersistentObject::respondsToSaveGetterForKey(const std::string&) const { return false; }

void VNKPersistentObject::loadPersistentObjectData() {
    VNK_ASSERT_MAIN_THREAD();
    setDefaultValuesForPersistentKeys();
    auto unarchiver = storageController_ ? storageController_->keyedUnarchiverWithName(objectName_) : nullptr;
    if (!unarchiver) return;
    for (const auto& key : cachedPersistentKeys_) {
        Value value = unarchiver->decodeObjectForKey(key);
        if (!value.isNil()) setValueForKey(value, key);
    }
    unarchiver->finishDecoding();
}

std::shared_ptr<VNKKeyedArchiver> VNKPersistentObject::archiverWithCurrentValues() {
    auto archiver = (ignoreSaveEvents() || !storageController_) ? nullptr : storageController_->keyedArchiverWithName(objectName_);
    if (!archiver) return nullptr;
    // The values of this moment; the archiver has already fixed whose entry it writes.
    for (const auto& key : cachedPersistentKeys_)
        archiver->encodeObjectForKey(respondsToSaveGetterForKey(key) ? valueForKey("_" + key) : valueForKey(key), key);
    // Values can be objects their owner keeps changing on its own queue: they become bytes here,
    // where this save was asked for, and only the bytes go to the save queue (which reports a
    // failure to archive again when it writes).
    archiver->archiveFields();
    return archiver;
}

void VNKPersistentObject::saveWithCompletionHandler(std::function<void()> completionHandler) {
    auto archiver = archiverWithCurrentValues();
    if (!archiver) {
        if (completionHandler) completionHandler();
        return;
    }
    auto finish = [archiver, completionHandler = std::move(completionHandler), main = mainThreadScheduler()] {
        archiver->finishEncoding();
        if (!completionHandler) return;
        if (main) return main->scheduleAsync(completionHandler);
        completionHandler();
    };
    // Without schedulers (no assistant could be made, already reported) the entry is still written.
    if (auto scheduler = saveScheduler_) return scheduler->scheduleAsync(std::move(finish));
    finish();
}

void VNKPersistentObject::storageControllerWillUnloadUserData(VNKStorageController&) {
    save();
    setIgnoreSaveEvents(true);
}

void VNKPersistentObject::storageControllerDidLoadUserData(VNKStorageController&) {
    // A user who comes back soon may still have the last save made on leaving waiting on the save
    // queue: read before it is written, the entry gives an older list (or none), and the next save
    // writes that over the user's own. The save queue never waits for this thread.
    if (auto scheduler = saveScheduler_) scheduler->scheduleSync([] {});
    // Saves come from other queues too: until the new user's values are all in place a save would
    // write the defaults and the previous user's leftovers over the entry being loaded.
    loadPersistentObjectData();
    setIgnoreSaveEvents(false);
}

void VNKPersistentObject::observeEnteringBackground() {
    std::weak_ptr<VNKPersistentObject> weak = std::static_pointer_cast<VNKPersistentObject>(shared_from_this());
    observeNotificationWithBlock(platform::foundation::ApplicationDidEnterBackgroundNotification, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        using platform::foundation::BackgroundTasks;
        // Shared by the expiration handler and the completion: whichever comes first ends the task.
        auto task =
            std::make_shared<std::atomic<platform::foundation::BackgroundTaskIdentifier>>(platform::foundation::BackgroundTaskInvalid);
        task->store(BackgroundTasks::beginBackgroundTask(
            [task] { BackgroundTasks::endBackgroundTask(task->exchange(platform::foundation::BackgroundTaskInvalid)); }));
        self->saveWithCompletionHandler([task] {
            auto identifier = task->exchange(platform::foundation::BackgroundTaskInvalid);
            if (identifier != platform::foundation::BackgroundTaskInvalid) BackgroundTasks::endBackgroundTask(identifier);
        });
    });
    // An app closed while in front never enters the background, and the process ends once it has
    // heard it terminates: the entry is written before the notification returns, behind the saves
    // already on the save queue so that none of them overwrites it afterwards.
    observeNotificationWithBlock(platform::foundation::ApplicationWillTerminateNotification, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->prepareForTermination();
        auto archiver = self->archiverWithCurrentValues();
        if (!archiver) return;
        if (auto scheduler = self->saveScheduler_) return scheduler->checkedScheduleSync([archiver] { archiver->finishEncoding(); });
        archiver->finishEncoding();
    });
}
