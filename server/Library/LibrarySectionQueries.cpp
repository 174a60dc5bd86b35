// Section listings: request parameters to queries, and the values of the filter menus.
#include <algorithm>
#include <stdexcept>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Empty pieces are dropped, so "a,,b" gives two pieces, while "" and "," give none. A caller must
// therefore test for an empty result before it takes pieces[0].
std::vector<std::string> piecesOf(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    for (std::string& piece : splitAll(text, separator))
        if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// A value that does not parse ends the whole listing with an exception that quotes it, rather than
// being read as 0 and listing something else.
int listingInteger(const std::string& text) {
    int number = 0;
    if (!tryParseInt32(text, number)) throw std::runtime_error("Invalid number: " + text);
    return number;
}

// A field name with an optional type prefix ("show.titleSort"), as conditions read them.
void readTypedField(const std::string& text, int& field, int& type, std::string& name) {
    // -1 stands for "no prefix" and is stored as it is in the order or group. An "index" without a
    // prefix thus stays distinct from an "episode.index".
    type = -1;
    name = text;
    if (text.find('.') != std::string::npos) {
        const std::vector<std::string> pieces = piecesOf(text, '.');
        // "show.titleSort" gives the type named "show" and the field "titleSort"; pieces after the
        // second are ignored. With one piece, as in ".titleSort", the text is read as a plain
        // field name without a type.
        if (pieces.size() >= 2) {
            type = metadataTypeFromName(pieces[0]);
            name = pieces[1];
        } else {
            name = pieces.empty() ? std::string() : pieces[0];
        }
    }
    // An unknown name is not refused here: the field comes back as -1, and parseSort and
    // parseGroup throw with the name, each with its own wording.
    field = MetadataItem::fieldIndexForName(name);
}

// Used for the default order of a listing with a sourceType: buildQuery gives the types not named
// here "sort" = "id" when the request asks for no order.
bool isLeafType(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 13; }

// The settings joined are the asking account's (bound first): a filter on watch state would
// otherwise read every account's marks, and one account's watching would shape another's menus.
const char* kItemJoins =
    " from metadata_items  left join media_items on media_items.metadata_item_id=metadata_items.id  left join metadata_item_settings on "
    "metadata_item_settings.guid = metadata_items.guid and metadata_item_settings.account_id=?";

// Runs a filter-value statement: our text, its own values bound first, then the where
// fragment's values, then the ordering.
template <typename Row>
void runFilterValues(Database& db, const std::string& head, Binds& binds, const SqlFragment& where, const std::string& ordering,
                     Row onRow) {
    // The head must already hold a where clause, since the caller's fragment is added with "and".
    // The caller must also have put one value in binds for each question mark of the head, in the
    // order of the text; one too few would shift the fragment's values onto the wrong marks.
    SqlFragment sql(head);
    if (!where.empty()) sql += " and " + where + " ";
    sql += ordering;
    binds.add(sql);
    soci::details::prepare_temp_type statement = db.session().prepare << sql.text();
    binds.apply(statement);
    soci::rowset<soci::row> rows(statement);
    for (const soci::row& row : rows) onRow(row);
}

}  // namespace

