// The continue-watching, recently added and on-deck lists of a section.
#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Dates.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

using namespace modelrows;

namespace {

constexpr int kSecondsPerWeek = 604800;
constexpr int kOnDeckSeasonsLooked = 125;

const char* const kUnwatchedCondition = " and (view_count is null or view_count = 0) and view_offset is null ";

const char* const kListAncestorColumns =
    " ,grandparents.id as metadata_items_grandparents_id, grandparents.title as metadata_items_grandparents_title, "
    "grandparents.user_thumb_url as metadata_items_grandparents_user_thumb_url, grandparents.user_art_url as "
    "metadata_items_grandparents_user_art_url, grandparents.user_music_url as metadata_items_grandparents_user_music_url, "
    "grandparents.content_rating as metadata_items_grandparents_content_rating,grandparents.updated_at as "
    "metadata_items_grandparents_updated_at, parents.`index` as metadata_items_parents_index ";

const char* const kListJoinsBeforeSettings =
    " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left join media_parts on "
    "media_parts.media_item_id=media_items.id   left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and "
    "metadata_item_settings.account_id=";

const char* const kListAncestorJoins =
    "   left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as grandparents on "
    "grandparents.id=parents.parent_id ";

SqlFragment andCondition(const SqlFragment& condition) {
    if (condition.empty()) return SqlFragment();
    return " and " + condition + " ";
}

time_t listCalendarSeconds(const std::tm& time) {
    std::tm copy = time;
    copy.tm_isdst = -1;
    return mktime(&copy);
}

std::tm localTimeOf(time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

SqlFragment restrictionOf(Database& db, int sectionType, int accountID, int type) {
    const std::string restriction = RestrictionFilters::instance()->get(accountID, sectionType);
    if (restriction.empty()) return andCondition(LibrarySection::queryForType(db, sectionType, accountID, type)->getWhere());
    // The statements here join the ancestors at most, while the limit of a show or an artist
    // names its episodes or albums.
    return andCondition(LibrarySection::restrictedItems(db, accountID, restriction, type));
}

void fetchListItems(Database& db, const SqlFragment& sql, std::vector<std::shared_ptr<MetadataItem>>& out) {
    Binds binds;
    binds.add(sql);
    MetadataItem prototype;
    fetchAllWithTiming(db, sql.text(), binds, out, prototype, readMetadataItem);
    MetadataItem::expandTagColumns(out);
}

}  // namespace

void MetadataItem::findInProgress(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int limit,
                                  bool onlyWithOffset, const SqlFragment& extra, int accountID) {
    const std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionID);
    if (!section) return;
    const int type = section->section_type == 8 ? 9 : section->section_type == 2 ? 4 : 1;

    // One episode per show is listed; the limit counts those, or a show with several episodes
    // part-way through would take the places of the other shows in progress.
    const bool onePerShow = onlyWithOffset && type == 4;
    SqlFragment ids(std::string("select metadata_items.id") + (onePerShow ? ",grandparents.id" : "") +
                    " from metadata_item_settings join metadata_items on metadata_items.guid=metadata_item_settings.guid and "
                    "metadata_item_settings.account_id=");
    ids.bind(static_cast<int64_t>(accountID));
    if (type == 4)
        ids +=
            "  join metadata_items as parents on parents.id=metadata_items.parent_id  join metadata_items as grandparents on "
            "grandparents.id=parents.parent_id ";
    ids += onlyWithOffset ? " where  view_offset>0 " : " where  (last_viewed_at is not null or view_offset>0) ";
    ids += andCondition(extra);
    ids += " and  metadata_items.metadata_type=";
    ids.bind(static_cast<int64_t>(type));
    ids += " and metadata_items.library_section_id=";
    ids.bind(static_cast<int64_t>(sectionID));
    ids += " ";
    ids += restrictionOf(db, section->section_type, accountID, type);
    ids += " order by metadata_item_settings.updated_at desc";
    std::vector<int> found;
    if (onePerShow) {
        std::set<int> listedShows;
        forEachRow(db, ids, [&](const soci::row& row) {
            if (limit >= 0 && static_cast<int>(found.size()) >= limit) return;
            if (listedShows.insert(static_cast<int>(cellNumber(row, 1))).second) found.push_back(static_cast<int>(cellNumber(row, 0)));
        });
    } else {
        ids += " limit ";
        ids.bind(static_cast<int64_t>(limit));
        fetchIntColumn(db, ids, found);
    }
    if (found.empty()) return;

    SqlFragment rows(mediaSelectList() + kListAncestorColumns + kListJoinsBeforeSettings);
    rows.bind(static_cast<int64_t>(accountID));
    rows += kListAncestorJoins;
    rows += "where metadata_items.id in (" + joinIds(found) +
            ")order by metadata_item_settings.updated_at desc,metadata_items.`index`,metadata_items.id,media_items.width desc ";
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchListItems(db, rows, list);

    std::set<int> shows;
    for (auto& item : list) {
        const int show = item->grandparent.id;
        if (onlyWithOffset && show > 0 && !shows.insert(show).second) continue;
        out.push_back(item);
    }
}

