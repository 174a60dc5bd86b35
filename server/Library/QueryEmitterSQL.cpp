// The SQL renderer of queries. Column names, operators and aliases come from the tables
// below; every value a condition compares with is bound, so request text never becomes SQL.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataItemPlaylist.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/locale/LanguageCodes.h"

namespace vorn::server {

namespace {

// Decides how typedValue and emitCondition bind a condition's text: integers and reals are parsed
// and throw when they do not parse, dates become local time text, text stays as written. KindTag
// stands in no row of kColumns; columnFor reports it for tag fields.
enum ValueKind { KindText = 0, KindInteger = 1, KindReal = 2, KindDate = 3, KindTag = 5 };

// The fields that get special treatment in the code below. Each number has to match the row of
// kColumns that holds the field's column.
constexpr int kTitle = 1;
constexpr int kContentRating = 8;
constexpr int kRating = 5;
constexpr int kParent = 26;
constexpr int kId = 91;
constexpr int kViewCount = 1000;
constexpr int kLastViewedAt = 1001;
constexpr int kUserRating = 1002;
constexpr int kViewOffset = 1007;
constexpr int kSkipCount = 1008;
constexpr int kDecade = 1055;
constexpr int kResolution = 1108;
constexpr int kSubtitleLanguage = 1200;
constexpr int kAudioLanguage = 1201;

struct ColumnSpec {
    int field;
    ValueKind kind;
    // "T" stands for the row alias, "S" for its settings alias; an empty text means no column.
    const char* column;
};

// Besides "T" and "S" there are two marker texts, "UNVIEWED" and "VIEWED", which columnFor
// replaces with a counting subselect. Columns spelled with a full table name ignore the row alias,
// so the caller's statement must have that table joined under exactly that name.
const ColumnSpec kColumns[] = {
    {1, KindText, "T.title"},
    {2, KindText, "T.title_sort"},
    {3, KindText, "T.original_title"},
    {4, KindText, "T.studio"},
    {5, KindReal, "T.rating"},
    {6, KindText, "T.tagline"},
    {7, KindText, "T.summary"},
    {8, KindText, "T.content_rating"},
    {9, KindText, ""},
    {10, KindText, ""},
    {11, KindText, ""},
    {12, KindText, ""},
    {13, KindDate, "T.originally_available_at"},
    {14, KindInteger, "T.year"},
    {21, KindInteger, "media_items.duration"},
    {25, KindInteger, "T.`index`"},
    {26, KindInteger, "T.parent_id"},
    {27, KindInteger, "T.absolute_index"},
    {30, KindText, ""},
    {31, KindInteger, "T.rating_count"},
    {32, KindText, "T.guid"},
    {90, KindInteger, "metadata_items.metadata_type"},
    {91, KindText, "T.id"},
    {100, KindDate, "T.added_at"},
    {101, KindDate, "metadata_items.created_at"},
    {102, KindDate, "metadata_items.updated_at"},
    {1000, KindInteger, "S.view_count"},
    {1001, KindDate, "S.last_viewed_at"},
    {1002, KindReal, "S.rating"},
    {1003, KindInteger, "UNVIEWED"},
    {1006, KindInteger, "VIEWED"},
    {1007, KindInteger, "S.view_offset"},
    {1008, KindInteger, "S.skip_count"},
    {1009, KindDate, "S.last_skipped_at"},
    {1010, KindDate, "S.updated_at"},
    {1050, KindText, ""},
    {1054, KindText, ""},
    {1051, KindInteger,
     "(select count(*) from metadata_items as items join media_items on items.id=media_items.metadata_item_id where "
     "items.id=metadata_items.id)"},
    {1053, KindText, "random()"},
    {1055, KindInteger, "T.year"},
    {1100, KindInteger, "media_items.width"},
    {1101, KindInteger, "media_items.height"},
    {1102, KindInteger, "media_items.size"},
    {1103, KindText, "media_items.container"},
    {1104, KindText, "media_items.video_codec"},
    {1105, KindText, "media_items.audio_codec"},
    {1106, KindInteger, "media_items.audio_channels"},
    {1107, KindInteger, "media_items.bitrate"},
    {1108, KindInteger, "media_items.height"},
    {1120, KindDate, "taggings.created_at"},
    {1130, KindInteger, "tags.tag_type"},
    {1150, KindText, "media_parts.file"},
    {1200, KindText, "media_streams.language"},
    {1201, KindText, "media_streams.language"},
    {1300, KindText, "library_sections.agent"},
    {1400, KindInteger, "metadata_item_accounts.account_id"},
    {1500, KindText, "metadata_relations.relation_type"},
};

// Returns null for a field that is not listed. A listed field with an empty column is found, so
// callers have to test the column text as well as the pointer.
const ColumnSpec* findColumn(int field) {
    for (const ColumnSpec& spec : kColumns)
        if (spec.field == field) return &spec;
    return nullptr;
}

// A subselect tied to the outer metadata_items row, counting leaves whose parent or grandparent is
// that row. The left join keeps leaves without a settings row for the account: their view_count is
// null, which counts as unviewed. The account id is an int written into the text, because the
// column is a plain string that also serves order-by and group-by, which carry no bound values.
std::string leafCountColumn(int accountID, bool viewed) {
    return "(select count(*) from metadata_items as leaves join metadata_items as parents on leaves.parent_id=parents.id left join "
           "metadata_item_settings on metadata_item_settings.guid = leaves.guid and    metadata_item_settings.account_id=" +
           std::to_string(accountID) + " where (parents.parent_id=metadata_items.id or parents.id=metadata_items.id) and " +
           (viewed ? "metadata_item_settings.view_count>0"
                   : "(metadata_item_settings.view_count=0 or metadata_item_settings.view_count is null)") +
           " and leaves.metadata_type in (1, 4, 10))";
}

// The tag operators give an empty text because the tag branch of emitCondition writes its own "in"
// or "not in" around a subselect.
std::string operatorText(RuleOperator op) {
    switch (op) {
        case RuleOperator::Equal: return "=";
        case RuleOperator::NotEqual: return "<>";
        case RuleOperator::Less: return "<";
        case RuleOperator::Greater: return ">";
        case RuleOperator::LessOrEqual: return "<=";
        case RuleOperator::GreaterOrEqual: return ">=";
        case RuleOperator::Contains:
        case RuleOperator::BeginsWith:
        case RuleOperator::EndsWith: return " LIKE ";
        case RuleOperator::NotContains: return " NOT LIKE ";
        case RuleOperator::TagTextIn:
        case RuleOperator::TagIdIn:
        case RuleOperator::TagTextNotIn:
        case RuleOperator::TagIdNotIn: return "";
        case RuleOperator::In: return " in ";
    }
    // Reached when a number outside the enumerators was cast to RuleOperator.
    throw std::runtime_error("Invalid operator: " + std::to_string(static_cast<int>(op)));
}

// These operators bind a text pattern whatever the field's kind, so their values skip number and
// date parsing: Contains "19" on the year binds "%19%".
bool isLikeOperator(RuleOperator op) {
    return op == RuleOperator::Contains || op == RuleOperator::NotContains || op == RuleOperator::BeginsWith ||
           op == RuleOperator::EndsWith;
}

// LIKE wildcards are taken out of the values a pattern is made of, as the listing filters always
// have; quotes need no care since the value is bound.
std::string stripWildcards(const std::string& value) {
    // "50%_off" becomes "50off". A value made of wildcards alone becomes empty, and Contains then
    // binds "%%", which matches any text that is not null.
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '%' && c != '_') out += c;
    return out;
}

[[noreturn]] void numberError(const std::string& value) { throw std::runtime_error("Invalid number: " + value); }

// Throws instead of falling back to 0, since 0 is a meaningful value here: equality with 0 also
// finds items with no settings row.
int64_t integerValue(const std::string& value) {
    long long number = 0;
    if (!tryParseInt64(value, number)) numberError(value);
    return number;
}

// The variant that does not throw, so that text and real fields can be probed for the special
// value -1 without rejecting their ordinary values.
bool readsAsInteger(const std::string& value, long long expected) {
    long long number = 0;
    return tryParseInt64(value, number) && number == expected;
}

// Names are matched exactly, including case: "m" is minutes and "mon" is months. Months and years
// are fixed lengths, not calendar steps, so one month back is 2628000 seconds, which is 30 days
// and 10 hours.
int64_t unitSeconds(const std::string& name) {
    static const struct {
        const char* name;
        int64_t seconds;
    } kUnits[] = {{"seconds", 1},      {"s", 1},        {"minutes", 60},     {"m", 60},     {"hours", 3600},        {"h", 3600},
                  {"days", 86400},     {"d", 86400},    {"weeks", 604800},   {"w", 604800}, {"months", 2628000},    {"mon", 2628000},
                  {"years", 31556926}, {"y", 31556926}, {"megabytes", 1024}, {"MB", 1024},  {"gigabytes", 1048576}, {"GB", 1048576},
                  {"items", 0}};
    for (const auto& unit : kUnits)
        if (name == unit.name) return unit.seconds;
    throw std::runtime_error("Unknown unit: " + name);
}

// A date condition's value: seconds since the epoch, or "+n"/"-n" units from now, as local time.
std::string dateValue(const std::string& value, int unit) {
    // The default for a number without a unit; a unit written in the value itself replaces it
    // below.
    int64_t multiplier = (unit == 0 || unit == -1) ? 1 : unit;
    std::string number = value;
    // The first ASCII letter splits the number from its unit: "-2w" gives the number "-2" and
    // 604800 seconds, an offset of -1209600 seconds from now.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // Everything from the first letter on is taken as one unit name, so "1d12h" looks up
            // "d12h" and throws.
            multiplier = unitSeconds(value.substr(i));
            number = value.substr(0, i);
            break;
        }
    }
    long long n = 0;
    if (!tryParseInt64(number, n)) numberError(value);
    int64_t seconds = n;
    // The sign, not the unit, makes a value relative. An unsigned number is taken as seconds since
    // the epoch and the multiplier plays no part, which also means that a moment before the epoch
    // cannot be written as an absolute value.
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        int64_t offset = 0;
        // Signed overflow is undefined in C++, so a huge count such as "+9223372036854775807d" is
        // caught here and reported as an invalid number.
        if (__builtin_mul_overflow(n, multiplier, &offset) ||
            __builtin_add_overflow(static_cast<int64_t>(std::time(nullptr)), offset, &seconds))
            numberError(value);
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // This text stays in place when localtime_r cannot represent the moment, for example because
    // the year does not fit its field; the condition then still compares with a well-formed date.
    char buffer[64] = "1900-01-01 00:00:00";
    if (localtime_r(&time, &local)) std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// The bound form of one value of the field's kind.