std::shared_ptr<Query> LibrarySection::buildQuery(Database& db, int sectionID, int, std::map<std::string, std::string>& parameters,
                                                  const std::string& filter) {
    auto root = std::make_shared<RuleComposite>(kRuleAll);
    auto query = std::make_shared<Query>();
    query->rule = root;
    query->sectionID = sectionID;
    query->type = 1;

    // Taken before the first change to the map. The code below erases entries and may add a
    // "sort", all in the caller's own map.
    const std::map<std::string, std::string> saved = parameters;
    struct Restore {
        std::map<std::string, std::string>& target;
        const std::map<std::string, std::string>& copy;
        // Runs on a normal return and also when a number, a sort or a condition throws, so the
        // caller gets its parameters back either way. addItemsAcrossSections relies on this: it
        // passes the request's own map and reads "type" from it again afterwards.
        ~Restore() { target = copy; }
    } restore{parameters, saved};

    // These are options of the request, not fields. Left in the map, a name such as
    // "includeExtras" would reach Rule::parseCondition in the last loop as if it were a filter.
    // erase gives the next position, because the erased iterator and the reference to its name are
    // no longer valid.
    for (auto it = parameters.begin(); it != parameters.end();) {
        const std::string& name = it->first;
        if (name == "timelineState" || name.rfind("include", 0) == 0 || name.rfind("exclude", 0) == 0)
            it = parameters.erase(it);
        else
            ++it;
    }

    // Just the first number becomes the query's type: "2,4" gives 2. The entry stays in the map,
    // so the loop below also turns the whole value into a condition. Without the parameter the
    // type stays 1.
    auto type = parameters.find("type");
    if (type != parameters.end()) {
        const std::vector<std::string> pieces = piecesOf(type->second, ',');
        query->type = listingInteger(pieces.empty() ? std::string() : pieces[0]);
    }
    // Unlike "type", this entry is removed, so no condition is made of it. The default sort is
    // added as a parameter and so goes through parseSort like one that was asked for.
    auto sourceType = parameters.find("sourceType");
    if (sourceType != parameters.end()) {
        query->sourceType = listingInteger(sourceType->second);
        parameters.erase(sourceType);
        if (parameters.count("sort") == 0 && !isLeafType(query->sourceType)) parameters["sort"] = "id";
    }

    // The map is walked in the order of its keys, so the order in which a client sent its
    // parameters makes no difference. A name not handled by one of the branches is taken as a
    // field condition.
    for (const auto& [name, value] : parameters) {
        if (name == "stack") continue;
        if (name == "sort") {
            parseSort(value, query->orders);
        } else if (name == "limit") {
            query->limits.push_back(std::make_shared<QueryLimit>(QueryLimit{listingInteger(value), 0}));
        } else if (name == "group") {
            parseGroup(value, query->groups);
        } else {
            root->children.push_back(Rule::parseCondition(db, name, value, false));
        }
    }
    // The filter joins the request's conditions as one more child of the same root, so it applies
    // together with them and a request parameter cannot replace it.
    if (!filter.empty()) root->children.push_back(parseFilterString(db, filter));
    return query;
}

std::shared_ptr<QueryEmitterSQL> LibrarySection::buildQuerySQL(Database& db, int sectionID, int accountID,
                                                               std::map<std::string, std::string>& parameters, const std::string& filter) {
    // buildQuery ignores its account argument; the account takes effect through the emitter. An
    // account's restriction is not looked up here either: the caller must pass it as the filter.
    const std::shared_ptr<Query> query = buildQuery(db, sectionID, accountID, parameters, filter);
    auto emitter = std::make_shared<QueryEmitterSQL>(accountID);
    query->emit(*emitter);
    return emitter;
}

std::shared_ptr<QueryEmitterSQL> LibrarySection::queryForRequest(Database& db, LibraryRequest& request, int flags, int type) const {
    // Works on a copy, so a type filled in here does not show up in the request. The request's own
    // "type" wins over the argument; if neither gives one, buildQuery falls back to 1.
    std::map<std::string, std::string> parameters = request.parameters;
    if (type != -1 && parameters.count("type") == 0) parameters["type"] = std::to_string(type);
    const std::string filter = RestrictionFilters::instance()->get(request.accountID, section_type);
    return buildQuerySQL(db, (flags & 1) ? -1 : id, request.accountID, parameters, filter);
}

std::shared_ptr<QueryEmitterSQL> LibrarySection::queryForType(Database& db, int restrictionType, int accountID, int type) {
    std::map<std::string, std::string> parameters;
    if (type != -1) parameters["type"] = std::to_string(type);
    // The restriction is chosen by restrictionType and the listing by type, and the two may
    // differ. No section is set, so the listing covers the whole server.
    return buildQuerySQL(db, -1, accountID, parameters, RestrictionFilters::instance()->get(accountID, restrictionType));
}

SqlFragment LibrarySection::restrictedItems(Database& db, int accountID, const std::string& restriction, int type) {
    if (restriction.empty()) return SqlFragment();
    std::map<std::string, std::string> parameters{{"type", std::to_string(type)}};
    // The restriction is the filter of a listing that has the type as its one parameter, and just
    // its where part is kept. The account's stored restriction is not added: the one given is all
    // that applies.
    return MetadataItem::chosenByListing(accountID, type, buildQuerySQL(db, -1, accountID, parameters, restriction)->getWhere());
}

void LibrarySection::addItemsAcrossSections(Database& db, LibraryRequest& request, MediaContainer& container,
                                            const std::vector<int>& sectionIDs, int type) {
    if (request.parameters.count("type") == 0) request.parameters["type"] = std::to_string(type);
    // The query is built without a section (-1) because it can hold one at most; the list of
    // sections is added to the where text as a condition of its own.
    const std::string sections = "metadata_items.library_section_id in (" + joinIds(sectionIDs) + ")";
    const auto emitter =
        buildQuerySQL(db, -1, request.accountID, request.parameters, RestrictionFilters::instance()->get(request.accountID, type));
    const int listed = listingInteger(request.parameters["type"]);
    requireJoinedTables(*emitter, listed, request.accountID, true);
    // The conditions may come out empty, and the "and" is written when there is something before
    // it; otherwise the where text would start with "and".
    SqlFragment where = emitter->getWhere();
    if (!where.empty()) where += " and ";
    where += sections;
    MetadataItem::findByQuery(db, container, listed, where, emitter->getOrderBy(), request.accountID, false, emitter->getLimit(), "");
}

