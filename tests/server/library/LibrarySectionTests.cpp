// Library sections on a migrated library: the record, sorted finders, save, whole-section
// deletion, purges, settings and the observers that must hear only of committed changes.
#include "tests/server/library/LibraryTestSupport.h"

#include <soci/soci.h>

#include <fstream>
#include <stdexcept>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ServerEventManager.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Keeps what observers are told as texts such as "changed Films", so a test can compare kind, name
// and order in one step. The name is read at the moment of telling, not when the change was made.
class SectionRecorder : public ListObserver<LibrarySection> {
public:
    void onAdded(const std::shared_ptr<LibrarySection>& s) override { record("added", s); }
    void onRemoved(const std::shared_ptr<LibrarySection>& s) override { record("removed", s); }
    void onChanged(const std::shared_ptr<LibrarySection>& s) override { record("changed", s); }

    void record(const std::string& kind, const std::shared_ptr<LibrarySection>& s) {
        // The event is noted before the probe runs. While a probe is set, both lists grow
        // together, so a test that matches them by position has to clear both.
        events.push_back(kind + " " + s->name);
        if (probe) probes.push_back(probe(s));
    }

    std::vector<std::string> events;
    // Runs while the observer is being told, to see what other connections see at that moment.
    std::function<std::string(const std::shared_ptr<LibrarySection>&)> probe;
    std::vector<std::string> probes;
};

// Hears of deleted sections through the server's event manager, a separate way from the section
// observers. It keeps "id uuid", the two values that are still known once the row is gone.
class DeletedSink : public IServerEventSink {
public:
    void onLibrarySectionDeleted(int sectionId, const std::string& uuid) override {
        deleted.push_back(std::to_string(sectionId) + " " + uuid);
    }
    std::vector<std::string> deleted;
};

// Gives each test a library with a recorder and a sink already listening. Tests that need a full
// section call addSection and compare footprint before and after; the others insert their own
// rows.
class SectionTest : public LibraryTest {
protected:
    void SetUp() override {
        // The base fixture comes first, so the listeners are added once the library stands.
        LibraryTest::SetUp();
        sectionObservers().addObserver(recorder);
        ServerEventManager::GetSingleton()->subscribe(ServerEvents::kLibrarySectionDeleted, &sink);
    }

