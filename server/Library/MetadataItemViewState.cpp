// Play progress, played, unplayed and skipped states of an account, kept per item guid.
#include <algorithm>
#include <ctime>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataItemView.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

namespace {

constexpr int kSectionChangedViewState = 4;
constexpr int kSectionChangedSkip = 16;

bool isViewedLeafType(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 15; }

time_t viewStateSeconds(const std::tm& time) {
    std::tm copy = time;
    copy.tm_isdst = -1;
    return mktime(&copy);
}

std::shared_ptr<MetadataItem> findParentOf(Database& db, const MetadataItem& item) {
    return item.parent_id != -1 ? MetadataItem::find(db, item.parent_id) : nullptr;
}

// Called under the transaction lock of a save of the account's state: an unmatch saved since the
// item was read has given it another guid, and the state belongs under that one.
void takeCurrentGuid(Database& db, MetadataItem& item) {
    if (auto current = MetadataItem::find(db, item.id)) item.guid = current->guid;
}

// State is kept by guid, so every item without one would share a single row of the account: a
// play of one would show them all as watched.
bool keepsState(const std::shared_ptr<MetadataItem>& item) { return item && !item->guid.empty(); }

}  // namespace

std::shared_ptr<MetadataItem> MetadataItem::recordProgress(Database& db, int id, int offsetMs, int accountID, int64_t time) {
    // A save rewrites the whole row, so the row is read under the same transaction lock: a
    // rating or a play that another request saves in between would be undone otherwise. The
    // item too: an unmatch saved in between gives it the guid its progress belongs under.
    std::shared_ptr<MetadataItem> item;
    std::tm when{};
    bool recorded = false;
    DATABASE_TRANSACTION_BEGIN(db)
    item = find(db, id);
    bool keeps = item && !item->guid.empty();
    if (keeps && item->library_section_id == -1) {
        // Trailers and the like of those relation types keep no progress.
        const int relation = MetadataRelation::relationTypeOf(db, item->id);
        keeps = relation != 1 && relation != 4;
    }
    if (keeps) {
        bool created = false;
        auto setting = MetadataItemSetting::findOrCreate(db, accountID, item->guid, &created);
        bool superseded = false;
        if (time == -1) {
            when = currentLocalTime();
        } else {
            // A device whose clock runs ahead stamps a viewing that has not happened yet:
            // stored so, it would outrank every report made until then.
            const time_t seconds = std::min(static_cast<time_t>(time), std::time(nullptr));
            localtime_r(&seconds, &when);
            // The row's save time is no measure of a replayed report: replaying the first of
            // several made offline saves it now, and the later ones would all seem older. The
            // viewing it stored says how recent it is; without one (never viewed, or unplayed)
            // the last change does.
            const std::tm& lastChange = setting->last_viewed_at.tm_year > 0 ? setting->last_viewed_at : setting->updated_at;
            superseded = !created && seconds < viewStateSeconds(lastChange);
        }
        if (!superseded) {
            setting->view_offset = offsetMs;
            setting->last_viewed_at = when;
            setting->save(db);
            recorded = true;
        }
    }
    DATABASE_TRANSACTION_END()
    if (!recorded) return item;
    logMessage(LOG_LEVEL_DEBUG, "Play progress on %d '%s' - got played %d ms by account %d!", item->id, item->loggableTitle().c_str(),
               offsetMs, accountID);

    // Containers sort "recently watched" by their own setting, so they follow their leaves.
    std::shared_ptr<MetadataItem> ancestor = findParentOf(db, *item);
    for (int level = 0; ancestor && level < 2; ++level) {
        if (keepsState(ancestor)) {
            DATABASE_TRANSACTION_BEGIN(db)
            auto ancestorSetting = MetadataItemSetting::findOrCreate(db, accountID, ancestor->guid);
            // A replayed report is older than another child's viewing since: the container was
            // last viewed then, not at the replay's time.
            const std::tm& last = ancestorSetting->last_viewed_at;
            if (last.tm_year <= 0 || viewStateSeconds(last) <= viewStateSeconds(when)) {
                ancestorSetting->last_viewed_at = when;
                ancestorSetting->save(db);
            }
            DATABASE_TRANSACTION_END()
        }
        ancestor = findParentOf(db, *ancestor);
    }
    return item;
}

