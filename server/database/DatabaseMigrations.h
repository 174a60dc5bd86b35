#pragma once
// Brings the library database to the current schema at start-up: every registered
// migration whose version schema_migrations lacks runs, in registry order, alone on the
// database and in one transaction with the recording of its version.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/database/DatabaseMigration.h"

namespace vorn::server {

class DatabaseMigrations {
public:
    using MigrationList = std::vector<std::shared_ptr<DatabaseMigration>>;

    // The process-wide registry, filled with the library's migrations on first use.
    static DatabaseMigrations* instance();
    static void buildRegistry(DatabaseMigrations& registry);

    explicit DatabaseMigrations(MigrationList migrations = {});

    // Replaces the list (tests run their own) and resets the progress numbers.
    void setMigrations(MigrationList migrations);
    const MigrationList& migrations() const { return migrations_; }

    // Who watches what reaches the two host hooks during one run besides the hooks themselves
    // (a host's progress display, a test); either may be empty.
    struct Observers {
        std::function<void(const std::string&)> status;
        std::function<void(uint32_t)> progress;
    };
    void run(Observers observers = {});
    void runMigration(const std::shared_ptr<DatabaseMigration>& migration);
    // Moves the progress hook inside a long migration; percent of that migration done.
    void reportProgress(int percent);

private:
    void reportIfChanged(uint32_t value);
    void reportStatus(const std::string& text);
    void reportProgressValue(uint32_t value);

    MigrationList migrations_;
    uint32_t progressBase_ = 0;
    uint32_t progressStep_ = 0;
    uint32_t lastReported_ = 0;
    Observers observers_;
};

}  // namespace vorn::server
