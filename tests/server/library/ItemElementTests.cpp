// Library items written as elements, XML and JSON, from rows of a migrated library.
#include "tests/server/library/LibraryTestSupport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <sstream>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/XmlDocument.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

using Attributes = std::map<std::string, std::string>;

// Holds its query parameters in a public map that a test fills before writing, and answers for one
// fixed account. That account, 1, is the one `load` reads items for, so the settings rows of
// account 2 must not show in what is written.
class ElementRequest : public SerializationRequest {
public:
    // An absent parameter and one set to the empty string both read as "", so a test that sets
    // `excludeFields` to "" gets the same answer as one that sets nothing.
    std::string parameterValue(const std::string& name) const override {
        auto found = parameters.find(name);
        return found == parameters.end() ? "" : found->second;
    }
    int requestAccountID() const override { return 1; }
    std::map<std::string, std::string> parameters;
};

// Turns a stored text date into the epoch seconds the element should carry. The result depends on
// the zone of the machine, so expected times are worked out here instead of being written as fixed
// numbers.
std::string seconds(const char* localTime) {
    std::tm date = parseDateTime(localTime, true);
    // A local time of the stored text, in summer time where the zone keeps it then.
    date.tm_isdst = -1;
    // `std::mktime` reads the fields as local time; with the daylight flag at -1 it settles for
    // itself whether summer time applies on that date.
    return std::to_string(static_cast<long long>(std::mktime(&date)));
}

// Returns the text of one item in one format. The string is taken while the formatter is still
// alive, so the element has to be complete in the stream when `serialize` returns.
std::string write(MetadataItem& item, int format, const ElementRequest& request, bool nested = false) {
    std::ostringstream out;
    auto formatter = createFormatter(out, format, request);
    // The nested flag has to be set before `serialize`, since it changes which attributes are
    // written.
    formatter->setNestedList(nested);
    item.serialize(formatter);
    return out.str();
}

// The element's name and attributes, read back from either form; both forms must agree.
std::pair<std::string, Attributes> readBack(MetadataItem& item, const ElementRequest& request = ElementRequest(), bool nested = false) {
    // The same item is written twice, here as XML and below as JSON, so a check made on the
    // returned map holds for both forms.
    const std::string xml = write(item, kFormatXml, request, nested);
    XmlDocument document(xml, false);
    XmlNodeList names;
    // The path selects the attributes of the root element alone; those of child elements are not
    // counted.
    document.evaluateXPath("/*/@*", names);
    // The name is the text between the opening bracket and the first space: in `<Video
    // ratingKey=...` the space is at 6, so five characters from position 1 give "Video". This
    // needs output that starts with the element itself, with no XML declaration ahead of it, and
    // an element with at least one attribute.
    const std::string name = xml.substr(1, xml.find(' ') - 1);
    Attributes fromXml;
    const nlohmann::json json = nlohmann::json::parse(write(item, kFormatJson, request, nested));
    Attributes fromJson;
    // The keys come from the JSON, and the XML is asked for those same keys. An attribute that
    // only the XML has would go unseen by this loop, which is why the number of attributes is
    // compared as well.
    for (const auto& [key, value] : json.items()) {
        // The element's children are not attributes.
        if (key == "_elementType" || key == "_children") continue;
        // JSON may hold a number where XML holds text, so a value that is not a string is dumped
        // to its text, 1979 becoming "1979", before the two are compared.
        fromJson[key] = value.is_string() ? value.get<std::string>() : value.dump();
        fromXml[key] = document.getRootNode()->getAttribute(key);
    }
    // These are expectations and not assertions, so a mismatch is recorded and the caller still
    // gets the name and the JSON attributes to compare.
    EXPECT_EQ(json["_elementType"], name);
    EXPECT_EQ(names.size(), fromJson.size()) << xml;
    EXPECT_EQ(fromXml, fromJson) << xml;
    return {name, fromJson};
}