std::shared_ptr<MetadataItem> MetadataItem::markPlayed(Database& db, int id, int accountID) {
    std::shared_ptr<MetadataItem> item = find(db, id);
    if (!item) return item;
    item->setViewStatus(db, accountID, true);
    logMessage(LOG_LEVEL_DEBUG, "Library item %d '%s' got played by account %d!", id, item->loggableTitle().c_str(), accountID);
    return item;
}

std::shared_ptr<MetadataItem> MetadataItem::markPlayed(Database& db, int id, int accountID, int64_t time) {
    if (time == -1) return markPlayed(db, id, accountID);
    // A replayed play was made when the device says, not now: stamped now, it would outrank a
    // position of a later viewing replayed after it, by this device or another of the account.
    // A viewing stored since then stays the last one, with its position to resume from.
    long long viewedAt = std::min(static_cast<long long>(time), static_cast<long long>(std::time(nullptr)));
    int laterOffset = 0;
    bool leaf = false;
    if (auto item = find(db, id); keepsState(item) && isViewedLeafType(item->metadata_type)) {
        leaf = true;
        auto setting = MetadataItemSetting::find(db, accountID, item->guid);
        if (setting && setting->last_viewed_at.tm_year > 0 && localSecondsSinceEpoch(setting->last_viewed_at) > time) {
            viewedAt = std::max(viewedAt, localSecondsSinceEpoch(setting->last_viewed_at));
            laterOffset = setting->view_offset > 0 ? setting->view_offset : 0;
        }
    }
    std::shared_ptr<MetadataItem> item = markPlayed(db, id, accountID);
    if (item && leaf && !item->guid.empty()) {
        DATABASE_TRANSACTION_BEGIN(db)
        auto setting = MetadataItemSetting::findOrCreate(db, accountID, item->guid);
        if (laterOffset > 0) setting->view_offset = laterOffset;
        const time_t seconds = static_cast<time_t>(viewedAt);
        localtime_r(&seconds, &setting->last_viewed_at);
        setting->save(db);
        DATABASE_TRANSACTION_END()
    }
    return item;
}

void MetadataItem::setViewStatus(Database& db, int accountID, bool topLevel) {
    // The item and everything under it in one transaction: an unplay of the same show at this
    // moment comes before or after the whole of it, never between two of its episodes. The
    // cache is cleared once more after the commit, for a count read again in between.
    DATABASE_TRANSACTION_BEGIN(db)
    if (isViewedLeafType(metadata_type)) {
        // The parents too are read under the lock of the saves, for their guids.
        DATABASE_TRANSACTION_BEGIN(db)
        takeCurrentGuid(db, *this);
        std::shared_ptr<MetadataItem> parentItem = findParentOf(db, *this);
        std::shared_ptr<MetadataItem> grandparentItem = parentItem ? findParentOf(db, *parentItem) : nullptr;
        if (guid.empty()) {
            logMessage(LOG_LEVEL_WARN, "Could not set view status on item %d because it did not have a GUID", id);
        } else {
            MetadataItemView view;
            view.account_id = accountID;
            view.guid = guid;
            view.metadata_type = metadata_type;
            view.library_section_id = library_section_id;
            view.title = title;
            view.index = index;
            view.thumb_url = user_thumb_url;
            if (parentItem) {
                view.parent_index = parentItem->index;
                view.parent_title = parentItem->title;
            }
            if (grandparentItem) view.grandparent_title = grandparentItem->title;
            view.save(db);
            const std::tm now = currentLocalTime();
            auto setting = MetadataItemSetting::findOrCreate(db, accountID, guid);
            setting->view_offset = 0;
            setting->view_count += 1;
            setting->last_viewed_at = now;
            setting->save(db);
            if (topLevel) {
                for (const auto& ancestor : {parentItem, grandparentItem}) {
                    if (!keepsState(ancestor)) continue;
                    auto ancestorSetting = MetadataItemSetting::findOrCreate(db, accountID, ancestor->guid);
                    ancestorSetting->last_viewed_at = now;
                    ancestorSetting->view_count += 1;
                    ancestorSetting->save(db);
                }
            }
        }
        DATABASE_TRANSACTION_END()
    }
    for (const auto& child : findChildRows(db)) child->setViewStatus(db, accountID, false);
    DATABASE_TRANSACTION_END()
    if (topLevel) ServerEventManager::GetSingleton()->fireLibrarySectionChanged(library_section_id, kSectionChangedViewState);
    LeafCountCache::instance()->clear();
}

