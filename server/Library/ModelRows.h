#pragma once
// The row layer of the library models: aliased column reads with the NULL rules, named
// parameter binding, the column tables that drive both, and the timed list fetch. Included
// only by the model .cpp files, so that SOCI stays out of the public model headers.
#include <soci/soci.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTiming.h"
#include "server/database/SqlFragment.h"

namespace vorn::server {

namespace modelrows {

// Column positions by alias, built from the first row of a statement and reused after.
class ColumnIndex {
public:
    void build(const soci::row& row);
    bool built() const { return built_; }
    // -1 when the row does not carry the column.
    int find(const std::string& name) const;

private:
    std::unordered_map<std::string, int> positions_;
    bool built_ = false;
};

class RowView {
public:
    RowView(const soci::row& row, const ColumnIndex& index) : row_(row), index_(index) {}

    bool has(const std::string& name) const { return index_.find(name) >= 0; }
    bool isNull(const std::string& name) const;
    // Each read fails with "Column '<name>' not found" when the row lacks the column.
    int getInt(const std::string& name, int nullValue = -1) const;
    int64_t getInt64(const std::string& name, int64_t nullValue = -1) const;
    double getDouble(const std::string& name, double nullValue = -1.0) const;
    std::string getText(const std::string& name) const;
    bool getFlag(const std::string& name) const { return getInt(name, 0) != 0; }
    std::tm getTime(const std::string& name) const;
    // A NULL fails the read with "Null value not allowed for this type".
    std::tm getTimeRequired(const std::string& name) const;

private:
    std::size_t position(const std::string& name) const;

    const soci::row& row_;
    const ColumnIndex& index_;
};

// Values bound in order to the "?" of a statement; the storage outlives the statement.
class Binds {
public:
    Binds& add(int value);
    Binds& add(int64_t value);
    Binds& add(double value);
    Binds& add(const std::string& value);
    Binds& add(const SqlValue& value);
    // The values of a fragment, for a statement that embeds the fragment's text at this point.
    Binds& add(const SqlFragment& fragment);
    void apply(soci::details::prepare_temp_type& statement);
    std::size_t size() const { return values_.size(); }

private:
    struct Value {
        enum Kind : unsigned char { Int, Int64, Real, Text } kind = Int;
        int number = 0;
        long long number64 = 0;
        double real = 0;
        std::string text;
    };
    std::deque<Value> values_;
};

// Named write parameters with the NULL rules of the model tables.
class NamedParams {
public:
    // Values of 0 or less go in as NULL.
    void intOrNull(const std::string& name, int value) { intValue(name, value, value <= 0); }
    void int64OrNull(const std::string& name, int64_t value) { int64Value(name, value, value <= 0); }
    void intValue(const std::string& name, int value, bool null = false);
    void int64Value(const std::string& name, int64_t value, bool null = false);
    void doubleValue(const std::string& name, double value, bool null = false);
    void text(const std::string& name, const std::string& value);
    // A year field of 0 or less goes in as NULL.
    void time(const std::string& name, const std::tm& value);

    // Binds every parameter the statement text names (by ":name").
    void apply(soci::details::prepare_temp_type& statement, const std::string& sql);

private:
    struct Value {
        int kind;  // 0 int, 1 int64, 2 double, 3 text, 4 time
        int i = 0;
        long long l = 0;
        double d = 0;
        std::string s;
        std::tm t{};
        soci::indicator ind = soci::i_ok;
    };
    Value& slot(const std::string& name);
    std::deque<std::pair<std::string, Value>> values_;
};

// When a number column is written as NULL. Ids and counts not known yet are 0 or less.
enum class WriteNull : unsigned char { AtOrBelowZero, BelowZero, MinusOne, Never };

// How a column is read. Plain reads a NULL as -1, "", the zero time or false; NullAsZero gives
// 0 for a NULL number; NotNull fails the read on a NULL time; IfSelected leaves the member
// alone when the statement does not select the column.
enum class ReadRule : unsigned char { Plain, NullAsZero, NotNull, IfSelected };

void readColumn(const RowView& row, const std::string& alias, ReadRule rule, int& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, int64_t& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, double& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, bool& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, std::string& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, std::tm& target);
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, ExtraData& target);

// Texts, times and extra data have fixed rules (never NULL, NULL when unset, never NULL).
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, int value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, int64_t value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, double value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, bool value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, const std::string& value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, const std::tm& value);
void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, const ExtraData& value);

