// Metadata items on a migrated library: the record's round trip, finders, saves and deletion.
#include "tests/server/library/LibraryTestSupport.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/runtime/ServerEventManager.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Keeps the ids and codes in order of arrival, so a test can check how many events came. The event
// manager is handed the recorder's plain address and goes on living after the test body, so both
// subscriptions have to be taken back before the recorder goes out of scope.
class EventRecorder : public IServerEventSink {
public:
    void onMetadataItemDeleted(int sectionId, const std::shared_ptr<MetadataItem>& item) override {
        // An event without an item is kept as -1, so it still counts towards the size of the list.
        deleted.push_back(item ? item->id : -1);
        (void)sectionId;
    }
    void onLibrarySectionChanged(int, int code) override { changes.push_back(code); }
    std::vector<int> deleted;
    std::vector<int> changes;
};

}  // namespace

TEST(LibraryHelpers, TypeWordsAndConditionGlue) {
    // Number to word and word to number are not inverses: 14 is written as "photo", while "photo"
    // reads back as 13. A type sent through both directions can change.
    EXPECT_EQ(metadataTypeName(14), "photo");
    EXPECT_EQ(metadataTypeName(6), "unknown");
    EXPECT_EQ(metadataTypeFromName("photo"), 13);
    EXPECT_EQ(metadataTypeFromName("PHOTOALBUM"), 14);
    EXPECT_EQ(metadataTypeFromName("movies"), -1);
    EXPECT_EQ(metadataTypeFromName(""), -1);
    // The result can be appended straight after an existing condition: it brings its own "and" and
    // the spaces around it, and an empty condition adds nothing, so no dangling "and" is left in
    // the query.
    EXPECT_EQ(andClause(""), "");
    EXPECT_EQ(andClause("x=1"), " and x=1 ");
    EXPECT_EQ(joinWithAnd("", "b=2"), "b=2");
    EXPECT_EQ(joinWithAnd("a=1", "b=2"), "a=1 and b=2");
    EXPECT_TRUE(isLocalGuid(""));
    EXPECT_TRUE(isLocalGuid("local://12"));
    EXPECT_FALSE(isLocalGuid("x-local://12"));
    EXPECT_TRUE(isNoneAgentGuid("com.vornapp.agents.none://123"));
    EXPECT_FALSE(isNoneAgentGuid("com.vornapp.agents.none"));
    EXPECT_EQ(timestampedImageUrl(3, "thumb", "", std::tm{}, std::tm{}, "/x/"), "");
}

TEST(LibraryHelpers, ValueOrEmptyReadsOnlyTheExactName) {
    const std::map<std::string, std::string> values = {{"title", "Heat"}, {"year", ""}};
    // A missing name and a name with an empty value both give an empty string, so callers cannot
    // tell them apart. "Title" misses because the lookup minds case.
    const std::pair<const char*, const char*> kCases[] = {{"title", "Heat"}, {"year", ""}, {"Title", ""}, {"", ""}};
    for (const auto& [name, expected] : kCases) EXPECT_EQ(getValueOrEmpty(values, name), expected) << name;
}

TEST(LibraryHelpers, SlowFetchReportThresholds) {
    // Time and row count are weighed together. At 30 ms, 100 rows are passed over and 101 are
    // reported for debugging. At 250 ms, 99 rows earn a warning, while 100 rows bring it down to
    // debug, since a big result may take longer.
    const struct {
        float ms;
        std::size_t count;
        int level;  // -1: nothing
    } cases[] = {
        {30, 100, -1}, {30, 101, LOG_LEVEL_DEBUG}, {250, 99, LOG_LEVEL_WARN}, {250, 100, LOG_LEVEL_DEBUG}, {60, 10, LOG_LEVEL_DEBUG}};
    for (const auto& c : cases) {
        // A new capture for each case, so the single line expected below can only come from this
        // call.
        CapturedLog log;
        modelrows::logFetchTiming(c.ms, c.count);
        const auto lines = log.lines();
        if (c.level < 0) {
            EXPECT_TRUE(lines.empty()) << c.ms << " " << c.count;
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, c.level);
            // Compares two truths, so it fails both when a warning lacks the words and when a
            // debug line carries them.
            EXPECT_EQ(lines[0].second.find("SLOW QUERY") != std::string::npos, c.level == LOG_LEVEL_WARN);
        }
    }
}

