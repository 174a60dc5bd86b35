// The query engine: the grammar of conditions and filter strings, and the SQL fragments the
// emitter renders, each run against a small library.
#include <ctime>
#include <functional>
#include <stdexcept>

#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "tests/server/library/QueryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// A by-value copy of four members of a RuleLeaf, so a test can compare plain numbers and text
// after the rule tree is gone.
struct LeafShape {
    int field;
    RuleOperator op;
    std::string value;
    int type;
};

// Walks the tree depth first and left to right, so leaves come out in the order the conditions
// were written. A group without children adds nothing to the result, which is why tests that care
// about empty groups also check the children counts. Nodes that are not leaves are cast to
// RuleComposite unchecked, so the rule passed in must not be null.
std::vector<LeafShape> leavesOf(const std::shared_ptr<Rule>& rule) {
    std::vector<LeafShape> out;
    // A std::function rather than auto, because the lambda has to name itself to recurse.
    std::function<void(const std::shared_ptr<Rule>&)> walk = [&](const std::shared_ptr<Rule>& r) {
        if (auto leaf = std::dynamic_pointer_cast<RuleLeaf>(r)) {
            out.push_back({leaf->field, leaf->op, leaf->value, leaf->type});
            return;
        }
        for (const auto& child : std::static_pointer_cast<RuleComposite>(r)->children) walk(child);
    };
    walk(rule);
    return out;
}

// Turns a throw into its message, so that success and failure can both be compared as text. The
// empty string means nothing was thrown. Exceptions not derived from std::exception pass through
// and fail the test in the usual way.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace

TEST_F(QueryTest, ConditionsMapOperatorsPrefixesAndValues) {
    using Op = RuleOperator;
    // The operator is the last character of the name, and its meaning depends on the field: ">"
    // gives GreaterOrEqual on year but EndsWith on title. A value splits at commas into one leaf
    // per piece; "1990,,1991" drops the empty middle piece and gives two leaves, while a wholly
    // empty value still gives one leaf with empty text. A prefix such as "show." sets the type,
    // ignoring case and a doubled dot. An unknown prefix leaves it at -1, and mood has type 10 of
    // its own until "album." changes it to 9.
    const struct {
        const char* name;
        const char* value;
        int field;
        Op op;
        int type;
        std::vector<std::string> values;
    } kCases[] = {
        {"year>", "1990", 14, Op::GreaterOrEqual, -1, {"1990"}},
        {"year<", "1990", 14, Op::LessOrEqual, -1, {"1990"}},
        {"year!", "1990", 14, Op::NotEqual, -1, {"1990"}},
        {"year", "1990,,1991", 14, Op::Equal, -1, {"1990", "1991"}},
        {"year", "", 14, Op::Equal, -1, {""}},
        {"title", "Star", 1, Op::Contains, -1, {"Star"}},
        {"title<", "Star", 1, Op::BeginsWith, -1, {"Star"}},
        {"title>", "Star", 1, Op::EndsWith, -1, {"Star"}},
        {"title!", "Star", 1, Op::NotContains, -1, {"Star"}},
        {"file", "x", 1150, Op::Contains, -1, {"x"}},
        {"genre", "12", 15, Op::TagIdIn, -1, {"12"}},
        {"genre!", "12", 15, Op::TagIdNotIn, -1, {"12"}},
        {"show.genre", "12", 15, Op::TagIdIn, 2, {"12"}},
        {"SHOW..genre", "12", 15, Op::TagIdIn, 2, {"12"}},
        {"nonsense.genre", "12", 15, Op::TagIdIn, -1, {"12"}},
        {"mood", "5", 300, Op::TagIdIn, 10, {"5"}},
        {"album.mood", "5", 300, Op::TagIdIn, 9, {"5"}},
    };
    Database db;
    for (const auto& c : kCases) {
        const auto leaves = leavesOf(Rule::parseCondition(db, c.name, c.value, false));
        // An assertion that stops the test, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(leaves.size(), c.values.size()) << c.name;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(leaves[i].field, c.field) << c.name;
            EXPECT_EQ(leaves[i].op, c.op) << c.name;
            EXPECT_EQ(leaves[i].type, c.type) << c.name;
            EXPECT_EQ(leaves[i].value, c.values[i]) << c.name;
        }
    }
    // Tags can be equal or not equal but have no order, so "genre>" is refused, though the same
    // suffix is valid on year and title.
    EXPECT_EQ(errorOf([&] { Rule::parseCondition(db, "genre>", "1", false); }), "Invalid operator to use with tags");
    EXPECT_EQ(errorOf([&] { Rule::parseCondition(db, "title", "x", false); }), "");
    // The message carries the bare field name: the prefix "show." and the operator "<" have been
    // taken off by then. In the next case nothing can be split off, so the whole text is looked up
    // as one field name and refused.
    EXPECT_EQ(errorOf([&] { Rule::parseCondition(db, "show.bogus<", "1", false); }), "Invalid field used: bogus");
    EXPECT_EQ(errorOf([&] { Rule::parseCondition(db, "year) or (1=1", "1", false); }), "Invalid field used: year) or (1=1");
}

