#pragma once
// One step of bringing the library database to the current schema. Each concrete step
// carries a fixed 14-digit version text; the runner compares versions only as text.
#include <string>
#include <utility>

namespace vorn::server {

class Database;

class DatabaseMigration {
public:
    explicit DatabaseMigration(std::string version) : version_(std::move(version)) {}
    virtual ~DatabaseMigration() = default;

    const std::string& version() const { return version_; }

    // Steps that rewrite many rows ask for ANALYZE and VACUUM once they are committed.
    virtual bool needsOptimize() { return false; }

    // Runs the step's statements on db.session(); raises what the database raises.
    virtual void run(Database& db) = 0;

    // Reserved for a step operation still to come; nothing calls it yet.
    virtual void reservedHook() {}

private:
    const std::string version_;
};

}  // namespace vorn::server
