// Lookups, deletion and guid migration of the per-account item settings.
#include <algorithm>
#include <ctime>

#include "server/Library/ModelConversions.h"
#include "server/Library/ModelSettings.h"
#include "server/runtime/Log.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Built once, on the first call, and reused by both lookups, which append their own from and where
// clauses.
const std::string& settingSelect() {
    static const std::string sql = "select " + aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns);
    return sql;
}

// Dates are local calendar times; an unset one is never later than a set one.
std::time_t settingSeconds(const std::tm& value) {
    // tm_year counts from 1900, so a zeroed date gives 0 here and never reaches mktime, which
    // would turn it into some moment around 1900.
    if (value.tm_year <= 0) return 0;
    std::tm copy = value;
    // With -1, mktime works out itself whether daylight saving applied on that date. It also
    // normalizes its argument, hence the copy.
    copy.tm_isdst = -1;
    return std::mktime(&copy);
}

}  // namespace

// Returns null when the account has no row for the guid. The values are bound in the order of the
// question marks: account first, then guid.
std::shared_ptr<MetadataItemSetting> MetadataItemSetting::find(Database& db, int accountId, const std::string& guid) {
    auto setting = std::make_shared<MetadataItemSetting>();
    Binds binds;
    binds.add(accountId).add(guid);
    const std::string sql = settingSelect() + " from metadata_item_settings where account_id=? and guid=?";
    return fetchOne(db, sql, binds, *setting, readMetadataItemSetting) ? setting : nullptr;
}

// A guid can have a row for each of several accounts, so this yields a list where find yields one
// row.
void MetadataItemSetting::findByGuid(Database& db, const std::string& guid, std::vector<std::shared_ptr<MetadataItemSetting>>& out) {
    MetadataItemSetting prototype;
    Binds binds;
    binds.add(guid);
    fetchAllWithTiming(db, settingSelect() + " from metadata_item_settings where guid=?", binds, out, prototype, readMetadataItemSetting);
}

void MetadataItemSetting::destroy(Database& db, int id) { db.session() << "delete from metadata_item_settings where id=?", soci::use(id); }

// Each account holding the old guid is handled by itself: its row is renamed when the account has
// none under the new guid, and otherwise merged into that one and deleted.
void MetadataItemSetting::migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid) {
    logMessage(LOG_LEVEL_DEBUG, "Migrating metadata settings from %s -> %s", oldGuid.c_str(), newGuid.c_str());
    if (oldGuid == newGuid) return;
    std::vector<std::shared_ptr<MetadataItemSetting>> settings;
    findByGuid(db, oldGuid, settings);
    for (const auto& old : settings) {
        auto target = find(db, old->account_id, newGuid);
        if (!target) {
            logMessage(LOG_LEVEL_DEBUG, " -> Simply giving existing setting new GUID.");
            old->guid = newGuid;
            old->save(db);
            continue;
        }
        logMessage(LOG_LEVEL_DEBUG, " -> Merging over old setting into new one with metadata setting ID %d", target->id);
        target->rating = std::max(target->rating, old->rating);
        target->view_offset = std::max(target->view_offset, old->view_offset);
        // Negative counts are taken as 0 before adding, so -1 and 3 give 3, not 2.
        target->view_count = std::max(0, target->view_count) + std::max(0, old->view_count);
        target->skip_count = std::max(0, target->skip_count) + std::max(0, old->skip_count);
        // The date moves only when the old one is strictly later; an unset old date counts as 0
        // and so can't replace a set one.
        if (settingSeconds(old->last_viewed_at) > settingSeconds(target->last_viewed_at)) target->last_viewed_at = old->last_viewed_at;
        target->save(db);
        // Deleted only after the merged row is saved; the check keeps that row from being removed
        // should both lookups have returned the same one.
        if (target->id != old->id) destroy(db, old->id);
    }
}

void MetadataItemSetting::findAccountIds(Database& db, std::vector<int>& out) {
    fetchIntColumn(db, SqlFragment("select distinct account_id from metadata_item_settings"), out);
}

}  // namespace vorn::server
