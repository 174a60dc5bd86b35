/*
 * Runs SQL through SOCI sessions on the SQLite backend and compares the outcome with literal
 * values, often read back from the file by name through a helper, so that a wrong write cannot be
 * hidden by an equally wrong read. The fixture tests begin with one open session on an empty
 * database under the test's root. Tests about locks or schema changes add a second connection to
 * the same file, and the order in which the two act is the point of the test. Expected failures
 * are caught as soci_error and checked by their text, so the wording of the messages is part of
 * what is held fixed.
 */
#include "tests/server/database/DatabaseTestSupport.h"

#include "server/database/SqliteBackend.h"
#include "tests/support/ScopedLocale.h"

#include <soci/soci.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace vorn::server;
using namespace vorn::test;
using vornsoci::backendFactory;

namespace {

// Where the tests without a fixture of their own log (a failed open logs sqlite's message).
const ProgramDataRoot kProgramDataRoot("vorn-dbtest-program");

// Gives a test its own database file and an open session on it. Further connections are opened by
// the tests themselves from the file name.
class SqliteBackend : public DatabaseTest {
protected:
    void SetUp() override {
        // Must come first, because the path built next needs root to be set up by the base class.
        DatabaseTest::SetUp();
        file = root + "/backend.db";
        // With timeout=0 SQLite does not wait on a lock itself, so the pauses counted in the busy
        // test come from the backend's own retries.
        sql.open(backendFactory(), "db='" + file + "' timeout=0");
    }

    // Stays open through TearDown and closes in its destructor, as gtest deletes the fixture
    // object after TearDown has run.
    soci::session sql;
    std::string file;
};

}  // namespace

TEST(SqliteConnectionString, ParsesKeysQuotesAndEscapes) {
    struct Case {
        const char* text;
        const char* file;
        int timeout;
    } cases[] = {
        {"db='/data/it\\'s.db' timeout=15", "/data/it's.db", 15},
        {"timeout=7 db=/plain/file.db", "/plain/file.db", 7},
        {"/no/equals/sign.db", "/no/equals/sign.db", 0},
        {"db='C:\\\\dir\\\\' timeout=3", "C:\\dir\\", 3},
        {"db='ends with quote\\''", "ends with quote'", 0},
        {"db='unterminated", "unterminated", 0},
        {"db=x.db timeout=abc", "x.db", 0},
        {"db=x.db other=ignored timeout=2", "x.db", 2},
    };
    for (const auto& c : cases) {
        const auto settings = vornsoci::parseConnectionString(c.text);
        // The connection string is added to the message because the rows share one assertion, and
        // the line number alone would not tell which row failed.
        EXPECT_EQ(settings.fileName, c.file) << c.text;
        EXPECT_EQ(settings.timeoutSeconds, c.timeout) << c.text;
    }
}

// Read as it is, under any name: the characters a URI reads as its own are the file's.
TEST_F(SqliteBackend, AnImmutableSessionReadsTheFileItNamesAndWritesNothing) {
    // Holds a quote, a space, a percent sign, a question mark and a hash. Read as a URI, the name
    // would end at the question mark and the percent sign would start an escape.
    const std::string named = root + "/it's 100%?a=b#c.db";
    // The file must exist with its row before the loop, since the sessions there cannot create or
    // fill it.
    execRaw(named, "create table t (a integer); insert into t values (7)");
    // The same file named with a leading "//" too, which a URI would read as a host.
    for (const std::string& name : {named, "/" + named}) {
        SCOPED_TRACE(name);
        std::string escaped;
        // A bare quote would end the db value early, so it's becomes it\'s; the other characters
        // pass through unchanged.
        for (char c : name) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
        soci::session immutable(backendFactory(), "db='" + escaped + "' immutable=1");
        int a = 0;
        immutable << "select a from t", soci::into(a);
        EXPECT_EQ(a, 7);
        // The read above proves that the session is open and working, so this failure comes from
        // the write itself.
        EXPECT_THROW(immutable << "insert into t values (8)", soci::soci_error);
    }
    // Counted after both passes: still the one row holding 7, so neither refused insert left
    // anything behind.
    EXPECT_EQ(queryText(named, "select count(*) from t"), "1");
}

