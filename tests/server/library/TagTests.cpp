// Tags: lookups, autocomplete, section lists, popular tags, creation and element forms;
// taggings and the tag texts items cache; single-tag edits, locks and field comparison.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Joins the tag texts with commas in list order, so one string comparison checks which tags came
// back, their order and that none is repeated. An empty list gives "", which is what the no-match
// cases expect.
std::string texts(const std::vector<std::shared_ptr<Tag>>& tags) {
    std::string out;
    for (const auto& tag : tags) out += (out.empty() ? "" : ",") + tag->tag;
    return out;
}

// Section 1 (films): film 1 carries the genres Rock (0), Classic Rock (1), Heroes (2) and
// 100%_Pure (3) and the actors Ann (0), Bob (1); film 2 carries Rock (0) and is watched by
// account 1. Section 2: show 3 with season 4 and episode 5, which alone carries Jazz (0).
class TagTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The parent chain 5 -> 4 -> 3 links the episode to its show, and conditions on
        // grandparents rely on it. The watched state is tied to the guid: the settings row names
        // 'g2', so it applies to film 2. These rows are written as plain SQL, without going
        // through Tagging.
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
            "(1,1,NULL,1,'g1','Heat'),(2,1,NULL,1,'g2','Ran'),(3,2,NULL,2,'g3','Wire'),(4,2,3,3,'g4','S1'),(5,2,4,4,'g5','E1');"
            "insert into tags (id, tag, tag_type) values (10,'Rock',1),(11,'Classic Rock',1),(12,'Heroes',1),(13,'100%_Pure',1),"
            "(14,'Jazz',1),(20,'Ann',6),(21,'Bob',6);"
            "insert into taggings (metadata_item_id, tag_id, `index`) values (1,10,0),(1,11,1),(1,12,2),(1,13,3),(2,10,0),(5,14,0),"
            "(1,20,0),(1,21,1);"
            "insert into metadata_item_settings (account_id, guid, view_count) values (1,'g2',3)");
    }

    // Runs a serialising call against an XML formatter over a string stream and returns the text.
    // It serves the forms that need a formatter and an element name from the caller, which
    // serializeToString does not take.
    static std::string xml(const std::function<void(const std::shared_ptr<SerializationFormatter>&)>& write) {
        std::ostringstream out;
        SerializationRequest request;
        auto formatter = createFormatter(out, kFormatXml, request);
        write(formatter);
        return out.str();
    }

    std::shared_ptr<MetadataItem> item(Database& db, int id) { return MetadataItem::findFull(db, id, 1); }
};