std::shared_ptr<MetadataItem> MetadataItem::markUnplayed(Database& db, int id, int accountID) {
    std::shared_ptr<MetadataItem> item = find(db, id);
    if (!item) return item;
    item->clearViewStatus(db, accountID, true);
    logMessage(LOG_LEVEL_DEBUG, "Library item %d '%s' got unplayed by account %d!", id, item->loggableTitle().c_str(), accountID);
    return item;
}

void MetadataItem::clearViewStatus(Database& db, int accountID, bool topLevel) {
    // The item and everything under it in one transaction, as a play is (see there).
    DATABASE_TRANSACTION_BEGIN(db)
    takeCurrentGuid(db, *this);
    if (!guid.empty()) {
        auto setting = MetadataItemSetting::findOrCreate(db, accountID, guid);
        setting->view_offset = 0;
        setting->view_count = 0;
        setting->last_viewed_at = zeroTime();
        setting->save(db);
    }
    for (const auto& child : findChildRows(db)) child->clearViewStatus(db, accountID, false);
    DATABASE_TRANSACTION_END()
    if (topLevel) ServerEventManager::GetSingleton()->fireLibrarySectionChanged(library_section_id, kSectionChangedViewState);
    LeafCountCache::instance()->clear();
}

std::shared_ptr<MetadataItem> MetadataItem::markSkipped(Database& db, int id, int accountID) {
    std::shared_ptr<MetadataItem> item = find(db, id);
    if (!item) return item;
    item->recordSkip(db, accountID, true);
    logMessage(LOG_LEVEL_DEBUG, "Library item %d '%s' got skipped for account ID %d.", id, item->loggableTitle().c_str(), accountID);
    return item;
}

void MetadataItem::recordSkip(Database& db, int accountID, bool topLevel) {
    const std::tm now = currentLocalTime();
    // Counted under the transaction lock from the row as it is, or two skips reported at once
    // would count one.
    DATABASE_TRANSACTION_BEGIN(db)
    takeCurrentGuid(db, *this);
    if (!guid.empty()) {
        auto setting = MetadataItemSetting::findOrCreate(db, accountID, guid);
        setting->skip_count += 1;
        setting->last_skipped_at = now;
        setting->save(db);
    }
    std::shared_ptr<MetadataItem> ancestor = findParentOf(db, *this);
    for (int level = 0; ancestor && level < 2; ++level) {
        if (keepsState(ancestor)) {
            auto ancestorSetting = MetadataItemSetting::findOrCreate(db, accountID, ancestor->guid);
            ancestorSetting->skip_count += 1;
            ancestorSetting->last_skipped_at = now;
            ancestorSetting->save(db);
        }
        ancestor = findParentOf(db, *ancestor);
    }
    DATABASE_TRANSACTION_END()
    if (topLevel) ServerEventManager::GetSingleton()->fireLibrarySectionChanged(library_section_id, kSectionChangedSkip);
}

}  // namespace vorn::server
