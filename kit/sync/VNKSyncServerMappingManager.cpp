/*
 * Keeps one entry per server identifier, holding a slot index and a changestamp, and converts row
 * identifiers between a server's own numbering and its slot's block. Lookups read the copy in
 * memory under mutex_. Changes run under changeLock(), edit a copy of the dictionary and hand it
 * through storeMappings to setMappings, which writes the file before it replaces the copy in
 * memory. Giving up a slot overwrites only the index, so an entry can outlive its registration and
 * still carry a changestamp.
 */
#include "kit/sync/VNKSyncServerMappingManager.h"

#include "kit/servers/VNKServer.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <mutex>

using platform::NotFound;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// These keys are part of the stored dictionary: after a rename, entries already on disk would read
// as holding no slot and no changestamp.
const std::string mappingIndexKey = "index";
const std::string mappingChangestampKey = "changestamp";

// Every change reads the whole dictionary, edits it and writes it back: a pass acknowledging its
// page while the run gives another server a slot would otherwise write back a copy lacking the
// other's change, losing a slot or a changestamp. Taken around each such change (it may be taken
// again by an observer of the change on the same thread).
std::recursive_mutex& changeLock() {
    // One lock for the whole process. It is taken before mutex_ and held during the file write,
    // while mutex_ covers only short reads and the swap, so lookups don't wait for the disk.
    static std::recursive_mutex lock;
    return lock;
}

// A missing entry, one that is not a dictionary and an index that is not a number all read as
// holding no slot, so callers need only compare with NotFound.
int64_t indexOfEntry(const Value& entry) {
    auto dictionary = entry.dictionary();
    if (!dictionary) return NotFound;
    auto index = dictionary->objectForKey(mappingIndexKey);
    return index.isNumber() ? index.intValue() : NotFound;
}

}  // namespace

std::shared_ptr<VNKSyncServerMappingManager> VNKSyncServerMappingManager::initWithStorageController(
    std::shared_ptr<VNKStorageController> storageController) {
    return vn::make<VNKSyncServerMappingManager>(std::move(storageController));
}

VNKSyncServerMappingManager::VNKSyncServerMappingManager(std::shared_ptr<VNKStorageController> storageController)
    : storageController_(std::move(storageController)) {
    loadMappings();
}

std::string VNKSyncServerMappingManager::identifierOf(const VNKServer& server) { return server.identifier().value_or(""); }

// A server without a descriptor counts as not embedded, so its identifiers are mapped only once it
// holds a slot.
bool VNKSyncServerMappingManager::isEmbedded(const VNKServer& server) {
    auto descriptor = server.descriptor();
    return descriptor && descriptor->type() == VNKDeviceType::Embedded;
}

// Returns a copy made under the lock, so callers can loop over it or edit it without holding
// mutex_.
Dictionary VNKSyncServerMappingManager::mappings() const {
    std::lock_guard lock(mutex_);
    return mappings_;
}

// Reads the file before taking mutex_. No storage controller or no stored dictionary gives empty
// mappings, and observers are not notified.
void VNKSyncServerMappingManager::loadMappings() {
    auto stored = storageController_ ? storageController_->dictionaryWithName(VNKSyncServerMappingsFileName) : std::nullopt;
    std::lock_guard lock(mutex_);
    mappings_ = stored.value_or(Dictionary());
}

// Without a storage controller the write is skipped and the new mappings live in memory only; the
// result is still true.
bool VNKSyncServerMappingManager::setMappings(Dictionary mappings) {
    std::lock_guard change(changeLock());
    // Stored before it is used: a slot the next start would not know would give its block, and
    // the rows written into it, to whichever server takes that slot then.
    if (storageController_ && !storageController_->writeDictionaryWithName(mappings, VNKSyncServerMappingsFileName)) {
        VN_LOG_ERROR("Could not store the synced server mappings - keeping them as they were");
        return false;
    }
    // Both notifications are sent with mutex_ released: an observer that reads the mappings from
    // here would otherwise lock that non-recursive mutex twice on one thread.
    willChangeValueForKey("mappings");
    {
        std::lock_guard lock(mutex_);
        mappings_ = std::move(mappings);
    }
    didChangeValueForKey("mappings");
    return true;
}