TEST(LibraryHelpers, FieldTableAndUserFields) {
    // INDEX is a reserved word in SQL, so this column name comes back already quoted and can go
    // into a statement as it is.
    EXPECT_EQ(MetadataItem::columnForField(25), "`index`");
    EXPECT_EQ(MetadataItem::columnForField(1002), "rating");
    EXPECT_EQ(MetadataItem::columnForField(19), "tags_star");
    EXPECT_EQ(MetadataItem::columnForField(1054), "parent_index");
    // A field without a column gives an empty string rather than an error, so a caller that builds
    // SQL has to check for it first.
    EXPECT_EQ(MetadataItem::columnForField(22), "");
    EXPECT_EQ(MetadataItem::columnForField(13), "originally_available_at");
    EXPECT_EQ(MetadataItem::fieldIndexForName("titleSort"), 2);
    EXPECT_EQ(MetadataItem::fieldIndexForName("nope"), -1);
    // Only the lockedFields pair is read. Its value is split at the bars, and a piece that is not
    // a number is skipped without spoiling the others: "1|x|7" gives 1 and 7.
    EXPECT_EQ(MetadataItem::parseLockedFields("lockedFields=1|x|7&a=b"), (std::set<int>{1, 7}));
    // The opening quote is dropped before the article is looked for, otherwise "The" would not be
    // at the front. "An" on its own stays, as cutting it would leave no title to sort by.
    EXPECT_EQ(MetadataItem::makeSortTitle("\"The Matrix"), "Matrix");
    EXPECT_EQ(MetadataItem::makeSortTitle("An"), "An");

    MetadataItem item;
    EXPECT_EQ(item.encodeUserFields(), "lockedFields=");
    // Locked in the order 14, 2 but written as 2|14: the numbers come out sorted, so the same
    // locks give the same text whatever order they were set in.
    item.setFieldLocked(14, true);
    item.setFieldLocked(2, true);
    EXPECT_EQ(item.encodeUserFields(), "lockedFields=2|14");
    item.userFields["a"] = "x";
    EXPECT_EQ(item.encodeUserFields(), "a=x&lockedFields=2|14");

    MetadataItem locked;
    // The lock is given only as stored text, so setField has to decode that text before it can
    // tell that field 1 is locked.
    locked.user_fields = "lockedFields=1";
    locked.title = "Old";
    // The last argument decides whether a lock is overridden. With false the write is dropped
    // quietly: no exception, and the old title stays.
    locked.setField(1, "New", false);
    EXPECT_EQ(locked.title, "Old");
    locked.setField(1, "New", true);
    EXPECT_EQ(locked.title, "New");
    EXPECT_EQ(locked.userFieldsState, UserFieldsDirty);
    // A new item starts at index 1, not 0, and with a rating of -1, which stands for having none.
    EXPECT_EQ(MetadataItem().index, 1);
    EXPECT_EQ(MetadataItem().rating, -1.0);
}