SqlValue typedValue(ValueKind kind, const std::string& value) {
    // The default branch also covers dates, which reach emitCondition's comparison through
    // dateValue instead of this function.
    switch (kind) {
        case KindInteger: return integerValue(value);
        case KindReal: {
            double real = 0;
            if (!tryParseDouble(value, real)) numberError(value);
            return real;
        }
        default: return value;
    }
}

// Cutting one character keeps the dot: with the alias "parents", "T.title" becomes "parents.title"
// and "S.view_count" becomes "parents_settings.view_count". The main row breaks the pattern, as
// its settings alias is "metadata_item_settings", in the singular. A column without either prefix
// passes through unchanged.
std::string withAlias(const std::string& column, const std::string& alias) {
    const std::string settings = alias == "metadata_items" ? "metadata_item_settings" : alias + "_settings";
    if (column.rfind("T.", 0) == 0) return alias + column.substr(1);
    if (column.rfind("S.", 0) == 0) return settings + column.substr(1);
    return column;
}

}  // namespace

QueryEmitterSQL::QueryEmitterSQL(int accountID) : accountID_(accountID) {}

// Types 2, 3, 4 and 8, 9, 10 are handled as two parallel three-level trees, and the alias says how
// far the field's level lies from the listed one. A field of type 4 in a listing of type 2 reads
// from "grandchildren"; a field of type 2 in a listing of type 4 reads from "grandparents". A pair
// with no such relation falls back to the listed row itself.
std::string QueryEmitterSQL::aliasFor(int fieldType, int listedType, int sourceType) {
    int a = fieldType == -1 ? sourceType : fieldType;
    const int b = listedType;
    if (a == -1 || a == b) return "metadata_items";
    if (b == 2 || b == 8) {
        if (a == 3 || a == 9) return "children";
        if (a == 4 || a == 10) return "grandchildren";
    } else if (b == 3 || b == 9) {
        if (a == 2 || a == 8) return "parents";
        if (a == 4 || a == 10) return "children";
    } else if (b == 4 || b == 10) {
        if (a == 2 || a == 8) return "grandparents";
        if (a == 3 || a == 9) return "parents";
    } else if (b == 13 && a == 14) {
        return "parents";
    }
    return "metadata_items";
}

