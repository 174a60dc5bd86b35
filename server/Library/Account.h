#pragma once
// One user of the server (a row of "accounts"): its name, password check data and playback
// language choices. Every insert and update is told to the account observers, after the
// commit when it happens inside a transaction.
#include <ctime>
#include <memory>
#include <string>

#include "server/Library/ListObservable.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class Account : public MediaObject, public std::enable_shared_from_this<Account> {
public:
    std::string elementName() const override { return "Account"; }
    // Never the salt or the hashed password.
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::shared_ptr<Account> find(Database& db, int id);
    // The first account of that name, ASCII case ignored.
    static std::shared_ptr<Account> findByName(Database& db, const std::string& name);
    // The account with that id; when there is none one is created under exactly that id (not
    // the next free one), once however many callers race.
    static std::shared_ptr<Account> findOrCreate(Database& db, int id, const std::string& name);
    // Must be called on an account held by a shared pointer: the observers get that pointer.
    void save(Database& db);

    static ListObservable<Account>& observable();

    int id = -1;
    std::string salt;
    std::string default_audio_language;
    std::string default_subtitle_language;
    bool auto_select_audio = false;
    int auto_select_subtitle = 0;
    std::tm created_at{};
    std::tm updated_at{};
    std::string name;
    std::string hashed_password;
};

}  // namespace vorn::server
