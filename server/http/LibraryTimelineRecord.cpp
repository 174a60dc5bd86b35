#include "server/http/LibraryTimelineRecord.h"

#include <ctime>
#include <vector>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/StatusHooks.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

void LibraryTimelineEntry::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "sectionID", formatter->formatInt(sectionID));
    writeFieldAttribute(formatter, "itemID", formatter->formatInt(itemID));
    if (parentItemID != -1) writeFieldAttribute(formatter, "parentItemID", formatter->formatInt(parentItemID));
    if (rootItemID != -1) writeFieldAttribute(formatter, "rootItemID", formatter->formatInt(rootItemID));
    writeFieldAttribute(formatter, "type", formatter->formatInt(type));
    writeFieldAttribute(formatter, "title", formatter->formatString(title));
    writeFieldAttribute(formatter, "state", formatter->formatInt(state));
    if (!metadataState.empty() && metadataState != "idle")
        writeFieldAttribute(formatter, "metadataState", formatter->formatString(metadataState));
    if (!mediaState.empty() && mediaState != "idle") writeFieldAttribute(formatter, "mediaState", formatter->formatString(mediaState));
    if (queueSize > 0) writeFieldAttribute(formatter, "queueSize", formatter->formatInt(queueSize));
    writeFieldAttribute(formatter, "updatedAt", formatter->formatLongLong(updatedAt));
}

LibraryTimelineRecord* LibraryTimelineRecord::GetSingleton() {
    static LibraryTimelineRecord* const instance = new LibraryTimelineRecord;
    return instance;
}

LibraryTimelineRecord::LibraryTimelineRecord() {
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kScannerStarted, this);
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kScannerStopped, this);
}

LibraryTimelineRecord::~LibraryTimelineRecord() {
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kScannerStarted, this);
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kScannerStopped, this);
}

void LibraryTimelineRecord::install() { LibraryTimeline::setObserver(&LibraryTimelineRecord::notifyItemChange); }

void LibraryTimelineRecord::notifyItemChange(int sectionId, int itemId, int type, int state, const std::string& metadataState,
                                             const std::string& mediaState, int parentItemID, int rootItemID) {
    LibraryTimelineRecord* timeline = GetSingleton();
    if (state == 0) {
        timeline->addEntry(sectionId, itemId, type, 0, "created", "", -1, -1);
    } else if (state == 9) {
        timeline->addEntry(sectionId, itemId, type, 9, "deleted", "", parentItemID, rootItemID);
    } else {
        timeline->addEntry(sectionId, itemId, type, state, metadataState, mediaState, -1, -1);
    }
}

void LibraryTimelineRecord::notifyItemRefresh(int sectionId, int itemId) {
    LibraryTimelineRecord* timeline = GetSingleton();
    timeline->addEntry(sectionId, itemId, -1, 3, "", "", -1, -1);
    timeline->addEntry(sectionId, itemId, -1, 5, "", "", -1, -1);
}

void LibraryTimelineRecord::addEntry(int sectionId, int itemId, int type, int state, const std::string& metadataState,
                                     const std::string& mediaState, int parentItemID, int rootItemID) {
    std::unique_lock<std::recursive_mutex> lock(lock_);
    auto previousAt = byItem_.find(itemId);
    const LibraryTimelineEntry* previous = previousAt == byItem_.end() ? nullptr : previousAt->second->get();

    auto entry = std::make_shared<LibraryTimelineEntry>();
    entry->sectionID = sectionId;
    entry->itemID = itemId;
    entry->parentItemID = parentItemID;
    entry->rootItemID = rootItemID;
    entry->type = type;
    entry->metadataState = (!metadataState.empty() || !previous) ? metadataState : previous->metadataState;
    entry->mediaState = (!mediaState.empty() || !previous) ? mediaState : previous->mediaState;
    if (state != -1) {
        entry->state = state;
    } else if (previous) {
        entry->state = previous->state == 0 ? 1 : previous->state;
    } else {
        entry->state = 5;
    }
    entry->updatedAt = static_cast<int64_t>(std::time(nullptr));
    entry->queueSize = queueSize_;

    if (previousAt != byItem_.end()) {
        order_.erase(previousAt->second);
        byItem_.erase(previousAt);
    }
    order_.push_back(entry);
    byItem_[itemId] = std::prev(order_.end());
    if (order_.size() > kCapacity) {
        byItem_.erase(order_.front()->itemID);
        order_.pop_front();
    }

    std::vector<LibraryTimelineObserver*> observers(observers_.begin(), observers_.end());
    if (!observers.empty()) {
        Database db;
        if (std::shared_ptr<MetadataItem> item = MetadataItem::find(db, itemId)) entry->title = item->getDisplayTitle(db);
    }

    if (scanning_ && (metadataState == "created" || metadataState == "deleted")) {
        auto& counts = scanCounts_[sectionId];
        (metadataState == "created" ? counts.first : counts.second) += 1;
        logMessage(LOG_LEVEL_DEBUG, "[LibraryTimeline] Scanner activity on section %d: %d added, %d deleted", sectionId, counts.first,
                   counts.second);
    }
    lock.unlock();

    // The host application's hooks (empty in this host).
    if (entry->state == 0)
        notifyItemCreatedHook(sectionId, itemId);
    else if (entry->state == 9)
        notifyItemDeletedHook(sectionId, itemId);
    else if (entry->state == 2)
        notifyItemState2Hook(itemId);
    else if (entry->state == 3)
        notifyItemState3Hook(itemId);
    else if (entry->state == 5)
        notifyItemState5Hook(itemId);
    else
        notifyItemStateHook(itemId);

    for (LibraryTimelineObserver* observer : observers) observer->onLibraryTimelineEntry(entry);
}

void LibraryTimelineRecord::addObserver(LibraryTimelineObserver* observer) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    observers_.insert(observer);
}

void LibraryTimelineRecord::removeObserver(LibraryTimelineObserver* observer) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    observers_.erase(observer);
}

void LibraryTimelineRecord::onScannerStarted() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    scanning_ = true;
    scanCounts_.clear();
}

void LibraryTimelineRecord::onScannerStopped() {
    std::map<int, std::pair<int, int>> counts;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        scanning_ = false;
        counts.swap(scanCounts_);
    }
    // Fired outside the lock: section listeners may well report back into the timeline.
    for (const auto& [section, added] : counts) {
        int mask = (added.first > 0 ? 1 : 0) | (added.second > 0 ? 2 : 0);
        if (mask) ServerEventManager::GetSingleton()->fireLibrarySectionChanged(section, mask);
    }
}

std::list<std::shared_ptr<LibraryTimelineEntry>> LibraryTimelineRecord::entries() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return order_;
}

}  // namespace vorn::server