    void TearDown() override {
        // The observer list and the event manager outlive the fixture, and the manager was given
        // the plain address of sink. Both listeners must be gone before the members are destroyed.
        sectionObservers().removeObserver(recorder);
        ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kLibrarySectionDeleted, &sink);
        // Hooks set by the tests capture their local variables by reference, so none may stay
        // behind when the test has returned.
        MetadataItemPlaylist::setDestroyForSectionHook({});
        LibraryTest::TearDown();
    }

    // Section s with one film and one related extra, each with media, a part, a stream and a
    // part setting, plus a tagging, a relation, a timeline entry, a location and a folder.
    // Every id lies in [s*100, s*100+99].
    void addSection(int s) {
        // Turns a small number into an id of this section: for section 2, id(1) is 201 and id(80)
        // is 280. Different sections never share an id, which is what lets footprint count by
        // range.
        auto id = [&](int k) { return std::to_string(s * 100 + k); };
        const std::string sid = std::to_string(s);
        // The extra and its media item carry no section id; they are reached through the relation
        // to the film. A deletion that went by library_section_id alone would leave them and their
        // part, stream and setting behind. Tag 1 is shared by all sections, hence its "insert or
        // ignore".
        exec("insert into library_sections (id, name, section_type, uuid, public) values (" + sid + ",'Section " + sid + "',1,'uuid-" +
             sid +
             "',1);"
             "insert into metadata_items (id, library_section_id, metadata_type, title) values (" +
             id(1) + "," + sid + ",1,'Film'),(" + id(2) +
             ",NULL,12,'Extra');"
             "insert into metadata_relations (id, metadata_item_id, related_metadata_item_id) values (" +
             id(3) + "," + id(1) + "," + id(2) +
             ");"
             "insert into media_items (id, library_section_id, metadata_item_id) values (" +
             id(10) + "," + sid + "," + id(1) + "),(" + id(11) + ",NULL," + id(2) +
             ");"
             "insert into media_parts (id, media_item_id) values (" +
             id(20) + "," + id(10) + "),(" + id(21) + "," + id(11) +
             ");"
             "insert into media_streams (id, media_item_id, media_part_id) values (" +
             id(30) + "," + id(10) + "," + id(20) + "),(" + id(31) + "," + id(11) + "," + id(21) +
             ");"
             "insert into media_part_settings (id, account_id, media_part_id) values (" +
             id(40) + ",1," + id(20) + "),(" + id(41) + ",1," + id(21) +
             ");"
             "insert or ignore into tags (id, tag, tag_type) values (1,'Drama',1);"
             "insert into taggings (id, metadata_item_id, tag_id) values (" +
             id(50) + "," + id(1) +
             ",1);"
             "insert into library_timeline_entries (id, library_section_id, metadata_item_id, state) values (" +
             id(60) + "," + sid + "," + id(1) +
             ",0);"
             "insert into section_locations (id, library_section_id, root_path) values (" +
             id(70) + "," + sid +
             ",'/m');"
             "insert into directories (id, library_section_id, path, created_at) values (" +
             id(80) + "," + sid + ",'/m','2015-01-01 00:00:00');");
    }

    // Row counts of section s in every table it touches.
    std::string footprint(int s) {
        // Counting by id range instead of by section also finds rows that have no section id, and
        // rows left behind after their parent has gone.
        const std::string lo = std::to_string(s * 100), hi = std::to_string(s * 100 + 99);
        std::string sql = "select ";
        for (const char* table : {"metadata_items", "metadata_relations", "media_items", "media_parts", "media_streams",
                                  "media_part_settings", "taggings", "library_timeline_entries", "section_locations", "directories"})
            sql += std::string("(select count(*) from ") + table + " where id between " + lo + " and " + hi + "),";
        // The section row is counted by its own id, because it lies outside the range, and comes
        // as the last column.
        return query(sql + "(select count(*) from library_sections where id=" + std::to_string(s) + ")");
    }

    // Held by shared pointer because the observer list takes and removes observers by one.
    std::shared_ptr<SectionRecorder> recorder = std::make_shared<SectionRecorder>();
    DeletedSink sink;
};

// The columns follow the table list in footprint: 2 items, 1 relation, 2 media items, 2 parts, 2
// streams, 2 part settings, then one each of tagging, timeline entry, location, folder and
// section.
const char* kFullFootprint = "2|1|2|2|2|2|1|1|1|1|1";
const char* kNoFootprint = "0|0|0|0|0|0|0|0|0|0|0";

}  // namespace

