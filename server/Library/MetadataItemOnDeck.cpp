// The episode of a show an account should watch next.
#include <algorithm>

#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/Query.h"
#include "server/runtime/Log.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// A play this short is taken for a mis-tap, not for watching.
constexpr int kCountedPlayMs = 5000;

struct TouchedEpisode {
    int id = -1;
    std::string airedAt;  // as stored; empty when the episode has no air date
    long long viewOffset = -1;
    long long season = -1;
    long long episode = -1;
};

TouchedEpisode furthestTouchedEpisode(Database& db, int accountID, int showID) {
    SqlFragment sql(
        "select episodes.id,cast(episodes.originally_available_at as text),metadata_item_settings.view_offset,seasons.`index`,"
        "episodes.`index` from metadata_items as "
        "episodes join metadata_items as seasons on seasons.id=episodes.parent_id join metadata_item_settings on "
        "episodes.guid=metadata_item_settings.guid and account_id=");
    sql.bind(static_cast<int64_t>(accountID)).append(" where seasons.parent_id=").bind(static_cast<int64_t>(showID));
    // Episodes of a show numbered by air date share one number under their year: among those the
    // latest aired is the furthest.
    sql.append(" and (view_count>0 or view_offset>" + std::to_string(kCountedPlayMs) +
               ") order by seasons.`index` desc,episodes.`index` desc,episodes.originally_available_at desc limit 1");
    TouchedEpisode found;
    forEachRow(db, sql, [&](const soci::row& row) {
        found.id = static_cast<int>(cellNumber(row, 0));
        found.airedAt = cellText(row, 1);
        found.viewOffset = cellNumber(row, 2);
        found.season = cellNumber(row, 3);
        found.episode = cellNumber(row, 4);
    });
    return found;
}

// The episodes offered are only those the account's restriction lets it see; the names are the
// ones the section filter's conditions use.
constexpr const char* kEpisodeJoins =
    "select metadata_items.id from metadata_items join metadata_items as parents on parents.id=metadata_items.parent_id join "
    "metadata_items as grandparents on grandparents.id=parents.parent_id left join metadata_item_settings on "
    "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=";

SqlFragment episodeRestriction(Database& db, int accountID) {
    const SqlFragment where = LibrarySection::queryForType(db, 2, accountID, 4)->getWhere();
    return where.empty() ? SqlFragment() : " and " + where;
}

int firstEpisode(Database& db, int accountID, int showID) {
    SqlFragment sql(kEpisodeJoins);
    sql.bind(static_cast<int64_t>(accountID)).append(" where parents.parent_id=").bind(static_cast<int64_t>(showID));
    sql += episodeRestriction(db, accountID);
    // Under one number (a show numbered by air date) the first aired comes first.
    sql.append(
        " order by parents.`index`, metadata_items.`index`, metadata_items.originally_available_at is null, "
        "metadata_items.originally_available_at limit 1");
    std::vector<int> ids;
    fetchIntColumn(db, sql, ids);
    return ids.empty() ? -1 : ids.front();
}

// Earlier episodes are not revisited: an episode marked unwatched behind the last one watched
// stays behind it. An empty air date compares below every stored one. An episode without an air
// date (home video, or one not dated yet) has no place in the air order and follows by its
// season and episode numbers, after the dated ones.
int nextUntouchedEpisode(Database& db, int accountID, int showID, const TouchedEpisode& touched) {
    SqlFragment sql(kEpisodeJoins);
    sql.bind(static_cast<int64_t>(accountID)).append(" where parents.parent_id=").bind(static_cast<int64_t>(showID));
    sql.append(" and (metadata_items.originally_available_at>=").bind(touched.airedAt);
    sql.append(" or (metadata_items.originally_available_at is null and (parents.`index`>").bind(static_cast<int64_t>(touched.season));
    sql.append(" or (parents.`index`=").bind(static_cast<int64_t>(touched.season));
    sql.append(" and metadata_items.`index`>").bind(static_cast<int64_t>(touched.episode)).append("))))");
    sql.append(" and (view_count is null or view_count = 0) and view_offset is null");
    sql += episodeRestriction(db, accountID);
    sql.append(
        " order by metadata_items.originally_available_at is null,metadata_items.originally_available_at,case when "
        "metadata_items.originally_available_at is null then parents.`index` end,metadata_items.`index` limit 1");
    std::vector<int> ids;
    fetchIntColumn(db, sql, ids);
    return ids.empty() ? -1 : ids.front();
}

}  // namespace

std::vector<int> MetadataItem::episodesVisibleTo(Database& db, int accountID, const std::vector<int>& ids) {
    const SqlFragment restriction = episodeRestriction(db, accountID);
    if (restriction.empty() || ids.empty()) return ids;
    SqlFragment sql(kEpisodeJoins);
    sql.bind(static_cast<int64_t>(accountID)).append(" where metadata_items.id in (" + joinIds(ids) + ")");
    sql += restriction;
    std::vector<int> allowed;
    fetchIntColumn(db, sql, allowed);
    std::vector<int> visible;
    for (int id : ids)
        if (std::find(allowed.begin(), allowed.end(), id) != allowed.end()) visible.push_back(id);
    return visible;
}

std::shared_ptr<MetadataItem> MetadataItem::findOnDeckEpisode(Database& db, int accountID, int showID) {
    const TouchedEpisode touched = furthestTouchedEpisode(db, accountID, showID);
    int chosen = -1;
    if (touched.id == -1) chosen = firstEpisode(db, accountID, showID);
    // An episode begun before the account's restriction hid it is not offered again; what follows
    // it still is.
    else if (touched.viewOffset > kCountedPlayMs && !episodesVisibleTo(db, accountID, {touched.id}).empty())
        chosen = touched.id;
    else
        chosen = nextUntouchedEpisode(db, accountID, showID, touched);
    if (chosen == -1) return nullptr;
    auto episode = findFull(db, chosen, accountID);
    if (episode)
        logMessage(LOG_LEVEL_DEBUG, "On deck episode for show %d computed to be: %d (S%d E%d)", showID, episode->id, episode->parent.index,
                   episode->index);
    return episode;
}

}  // namespace vorn::server
