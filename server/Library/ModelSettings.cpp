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
void stampSettingForSave(Setting& setting)
{
    setting.changed_at = ChangestampAllocator::GetSingleton()->allocate();
    const std::tm now = currentLocalTime();
    if (setting.id < 1)
        setting.created_at = now;
    setting.updated_at = now;
}

template <typename Setting>
void bindSettingStamps(NamedParams& p, const std::string& prefix, const Setting& setting)
{
    p.time(prefix + "created_at", setting.created_at);
    p.time(prefix + "updated_at", setting.updated_at);
    p.int64Value(prefix + "changed_at", setting.changed_at, setting.changed_at < 0);
}

} // namespace

std::shared_ptr<MetadataItemSetting> MetadataItemSetting::findOrCreate(Database& db, int accountId,
                                                                       const std::string& guid, bool* created)
{
    const std::string sql = "select " + aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns) +
                            " from metadata_item_settings where account_id=? and guid=?";
    auto lookup = [&]() -> std::shared_ptr<MetadataItemSetting> {
        auto setting = std::make_shared<MetadataItemSetting>();
        Binds binds;
        binds.add(accountId).add(guid);
        return fetchOne(db, sql, binds, *setting, readMetadataItemSetting) ? setting : nullptr;
    };
    if (created)
        *created = false;
    if (auto found = lookup())
        return found;
    std::shared_ptr<MetadataItemSetting> result;
    DATABASE_TRANSACTION_BEGIN(db)
    result = lookup();
    if (!result) {
        result = std::make_shared<MetadataItemSetting>();
        result->account_id = accountId;
        result->guid = guid;
        result->save(db);
        if (created)
            *created = true;
    }
    DATABASE_TRANSACTION_END()
    return result;
}

void MetadataItemSetting::save(Database& db)
{
    stampSettingForSave(*this);
    NamedParams p;
    const std::string x = "metadata_item_settings_";
    p.intOrNull(x + "id", id);
    p.intOrNull(x + "account_id", account_id);
    p.text(x + "guid", guid);
    p.doubleValue(x + "rating", rating, rating <= 0.0);
    p.intOrNull(x + "view_offset", view_offset);
    p.intValue(x + "view_count", view_count, view_count < 0);
    p.intOrNull(x + "skip_count", skip_count);
    p.time(x + "last_viewed_at", last_viewed_at);
    p.time(x + "last_skipped_at", last_skipped_at);
    bindSettingStamps(p, x, *this);
    DATABASE_TRANSACTION_BEGIN(db)
    if (id < 1) {
        executeNamed(db,
                     "insert into metadata_item_settings (account_id,guid,rating,view_offset,view_count,skip_count,"
                     "last_viewed_at,last_skipped_at,created_at,updated_at,changed_at) values (:" + x +
                         "account_id,:" + x + "guid,:" + x + "rating,:" + x + "view_offset,:" + x + "view_count,:" +
                         x + "skip_count,:" + x + "last_viewed_at,:" + x + "last_skipped_at,:" + x + "created_at,:" +
                         x + "updated_at,:" + x + "changed_at)",
                     p);
        id = db.lastInsertId();
    } else {
        executeNamed(db,
                     "update metadata_item_settings set account_id=:" + x + "account_id,guid=:" + x +
                         "guid,rating=:" + x + "rating,view_offset=:" + x + "view_offset,view_count=:" + x +
                         "view_count,skip_count=:" + x + "skip_count,last_viewed_at=:" + x +
                         "last_viewed_at,last_skipped_at=:" + x + "last_skipped_at,created_at=:" + x +
                         "created_at,updated_at=:" + x + "updated_at,changed_at=:" + x + "changed_at where id=:" + x +
                         "id",
                     p);
    }
    DATABASE_TRANSACTION_END()
}

std::shared_ptr<MediaPartSetting> MediaPartSetting::findOrCreate(Database& db, int accountId, int partId)
{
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

void MediaPartSetting::save(Database& db)
{
    stampSettingForSave(*this);
    NamedParams p;
    const std::string x = "media_part_settings_";
    p.intOrNull(x + "id", id);
    p.intOrNull(x + "account_id", account_id);
    p.intOrNull(x + "media_part_id", media_part_id);
    // -1 means "none chosen" and is stored as such, unlike the 0-or-less rule of ids.
    p.intValue(x + "selected_audio_stream_id", selected_audio_stream_id);
    p.intValue(x + "selected_subtitle_stream_id", selected_subtitle_stream_id);
    p.text(x + "settings", settings);
    bindSettingStamps(p, x, *this);
    if (id < 1) {
        executeNamed(db,
                     "insert into media_part_settings (account_id,media_part_id,selected_audio_stream_id,"
                     "selected_subtitle_stream_id,settings,created_at,updated_at,changed_at) values (:" + x +
                         "account_id,:" + x + "media_part_id,:" + x + "selected_audio_stream_id,:" + x +
                         "selected_subtitle_stream_id,:" + x + "settings,:" + x + "created_at,:" + x +
                         "updated_at,:" + x + "changed_at)",
                     p);
        id = db.lastInsertId();
    } else {
        executeNamed(db,
                     "update media_part_settings set account_id=:" + x + "account_id,media_part_id=:" + x +
                         "media_part_id,selected_audio_stream_id=:" + x +
                         "selected_audio_stream_id,selected_subtitle_stream_id=:" + x +
                         "selected_subtitle_stream_id,settings=:" + x + "settings,created_at=:" + x +
                         "created_at,updated_at=:" + x + "updated_at,changed_at=:" + x + "changed_at where id=:" + x +
                         "id",
                     p);
    }
}

} // namespace vorn::server