TEST_F(TagTest, SearchMatchesWordStartsOfItemsThatMeetTheCondition) {
    Database db;
    // "ro" finds Rock and the second word of Classic Rock but not Heroes, where it sits inside a
    // word. With limit 1 the answer is Classic Rock, id 11, and not Rock, id 10, so the limit
    // applies to the sorted list. As LIKE wildcards, "%", "_" and "1_0" would match 100%_Pure;
    // they must count as plain characters. Conditions may name the grandparents alias: Jazz is
    // reached through episode 5, whose grandparent is Wire.
    struct Case {
        const char* query;
        SqlFragment condition;
        int limit;
        const char* expected;
    } cases[] = {
        {"ro", {}, 100, "Classic Rock,Rock"},
        {"RO", {}, 100, "Classic Rock,Rock"},
        {"he", {}, 100, "Heroes"},
        {"ro", {}, 1, "Classic Rock"},
        {"100%", {}, 100, "100%_Pure"},
        {"%", {}, 100, ""},
        {"_", {}, 100, ""},
        {"1_0", {}, 100, ""},
        {"' or 1=1 --", {}, 100, ""},
        {"ro", SqlFragment("metadata_items.id=2"), 100, "Rock"},
        {"ro", SqlFragment("metadata_items.title='Nothing'"), 100, ""},
        {"ja", {}, 100, "Jazz"},
        {"ja", SqlFragment("grandparents.title='Wire'"), 100, "Jazz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::shared_ptr<Tag>> found;
        Tag::search(db, 1, found, c.query, c.condition, c.limit);
        EXPECT_EQ(texts(found), c.expected);
    }
}

TEST_F(TagTest, SectionListsSortAndFilter) {
    // One and Three carry a tag_value and the other tags have none. The valued tags lead the list,
    // ahead even of 100%_Pure, and the rest sort without regard to case: abba, Beatles, Classic
    // Rock, cream.
    exec(
        "insert into tags (id, tag, tag_type, tag_value) values (30,'cream',1,NULL),(31,'Beatles',1,NULL),(32,'abba',1,NULL),"
        "(33,'Three',1,3),(34,'One',1,1);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (2,30,1),(2,31,2),(2,32,3),(2,33,4),(2,34,5)");
    Database db;
    // maxIndex is the highest link index let in, and -1 sets no bound. With 1, section 1 keeps
    // Rock (0), Classic Rock (1) and cream (1). Rock hangs on both films and is still listed once.
    struct Case {
        int section, maxIndex;
        SqlFragment condition;
        const char* expected;
    } cases[] = {
        {1, -1, {}, "One,Three,100%_Pure,abba,Beatles,Classic Rock,cream,Heroes,Rock"},
        {1, 1, {}, "Classic Rock,cream,Rock"},
        {1, 0, SqlFragment("metadata_items.id=1"), "Rock"},
        {2, -1, {}, ""},  // only an episode carries Jazz
        {2, -1, SqlFragment("metadata_items.metadata_type=4"), "Jazz"},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<Tag>> found;
        Tag::findInSection(db, 1, c.section, found, c.maxIndex, c.condition);
        EXPECT_EQ(texts(found), c.expected) << c.section << " " << c.maxIndex;
    }
}

TEST_F(TagTest, PopularTagsCarryTheirCount) {
    Database db;
    std::vector<std::shared_ptr<Tag>> all, unwatched;
    // Rock is on both films and so counts 2. The other three genres tie at 1, so for the second
    // place only the count is checked, not which tag took it.
    Tag::findPopular(db, 1, 1, all, false, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->tag, "Rock");
    EXPECT_EQ(all[0]->count, 2);
    EXPECT_EQ(all[1]->count, 1);
    // Film 2 is watched by account 1 and drops out, leaving film 1's four genres. Rock's count
    // falls from 2 to 1, which shows that the count covers only the unwatched items.
    Tag::findPopular(db, 1, 1, unwatched, true, 10);
    EXPECT_EQ(unwatched.size(), 4u);
    for (const auto& tag : unwatched) EXPECT_EQ(tag->count, 1) << tag->tag;

    EXPECT_EQ(serializeToString(all[0], kFormatXml), "<Directory id=\"10\" tag=\"Rock\" tagType=\"1\" count=\"2\" />\n");
    auto found = Tag::find(db, 12);
    ASSERT_TRUE(found);
    found->user_thumb_url = "http://t/1.jpg";
    // An attribute set by hand under a name the element also writes takes the field's place:
    // tag="Given" appears once, ahead of the id, and Heroes is not written. This tag came from
    // find, so it has no count attribute.
    found->setAttribute("tag", "Given");
    EXPECT_EQ(serializeToString(found, kFormatXml), "<Directory tag=\"Given\" id=\"12\" tagType=\"1\" thumb=\"http://t/1.jpg\" />\n");
    EXPECT_FALSE(Tag::find(db, 999));
}

TEST_F(TagTest, FindOrCreateStoresEachTextOnce) {
    Database db;
    auto first = Tag::findOrCreate(db, 0, "plain");
    auto second = Tag::findOrCreate(db, 0, "plain");
    EXPECT_EQ(first->id, second->id);
    // Both calls must end in one row. A new tag has no value, which is stored as NULL.
    EXPECT_EQ(query("select count(*), tag_type, tag_value from tags where tag='plain'"), "1|0|NULL");
    EXPECT_EQ(Tag::findOrCreate(db, 1, "Rock")->id, 10);

    // A tag_value of 0 does not survive saving: the reloaded tag reads -1, the form an unset value
    // takes in memory. A positive value such as 7 is stored as it is.
    first->tag_value = 0;
    first->save(db);
    EXPECT_EQ(Tag::find(db, first->id)->tag_value, -1);
    first->tag_value = 7;
    first->save(db);
    EXPECT_EQ(query("select tag_value, created_at is not null, updated_at is not null from tags where id=" + std::to_string(first->id)),
              "7|1|1");
}

TEST_F(TagTest, ItemAndDetailForms) {
    // Builds a tag in memory without touching the database. A count of 0 means no link at all, so
    // tagging stays null. Index and offsets are set on every link, so the cases also show which
    // tag types leave them out.
    auto tagOf = [](int type, const std::string& text, int count, const std::string& linkText) {
        auto tag = std::make_shared<Tag>(text);
        tag->id = 5;
        tag->tag_type = type;
        if (count != 0) {
            tag->tagging = std::make_shared<Tagging>();
            tag->tagging->count = count;
            tag->tagging->text = linkText;
            tag->tagging->index = 2;
            tag->tagging->time_offset = 0;
            tag->tagging->end_time_offset = 900;
        }
        return tag;
    };
    // Tag texts and roles get a capital first letter. A count is written only above 1, and not for
    // type 9, where even 4 is left out. The chapter's detail form must write startTimeOffset="0"
    // and not treat 0 as unset. The element name comes from the caller, so actors appear as Genre
    // here.
    struct Case {
        const char* name;
        std::shared_ptr<Tag> tag;
        bool detail;
        const char* expected;
    } cases[] = {
        {"genre", tagOf(1, "drama", 1, ""), false, "<Genre id=\"5\" tag=\"Drama\" />"},
        {"counted", tagOf(1, "drama", 2, ""), false, "<Genre id=\"5\" tag=\"Drama\" count=\"2\" />"},
        {"chapter item", tagOf(9, "c", 4, ""), false, "<Genre id=\"5\" tag=\"C\" />"},
        {"actor", tagOf(6, "ann", 3, "the boss"), true, "<Genre id=\"5\" tag=\"Ann\" count=\"3\" role=\"The boss\" />"},
        {"actor without link", tagOf(6, "ann", 0, ""), true, "<Genre id=\"5\" tag=\"Ann\" />"},
        {"chapter", tagOf(9, "c", 4, ""), true, "<Genre id=\"5\" tag=\"C\" index=\"2\" startTimeOffset=\"0\" endTimeOffset=\"900\" />"},
        {"review", tagOf(10, "critic", 1, "Fine"), true, "<Genre id=\"5\" tag=\"Critic\" text=\"Fine\" image=\"x\" />"},
    };
    // The index 6 picks the "review" row, so a row added before it must move this number. "actor
    // without link" has a null tagging and would crash here.
    cases[6].tag->tagging->extra_data.set("at", "image", "x");
    for (const Case& c : cases) {
        const std::string out = xml([&](const auto& formatter) {
            if (c.detail)
                c.tag->serializeAsDetailTag(formatter, "Genre");
            else
                c.tag->serializeAsItemTag(formatter, "Genre");
        });
        EXPECT_EQ(out, std::string(c.expected) + "\n") << c.name;
    }

    auto concert = tagOf(306, "live", 5, "Hall");
    concert->tagging->created_at = parseDateTime("2020-05-01 20:00:00", true);
    // An extra-data entry under a name the element has written already is not written again.
    concert->tagging->extra_data.set("x", "venue", "Other");
    // The expected time is worked out with the conversion for local times instead of being written
    // as a number, so the check does not depend on the time zone of the machine.
    const std::string at = std::to_string(localSecondsSinceEpoch(concert->tagging->created_at));
    EXPECT_EQ(xml([&](const auto& f) { concert->serializeAsDetailTag(f, "Concert"); }),
              "<Concert id=\"5\" tag=\"Live\" venue=\"Hall\" at=\"" + at + "\" />\n");
}

TEST_F(TagTest, AddingTagsKeepsOneLinkAndRefreshesTheCachedColumn) {
    Database db;
    std::vector<std::shared_ptr<Tagging>> actors, genres;
    // The index is taken before the push, so the links are numbered 0 to 3 in the order of the
    // names.
    for (const char* name : {"A", "B", "C", "D"}) {
        auto link = std::make_shared<Tagging>();
        link->tag_id = Tag::findOrCreate(db, 6, name)->id;
        link->index = static_cast<int>(actors.size());
        actors.push_back(link);
    }
    for (const char* name : {"G1", "G2", "G3"}) {
        auto link = std::make_shared<Tagging>();
        link->tag_id = Tag::findOrCreate(db, 1, name)->id;
        link->index = static_cast<int>(genres.size());
        genres.push_back(link);
    }
    Tagging::addTags(db, 6, actors, {2, 3});
    Tagging::addTags(db, 1, genres, {3});
    // The query joins its columns with the same bar that the cached texts use: this is tags_star
    // "A|B|C" and tags_genre "G1|G2". The cache holds at most three actors and two genres, though
    // four and three were linked.
    EXPECT_EQ(query("select tags_star, tags_genre from metadata_items where id=3"), "A|B|C|G1|G2");
    // The genres were added to item 3 only. Film 2 has a Rock link from the fixture, yet its
    // tags_genre stays NULL: only the column of the added type on the named items is refreshed.
    EXPECT_EQ(query("select tags_star, ifnull(tags_genre, 'NULL') from metadata_items where id=2"), "A|B|C|NULL");

    // The same tag again updates the link's text and index.
    actors[3]->index = -5;
    actors[3]->text = "villain";
    Tagging::addTags(db, 6, {actors[3]}, {2});
    // The negative index is stored as NULL, and the count of 1 shows that the link was updated and
    // not doubled.
    EXPECT_EQ(query("select count(*), `index` is null, text from taggings where metadata_item_id=2 and tag_id=" +
                    std::to_string(actors[3]->tag_id)),
              "1|1|villain");
    // A link without an index sorts before index 0, so D moves to the front and pushes C out of
    // the three cached names.
    EXPECT_EQ(query("select tags_star from metadata_items where id=2"), "D|A|B");

    // The stored indexes are now NULL, 0, 1 and 2. Merely adding 2 would leave the NULL and give
    // 2, 3 and 4; the call must number all four links, from 2 to 5. The check compares the sorted
    // numbers, not which actor holds which.
    Tagging::shiftIndexes(db, 6, 2, 2);
    EXPECT_EQ(query("select group_concat(ifnull(`index`,'N'), ',') from (select `index` from taggings join tags on tags.id=tag_id "
                    "where taggings.metadata_item_id=2 and tag_type=6 order by `index`)"),
              "2,3,4,5");
}

TEST_F(TagTest, RemovingTagsBindsTheTextsAndTouchesOnlyTheNamedOnes) {
    exec(
        "insert into tags (id, tag, tag_type) values (40,'O''Brien',6);insert into taggings (metadata_item_id, tag_id, `index`) values "
        "(1,40,2)");
    Database db;
    // The links were inserted directly, so the cached column is built here to give the removals a
    // known starting point.
    Tagging::refreshItemTagColumn(db, 1, 6);
    EXPECT_EQ(query("select tags_star from metadata_items where id=1"), "Ann|Bob|O'Brien");

    // An empty list of texts removes nothing, rather than everything of the type. The next text
    // would close the SQL list and match every row if it were spliced in; bound, it is only a name
    // no tag has. All 7 links of film 1 remain: four genres, two actors and O'Brien.
    Tagging::removeTags(db, 6, {}, {1});
    Tagging::removeTags(db, 6, {"x') or ('1'='1"}, {1});
    EXPECT_EQ(query("select count(*) from taggings where metadata_item_id=1"), "7");
    Tagging::removeTags(db, 6, {"O'Brien", "Ann"}, {1, 2});
    EXPECT_EQ(query("select tags_star from metadata_items where id=1"), "Bob");
    // Removing the last genre leaves the column as an empty string, whereas deleteForItems below
    // leaves NULL. Film 1 keeps its own link to Rock, because only the named items are touched.
    Tagging::removeTags(db, 1, {"Rock"}, {2});
    EXPECT_EQ(query("select tags_genre from metadata_items where id=2"), "");
    EXPECT_EQ(query("select count(*) from taggings where tag_id=10"), "1");

    Tagging::deleteForItems(db, 1, {1});
    EXPECT_EQ(query("select count(*) from taggings join tags on tags.id=tag_id where taggings.metadata_item_id=1 and tag_type=1"), "0");
    EXPECT_EQ(query("select ifnull(tags_genre,'NULL'), tags_star from metadata_items where id=1"), "NULL|Bob");
    Tagging::deleteForItems(db, 0, {1});  // no cached column to clear
}

TEST_F(TagTest, TaggingRowsKeepZeroAndExtraData) {
    Database db;
    // Index 0 is a real position and is stored as 0, while an offset of -1 means unset and becomes
    // NULL. The extra data is written sorted by key, a:y before b:x although set in the other
    // order, with colon and space percent-encoded.
    auto link = std::make_shared<Tagging>();
    link->metadata_item_id = 1;
    link->tag_id = 12;
    link->index = 0;
    link->time_offset = -1;
    link->extra_data.set("b", "x", "2");
    link->extra_data.set("a", "y", "1 2");
    // Unlike addTags, save on a new link adds a row even though film 1 already has tag 12, so the
    // lookup below has two rows to choose from.
    link->save(db);
    EXPECT_EQ(query("select `index`, ifnull(time_offset,'NULL'), extra_data, created_at is not null from taggings where id=" +
                    std::to_string(link->id)),
              "0|NULL|a%3Ay=1%202&b%3Ax=2|1");
    auto found = Tagging::findByTagAndItem(db, 12, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 2);  // the fixture's link comes first
    EXPECT_EQ(found->time_offset, -1);
    EXPECT_FALSE(Tagging::findByTagAndItem(db, 12, 2));
}

TEST_F(TagTest, SingleTagEditsLockTheFieldAndSave) {
    Database db;
    auto film = item(db, 1);
    ASSERT_TRUE(film);
    TagAssignment drama;
    // Despite the variable's name this is the film's Heroes tag in lower case: matching ignores
    // case. Adding a tag the film already has returns false and must not lock the field.
    drama.tag->tag = "heroes";
    drama.tag->tag_type = 1;
    EXPECT_TRUE(film->hasTag(*drama.tag));
    EXPECT_FALSE(film->addTag(db, drama));
    EXPECT_FALSE(film->isFieldLocked(15));

    TagAssignment comedy;
    comedy.tag->tag = "Comedy";
    comedy.tag->tag_type = 1;
    EXPECT_FALSE(film->removeTag(db, comedy));
    EXPECT_TRUE(film->addTag(db, comedy));
    EXPECT_TRUE(film->hasTag(*comedy.tag));
    // A real change locks field 15, the one for tag type 1. The cached genres stay Rock and
    // Classic Rock, since Comedy goes in at index 4, behind the fixture's 0 to 3.
    EXPECT_EQ(query("select user_fields, tags_genre from metadata_items where id=1"), "lockedFields=15|Rock|Classic Rock");
    EXPECT_EQ(query("select t.`index` from taggings t join tags on tags.id=t.tag_id where tags.tag='Comedy'"), "4");

    // The removal goes through a newly loaded item and not through film. The field is locked
    // already and must still be listed only once.
    EXPECT_TRUE(item(db, 1)->removeTag(db, drama));
    EXPECT_EQ(query("select count(*) from taggings where metadata_item_id=1 and tag_id=12"), "0");
    EXPECT_EQ(query("select user_fields from metadata_items where id=1"), "lockedFields=15");

    // Locking a locked field and unlocking one that was never locked both leave the list
    // unchanged.
    film->setFieldLocked(15, true);
    film->setFieldLocked(16, false);
    EXPECT_EQ(film->encodeUserFields(), "lockedFields=15");
}

// A film's chapters come from its own links, in their order: two chapters sharing a title are
// both listed, one starting at 0 keeps its 0, and one whose end was never stored says so.
TEST_F(TagTest, AFilmsChaptersAreListedInTheirOrderOnlyWhenAskedFor) {
    // Heist, index 2, is inserted before the first Intro, index 1, so a list in row order would
    // fail. Its missing end must come out as endTimeOffset="-1".
    exec(
        "insert into tags (id, tag, tag_type) values (30,'Intro',9),(31,'Heist',9);"
        "insert into taggings (metadata_item_id, tag_id, `index`, time_offset, end_time_offset) values "
        "(1,31,2,60000,NULL),(1,30,1,0,60000),(1,30,3,7100000,7200000)");
    LibraryRequestHandler handler;
    HttpRequest asked = libraryRequest("GET", "/library/metadata/1?includeChapters=1");
    const std::string body = handler.handle(asked)->body;
    const std::vector<std::string> expected = {
        R"(<Chapter id="30" tag="Intro" index="1" startTimeOffset="0" endTimeOffset="60000" />)",
        R"(<Chapter id="31" tag="Heist" index="2" startTimeOffset="60000" endTimeOffset="-1" />)",
        R"(<Chapter id="30" tag="Intro" index="3" startTimeOffset="7100000" endTimeOffset="7200000" />)"};
    std::size_t at = 0;
    for (const auto& chapter : expected) {
        // Each search starts where the previous chapter was found, so the chapters must appear in
        // this order and not merely be present.
        at = body.find(chapter, at);
        ASSERT_NE(at, std::string::npos) << chapter << "\n" << body;
    }
    HttpRequest plain = libraryRequest("GET", "/library/metadata/1");
    EXPECT_EQ(handler.handle(plain)->body.find("<Chapter"), std::string::npos);
}

TEST(MetadataItemFields, TagFieldsMapBothWays) {
    // Fields 1-11 are plain fields whose numbers some tag types share, so only tag fields and
    // numbers above them go round.
    for (int field = 0; field < 400; ++field) {
        if (field <= 11 && !MetadataItem::isTagField(field)) continue;
        EXPECT_EQ(MetadataItem::fieldForTagType(MetadataItem::tagTypeForField(field)), field) << field;
    }
    EXPECT_EQ(MetadataItem::tagTypeForField(21), 21);
    EXPECT_TRUE(MetadataItem::isTagField(22));
    // 25 and 207 are not tag fields, yet the loop above still takes them there and back, because
    // they are above 11.
    EXPECT_FALSE(MetadataItem::isTagField(25));
    EXPECT_FALSE(MetadataItem::isTagField(207));
    EXPECT_EQ(capitalizeFirst("drama"), "Drama");
    // The first letter here is two UTF-8 bytes. It is left alone, as changing its first byte by
    // itself would break the character.
    EXPECT_EQ(capitalizeFirst("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(capitalizeFirst(""), "");
}

TEST(MetadataItemFields, CompareByField) {
    MetadataItem a, b;
    a.title = "Abc";
    b.title = "Abcd";
    a.year = 2001;
    b.year = 1999;
    a.rating = 7.5;
    b.rating = 7.25;
    a.added_at = parseDateTime("2020-01-01 10:00:00", true);
    b.added_at = parseDateTime("2020-01-01 11:00:00", true);
    // Each pair is compared both ways round. At most one direction may be true, as sorting needs a
    // strict order, and items equal in a field give false twice, as with 1001 and 4. Smaller
    // values come first: the title "Abc" precedes "Abcd".
    struct Case {
        int field;
        bool aFirst, bFirst;
    } cases[] = {{1, true, false}, {14, false, true}, {5, false, true}, {100, true, false}, {1001, false, false}, {4, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(MetadataItem::compareField(a, b, c.field), c.aFirst) << c.field;
        EXPECT_EQ(MetadataItem::compareField(b, a, c.field), c.bFirst) << c.field;
    }
    // The capture must exist before the call whose message it counts. An unknown field orders
    // nothing and logs exactly one error, so a bad sort field shows up in the log and not as a
    // failure.
    CapturedLog log;
    EXPECT_FALSE(MetadataItem::compareField(a, b, 77));
    EXPECT_EQ(log.countAtLevel(LOG_LEVEL_ERROR, "Trying to compare unknown field 77."), 1u);
}

}  // namespace
}  // namespace vorn::test