// Agrees with columnFor, which throws for exactly the non-tag fields that have no row or an empty
// column here.
bool QueryEmitterSQL::isSortableField(int field) {
    const ColumnSpec* spec = findColumn(field);
    return spec && spec->column[0] != '\0';
}

// Tag fields have no column: they return an empty text with KindTag, and the caller has to handle
// that before building SQL from the result. The kind pointer may be null, as it is for sorting and
// grouping.
std::string QueryEmitterSQL::columnFor(int field, int fieldType, int* kind) const {
    if (MetadataItem::isTagField(field)) {
        if (kind) *kind = KindTag;
        return "";
    }
    const ColumnSpec* spec = findColumn(field);
    if (!spec || spec->column[0] == '\0') throw std::runtime_error("Invalid field for column: " + std::to_string(field));
    if (kind) *kind = spec->kind;
    // A playlist keeps the length of its entries as its own duration: it has no media of its own.
    if (field == 21 && type == MetadataItemPlaylist::kPlaylistType) return withAlias("T.duration", aliasFor(fieldType, type, sourceType));
    const std::string column = spec->column;
    // The markers are replaced before any alias is applied, so these counts belong to the
    // metadata_items row whatever type the field was given.
    if (column == "UNVIEWED") return leafCountColumn(accountID_, false);
    if (column == "VIEWED") return leafCountColumn(accountID_, true);
    return withAlias(column, aliasFor(fieldType, type, sourceType));
}