TEST(SqliteSession, MemoryDatabaseAndFixedStatements) {
    // An in-memory database lives as long as its connection, so the whole test has to stay on this
    // one session.
    soci::session sql(backendFactory(), "db=':memory:'");
    EXPECT_EQ(sql.get_backend_name(), "sqlite3");
    sql << "create table t (a integer)";
    sql.begin();
    sql << "insert into t values (1)";
    sql.rollback();
    // Starts at -1 so that the expected 0 must come from the query and not from an untouched
    // variable.
    int n = -1;
    sql << "select count(*) from t", soci::into(n);
    EXPECT_EQ(n, 0);

    try {
        // The first rollback already ended the transaction, so SQLite has nothing to roll back and
        // the error must reach the caller.
        sql.rollback();
        FAIL() << "rollback outside a transaction must fail";
    } catch (const soci::soci_error& e) {
        // Searching backwards from position 0 can match nowhere but at the start, which makes this
        // a test for a prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot rollback transaction. ", 0), 0u) << e.what();
    }
}

// SQLite's message does not say which file: a user told only "unable to open database file" at
// start-up cannot tell which file of the data folder is in the way.
TEST(SqliteSession, UnopenableFileReportsSqliteMessageAndTheFile) {
    try {
        // SQLite creates a missing file but not a missing directory, so the open fails even for a
        // user with full rights.
        soci::session sql(backendFactory(), "db='/nonexistent-dir/sub/x.db'");
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot establish connection to the database. ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
        // The path is looked for in its brackets with a space before it, so that it cannot be
        // confused with a path inside SQLite's own text.
        EXPECT_NE(std::string(e.what()).find(" [/nonexistent-dir/sub/x.db]"), std::string::npos) << e.what();
    }
}

// A plain BEGIN takes no lock until the first read or write, and both sessions would get through
// it. BEGIN IMMEDIATE claims the write lock at once, so the loser learns of it before doing any
// work.
TEST_F(SqliteBackend, BeginIsImmediateSoASecondWriterFailsAtBegin) {
    sql << "create table t (a integer)";
    soci::session other(backendFactory(), "db='" + file + "'");
    sql.begin();
    try {
        other.begin();
        FAIL() << "BEGIN IMMEDIATE must not succeed while another connection holds the write lock";
    } catch (const soci::soci_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot begin transaction. "), std::string::npos) << e.what();
    }
    // Once the lock is free the second session can begin, which also shows that its failed attempt
    // did not leave it stuck in a half-open transaction.
    sql.commit();
    other.begin();
    other.commit();
}

TEST_F(SqliteBackend, PreparedDmlRunsOnlyWithDataExchange) {
    sql << "create table t (id integer, name varchar(255))";
    sql << "insert into t values (1, 'old')";

    std::string name = "new";
    // The statement keeps a reference to name, not a copy, so the string must outlive it. The
    // label "n" ties the value to :n in the SQL.
    soci::statement st = (sql.prepare << "update t set name = :n where id = 1", soci::use(name, "n"));
    st.execute();  // without data exchange nothing is stepped
    std::string now;
    // Reads through the same session, which would see its own update at once, so "old" means that
    // the update has not run.
    sql << "select name from t", soci::into(now);
    EXPECT_EQ(now, "old");

    // Passing true asks for data exchange: the value is bound and the update runs. The same
    // prepared statement is used again after the call that did nothing.
    st.execute(true);
    sql << "select name from t", soci::into(now);
    EXPECT_EQ(now, "new");
    EXPECT_EQ(st.get_affected_rows(), 1);
}

