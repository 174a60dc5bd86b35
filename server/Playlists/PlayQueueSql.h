#pragma once
// Small statements over play_queue_items shared by the queue's operations; included only by
// the play queue's .cpp files (it pulls in SOCI).
#include <soci/soci.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/database/Database.h"

namespace vorn::server::playqueuesql {

// The margin within which two orders count as the same place.
inline constexpr double kMargin = 0.1;

template <typename T, typename... Args>
std::optional<T> firstValue(Database& db, const std::string& sql, const Args&... args) {
    T value{};
    soci::indicator indicator = soci::i_ok;
    ((db.session() << sql, soci::into(value, indicator)), ..., soci::use(args));
    if (!db.session().got_data() || indicator == soci::i_null) return std::nullopt;
    return value;
}

// The order of an item row; 0 for a missing row.
inline double orderOfItem(Database& db, int itemID) {
    return firstValue<double>(db, "select `order` from play_queue_items where id=?", itemID).value_or(0);
}

// (item row id, metadata item id) pairs of a statement bound to the queue and an order.
inline std::vector<std::pair<int, int>> itemPairs(Database& db, const std::string& sql, int queueID, double order, int limit) {
    std::vector<std::pair<int, int>> out;
    if (limit <= 0) return out;
    soci::rowset<soci::row> rows = (db.session().prepare << sql + " limit ?", soci::use(queueID), soci::use(order), soci::use(limit));
    for (const soci::row& row : rows) {
        auto number = [&](std::size_t column) {
            return row.get_properties(column).get_data_type() == soci::dt_long_long ? static_cast<int>(row.get<long long>(column))
                                                                                    : row.get<int>(column);
        };
        out.emplace_back(number(0), number(1));
    }
    return out;
}

}  // namespace vorn::server::playqueuesql