TEST_F(LibraryTest, FieldDataTypesComeFromTheLiveSchema) {
    Database db;
    // The types are held by the class and filled from the database's own columns, so this load has
    // to come before the lookups and validations below.
    MetadataItem::loadFieldDataTypes(db);
    EXPECT_EQ(MetadataItem::dataTypeForField(1), FieldDataTypeString);
    EXPECT_EQ(MetadataItem::dataTypeForField(13), FieldDataTypeDateTime);
    EXPECT_EQ(MetadataItem::dataTypeForField(5), FieldDataTypeFloat);
    EXPECT_EQ(MetadataItem::dataTypeForField(14), FieldDataTypeInteger);
    EXPECT_EQ(MetadataItem::dataTypeForField(90), FieldDataTypeUnknown);
    std::string date = "2014-03-05";
    // The value is passed by reference and rewritten into the stored form: a bare day gains
    // midnight as its time. The caller must store the string as it is after the call, not a copy
    // taken before.
    EXPECT_TRUE(MetadataItem::validateFieldValue(13, date));
    EXPECT_EQ(date, "2014-03-05 00:00:00");
    // A well-formed date can still be refused for lying too far in the future.
    std::string late = "2101-01-01";
    EXPECT_FALSE(MetadataItem::validateFieldValue(13, late));
    std::string bad = "yesterday";
    EXPECT_FALSE(MetadataItem::validateFieldValue(13, bad));
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Invalid date specified for originallyAvailableAt: yesterday"), 1u);
    // Common number parsers accept "nan" and "inf", so these need a check of their own. The whole
    // text must be a number too: "7.5x" is refused, not cut down to 7.5. -1 passes because it
    // means no rating.
    for (const char* rating : {"7.5", "-1", "nan", "inf", "-INF", "7.5x"}) {
        std::string value = rating;
        EXPECT_EQ(MetadataItem::validateFieldValue(5, value), value == "7.5" || value == "-1") << rating;
    }
    // The item holds its whole-number fields in 32 bits: a larger number would be stored and read
    // back as another one.
    for (const char* year : {"1999", "2147483647", "-2147483648", "2147483648", "3000000000", "-2147483649", "1e3"}) {
        std::string value = year;
        // Both ends of the 32-bit range pass and one step beyond either fails. "1e3" is refused as
        // well, although it would be 1000 if read as a float.
        const bool fits = value == "1999" || value == "2147483647" || value == "-2147483648";
        EXPECT_EQ(MetadataItem::validateFieldValue(14, value), fits) << year;
    }
    std::string empty;
    // A field of unknown type accepts only an empty value, because there is no type to check any
    // other text against.
    EXPECT_TRUE(MetadataItem::validateFieldValue(90, empty));
    std::string some = "x";
    EXPECT_FALSE(MetadataItem::validateFieldValue(90, some));
}

TEST_F(LibraryTest, ItemSavesAndReloadsEveryColumnWithTheNullRules) {
    Database db;
    MetadataItem item;
    item.library_section_id = 2;
    item.metadata_type = 1;
    item.title = "The Film";
    item.original_title = "";
    item.studio = "Studio";
    item.rating = 7.5;
    // Zero is treated differently from field to field: a rating count of 0 is stored as null and
    // comes back as -1, while an index of 0 is stored and comes back as 0.
    item.rating_count = 0;
    item.summary = "it's a summary";
    item.index = 0;
    item.duration = 5400;
    item.year = 2014;
    item.originally_available_at = parseDateTime("2014-03-05", false);
    item.tags_genre = "Drama|Comedy";
    // The value contains & and =, which would break it apart in a list of key=value pairs unless
    // they are escaped. It has to come back whole.
    item.extra_data.set("at", "key", "a&b=c");
    item.save(db);
    ASSERT_GT(item.id, 0);

    // A guid made from the row's id can only be filled in once the insert has handed out that id.
    // The item in memory must carry it too, not just the row.
    EXPECT_EQ(item.guid, "local://" + std::to_string(item.id));
    EXPECT_EQ(item.hash.size(), 40u);
    EXPECT_EQ(item.hash, MetadataItem::find(db, item.id)->hash);
    // Read against "1|1||1|0|1|1|Film": unset parent, rating count, audience rating, absolute
    // index and available date are null, the empty original title stays an empty text, index is 0,
    // and the sort title was worked out from "The Film".
    EXPECT_EQ(query("select parent_id is null, rating_count is null, original_title, audience_rating is null, "
                    "\"index\", absolute_index is null, available_at is null, title_sort from metadata_items where "
                    "id=" +
                    std::to_string(item.id)),
              "1|1||1|0|1|1|Film");

    auto loaded = MetadataItem::find(db, item.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->parent_id, -1);
    EXPECT_EQ(loaded->rating_count, -1);
    EXPECT_EQ(loaded->audience_rating, -1.0);
    EXPECT_EQ(loaded->rating, 7.5);
    EXPECT_EQ(loaded->summary, "it's a summary");
    EXPECT_EQ(loaded->index, 0);
    EXPECT_EQ(loaded->year, 2014);
    // tm_year counts from 1900, so 2014 is 114.
    EXPECT_EQ(loaded->originally_available_at.tm_year, 114);
    EXPECT_EQ(loaded->originally_available_at.tm_mday, 5);
    // A null date is read back as a zeroed time, so a tm_year of 0 is how an unset date shows.
    EXPECT_EQ(loaded->available_at.tm_year, 0);
    EXPECT_EQ(loaded->extra_data.get("at", "key"), "a&b=c");
    EXPECT_EQ(loaded->changed_at, item.changed_at);
    EXPECT_EQ(loaded->resources_changed_at, item.changed_at);
    EXPECT_GT(loaded->added_at.tm_year, 100);

    const int64_t first = item.changed_at;
    loaded->save(db);
    // Saving without any change still moves changed_at on. It must grow strictly, even when both
    // saves fall within the same second.
    EXPECT_GT(loaded->changed_at, first);
    // The guid is made once: a later save keeps the one the item already has.
    EXPECT_EQ(MetadataItem::find(db, item.id)->guid, item.guid);
    EXPECT_FALSE(MetadataItem::find(db, -1));
    EXPECT_FALSE(MetadataItem::find(db, 999));
}