TEST_F(SqliteBackend, NumbersBindNativelyAndExactly) {
    sql << "create table t (i integer, big integer(8), r float, s varchar(255))";
    const int i = INT_MIN;
    // This is 1099511627783, too large for 32 bits, so a cut to int would leave just the 7.
    const long long big = (1LL << 40) + 7;
    const long long huge = LLONG_MAX;
    const double r = 0.1;
    const std::string s = "0.1";
    sql << "insert into t values (:i, :big, :r, :s)", soci::use(i), soci::use(big), soci::use(r), soci::use(s);
    // Leaves i NULL in this second row, which is how the later queries pick it out with "i is
    // null".
    sql << "insert into t (big) values (:h)", soci::use(huge);

    // Joins the storage classes of the first row: integer, integer, real and text. The string
    // "0.1" must stay text although it looks like a number.
    EXPECT_EQ(vorn::test::queryText(file, "select typeof(i)||typeof(big)||typeof(r)||typeof(s) from t limit 1"), "integerintegerrealtext");

    int iOut = 0;
    long long bigOut = 0;
    double rOut = 0;
    sql << "select i, big, r from t where i is not null", soci::into(iOut), soci::into(bigOut), soci::into(rOut);
    // INT_MIN has no positive counterpart in an int, so a conversion that reads the digits first
    // and negates afterwards would overflow here.
    EXPECT_EQ(iOut, INT_MIN);
    EXPECT_EQ(bigOut, big);
    EXPECT_DOUBLE_EQ(rOut, 0.1);

    long long hugeOut = 0;
    sql << "select big from t where i is null", soci::into(hugeOut);
    EXPECT_EQ(hugeOut, LLONG_MAX);

    // Reads the same stored value into an unsigned target, a separate type in SOCI's exchange;
    // LLONG_MAX fits in both.
    unsigned long long u = 0;
    sql << "select big from t where i is null", soci::into(u);
    EXPECT_EQ(u, static_cast<unsigned long long>(LLONG_MAX));
}

TEST_F(SqliteBackend, NullIntoNeedsAnIndicatorAndEmptyResultLeavesValues) {
    sql << "create table t (a integer)";
    sql << "insert into t values (NULL)";

    // 42 is a marker: after a NULL or an empty result it must still be there, as neither may write
    // to the variable.
    int value = 42;
    try {
        sql << "select a from t", soci::into(value);
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Null value fetched and no indicator defined.");
    }

    // Set to i_ok so that the i_null checked below has to be written by the fetch.
    soci::indicator ind = soci::i_ok;
    sql << "select a from t", soci::into(value, ind);
    EXPECT_EQ(ind, soci::i_null);
    EXPECT_EQ(value, 42);

    // The backend leaves both alone; SOCI core itself marks an indicator i_null up front.
    sql << "select a from t where 0", soci::into(value, ind);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ind, soci::i_null);
    // With no row and with a NULL alike, the indicator reads i_null and the value stays 42.
    // got_data is what tells the two apart.
    EXPECT_FALSE(sql.got_data());

    // A NULL bound through an indicator is stored as NULL.
    int bound = 5;
    // The indicator wins over the variable: the 5 in bound must not reach the table.
    soci::indicator nullInd = soci::i_null;
    sql << "insert into t values (:a)", soci::use(bound, nullInd);
    // Two NULL rows: the one inserted at the start and the one bound here.
    EXPECT_EQ(vorn::test::queryText(file, "select count(*) from t where a is null"), "2");
}

// The column's declaration decides the type a row reports. "integer(8)" becomes a long long where
// plain "integer" is an int, so the longer form must be recognised first. The column declared
// blob, holding 7, is reported as an integer, while the untyped column and count(*), which have no
// declared type, come out as strings.
TEST_F(SqliteBackend, DescribeColumnUsesDeclaredTypeFirstMatch) {
    sql << "create table t (d datetime, ts timestamp, big integer(8), i integer, b boolean, f float, "
           "v varchar(255), tx text, blobby blob, untyped)";
    sql << "insert into t values ('2014-03-05 10:00:00', '2014-03-05', 5, 6, 1, 1.5, 'v', 't', 7, 2.5)";

    soci::row row;
    // count(*) collapses the result to one row, and as the table holds a single row the other
    // columns still have definite values.
    sql << "select d, ts, big, i, b, f, v, tx, blobby, untyped, count(*) from t", soci::into(row);
    const soci::data_type expected[] = {soci::dt_date,    soci::dt_date,   soci::dt_long_long, soci::dt_integer,
                                        soci::dt_integer, soci::dt_double, soci::dt_string,    soci::dt_string,
                                        soci::dt_integer, soci::dt_string, soci::dt_string};
    // Stops the test on a wrong column count, since the loop below indexes expected by the row's
    // size.
    ASSERT_EQ(row.size(), std::size(expected));
    for (std::size_t c = 0; c < row.size(); ++c)
        EXPECT_EQ(row.get_properties(c).get_data_type(), expected[c]) << row.get_properties(c).get_name();
    // The reads ask for the type just reported for the column: 2.5 in the untyped column comes
    // back as the text "2.5", and the count as "1".
    EXPECT_EQ(row.get<long long>(2), 5);
    EXPECT_EQ(row.get<int>(8), 7);
    EXPECT_EQ(row.get<std::string>(9), "2.5");
    EXPECT_EQ(row.get<std::string>(10), "1");
}