void LibrarySection::parseSort(const std::string& given, std::vector<std::shared_ptr<QueryOrder>>& orders) {
    // Clients mark the first key descending by putting the mark on the last one.
    static const std::pair<const char*, const char*> kRewrites[] = {
        {"show.titleSort,season.index,episode.index:desc", "show.titleSort:desc,season.index,episode.index"},
        {"show.titleSort,index:desc", "show.titleSort:desc,index"},
        {"artist.titleSort,album.year:desc", "artist.titleSort:desc,album.year"},
        {"artist.titleSort,album.titleSort,track.index:desc", "artist.titleSort:desc,album.titleSort,track.index"},
    };
    std::string text = given;
    // The whole text must match, so the same keys with one more added are left as sent. None of
    // the replacements equals an entry on the left, so one rewrite at most applies.
    for (const auto& [from, to] : kRewrites)
        if (text == from) text = to;
    for (const std::string& key : piecesOf(text, ',')) {
        const std::vector<std::string> parts = piecesOf(key, ':');
        int field = -1;
        int type = -1;
        std::string name;
        readTypedField(parts.empty() ? std::string() : parts[0], field, type, name);
        // Keys before the bad one have already been appended to orders when this throws.
        if (field == -1 || !QueryEmitterSQL::isSortableField(field)) throw std::runtime_error("Invalid field for sort: " + name);
        // A key met again ranks rows its first mention has already ranked; thousands of them
        // would pass the number of terms one statement may order by.
        const bool repeated =
            std::any_of(orders.begin(), orders.end(), [&](const auto& o) { return o->field == field && o->type == type; });
        // The first mention decides the direction: "year:desc,year" stays descending. The type
        // counts in the comparison, so "season.index,episode.index" keeps both keys.
        if (repeated) continue;
        // Descending needs exactly two parts with "desc" in lower case; "year:asc", "year:DESC"
        // and "year:desc:x" all sort ascending without an error.
        const bool descending = parts.size() == 2 && parts[1] == "desc";
        orders.push_back(std::make_shared<QueryOrder>(QueryOrder{field, !descending, type}));
    }
}

void LibrarySection::parseGroup(const std::string& text, std::vector<std::shared_ptr<QueryGroup>>& groups) {
    for (const std::string& piece : piecesOf(text, ',')) {
        int field = -1;
        int type = -1;
        std::string name;
        // A group key has no direction: the piece is not split at ":", so "year:desc" is looked up
        // as a field of that whole name.
        readTypedField(piece, field, type, name);
        if (field == -1 || !QueryEmitterSQL::isSortableField(field)) throw std::runtime_error("Invalid field for group: " + name);
        // Grouping again by the same column splits no group.
        const bool repeated =
            std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g->field == field && g->type == type; });
        if (repeated) continue;
        groups.push_back(std::make_shared<QueryGroup>(QueryGroup{field, type}));
    }
}

void LibrarySection::getYears(Database& db, int accountID, std::vector<int>& out, const SqlFragment& where) const {
    Binds binds;
    // The account comes first because the question mark in kItemJoins stands before the one for
    // the section. Both are integers, so swapping them would raise no error and would read another
    // account's marks and another section's items.
    binds.add(accountID).add(id);
    runFilterValues(db, std::string("select distinct(year)") + kItemJoins + " where metadata_items.library_section_id=? and year>0 ", binds,
                    where, " order by year desc", [&](const soci::row& row) { out.push_back(static_cast<int>(cellNumber(row, 0))); });
}

void LibrarySection::getDecades(Database& db, int accountID, std::vector<int>& out, const SqlFragment& where) const {
    Binds binds;
    binds.add(accountID).add(id);
    // The division is between integers: 1987/10*10 gives 198*10 = 1980, so 1980 to 1989 collapse
    // into one row under distinct.
    runFilterValues(
        db, std::string("select distinct(year/10*10) as year") + kItemJoins + " where metadata_items.library_section_id=? and year>0 ",
        binds, where, " order by year desc", [&](const soci::row& row) { out.push_back(static_cast<int>(cellNumber(row, 0))); });
}

