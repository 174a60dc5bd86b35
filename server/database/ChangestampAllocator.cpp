#include "server/database/ChangestampAllocator.h"

#include "server/database/Database.h"

#include <soci/soci.h>

#include <algorithm>

namespace vorn::server {

ChangestampAllocator* ChangestampAllocator::GetSingleton() {
    static ChangestampAllocator* allocator = new ChangestampAllocator();
    return allocator;
}

void ChangestampAllocator::initialize() {
    seedFromTable("synced_metadata_items", 2, {"changed_at", "first_packaged_at"});
    seedFromTable("synced_play_queue_generators", 1, {"changed_at"});
    seedFromTable("synced_ancestor_items", 1, {"changed_at"});
    seedFromTable("synced_library_sections", 1, {"changed_at"});
    seedFromTable("metadata_items", 2, {"changed_at", "resources_changed_at"});
    seedFromTable("play_queue_generators", 1, {"changed_at"});
    seedFromTable("metadata_item_settings", 1, {"changed_at"});
    seedFromTable("media_part_settings", 1, {"changed_at"});
    // Section saves store stamps as well; left out, the stamps they took were handed out again.
    seedFromTable("library_sections", 1, {"changed_at"});
}

void ChangestampAllocator::seedFromTable(const std::string& table, int columnCount, const std::vector<std::string>& columns) {
    // Text sorts above every number, so one stamp stored as text (a file another program wrote)
    // would stand for the largest and read as 0, and the stamps below it would be handed out
    // again: only numbers count. The range keeps the column's index in use.
    auto largest = [&table](const std::string& column) {
        const std::string qualified = table + "." + column;
        return "(select max(" + qualified + ") from " + table + " where " + qualified + "<'')";
    };
    std::string query = "select ";
    if (columnCount == 1) {
        query += largest(columns.at(0));
    } else {
        // A column that is NULL in every row must not hide the other: rows older than the
        // stamp columns get a changed_at when saved but never a resources stamp, and a
        // counter seeded below their stamps hands them out again.
        const std::string first = largest(columns.at(0));
        const std::string second = largest(columns.at(1));
        query += "max(coalesce(" + first + "," + second + "),coalesce(" + second + "," + first + "))";
    }

    long long value = 0;
    soci::indicator indicator = soci::i_null;
    {
        Database db;
        db.session() << query, soci::into(value, indicator);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (indicator == soci::i_ok)
        counter_ = std::max<int64_t>({counter_, 0, value});
    else
        counter_ = std::max<int64_t>(counter_, 0);
}

int64_t ChangestampAllocator::allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counter_ == -1) return -1;
    return ++counter_;
}

void ChangestampAllocator::resetForTests() {
    std::lock_guard<std::mutex> lock(mutex_);
    counter_ = -1;
}

}  // namespace vorn::server