// Declared types are matched whatever case they are written in, under any process locale: under
// a Turkish one "INTEGER" must not lower to "Integer" and be read as text.
TEST_F(SqliteBackend, DeclaredTypesInCapitalsAreKnownUnderATurkishLocale) {
    vorn::test::ScopedThreadLocale turkish("tr_TR.UTF-8");
    if (!turkish.available()) GTEST_SKIP() << "no tr_TR.UTF-8 locale on this machine";
    sql << "create table t (big INTEGER(8), i INTEGER)";
    // NULL values carry no type of their own, so the types checked below can come from nothing but
    // the declarations.
    sql << "insert into t values (NULL, NULL)";
    soci::row row;
    sql << "select big, i from t", soci::into(row);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row.get_properties(0).get_data_type(), soci::dt_long_long);
    EXPECT_EQ(row.get_properties(1).get_data_type(), soci::dt_integer);
}

// Read dates are normalised as local times; the same text read again under another zone must
// be normalised for that zone, not remembered from the first.
TEST_F(SqliteBackend, DatesInTheSpringGapFollowTheZone) {
    const char* saved = std::getenv("TZ");
    // Copied into a string because setenv may replace the storage that the pointer from getenv
    // refers to.
    const std::string previous = saved ? saved : "";
    std::tm t{};
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library pick up the new TZ value; changing the variable alone is not certain to
    // affect local time conversion.
    tzset();
    sql << "select '2014-03-30 02:30:00'", soci::into(t);
    EXPECT_EQ(t.tm_hour, 3);
    // Repeats the read in the same zone, so that a result kept from the first read would be in use
    // before the zone changes.
    sql << "select '2014-03-30 02:30:00'", soci::into(t);
    EXPECT_EQ(t.tm_hour, 3);
    setenv("TZ", "UTC", 1);
    tzset();
    sql << "select '2014-03-30 02:30:00'", soci::into(t);
    EXPECT_EQ(t.tm_hour, 2);
    // An unset TZ and an empty one mean different zones, so the variable is removed again if it
    // was not set before. Later tests in the process depend on this.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SqliteBackend, DatesReadWithOrWithoutTime) {
    std::tm t{};
    sql << "select '2014-03-05'", soci::into(t);
    // std::tm counts years from 1900 and months from 0, so 2014 reads as 114 and March as 2.
    EXPECT_EQ(t.tm_year, 114);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 5);
    // A date without a time means midnight. The hour is checked before the next read fills in
    // another one.
    EXPECT_EQ(t.tm_hour, 0);

    sql << "select '2014-03-05 10:20:30'", soci::into(t);
    EXPECT_EQ(t.tm_hour, 10);
    EXPECT_EQ(t.tm_min, 20);
    EXPECT_EQ(t.tm_sec, 30);

    try {
        sql << "select 'abc'", soci::into(t);
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Cannot convert data to std::tm.");
    }

    // The other direction: year 99, month 11 and day 31 stand for 31 December 1999. No table is
    // involved, so the selected text is exactly what the backend bound.
    std::tm in{};
    in.tm_year = 99;
    in.tm_mon = 11;
    in.tm_mday = 31;
    in.tm_hour = 23;
    in.tm_min = 59;
    in.tm_sec = 58;
    std::string text;
    sql << "select :d", soci::use(in), soci::into(text);
    EXPECT_EQ(text, "1999-12-31 23:59:58");
}