void MetadataItem::findRecentlyAdded(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID,
                                     const std::string& column, int limit, bool topLevel, bool unwatched, bool stack,
                                     bool includeParentSummary, int accountID, const SqlFragment& extra) {
    // The column is spliced into the order: only our own column names may reach it.
    const std::vector<std::string>& columns = kMetadataItemColumns;
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) throw std::runtime_error("Invalid field used: " + column);
    const std::string sortColumn = quotedColumn(column);

    const std::string unwatchedCondition = unwatched ? kUnwatchedCondition : "";
    std::string secondaryOrder = ",media_items.width desc ";
    const std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionID);
    if (!section) return;
    const int sectionType = section->section_type;
    SqlFragment sectionCondition(" and metadata_items.library_section_id=");
    sectionCondition.bind(static_cast<int64_t>(sectionID));
    sectionCondition += " ";
    if (sectionType == 8 || sectionType == 13) secondaryOrder.clear();
    sectionCondition += andCondition(extra);

    int type = 1;
    if (sectionType == 13)
        type = 13;
    else if (sectionType == 8)
        type = topLevel ? 8 : 9;
    else if (sectionType == 2)
        type = topLevel ? 2 : 4;

    std::string typeClause = "=" + std::to_string(type);
    std::vector<std::shared_ptr<MetadataItem>> seasons;
    if (stack) {
        typeClause = "in (1,9)";
        if (sectionType == 2) {
            // A season stands for its episodes and carries the newest one's added time.
            SqlFragment sql(itemSelectList() + "," + kParentColumns +
                            (includeParentSummary ? ",parents.summary as metadata_items_parents_summary" : "") +
                            ", max(children.added_at) as 'children_added_at'  from metadata_items  left join metadata_items as children on "
                            "children.parent_id=metadata_items.id   left join metadata_items as parents on "
                            "parents.id=metadata_items.parent_id   left join metadata_item_settings on "
                            "metadata_item_settings.guid=children.guid and metadata_item_settings.account_id=");
            sql.bind(static_cast<int64_t>(accountID));
            sql += " where metadata_items.metadata_type=3 " + unwatchedCondition;
            sql += sectionCondition;
            sql += restrictionOf(db, 2, accountID, 3);
            sql += "group by metadata_items.id order by max(children." + sortColumn + ") desc limit ";
            sql.bind(static_cast<int64_t>(limit));
            Binds binds;
            binds.add(sql);
            MetadataItem prototype;
            fetchAllWithTiming(db, sql.text(), binds, seasons, prototype, [](MetadataItem& item, const RowView& row) {
                readMetadataItem(item, row);
                // The newest episode's time comes back as bare text; normalised like every date the
                // rows give, it knows whether summer time applies, so its seconds are not an hour late.
                item.added_at = parseDateTime(row.getText("children_added_at"), true);
                if (item.added_at.tm_year != 0) {
                    item.added_at.tm_isdst = -1;
                    mktime(&item.added_at);
                }
            });
            expandTagColumns(seasons);
        }
    }

    SqlFragment rowsOf(kListJoinsBeforeSettings);
    rowsOf.bind(static_cast<int64_t>(accountID));
    rowsOf += kListAncestorJoins;
    rowsOf += "where metadata_items.metadata_type " + typeClause;
    rowsOf += sectionCondition;
    rowsOf += unwatchedCondition;
    rowsOf += restrictionOf(db, sectionType, accountID, type);
    // Each item reads a row per version and part: the limit counts items, not rows, so that an
    // item with two versions neither takes two places nor loses the version past the limit.
    const std::string order = "order by metadata_items." + sortColumn + " desc,metadata_items.id desc ";
    SqlFragment ids("select metadata_items.id");
    ids += rowsOf;
    ids += "group by metadata_items.id " + order + "limit ";
    ids.bind(static_cast<int64_t>(limit));
    std::vector<int> found;
    fetchIntColumn(db, ids, found);
    std::vector<std::shared_ptr<MetadataItem>> list;
    if (!found.empty()) {
        // The rows of one item merge only while they follow each other: without the id, items
        // added in the same second would interleave their versions by width and one item would
        // be listed twice.
        SqlFragment sql(mediaSelectList() + " ," + ancestorColumns());
        sql += rowsOf;
        sql += " and metadata_items.id in (" + joinIds(found) + ") " + order + secondaryOrder;
        fetchListItems(db, sql, list);
    }
    if (seasons.empty()) {
        out.insert(out.end(), list.begin(), list.end());
        return;
    }

    // The seasons merge into this section's own newest items only: what earlier sections put in
    // the list (the library-wide list gathers several) is in no order with them and stays whole.
    // On equal times the season comes first. A negative limit caps nothing, as in the statements.
    std::vector<std::shared_ptr<MetadataItem>> merged;
    std::size_t main = 0, season = 0;
    while ((limit < 0 || static_cast<int>(merged.size()) < limit) && (main < list.size() || season < seasons.size())) {
        const bool takeMain = season >= seasons.size() || (main < list.size() && listCalendarSeconds(list[main]->added_at) >
                                                                                     listCalendarSeconds(seasons[season]->added_at));
        merged.push_back(takeMain ? list[main++] : seasons[season++]);
    }
    out.insert(out.end(), merged.begin(), merged.end());
}

