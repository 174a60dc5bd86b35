// Who the real program lets in, route by route. With the server linked to an online home, a
// request from this device is judged as one from anywhere else: a fixed set of paths is open to
// everyone, every other route needs the name and stored password hash of one of its accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/LibraryServer.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// Runs one server for the whole suite, writes known password hashes into its accounts 1 and 2
// through SQL, then sends requests with different credentials and checks the status, the log and
// the database. A status of 401 is the refusal looked for; other answers count as admitted unless
// a test asks for 200. The tests share the server and its library, so what one changes is there
// for the next, and a test that alters an account has to put it back.
const char* const kOwnerHash = "0f0e0d0c-owner";
const char* const kGuestHash = "1a1b1c1d-guest";

class AccessRights : public ::testing::Test {
protected:
    // Runs once, before the first test. It records failures instead of asserting, and SetUp checks
    // them ahead of each test.
    static void SetUpTestSuite() {
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), LibraryScale::Small,
                                    {{"VornOnlineHome", "true"}, {"LogVerbose", "true"}});
        started_ = server_->waitUntilStarted();
        // Without a running server the SQL step is skipped; SetUp tests started_ first and prints
        // the server's log as the reason.
        if (!started_) return;
        setupError_ =
            execSql(server_->fixture().file(), std::string("update accounts set hashed_password='") + kOwnerHash +
                                                   "' where id=1; update accounts set hashed_password='" + kGuestHash + "' where id=2;");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A fatal assertion here keeps the test body from running, so tests can use server_ without
    // checking it again.
    void SetUp() override {
        ASSERT_TRUE(started_) << server_->process().log();
        ASSERT_EQ(setupError_, "");
    }

    static std::string sql(const std::string& text) { return querySql(server_->fixture().file(), text); }
    // Looked up afresh by each test that needs it, because the route test sends an admitted DELETE
    // for the film it picked. The ordering makes the choice repeatable.
    static std::string film() {
        return sql("select id from metadata_items where metadata_type=1 and library_section_id=1 order by id limit 1");
    }
    static std::vector<std::string> as(const std::string& user, const std::string& password) {
        return {"X-Vorn-User: " + user, "X-Vorn-Pass: " + password};
    }

    // The suite owns this raw pointer: it is created in SetUpTestSuite and deleted in
    // TearDownTestSuite, and stays the same across tests.
    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
    static inline std::string setupError_;
};

}  // namespace

