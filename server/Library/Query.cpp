// The query model and the grammar of filter conditions and filter strings.
#include "server/Library/Query.h"

#include <algorithm>
#include <stdexcept>

#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// Pieces between separators; a run of separators counts as one and empty pieces are dropped.
std::vector<std::string> splitRuns(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (c != separator) {
            current += c;
            continue;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte it encodes; a "%" without two hexadecimal digits stays as it is.
std::string percentDecodeTagText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A filter only reads: a text that names no tag matches no item (no tag has id -1) and creates
// nothing.
std::string resolveTagId(Database& db, int tagType, const std::string& value) {
    std::shared_ptr<Tag> tag = Tag::findByTypeAndName(db, tagType, percentDecodeTagText(value));
    return tag ? std::to_string(tag->id) : "-1";
}

constexpr int kFieldTitle = 1;
constexpr int kFieldFile = 1150;
constexpr int kFieldMood = 300;

}  // namespace

std::shared_ptr<Rule> Rule::parseCondition(Database& db, const std::string& givenName, const std::string& value, bool resolveTags) {
    std::string name = givenName;
    RuleOperator op = RuleOperator::Equal;
    if (!name.empty()) {
        switch (name.back()) {
            case '>': op = RuleOperator::GreaterOrEqual; break;
            case '<': op = RuleOperator::LessOrEqual; break;
            case '!': op = RuleOperator::NotEqual; break;
            default: break;
        }
        if (op != RuleOperator::Equal) name.pop_back();
    }

    int type = -1;
    if (name.find('.') != std::string::npos) {
        const std::vector<std::string> pieces = splitRuns(name, '.');
        if (pieces.size() >= 2) {
            type = metadataTypeFromName(pieces[0]);
            name = pieces[1];
        } else {
            name = pieces.empty() ? std::string() : pieces[0];
        }
    }

    const int field = MetadataItem::fieldIndexForName(name);
    if (field == -1) throw std::runtime_error("Invalid field used: " + name);

    std::vector<std::string> values = splitRuns(value, ',');
    if (values.empty()) values.emplace_back();

    auto composite = std::make_shared<RuleComposite>(kRuleAny);

    const bool tagField = MetadataItem::isTagField(field);
    if (tagField) {
        if (op == RuleOperator::Equal)
            op = RuleOperator::TagIdIn;
        else if (op == RuleOperator::NotEqual)
            op = RuleOperator::TagIdNotIn;
        else
            throw std::runtime_error("Invalid operator to use with tags");
    } else if (field == kFieldTitle || field == kFieldFile) {
        switch (op) {
            case RuleOperator::Equal: op = RuleOperator::Contains; break;
            case RuleOperator::NotEqual: op = RuleOperator::NotContains; break;
            case RuleOperator::LessOrEqual: op = RuleOperator::BeginsWith; break;
            case RuleOperator::GreaterOrEqual: op = RuleOperator::EndsWith; break;
            default: throw std::runtime_error("Invalid operator to use with title");
        }
    }

    if (type == -1 && field == kFieldMood) type = 10;

    if (resolveTags && tagField) {
        const int tagType = MetadataItem::tagTypeForField(field);
        for (std::string& v : values) v = resolveTagId(db, tagType, v);
    }

    for (const std::string& v : values) composite->children.push_back(std::make_shared<RuleLeaf>(field, op, v, 0, type));
    return composite;
}

std::shared_ptr<RuleComposite> parseFilterString(Database& db, const std::string& text) {
    auto all = std::make_shared<RuleComposite>(kRuleAll);
    for (const std::string& part : splitRuns(text, '&')) {
        auto any = std::make_shared<RuleComposite>(kRuleAny);
        for (const std::string& alternative : splitRuns(part, '|')) {
            const std::vector<std::string> pieces = splitRuns(alternative, '=');
            if (pieces.size() != 2) continue;
            any->children.push_back(Rule::parseCondition(db, pieces[0], decodeUriComponent(pieces[1]), true));
        }
        all->children.push_back(any);
    }
    return all;
}

namespace {

// SQLite refuses a statement whose expression tree is deeper than 1,000, and a flat run of
// "or" is one level per term; a condition listing thousands of values is therefore emitted as
// nested groups of at most this many terms, which means the same and stays shallow.
constexpr std::size_t kTermsPerGroup = 64;

void emitRun(QueryEmitter& emitter, int kind, const std::vector<std::shared_ptr<Rule>>& children, std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    if (count <= kTermsPerGroup) {
        for (std::size_t i = begin; i < end; ++i) {
            if (i > begin) emitter.emitConjunction(kind);
            children[i]->emit(emitter);
        }
        return;
    }
    std::size_t share = kTermsPerGroup;
    while (count > share * kTermsPerGroup) share *= kTermsPerGroup;
    for (std::size_t from = begin; from < end; from += share) {
        if (from > begin) emitter.emitConjunction(kind);
        emitter.openGroup(kind);
        emitRun(emitter, kind, children, from, std::min(end, from + share));
        emitter.closeGroup();
    }
}

// The alternatives of one tag condition ("genre=1,2,...") as a single leaf listing every id,
// so that the statement asks the taggings once rather than once per value.
std::shared_ptr<RuleLeaf> mergedTagAlternatives(int kind, const std::vector<std::shared_ptr<Rule>>& children) {
    if (kind != kRuleAny || children.size() < 2) return nullptr;
    const auto first = std::dynamic_pointer_cast<RuleLeaf>(children.front());
    if (!first || first->op != RuleOperator::TagIdIn) return nullptr;
    std::string ids;
    for (const auto& child : children) {
        const auto leaf = std::dynamic_pointer_cast<RuleLeaf>(child);
        if (!leaf || leaf->op != first->op || leaf->field != first->field || leaf->type != first->type ||
            leaf->value.find(',') != std::string::npos)
            return nullptr;
        if (!ids.empty()) ids += ',';
        ids += leaf->value;
    }
    return std::make_shared<RuleLeaf>(first->field, first->op, ids, first->unit, first->type);
}

// The alternatives of one condition that compares a column with each of many values
// ("year=1990,1991,...") as a single leaf listing them: the database takes a chain of
// alternatives in time that grows with the square of its length, a list in time that grows with
// the list, and a request line holds tens of thousands of values.
std::shared_ptr<RuleLeaf> mergedValueAlternatives(const QueryEmitter& emitter, int kind,
                                                  const std::vector<std::shared_ptr<Rule>>& children) {
    if (kind != kRuleAny || children.size() < 2) return nullptr;
    const auto first = std::dynamic_pointer_cast<RuleLeaf>(children.front());
    if (!first) return nullptr;
    std::string values;
    for (const auto& child : children) {
        const auto leaf = std::dynamic_pointer_cast<RuleLeaf>(child);
        if (!leaf || leaf->field != first->field || leaf->type != first->type || leaf->unit != first->unit ||
            leaf->value.find(',') != std::string::npos || !emitter.takesValueList(*leaf))
            return nullptr;
        if (!values.empty()) values += ',';
        values += leaf->value;
    }
    return std::make_shared<RuleLeaf>(first->field, RuleOperator::In, values, first->unit, first->type);
}

}  // namespace

void RuleComposite::emit(QueryEmitter& emitter) const {
    emitter.openGroup(kind);
    if (const auto merged = mergedTagAlternatives(kind, children))
        merged->emit(emitter);
    else if (const auto listed = mergedValueAlternatives(emitter, kind, children))
        listed->emit(emitter);
    else
        emitRun(emitter, kind, children, 0, children.size());
    emitter.closeGroup();
}

RuleLeaf::RuleLeaf(int field, RuleOperator op, std::string value, int unit, int type)
    : field(field), op(op), value(std::move(value)), unit(unit), type(type) {
    constexpr int kViewCount = 1000;
    constexpr int kUnviewedLeafCount = 1003;
    constexpr int kMediaCount = 1051;
    const bool one = this->value == "1";
    switch (field) {
        case 1004:  // unwatched
            this->field = kViewCount;
            if (one) {
                this->value = "0";
            } else {
                this->op = RuleOperator::GreaterOrEqual;
                this->value = "1";
            }
            break;
        case 1052:  // duplicate
            this->field = kMediaCount;
            this->op = one ? RuleOperator::GreaterOrEqual : RuleOperator::Equal;
            this->value = one ? "2" : "1";
            break;
        case 1005:  // unwatchedLeaves
            this->field = kUnviewedLeafCount;
            this->op = one ? RuleOperator::GreaterOrEqual : RuleOperator::NotEqual;
            this->value = one ? "1" : "-1";
            break;
        default: break;
    }
}

void RuleLeaf::emit(QueryEmitter& emitter) const { emitter.emitCondition(*this); }

void Query::addRule(std::shared_ptr<Rule> added) {
    if (!rule) {
        rule = std::move(added);
        return;
    }
    auto root = std::make_shared<RuleComposite>(kRuleAll);
    root->children.push_back(rule);
    root->children.push_back(std::move(added));
    rule = root;
}

void Query::emit(QueryEmitter& emitter) const {
    emitter.sourceType = sourceType;
    emitter.type = type;
    emitter.setSection(sectionID);
    emitter.setMetadataType(type);
    if (rule) rule->emit(emitter);
    emitter.emitSort(orders);
    emitter.emitLimit(limits, offset);
    emitter.emitOffset(offset);
    emitter.emitGroupBy(groups);
    emitter.finish();
}

}  // namespace vorn::server
