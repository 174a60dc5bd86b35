/*
 * Moves values between SOCI rows, model members and statement parameters. On the way in,
 * ColumnIndex maps an alias to a position, RowView converts the cell by its stored type, and
 * readColumn chooses what stands for NULL. On the way out, writeColumn applies the NULL rule and
 * stores the value under its alias in NamedParams. Binds and NamedParams own the values and give
 * SOCI references to them, so they must be filled first, applied before the statement is built,
 * and kept alive and unchanged until it has run.
 */
#include "server/Library/ModelRows.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "server/base/Text.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace modelrows {

void ColumnIndex::build(const soci::row& row) {
    positions_.clear();
    // emplace keeps the first entry, so when two columns share a name the leftmost one is found.
    for (std::size_t i = 0; i < row.size(); ++i) positions_.emplace(row.get_properties(i).get_name(), static_cast<int>(i));
    built_ = true;
}

int ColumnIndex::find(const std::string& name) const {
    auto it = positions_.find(name);
    return it == positions_.end() ? -1 : it->second;
}

std::size_t RowView::position(const std::string& name) const {
    const int pos = index_.find(name);
    // Throwing here keeps the -1 of a missing column from becoming a huge unsigned position.
    if (pos < 0) throw soci::soci_error("Column '" + name + "' not found");
    return static_cast<std::size_t>(pos);
}

// Throws for a column the row lacks, so call has() first when the column is optional.
bool RowView::isNull(const std::string& name) const { return row_.get_indicator(position(name)) == soci::i_null; }

// SOCI's typed get must match the type the column was described with, hence one case per type.
// NULL is tested first because a plain get of a NULL throws.
int64_t RowView::getInt64(const std::string& name, int64_t nullValue) const {
    const std::size_t pos = position(name);
    if (row_.get_indicator(pos) == soci::i_null) return nullValue;
    switch (row_.get_properties(pos).get_data_type()) {
        case soci::dt_integer: return row_.get<int>(pos);
        case soci::dt_long_long: return row_.get<long long>(pos);
        case soci::dt_unsigned_long_long: return static_cast<int64_t>(row_.get<unsigned long long>(pos));
        // The fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives -2.
        case soci::dt_double: return static_cast<int64_t>(row_.get<double>(pos));
        // Takes the leading digits and ignores the rest: "12abc" gives 12 and "abc" gives 0.
        // cellNumber, by contrast, throws on text it cannot parse.
        case soci::dt_string: return std::strtoll(row_.get<std::string>(pos).c_str(), nullptr, 10);
        default: throw soci::soci_error("Cannot convert column '" + name + "' to a number");
    }
}

int RowView::getInt(const std::string& name, int nullValue) const { return static_cast<int>(getInt64(name, nullValue)); }

double RowView::getDouble(const std::string& name, double nullValue) const {
    const std::size_t pos = position(name);
    if (row_.get_indicator(pos) == soci::i_null) return nullValue;
    switch (row_.get_properties(pos).get_data_type()) {
        case soci::dt_double: return row_.get<double>(pos);
        case soci::dt_integer: return row_.get<int>(pos);
        case soci::dt_long_long: return static_cast<double>(row_.get<long long>(pos));
        case soci::dt_string: return parseDoubleC(row_.get<std::string>(pos).c_str());
        default: throw soci::soci_error("Cannot convert column '" + name + "' to a number");
    }
}

std::string RowView::getText(const std::string& name) const {
    const std::size_t pos = position(name);
    if (row_.get_indicator(pos) == soci::i_null) return "";
    switch (row_.get_properties(pos).get_data_type()) {
        case soci::dt_string: return row_.get<std::string>(pos);
        case soci::dt_integer: return std::to_string(row_.get<int>(pos));
        case soci::dt_long_long: return std::to_string(row_.get<long long>(pos));
        // "%f" writes six decimals, so 1.5 becomes "1.500000".
        case soci::dt_double: return formatString("%f", row_.get<double>(pos));
        default: throw soci::soci_error("Cannot convert column '" + name + "' to text");
    }
}

std::tm RowView::getTime(const std::string& name) const {
    const std::size_t pos = position(name);
    // The zeroed time has tm_year 0, which NamedParams::time writes as NULL again, so an unset
    // time survives a read and a write.
    if (row_.get_indicator(pos) == soci::i_null) return std::tm{};
    return row_.get<std::tm>(pos);
}

std::tm RowView::getTimeRequired(const std::string& name) const {
    const std::size_t pos = position(name);
    if (row_.get_indicator(pos) == soci::i_null) throw soci::soci_error("Null value not allowed for this type");
    return row_.get<std::tm>(pos);
}

Binds& Binds::add(int value) {
    Value v;
    v.kind = Value::Int;
    v.number = value;
    values_.push_back(std::move(v));
    return *this;
}

Binds& Binds::add(int64_t value) {
    Value v;
    v.kind = Value::Int64;
    v.number64 = value;
    values_.push_back(std::move(v));
    return *this;
}

Binds& Binds::add(double value) {
    Value v;
    v.kind = Value::Real;
    v.real = value;
    values_.push_back(std::move(v));
    return *this;
}

