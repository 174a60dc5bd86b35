#pragma once
// Base of kit managers that keep a list of their properties in one storage entry (a field archive
// named after the object). The values are loaded when the object is made and after each account
// change, and saved when the app enters the background or the subclass asks. A main-thread object:
// its archive is filled on the caller's thread and written on its own serial save scheduler.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/storage/VNKStorageController.h"

#include <atomic>
#include <functional>

class VNKPersistentObject : public platform::runtime::Object,
                            public NSNotificationCenterParticipant,
                            public VNKSchedulingParticipant,
                            public VNKStorageControllerDelegate {
    VN_CLASS(VNKPersistentObject, Object)

    // Made through vn::make; init() loads the stored values, so they are there when make returns.
    // No object name: the class name. No controller: nothing is ever saved or loaded.
    VNKPersistentObject(std::shared_ptr<VNKStorageController> storageController, std::optional<std::string> objectName = std::nullopt);
    void init() override;

    // The persisted property names, read once by init(). Their values travel through
    // valueForKey / setValueForKey; a class whose scalar properties are persisted sets them to 0
    // when given nil.
    virtual std::vector<std::string> persistentKeys() const { return {}; }
    // Every persisted property set to nil.
    virtual void setDefaultValuesForPersistentKeys();
    // True when valueForKey("_" + key) answers what to save for the key (the plain key is still
    // what is stored and loaded).
    virtual bool respondsToSaveGetterForKey(const std::string& key) const;

    void loadPersistentObjectData();
    void save() { saveWithCompletionHandler(nullptr); }
    // The handler runs on the main thread once the entry is written, or at once (on the caller's
    // thread) when nothing is saved.
    void saveWithCompletionHandler(std::function<void()> completionHandler);

    bool ignoreSaveEvents() const { return ignoreSaveEvents_.load(); }
    void setIgnoreSaveEvents(bool ignore) { ignoreSaveEvents_.store(ignore); }
    const std::vector<std::string>& cachedPersistentKeys() const { return cachedPersistentKeys_; }
    std::shared_ptr<VNKSerialScheduler> saveScheduler() const { return schedulerProperty(saveScheduler_, "saveScheduler"); }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::string& objectName() const { return objectName_; }

    std::optional<std::string> objectNameForSchedulers() const override { return objectName_; }
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("saveScheduler", saveScheduler_); }

    void storageControllerWillUnloadUserData(VNKStorageController&) override;
    void storageControllerDidLoadUserData(VNKStorageController&) override;

protected:
    // Runs when the app terminates, right before the entry is written for the last time: a
    // subclass brings the values it persists up to date here.
    virtual void prepareForTermination() {}

private:
    void observeEnteringBackground();
    // The archiver of this object's entry holding the values of this moment; nothing while saves
    // are ignored or without a storage controller.
    std::shared_ptr<VNKKeyedArchiver> archiverWithCurrentValues();

    const std::shared_ptr<VNKStorageController> storageController_;
    std::string objectName_;
    std::vector<std::string> cachedPersistentKeys_;
    std::shared_ptr<VNKSerialScheduler> saveScheduler_;
    std::atomic<bool> ignoreSaveEvents_{false};
};
