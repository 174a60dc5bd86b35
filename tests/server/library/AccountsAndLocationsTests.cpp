// Accounts with their observers and element, and the root folders of sections.
#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/Account.h"
#include "server/Library/SectionLocation.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/library/LibraryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

class AccountEvents : public ListObserver<Account> {
public:
    void onAdded(const std::shared_ptr<Account>& account) override { seen.push_back("added " + std::to_string(account->id)); }
    void onRemoved(const std::shared_ptr<Account>& account) override { seen.push_back("removed " + std::to_string(account->id)); }
    void onChanged(const std::shared_ptr<Account>& account) override { seen.push_back("changed " + std::to_string(account->id)); }
    std::vector<std::string> seen;
};

class Accounts : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec("delete from accounts");
        Account::observable().addObserver(events);
    }
    void TearDown() override {
        Account::observable().removeObserver(events);
        LibraryTest::TearDown();
    }
    std::shared_ptr<AccountEvents> events = std::make_shared<AccountEvents>();
};

using SectionLocations = LibraryTest;

}  // namespace

TEST_F(Accounts, FindOrCreateTakesTheAskedIdAndTellsObserversAfterTheCommit) {
    Database db;
    std::shared_ptr<Account> created = Account::findOrCreate(db, 5, "Guest");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, 5);
    EXPECT_EQ(query("select id, name from accounts"), "5|Guest");
    EXPECT_EQ(events->seen, std::vector<std::string>{"added 5"});

    EXPECT_EQ(Account::findOrCreate(db, 5, "Other")->name, "Guest");
    EXPECT_EQ(query("select count(*) from accounts"), "1");
    EXPECT_EQ(events->seen.size(), 1u);
}

TEST_F(Accounts, ChangesInsideATransactionAreToldOnlyWhenItCommits) {
    Database db;
    auto account = Account::findOrCreate(db, 3, "Home");
    events->seen.clear();
    EXPECT_THROW(
        {
            DATABASE_TRANSACTION_BEGIN(db)
            account->save(db);
            throw std::runtime_error("abandon");
            DATABASE_TRANSACTION_END()
        },
        std::runtime_error);
    EXPECT_TRUE(events->seen.empty());

    DATABASE_TRANSACTION_BEGIN(db)
    account->save(db);
    EXPECT_TRUE(events->seen.empty());
    DATABASE_TRANSACTION_END()
    EXPECT_EQ(events->seen, std::vector<std::string>{"changed 3"});

    account->save(db);
    EXPECT_EQ(events->seen.size(), 2u) << "outside a transaction observers hear at once";
}

TEST_F(Accounts, LookupsIgnoreNameCaseAndTheElementHidesPasswordData) {
    exec(
        "insert into accounts (id, name, hashed_password, salt, default_audio_language, default_subtitle_language, "
        "auto_select_audio, auto_select_subtitle) values (3,'Home','secret-hash','pepper','fr','',1,2)");
    Database db;
    EXPECT_EQ(Account::findByName(db, "home")->id, 3);
    EXPECT_FALSE(Account::findByName(db, "hom"));
    EXPECT_FALSE(Account::find(db, 4));
    std::shared_ptr<Account> account = Account::find(db, 3);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->auto_select_audio);
    EXPECT_EQ(account->auto_select_subtitle, 2);

    const std::string xml = serializeToString(account, 0);
    EXPECT_NE(xml.find("<Account key=\"/accounts/3\" name=\"Home\" defaultAudioLanguage=\"fr\" autoSelectAudio=\"1\" "
                       "defaultSubtitleLanguage=\"\" subtitleMode=\"2\""),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("pepper"), std::string::npos) << xml;
}

TEST_F(SectionLocations, ListInCreationOrderAndNewRootsFlushOnlyTheirSection) {
    exec(
        "insert into directories (library_section_id, path, updated_at) values (1,'a','2015-01-01 00:00:00'),"
        "(2,'b','2015-01-01 00:00:00')");
    Database db;
    for (const char* path : {"/z-first", "/a-second"}) {
        SectionLocation location;
        location.library_section_id = 1;
        location.root_path = path;
        location.available = std::string(path) == "/z-first";
        location.save(db);
    }
    EXPECT_EQ(query("select count(*) from directories where updated_at is null"), "1");
    EXPECT_EQ(query("select library_section_id from directories where updated_at is null"), "1");

    auto locations = SectionLocation::findBySection(db, 1);
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0]->root_path, "/z-first");
    EXPECT_TRUE(locations[0]->available);
    EXPECT_FALSE(locations[1]->available);
    EXPECT_EQ(query("select ifnull(available,'NULL') from section_locations order by id"), "1\nNULL");

    exec("update directories set updated_at='2015-01-01 00:00:00'");
    locations[1]->root_path = "/moved";
    locations[1]->save(db);
    EXPECT_EQ(query("select count(*) from directories where updated_at is null"), "0");
    EXPECT_EQ(SectionLocation::findBySection(db, 1)[1]->root_path, "/moved");

    locations[0]->setAttribute("path", "/shown");
    const std::string xml = serializeToString(locations[0], 0);
    EXPECT_NE(xml.find("path=\"/shown\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("/z-first"), std::string::npos) << xml;
}