// Gives each test the same small library: a movie, a show with two seasons, an artist with an
// album, a photo album and an extra. Tests refer to the rows by their fixed ids.
class ItemElementTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The cache is reached through one shared instance and so outlasts a test. Without
        // clearing it, leaf counts from an earlier library with the same ids could be returned.
        LeafCountCache::instance()->clear();
        // Every row inserted below gets this same pair of dates, so the members `added` and
        // `updated` fit each expected item.
        const std::string dates = "'2015-01-01 10:00:00','2015-01-02 10:00:00'";
        exec(
            "insert into library_sections (id, name, section_type, uuid) values (1,'Films',1,'u1'), (2,'Shows',2,'u2'), "
            "(3,'Music',8,'u3'), (4,'Photos',13,'u4')");
        // Parents link the rows into chains: show 20 has seasons 21 and 22, season 21 has episodes
        // 23 and 24, artist 30 has album 31 with tracks 32 and 33, and photo 41 lies in 40. Empty
        // titles, an index of 0 or -1 and an `absolute_index` of 0 are deliberate edge cases that
        // the tests below rely on; changing one changes an expected title, index or count.
        exec(
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, studio, rating, "
            "audience_rating, content_rating, summary, tagline, \"index\", absolute_index, duration, year, user_thumb_url, "
            "user_art_url, user_music_url, originally_available_at, extra_data, added_at, updated_at) values "
            "(10,1,NULL,1,'g://alien','Alien','alien','Fox',0.0,7.3,'R','Crew','In space',1,NULL,100,1979,'m://p','m://a','',"
            "'1979-05-25 00:00:00',''," +
            dates +
            "),"
            "(20,2,NULL,2,'g://lost','Lost','Lost','ABC',NULL,NULL,'TV-14','','',"
            "1,NULL,NULL,2004,'m://st','m://sa','m://sm',NULL,''," +
            dates +
            "),"
            "(21,2,20,3,'g://lost/1','','','',NULL,NULL,'','','',1,NULL,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(22,2,20,3,'g://lost/0','','','',NULL,NULL,'','','',0,NULL,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(23,2,21,4,'g://lost/1/1','Pilot','Pilot','',NULL,NULL,'','','',1,NULL,NULL,NULL,'m://e','','',"
            "'2004-09-22 00:00:00',''," +
            dates +
            "),"
            "(24,2,21,4,'g://lost/1/2','','','',NULL,NULL,'','','',-1,NULL,NULL,NULL,'','','','2014-03-07 00:00:00',''," +
            dates +
            "),"
            "(30,3,NULL,8,'g://band','Band','Band','',NULL,NULL,'','','',1,NULL,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(31,3,30,9,'g://band/r','Record','Record','',NULL,NULL,'','','',1,NULL,NULL,2001,'','','',NULL,''," +
            dates +
            "),"
            "(32,3,31,10,'g://band/r/3','Song','Song','',NULL,NULL,'','','',3,0,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(33,3,31,10,'g://band/r/4','Tune','Tune','',NULL,NULL,'','','',4,2,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(40,4,NULL,14,'g://trip','Trip','Trip','',NULL,NULL,'','','',1,NULL,NULL,NULL,'','','',NULL,''," +
            dates +
            "),"
            "(41,4,40,13,'g://trip/b','Beach','Beach','',NULL,NULL,'','','',1,NULL,NULL,NULL,'m://ph','','',NULL,''," +
            dates +
            "),"
            "(50,NULL,NULL,12,'g://making','Making of','Making of','',NULL,NULL,'','','',1,NULL,300,NULL,'','','',NULL,"
            "'ex%3AextraType=1&pv%3AdurationInSeconds=1'," +
            dates + ")");
        // The movie row itself says 100 for its duration while its media says 6000000; the
        // expected element carries the media's figure.
        exec("insert into media_items (id, metadata_item_id, duration) values (1, 10, 6000000)");
        // Ties extra 50 to movie 10. The extra has no art of its own, and its expected art path is
        // that of item 10.
        exec("insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (10, 50, 1)");
        // Settings are matched by guid, not by item id. Account 1 has seen episode 23 and only
        // account 2 has seen episode 24, so show 20 and season 21 are expected to have two leaves
        // of which one is viewed.
        exec(
            "insert into metadata_item_settings (account_id, guid, view_offset, view_count, rating, last_viewed_at) values "
            "(1,'g://alien',90000,2,9.0,'2015-02-01 00:00:00'), (1,'g://lost/1/1',20000,1,NULL,NULL), (2,'g://lost/1/2',NULL,1,NULL,NULL)");
    }

    // Loads an item with the settings of account 1. A missing item is recorded as a failure but
    // still returned as null, so callers assert on the pointer before using it.
    std::shared_ptr<MetadataItem> load(int id) {
        Database db;
        auto item = MetadataItem::findFull(db, id, 1);
        EXPECT_TRUE(item) << id;
        return item;
    }

    const std::string added = seconds("2015-01-01 10:00:00");
    const std::string updated = seconds("2015-01-02 10:00:00");
};

}  // namespace