TEST_F(SectionTest, RowReadsWithNullRulesAndSaveChangesOnlyStampAndUpdateTime) {
    exec(
        "insert into library_sections (id, name, section_type, agent, user_fields, created_at, scanned_at, uuid, "
        "public, display_secondary_level, changed_at) values (5,'Films',NULL,'com.vornapp.agents.none',"
        "'pr%3AincludeInGlobal=0','2014-02-03 04:05:06','2014-03-01 00:00:00','u-5',1,1,NULL)");
    Database db;
    auto section = LibrarySection::find(db, 5);
    ASSERT_TRUE(section);
    // A null number is read as -1, which keeps it apart from a stored 0. A null date leaves the
    // time structure zeroed.
    EXPECT_EQ(section->section_type, -1);
    EXPECT_EQ(section->library_id, -1);
    EXPECT_EQ(section->query_type, -1);
    EXPECT_EQ(section->changed_at, -1);
    EXPECT_EQ(section->updated_at.tm_year, 0);
    // In the stored text %3A is an escaped colon: "pr%3AincludeInGlobal=0" is the key
    // includeInGlobal in the group pr.
    EXPECT_EQ(section->user_fields.get("pr", "includeInGlobal"), "0");
    EXPECT_EQ(section->attributes["art"], "/:/resources/unknown-fanart.jpg");
    // The address is compared by its beginning; what follows the section's id is left open here.
    EXPECT_EQ(section->attributes["composite"].rfind("/library/sections/5/composite/", 0), 0u);
    EXPECT_FALSE(section->hasAttribute("theme"));
    EXPECT_FALSE(LibrarySection::find(db, 6));

    // Saving must turn the -1 values back into nulls and leave the creation and scan times alone.
    // In the expected text the three leading 1s are the nulls kept, and the closing 0 says that
    // updated_at is now set.
    section->save(db);
    EXPECT_GT(section->changed_at, 0);
    EXPECT_EQ(
        query("select section_type is null, library_id is null, query_type is null, name, created_at, "
              "scanned_at, uuid, public, display_secondary_level, user_fields, changed_at, updated_at is null "
              "from library_sections where id=5"),
        "1|1|1|Films|2014-02-03 04:05:06|2014-03-01 00:00:00|u-5|1|1|pr%3AincludeInGlobal=0|" + std::to_string(section->changed_at) + "|0");
    const int64_t first = section->changed_at;
    section->save(db);
    // The second save follows at once, and changed_at must still grow. Whoever compares stamps to
    // find changes would otherwise miss the later of two quick saves.
    EXPECT_GT(section->changed_at, first);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"changed Films", "changed Films"}));

    // A section without an id is inserted: save gives it its id and a uuid of 36 characters and
    // writes equal creation and update times. It is made shared because save needs an owned
    // object.
    auto fresh = std::make_shared<LibrarySection>();
    fresh->name = "New";
    fresh->section_type = 2;
    fresh->save(db);
    ASSERT_GT(fresh->id, 5);
    EXPECT_EQ(fresh->uuid.size(), 36u);
    EXPECT_EQ(query("select uuid, section_type, created_at=updated_at, created_at is not null from library_sections "
                    "where id=" +
                    std::to_string(fresh->id)),
              fresh->uuid + "|2|1|1");
    EXPECT_EQ(recorder->events.back(), "added New");
}

TEST_F(SectionTest, ImageAddressesFollowTheRowAndNeverLeakToTheNextRow) {
    exec(
        "insert into library_sections (id, name, section_type, agent, user_thumb_url, user_theme_music_url, "
        "updated_at) values (1,'A',1,'com.vornapp.agents.none','x y','m','2015-06-01 10:00:00'),"
        "(2,'B',13,'',NULL,'',NULL)");
    Database db;
    // Both rows are read by one finder call. The first has a picture and a theme of its own, the
    // second has neither, so anything carried over from row to row would show in sections[1].
    auto sections = LibrarySection::findAll(db);
    ASSERT_EQ(sections.size(), 2u);
    std::tm updated = parseDateTime("2015-06-01 10:00:00", true);
    // A local time of the stored text, in summer time where the zone keeps it then.
    updated.tm_isdst = -1;
    // The addresses end in the row's update time in seconds, so they change when the section does.
    // The stored "x y" and "m" do not appear in them.
    const std::string t = std::to_string(static_cast<long long>(mktime(&updated)));
    EXPECT_EQ(sections[0]->attributes["thumb"], "/library/sections/1/thumb/" + t);
    EXPECT_EQ(sections[0]->attributes["theme"], "/library/sections/1/theme/" + t);
    EXPECT_EQ(sections[0]->attributes["art"], "/:/resources/movie-fanart.jpg");
    EXPECT_EQ(sections[1]->attributes["thumb"], "/:/resources/photo.png");
    EXPECT_EQ(sections[1]->attributes["art"], "/:/resources/photo-fanart.jpg");
    EXPECT_FALSE(sections[1]->hasAttribute("theme"));
    // Without a picture of its own a section of type 1 gets an image chosen by its agent:
    // video.png for the "none" agent, movie.png for another one.
    EXPECT_EQ(LibrarySection::getThumbUrl(1, 1, "com.vornapp.agents.none", "", std::tm{}), "/:/resources/video.png");
    EXPECT_EQ(LibrarySection::getThumbUrl(1, 1, "other", "", std::tm{}), "/:/resources/movie.png");
}