bool VNKSyncServerMappingManager::storeMappings(Dictionary mappings) { return setMappings(std::move(mappings)); }

int64_t VNKSyncServerMappingManager::registerServer(const VNKServer& server) { return registerServerWithIdentifier(identifierOf(server)); }

// Gives out the lowest free slot: with slots 0 and 2 taken the answer is 1. NotFound means that
// all slots are taken or that the change could not be stored.
int64_t VNKSyncServerMappingManager::registerServerWithIdentifier(const std::string& identifier) {
    std::lock_guard change(changeLock());
    auto current = mappings();
    std::vector<bool> taken(VNKSyncServerMappingSlotCount, false);
    for (auto& [key, entry] : current) {
        auto index = indexOfEntry(entry);
        // An entry whose slot was given up claims nothing here, and the range test keeps a stray
        // stored index from reaching outside the vector.
        if (index >= 0 && index < VNKSyncServerMappingSlotCount) taken[size_t(index)] = true;
    }
    for (int64_t i = 0; i < VNKSyncServerMappingSlotCount; ++i) {
        if (taken[size_t(i)]) continue;
        int64_t changestamp = 0;
        // A server that registers again keeps the changestamp of its surviving entry; one without
        // an entry starts at 0.
        if (auto entry = current.objectForKey(identifier).dictionary()) changestamp = entry->objectForKey(mappingChangestampKey).intValue();
        current.setObjectForKey(Dictionary{{mappingChangestampKey, Value(changestamp)}, {mappingIndexKey, Value(i)}}, identifier);
        if (!storeMappings(std::move(current))) return NotFound;
        VN_LOG_INFO("Added synced server mapping for identifier " + identifier + " with index " + std::to_string(i));
        return i;
    }
    VN_LOG_WARNING("Unable to add server mapping for identifier " + identifier + " - no indexes left.");
    return NotFound;
}

void VNKSyncServerMappingManager::unregisterServer(const VNKServer& server) {
    std::lock_guard change(changeLock());
    auto identifier = identifierOf(server);
    // Passing this check also means that the entry is a dictionary, which the dereference below
    // relies on.
    if (!serverWithIdentifierIsRegistered(identifier)) return;
    auto current = mappings();
    Dictionary entry = *current.objectForKey(identifier).dictionary();
    // The entry stays with its changestamp; only the slot becomes free for the next registration.
    entry.setObjectForKey(Value(NotFound), mappingIndexKey);
    current.setObjectForKey(entry, identifier);
    if (!storeMappings(std::move(current))) return;
    VN_LOG_INFO("Removed synced server mapping for " + identifier);
}

bool VNKSyncServerMappingManager::serverIsRegistered(const VNKServer& server) const {
    return serverWithIdentifierIsRegistered(identifierOf(server));
}

bool VNKSyncServerMappingManager::serverWithIdentifierIsRegistered(const std::string& identifier) const {
    return indexForServerWithIdentifier(identifier) != NotFound;
}

// Leaves out entries that remain only for their changestamp.
std::vector<std::string> VNKSyncServerMappingManager::allServerIdentifiers() const {
    std::vector<std::string> identifiers;
    for (auto& [key, entry] : mappings())
        if (indexOfEntry(entry) != NotFound) identifiers.push_back(key);
    return identifiers;
}

// With 15 slots this compares with 14: 14 registered servers leave room for one more, 15 do not.
bool VNKSyncServerMappingManager::isFull() const { return allServerIdentifiers().size() > size_t(VNKSyncServerMappingSlotCount - 1); }