TEST_F(LibraryTest, SaveFieldsWritesOnlyTheNamedColumns) {
    Database db;
    MetadataItem item;
    item.metadata_type = 1;
    item.title = "A Title";
    item.studio = "One";
    // With this attribute set, the full save leaves the given title_sort alone. The partial save
    // further down writes "Title" instead, worked out from "A Title".
    item.setAttribute("titleSortRead", "1");
    item.title_sort = "kept";
    item.save(db);
    EXPECT_EQ(MetadataItem::find(db, item.id)->title_sort, "kept");
    item.studio = "Two";
    item.summary = "changed";
    // The summary was changed in memory but is not named here, so its column stays empty in the
    // row.
    item.saveFields(db, {"studio", "title_sort"});
    EXPECT_EQ(query("select studio, summary, title_sort from metadata_items where id=" + std::to_string(item.id)), "Two||Title");
    // Column names cannot be bound like values and end up in the statement's text, so a name that
    // is not one of the item's columns is refused with an exception.
    EXPECT_THROW(item.saveFields(db, {"studio=1;--"}), std::runtime_error);
}

namespace {

// Saves a bare item and returns its new id. Parents have to be added before their children, with
// -1 for an item at the top. In the tests below 1 is a film, 2, 3 and 4 are show, season and
// episode, 8, 9 and 10 are artist, album and track, and 15 and 16 are a playlist and its folder.
int addItem(Database& db, int type, int parent, const std::string& title, int section = 1) {
    MetadataItem item;
    item.library_section_id = section;
    item.metadata_type = type;
    item.parent_id = parent;
    item.title = title;
    item.save(db);
    return item.id;
}

}  // namespace