TEST_F(SectionTest, SectionsComeSortedByNameWithNonAsciiFirst) {
    exec(
        "insert into library_sections (name) values ('gamma'),('Beta'),('alpha'),('\xC3\x89t\xC3\xA9'),('Bet'),"
        "('Alpha2')");
    Database db;
    std::vector<std::string> names;
    for (const auto& s : LibrarySection::findAll(db)) names.push_back(s->name);
    // Letter case is ignored, so "alpha" stands before "Alpha2", and a name comes before longer
    // ones that begin with it, as "Bet" before "Beta". Plain unsigned byte order would put the
    // name starting with \xC3 last, not first.
    EXPECT_EQ(names, (std::vector<std::string>{"\xC3\x89t\xC3\xA9", "alpha", "Alpha2", "Bet", "Beta", "gamma"}));

    // A statement the database refuses fails the finder instead of yielding no sections.
    exec("alter table library_sections rename to library_sections_gone");
    EXPECT_ANY_THROW(LibrarySection::findAll(db));
}

TEST_F(SectionTest, DestroyRemovesEveryRowOfTheSectionAndNothingElse) {
    addSection(1);
    // The second section has the same shape and shares tag 1, so a deletion that reaches too far
    // shows in its footprint.
    addSection(2);
    // Makes sure the rows are there to begin with; otherwise the zeros below would prove nothing.
    ASSERT_EQ(footprint(1), kFullFootprint);
    std::vector<int> playlistCalls;
    MetadataItemPlaylist::setDestroyForSectionHook(
        [&](Database&, const std::shared_ptr<LibrarySection>& s) { playlistCalls.push_back(s->id); });
    Database db;
    LibrarySection::destroy(db, 1);
    EXPECT_EQ(footprint(1), kNoFootprint);
    EXPECT_EQ(footprint(2), kFullFootprint);
    EXPECT_EQ(playlistCalls, std::vector<int>{1});
    EXPECT_EQ(recorder->events, std::vector<std::string>{"removed Section 1"});
    EXPECT_EQ(sink.deleted, std::vector<std::string>{"1 uuid-1"});

    // No section: every deletion still runs, but nobody is told.
    LibrarySection::destroy(db, 1);
    EXPECT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(sink.deleted.size(), 1u);
    // The playlist hook is given the section itself, so without a section it is not called again.
    EXPECT_EQ(playlistCalls.size(), 1u);
}