// Compares whole attribute maps, so an attribute too many fails just as a missing or wrong one
// does. Adding an attribute to the element for a type means adding it to that type's entry here.
TEST_F(ItemElementTest, EachTypeWritesItsAttributes) {
    // The update time ends each image and theme path, so item 10's thumb is
    // `/library/metadata/10/thumb/` followed by these seconds.
    const std::string u = updated;
    const std::string m = "/library/metadata/";
    // Several expected values come from another row or hang on a comparison. Season 21 has no
    // images and shows those of show 20; episode 23 takes its art and content rating from the
    // show. `titleSort` appears for the movie, where "alien" differs from "Alien", but not for the
    // show, where both are "Lost". A rating of 0.0 is written, while a NULL rating is left out.
    // Track 33 takes its `parentIndex` of 2 from its own `absolute_index`, while photo 41 takes 1
    // from its album.
    const struct {
        int id;
        const char* element;
        Attributes attributes;
    } cases[] = {
        {10, "Video", {{"ratingKey", "10"},        {"key", m + "10"},         {"guid", "g://alien"},
                       {"studio", "Fox"},          {"type", "movie"},         {"title", "Alien"},
                       {"titleSort", "alien"},     {"contentRating", "R"},    {"summary", "Crew"},
                       {"rating", "0.0"},          {"audienceRating", "7.3"}, {"userRating", "9.0"},
                       {"viewOffset", "90000"},    {"viewCount", "2"},        {"lastViewedAt", seconds("2015-02-01 00:00:00")},
                       {"year", "1979"},           {"tagline", "In space"},   {"thumb", m + "10/thumb/" + u},
                       {"art", m + "10/art/" + u}, {"duration", "6000000"},   {"originallyAvailableAt", "1979-05-25"},
                       {"addedAt", added},         {"updatedAt", u}}},
        {20,
         "Directory",
         {{"ratingKey", "20"},
          {"key", m + "20/children"},
          {"guid", "g://lost"},
          {"studio", "ABC"},
          {"type", "show"},
          {"title", "Lost"},
          {"contentRating", "TV-14"},
          {"summary", ""},
          {"index", "1"},
          {"year", "2004"},
          {"thumb", m + "20/thumb/" + u},
          {"art", m + "20/art/" + u},
          {"theme", m + "20/theme/" + u},
          {"leafCount", "2"},
          {"viewedLeafCount", "1"},
          {"childCount", "2"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {21,
         "Directory",
         {{"ratingKey", "21"},
          {"key", m + "21/children"},
          {"parentRatingKey", "20"},
          {"guid", "g://lost/1"},
          {"type", "season"},
          {"title", "Season 1"},
          {"parentKey", m + "20"},
          {"parentTitle", "Lost"},
          {"summary", ""},
          {"index", "1"},
          {"parentIndex", "1"},
          {"thumb", m + "20/thumb/" + u},
          {"art", m + "20/art/" + u},
          {"parentThumb", m + "20/thumb/" + u},
          {"parentTheme", m + "20/theme/" + u},
          {"leafCount", "2"},
          {"viewedLeafCount", "1"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {23,
         "Video",
         {{"ratingKey", "23"},
          {"key", m + "23"},
          {"parentRatingKey", "21"},
          {"grandparentRatingKey", "20"},
          {"guid", "g://lost/1/1"},
          {"type", "episode"},
          {"title", "Pilot"},
          {"grandparentKey", m + "20"},
          {"parentKey", m + "21"},
          {"grandparentTitle", "Lost"},
          {"contentRating", "TV-14"},
          {"summary", ""},
          {"index", "1"},
          {"parentIndex", "1"},
          {"viewCount", "1"},
          {"thumb", m + "23/thumb/" + u},
          {"art", m + "20/art/" + u},
          {"grandparentThumb", m + "20/thumb/" + u},
          {"grandparentArt", m + "20/art/" + u},
          {"grandparentTheme", m + "20/theme/" + u},
          {"originallyAvailableAt", "2004-09-22"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {30,
         "Directory",
         {{"ratingKey", "30"},
          {"key", m + "30/children"},
          {"guid", "g://band"},
          {"type", "artist"},
          {"title", "Band"},
          {"summary", ""},
          {"index", "1"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {31,
         "Directory",
         {{"ratingKey", "31"},
          {"key", m + "31/children"},
          {"parentRatingKey", "30"},
          {"guid", "g://band/r"},
          {"type", "album"},
          {"title", "Record"},
          {"parentKey", m + "30"},
          {"parentTitle", "Band"},
          {"summary", ""},
          {"index", "1"},
          {"year", "2001"},
          {"leafCount", "2"},
          {"viewedLeafCount", "0"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {33,
         "Track",
         {{"ratingKey", "33"},
          {"key", m + "33"},
          {"parentRatingKey", "31"},
          {"grandparentRatingKey", "30"},
          {"guid", "g://band/r/4"},
          {"type", "track"},
          {"title", "Tune"},
          {"grandparentKey", m + "30"},
          {"parentKey", m + "31"},
          {"grandparentTitle", "Band"},
          {"parentTitle", "Record"},
          {"summary", ""},
          {"index", "4"},
          {"parentIndex", "2"},
          {"addedAt", added},
          {"updatedAt", u}}},
        {40,
         "Directory",
         {{"ratingKey", "40"},
          {"key", m + "40/children"},
          {"guid", "g://trip"},
          {"type", "photo"},
          {"title", "Trip"},
          {"summary", ""},
          {"index", "1"},
          {"composite", m + "40/composite/" + u},
          {"addedAt", added},
          {"updatedAt", u}}},
        {41,
         "Photo",
         {{"ratingKey", "41"},
          {"key", m + "41"},
          {"parentRatingKey", "40"},
          {"guid", "g://trip/b"},
          {"type", "photo"},
          {"title", "Beach"},
          {"parentKey", m + "40"},
          {"parentTitle", "Trip"},
          {"summary", ""},
          {"index", "1"},
          {"parentIndex", "1"},
          {"thumb", m + "41/thumb/" + u},
          {"addedAt", added},
          {"updatedAt", u}}},
    };
    for (const auto& c : cases) {
        auto item = load(c.id);
        ASSERT_TRUE(item);
        const auto [name, attributes] = readBack(*item);
        EXPECT_EQ(name, c.element) << c.id;
        EXPECT_EQ(attributes, c.attributes) << c.id;
    }
}

// Picks single attributes whose presence or wording turns on the item's type or on an edge value
// in its row, without repeating the full maps.
TEST_F(ItemElementTest, TitlesIndexesAndCountsThatDependOnTheType) {
    // Season 22 has index 0 and becomes "Specials". Episode 24 has neither title nor number, so
    // its date of 2014-03-07 gives "Episode 03-07". Track 32 has an `absolute_index` of 0 and gets
    // no `parentIndex`, unlike track 33. Episode 23 is stored at offset 20000, yet no `viewOffset`
    // is written. Extra 50 stores a duration of 300 and is written with 300000.
    const struct {
        int id;
        const char* attribute;
        const char* value;  // nullptr: not written
    } cases[] = {
        {22, "title", "Specials"},    {24, "title", "Episode 03-07"},
        {32, "parentIndex", nullptr}, {31, "parentIndex", nullptr},
        {10, "index", nullptr},       {23, "viewOffset", nullptr},
        {20, "viewedLeafCount", "1"}, {24, "viewCount", nullptr},
        {50, "duration", "300000"},   {50, "art", "/library/metadata/10/art/"},
    };
    for (const auto& c : cases) {
        auto item = load(c.id);
        ASSERT_TRUE(item);
        const Attributes attributes = readBack(*item).second;
        auto found = attributes.find(c.attribute);
        // For an entry that expects no attribute, the iterator must be at the end, and the loop
        // moves on before anything reads through it.
        if (!c.value) {
            EXPECT_EQ(found, attributes.end()) << c.id << " " << c.attribute;
            continue;
        }
        ASSERT_NE(found, attributes.end()) << c.id << " " << c.attribute;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. It lets the art path of item 50 be checked without the time that follows it.
        EXPECT_EQ(found->second.rfind(c.value, 0), 0u) << c.id << " " << c.attribute << " " << found->second;
    }
}

// A season of neither a title nor a number is titled as an episode without them is, not with the
// stored sign of a missing number.
TEST_F(ItemElementTest, AnUntitledSeasonWithoutANumberIsTitledSeason) {
    // One season has a NULL index and the other a stored -1; both have to count as having no
    // number.
    exec(
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, \"index\") values "
        "(25,2,20,3,'g://lost/x','',NULL), (26,2,20,3,'g://lost/y','',-1)");
    for (int id : {25, 26}) {
        auto season = load(id);
        ASSERT_TRUE(season);
        // Indexing the temporary map yields an empty string if the title is absent, so that case
        // fails the comparison instead of throwing.
        EXPECT_EQ(readBack(*season).second["title"], "Season") << id;
    }
}

// Changes first the request and then the loaded item in memory. The steps on the movie build on
// one another, so their order matters.
TEST_F(ItemElementTest, RequestAndStoredAttributesShapeTheElement) {
    auto extra = load(50);
    // The previous test shows that this extra has art when written on its own; written as part of
    // a nested list it must leave the art out.
    EXPECT_EQ(readBack(*extra, ElementRequest(), true).second.count("art"), 0u);

    auto movie = load(10);
    // The list is split at commas and matched by whole names: "title,summary" drops the summary as
    // its second entry, while "summ" drops nothing.
    const struct {
        const char* excludeFields;
        bool summary;
    } cases[] = {{"title,summary", false}, {"summ", true}, {"", true}};
    for (const auto& c : cases) {
        ElementRequest request;
        request.parameters["excludeFields"] = c.excludeFields;
        EXPECT_EQ(readBack(*movie, request).second.count("summary"), c.summary ? 1u : 0u) << c.excludeFields;
    }

    // A stored attribute takes precedence over the field of the same name, so "Stored" is written
    // in place of "Alien".
    movie->setAttribute("title", "Stored");
    EXPECT_EQ(readBack(*movie).second["title"], "Stored");
    // This movie's offset of 90000 is written in the first test, but 60000 is not, so the limit
    // for writing an offset lies somewhere from 60000 up to 90000.
    movie->setting->view_offset = 60000;
    EXPECT_EQ(readBack(*movie).second.count("viewOffset"), 0u);
    // Now the sort title equals the title field. The attributes are cleared as well, because the
    // title stored above would otherwise still stand in for "Alien".
    movie->title_sort = "Alien";
    movie->attributes.clear();
    EXPECT_EQ(readBack(*movie).second.count("titleSort"), 0u);
}

// Uses items built in memory, with no library behind them, so only the fields set here and the
// defaults of the rest shape the output.
TEST(MetadataItemElement, PlaylistAndCommonItemRules) {
    MetadataItem playlist;
    playlist.id = 7;
    playlist.metadata_type = 15;
    playlist.guid = "g://list";
    playlist.title = "Mix";
    // For a playlist the general fields carry other meanings: an index of 1 comes out as `smart`,
    // not as `index`, and an `absolute_index` of 10, the type number of a track, comes out as the
    // playlist type "audio".
    playlist.index = 1;
    playlist.absolute_index = 10;
    playlist.media_item_count = 12;
    Attributes attributes = readBack(playlist).second;
    EXPECT_EQ(attributes["key"], "/playlists/7/items");
    EXPECT_EQ(attributes["guid"], "g://list");
    EXPECT_EQ(attributes["smart"], "1");
    EXPECT_EQ(attributes["playlistType"], "audio");
    EXPECT_EQ(attributes["leafCount"], "12");
    EXPECT_EQ(attributes["composite"].rfind("/playlists/7/composite/", 0), 0u);
    // `count` is used because indexing the map would add the key. None of the checks above touched
    // "index", so it is present only if it was written.
    EXPECT_EQ(attributes.count("index"), 0u);

    MetadataItem common;
    common.metadata_type = 17;
    // `parentIndex` must come from this 0 and not from the parent's 4. A zero is written here,
    // although a track with the same value leaves the attribute out.
    common.absolute_index = 0;
    common.parent.index = 4;
    attributes = readBack(common).second;
    // The exact map also shows what an item without id, guid or title leaves out: there is no
    // `ratingKey`, `key`, `guid` or `title`, yet an empty `titleSort` is written.
    EXPECT_EQ(attributes, (Attributes{{"type", "common"}, {"titleSort", ""}, {"index", "1"}, {"parentIndex", "0"}, {"ratingCount", "0"}}));

    const std::pair<int, const char*> names[] = {{1, "Video"},  {5, "Video"},  {12, "Video"},    {2, "Directory"}, {16, "Directory"},
                                                 {10, "Track"}, {13, "Photo"}, {15, "Playlist"}, {17, "Common"},   {6, "Media"}};
    for (const auto& [type, name] : names) EXPECT_EQ(MetadataItem::elementNameForType(type), name) << type;
}

// Every item of the mixed fixture library, each form read back and checked against counts the
// rows give directly.
TEST(MetadataItemElement, EveryItemOfTheMixedLibraryAgreesWithItsRows) {
    LibraryFixtureOptions options;
    options.scale = LibraryScale::Small;
    LibraryFixture fixture(VORN_GENERATED_SEED, options);
    // Cleared once the fixture exists and before the first item is read, so that every leaf count
    // is worked out from this library.
    LeafCountCache::instance()->clear();
    // The same account is used for loading the items and in the SQL below; with two different ones
    // the view counts would not be comparable.
    const int account = LibraryContent::kOwner;
    // Runs SQL straight on the library file and returns the result as text, which can be compared
    // with an attribute without conversion. It serves for lists too: the query for ids returns one
    // per line.
    auto count = [&](const std::string& sql) { return querySql(fixture.file(), sql); };
    // Ends in "and " and is not a complete query until a condition on `parents` is appended. Each
    // leaf, a movie, episode or track, is joined to its direct parent.
    const std::string leaves =
        "select count(*) from metadata_items as leaves join metadata_items as parents on leaves.parent_id=parents.id "
        "where leaves.metadata_type in (1,4,10) and ";
    // Appended after that condition to keep only the leaves this account has viewed, matched by
    // guid.
    const std::string viewed =
        " and leaves.guid in (select guid from metadata_item_settings where view_count>0 and account_id=" + std::to_string(account) + ")";
    std::map<int, int> seenTypes;
    Database db;
    for (const std::string& row : splitAll(count("select id from metadata_items order by id"), '\n')) {
        auto item = MetadataItem::findFull(db, std::stoi(row), account);
        ASSERT_TRUE(item) << row;
        const auto [name, attributes] = readBack(*item);
        const int type = item->metadata_type;
        ++seenTypes[type];
        const std::string id = std::to_string(item->id);
        EXPECT_EQ(name, MetadataItem::elementNameForType(type)) << id;
        EXPECT_EQ(attributes.at("ratingKey"), id);
        EXPECT_EQ(attributes.at("type"), metadataTypeName(type)) << id;
        // Yields an empty string when the account has no view of the item, which is also what a
        // missing `viewCount` is turned into below. The attribute must therefore be absent exactly
        // when there is no such row.
        const std::string views =
            count("select view_count from metadata_item_settings where view_count>0 and account_id=" + std::to_string(account) +
                  " and guid=(select guid from metadata_items where id=" + id + ")");
        EXPECT_EQ(attributes.count("viewCount") ? attributes.at("viewCount") : "", views) << id;
        if (type == 2 || type == 3 || type == 9) {
            // A show is two levels above its episodes, so it is matched against the parent of the
            // leaf's parent. Seasons and albums are the direct parent and are matched by their own
            // id.
            const std::string below = type == 2 ? "parents.parent_id=" + id : "parents.id=" + id;
            EXPECT_EQ(attributes.at("leafCount"), count(leaves + below)) << id;
            EXPECT_EQ(attributes.at("viewedLeafCount"), count(leaves + below + viewed)) << id;
        }
    }
    // Without this, a type missing from the generated library would pass unnoticed, since the loop
    // above would never have checked it.
    for (int type : {1, 2, 3, 4, 8, 9, 10, 12, 13, 14, 15}) EXPECT_GT(seenTypes[type], 0) << type;
}

namespace {

// A zone a whole number of seconds west of UTC, named for a test.
class WestOfUTC {
public:
    // The old value is copied into a string before it is replaced, because the pointer from
    // `getenv` need not survive `setenv`. In a POSIX zone string a positive offset lies west of
    // UTC: 45296 seconds become "WST+12:34:56".
    explicit WestOfUTC(long seconds) {
        if (const char* set = std::getenv("TZ")) previous_ = set;
        char zone[64];
        std::snprintf(zone, sizeof zone, "WST+%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~WestOfUTC() {
        // A zone that was not set before is removed again instead of being set to an empty string,
        // which the C library may treat differently. `tzset` then makes the restored state take
        // effect.
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when the variable was not set at all, as distinct from being set to an empty string.
    std::optional<std::string> previous_;
};

}  // namespace

// The next concert is the first that did not start before today's midnight, which is where the
// user is: west of Greenwich, the evening of a day is already the next day in UTC, and tonight's
// concert went missing from the artist's page in favour of a later one.
TEST(MetadataItemElement, TodaysConcertIsTheNextOneInTheEveningWestOfGreenwich) {
    const std::time_t now = std::time(nullptr);
    // Seconds since the last UTC midnight, from 0 to 86399. The zone offset adds half of what is
    // left of the day to this.
    const long intoUtcDay = static_cast<long>(now % 86400);
    if (intoUtcDay >= 86398) GTEST_SKIP() << "too close to midnight";
    // Far enough west that the zone's day is still the one before UTC's, in its afternoon or evening.
    WestOfUTC zone(intoUtcDay + (86400 - intoUtcDay) / 2);
    // Must follow the zone change, so that the day is the local one. At 20:00 UTC the offset is
    // 72000 + 7200 = 79200 seconds, or 22 hours, and the local clock shows 22:00 of the day
    // before.
    std::tm today = currentLocalTime();
    today.tm_hour = today.tm_min = today.tm_sec = 0;
    MetadataItem artist;
    artist.id = 40;
    artist.metadata_type = 8;
    artist.guid = "g://artist";
    artist.title = "Band";
    int id = 0;
    // One concert yesterday, one today and one in a week, all at local midnight. Today's starts
    // exactly on the boundary and must still count as not yet past.
    for (int days : {-1, 0, 7}) {
        auto concert = std::make_shared<Tag>("City " + std::to_string(days));
        concert->id = ++id;
        concert->tag_type = 306;
        concert->tagging = std::make_shared<Tagging>();
        concert->tagging->created_at = today;
        // Adding days can take the day of the month below 1 or past its end; the `mktime` call
        // below is made for its side effect of putting the fields back into range.
        concert->tagging->created_at.tm_mday += days;
        concert->tagging->created_at.tm_isdst = -1;
        std::mktime(&concert->tagging->created_at);
        artist.tags[306].push_back(concert);
    }
    ElementRequest request;
    request.parameters["includeConcerts"] = "1";
    // Written as XML only and searched as text, because concerts are not among the element's own
    // attributes and `readBack` passes over children.
    const std::string xml = write(artist, kFormatXml, request);
    // In the 20:00 UTC example, today's concert began at 22:00 UTC two calendar days back from the
    // coming midnight, before the latest UTC midnight. A limit set by the UTC day would drop it
    // and pick "City 7" instead.
    EXPECT_NE(xml.find("tag=\"City 0\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("tag=\"City 7\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("tag=\"City -1\""), std::string::npos) << xml;
}