// One column of a model's table: its name, the member it fills and its NULL rules.
template <typename Model>
struct Column {
    using Member = std::variant<int Model::*, int64_t Model::*, double Model::*, bool Model::*, std::string Model::*, std::tm Model::*,
                                ExtraData Model::*>;
    const char* name;
    Member member;
    WriteNull writeNull = WriteNull::AtOrBelowZero;
    ReadRule read = ReadRule::Plain;
};

// The one spelling of a model's columns, in select order. Reads take "<table>_<column>"
// aliases and writes name the same texts as parameters, so every statement of the table
// reads and binds through it.
template <typename Model>
class RowTable {
public:
    RowTable(std::string table, std::initializer_list<Column<Model>> columns) : table_(std::move(table)), columns_(columns) {
        for (const Column<Model>& column : columns_) {
            names_.emplace_back(column.name);
            aliases_.push_back(table_ + "_" + column.name);
        }
    }

    const std::string& table() const { return table_; }
    const std::vector<std::string>& columns() const { return names_; }
    const std::vector<Column<Model>>& descriptors() const { return columns_; }

    void read(Model& model, const RowView& row) const {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column<Model>& column = columns_[i];
            if (column.read == ReadRule::IfSelected && !row.has(aliases_[i])) continue;
            std::visit([&](auto member) { readColumn(row, aliases_[i], column.read, model.*member); }, column.member);
        }
    }

    void write(const Model& model, NamedParams& params) const {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column<Model>& column = columns_[i];
            std::visit([&](auto member) { writeColumn(params, aliases_[i], column.writeNull, model.*member); }, column.member);
        }
    }

private:
    std::string table_;
    std::vector<Column<Model>> columns_;
    std::vector<std::string> names_;
    std::vector<std::string> aliases_;
};

// One cell of a dynamic row by position: a number (NULL gives -1; text must read as an
// integer) or a text (NULL gives the empty text).
long long cellNumber(const soci::row& row, std::size_t position);
std::string cellText(const soci::row& row, std::size_t position);

// Runs a statement of our text whose "?" take the fragment's values, and hands over each row.
template <typename OnRow>
void forEachRow(Database& db, const SqlFragment& sql, OnRow onRow) {
    Binds binds;
    binds.add(sql);
    soci::details::prepare_temp_type statement = db.session().prepare << sql.text();
    binds.apply(statement);
    soci::rowset<soci::row> rows(statement);
    for (const soci::row& row : rows) onRow(row);
}

// Appends the first column of every row, read as integers in batches; for long id lists.
void fetchIntColumn(Database& db, const SqlFragment& sql, std::vector<int>& out);

// Runs a write statement with its named parameters.
void executeNamed(Database& db, const std::string& sql, NamedParams& params);

// The slow-fetch report: nothing up to 50 ms and 100 objects, WARN above 200 ms below 100
// objects, DEBUG otherwise.
void logFetchTiming(float elapsedMs, std::size_t count);

// The one list fetch of the models. The prototype is filled row by row by convert; each row
// yields a copy that replaces the last result when its id repeats the previous row's id.
template <typename T, typename Convert>
void fetchAllWithTiming(Database& db, const std::string& sql, Binds& binds, std::vector<std::shared_ptr<T>>& out, T& prototype,
                        Convert convert) {
    const int64_t start = databasetiming::processCpuNanos();
    soci::details::prepare_temp_type statement = db.session().prepare << sql;
    binds.apply(statement);
    soci::rowset<soci::row> rows(statement);
    ColumnIndex index;
    std::size_t appended = 0;
    int previousId = 0;
    bool first = true;
    for (const soci::row& row : rows) {
        if (!index.built()) index.build(row);
        convert(prototype, RowView(row, index));
        auto object = std::make_shared<T>(prototype);
        if (!first && prototype.id == previousId && appended > 0) {
            out.back() = object;
        } else {
            out.push_back(object);
            ++appended;
        }
        previousId = prototype.id;
        first = false;
    }
    const double elapsedNs = static_cast<double>(databasetiming::processCpuNanos() - start);
    logFetchTiming(static_cast<float>(elapsedNs / 1000000000.0 * 1000.0), appended);
}

// Runs the statement and converts its first row into target; false when there is no row.
template <typename T, typename Convert>
bool fetchOne(Database& db, const std::string& sql, Binds& binds, T& target, Convert convert) {
    soci::details::prepare_temp_type statement = db.session().prepare << sql;
    binds.apply(statement);
    soci::rowset<soci::row> rows(statement);
    ColumnIndex index;
    for (const soci::row& row : rows) {
        index.build(row);
        convert(target, RowView(row, index));
        return true;
    }
    return false;
}

}  // namespace modelrows

}  // namespace vorn::server