TEST_F(LibraryTest, FindersLoadMediaFullByIdsTagAndCondition) {
    Database db;
    const int film = addItem(db, 1, -1, "Film");
    const int other = addItem(db, 1, -1, "Other");
    const std::string f = std::to_string(film);
    // Written as raw SQL with fixed ids, so the checks can name rows. The film gets two media: 10
    // at 1280x720 with part 20, and 11 at 1920x1080 with part 21, whose setting picks audio stream
    // 31. Tag 40 is on both items, tag 41 on the film only.
    exec("insert into media_items (id, metadata_item_id, library_section_id, width, height) values (10," + f + ",1,1280,720),(11," + f +
         ",1,1920,1080);"
         "insert into media_parts (id, media_item_id, file) values (20,10,'/a.mkv'),(21,11,'/b.mkv');"
         "insert into media_streams (id, media_item_id, media_part_id, stream_type_id, 'index') values "
         "(30,11,21,1,0),(31,11,21,2,1),(32,10,20,2,0);"
         "insert into media_part_settings (account_id, media_part_id, selected_audio_stream_id) values (1,21,31);"
         "insert into tags (id, tag, tag_type) values (40,'Drama',1),(41,'Smith',6);"
         "insert into taggings (metadata_item_id, tag_id, 'index') values (" +
         f + ",40,0),(" + f + ",41,0),(" + std::to_string(other) +
         ",40,0);"
         "update metadata_items set tags_genre='Drama' where id=" +
         f + ";");

    auto withMedia = MetadataItem::findWithMedia(db, film, 1);
    ASSERT_TRUE(withMedia);
    ASSERT_EQ(withMedia->media.size(), 2u);
    // Media 11, with the larger picture, comes first although media 10 was inserted before it.
    EXPECT_EQ(withMedia->media[0]->width, 1920);
    ASSERT_EQ(withMedia->media[0]->parts.size(), 1u);
    // Streams 30 and 31 belong to this part; 32 hangs on the other medium's part and must not turn
    // up here.
    EXPECT_EQ(withMedia->media[0]->parts[0]->streams.size(), 2u);
    ASSERT_TRUE(withMedia->media[0]->parts[0]->setting);
    EXPECT_EQ(withMedia->media[0]->parts[0]->setting->selected_audio_stream_id, 31);

    auto full = MetadataItem::findFull(db, film, 1);
    ASSERT_TRUE(full);
    // Tags are grouped by their type, so type 1 holds only "Drama" while "Smith" sits under type
    // 6.
    ASSERT_EQ(full->tags[1].size(), 1u);
    EXPECT_EQ(full->tags[1][0]->tag, "Drama");
    EXPECT_EQ(full->tags[1][0]->tagging->count, 2);  // two items of the section carry it
    EXPECT_EQ(full->userFieldsState, UserFieldsClean);

    std::vector<std::shared_ptr<MetadataItem>> byIds;
    // The result follows the order of the ids asked for, and an id asked for twice is returned
    // twice.
    MetadataItem::findFullByIds(db, {film, other, film}, byIds, 1);
    ASSERT_EQ(byIds.size(), 3u);
    EXPECT_EQ(byIds[0]->id, film);
    EXPECT_EQ(byIds[1]->id, other);
    EXPECT_EQ(byIds[2]->id, film);
    // The repeated id gives two separate objects, so changing one does not alter the other.
    EXPECT_NE(byIds[0].get(), byIds[2].get());
    // When no id matches, what the caller's list already held is left in place.
    std::vector<std::shared_ptr<MetadataItem>> untouched{byIds[1]};
    MetadataItem::findFullByIds(db, {9999}, untouched, 1);
    EXPECT_EQ(untouched.size(), 1u);

    std::vector<std::shared_ptr<MetadataItem>> tagged;
    MetadataItem::findByTag(db, tagged, 40, 1, 1);
    ASSERT_EQ(tagged.size(), 2u);
    EXPECT_EQ(tagged[0]->title, "Film");
    EXPECT_EQ(tagged[0]->tags[1].size(), 1u);
    std::vector<std::shared_ptr<MetadataItem>> otherSection;
    MetadataItem::findByTag(db, otherSection, 40, 7, 1);
    EXPECT_TRUE(otherSection.empty());

    std::vector<std::shared_ptr<MetadataItem>> where;
    MetadataItem::findFullWhere(db, where, {"title", "Other"}, 1);
    ASSERT_EQ(where.size(), 1u);
    EXPECT_EQ(where[0]->id, other);
    // The value is bound, so a quote in it stays text; the column must be one of the item's own.
    std::vector<std::shared_ptr<MetadataItem>> none;
    MetadataItem::findFullWhere(db, none, {"title", "x' or '1'='1"}, 1);
    EXPECT_TRUE(none.empty());
    EXPECT_THROW(MetadataItem::findFullWhere(db, none, {"title='Other' or 1=1 --", ""}, 1), std::runtime_error);

    // loadTags adds to the lists without emptying them first. The item from findFull already had
    // "Drama", so it now holds it twice; load tags once per item.
    MetadataItem::loadTags(db, *full, false);
    EXPECT_EQ(full->tags[1].size(), 2u);  // appended again
}