Binds& Binds::add(const std::string& value) {
    Value v;
    v.kind = Value::Text;
    v.text = value;
    values_.push_back(std::move(v));
    return *this;
}

Binds& Binds::add(const SqlValue& value) {
    // The overload is picked by the type the variant holds at run time.
    std::visit([this](const auto& held) { add(held); }, value);
    return *this;
}

Binds& Binds::add(const SqlFragment& fragment) {
    // Values are appended in the fragment's own order, so add fragments in the order their texts
    // appear in the statement. A fragment without values adds nothing.
    for (const SqlValue& value : fragment.values()) add(value);
    return *this;
}

// The n-th value goes to the n-th "?", as soci::use without a name binds by position. SOCI keeps
// references into values_, so this object has to outlive the execution.
void Binds::apply(soci::details::prepare_temp_type& statement) {
    for (Value& v : values_) {
        switch (v.kind) {
            case Value::Int: statement, soci::use(v.number); break;
            case Value::Int64: statement, soci::use(v.number64); break;
            case Value::Real: statement, soci::use(v.real); break;
            case Value::Text: statement, soci::use(v.text); break;
        }
    }
}

// A name set twice reuses its slot, so the later value wins and the name is bound once. Callers
// set the kind, the matching field and the indicator, since a reused slot still holds the old
// ones.
NamedParams::Value& NamedParams::slot(const std::string& name) {
    for (auto& entry : values_)
        if (entry.first == name) return entry.second;
    values_.emplace_back(name, Value{});
    return values_.back().second;
}

void NamedParams::intValue(const std::string& name, int value, bool null) {
    Value& v = slot(name);
    v.kind = 0;
    v.i = value;
    // The number is stored even when null is set; the indicator is what makes SOCI send NULL.
    v.ind = null ? soci::i_null : soci::i_ok;
}

void NamedParams::int64Value(const std::string& name, int64_t value, bool null) {
    Value& v = slot(name);
    v.kind = 1;
    v.l = value;
    v.ind = null ? soci::i_null : soci::i_ok;
}

void NamedParams::doubleValue(const std::string& name, double value, bool null) {
    Value& v = slot(name);
    v.kind = 2;
    v.d = value;
    v.ind = null ? soci::i_null : soci::i_ok;
}

void NamedParams::text(const std::string& name, const std::string& value) {
    Value& v = slot(name);
    v.kind = 3;
    v.s = value;
    v.ind = soci::i_ok;
}

void NamedParams::time(const std::string& name, const std::tm& value) {
    Value& v = slot(name);
    v.kind = 4;
    v.t = value;
    // tm_year counts from 1900, so 1970 is 70 and is stored, while 1900 and earlier go in as NULL.
    v.ind = value.tm_year <= 0 ? soci::i_null : soci::i_ok;
}

namespace {

// Accepts the marker only where the name ends: "tags_id" is not found in ":tags_id2", because the
// character after it is still part of a name. The search then goes on, so a later ":tags_id" still
// counts, also at the very end of the text.
bool namesParameter(const std::string& sql, const std::string& name) {
    const std::string marker = ":" + name;
    for (std::size_t pos = sql.find(marker); pos != std::string::npos; pos = sql.find(marker, pos + 1)) {
        const std::size_t end = pos + marker.size();
        if (end >= sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) return true;
    }
    return false;
}

}  // namespace

void NamedParams::apply(soci::details::prepare_temp_type& statement, const std::string& sql) {
    for (auto& [name, v] : values_) {
        // RowTable::write fills a parameter for each column, while a statement may name fewer, as
        // an insert without the id does. Those it does not name are skipped rather than bound.
        if (!namesParameter(sql, name)) continue;
        switch (v.kind) {
            case 0: statement, soci::use(v.i, v.ind, name); break;
            case 1: statement, soci::use(v.l, v.ind, name); break;
            case 2: statement, soci::use(v.d, v.ind, name); break;
            case 3: statement, soci::use(v.s, v.ind, name); break;
            default: statement, soci::use(v.t, v.ind, name); break;
        }
    }
}

// NullAsZero alone changes the result here; the other rules give -1 for NULL. RowTable::read has
// already dealt with IfSelected before calling.
void readColumn(const RowView& row, const std::string& alias, ReadRule rule, int& target) {
    target = row.getInt(alias, rule == ReadRule::NullAsZero ? 0 : -1);
}

void readColumn(const RowView& row, const std::string& alias, ReadRule rule, int64_t& target) {
    target = row.getInt64(alias, rule == ReadRule::NullAsZero ? 0 : -1);
}

void readColumn(const RowView& row, const std::string& alias, ReadRule rule, double& target) {
    target = row.getDouble(alias, rule == ReadRule::NullAsZero ? 0.0 : -1.0);
}

// NULL reads as false whatever the rule, and nonzero numbers read as true.
void readColumn(const RowView& row, const std::string& alias, ReadRule, bool& target) { target = row.getFlag(alias); }

void readColumn(const RowView& row, const std::string& alias, ReadRule, std::string& target) { target = row.getText(alias); }

