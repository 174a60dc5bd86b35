#pragma once
// A library listing to render: the section, the metadata type of the rows, a tree of
// conditions, orderings, limits and groupings. Listings of every kind (sections, hubs, play
// queue and playlist sources, library paths) are described this way and then handed to a
// QueryEmitter, which turns them into SQL fragments whose values stay bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/database/SqlFragment.h"

namespace vorn::server {

class Database;
class QueryEmitter;
class RuleLeaf;

enum class RuleOperator : int {
    Equal = 1,
    NotEqual = 2,
    Less = 3,
    Greater = 4,
    LessOrEqual = 5,
    GreaterOrEqual = 6,
    Contains = 7,
    NotContains = 8,
    BeginsWith = 9,
    EndsWith = 10,
    TagTextIn = 11,
    TagIdIn = 12,
    TagTextNotIn = 13,
    TagIdNotIn = 14,
    In = 15,
};

// The kinds of a condition group.
inline constexpr int kRuleAll = 1;
inline constexpr int kRuleAny = 2;

class Rule {
public:
    virtual ~Rule() = default;
    virtual void emit(QueryEmitter& emitter) const = 0;

    // One condition of a listing: name with an optional operator suffix (">", "<", "!") and
    // type prefix ("show.genre"), and its comma-separated values, as an "any" group of one leaf
    // per value. With resolveTags, tag values are tag texts and are replaced by tag ids (a tag
    // the library lacks is created, so the condition matches nothing); otherwise they are ids.
    // Throws std::runtime_error on an unknown field or an operator the field does not take.
    static std::shared_ptr<Rule> parseCondition(Database& db, const std::string& name, const std::string& value, bool resolveTags);
};

class RuleComposite : public Rule {
public:
    explicit RuleComposite(int kind) : kind(kind) {}
    void emit(QueryEmitter& emitter) const override;

    int kind;
    std::vector<std::shared_ptr<Rule>> children;
};

class RuleLeaf : public Rule {
public:
    // Rewrites the synthetic fields "unwatched", "duplicate" and "unwatchedLeaves" into the
    // conditions they stand for.
    RuleLeaf(int field, RuleOperator op, std::string value, int unit = 0, int type = -1);
    void emit(QueryEmitter& emitter) const override;

    int field;
    RuleOperator op;
    std::string value;
    // Seconds per unit of a relative date written without a unit; 0 and -1 both mean 1.
    int unit;
    // The metadata type whose row the field is read from; -1 for the query's source type.
    int type;
};

// A filter string: conditions joined by "&" (all must hold), alternatives within one joined by
// "|" (any may hold). Tag values are tag texts.
std::shared_ptr<RuleComposite> parseFilterString(Database& db, const std::string& text);

struct QueryOrder {
    int field = -1;
    bool ascending = true;
    int type = -1;
};

struct QueryGroup {
    int field = -1;
    int type = -1;
};

struct QueryLimit {
    int count = 0;
    // Only limits of kind 0 (a number of rows) reach SQL.
    int kind = 0;
};

class Query {
public:
    void addRule(std::shared_ptr<Rule> rule);
    // Drives the emitter; the query itself is left as it was.
    void emit(QueryEmitter& emitter) const;

    int sectionID = -1;
    int type = -1;
    int sourceType = -1;
    std::shared_ptr<Rule> rule;
    std::vector<std::shared_ptr<QueryOrder>> orders;
    std::vector<std::shared_ptr<QueryLimit>> limits;
    std::vector<std::shared_ptr<QueryGroup>> groups;
    std::optional<uint64_t> offset;
};

// The receiver that Query::emit drives.
class QueryEmitter {
public:
    virtual ~QueryEmitter() = default;

    virtual SqlFragment getWhere() const = 0;
    virtual std::string getOrderBy() const = 0;
    virtual std::string getLimit() const = 0;
    virtual std::string getOffset() const = 0;
    virtual std::string getGroupBy() const = 0;

    virtual void setSection(int section) = 0;
    virtual void setMetadataType(int metadataType) = 0;
    virtual void openGroup(int kind) = 0;
    virtual void closeGroup() = 0;
    virtual void emitCondition(const RuleLeaf& leaf) = 0;
    virtual void emitConjunction(int kind) = 0;
    virtual void emitSort(const std::vector<std::shared_ptr<QueryOrder>>& orders) = 0;
    virtual void emitLimit(const std::vector<std::shared_ptr<QueryLimit>>& limits, const std::optional<uint64_t>& offset) = 0;
    virtual void emitOffset(const std::optional<uint64_t>& offset) = 0;
    virtual void emitGroupBy(const std::vector<std::shared_ptr<QueryGroup>>& groups) = 0;
    virtual void finish() = 0;
    // True when the leaf compares a column with its value and nothing more, so that the
    // alternatives of one condition on it may be asked as a single list of values.
    virtual bool takesValueList(const RuleLeaf&) const { return false; }

    int sourceType = -1;
    int type = -1;
};

// Renders a query as the where, order-by, limit, offset and group-by fragments of SQLite. The
// caller's statement supplies the select list and the joins that the fragments name. Every
// value of a condition is bound: the where fragment carries them in placeholder order.
// Non-empty fragments other than the where condition begin with a blank.
class QueryEmitterSQL : public QueryEmitter {
public:
    // The account whose view states count in the view and leaf-count columns.
    explicit QueryEmitterSQL(int accountID);

    SqlFragment getWhere() const override { return where_; }
    std::string getOrderBy() const override { return orderBy_; }
    std::string getLimit() const override { return limit_; }
    std::string getOffset() const override { return offsetText_; }
    std::string getGroupBy() const override { return groupBy_; }

    void setSection(int section) override { section_ = section; }
    void setMetadataType(int metadataType) override { metadataType_ = metadataType; }
    void openGroup(int kind) override;
    void closeGroup() override;
    void emitCondition(const RuleLeaf& leaf) override;
    void emitConjunction(int kind) override;
    void emitSort(const std::vector<std::shared_ptr<QueryOrder>>& orders) override;
    void emitLimit(const std::vector<std::shared_ptr<QueryLimit>>& limits, const std::optional<uint64_t>& offset) override;
    void emitOffset(const std::optional<uint64_t>& offset) override;
    void emitGroupBy(const std::vector<std::shared_ptr<QueryGroup>>& groups) override;
    void finish() override;
    bool takesValueList(const RuleLeaf& leaf) const override;

    // The table alias that a field of metadata type fieldType is read from in a listing of
    // listedType rows, given the source type.
    static std::string aliasFor(int fieldType, int listedType, int sourceType);
    // True when the field names a column that rows can be ordered or grouped by.
    static bool isSortableField(int field);

private:
    struct Group {
        int kind;
        int children;
    };
    std::string columnFor(int field, int fieldType, int* kind) const;

    // The most values a query's conditions may compare with one by one: a longer chain would
    // hold a database session for seconds.
    static constexpr std::size_t kMaxComparedValues = 4096;

    int accountID_;
    std::size_t comparedValues_ = 0;
    int section_ = -1;
    int metadataType_ = -1;
    std::vector<Group> groups_;
    SqlFragment conditions_;
    SqlFragment where_;
    std::string orderBy_;
    std::string limit_;
    std::string offsetText_;
    std::string groupBy_;
};

}  // namespace vorn::server