TEST_F(AccessRights, EveryClosedRouteNeedsTheNameAndHashOfAnAccount) {
    const std::string item = film();
    ASSERT_FALSE(item.empty());
    // Admitted callers send these requests for real, so the order matters: the DELETE comes after
    // the other routes that use the item, except for the play queue. The uri there is encoded
    // twice; decoding the query once still leaves %2Flibrary%2Fmetadata%2F before the id, which
    // keeps the inner path a single segment.
    const struct {
        const char* method;
        std::string target;
    } routes[] = {
        {"GET", "/"},
        {"GET", "/library/sections"},
        {"GET", "/library/sections/1/all"},
        {"GET", "/library/metadata/" + item},
        {"GET", "/library/onDeck"},
        {"GET", "/hubs"},
        {"GET", "/search?query=Film"},
        {"GET", "/playlists"},
        {"GET", "/status/sessions"},
        {"GET", "/connections"},
        {"GET", "/log/networked?minutes=10"},
        {"GET", "/:/scrobble?key=" + item + "&identifier=com.vornapp.plugins.library"},
        {"GET", "/:/rate?key=" + item + "&identifier=com.vornapp.plugins.library&rating=2"},
        {"GET", "/photo/:/transcode?url=/library/metadata/" + item + "/thumb&width=10&height=10"},
        {"PUT", "/library/sections/1/emptyTrash"},
        {"PUT", "/library/metadata/" + item + "/genre/add?tag=Locked"},
        {"DELETE", "/library/metadata/" + item},
        {"POST",
         "/playQueues?X-Vorn-Client-Identifier=access-test&type=video&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" +
             item},
    };
    // The refused callers each lack one part of a valid pair. The guest's name with the owner's
    // hash shows that name and hash must belong to the same account, not merely both exist. The
    // admitted ones cover the query, the headers and a name in another case.
    const struct {
        const char* name;
        std::vector<std::string> headers;
        std::string query;  // appended to the target
        bool admitted;
    } callers[] = {
        {"no credentials", {}, "", false},
        {"a token alone", {"X-Vorn-Token: any-token"}, "", false},
        {"the owner's name with a wrong hash", as("owner", "wrong"), "", false},
        {"the owner's name with an empty hash", as("owner", ""), "", false},
        {"the owner's hash under an unknown name", as("nobody", kOwnerHash), "", false},
        {"the guest's name with the owner's hash", as("guest", kOwnerHash), "", false},
        {"an account id claimed without credentials", {"X-Vorn-Account-ID: 1"}, "", false},
        {"the owner's credentials in the query", {}, std::string("X-Vorn-User=owner&X-Vorn-Pass=") + kOwnerHash, true},
        {"the owner's credentials, names in another case", {"x-vorn-user: OWNER", std::string("x-vorn-pass: ") + kOwnerHash}, "", true},
        {"the guest's credentials", as("guest", kGuestHash), "", true},
    };
    for (const auto& route : routes) {
        for (const auto& caller : callers) {
            std::string target = route.target;
            // Joins with ? or & depending on the route: /hubs gets ?X-Vorn-User=..., while
            // /search?query=Film gets &X-Vorn-User=...
            if (!caller.query.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + caller.query;
            const long status = server_->request(route.method, target, caller.headers).status;
            SCOPED_TRACE(std::string(route.method) + " " + route.target + " with " + caller.name);
            // A status of 0 would pass the "not 401" check of an admitted caller, so it is ruled
            // out first.
            ASSERT_NE(status, 0);
            // Admission is checked as "not 401" rather than as success, since three admitted
            // callers repeat each route and the item may be gone once the first of them has sent
            // the DELETE.
            if (caller.admitted)
                EXPECT_NE(status, 401);
            else
                EXPECT_EQ(status, 401);
        }
    }
    // The stored hash signs in as the account: whether it came in a header or in the query, and
    // whether it was right or not, the log never shows it.
    const std::string log = server_->process().log();
    // This find and the next show that the log did record failures and credentials; on an empty
    // log the two absence checks after them would pass without proving anything.
    EXPECT_NE(log.find("Authentication failure for user"), std::string::npos);
    EXPECT_NE(log.find("X-Vorn-Pass => <secret>"), std::string::npos) << "the query's parameters are logged, masked";
    EXPECT_EQ(log.find(kOwnerHash), std::string::npos);
    EXPECT_EQ(log.find(kGuestHash), std::string::npos);
    // The refused edits left the library as it was.
    EXPECT_EQ(sql("select count(*) from tags where tag='Locked'"), "1") << "only the admitted edits added the genre";
}

TEST_F(AccessRights, OpenPathsAnswerWithoutCredentials) {
    // Being open means being answered with something other than 401, so a path with nothing behind
    // it passes too. The /log entry stays open with its query, whereas /identity is refused below
    // as soon as one is added.
    for (const char* open :
         {"/identity", "/crossdomain.xml", "/favicon.ico", "/log?level=2&source=test&message=open", "/web", "/resources/x"}) {
        const long status = server_->get(open).status;
        EXPECT_NE(status, 0) << open;
        EXPECT_NE(status, 401) << open;
    }
    // Only the exact paths are open: anything more is judged as any other route.
    for (const char* closed : {"/identity?extra=1", "/identity/", "/log/other", "/:/resources/favicon.ico"})
        EXPECT_EQ(server_->get(closed).status, 401) << closed;
}

// Edits accounts under the running server and expects the next request to follow, with no restart
// between. A cache of accounts or of earlier sign-ins that outlived such an edit would break these
// checks.
TEST_F(AccessRights, CredentialsStopWorkingOnceTheAccountGoesOrItsPasswordChanges) {
    const std::string target = "/library/metadata/" + film();
    const std::string file = server_->fixture().file();
    ASSERT_EQ(execSql(file, "insert into accounts (id, name, hashed_password) values (7, 'visitor', 'visitor-hash')"), "");
    // The capital V differs from the stored name on purpose: account names match regardless of
    // case. This success also makes the 401 after the delete meaningful, since the same
    // credentials had just worked.
    EXPECT_EQ(server_->get(target, as("Visitor", "visitor-hash")).status, 200);
    ASSERT_EQ(execSql(file, "delete from accounts where id=7"), "");
    EXPECT_EQ(server_->get(target, as("visitor", "visitor-hash")).status, 401);

    ASSERT_EQ(execSql(file, "update accounts set hashed_password='changed' where id=1"), "");
    // The old hash must fail and the new one work: checking just one of them would miss a server
    // that accepts both or neither.
    EXPECT_EQ(server_->get(target, as("owner", kOwnerHash)).status, 401);
    EXPECT_EQ(server_->get(target, as("owner", "changed")).status, 200);

    // Without a password on account 1 nobody signs in, whatever they send.
    ASSERT_EQ(execSql(file, "update accounts set hashed_password=NULL where id=1"), "");
    EXPECT_EQ(server_->get(target, as("owner", "changed")).status, 401);
    // The guest's own row still holds a valid hash, so this refusal comes from account 1 having no
    // password.
    EXPECT_EQ(server_->get(target, as("guest", kGuestHash)).status, 401);
    // A missing password on account 1 does not open the server to callers without credentials
    // either.
    EXPECT_EQ(server_->get(target).status, 401);

    // Puts back the hash the suite started with, as the server and its database are shared. The
    // guest getting in again, with no change to the guest's row, confirms that account 1 was what
    // blocked it.
    ASSERT_EQ(execSql(file, std::string("update accounts set hashed_password='") + kOwnerHash + "' where id=1"), "");
    EXPECT_EQ(server_->get(target, as("guest", kGuestHash)).status, 200);
}