TEST_F(LibraryTest, DeletingTheLastEpisodeRemovesSeasonAndShow) {
    Database db;
    EventRecorder recorder;
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kMetadataItemDeleted, &recorder);
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kLibrarySectionChanged, &recorder);
    const int show = addItem(db, 2, -1, "Show");
    const int season1 = addItem(db, 3, show, "S1");
    const int season2 = addItem(db, 3, show, "S2");
    const int e1 = addItem(db, 4, season1, "E1");
    const int e2 = addItem(db, 4, season2, "E2");
    const int e3 = addItem(db, 4, season2, "E3");
    exec("insert into taggings (metadata_item_id, tag_id) values (" + std::to_string(e1) + ",1)");

    MetadataItem::destroy(db, e1);  // season 1 goes, the show stays
    EXPECT_FALSE(MetadataItem::find(db, e1));
    EXPECT_FALSE(MetadataItem::find(db, season1));
    EXPECT_TRUE(MetadataItem::find(db, show));
    EXPECT_EQ(query("select count(*) from taggings where metadata_item_id=" + std::to_string(e1)), "0");

    MetadataItem::destroy(db, e2);  // one of two: the season stays
    EXPECT_TRUE(MetadataItem::find(db, season2));
    MetadataItem::destroy(db, e3);  // last one: season and show go
    EXPECT_FALSE(MetadataItem::find(db, season2));
    EXPECT_FALSE(MetadataItem::find(db, show));
    EXPECT_EQ(query("select count(*) from metadata_items"), "0");
    // One event for each item gone, including parents removed along with their last child: three
    // episodes, two seasons and one show. Each also reports a section change with code 2.
    EXPECT_EQ(recorder.deleted.size(), 6u);
    EXPECT_EQ(recorder.changes, std::vector<int>(6, 2));

    // An unknown id is logged as a warning and does not throw.
    MetadataItem::destroy(db, 4242);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Asked to destroy a non-existent metadata item 4242"), 1u);
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kMetadataItemDeleted, &recorder);
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kLibrarySectionChanged, &recorder);
}

// A deleted episode or track names its season and show, or its album and artist, in the change
// clients are told of, so that they refresh both.
TEST_F(LibraryTest, ADeletedEpisodeOrTrackNamesItsParentAndGrandparent) {
    Database db;
    std::map<int, std::pair<int, int>> deleted;  // item: parent, grandparent
    LibraryTimeline::setObserver([&](int, int item, int, int state, const std::string&, const std::string&, int parent, int grandparent) {
        // Adding items is heard by the observer too, so only state 9, the one sent for a deletion,
        // is kept.
        if (state == 9) deleted[item] = {parent, grandparent};
    });
    for (const auto& [top, middle, leaf] : {std::tuple{2, 3, 4}, std::tuple{8, 9, 10}}) {
        const int grandparent = addItem(db, top, -1, "Top");
        const int parent = addItem(db, middle, grandparent, "Middle");
        const int item = addItem(db, leaf, parent, "Leaf");
        MetadataItem::destroy(db, item);
        // A show and season go together with their only episode, so their ids must be gathered
        // before those rows vanish. Had no deletion been heard, the map would give 0 and 0 here
        // and the check would fail.
        EXPECT_EQ(deleted[item], std::make_pair(parent, grandparent)) << leaf;
    }
    // The observer refers to this test's local map, so it must be taken away before the map is
    // gone.
    LibraryTimeline::setObserver({});
}