TEST_F(QueryTest, SyntheticFieldsBecomeTheConditionsTheyStandFor) {
    using Op = RuleOperator;
    // A yes or no question is rewritten as a comparison with a count, so both the operator and the
    // value change. "unwatched=1" becomes a count equal to 0 and "unwatched=0" a count of at least
    // 1; "duplicate=1" asks for at least 2 and "duplicate=0" for exactly 1. For unwatchedLeaves
    // the value 7 is not looked for: it becomes "not -1", which holds for any count from zero up.
    const struct {
        const char* name;
        const char* value;
        int field;
        Op op;
        const char* rewritten;
    } kCases[] = {
        {"unwatched", "1", 1000, Op::Equal, "0"},
        {"unwatched", "0", 1000, Op::GreaterOrEqual, "1"},
        {"duplicate", "1", 1051, Op::GreaterOrEqual, "2"},
        {"duplicate", "0", 1051, Op::Equal, "1"},
        {"unwatchedLeaves", "1", 1003, Op::GreaterOrEqual, "1"},
        {"unwatchedLeaves", "7", 1003, Op::NotEqual, "-1"},
    };
    Database db;
    for (const auto& c : kCases) {
        const auto leaves = leavesOf(Rule::parseCondition(db, c.name, c.value, false));
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0].field, c.field) << c.name << "=" << c.value;
        EXPECT_EQ(leaves[0].op, c.op) << c.name << "=" << c.value;
        EXPECT_EQ(leaves[0].value, c.rewritten) << c.name << "=" << c.value;
    }
    // Unwatched films of account 1: film 3 has a row with no views, 2, 4 and 6 have none.
    EXPECT_EQ(runListing(emitQuery(queryOf(1, 1, {{"unwatched", "1"}}))), (std::vector<int>{2, 3, 4, 6}));
    // The condition is now a view count of at least 1, so film 3 with its row of no views drops
    // out along with the films that have no row, and film 1 remains.
    EXPECT_EQ(runListing(emitQuery(queryOf(1, 1, {{"unwatched", "0"}}))), (std::vector<int>{1}));
}