TEST_F(SqliteBackend, BindingByNameAndPositionErrors) {
    sql << "create table t (a integer, b integer)";
    int a = 1, b = 2;
    try {
        // One value carries a name and the other does not. The call has to be refused as a whole,
        // since there is no rule for which placeholder the unnamed one would fill.
        sql << "insert into t values (:a, :b)", soci::use(a, "a"), soci::use(b);
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Binding for use elements must be either by position or by name.");
    }
    try {
        // A name that the SQL does not contain must fail, or :b would be left unbound and stored
        // as NULL.
        sql << "insert into t values (:a, :b)", soci::use(a, "a"), soci::use(b, "nope");
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Cannot bind to (by name) :nope");
    }
    // Vectors give the same kind of failure with different wording: "(by name) to" here, "to (by
    // name)" for single values. Both texts are held fixed.
    std::vector<int> va{1}, vb{2};
    try {
        sql << "insert into t values (:a, :b)", soci::use(va, "a"), soci::use(vb, "nope");
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Cannot bind (by name) to :nope");
    }
    // The session must still work after the three refused statements; 1 and 2 joined give "12".
    sql << "insert into t values (:a, :b)", soci::use(a, "a"), soci::use(b, "b");
    EXPECT_EQ(vorn::test::queryText(file, "select a||b from t"), "12");
}

TEST_F(SqliteBackend, BlobsRoundTripAndHolderEdits) {
    sql << "create table t (data blob)";
    soci::blob in(sql);
    // The zero byte in the middle would end the data after one byte if it were handled as a C
    // string.
    const char first[] = {'a', '\0', 'b'};
    in.write(0, first, 3);
    in.append("cd", 2);
    EXPECT_EQ(in.get_len(), 5u);
    sql << "insert into t values (:d)", soci::use(in);
    EXPECT_EQ(vorn::test::queryText(file, "select typeof(data)||length(data) from t"), "blob5");

    soci::blob out(sql);
    sql << "select data from t", soci::into(out);
    char buf[8] = {};
    // Asks for 8 bytes and gets the 5 there are, so the return value and not the buffer size tells
    // how much is valid.
    EXPECT_EQ(out.read(0, buf, sizeof buf), 5u);
    // Compared with memcmp because a string comparison would stop at the zero byte and accept
    // wrong data after it.
    EXPECT_EQ(std::memcmp(buf, "a\0bcd", 5), 0);
    // Reading from offset 3 leaves the two bytes "cd"; an offset past the end, as in the next
    // read, gives 0 and no error.
    EXPECT_EQ(out.read(3, buf, sizeof buf), 2u);
    EXPECT_EQ(out.read(9, buf, sizeof buf), 0u);
    out.trim(2);
    EXPECT_EQ(out.get_len(), 2u);
    // Writes beyond the two bytes left by trim. The result is 5, which is offset 4 plus one byte,
    // and not the one byte written.
    EXPECT_EQ(out.write(4, "z", 1), 5u);
}

TEST_F(SqliteBackend, VectorsBulkInsertAndFetchInBatches) {
    sql << "create table t (id integer, name varchar(255))";
    std::vector<int> ids;
    std::vector<std::string> names;
    std::vector<soci::indicator> nameInd;
    for (int i = 0; i < 25; ++i) {
        ids.push_back(i);
        names.push_back("n" + std::to_string(i));
        // The name at index 3 is bound as NULL although names holds "n3", so the indicator vector
        // overrides the values row by row.
        nameInd.push_back(i == 3 ? soci::i_null : soci::i_ok);
    }
    sql << "insert into t values (:id, :name)", soci::use(ids), soci::use(names, nameInd);
    // count(name) skips NULLs and count(*) does not, hence 24 against 25.
    EXPECT_EQ(vorn::test::queryText(file, "select count(*)||'/'||count(name) from t"), "25/24");

    // The size of the output vectors sets how many rows one fetch may bring, here ten.
    std::vector<int> outIds(10);
    std::vector<std::string> outNames(10);
    std::vector<soci::indicator> outInd(10);
    soci::statement st = (sql.prepare << "select id, name from t order by id", soci::into(outIds), soci::into(outNames, outInd));
    // Executed without data exchange, so no rows are taken yet and the loop's first fetch starts
    // at row 0.
    st.execute();
    std::vector<int> seen;
    int batches = 0;
    // The limit on batches ends the test if fetch were to go on reporting data, instead of letting
    // it hang.
    while (st.fetch() && batches < 10) {
        ++batches;
        // Uses the vector's current size because the last fetch shrinks it: 25 rows arrive as 10,
        // 10 and 5.
        for (std::size_t i = 0; i < outIds.size(); ++i) {
            seen.push_back(outIds[i]);
            if (outIds[i] == 3) {
                EXPECT_EQ(outInd[i], soci::i_null);
            }
        }
    }
    EXPECT_EQ(batches, 3);
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.back(), 24);

    // With room for 30 the whole result fits in one fetch, so the NULL made from id 3 falls inside
    // it and must be refused for want of an indicator.
    std::vector<int> noInd(30);
    try {
        sql << "select case when id = 3 then null else id end from t", soci::into(noInd);
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message(), "Null value fetched and no indicator defined.");
    }
}

