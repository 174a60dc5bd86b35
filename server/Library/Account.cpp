#include "server/Library/Account.h"

#include "server/Library/ModelConversions.h"
#include "server/base/Dates.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

const RowTable<Account> kAccountTable{"accounts",
                                      {{"id", &Account::id},
                                       {"name", &Account::name},
                                       {"hashed_password", &Account::hashed_password},
                                       {"salt", &Account::salt},
                                       {"created_at", &Account::created_at},
                                       {"updated_at", &Account::updated_at},
                                       {"default_audio_language", &Account::default_audio_language},
                                       {"default_subtitle_language", &Account::default_subtitle_language},
                                       {"auto_select_subtitle", &Account::auto_select_subtitle, WriteNull::BelowZero, ReadRule::NullAsZero},
                                       {"auto_select_audio", &Account::auto_select_audio}}};

std::shared_ptr<Account> findAccountWhere(Database& db, const std::string& condition, Binds& binds) {
    Account found;
    const std::string sql = "select " + aliasedColumns(kAccountTable) + " from accounts where " + condition;
    if (!fetchOne(db, sql, binds, found, [](Account& account, const RowView& row) { kAccountTable.read(account, row); }) || found.id == -1)
        return nullptr;
    return std::make_shared<Account>(found);
}

}  // namespace

void Account::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "key", formatter->formatString("/accounts/" + std::to_string(id)));
    writeFieldAttribute(formatter, "name", formatter->formatString(name));
    writeFieldAttribute(formatter, "defaultAudioLanguage", formatter->formatString(default_audio_language));
    writeFieldAttribute(formatter, "autoSelectAudio", formatter->formatBool(auto_select_audio));
    writeFieldAttribute(formatter, "defaultSubtitleLanguage", formatter->formatString(default_subtitle_language));
    writeFieldAttribute(formatter, "subtitleMode", formatter->formatInt(auto_select_subtitle));
}

std::shared_ptr<Account> Account::find(Database& db, int id) {
    Binds binds;
    binds.add(id);
    return findAccountWhere(db, "id=?", binds);
}

std::shared_ptr<Account> Account::findByName(Database& db, const std::string& name) {
    Binds binds;
    binds.add(name);
    return findAccountWhere(db, "lower(name)=lower(?)", binds);
}

std::shared_ptr<Account> Account::findOrCreate(Database& db, int id, const std::string& name) {
    if (std::shared_ptr<Account> account = find(db, id)) return account;
    std::shared_ptr<Account> account;
    DATABASE_TRANSACTION_BEGIN(db)
    account = find(db, id);
    if (!account) {
        account = std::make_shared<Account>();
        account->name = name;
        account->save(db);
        // The row takes the id it was asked for; the added notice waits for the commit, so
        // observers already see that id.
        const int inserted = account->id;
        db.session() << "update accounts set id=? where id=?", soci::use(id), soci::use(inserted);
        account->id = id;
    }
    DATABASE_TRANSACTION_END()
    return account;
}

void Account::save(Database& db) {
    NamedParams params;
    if (id > 0) {
        updated_at = currentLocalTime();
        kAccountTable.write(*this, params);
        executeNamed(db, updateStatement(kAccountTable), params);
        observable().notifyChanged(db, shared_from_this());
        return;
    }
    created_at = updated_at = currentLocalTime();
    kAccountTable.write(*this, params);
    executeNamed(db, insertStatement(kAccountTable), params);
    id = db.lastInsertId();
    observable().notifyAdded(db, shared_from_this());
}

ListObservable<Account>& Account::observable() {
    static ListObservable<Account> accounts;
    return accounts;
}

}  // namespace vorn::server
