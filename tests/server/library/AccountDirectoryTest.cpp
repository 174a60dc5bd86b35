// The library's accounts as the authentication filter reads them.
#include "tests/server/library/LibraryTestSupport.h"

#include "server/Library/Endpoints/LibraryAccountDirectory.h"

using namespace vorn::server;
using namespace vorn::test;

TEST_F(LibraryTest, AccountDirectoryFindsByIdAndByNameWithoutRegardToCase) {
    exec(
        "delete from accounts;"
        "insert into accounts (id, name, hashed_password) values (1, 'Owner', 'h1');"
        "insert into accounts (id, name, hashed_password) values (2, 'guest', NULL);");
    auto accounts = libraryAccountDirectory();

    auto owner = accounts->find(1);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, "Owner");
    EXPECT_EQ(owner->hashedPassword, "h1");
    auto byName = accounts->findByName("OWNER");
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->id, 1);
    auto guest = accounts->findByName("guest");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->hashedPassword, "");

    EXPECT_FALSE(accounts->find(3));
    EXPECT_FALSE(accounts->findByName("nobody"));
}