TEST_F(SqliteBackend, OnlyTheFirstOfTwoStatementsRuns) {
    sql << "create table t (a integer)";
    sql << "insert into t values (1); insert into t values (2)";
    // SQLite compiles one statement at a time and hands back the rest of the text; the backend
    // leaves that rest alone, so 2 is not inserted and no error is raised.
    EXPECT_EQ(vorn::test::queryText(file, "select group_concat(a) from t"), "1");
}

TEST_F(SqliteBackend, ErrorsCarryTheSql) {
    try {
        sql << "select * from missing_table";
        FAIL();
    } catch (const soci::soci_error& e) {
        // The whole message is compared: where it failed, SQLite's own reason, then the SQL that
        // was being compiled.
        EXPECT_EQ(e.get_error_message(),
                  "sqlite3_statement_backend::prepare: no such table: missing_table for SQL: select * from missing_table");
    }
}

TEST_F(SqliteBackend, LockedCompileIsRetriedTwentyTimesWithPauses) {
    sql << "create table t (a integer)";
    // Two connections sharing one cache: while one changes the schema inside a transaction,
    // the other cannot read it and its compile answers LOCKED.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE, nullptr), SQLITE_OK);
    soci::session shared;
    // This switch affects connections opened after it, so it is turned on just for this open and
    // then off again. The fixture's own session keeps a private cache.
    sqlite3_enable_shared_cache(1);
    shared.open(backendFactory(), "db='" + file + "'");
    sqlite3_enable_shared_cache(0);
    // The transaction is left open on purpose: the uncommitted CREATE TABLE holds the lock on the
    // schema until the ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN; CREATE TABLE other (b integer);", nullptr, nullptr, nullptr), SQLITE_OK);

    // The backend reports its retries on standard output, so the capture must start before the
    // query and is read after it has failed.
    testing::internal::CaptureStdout();
    try {
        shared << "select a from t";
        FAIL() << "compile must stay locked while the schema is being changed";
    } catch (const soci::soci_error& e) {
        EXPECT_EQ(e.get_error_message().rfind("sqlite3_statement_backend::prepare: ", 0), 0u) << e.what();
        EXPECT_NE(e.get_error_message().find(" for SQL: select a from t"), std::string::npos) << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sleepsOf(200000), 20);
    std::size_t lines = 0;
    const std::string line = "Sqlite3: Sleeping for 200ms to retry locked DB.\n";
    // Counts the printed lines by restarting the search one character after the last hit. The
    // count has to agree with the number of sleeps.
    for (std::size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1)) ++lines;
    EXPECT_EQ(lines, 20u);

    // Releases the lock, so the query below shows that the session recovers after giving up twenty
    // retries earlier.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    int a = -1;
    shared << "select count(*) from t", soci::into(a);
    EXPECT_EQ(a, 0);
}