// Has to stay in step with emitCondition: a field that gets a special form there must answer false
// here, or its values would be merged into an "in" list that lacks that form. Dates are refused
// because members of a list are bound as plain text, without the conversion dateValue makes.
bool QueryEmitterSQL::takesValueList(const RuleLeaf& leaf) const {
    if (leaf.op != RuleOperator::Equal || MetadataItem::isTagField(leaf.field)) return false;
    const ColumnSpec* spec = findColumn(leaf.field);
    if (!spec || spec->column[0] == '\0' || spec->kind == KindDate) return false;
    // The fields whose values emitCondition reads in a form of their own.
    switch (leaf.field) {
        case kTitle:
        case kViewCount:
        case kLastViewedAt:
        case kViewOffset:
        case kResolution:
        case kDecade:
        case kSubtitleLanguage:
        case kAudioLanguage: return false;
        default: break;
    }
    // "None" also finds an empty column, which a list of values cannot express.
    if (leaf.field == kContentRating && leaf.value == "None") return false;
    const bool unrated = leaf.field == kRating || leaf.field == kParent || leaf.field == kId || leaf.field == kUserRating;
    // For these fields -1 asks for a missing value and is rendered as "is null", so it cannot be a
    // list member.
    return !(unrated && readsAsInteger(leaf.value, -1));
}

// The group counts as a child of the enclosing one even when it turns out empty, because
// closeGroup then writes a 1 or 0 for it.
void QueryEmitterSQL::openGroup(int kind) {
    if (!groups_.empty()) ++groups_.back().children;
    groups_.push_back({kind, 0});
    conditions_ += "(";
}

void QueryEmitterSQL::closeGroup() {
    // A group with nothing in it says nothing at the top; nested, an empty "all" holds and an
    // empty "any" does not, so that an unusable restriction alternative hides rather than shows.
    if (!groups_.empty()) {
        // Popped before the test, so an empty stack afterwards means this group was the outermost.
        // An empty nested "any" renders as "(0)", while an empty outermost group leaves "()",
        // which finish recognizes by its length.
        const Group group = groups_.back();
        groups_.pop_back();
        if (group.children == 0 && !groups_.empty()) conditions_ += group.kind == kRuleAll ? "1" : "0";
    }
    conditions_ += ")";
}

// The caller places this between two children. Precedence of "and" and "or" is settled by the
// parentheses that openGroup and closeGroup write.
void QueryEmitterSQL::emitConjunction(int kind) { conditions_ += kind == kRuleAll ? " and " : " or "; }

