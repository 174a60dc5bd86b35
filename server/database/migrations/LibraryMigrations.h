#pragma once
// The library's schema migrations, in the order they must run.
#include <memory>
#include <vector>

#include "server/database/DatabaseMigration.h"

std::vector<std::shared_ptr<DatabaseMigration>> libraryMigrations();