TEST_F(SqliteBackend, BusyWithoutTimeoutFailsAfterBackendRetries) {
    sql << "create table t (a integer)";
    // With a rollback journal an exclusive transaction shuts out readers as well as writers. In
    // WAL mode readers would still get in.
    vorn::test::execRaw(file, "PRAGMA journal_mode=DELETE");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    testing::internal::CaptureStdout();
    EXPECT_THROW(sql << "insert into t values (1)", soci::soci_error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("retry busy DB"), std::string::npos);
    EXPECT_EQ(sleepsOf(200000), 20);

    // The holder wrote nothing, so this simply gives up the lock before the connection is closed.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

TEST_F(SqliteBackend, ExecuteZeroReadsNothingUntilFetch) {
    sql << "create table t (a integer)";
    sql << "insert into t values (7)";
    int a = 0;
    soci::statement st = (sql.prepare << "select a from t", soci::into(a));
    // Running the select without data exchange leaves a at 0; the row is delivered by the first
    // fetch and the second finds no more.
    st.execute(false);
    EXPECT_EQ(a, 0);
    EXPECT_TRUE(st.fetch());
    EXPECT_EQ(a, 7);
    EXPECT_FALSE(st.fetch());
}

// A stored real holds every bit of the double that was bound; reading it back through SQLite's
// fifteen-digit text lost the rest, and a big real read as a 64-bit number stopped at the
// exponent ("3.0e+15" read as 3).
TEST_F(SqliteBackend, RealsReadBackExactly) {
    sql << "create table t (id integer, r float)";
    // Chosen to need more than fifteen digits or an exponent: 0.1 + 0.2 is 0.30000000000000004 and
    // would come back as 0.3, and 9007199254740991 is the largest odd integer a double holds
    // exactly.
    const double values[] = {0.1 + 0.2, 1.0 / 3, 24000.0 / 1001, 1700000000.123456, 9007199254740991.0, -2.5e-300};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const int id = static_cast<int>(i);
        sql << "insert into t values (:id, :r)", soci::use(id), soci::use(values[i]);
    }

    for (std::size_t i = 0; i < std::size(values); ++i) {
        const int id = static_cast<int>(i);
        double single = 0;
        sql << "select r from t where id = :id", soci::use(id), soci::into(single);
        // Plain equality on purpose, as EXPECT_DOUBLE_EQ would let a loss in the last bits pass.
        EXPECT_EQ(single, values[i]) << i;

        // Rows and vectors are read as well as single values, so that one of these ways in cannot
        // lose digits unnoticed.
        soci::row row;
        sql << "select r from t where id = :id", soci::use(id), soci::into(row);
        EXPECT_EQ(row.get<double>(0), values[i]) << i;
    }

    std::vector<double> many(std::size(values));
    sql << "select r from t order by id", soci::into(many);
    ASSERT_EQ(many.size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(many[i], values[i]) << i;

    long long big = 0;
    // id 4 is the value 9007199254740991. Multiplying by 1 gives an expression without a declared
    // type that is still a real, so the conversion cannot lean on the column's declaration.
    sql << "select r * 1 from t where id = 4", soci::into(big);
    EXPECT_EQ(big, 9007199254740991LL);
    std::vector<long long> bigs(1);
    sql << "select r from t where id = 4", soci::into(bigs);
    ASSERT_EQ(bigs.size(), 1u);
    EXPECT_EQ(bigs[0], 9007199254740991LL);
}

namespace vorn::test {
namespace {

// Another program on the same file (the sync client keeps its own tables there) may add a table
// or an index at any time; a statement compiled against the schema this connection last read
// must be compiled again, with its values still bound, and not fail.
TEST_F(SqliteBackend, StatementsRunAfterAnotherConnectionChangedTheSchema) {
    sql << "create table t (a integer)";
    sql << "insert into t values (5)";
    int a = -1;
    // Makes this connection read the schema before the other one changes it; otherwise there would
    // be nothing out of date to recover from.
    sql << "select a from t", soci::into(a);
    ASSERT_EQ(a, 5);

    execRaw(file, "create table other (b integer)");
    a = -1;
    int wanted = 5;
    // The extra parentheses keep the commas of the statement from being read as separate macro
    // arguments. The result 5 shows that the bound value survived the second compile, since an
    // unbound ? is NULL and matches no row.
    EXPECT_NO_THROW((sql << "select a from t where a=?", soci::use(wanted), soci::into(a)));
    EXPECT_EQ(a, 5);

    execRaw(file, "create index other_b on other (b)");
    int added = 6;
    EXPECT_NO_THROW((sql << "insert into t values (?)", soci::use(added)));
    std::vector<int> all(10);
    // A third change, this time a removal, placed right before the vector read so that this form
    // of query also meets an outdated schema.
    execRaw(file, "drop index other_b");
    EXPECT_NO_THROW((sql << "select a from t order by a", soci::into(all)));
    // The vector shrinks from 10 to the two rows found: 5 from the start and 6 from the insert
    // made after the index was added.
    EXPECT_EQ(all, (std::vector<int>{5, 6}));
}

}  // namespace
}  // namespace vorn::test
