#include "server/Library/ModelSettings.h"

#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/base/Dates.h"
#include "server/database/ChangestampAllocator.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Every save of a per-account setting takes a fresh change stamp; the creation time is kept
// from the first insert.
template <typename Setting>
void stampSettingForSave(Setting& setting) {
    setting.changed_at = ChangestampAllocator::GetSingleton()->allocate();
    const std::tm now = currentLocalTime();
    if (setting.id < 1) setting.created_at = now;
    setting.updated_at = now;
}

}  // namespace

std::shared_ptr<MetadataItemSetting> MetadataItemSetting::findOrCreate(Database& db, int accountId, const std::string& guid,
                                                                       bool* created) {
    const std::string sql = "select " + aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns) +
                            " from metadata_item_settings where account_id=? and guid=?";
    auto lookup = [&]() -> std::shared_ptr<MetadataItemSetting> {
        auto setting = std::make_shared<MetadataItemSetting>();
        Binds binds;
        binds.add(accountId).add(guid);
        return fetchOne(db, sql, binds, *setting, readMetadataItemSetting) ? setting : nullptr;
    };
    if (created) *created = false;
    if (auto found = lookup()) return found;
    std::shared_ptr<MetadataItemSetting> result;
    DATABASE_TRANSACTION_BEGIN(db)
    result = lookup();
    if (!result) {
        result = std::make_shared<MetadataItemSetting>();
        result->account_id = accountId;
        result->guid = guid;
        result->save(db);
        if (created) *created = true;
    }
    DATABASE_TRANSACTION_END()
    return result;
}

void MetadataItemSetting::save(Database& db) {
    stampSettingForSave(*this);
    NamedParams p;
    kMetadataItemSettingTable.write(*this, p);
    DATABASE_TRANSACTION_BEGIN(db)
    if (id < 1) {
        executeNamed(db, insertStatement(kMetadataItemSettingTable), p);
        // A play or a rating of a synced film would otherwise take an id of its server's block,
        // and that server's next row of the table would replace it.
        id = db.keepOwnRowBelowSyncedRows("metadata_item_settings");
    } else {
        executeNamed(db, updateStatement(kMetadataItemSettingTable), p);
    }
    DATABASE_TRANSACTION_END()
}

std::shared_ptr<MediaPartSetting> MediaPartSetting::findOrCreate(Database& db, int accountId, int partId) {
    const std::string sql = "select " + aliasedColumns("media_part_settings", kMediaPartSettingColumns) +
                            " from media_part_settings where account_id=? and media_part_id=?";
    auto lookup = [&]() -> std::shared_ptr<MediaPartSetting> {
        auto setting = std::make_shared<MediaPartSetting>();
        Binds binds;
        binds.add(accountId).add(partId);
        return fetchOne(db, sql, binds, *setting, readMediaPartSetting) ? setting : nullptr;
    };
    std::shared_ptr<MediaPartSetting> result;
    DATABASE_TRANSACTION_BEGIN(db)
    result = lookup();
    if (!result) {
        result = std::make_shared<MediaPartSetting>();
        result->account_id = accountId;
        result->media_part_id = partId;
        result->save(db);
    }
    DATABASE_TRANSACTION_END()
    return result;
}

void MediaPartSetting::save(Database& db) {
    stampSettingForSave(*this);
    NamedParams p;
    kMediaPartSettingTable.write(*this, p);
    if (id < 1) {
        executeNamed(db, insertStatement(kMediaPartSettingTable), p);
        // On a device holding synced films, a choice made here would otherwise take an id of a
        // server's block, and that server's next row of the table would replace it.
        id = db.keepOwnRowBelowSyncedRows("media_part_settings");
    } else {
        executeNamed(db, updateStatement(kMediaPartSettingTable), p);
    }
}

}  // namespace vorn::server