TEST_F(SectionTest, DestroyRollsBackWholeOnFailure) {
    // The failures strike at different points: two triggers make the database refuse a delete, and
    // in the last case the playlist hook throws. Wherever it happens, the rows already deleted
    // have to come back.
    const struct {
        const char* name;
        const char* trigger;  // run on the library before destroy
        bool playlistFails;
    } cases[] = {
        {"section row refused",
         "create trigger refuse before delete on library_sections begin select "
         "raise(abort, 'refused'); end;",
         false},
        {"folders refused",
         "create trigger refuse before delete on directories begin select "
         "raise(abort, 'refused'); end;",
         false},
        {"playlist removal fails", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended in a rollback, so its rows are all still there, and addSection is
        // about to use the same ids. The tag may stay, as it is inserted with "insert or ignore".
        exec(
            "delete from library_sections; delete from metadata_items; delete from metadata_relations; delete from "
            "media_items; delete from media_parts; delete from media_streams; delete from media_part_settings; "
            "delete from taggings; delete from library_timeline_entries; delete from section_locations; delete "
            "from directories;");
        addSection(1);
        {
            // Schema changes go through the pooled session itself: its prepared statements
            // would otherwise meet a changed schema first.
            Database db;
            if (*c.trigger) db.session() << c.trigger;
        }
        // Set anew in each round, since the hook refers to the current case. It throws in the last
        // one and does nothing in the others.
        MetadataItemPlaylist::setDestroyForSectionHook([&](Database&, const std::shared_ptr<LibrarySection>&) {
            if (c.playlistFails) throw std::runtime_error("playlist gone wrong");
        });
        {
            // The inner block ends this Database before the counts are read.
            Database db;
            EXPECT_ANY_THROW(LibrarySection::destroy(db, 1));
        }
        EXPECT_EQ(footprint(1), kFullFootprint);
        EXPECT_TRUE(recorder->events.empty());
        EXPECT_TRUE(sink.deleted.empty());
        // The way out through an exception must give back the transaction lock too. A depth above
        // zero would mean that this thread still holds it after the rollback.
        EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
        Database db;
        // The trigger has to go before the next round, whose opening deletes it would refuse as
        // well. "if exists" covers the case that made none.
        db.session() << "drop trigger if exists refuse";
    }
    // One error for each of the three cases: a failure is logged once, not again on its way out.
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception inside transaction (inside=1)"), 3u);
}

TEST_F(SectionTest, ObserversHearOnlyAfterCommitAndNeverOfARollback) {
    exec("insert into library_sections (id, name) values (1,'One')");
    // What a second connection sees of the row while the observer is told.
    recorder->probe = [this](const std::shared_ptr<LibrarySection>& s) {
        return query("select count(*), ifnull(changed_at, 'null') from library_sections where id=" + std::to_string(s->id));
    };
    Database db;
    auto section = LibrarySection::find(db, 1);

    // Outside a transaction: told at once, after the row was written.
    section->save(db);
    ASSERT_EQ(recorder->probes.size(), 1u);
    // The stamp read by the other connection equals the one in memory, so the write was finished
    // before the observer was told.
    EXPECT_EQ(recorder->probes[0], "1|" + std::to_string(section->changed_at));

    // Inside an outer transaction of the same Database: held back until its commit.
    recorder->events.clear();
    // Cleared along with the events, so that probes[0] below belongs to the first event of the
    // transaction.
    recorder->probes.clear();
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        section->name = "Renamed";
        section->save(db);
        auto added = std::make_shared<LibrarySection>();
        added->name = "Two";
        added->save(db);
        // Checked while the transaction is still open: both saves have been made, and neither may
        // have been told yet.
        EXPECT_TRUE(recorder->events.empty());
    });
    // Held back events are told in the order of the saves, and with the new name.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"changed Renamed", "added Two"}));
    EXPECT_EQ(recorder->probes[0], "1|" + std::to_string(section->changed_at));

    // Rolled back: never told, and the row is as before.
    recorder->events.clear();
    // Kept aside because the save inside the failing transaction may move changed_at in the
    // object, while the row has to return to this value.
    const int64_t committed = section->changed_at;
    // A change, an addition and a deletion all go down with one exception. The transaction must
    // pass that exception on to the caller after undoing the work, not swallow it.
    EXPECT_THROW(db.transaction(__FILE__, __LINE__, __LINE__,
                                [&] {
                                    section->save(db);
                                    auto doomed = std::make_shared<LibrarySection>();
                                    doomed->name = "Doomed";
                                    doomed->save(db);
                                    LibrarySection::destroy(db, 1);
                                    throw std::runtime_error("changed my mind");
                                }),
                 std::runtime_error);
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(query("select name, changed_at from library_sections where id=1"), "Renamed|" + std::to_string(committed));
    EXPECT_EQ(query("select count(*) from library_sections where name='Doomed'"), "0");

    // A deletion inside an outer transaction is told after that commit.
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        LibrarySection::destroy(db, 1);
        EXPECT_TRUE(recorder->events.empty());
    });
    EXPECT_EQ(recorder->events, std::vector<std::string>{"removed Renamed"});
    // By the time the removal is told, the row is gone for other connections too. The last probe
    // is taken because the list still holds those of the earlier commit.
    EXPECT_EQ(recorder->probes.back(), "0|null");
}