TEST_F(QueryTest, FilterStringsGroupAlternativesAndResolveTagTexts) {
    Database db;
    // "&" separates groups that must all hold, and "|" separates alternatives inside one group.
    // The "&&" leaves an empty piece that adds no group, so six pieces give five children.
    auto rule = parseFilterString(db, "genre=Drama|genre=Comedy&&year>=1990&title<Star&year==1995&year=1=2");
    ASSERT_EQ(rule->kind, kRuleAll);
    ASSERT_EQ(rule->children.size(), 5u);
    // The index must lie below the size asserted above, and the cast relies on the parser wrapping
    // even a single condition in a group of its own.
    auto any = [&](std::size_t i) { return std::static_pointer_cast<RuleComposite>(rule->children[i]); };
    EXPECT_EQ(any(0)->children.size(), 2u);
    EXPECT_EQ(any(1)->children.size(), 1u);
    EXPECT_EQ(any(2)->children.size(), 0u);  // no "=" at all
    EXPECT_EQ(any(3)->children.size(), 1u);  // a doubled "=" reads as one
    EXPECT_EQ(any(4)->children.size(), 0u);  // two separate "="
    const auto leaves = leavesOf(rule);
    // Two genres, the year of at least 1990 and the year 1995: the two groups that could not be
    // read contribute no leaves.
    ASSERT_EQ(leaves.size(), 4u);
    // Drama and Comedy have been looked up in the tags table and replaced by their ids, so later
    // steps see tag ids and not texts.
    EXPECT_EQ(leaves[0].value, "100");
    EXPECT_EQ(leaves[1].value, "101");
    // In "year>=1990" the ">" belongs to the name and the "=" is the separator, which gives the
    // same operator as the condition name "year>".
    EXPECT_EQ(leaves[2].op, RuleOperator::GreaterOrEqual);

    // Escaped commas separate values after decoding; an unknown label matches nothing and a
    // filter never creates one.
    const auto years = leavesOf(parseFilterString(db, "year=1995%2C1998"));
    EXPECT_EQ(years.size(), 2u);
    const auto label = leavesOf(parseFilterString(db, "label=Kids%20Only"));
    ASSERT_EQ(label.size(), 1u);
    EXPECT_EQ(label[0].value, "-1");
    EXPECT_EQ(query("select count(*) from tags where tag='Kids Only'"), "0");
    // Tag texts are percent-decoded once more; a "%" without two hexadecimal digits stays.
    exec("insert into tags (id, tag, tag_type) values (500, '100%zzA%4', 11)");
    // Traced by hand: "%zz" is no escape and stays, "%41" becomes "A", and the final "%4" lacks
    // its second digit and stays. The result is "100%zzA%4", the text of the row inserted above,
    // so the leaf holds that row's id.
    const auto odd = leavesOf(parseFilterString(db, "label=100%zz%41%4"));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].value, "500");

    // An empty alternative group hides everything rather than nothing.
    Query restricted;
    restricted.sectionID = 1;
    restricted.type = 1;
    // "title<Star" has no "=", so the parsed rule is an outer group holding one empty group of
    // alternatives.
    restricted.rule = parseFilterString(db, "title<Star");
    const Emitted emitted = emitQuery(restricted);
    // With no alternative to satisfy, the group renders as 0 and no row passes. An unreadable
    // filter therefore cannot widen what a restricted listing shows.
    EXPECT_EQ(emitted.where.text(), "metadata_items.library_section_id=? and ((0))");
    EXPECT_TRUE(runListing(emitted).empty());
    Query open;
    open.sectionID = 1;
    // Here the outer group itself is empty. All of no conditions is true, so nothing is added to
    // the section condition and the five films of the section are listed.
    open.rule = std::make_shared<RuleComposite>(kRuleAll);
    EXPECT_EQ(emitQuery(open).where.text(), "metadata_items.library_section_id=?");
    EXPECT_EQ(runListing(emitQuery(open)).size(), 5u);
}

TEST_F(QueryTest, ReferenceListingRendersWithBoundValues) {
    const Emitted emitted = emitQuery(queryOf(1, 1, {{"type", "1"}, {"genre", "100"}}));
    EXPECT_EQ(emitted.where.text(),
              "metadata_items.library_section_id=? and (( metadata_items.metadata_type=?) and ( metadata_items.id in (select "
              "taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where tags.id=? and tags.tag_type=1)))");
    // The values stand in the order of the question marks in the text: section, item type, tag id.
    // Binding goes by position, so a fragment that adds a placeholder must add its value at the
    // same point.
    ASSERT_EQ(emitted.where.values().size(), 3u);
    EXPECT_EQ(emitted.where.values()[0], SqlValue(int64_t{1}));
    EXPECT_EQ(emitted.where.values()[1], SqlValue(int64_t{1}));
    // The tag id stays the text taken from the request, while section and item type are bound as
    // integers.
    EXPECT_EQ(emitted.where.values()[2], SqlValue(std::string("100")));
    EXPECT_EQ(runListing(emitted), (std::vector<int>{1}));
}