// Picks one form for the leaf by field, and sometimes by operator and value; the order of the
// branches matters, as the last one takes whatever no special form claimed. Each special form is
// parenthesized as a whole, so it can be joined to its neighbours with either conjunction.
void QueryEmitterSQL::emitCondition(const RuleLeaf& leaf) {
    if (!groups_.empty()) ++groups_.back().children;
    const std::string alias = aliasFor(leaf.type, type, sourceType);
    int kind = KindText;
    const std::string column = columnFor(leaf.field, leaf.type, &kind);

    // The plain comparison; special forms below wrap it or replace it.
    auto genericText = [&]() {
        SqlFragment generic(" ");
        if (kind == KindTag) {
            // Negation applies to the membership of the item, not to the tag comparison. An item
            // tagged both A and B is therefore left out by "not A", whereas comparing with "<>"
            // inside the subselect would let it in through B.
            const bool text = leaf.op == RuleOperator::TagTextIn || leaf.op == RuleOperator::TagTextNotIn;
            const bool negated = leaf.op == RuleOperator::TagTextNotIn || leaf.op == RuleOperator::TagIdNotIn;
            generic += alias + ".id " + (negated ? "not in" : "in") +
                       " (select taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id where " +
                       (text ? "tags.tag" : "tags.id");
            // Ids never hold a comma, so one in a positive id leaf lists the alternatives of a condition.
            if (leaf.op == RuleOperator::TagIdIn && leaf.value.find(',') != std::string::npos) {
                generic += " in (";
                bool first = true;
                for (const std::string& id : splitAll(leaf.value, ',')) {
                    if (!first) generic += ",";
                    first = false;
                    generic.bind(id);
                }
                generic += ")";
            } else {
                generic += "=";
                generic.bind(leaf.value);
            }
            // Limits the match to the field's own kind of tag, so that the same text used as
            // another kind of tag does not count.
            generic += " and tags.tag_type=" + std::to_string(MetadataItem::tagTypeForField(leaf.field)) + ")";
        } else {
            const std::string op = operatorText(leaf.op);
            // A value compared as it is keeps its "%" and "_": a label such as "100% Vinyl"
            // is found only by its own text.
            std::string escaped = isLikeOperator(leaf.op) ? stripWildcards(leaf.value) : leaf.value;
            std::string pattern = escaped;
            switch (leaf.op) {
                case RuleOperator::Contains:
                case RuleOperator::NotContains: pattern = "%" + escaped + "%"; break;
                case RuleOperator::BeginsWith: pattern = escaped + "%"; break;
                case RuleOperator::EndsWith: pattern = "%" + escaped; break;
                default: break;
            }
            // A two-character language is translated through the language table before it is
            // compared; longer values are compared as written.
            if ((leaf.field == kSubtitleLanguage || leaf.field == kAudioLanguage) && pattern.size() == 2)
                pattern = LanguageCodes::instance()->lookup(pattern);
            generic += column + op;
            // Each member gets its own placeholder: "1990,1991" on the year yields "(?,?)". For
            // number fields each member is parsed, and one that does not parse fails the whole
            // condition.
            if (leaf.op == RuleOperator::In) {
                generic += "(";
                bool first = true;
                for (const std::string& member : splitAll(pattern, ',')) {
                    if (!first) generic += ",";
                    first = false;
                    generic.bind(kind == KindInteger || kind == KindReal ? typedValue(static_cast<ValueKind>(kind), member)
                                                                         : SqlValue(member));
                }
                generic += ")";
            } else if (isLikeOperator(leaf.op)) {
                generic.bind(pattern);
            } else if (kind == KindDate) {
                generic.bind(dateValue(pattern, leaf.unit));
            } else {
                generic.bind(typedValue(static_cast<ValueKind>(kind), pattern));
            }
        }
        return generic;
    };

    SqlFragment text;
    if (leaf.field == kViewCount || leaf.field == kLastViewedAt || leaf.field == kViewOffset) {
        // An item without a settings row reads as null, and a comparison with null is never true.
        // "Less than 3" must still find items never played, so these comparisons also accept null.
        // Equality does so for 0 alone, and "greater" needs no such help because a missing count
        // is not above anything.
        bool wraps = leaf.op == RuleOperator::Less || leaf.op == RuleOperator::LessOrEqual;
        if (leaf.op == RuleOperator::Equal) wraps = integerValue(leaf.value) == 0;
        SqlFragment generic = genericText();
        text = wraps ? "(" + column + " is null or " + generic + ")" : generic;
    } else if (leaf.field == kResolution) {
        // A bound left at -1 means the range is open on that side. The numbers written into the
        // text come from pixelRangeForResolution, not from the request.
        int low = -1;
        int high = -1;
        MediaItem::pixelRangeForResolution(leaf.value, low, high);
        // A label covers the pixel counts above its lower bound up to its upper one, as the
        // media's own resolution label reads them: a film is found under the label it shows.
        // Media without a picture size show no label, so the lowest one, which has no lower
        // bound, must not take them in.
        std::string range = "(";
        range += low != -1 ? "media_items.width*media_items.height>" + std::to_string(low) : "media_items.width>0 and media_items.height>0";
        if (high != -1) range += " and media_items.width*media_items.height<=" + std::to_string(high);
        text = SqlFragment(range + ")");
    } else if (readsAsInteger(leaf.value, -1) &&
               (leaf.field == kRating || leaf.field == kParent || leaf.field == kId || leaf.field == kUserRating)) {
        // An account takes its rating back by giving no stars, which is kept as a rating of 0: that
        // item is unrated again.
        text = SqlFragment(leaf.field == kUserRating ? "(" + column + " is null or " + column + " < 1)" : "(" + column + " is null)");
    } else if (leaf.field == kTitle && leaf.op == RuleOperator::Contains) {
        // Matches at the start of the title or after a blank: "star" finds "Star Wars" and "A
        // Star" but not "Costar". The title is searched with the composed text and the sort title
        // with the folded one, so a leaf of this form binds four values.
        const std::string sortColumn = alias + ".title_sort";
        const std::string plain = stripWildcards(composedText(leaf.value));
        const std::string folded = stripWildcards(foldedSearchText(leaf.value));
        auto words = [](const std::string& col, const std::string& start) {
            SqlFragment f("(" + col + " like ");
            f.bind(start + "%");
            f += " or " + col + " like ";
            f.bind("% " + start + "%");
            f += ")";
            return f;
        };
        text = "(" + words(column, plain) + " or " + words(sortColumn, folded) + ")";
    } else if (leaf.field == kContentRating && leaf.op == RuleOperator::Equal && leaf.value == "None") {
        // The generic comparison finds the literal text "None" and the length test finds an empty
        // one. A null rating satisfies neither.
        text = "(" + genericText() + " or length(" + column + ")=0)";
    } else if (leaf.field == kDecade) {
        // Covers ten years from the number given, upper end excluded: 1990 becomes year>=1990 and
        // year<2000. The start is not rounded, so 1994 reaches through 2003.
        const int64_t n = integerValue(leaf.value);
        int64_t end = 0;
        if (__builtin_add_overflow(n, 10, &end)) numberError(leaf.value);
        text = SqlFragment("(" + column + ">=");
        text.bind(n);
        text += " and " + column + "<";
        text.bind(end);
        text += ")";
    } else if (leaf.field == kSubtitleLanguage) {
        // Subtitle and audio languages share one column, so the stream type has to be tested
        // together with the language on the same row. Without it an audio track in that language
        // would satisfy a subtitle condition.
        text = "(media_streams.stream_type_id=3 and " + genericText() + ")";
    } else if (leaf.field == kAudioLanguage) {
        text = "(media_streams.stream_type_id=2 and " + genericText() + ")";
    } else {
        text = genericText();
    }
    // The database takes a chain of comparisons in time that grows with the square of its
    // length; values in a list or asked of the taggings do not count.
    if (kind != KindTag && leaf.op != RuleOperator::In) {
        // Counts bound values, not leaves: a title search adds 4, so 1024 of them reach the limit
        // of 4096 and the next one throws. Neither this count nor the collected conditions are
        // cleared anywhere in the class, so one emitter renders one query.
        comparedValues_ += text.values().size();
        if (comparedValues_ > kMaxComparedValues)
            throw std::runtime_error("Invalid condition: more than " + std::to_string(kMaxComparedValues) + " values to compare with");
    }
    conditions_ += text;
}