TEST_F(SectionTest, ObserverListTakesEachObserverOnceAndMayChangeWhileTelling) {
    // It joins the list after the observer that removes itself. If that removal disturbed the
    // running delivery, this one would be passed over.
    auto second = std::make_shared<SectionRecorder>();
    // SetUp has added the recorder already. Were it taken twice, two saves would give it four
    // events instead of two. The null pointer on the next line has to be ignored, or the first
    // save would call through it.
    sectionObservers().addObserver(recorder);  // already there
    sectionObservers().addObserver(nullptr);
    // Removing itself while being told must not disturb this delivery.
    struct SelfRemover : SectionRecorder {
        void onChanged(const std::shared_ptr<LibrarySection>& s) override {
            SectionRecorder::onChanged(s);
            sectionObservers().removeObserver(self.lock());
        }
        // A weak pointer, since a shared one to itself would keep the object alive for good.
        // Locking it yields the shared pointer that removeObserver asks for.
        std::weak_ptr<SelfRemover> self;
    };
    auto remover = std::make_shared<SelfRemover>();
    remover->self = remover;
    sectionObservers().addObserver(remover);
    sectionObservers().addObserver(second);
    exec("insert into library_sections (id, name) values (1,'One')");
    Database db;
    auto section = LibrarySection::find(db, 1);
    section->save(db);
    section->save(db);
    EXPECT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(second->events.size(), 2u);
    // It hears of the first save, leaves the list while being told, and misses the second.
    EXPECT_EQ(remover->events.size(), 1u);
    // TearDown knows nothing of this observer, so the test takes it off the list itself.
    sectionObservers().removeObserver(second);

    LibrarySection unowned;
    unowned.name = "Stack";
    // Saving needs a shared pointer to the section, and an object on the stack has no owner to
    // provide one.
    EXPECT_THROW(unowned.save(db), std::bad_weak_ptr);
}

TEST_F(SectionTest, DestroyDeletedItemsPurgesOnlySoftDeletedMediaAndFolders) {
    // Section 1 has one deleted and one live media item of the same film, and one deleted and one
    // live folder. Section 2 has a deleted row of each kind, which a purge of section 1 must leave
    // alone.
    exec(
        "insert into library_sections (id, name) values (1,'One'),(2,'Two');"
        "insert into metadata_items (id, library_section_id, metadata_type, title, media_item_count, deleted_at) values "
        "(1,1,1,'F',2,'2015-01-01 00:00:00');"
        "insert into media_items (id, library_section_id, metadata_item_id, deleted_at) values "
        "(10,1,1,'2015-01-01 00:00:00'),(11,1,1,NULL),(12,2,NULL,'2015-01-01 00:00:00');"
        "insert into media_parts (id, media_item_id) values (20,10),(21,11);"
        "insert into directories (id, library_section_id, path, created_at, deleted_at) values "
        "(30,1,'/a','2015-01-01 00:00:00','2015-01-02 00:00:00'),(31,1,'/b','2015-01-01 00:00:00',NULL),"
        "(32,2,'/c','2015-01-01 00:00:00','2015-01-02 00:00:00');");
    Database db;
    auto section = LibrarySection::find(db, 1);
    section->destroyDeletedItems(db);
    // 11 is live and 12 belongs to section 2. Part 20 goes with its media item 10.
    EXPECT_EQ(query("select group_concat(id) from media_items"), "11,12");
    EXPECT_EQ(query("select group_concat(id) from media_parts"), "21");
    EXPECT_EQ(query("select group_concat(id) from directories"), "31,32");
    // The film's count of media items has to follow the purge, from 2 down to 1.
    EXPECT_EQ(query("select media_item_count from metadata_items where id=1"), "1");
    EXPECT_EQ(query("select deleted_at is null from metadata_items where id=1"), "1") << "its deleted version gone, the film is whole";
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "About to destroy 1 deleted items."), 1u);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "About to destroy 1 deleted directories."), 1u);

    // A second run finds nothing: it logs zero of each and removes no more rows.
    section->destroyDeletedItems(db);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "About to destroy 0 deleted items."), 1u);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "About to destroy 0 deleted directories."), 1u);
    EXPECT_EQ(query("select count(*) from media_items"), "2");
}

