/*
 * Makes the choices behind a library's hub rows: a random tag, a release day or month, a span of
 * album years, and which started items still count as being watched. The day and month collectors
 * share one loop that goes back through the years and drops thin periods by counting their
 * releases; a random draw is then made from what is left. A null pointer, a false result or an
 * empty query means there is nothing to show. Draws index straight into vectors, so sizes are
 * checked first. The one thing kept between calls is the last bad preference value logged.
 */
#include <soci/soci.h>

#include <atomic>
#include <functional>

#include "platform/base/Clock.h"
#include "server/Library/Endpoints/ContainerSorting.h"
#include "server/Library/Endpoints/HubSupport.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/ValueListings.h"
#include "server/Library/LibraryRandom.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

// The draw is made among this many popular tags instead of taking the top one, so the row can
// differ from call to call.
constexpr int kPopularTagCandidates = 30;
constexpr int kYearsBack = 20;
constexpr int kMinimumItemsInPeriod = 2;
// One second short of seven days (7 * 86400 - 1). The test in selectContinueWatching is inclusive,
// so an item updated 604799 seconds ago stays and one updated 604800 seconds ago goes.
constexpr std::time_t kContinueWatchingAge = 604799;
constexpr std::size_t kContinueWatchingShown = 3;

// Local midnight as calendar fields, not as a time_t, because the callers change year, month or
// day and let mktime do the carrying. tm_isdst still holds the value for now; collectPeriods
// resets it before converting.
std::tm startOfToday() {
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::dispatch::Clock::shared()->now());
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    return day;
}

// Collects the periods of the last twenty years, this one included, that hold enough items.
void collectPeriods(Database& db, int accountId, const std::string& restriction, const LibrarySection& section, const std::tm& first,
                    const std::function<std::time_t(std::tm)>& endOf, const std::string& message, const std::locale& locale,
                    std::vector<std::string>& titles, std::vector<std::time_t>& starts, std::vector<std::time_t>& ends) {
    // back = 0 is the current year, so in 2024 the loop runs from 2024 down to 2005. A title, a
    // start and an end are pushed together, which keeps the three vectors parallel.
    for (int back = 0; back < kYearsBack; ++back) {
        std::tm period = first;
        period.tm_year -= back;
        // -1 lets mktime work out whether daylight saving applied on that date in that year;
        // today's flag could shift the result by an hour.
        period.tm_isdst = -1;
        // mktime rewrites its argument, so it gets a copy: the untouched period is still needed
        // for the day comparison, for endOf and for the year in the title.
        std::tm normalised = period;
        const std::time_t start = std::mktime(&normalised);
        // February 29 of a year without one is carried into March 1, whose releases are not this day's.
        if (normalised.tm_mday != period.tm_mday) continue;
        const std::time_t end = endOf(period);
        // One count query runs per year, so a call can cost up to twenty of them. The end is
        // exclusive, matching the < in countReleasedBetween.
        if (HubsRequestHandler::countReleasedBetween(db, accountId, restriction, section, start, end) < kMinimumItemsInPeriod) continue;
        titles.push_back(hubs::titled(message, std::to_string(period.tm_year + 1900), locale));
        starts.push_back(start);
        ends.push_back(end);
    }
}

// The recently-added window in weeks. A negative number, which only a hand-edited preference
// holds, is no window: read as it is it made the listing's filter unreadable and the whole
// answer a 400, so the registered default is used and the value named once in the log.
int recentlyAddedWeeks() {
    // Zero never equals a negative value, so the first bad one is logged. exchange swaps in one
    // atomic step, so two threads meeting the same value don't both log it. Going from -3 to -5
    // and back to -3 logs three times.
    static std::atomic<int32_t> lastNamed{0};
    const int32_t weeks = Preferences::instance()->getInt("RecentlyAddedWindow");
    if (weeks >= 0) return weeks;
    const int32_t fallback = Preferences::instance()->getPreference("RecentlyAddedWindow")->getDefaultInt();
    if (lastNamed.exchange(weeks) != weeks)
        logMessage(LOG_LEVEL_WARN, "The preference RecentlyAddedWindow is %d weeks, not a window; using %d weeks", weeks, fallback);
    return fallback;
}

}  // namespace

// Null when the section offers no candidate, in which case the movie hubs leave the row out. The
// check also keeps libraryRandom from being asked to draw out of zero.
std::shared_ptr<Tag> HubsRequestHandler::pickRandomTag(Database& db, const LibrarySection& section, int tagType, int accountID) {
    // Another account's watching must not decide which rows this one is offered.
    std::vector<std::shared_ptr<Tag>> tags;
    findPopularUnwatchedTags(db, section, tagType, accountID, kPopularTagCandidates, tags);
    if (tags.empty()) return nullptr;
    return tags[static_cast<std::size_t>(libraryRandom(tags.size()))];
}