void readColumn(const RowView& row, const std::string& alias, ReadRule rule, std::tm& target) {
    target = rule == ReadRule::NotNull ? row.getTimeRequired(alias) : row.getTime(alias);
}

// A NULL column reaches parse as empty text.
void readColumn(const RowView& row, const std::string& alias, ReadRule, ExtraData& target) { target.parse(row.getText(alias)); }

namespace {

template <typename Number>
bool writesNull(WriteNull rule, Number value) {
    switch (rule) {
        case WriteNull::AtOrBelowZero: return value <= 0;
        case WriteNull::BelowZero: return value < 0;
        case WriteNull::MinusOne: return value == -1;
        case WriteNull::Never: break;
    }
    return false;
}

}  // namespace

void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, int value) {
    params.intValue(alias, value, writesNull(rule, value));
}

void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, int64_t value) {
    params.int64Value(alias, value, writesNull(rule, value));
}

void writeColumn(NamedParams& params, const std::string& alias, WriteNull rule, double value) {
    params.doubleValue(alias, value, writesNull(rule, value));
}

// The rule is ignored, so false is stored as 0 even under AtOrBelowZero, which would turn an int 0
// into NULL.
void writeColumn(NamedParams& params, const std::string& alias, WriteNull, bool value) { params.intValue(alias, value ? 1 : 0); }

void writeColumn(NamedParams& params, const std::string& alias, WriteNull, const std::string& value) { params.text(alias, value); }

void writeColumn(NamedParams& params, const std::string& alias, WriteNull, const std::tm& value) { params.time(alias, value); }

void writeColumn(NamedParams& params, const std::string& alias, WriteNull, const ExtraData& value) {
    params.text(alias, value.serialize());
}

long long cellNumber(const soci::row& row, std::size_t i) {
    if (row.get_indicator(i) == soci::i_null) return -1;
    switch (row.get_properties(i).get_data_type()) {
        case soci::dt_integer: return row.get<int>(i);
        case soci::dt_long_long: return row.get<long long>(i);
        case soci::dt_unsigned_long_long: return static_cast<long long>(row.get<unsigned long long>(i));
        case soci::dt_double: return static_cast<long long>(row.get<double>(i));
        case soci::dt_string: {
            long long number = 0;
            // Unparsable text throws, so it cannot be mistaken for the -1 that marks NULL.
            if (!tryParseInt64(row.get<std::string>(i), number)) throw std::runtime_error("Invalid number: " + row.get<std::string>(i));
            return number;
        }
        default: throw std::runtime_error("Invalid number in column " + std::to_string(i));
    }
}

std::string cellText(const soci::row& row, std::size_t i) {
    if (row.get_indicator(i) == soci::i_null) return "";
    if (row.get_properties(i).get_data_type() == soci::dt_string) return row.get<std::string>(i);
    // Goes through the integer reading, so a double of 2.7 gives "2" here, where RowView::getText
    // would keep the decimals.
    return std::to_string(cellNumber(row, i));
}

// Results are added behind whatever out already holds. With 2500 rows the loop appends 1024, 1024
// and then 452 values.
void fetchIntColumn(Database& db, const SqlFragment& sql, std::vector<int>& out) {
    constexpr std::size_t kBatch = 1024;
    Binds binds;
    binds.add(sql);
    // The vector's size tells SOCI how many rows to fetch at once, so it must be filled out before
    // it is passed to into.
    std::vector<int> batch(kBatch);
    soci::details::prepare_temp_type prepared = db.session().prepare << sql.text();
    binds.apply(prepared);
    prepared, soci::into(batch);
    soci::statement statement(prepared);
    // Executes without moving data; the first fetch brings the first batch.
    statement.execute();
    while (statement.fetch()) {
        out.insert(out.end(), batch.begin(), batch.end());
        // SOCI shrinks the vector to the rows it delivered, and the next fetch asks for as many as
        // it holds. Restoring the size keeps batches full.
        batch.resize(kBatch);
    }
}

void executeNamed(Database& db, const std::string& sql, NamedParams& params) {
    soci::details::prepare_temp_type prepared = db.session().prepare << sql;
    // Parameters must be attached before the statement is built from prepared, which takes over
    // the collected bindings.
    params.apply(prepared, sql);
    soci::statement statement(prepared);
    // The true asks SOCI to exchange data during execution, which is what sends the bound values.
    statement.execute(true);
}

// 60 ms for 10 items logs at DEBUG and 250 ms for 20 at WARN. 250 ms for 100 items stays at DEBUG,
// since a long list may take longer, and 10 ms for 150 items is logged for its count alone.
void logFetchTiming(float elapsedMs, std::size_t count) {
    if (elapsedMs <= 50.0f && count <= 100) return;
    if (elapsedMs > 200.0f && count < 100)
        logMessage(LOG_LEVEL_WARN, "SLOW QUERY: It took %f ms to retrieve %zu items.", static_cast<double>(elapsedMs), count);
    else
        logMessage(LOG_LEVEL_DEBUG, "It took %f ms to retrieve %zu items.", static_cast<double>(elapsedMs), count);
}

}  // namespace modelrows

}  // namespace vorn::server