TEST_F(SectionTest, RemoveTagFromItemsTouchesOnlyTheSection) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, title) values (1,1,1,'A'),(2,1,1,'B'),"
        "(3,2,1,'C');"
        "insert into tags (id, tag, tag_type) values (7,'Favourites',2),(8,'Other',2);"
        "insert into taggings (metadata_item_id, tag_id) values (1,7),(2,7),(3,7),(1,8);");
    Database db;
    // The name differs from the stored "Favourites" in letter case, while id and type are those of
    // its row.
    auto tag = std::make_shared<Tag>("favourites");
    tag->id = 7;
    tag->tag_type = 2;
    LibrarySection::removeTagFromItems(db, 1, tag);
    // What remains is the same tag on item 3, which is in section 2, and the other tag on item 1.
    EXPECT_EQ(query("select group_concat(metadata_item_id || ':' || tag_id) from taggings"), "3:7,1:8");
    // A null tag must be accepted without a throw.
    LibrarySection::removeTagFromItems(db, 1, nullptr);
}

TEST_F(SectionTest, GlobalSectionsLeaveOutOnlyAValidFalse) {
    // Sections 1 and 5 are left out, as "0" and "-0" both read as false. A missing value, "yes"
    // and "0001" do not, so sections 2, 3 and 4 stay in.
    exec(
        "insert into library_sections (id, name, uuid, user_fields) values (1,'A','u1','pr%3AincludeInGlobal=0'),"
        "(2,'B','u2',NULL),(3,'C','u3','pr%3AincludeInGlobal=yes'),(4,'D','u4','pr%3AincludeInGlobal=0001'),"
        "(5,'E','u5','pr%3AincludeInGlobal=-0')");
    Database db;
    // Both containers start with an entry of their own, to show that the call adds to them and
    // clears nothing.
    std::map<int, std::pair<std::string, std::string>> names{{9, {"keep", "me"}}};
    std::vector<int> ids{42};
    LibrarySection::collectGlobalSections(db, names, ids);
    // The map gets all five sections, global or not, beside the entry already there, which makes
    // 6. The size is checked before names[1], because that access would itself add a missing key.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names[1], std::make_pair(std::string("u1"), std::string("A")));
    EXPECT_EQ(ids, (std::vector<int>{42, 2, 3, 4}));
}