// Each condition's text with "?" for its values, and the items of the small library it selects.
TEST_F(QueryTest, ConditionTextsRunAndSelectTheRightItems) {
    const struct {
        std::vector<std::pair<std::string, std::string>> conditions;
        // A sourceType of -1 leaves an unprefixed field on the listed row. With 2, an episode
        // listing (type 4) reads the field from the show instead, so year becomes
        // grandparents.year and viewCount reads grandparents_settings.
        int section, type, sourceType;
        // Holds what follows the section condition; null skips the text comparison and leaves just
        // the selected items to check. Missing data needs forms of its own: "viewCount=0" also
        // accepts null, since a film nobody has played has no count, while "viewCount=2" needs no
        // such branch. Resolutions compare the pixel area: 1280 by 720 is 921600, between 590000
        // and 1500000. The lowest bracket also demands a positive width and height, or an area of
        // 0 would fall into it. A decade is half open, so 1990 accepts 1990 to 1999.
        const char* where;
        // Expected ids in listing order, since the vectors are compared element by element.
        std::vector<int> ids;
    } kCases[] = {
        {{{"year>", "1995"}}, 1, 1, -1, "(( metadata_items.year>=?))", {1, 2, 3}},
        {{{"year", "1972,1985"}}, 1, 1, -1, "(( metadata_items.year in (?,?)))", {4, 6}},
        {{{"rating<", "6.5"}}, 1, 1, -1, "(( metadata_items.rating<=?))", {4, 6}},
        {{{"rating", "-1"}}, 1, 1, -1, "(((metadata_items.rating is null)))", {2}},
        {{{"studio", "Claudie"}}, 1, 1, -1, "(( metadata_items.studio=?))", {1}},
        {{{"title", "leb"}},
         1,
         1,
         -1,
         "((((metadata_items.title like ? or metadata_items.title like ?) or (metadata_items.title_sort like ? or "
         "metadata_items.title_sort like ?))))",
         {2}},
        {{{"title", "am\u00e9"}}, 1, 1, -1, nullptr, {1}},
        {{{"title", "ame"}}, 1, 1, -1, nullptr, {1}},
        {{{"title<", "so"}}, 1, 1, -1, "(( metadata_items.title LIKE ?))", {6}},
        {{{"title!", "a"}}, 1, 1, -1, "(( metadata_items.title NOT LIKE ?))", {2}},
        {{{"contentRating", "None"}},
         1,
         1,
         -1,
         "((( metadata_items.content_rating=? or length(metadata_items.content_rating)=0)))",
         {2, 4}},
        {{{"viewCount", "0"}},
         1,
         1,
         -1,
         "(((metadata_item_settings.view_count is null or  metadata_item_settings.view_count=?)))",
         {2, 3, 4, 6}},
        {{{"viewCount", "2"}}, 1, 1, -1, "(( metadata_item_settings.view_count=?))", {1}},
        {{{"viewOffset<", "5000"}},
         1,
         1,
         -1,
         "(((metadata_item_settings.view_offset is null or  metadata_item_settings.view_offset<=?)))",
         {1, 2, 3, 4, 6}},
        {{{"userRating", "-1"}},
         1,
         1,
         -1,
         "(((metadata_item_settings.rating is null or metadata_item_settings.rating < 1)))",
         {2, 3, 4, 6}},
        {{{"decade", "1990"}}, 1, 1, -1, "(((metadata_items.year>=? and metadata_items.year<?)))", {2, 3}},
        {{{"resolution", "8k"}}, 1, 1, -1, "(((media_items.width*media_items.height>20000000)))", {3}},
        {{{"resolution", "720"}},
         1,
         1,
         -1,
         "(((media_items.width*media_items.height>590000 and "
         "media_items.width*media_items.height<=1500000)))",
         {2}},
        {{{"resolution", "bogus"}},
         2,
         4,
         -1,
         "(((media_items.width>0 and media_items.height>0 and media_items.width*media_items.height<=300000)))",
         {}},
        {{{"audioLanguage", "en"}}, 1, 1, -1, "(((media_streams.stream_type_id=2 and  media_streams.language=?)))", {2}},
        {{{"subtitleLanguage", "fra"}}, 1, 1, -1, "(((media_streams.stream_type_id=3 and  media_streams.language=?)))", {1}},
        {{{"genre!", "100"}}, 1, 1, -1, nullptr, {2, 3, 4, 6}},
        {{{"show.genre", "100"}},
         2,
         4,
         -1,
         "(( grandparents.id in (select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where tags.id=? and "
         "tags.tag_type=1)))",
         {22, 23}},
        {{{"year", "2002"}, {"viewCount", "1"}}, 2, 4, 2, "(( grandparents.year=?) and ( grandparents_settings.view_count=?))", {}},
        {{{"episode.viewCount", "1"}}, 2, 2, -1, "(( grandchildren_settings.view_count=?))", {20}},
        {{{"unviewedLeafCount>", "1"}}, 2, 2, -1, nullptr, {20, 21}},
        {{{"viewedLeafCount", "1"}}, 2, 2, -1, nullptr, {20, 21}},
        {{{"mediaCount", "1"}}, 1, 1, -1, nullptr, {1, 2, 3}},
        {{{"file", "lebowski"}}, 1, 1, -1, "(( media_parts.file LIKE ?))", {2}},
        {{{"addedAt<", "1500000000"}}, 1, 1, -1, "(( metadata_items.added_at<=?))", {1, 2, 3, 4, 6}},
        {{{"id", "3"}}, 1, -1, -1, "(( metadata_items.id=?))", {3}},
    };
    for (const auto& c : kCases) {
        const std::string label = c.conditions[0].first + "=" + c.conditions[0].second;
        const Emitted emitted = emitQuery(queryOf(c.section, c.type, c.conditions, c.sourceType));
        if (c.where) {
            // The section condition opens the text in every case, so it is added here rather than
            // repeated in the table.
            EXPECT_EQ(emitted.where.text(), "metadata_items.library_section_id=? and " + std::string(c.where)) << label;
        }
        EXPECT_EQ(runListing(emitted), c.ids) << label << ": " << emitted.where.text();
    }
}