int64_t VNKSyncServerMappingManager::indexForServer(const VNKServer& server) const {
    return indexForServerWithIdentifier(identifierOf(server));
}

// Locks mutex_ itself, so it must not be called with that mutex held.
int64_t VNKSyncServerMappingManager::indexForServerWithIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    return indexOfEntry(mappings_.objectForKey(identifier));
}

std::optional<std::string> VNKSyncServerMappingManager::serverIdentifierForMappedID(int64_t mappedID) const {
    // 805306373 is 3 * 2^28 + 5, so its block is 3 and belongs to slot 2. The embedded server's
    // own identifiers give block 0, which matches no slot. The unsigned shift turns a negative
    // identifier into a huge block that matches none either.
    int64_t block = int64_t(uint64_t(mappedID) >> VNKSyncServerMappingBlockBits);
    for (auto& [key, entry] : mappings()) {
        auto index = indexOfEntry(entry);
        if (index != NotFound && index + 1 == block) return key;
    }
    return std::nullopt;
}

// Needs no slot: an entry whose slot was given up still answers. NotFound means no changestamp is
// recorded, which differs from a recorded 0.
int64_t VNKSyncServerMappingManager::changestampForServer(const VNKServer& server) const {
    std::lock_guard lock(mutex_);
    auto entry = mappings_.objectForKey(identifierOf(server)).dictionary();
    if (!entry) return NotFound;
    auto changestamp = entry->objectForKey(mappingChangestampKey);
    return changestamp.isNumber() ? changestamp.intValue() : NotFound;
}

void VNKSyncServerMappingManager::setChangestampForServer(int64_t changestamp, const VNKServer& server) {
    std::lock_guard change(changeLock());
    auto identifier = identifierOf(server);
    auto current = mappings();
    Dictionary entry;
    // Starting from the existing entry keeps its slot index. A server without an entry gets one
    // with a changestamp alone, which does not count as registered.
    if (auto existing = current.objectForKey(identifier).dictionary()) entry = *existing;
    entry.setObjectForKey(Value(changestamp), mappingChangestampKey);
    current.setObjectForKey(entry, identifier);
    if (!storeMappings(std::move(current))) return;
    VN_LOG_DEBUG("Set changestamp for server " + identifier + " to " + std::to_string(changestamp));
}

int64_t VNKSyncServerMappingManager::mappedIDForOriginalIDServer(int64_t originalID, const VNKServer& server) const {
    if (isEmbedded(server)) return originalID;
    return mappedIDForOriginalIDServerIdentifier(originalID, identifierOf(server));
}

int64_t VNKSyncServerMappingManager::mappedIDForOriginalIDServerIdentifier(int64_t originalID, const std::string& identifier) const {
    auto index = indexForServerWithIdentifier(identifier);
    if (index == NotFound) return NotFound;
    // An identifier outside the block's size would name a row of the next server's block, or one
    // of the device's own: a server's item would be looked up, or written, as another's.
    if (originalID < 0 || originalID >= VNKSyncServerMappingBlockSize) return NotFound;
    // The added 1 skips the embedded server's block: identifier 5 in slot 0 becomes 268435456 + 5
    // = 268435461.
    return originalID + (index + 1) * VNKSyncServerMappingBlockSize;
}

int64_t VNKSyncServerMappingManager::originalIDForMappedIDServer(int64_t mappedID, const VNKServer& server) const {
    if (isEmbedded(server)) return mappedID;
    auto index = indexForServer(server);
    if (index == NotFound) return NotFound;
    int64_t original = mappedID - (index + 1) * VNKSyncServerMappingBlockSize;
    // One unsigned shift checks both ends of the block. For slot 0, 268435461 gives 5 and passes;
    // 536870917 leaves 268435461, which is too large; 5 leaves a negative number, which is huge
    // when read as unsigned.
    return (uint64_t(original) >> VNKSyncServerMappingBlockBits) == 0 ? original : NotFound;
}