// Needs no library, so it runs without the fixture: the preferences depend on the section type and
// on the values held in user_fields.
TEST(SectionSettings, PreferencesPerSectionType) {
    const struct {
        int type;
        std::vector<std::string> keys;
    } cases[] = {{1, {"includeInGlobal", "enableCinemaTrailers", "enableBIFGeneration"}},
                 {2, {"includeInGlobal", "enableBIFGeneration"}},
                 {8, {"includeInGlobal", "respectTags"}},
                 {13, {"includeInGlobal"}}};
    for (const auto& c : cases) {
        // The entry already in the list must stay in first place, which is why the checks below
        // look at i + 1.
        std::vector<std::shared_ptr<Preference>> list{std::make_shared<PreferenceSynthetic>("kept", true, true)};
        LibrarySection::addPreferences(list, c.type, nullptr);
        ASSERT_EQ(list.size(), c.keys.size() + 1) << c.type;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(list[i + 1]->id, c.keys[i]);
            EXPECT_TRUE(list[i + 1]->isSynthetic());
            // With no stored values given, a preference shows its default.
            EXPECT_EQ(list[i + 1]->syntheticValue(), list[i + 1]->defaultValue);
        }
        if (c.type == 8) {
            EXPECT_EQ(list[2]->defaultValue, "false");
            EXPECT_EQ(list[2]->getTypeName(), "bool");
        }
    }

    // Nothing is saved here, so a section on the stack will do.
    LibrarySection section;
    section.section_type = 1;
    section.user_fields.set("pr", "enableBIFGeneration", "0");
    section.user_fields.set("pr", "enableCinemaTrailers", "true");  // not a boolean text: the default
    std::vector<std::shared_ptr<Preference>> list;
    section.serializePreferences(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]->syntheticValue(), "true");
    EXPECT_EQ(list[2]->id, "enableBIFGeneration");
    // The stored "0" comes out as the word "false", while the default beside it stays "true".
    EXPECT_EQ(list[2]->syntheticValue(), "false");
    EXPECT_EQ(list[2]->defaultValue, "true");
}

TEST_F(SectionTest, DeleteIndexesSwitchesGenerationOffAndRemovesIndexFiles) {
    // Both hashes are 40 characters long and differ from the first one on, so each part gets a
    // bundle folder of its own.
    const std::string hashA(40, 'a'), hashB = "b" + std::string(39, '0');
    // Part 22 has the same hash as part 21 but hangs on a media item of section 2, so its
    // extra_data has to stay as it is.
    exec(
        "insert into library_sections (id, name, section_type, changed_at) values (1,'Films',1,0);"
        "insert into media_items (id, library_section_id) values (10,1),(11,1),(12,2);"
        "insert into media_parts (id, media_item_id, hash, extra_data) values (20,10,'" +
        hashA + "','mi%3Aindexes=sd&ma%3Acontainer=mkv'),(21,11,'" + hashB + "','mi%3Aindexes=sd'),(22,12,'" + hashB +
        "','mi%3Aindexes=sd');");
    std::vector<std::string> indexFiles;
    for (const std::string& hash : {hashA, hashB}) {
        const std::string folder = MediaPart::bundlePathForHash(hash) + "/Contents/Indexes";
        std::filesystem::create_directories(folder);
        indexFiles.push_back(folder + "/index-sd.bif");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before the deletion looks for it.
        std::ofstream(indexFiles.back()) << "bif";
    }

    LibrarySection::deleteIndexes(1);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "delete indexes in section 1"), 1u);
    for (const std::string& file : indexFiles) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // Generation is switched off through the section's own preference, and the save moves
    // changed_at up from 0.
    EXPECT_EQ(query("select user_fields, changed_at > 0 from library_sections where id=1"), "pr%3AenableBIFGeneration=0|1");
    // Only the indexes entry is taken out: part 20 keeps its container, and part 21 is left with
    // an empty text. That empty text makes the two blanks in a row; a null would show as "null".
    EXPECT_EQ(query("select group_concat(ifnull(extra_data, 'null'), ' ') from media_parts"), "ma%3Acontainer=mkv  mi%3Aindexes=sd");
    EXPECT_EQ(recorder->events, std::vector<std::string>{"changed Films"});

    // An unknown section is logged like any other, but there is no section to change and so nobody
    // is told.
    LibrarySection::deleteIndexes(99);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "delete indexes in section 99"), 1u);
    EXPECT_EQ(recorder->events.size(), 1u);
}