// A client choosing many values of one field (every year, every genre it knows) must get
// the same rows as for a short list, not a failing statement.
TEST_F(QueryTest, ConditionsWithThousandsOfValuesRunAndSelectTheRightItems) {
    // Puts the values that matter first and adds 5000 consecutive numbers: many("3", 10000) is
    // "3,10000,10001" and so on up to 14999. The added numbers match nothing in the small library,
    // so the rows must be those of the kept values alone. A plain chain of that many alternatives
    // would be nested deeper than the 1000 levels SQLite allows by default.
    auto many = [](const std::string& kept, int from) {
        std::string text = kept;
        for (int i = 0; i < 5000; ++i) text += "," + std::to_string(from + i);
        return text;
    };
    const struct {
        const char* name;
        std::string values;
        int section, type;
        // For "genre!" film 1 is expected although it has genre 100. Several values are
        // alternatives even when negated, so lacking any one of the listed tags is enough; with
        // 100 as the single value the film is left out.
        std::vector<int> ids;
    } kCases[] = {
        {"year", many("1972,1985", 3000), 1, 1, {4, 6}},
        {"id", many("3", 10000), 1, -1, {3}},
        {"genre", many("100", 10000), 1, 1, {1}},
        {"show.genre", many("100", 10000), 2, 4, {22, 23}},
        {"genre!", many("100", 10000), 1, 1, {1, 2, 3, 4, 6}},
    };
    for (const auto& c : kCases) {
        const Emitted emitted = emitQuery(queryOf(c.section, c.type, {{c.name, c.values}}));
        std::vector<int> ids;
        const std::string error = errorOf([&] { ids = runListing(emitted); });
        // Compares at most 120 characters, so a failure that quotes a statement with thousands of
        // values stays readable. An empty message is still empty after the cut.
        EXPECT_EQ(error.substr(0, 120), "") << c.name;
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// The database takes a chain of alternatives in time that grows with the square of its length,
// and a list of values in time that grows with the list: a request line of one field's values
// held a database session for tens of seconds. Values compared with a column as they are make
// one list; values with a meaning of their own (no rating, never watched) stay alternatives.
TEST_F(QueryTest, ManyValuesOfOneFieldAreAskedAsOneList) {
    // Adds 20000 values that cycle through seven texts: filler "3" gives 30 to 36 over and over.
    // None of them matches a film, and the repeats must not change the result.
    auto many = [](const std::string& kept, const std::string& filler) {
        std::string text = kept;
        for (int i = 0; i < 20000; ++i) text += "," + filler + std::to_string(i % 7);
        return text;
    };
    const struct {
        const char* name;
        std::string values;
        // True when the text must hold an "in" list and no "or". In "rating=-1,8" the -1 means
        // that no rating is stored, which is a null test and cannot be a list member, so the two
        // values stay alternatives and find films 2 and 1. "viewCount=0,2" and
        // "contentRating=None,R" are kept apart for the same reason.
        bool oneList;
        std::vector<int> ids;
    } kCases[] = {
        {"year", many("1972,1985", "3"), true, {4, 6}},
        {"studio", many("Claudie", "none"), true, {1}},
        {"id", many("3", "9999"), true, {3}},
        {"contentRating", "R,PG", true, {1, 6}},
        {"rating", "-1,8", false, {1, 2}},
        {"viewCount", "0,2", false, {1, 2, 3, 4, 6}},
        {"contentRating", "None,R", false, {1, 2, 4}},
    };
    for (const auto& c : kCases) {
        const Emitted emitted = emitQuery(queryOf(1, 1, {{c.name, c.values}}));
        const std::string& where = emitted.where.text();
        // Both halves are needed: a text that mixes a list with an alternative contains " in (" as
        // well, and must not count as one list.
        EXPECT_EQ(where.find(" in (") != std::string::npos && where.find(" or ") == std::string::npos, c.oneList)
            << c.name << ": " << where.substr(0, 200);
        std::vector<int> ids;
        const std::string error = errorOf([&] { ids = runListing(emitted); });
        EXPECT_EQ(error.substr(0, 120), "") << c.name;
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST_F(QueryTest, RelativeDatesCountUnitsFromNow) {
    // A sign makes the value relative to now; without one it is an absolute time and a unit after
    // it changes nothing, so "86400d" equals "86400". A month counts 2628000 seconds, a twelfth of
    // 365 days, and a year 31556926. "+3items" is accepted but moves the time by nothing.
    const struct {
        const char* value;
        // The unit in seconds for a number that names none: "-2" with 60 gives -120. With 0 the
        // number counts seconds, so "-90" gives -90. A unit written in the value wins, as "-1y"
        // shows with -1 here.
        int unit;
        long long offset;  // from now; absolute when absent
        bool relative;
    } kCases[] = {
        {"-7d", 0, -7 * 86400LL, true}, {"+1w", 0, 604800, true},     {"-2h", 0, -7200, true},    {"-30m", 0, -1800, true},
        {"+1mon", 0, 2628000, true},    {"-1y", -1, -31556926, true}, {"-90", 0, -90, true},      {"-2", 60, -120, true},
        {"+3items", 0, 0, true},        {"-1seconds", 0, -1, true},   {"86400", 0, 86400, false}, {"86400d", 0, 86400, false},
    };
    for (const auto& c : kCases) {
        Query query;
        query.sectionID = 1;
        auto root = std::make_shared<RuleComposite>(kRuleAll);
        // Built by hand instead of through queryOf, so that each case can set the leaf's default
        // unit.
        root->children.push_back(std::make_shared<RuleLeaf>(100, RuleOperator::GreaterOrEqual, c.value, c.unit, -1));
        query.rule = root;
        // The emitter reads the clock itself, somewhere between these two readings. If the second
        // changes in between, either result is right: with readings of 1000 and 1001, "-90" may
        // give 910 or 911.
        const long long before = std::time(nullptr);
        const Emitted emitted = emitQuery(query);
        const long long after = std::time(nullptr);
        // The first value is the section and the second the date, which the next line reads by
        // index.
        ASSERT_EQ(emitted.where.values().size(), 2u) << c.value;
        // std::get throws if the value is not a string, so this also checks that the date is bound
        // as text.
        const std::string text = std::get<std::string>(emitted.where.values()[1]);
        // Compared as local wall time, not read back: in the hour the clocks go back a wall time
        // names two moments and reading it back may give the other one.
        const long long first = c.relative ? before + c.offset : c.offset, last = c.relative ? after + c.offset : c.offset;
        bool matched = false;
        // Tries each second of the window. An absolute value has the same first and last second,
        // so exactly one text is accepted for it.
        for (long long second = first; second <= last && !matched; ++second) {
            const std::time_t t = static_cast<std::time_t>(second);
            std::tm local{};
            localtime_r(&t, &local);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
            matched = text == expected;
        }
        EXPECT_TRUE(matched) << c.value << " gave " << text;
        EXPECT_NO_THROW(runListing(emitted));
    }
    auto failure = [](const char* value) { return errorOf([&] { emitQuery(queryOf(1, 1, {{"addedAt", value}})); }); };
    // An unknown unit is named alone, while a bad number is reported with the whole value.
    EXPECT_EQ(failure("-5fortnights"), "Unknown unit: fortnights");
    EXPECT_EQ(failure("1.5d"), "Invalid number: 1.5d");
    // The digits alone fit a 64-bit integer, but 99999999999999999 times 31556926 is about 3.2e24,
    // far above its limit of about 9.2e18. It has to be refused, not wrapped round to some other
    // date.
    EXPECT_EQ(failure("-99999999999999999y"), "Invalid number: -99999999999999999y");
}

TEST_F(QueryTest, OrderLimitOffsetAndGroupTexts) {
    Query query = queryOf(1, 1, {});
    query.orders = {std::make_shared<QueryOrder>(QueryOrder{1053, true, -1}), std::make_shared<QueryOrder>(QueryOrder{14, false, -1})};
    query.groups = {std::make_shared<QueryGroup>(QueryGroup{1, -1})};
    query.offset = 2;
    Emitted emitted = emitQuery(query);
    // Orderings are rendered in the order of the vector, and the second member picks asc when true
    // and desc when false.
    EXPECT_EQ(emitted.orderBy, " order by random() asc, metadata_items.year desc");
    EXPECT_EQ(emitted.groupBy, " group by lower(metadata_items.title)");
    // SQLite accepts an offset only after a limit, so a query with an offset and no limit needs
    // one that does not restrict; a negative limit does that.
    EXPECT_EQ(emitted.limit, " limit -1");
    EXPECT_EQ(emitted.offset, " offset 2");
    // Five films less the two skipped. The order is random, so the count is the one thing that can
    // be checked.
    EXPECT_EQ(runListing(emitted).size(), 3u);

    query.orders = {std::make_shared<QueryOrder>(QueryOrder{2, true, -1})};
    query.groups.clear();
    query.offset.reset();
    // The smallest limit wins among those whose second member is 0, here 2 out of 3 and 2. The
    // entry {1, 1} takes no part, or the result would be 1.
    query.limits = {std::make_shared<QueryLimit>(QueryLimit{3, 0}), std::make_shared<QueryLimit>(QueryLimit{2, 0}),
                    std::make_shared<QueryLimit>(QueryLimit{1, 1}), std::make_shared<QueryLimit>(QueryLimit{2147483647, 0})};
    emitted = emitQuery(query);
    EXPECT_EQ(emitted.limit, " limit 2");
    EXPECT_EQ(emitted.offset, "");
    EXPECT_EQ(runListing(emitted), (std::vector<int>{1, 2}));
    // The largest int stands for no limit, so on its own it produces no text at all.
    query.limits = {std::make_shared<QueryLimit>(QueryLimit{2147483647, 0})};
    EXPECT_EQ(emitQuery(query).limit, "");

    // Orderings and groups on fields without a column are refused before SQLite sees them.
    const std::pair<int, const char*> kRefused[] = {
        {9, "Invalid field for column: 9"}, {15, "Invalid field for column: 15"}, {30, "Invalid field for column: 30"}};
    // Field 15 is genre, which conditions reach through the taggings table, so there is no column
    // to sort or group by.
    for (const auto& [field, message] : kRefused) {
        Query sorted = queryOf(1, 1, {});
        sorted.orders = {std::make_shared<QueryOrder>(QueryOrder{field, true, -1})};
        EXPECT_EQ(errorOf([&] { emitQuery(sorted); }), message);
        Query grouped = queryOf(1, 1, {});
        grouped.groups = {std::make_shared<QueryGroup>(QueryGroup{field, -1})};
        EXPECT_EQ(errorOf([&] { emitQuery(grouped); }), message);
    }
}

// The alias follows from how many levels lie between the field's type and the listed type. Type 2
// seen from 3 is one level up and gives parents, 8 seen from 10 is two up and gives grandparents,
// and 10 seen from 8 is two down and gives grandchildren. Levels count even across families, so 4
// seen from 9 gives children. A field type of -1 means the listed row, unless a source type is
// given to take its place.
TEST(QueryAliases, FieldTypesMapToTheRelativesOfTheListedRow) {
    const struct {
        int fieldType, listedType, sourceType;
        const char* alias;
    } kCases[] = {
        {-1, 4, -1, "metadata_items"}, {4, 4, -1, "metadata_items"}, {3, 2, -1, "children"},       {10, 8, -1, "grandchildren"},
        {2, 3, -1, "parents"},         {4, 9, -1, "children"},       {8, 10, -1, "grandparents"},  {9, 10, -1, "parents"},
        {14, 13, -1, "parents"},       {-1, 4, 2, "grandparents"},   {1, 4, -1, "metadata_items"}, {13, 14, -1, "metadata_items"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(QueryEmitterSQL::aliasFor(c.fieldType, c.listedType, c.sourceType), c.alias)
            << c.fieldType << " in " << c.listedType << " from " << c.sourceType;
}

// A hostile value of any kind gives the same SQL as a harmless one and matches only literally,
// or fails cleanly before any statement runs.
TEST_F(QueryTest, HostileValuesNeverChangeTheSql) {
    // None of these contains a comma. A comma would split the value into several conditions and
    // change the SQL for an ordinary reason, which would spoil the comparison of texts below.
    const char* kHostile[] = {
        "O'Brien' or '1'='1", "x\" or 1=1 --", "1) or (1=1", "1; drop table tags", "1 union select id from accounts", "--", ")", "1;", "'"};
    const struct {
        const char* name;
        const char* harmless;
        // Numbers and dates are parsed before they are bound, so those fields may refuse a value.
        // Text, tag id and label fields have no such step and must accept whatever they are given.
        bool mayFail;
    } kFields[] = {
        {"studio", "Claudie", false},      // text
        {"title", "Heat", false},          // text searched with LIKE
        {"year", "1995", true},            // integer
        {"rating", "7.0", true},           // real
        {"addedAt>", "-7d", true},         // date
        {"genre", "100", false},           // tag id
        {"show.genre", "100", false},      // tag id of an ancestor
        {"decade", "1990", true},          // integer range
        {"viewCount", "0", true},          // integer with its null form
        {"resolution", "unknown", false},  // label outside the table
        {"contentRating", "R", false},     // text
    };
    for (const auto& field : kFields) {
        const Emitted reference = emitQuery(queryOf(1, 1, {{field.name, field.harmless}}));
        for (const char* value : kHostile) {
            Emitted emitted;
            // Assigns to the outer variable, so the result outlives the lambda. After a throw it
            // stays empty, and the loop moves on before using it.
            const std::string error = errorOf([&] { emitted = emitQuery(queryOf(1, 1, {{field.name, value}})); });
            if (!error.empty()) {
                EXPECT_TRUE(field.mayFail) << field.name << "=" << value << ": " << error;
                // rfind with position 0 tests for a prefix. Just these two messages count as a
                // refusal by the emitter; an SQLite error would mean the value had got as far as a
                // statement.
                EXPECT_EQ(error.rfind("Invalid number: ", 0) == 0 || error.rfind("Unknown unit: ", 0) == 0, true) << error;
                continue;
            }
            // Equal texts show that the value did not enter the SQL and can only have travelled as
            // a bound value.
            EXPECT_EQ(emitted.where.text(), reference.where.text()) << field.name << "=" << value;
            std::vector<int> ids;
            EXPECT_NO_THROW(ids = runListing(emitted)) << field.name << "=" << value;
            // Three films have exactly these texts as their studio, so here a match is correct;
            // the checks after the loops name the films. All other combinations must select
            // nothing.
            const bool literalStudio = std::string(field.name) == "studio" &&
                                       (std::string(value) == "O'Brien' or '1'='1" || std::string(value) == "x\" or 1=1 --" ||
                                        std::string(value) == "1; drop table tags");
            if (!literalStudio) {
                EXPECT_TRUE(ids.empty()) << field.name << "=" << value;
            }
        }
    }
    // The stored studios that look like SQL are found by their exact text.
    EXPECT_EQ(runListing(emitQuery(queryOf(1, 1, {{"studio", "O'Brien' or '1'='1"}}))), (std::vector<int>{3}));
    EXPECT_EQ(runListing(emitQuery(queryOf(1, 1, {{"studio", "x\" or 1=1 --"}}))), (std::vector<int>{4}));
    EXPECT_EQ(runListing(emitQuery(queryOf(1, 1, {{"studio", "1; drop table tags"}}))), (std::vector<int>{6}));
    // Drama and Comedy are still there after all the listings, so the "drop table" text never ran
    // as a statement.
    EXPECT_EQ(query("select count(*) from tags"), "2");

    // Lists of an "in" condition bind every member; integers must read as integers.
    Query listed = queryOf(1, 1, {});
    // With the In operator the commas stay inside one leaf, and the list is split when the SQL is
    // rendered.
    listed.addRule(std::make_shared<RuleLeaf>(14, RuleOperator::In, "1972,1985", 0, -1));
    Emitted emitted = emitQuery(listed);
    // The empty list of conditions renders as (1), which leaves the "and" with the added rule
    // unchanged, whereas an empty group of alternatives gives 0.
    EXPECT_EQ(emitted.where.text(), "metadata_items.library_section_id=? and ((1) and  metadata_items.year in (?,?))");
    EXPECT_EQ(runListing(emitted), (std::vector<int>{4, 6}));
    Query hostileList = queryOf(1, 1, {});
    hostileList.addRule(std::make_shared<RuleLeaf>(14, RuleOperator::In, "1972) or (1=1", 0, -1));
    // The text has no comma, so it is a single member; it must be an integer as a whole, and its
    // leading 1972 is not enough.
    EXPECT_EQ(errorOf([&] { emitQuery(hostileList); }), "Invalid number: 1972) or (1=1");
    Query textList = queryOf(1, 1, {});
    textList.addRule(std::make_shared<RuleLeaf>(4, RuleOperator::In, "Claudie,1) or (1=1", 0, -1));
    // Text members are not parsed. The second one is compared literally and matches no studio, so
    // Claudie alone selects a film.
    EXPECT_EQ(runListing(emitQuery(textList)), (std::vector<int>{1}));
}

// Title searches also look in title_sort, so a folded sort title lets someone who types "Leon"
// find the accented title. The article goes first and the letter behind it is folded next, and the
// last case shows a leading apostrophe being dropped as well.
TEST(SortTitles, FoldAccentsAfterDroppingArticles) {
    EXPECT_EQ(MetadataItem::makeSortTitle("L\u00e9on"), "Leon");
    EXPECT_EQ(MetadataItem::makeSortTitle("The \u00c9tranger"), "Etranger");
    EXPECT_EQ(MetadataItem::makeSortTitle("'\u010cesk\u00fd"), "Cesky");
}
