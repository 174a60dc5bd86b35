#pragma once
// The ids of the items a listing's fragments select, in the listing's order. Callers that act on
// every item of a filter (bulk edits, library URIs) need the ids alone, without loading items.
#include <string>
#include <vector>

#include "server/database/SqlFragment.h"

namespace vorn::server {

class Database;

// where must not be empty; order carries its own " order by " or is empty for the type's
// default order; limit and groupBy are the emitter's texts.
void selectDistinctItemIds(Database& db, std::vector<int>& out, int type, const SqlFragment& where, const std::string& order,
                           const std::string& limit, int accountID, const std::string& groupBy);

}  // namespace vorn::server