// With no orders the fragment stays empty and the statement has no order-by. The orders keep their
// sequence, so the first is the primary key and later ones break its ties.
void QueryEmitterSQL::emitSort(const std::vector<std::shared_ptr<QueryOrder>>& orders) {
    if (orders.empty()) return;
    std::string text = " order by";
    bool first = true;
    for (const auto& order : orders) {
        if (!first) text += ",";
        first = false;
        // Checked first because columnFor returns an empty text for a tag field, which would leave
        // a direction with no column in front of it.
        if (MetadataItem::isTagField(order->field)) throw std::runtime_error("Invalid field for column: " + std::to_string(order->field));
        // The letter index counts a sort title under its capital letter: the listing keeps small and
        // capital first letters together, as the index's sizes say.
        const char* collation = order->field == 2 ? " collate nocase" : "";
        std::string column = columnFor(order->field, order->type, nullptr);
        // An item the account never touched has no settings row, and its count reads as NULL
        // where a touched one that was never played or skipped holds 0; both are counted no
        // times everywhere else, so they tie here too rather than fall apart at either end.
        if (order->field == kViewCount || order->field == kSkipCount) column = "ifnull(" + column + ",0)";
        text += " " + column + collation + (order->ascending ? " asc" : " desc");
    }
    orderBy_ = text;
}