// Appends to out without clearing it. A query that throws is logged inside runSectionQuery and
// does not surface here, so callers must be ready for an out that gained nothing.
void HubsRequestHandler::findRecentlyViewed(Database& db, HttpRequest& request, const LibrarySection& section,
                                            const std::string& restriction, int type, uint64_t limit, Items& out) {
    MediaContainer found;
    runSectionQuery(db, request, section, "viewCount>=1&sort=lastViewedAt:desc&type=" + std::to_string(type), restriction, limit, found,
                    HubQueryFlags{false, -1});
    const Items items = hubs::itemsOf(found);
    out.insert(out.end(), items.begin(), items.end());
}

// On 29 February only leap years can contribute, so the list is short that day and
// pickRandomDateRange is likely to add months.
void HubsRequestHandler::collectDaysInYears(Database& db, HttpRequest& request, const std::string& restriction,
                                            const LibrarySection& section, std::vector<std::string>& titles,
                                            std::vector<std::time_t>& starts, std::vector<std::time_t>& ends) {
    collectPeriods(
        db, request.accountId, restriction, section, startOfToday(),
        [](std::tm day) {
            // The next midnight, not 86400 seconds on: a day the clocks change on is an hour
            // shorter or longer, and the next day's releases are not this day's.
            day.tm_mday += 1;
            day.tm_isdst = -1;
            return std::mktime(&day);
        },
        "This Day in {1}", request.locale, titles, starts, ends);
}

void HubsRequestHandler::collectMonthsInYears(Database& db, HttpRequest& request, const std::string& restriction,
                                              const LibrarySection& section, std::vector<std::string>& titles,
                                              std::vector<std::time_t>& starts, std::vector<std::time_t>& ends) {
    std::tm month = startOfToday();
    // Day 1 exists in every month, so no year is skipped for a missing date. It also keeps the
    // step to the next month right: from 31 January, adding one month would land in March.
    month.tm_mday = 1;
    collectPeriods(
        db, request.accountId, restriction, section, month,
        [](std::tm next) {
            // mktime carries month 12 into January of the next year.
            next.tm_mon += 1;
            next.tm_isdst = -1;
            return std::mktime(&next);
        },
        "This Month in {1}", request.locale, titles, starts, ends);
}

// Counts items of the section's own type in the half-open range [start, end), so neighbouring
// periods never share a release. Both bounds become local date text, the form in which the column
// is compared. The result stays 0 if no row comes back.
int HubsRequestHandler::countReleasedBetween(Database& db, int accountId, const std::string& restriction, const LibrarySection& section,
                                             std::time_t start, std::time_t end) {
    // INDEXED BY is SQLite's demand for one named index: the statement fails to prepare when that
    // index is missing, so renaming or dropping it breaks this count.
    SqlFragment sql(
        "select count(*) from metadata_items INDEXED BY index_metadata_items_on_originally_available_at where "
        "library_section_id=");
    sql.bind(int64_t{section.id});
    sql.append(" and metadata_type=").bind(int64_t{section.section_type});
    sql.append(" and originally_available_at >= ").bind(hubs::formatLocalTime(start));
    sql.append(" and originally_available_at < ").bind(hubs::formatLocalTime(end));
    const SqlFragment allowed = LibrarySection::restrictedItems(db, accountId, restriction, section.section_type);
    if (!allowed.empty()) sql.append(" and ").append(allowed);
    int count = 0;
    modelrows::forEachRow(db, sql, [&](const soci::row& row) { count = static_cast<int>(modelrows::cellNumber(row, 0)); });
    return count;
}

// Needs at least two periods to choose from; with fewer it returns false and leaves title, start
// and end as the caller had them.
bool HubsRequestHandler::pickRandomDateRange(Database& db, HttpRequest& request, const std::string& restriction,
                                             const LibrarySection& section, std::string& title, std::time_t& start, std::time_t& end) {
    std::vector<std::string> titles;
    std::vector<std::time_t> starts, ends;
    collectDaysInYears(db, request, restriction, section, titles, starts, ends);
    // Months are added to the days, not put in their place: three days and six months give nine
    // entries to draw from. With five or more days the month queries are not run.
    if (titles.size() <= 4) collectMonthsInYears(db, request, restriction, section, titles, starts, ends);
    if (titles.size() < 2) return false;
    const std::size_t picked = static_cast<std::size_t>(libraryRandom(titles.size()));
    title = titles[picked];
    start = starts[picked];
    end = ends[picked];
    return true;
}