void MetadataItem::getOnDeck(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int inProgressLimit,
                             bool includeInProgress, int accountID, const SqlFragment& extra) {
    const std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionID);
    if (!section) return;
    if (section->section_type == 1) {
        std::vector<std::shared_ptr<MetadataItem>> movies;
        findInProgress(db, movies, sectionID, 10, true, SqlFragment(), accountID);
        out = std::move(movies);
        return;
    }
    if (section->section_type != 2) return;
    // Every statement below joins the episodes' ancestors and watch state only: a filter on
    // anything else is the client's mistake, refused before one runs.
    requireJoined(extra.text(), {"parents", "grandparents"});

    const int weeks = Preferences::instance()->getInt("OnDeckWindow");
    const std::string cutoff = formatDateTime(localTimeOf(time(nullptr) - static_cast<time_t>(weeks) * kSecondsPerWeek), true);
    const SqlFragment restriction = restrictionOf(db, 2, accountID, 4);
    std::set<int> shows;
    if (includeInProgress) {
        SqlFragment recent("metadata_item_settings.updated_at > ");
        recent.bind(cutoff);
        recent += andCondition(extra);
        recent += restriction;
        findInProgress(db, out, sectionID, inProgressLimit, true, recent, accountID);
        for (const auto& item : out) shows.insert(item->grandparent.id);
    }

    // One row per season with watched episodes: its show, a watched episode and the latest air
    // date among the watched ones.
    SqlFragment candidates(
        "select parents.parent_id,metadata_items.id,max(metadata_items.originally_available_at),max(metadata_item_settings.last_viewed_at) "
        "from metadata_item_settings  join metadata_items on metadata_items.guid=metadata_item_settings.guid  join metadata_items as "
        "parents on parents.id=metadata_items.parent_id  join metadata_items as grandparents on grandparents.id=parents.parent_id where "
        "metadata_items.metadata_type=4 and metadata_items.library_section_id=");
    candidates.bind(static_cast<int64_t>(sectionID));
    candidates += " and last_viewed_at>";
    candidates.bind(cutoff);
    candidates += " and view_offset is null and account_id=";
    candidates.bind(static_cast<int64_t>(accountID));
    candidates += " ";
    candidates += andCondition(extra);
    candidates += restriction;
    candidates += "group by metadata_items.parent_id order by last_viewed_at desc,metadata_items.`index` limit " +
                  std::to_string(kOnDeckSeasonsLooked);
    struct Candidate {
        int show;
        int watched;
        std::string airDate;
    };
    std::vector<Candidate> rows;
    forEachRow(db, candidates, [&](const soci::row& row) {
        rows.push_back({static_cast<int>(cellNumber(row, 0)), static_cast<int>(cellNumber(row, 1)), cellText(row, 2)});
    });

    for (const Candidate& row : rows) {
        if (shows.count(row.show) || row.airDate.empty()) continue;
        SqlFragment next(
            "select metadata_items.id from metadata_items  join metadata_items as parents on parents.id=metadata_items.parent_id  join "
            "metadata_items as grandparents on grandparents.id=parents.parent_id  left join metadata_item_settings on "
            "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=");
        next.bind(static_cast<int64_t>(accountID));
        next += " where parents.parent_id=";
        next.bind(static_cast<int64_t>(row.show));
        next += " and metadata_items.originally_available_at>=";
        next.bind(formatDateTime(parseDateTime(row.airDate, false), true));
        next += kUnwatchedCondition;
        next += andCondition(extra);
        // The account's restriction holds for the episode offered as much as for the one watched.
        next += restriction;
        next += "order by metadata_items.originally_available_at,metadata_items.`index` limit 1";
        std::vector<int> nextIDs;
        fetchIntColumn(db, next, nextIDs);
        if (nextIDs.empty()) continue;
        const std::shared_ptr<MetadataItem> watched = findFull(db, row.watched, accountID);
        if (!watched) continue;
        std::vector<std::shared_ptr<MetadataItem>> found;
        findFullWhere(db, found, {"id", std::to_string(nextIDs.front())}, accountID);
        if (found.empty()) continue;
        const std::shared_ptr<MetadataItem>& episode = found.front();
        if (!episode->setting) episode->setting = std::make_shared<MetadataItemSetting>();
        // The next episode sorts by when its show was last watched.
        if (watched->setting) episode->setting->updated_at = watched->setting->updated_at;
        out.push_back(episode);
        shows.insert(row.show);
    }

    auto updatedAt = [](const std::shared_ptr<MetadataItem>& item) {
        return item->setting ? listCalendarSeconds(item->setting->updated_at) : listCalendarSeconds(zeroTime());
    };
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return updatedAt(a) > updatedAt(b); });
}

}  // namespace vorn::server
