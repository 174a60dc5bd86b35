#include "server/Library/Endpoints/LibraryAccountDirectory.h"

#include <soci/soci.h>

#include "server/database/Database.h"

namespace vorn::server {

namespace {

class LibraryAccountDirectory : public AccountDirectory {
public:
    std::optional<AccountCredentials> find(int id) override {
        return lookup("SELECT id, name, hashed_password FROM accounts WHERE id = :key", id);
    }
    std::optional<AccountCredentials> findByName(const std::string& name) override {
        return lookup("SELECT id, name, hashed_password FROM accounts WHERE name = :key COLLATE NOCASE LIMIT 1", name);
    }

private:
    template <typename Key>
    std::optional<AccountCredentials> lookup(const char* sql, const Key& key) {
        Database db;
        int id = 0;
        std::string name, hashed;
        soci::indicator nameNull = soci::i_ok, hashedNull = soci::i_ok;
        Key bound = key;
        db.session() << sql, soci::use(bound, "key"), soci::into(id), soci::into(name, nameNull), soci::into(hashed, hashedNull);
        if (!db.session().got_data()) return std::nullopt;
        AccountCredentials account;
        account.id = id;
        if (nameNull == soci::i_ok) account.name = name;
        if (hashedNull == soci::i_ok) account.hashedPassword = hashed;
        return account;
    }
};

}  // namespace

std::shared_ptr<AccountDirectory> libraryAccountDirectory() { return std::make_shared<LibraryAccountDirectory>(); }

}  // namespace vorn::server