TEST_F(LibraryTest, PlaylistDeletionLeavesItsParent) {
    Database db;
    const int folder = addItem(db, 16, -1, "Folder");
    const int playlist = addItem(db, 15, folder, "List");
    // The playlist is the folder's only child, yet the folder stays: emptied parents are not
    // removed for this type as they are for episodes.
    MetadataItem::destroy(db, playlist);
    EXPECT_TRUE(MetadataItem::find(db, folder));
}

TEST_F(LibraryTest, DeletionMarksTravelUpTheTreeAndClearAgain) {
    Database db;
    const int show = addItem(db, 2, -1, "Show");
    const int season = addItem(db, 3, show, "S1");
    const int e1 = addItem(db, 4, season, "E1");
    addItem(db, 4, season, "E2");
    exec("update metadata_items set deleted_at='2015-01-01 00:00:00' where id=" + std::to_string(e1));
    // The last argument is a piece of SQL, table and column, that picks the rows whose marks
    // decide the state of the given item. The change then goes on to that item's own parent.
    MetadataItem::updateDeletionState(db, season, "metadata_items where parent_id");
    // The three are E1, its season and its show. E2 is not marked, so one marked child is enough
    // to mark the parents.
    EXPECT_EQ(query("select count(*) from metadata_items where deleted_at is not null"), "3");
    // Looked at again while the episode is still gone, the season and show stay marked.
    MetadataItem::updateDeletionState(db, season, "metadata_items where parent_id");
    EXPECT_EQ(query("select count(*) from metadata_items where deleted_at is not null"), "3");
    exec("update metadata_items set deleted_at=null where id=" + std::to_string(e1));
    MetadataItem::updateDeletionState(db, season, "metadata_items where parent_id");
    EXPECT_EQ(query("select count(*) from metadata_items where deleted_at is not null"), "0");
    // As that text becomes part of the query, any wording other than the expected ones is refused
    // with an exception.
    EXPECT_THROW(MetadataItem::updateDeletionState(db, season, "x where 1=1 or id"), std::runtime_error);
}

TEST_F(LibraryTest, MediaItemDestroySettlesItsMetadataItem) {
    Database db;
    std::vector<int> states;
    std::vector<int> sections;
    LibraryTimeline::setObserver([&](int section, int, int, int state, const std::string&, const std::string&, int, int) {
        states.push_back(state);
        sections.push_back(section);
    });
    const int film = addItem(db, 1, -1, "Film");
    const std::string f = std::to_string(film);
    // Raw inserts do not keep the film's stored count, so it is set to 2 by hand. The first
    // destroy takes it down to 1.
    exec("update metadata_items set media_item_count=2 where id=" + f +
         ";insert into media_items (id, metadata_item_id, library_section_id) values (10," + f + ",1),(11," + f +
         ",1);insert into media_parts (media_item_id) values (10),(11);"
         "insert into media_streams (media_item_id, media_part_id) values (10,1),(11,2);");
    // Adding the film was heard as well; clearing leaves only what the destroy reports.
    states.clear();
    sections.clear();
    MediaItem::destroy(db, 10);
    EXPECT_EQ(query("select media_item_count from metadata_items where id=" + f), "1");
    EXPECT_EQ(query("select count(*) from media_parts where media_item_id=10"), "0");
    // The film still has a medium, so it is reported as changed, with state 3 and then 5. When its
    // last medium goes, the film goes too and a single 9 is heard instead.
    EXPECT_EQ(states, (std::vector<int>{3, 5}));
    EXPECT_EQ(sections, (std::vector<int>{1, 1})) << "the film's section hears of its change";

    states.clear();
    MediaItem::destroy(db, 11);
    EXPECT_FALSE(MetadataItem::find(db, film));
    EXPECT_EQ(states, (std::vector<int>{9}));
    MediaItem::destroy(db, 777);  // no row: nothing but three empty deletes
    LibraryTimeline::setObserver({});
}