// The smallest row limit wins: limits of 50, 20 and 2147483647 give " limit 20", since the last
// one counts as no limit at all.
void QueryEmitterSQL::emitLimit(const std::vector<std::shared_ptr<QueryLimit>>& limits, const std::optional<uint64_t>& offset) {
    constexpr int kNoLimit = 2147483647;
    bool found = false;
    int smallest = 0;
    for (const auto& limit : limits) {
        if (limit->kind != 0 || limit->count == kNoLimit) continue;
        if (!found || limit->count < smallest) smallest = limit->count;
        found = true;
    }
    if (!found) {
        if (!offset || *offset == 0) return;
        // SQLite accepts an offset only after a limit, and reads a negative limit as unlimited. An
        // offset of 100 without a limit thus becomes " limit -1" here and " offset 100" in
        // emitOffset.
        smallest = -1;
    }
    limit_ = " limit " + std::to_string(smallest);
}

// Zero is treated like no offset, the same test emitLimit uses, so an offset is not rendered
// without a limit as long as both calls receive the same value.
void QueryEmitterSQL::emitOffset(const std::optional<uint64_t>& offset) {
    if (offset && *offset != 0) offsetText_ = " offset " + std::to_string(*offset);
}

void QueryEmitterSQL::emitGroupBy(const std::vector<std::shared_ptr<QueryGroup>>& groups) {
    if (groups.empty()) return;
    std::string text = " group by ";
    bool first = true;
    for (const auto& group : groups) {
        if (!first) text += ",";
        first = false;
        // As in emitSort, a tag field has to be refused before columnFor hands back an empty
        // column.
        if (MetadataItem::isTagField(group->field)) throw std::runtime_error("Invalid field for column: " + std::to_string(group->field));
        const std::string column = columnFor(group->field, group->type, nullptr);
        // Titles that differ only in the case of ASCII letters fall into one group, such as "Abba"
        // and "ABBA".
        text += group->field == kTitle ? "lower(" + column + ")" : column;
    }
    groupBy_ = text;
}

// Has to run after the conditions are emitted, as getWhere returns what is assembled here.
// Starting from a fresh fragment makes a repeated call give the same result. The section is
// written and bound ahead of the conditions, which keeps the values in placeholder order.
void QueryEmitterSQL::finish() {
    where_ = SqlFragment();
    if (section_ != -1) {
        where_ += "metadata_items.library_section_id=";
        where_.bind(static_cast<int64_t>(section_));
    }
    // Two characters or fewer means nothing was emitted or just the "()" of an empty outermost
    // group, which is not valid as a condition. With neither a section nor conditions the where
    // fragment is empty, and the caller has to leave out the keyword.
    if (conditions_.text().size() > 2) {
        if (section_ != -1) where_ += " and ";
        where_ += conditions_;
    }
}

}  // namespace vorn::server
