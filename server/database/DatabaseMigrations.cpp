/*
 * Compares the registered migrations with the versions stored in schema_migrations and runs the
 * missing ones in list order, stopping at the first that throws. Each step holds all pooled
 * sessions while it runs, so a handle opened earlier on this path must be gone by then. Status
 * texts and progress values go to the process-wide hook first, then to the observer of the current
 * run. The progress fields are plain members without a lock, shared by the run loop and
 * reportProgress.
 */
#include "server/database/DatabaseMigrations.h"

#include "server/database/Database.h"
#include "server/database/migrations/LibraryMigrations.h"
#include "server/runtime/Log.h"
#include "server/runtime/StatusHooks.h"

#include <soci/soci.h>

#include <set>
#include <string>

namespace vorn::server {

void DatabaseMigrations::reportStatus(const std::string& text) {
    setStatusMessageHook(text);
    if (observers_.status) observers_.status(text);
}

void DatabaseMigrations::reportProgressValue(uint32_t value) {
    setProgressHook(value);
    if (observers_.progress) observers_.progress(value);
}

DatabaseMigrations* DatabaseMigrations::instance() {
    // The initializer runs once, even with concurrent first callers. It fills the new object
    // directly, because calling instance() from here would re-enter an initialization still under
    // way.
    static DatabaseMigrations* registry = [] {
        auto* created = new DatabaseMigrations();
        buildRegistry(*created);
        return created;
    }();
    return registry;
}

void DatabaseMigrations::buildRegistry(DatabaseMigrations& registry) { registry.setMigrations(libraryMigrations()); }

DatabaseMigrations::DatabaseMigrations(MigrationList migrations) : migrations_(std::move(migrations)) {}

void DatabaseMigrations::setMigrations(MigrationList migrations) {
    migrations_ = std::move(migrations);
    progressBase_ = 0;
    progressStep_ = 0;
    lastReported_ = 0;
}

void DatabaseMigrations::run(Observers observers) {
    logMessage(LOG_LEVEL_DEBUG, "Running migrations.");
    observers_ = std::move(observers);
    // The observers watch this run only, however it ends.
    struct Forget {
        Observers& observers;
        ~Forget() { observers = {}; }
    } forget{observers_};

    std::set<std::string> applied;
    {
        // Its session must be back in the pool before a migration captures all of them.
        Database db;
        std::string version;
        soci::statement st = (db.session().prepare << "select version from schema_migrations order by version", soci::into(version));
        st.execute();
        while (st.fetch()) applied.insert(version);
    }

    MigrationList pending;
    // Walking the list rather than the set keeps registry order, whatever order the version texts
    // sort in.
    for (const auto& migration : migrations_) {
        if (!applied.count(migration->version())) pending.push_back(migration);
    }

    if (!pending.empty()) {
        reportStatus("Updating library, please wait...");
        progressBase_ = 0;
        // Whole-number division: 3 pending steps get 33 each and start at 0, 33 and 66. The last
        // ends at 99, and the closing report supplies the 100.
        progressStep_ = 100u / static_cast<uint32_t>(pending.size());
        lastReported_ = 0;

        for (const auto& migration : pending) {
            try {
                logMessage(LOG_LEVEL_DEBUG, "Running migration %s.", migration->version().c_str());
                runMigration(migration);
                logMessage(LOG_LEVEL_DEBUG, "Completed migration %s.", migration->version().c_str());
                progressBase_ += progressStep_;
            } catch (const std::exception& e) {
                // Later migrations may depend on this one: leave them pending for the next start.
                logMessage(LOG_LEVEL_ERROR, "Exception thrown during migrations, aborting: %s", e.what());
                break;
            }
        }
    }

    // Bypasses reportIfChanged, so 100 is sent even when nothing was pending or a step failed.
    reportProgressValue(100);
}

void DatabaseMigrations::reportIfChanged(uint32_t value) {
    // Since lastReported_ starts at 0, the first step's opening 0 is not sent.
    if (value == lastReported_) return;
    reportProgressValue(value);
    lastReported_ = value;
}

void DatabaseMigrations::runMigration(const std::shared_ptr<DatabaseMigration>& migration) {
    reportIfChanged(progressBase_);

    auto captured = Database::captureAllSessions();
    // Gives the sessions back on every exit, also when the step throws; otherwise later handles
    // would find none free.
    struct Release {
        std::vector<std::shared_ptr<Database>>& sessions;
        ~Release() { Database::releaseAllSessions(sessions); }
    } release{captured};

    Database& db = *captured.front();
    db.transaction("Library/DatabaseMigrations", __LINE__, __LINE__, [&] {
        migration->run(db);
        db.session() << ("INSERT INTO schema_migrations (version) VALUES (" + migration->version() + ")");
    });

    // SQLite refuses VACUUM inside a transaction, so this follows the commit. A failure here still
    // aborts the run, but the version is already recorded and the step will not repeat.
    if (migration->needsOptimize()) {
        logMessage(LOG_LEVEL_DEBUG, "Analyzing database.");
        db.session() << "ANALYZE";
        logMessage(LOG_LEVEL_DEBUG, "Vacuuming database.");
        db.session() << "VACUUM";
        db.writeBackVacuum();
    }

    reportIfChanged(progressBase_ + progressStep_);
}

void DatabaseMigrations::reportProgress(int percent) {
    // With base 33, step 33 and percent 50 this gives 33 + 1650 / 100 = 49.
    const int32_t value = static_cast<int32_t>(progressBase_) + (static_cast<int32_t>(progressStep_) * percent) / 100;
    reportIfChanged(static_cast<uint32_t>(value));
}

}  // namespace vorn::server