// Writes made inside a caller's transaction reach the timeline once it commits: had it rolled
// back, the film would still be there and the new item never was.
TEST_F(LibraryTest, TimelineHearsOfWritesInsideATransactionOnlyOnceItCommits) {
    Database db;
    std::vector<std::pair<int, int>> heard;  // item, state
    LibraryTimeline::setObserver(
        [&](int, int item, int, int state, const std::string&, const std::string&, int, int) { heard.emplace_back(item, state); });
    const int show = addItem(db, 2, -1, "Show");
    const int season = addItem(db, 3, show, "Season");
    addItem(db, 4, season, "Pilot");
    // Marked directly in the table, so the season and show do not carry the mark yet. That only
    // happens when the finale's removal makes the season's state be worked out again.
    exec("update metadata_items set deleted_at='2020-01-01 00:00:00' where title='Pilot'");
    // The rollback round has to come first: it checks that the show is unmarked, and the
    // committing round leaves it marked.
    for (const bool commits : {false, true}) {
        SCOPED_TRACE(commits ? "commits" : "rolls back");
        const int film = addItem(db, 1, -1, "Film");
        const int finale = addItem(db, 4, season, "Finale");
        heard.clear();
        // Declared outside the try block, so the id is still known after a rollback and the row
        // can be looked for.
        int added = -1;
        try {
            DATABASE_TRANSACTION_BEGIN(db)
            added = addItem(db, 1, -1, "Fresh");
            MetadataItem::destroy(db, film);
            // The season keeps its marked pilot alone: it and its show are marked deleted.
            MetadataItem::destroy(db, finale);
            // Holds in both rounds: three writes have been made, but nothing may be told before
            // the transaction ends.
            EXPECT_TRUE(heard.empty());
            // Leaves the block before its end is reached, which undoes the writes made since it
            // began.
            if (!commits) throw std::runtime_error("database or disk is full");
            DATABASE_TRANSACTION_END()
        } catch (const std::runtime_error&) {
        }
        if (commits) {
            // The catch above also swallows an unexpected error in this round; it would show here,
            // as nothing would have been heard.
            EXPECT_FALSE(heard.empty());
            // Looks for single pairs instead of comparing the whole list, since other items, such
            // as the season, may report changes too.
            EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_pair(added, 0)), heard.end());
            EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_pair(film, 9)), heard.end());
            EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_pair(show, 5)), heard.end());
        } else {
            EXPECT_TRUE(heard.empty());
            EXPECT_TRUE(MetadataItem::find(db, film));
            EXPECT_FALSE(MetadataItem::find(db, added));
            // The mark set on the show inside the transaction has to be undone along with the
            // rest.
            EXPECT_EQ(query("select deleted_at is null from metadata_items where id=" + std::to_string(show)), "1");
        }
    }
    LibraryTimeline::setObserver({});
}

TEST_F(LibraryTest, MediaItemDestroyWithoutAStoredCountKeepsAnItemThatStillHasMedia) {
    Database db;
    const int film = addItem(db, 1, -1, "Film");
    const std::string f = std::to_string(film);
    // With no stored count there is nothing to count down from, so the remaining media rows must
    // decide. After 10 goes, 11 still refers to the film and keeps it; only removing 11 takes the
    // film away.
    exec("update metadata_items set media_item_count=NULL where id=" + f +
         ";insert into media_items (id, metadata_item_id, library_section_id) values (10," + f + ",1),(11," + f + ",1);");
    MediaItem::destroy(db, 10);
    ASSERT_TRUE(MetadataItem::find(db, film));
    EXPECT_EQ(query("select count(*) from media_items where metadata_item_id=" + f), "1");
    MediaItem::destroy(db, 11);
    EXPECT_FALSE(MetadataItem::find(db, film));
}
