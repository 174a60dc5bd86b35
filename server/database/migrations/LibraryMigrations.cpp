#include "database/migrations/LibraryMigrations.h"

std::vector<std::shared_ptr<DatabaseMigration>> libraryMigrations()
{
    return {};
}