void LibrarySection::getStudios(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const {
    Binds binds;
    binds.add(accountID).add(id);
    // The length test drops both null and empty studios. Ordering by the lower-cased name puts
    // "abc" next to "ABC", but distinct still lists the two spellings separately.
    runFilterValues(
        db, std::string("select distinct(studio)") + kItemJoins + " where metadata_items.library_section_id=? and length(studio) > 0",
        binds, where, " order by lower(studio)", [&](const soci::row& row) { out.push_back(cellText(row, 0)); });
}

void LibrarySection::getContentRatings(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const {
    Binds binds;
    binds.add(accountID).add(id);
    // Missing and empty ratings are noted rather than listed, and a rating really named "None" is
    // tracked apart. If the section has both, the menu shows the one from the rows, in its sorted
    // place, and no second one at the end.
    bool sawEmpty = false;
    bool sawNone = false;
    runFilterValues(db, std::string("select distinct(content_rating)") + kItemJoins + " where metadata_items.library_section_id=? ", binds,
                    where, " order by content_rating", [&](const soci::row& row) {
                        const std::string rating = cellText(row, 0);
                        if (rating.empty()) {
                            sawEmpty = true;
                            return;
                        }
                        sawNone = sawNone || rating == "None";
                        out.push_back(rating);
                    });
    if (sawEmpty && !sawNone) out.push_back("None");
}

void LibrarySection::getResolutions(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const {
    Binds binds;
    binds.add(accountID).add(id);
    // The parents and grandparents are joined for the where fragment, which may test them; the
    // selected columns do not need them.
    runFilterValues(
        db,
        std::string("select distinct width,height") + kItemJoins +
            "  left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as "
            "grandparents on grandparents.id=parents.parent_id where metadata_items.library_section_id=? and height is not null ",
        // By picture size, not width: the labels are read from the pixel count, and films as wide
        // as each other (PAL and NTSC) would otherwise come in whatever order the rows were found.
        binds, where, " order by width*height desc", [&](const soci::row& row) {
            const long long width = cellNumber(row, 0);
            const long long height = cellNumber(row, 1);
            if (width <= 0 || height <= 0) return;
            const std::string label = MediaItem::resolutionLabel(static_cast<int>(width), static_cast<int>(height));
            // Several sizes can share one label. The rows come largest first, so a label takes the
            // place of its largest picture and later sizes add nothing.
            if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
        });
}

void LibrarySection::getTagsOfType(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out, int maxIndex,
                                   const SqlFragment& where) const {
    Tag::findInSection(db, tagType, id, out, maxIndex, where);
}

void LibrarySection::getFirstCharacters(Database& db, int accountID, std::vector<std::pair<std::string, int>>& out,
                                        const SqlFragment& where) const {
    SqlFragment condition;
    // A fragment that already names the type is used alone. Otherwise the section's own type is
    // required, since the count would also take in the section's rows of other types, such as the
    // episodes of a show section. That value is bound before the fragment's own, as in the text.
    if (where.text().find("metadata_type") != std::string::npos) {
        condition = where;
    } else {
        condition += "metadata_type=";
        condition.bind(static_cast<int64_t>(section_type));
        if (!where.empty()) condition += " and " + where + " ";
    }
    Binds binds;
    binds.add(accountID).add(id);
    int others = 0;
    // This statement joins the settings but no media, so the where fragment may name just
    // metadata_items and metadata_item_settings. The grouping travels in the ordering argument
    // because it must follow the conditions.
    runFilterValues(db,
                    "select upper(substr(title_sort, 1, 1)) as c,count(distinct metadata_items.id) from metadata_items left join "
                    "metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=? "
                    "where metadata_items.library_section_id=? ",
                    binds, condition, "group by c order by c", [&](const soci::row& row) {
                        const std::string c = cellText(row, 0);
                        const int count = static_cast<int>(cellNumber(row, 1));
                        // Read as unsigned so that the first byte of a non-ASCII letter lies above
                        // '~' and the letter keeps its own entry. As a signed char it could be
                        // negative and fall under "<= '@'" with the digits.
                        const unsigned char first = c.empty() ? 0 : static_cast<unsigned char>(c[0]);
                        if (c.empty() || first <= '@' || (first >= '[' && first <= '`') || (first >= '{' && first <= '~'))
                            others += count;
                        else
                            out.emplace_back(c, count);
                    });
    // With 4 titles starting with "3" and 2 with "[", the list begins with "#" and 6. It is
    // inserted at the very front, so out should come in empty; without such titles there is no "#"
    // entry.
    if (others > 0) out.insert(out.begin(), {"#", others});
}

}  // namespace vorn::server
