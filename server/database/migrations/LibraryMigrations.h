#pragma once
// The library's schema migrations, in the order they must run.
#include <memory>
#include <vector>

#include "server/database/DatabaseMigration.h"

namespace vorn::server {

std::vector<std::shared_ptr<DatabaseMigration>> libraryMigrations();

}  // namespace vorn::server
