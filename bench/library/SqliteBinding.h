#pragma once
// Binds a where fragment's values to a statement prepared by plain sqlite3, for the benches that
// run the query layer's own statements as their baseline.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "server/database/SqlFragment.h"
#include "tests/support/LibraryFixture.h"

namespace vorn::bench {

// Statements that take another number of values (the row statement takes none) are left as they are.
inline void bindWhereValues(sqlite3_stmt* statement, const std::vector<vorn::server::SqlValue>& values) {
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(values.size())) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int slot = static_cast<int>(i) + 1;
        if (const auto* number = std::get_if<int64_t>(&values[i]))
            sqlite3_bind_int64(statement, slot, *number);
        else if (const auto* real = std::get_if<double>(&values[i]))
            sqlite3_bind_double(statement, slot, *real);
        else
            sqlite3_bind_text(statement, slot, std::get<std::string>(values[i]).c_str(), -1, SQLITE_TRANSIENT);
    }
}

// The query layer's statements of one listing, prepared once on their own connection.
class CapturedListing {
public:
    CapturedListing(const std::string& file, const std::vector<std::string>& statements, const vorn::server::SqlFragment& where)
        : values_(where.values()) {
        vorn::test::LibraryFixture::check(sqlite3_open(file.c_str(), &db_), db_);
        vorn::test::LibraryFixture::exec(db_, "PRAGMA cache_size=4000");
        for (const std::string& sql : statements) {
            sqlite3_stmt* statement = nullptr;
            vorn::test::LibraryFixture::check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), db_);
            statements_.push_back(statement);
        }
    }
    ~CapturedListing() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    CapturedListing(const CapturedListing&) = delete;
    CapturedListing& operator=(const CapturedListing&) = delete;

    std::size_t size() const { return statements_.size(); }

    // The planner's choice for every statement, as EXPLAIN QUERY PLAN prints it.
    void printPlans(std::FILE* out) {
        for (sqlite3_stmt* statement : statements_) {
            const std::string sql = "EXPLAIN QUERY PLAN " + std::string(sqlite3_sql(statement));
            sqlite3_stmt* plan = nullptr;
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &plan, nullptr) != SQLITE_OK) continue;
            bindWhereValues(plan, values_);
            std::fprintf(out, "%s\n", sqlite3_sql(statement));
            while (sqlite3_step(plan) == SQLITE_ROW)
                std::fprintf(out, "    %d<-%d %s\n", sqlite3_column_int(plan, 0), sqlite3_column_int(plan, 1),
                             reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
            sqlite3_finalize(plan);
        }
    }
    // The statement reset and bound, ready to step.
    sqlite3_stmt* start(std::size_t index) {
        sqlite3_stmt* statement = statements_[index];
        sqlite3_reset(statement);
        bindWhereValues(statement, values_);
        return statement;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    std::vector<vorn::server::SqlValue> values_;
};

}  // namespace vorn::bench