// An empty query tells the caller that no period was found; year, decade and title are then
// untouched. Otherwise the same string serves as the hub's filter and in its key.
void HubsRequestHandler::pickTopAlbumsPeriod(Database& db, HttpRequest& request, const LibrarySection& section,
                                             const std::string& restriction, int& year, bool& decade, std::string& title,
                                             std::string& query) {
    query.clear();
    std::vector<int> years;
    // The period is one of albums, so are the years it is picked from.
    section.getYears(db, request.accountId, years, LibrarySection::restrictedItems(db, request.accountId, restriction, 9));
    if (years.size() < 2) return;
    const int value = years[static_cast<std::size_t>(libraryRandom(years.size()))];
    if (value <= 0) return;
    year = value;
    // The second draw decides between a single year and a decade, and its odds depend on how many
    // years there are: with two it yields 0 or 1, with three only the 1 among 0, 1 and 2 gives a
    // single year.
    if (libraryRandom(years.size()) % 2 == 1) {
        decade = false;
        query = "year=" + std::to_string(value);
        title = hubs::titled("Top Albums from {1}", std::to_string(value), request.locale);
    } else {
        // Integer division drops the last digit: 1987 becomes 1980, and the filter runs from 1980
        // to 1989.
        year = value / 10 * 10;
        decade = true;
        query = "year>=" + std::to_string(year) + "&year<=" + std::to_string(year + 9);
        title = hubs::titled("Top Albums from {1}s", std::to_string(year), request.locale);
    }
    query += "&type=9&sort=track.userRating:desc&track.userRating>=1";
}

// items is not read again once out is cleared, so a caller may pass the same vector for both.
// Items without a setting are dropped in the first loop, which is why the last one can use setting
// unchecked.
void HubsRequestHandler::selectContinueWatching(Items& out, const Items& items, std::time_t now) {
    Items started;
    for (const auto& item : items)
        if (item->setting && item->setting->view_offset >= 1) started.push_back(item);
    sortItems(started, 1010, false, 0);
    // The cut comes before the age test, so an item dropped for its age is not replaced: if one of
    // the three kept here was updated ten days ago, two are returned.
    if (started.size() > kContinueWatchingShown) started.resize(kContinueWatchingShown);
    out.clear();
    for (const auto& item : started)
        if (now - static_cast<std::time_t>(localSecondsSinceEpoch(item->setting->updated_at)) <= kContinueWatchingAge) out.push_back(item);
}

void HubsRequestHandler::addRecentlyAdded(Database& db, HttpRequest& request, const Sections& sections, int type, bool personal,
                                          MediaContainer& target, uint64_t limit) {
    Sections visible;
    filterSections(request, sections, type, personal, visible);
    std::vector<int> ids;
    for (const auto& section : visible) ids.push_back(section->id);
    LibraryRequest listing = hubs::libraryRequestOf(request);
    listing.parameters["sort"] = "addedAt:desc";
    // The comparison sign belongs to the parameter's name and the value is relative: a window of
    // two weeks is stored as "-2w" under "addedAt>".
    listing.parameters["addedAt>"] = "-" + std::to_string(recentlyAddedWeeks()) + "w";
    // For shows the listing is of episodes (type 4), fifty of them whatever limit says, and
    // groupRecentlyAdded then reworks the target.
    if (type == 2) {
        listing.parameters["limit"] = "50";
        listing.parameters["type"] = "4";
    } else {
        // A limit of 0 sets nothing, so a limit parameter already in the request stays in force.
        // Artists (8) are listed as albums (9).
        if (limit != 0) listing.parameters["limit"] = std::to_string(limit);
        listing.parameters["type"] = std::to_string(type == 8 ? 9 : type);
    }
    LibrarySection::addItemsAcrossSections(db, listing, target, ids, type);
    if (type == 2) LibrarySection::groupRecentlyAdded(db, request.accountId, target);
}

// Compares two positions in containers, the later first item going in front. The comparison is
// strict, as a sort needs: equal times give false both ways. An empty container, or one whose
// first child is not a MetadataItem, counts as time 0.
bool HubsRequestHandler::compareByFirstItemAddedAt(const std::vector<std::shared_ptr<MediaContainer>>& containers, std::size_t i,
                                                   std::size_t j) {
    auto timeOf = [&](std::size_t index) -> long long {
        const auto& children = containers[index]->children;
        if (children.empty()) return 0;
        auto item = std::dynamic_pointer_cast<MetadataItem>(children.front());
        return item ? localSecondsSinceEpoch(item->added_at) : 0;
    };
    return timeOf(i) > timeOf(j);
}

bool HubsRequestHandler::isXboxOneClient(const HttpRequest& request) {
    return request.hasHeader("X-Vorn-Platform") && request.getHeader("X-Vorn-Platform") == "Xbox One";
}

}  // namespace vorn::server
