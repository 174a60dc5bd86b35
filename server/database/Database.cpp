#include "server/database/Database.h"

#include "platform/runtime/SqliteLeftovers.h"
#include "server/database/DatabaseTesting.h"
#include "server/database/DatabaseTiming.h"
#include "server/database/SqliteBackend.h"
#include "server/database/TableChanges.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vorn::server {

namespace {

constexpr int kSessions = 6;
constexpr const char* kLibraryFileName = "com.vornapp.plugins.library.db";
constexpr int kTransactionAttempts = 10;
constexpr int64_t kTransactionRetryPauseMicros = 250000;
constexpr double kSlowTransactionSeconds = 0.1;
constexpr int64_t kBusyPauseMicros = 10000;

struct SessionPool {
    struct Entry {
        bool free = true;
        std::unique_ptr<soci::session> session = std::make_unique<soci::session>();
    };

    int64_t lease() {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            for (int64_t i = 0; i < kSessions; ++i) {
                if (entries[i].free) {
                    entries[i].free = false;
                    return i;
                }
            }
            ++waiting;
            available.wait(lock);
            --waiting;
        }
    }

    void giveBack(int64_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entries[index].free = true;
        }
        available.notify_one();
        returned.notify_all();
    }

    // True once every session is back, or false when the timeout passed first.
    bool waitForAllReturned(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return returned.wait_for(lock, timeout, [this] {
            for (const Entry& entry : entries)
                if (!entry.free) return false;
            return true;
        });
    }

    Entry entries[kSessions];
    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable returned;
    int waiting = 0;
};

struct DatabaseState {
    std::recursive_mutex setupMutex;
    bool setupDone = false;
    // SQLite takes its configuration once, before its first connection.
    bool configured = false;

    std::recursive_mutex transactionMutex;
    std::atomic<int> transactionDepth{0};
    std::atomic<bool> inside{false};
    std::atomic<Database*> owner{nullptr};
    // The thread that holds the open transaction: only its own work may wait for that commit.
    std::atomic<std::thread::id> ownerThread{};
    std::string lastBeginFile;
    int lastBeginLine = 0;

    std::mutex optimizeMutex;

    SessionPool pool;

    tablechanges::TableChangeTracker tableChanges;
};

// Lives for the whole process: sessions are never torn down behind a running thread.
DatabaseState& state() {
    static DatabaseState* s = new DatabaseState();
    return *s;
}

thread_local soci::session* t_boundSession = nullptr;

double secondsSince(int64_t cpuStartNs) { return double(databasetiming::processCpuNanos() - cpuStartNs) / 1e9; }

void sqliteLogCallback(void* user, int code, const char* message) {
    const bool informational =
        code == SQLITE_OK || code == SQLITE_SCHEMA || code == SQLITE_NOTICE_RECOVER_WAL || code == SQLITE_WARNING_AUTOINDEX;
    logMessage(informational ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, "SQLITE3:%p, %d, %s", user, code, message);
}

// Moves on at every commit of a pooled session and whenever a session finds that another
// connection has committed (Database::changeGeneration).
std::atomic<uint64_t> g_changeGeneration{1};

// Called once a commit is in the write-ahead log, so that a reader that takes the generation
// after it also reads what it wrote. It takes the place of SQLite's automatic checkpoint.
int commitWritten(void*, sqlite3* connection, const char* name, int frames) {
    g_changeGeneration.fetch_add(1);
    constexpr int kCheckpointFrames = 1000;  // SQLite's default
    if (frames >= kCheckpointFrames) sqlite3_wal_checkpoint(connection, name);
    return SQLITE_OK;
}

int busyHandler(void*, int count) {
    databasetiming::sleepMicros(kBusyPauseMicros);
    if (count == 100) logMessage(LOG_LEVEL_WARN, "Waited one whole second for a busy database.");
    return count < 200 ? 1 : 0;
}

[[noreturn]] void throwFileError(const char* what, const std::string& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

constexpr const char* kSeedInstallMarker = ".install-";
constexpr std::size_t kSeedInstallRandomLength = 6;

// Copies the seed next to the target under a temporary name, makes it durable, then links
// it into place. A crash part-way leaves at most a stray temporary file, never a truncated
// library, and an existing library is never replaced; the next set-up removes the stray.
void installSeedDatabase(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throwFileError("Cannot open the seed library database", source, errno);

    std::string temporary = target + kSeedInstallMarker + "XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        const int error = errno;
        ::close(in);
        // The databases folder is made as its path is asked for, failures only logged: missing
        // now, the file's "no such file" would hide why (a data folder this user may not write,
        // a read-only file system), which making the folder again tells.
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        std::error_code made;
        if (error == ENOENT && !folder.empty() && !std::filesystem::create_directories(folder, made) && made)
            throwFileError("Cannot create the library database folder", folder.string(), made.value());
        throwFileError("Cannot create the library database", temporary, error);
    }
    // Until the temporary name is gone: another process setting up meanwhile must not take
    // it for a stray.
    const TemporaryFileClaim claim(out);

    auto fail = [&](const char* what, int error) {
        ::close(in);
        ::close(out);
        ::unlink(temporary.c_str());
        throwFileError(what, target, error);
    };

    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read the seed library database", errno);
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write the library database", errno);
            }
            done += put;
        }
    }
    if (::fsync(out) != 0) fail("Cannot flush the library database", errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwFileError("Cannot write the library database", target, error);
    }

    for (const std::string& log : platform::runtime::removeLeftoversOfGoneDatabase(target))
        logMessage(LOG_LEVEL_WARN, "Removed [%s], left behind by a library database that is gone.", log.c_str());
    int placed = ::link(temporary.c_str(), target.c_str());
    if (placed != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS))
        placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    const int error = errno;
    ::unlink(temporary.c_str());
    if (placed != 0) {
        // Someone else installed it meanwhile; theirs is complete too, so keep it. A link that
        // leads to nothing is no library: opened, it would make an empty one where it points.
        if (error == EEXIST && fileExists(target)) return;
        throwFileError("Cannot install the library database", target, error);
    }

    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Whether the file's header says it is kept in write-ahead log mode (its read and write versions 2).
bool keptInWriteAheadLogMode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[20] = {};
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    return read && std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 2 && header[19] == 2;
}

// SQLite reads a library kept in its write-ahead log mode through the log's files beside it, and
// makes them when they are missing; in a folder this process may not write (a read-only mount,
// its permissions) it cannot, and a library closed cleanly (its log gone) would not open at all.
// Nothing can change such a library through this folder, so it is read as it is. Where a log or
// a journal is left it holds the last commits, and a library in the journal mode is read with its
// locks: both are opened as any other.
bool readableOnlyAsItIs(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) == 0) return false;
    if (errno != EROFS && errno != EACCES && errno != EPERM) return false;
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (std::filesystem::symlink_status(path + suffix, ec).type() != std::filesystem::file_type::not_found) return false;
    return keptInWriteAheadLogMode(path);
}

std::string escapeForConnectionString(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\'')
            escaped += "\\'";
        else
            escaped += c;
    }
    return escaped;
}

void setUpOnce() {
    DatabaseState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.setupMutex);
    if (s.setupDone) return;

    logMessage(LOG_LEVEL_DEBUG, "Opening %d database sessions to library, SQLite %s, threadsafe=%d", kSessions, sqlite3_libversion(),
               sqlite3_threadsafe());

    Database::configureSQLite();

    const std::string path = getDatabasesDirectory() + kLibraryFileName;
    // A set-up killed while installing the seed left its copy (the size of the seed) behind.
    removeAbandonedTemporaryFiles(path, kSeedInstallMarker, kSeedInstallRandomLength);
    if (!fileExists(path)) {
        const std::string source = getResourcePath(kLibraryFileName);
        logMessage(LOG_LEVEL_DEBUG, "Installing Library Database from [%s] to [%s]", source.c_str(), path.c_str());
        installSeedDatabase(source, path);
    }

    std::string connectString = "db='" + escapeForConnectionString(path) + "' timeout=15";
    if (readableOnlyAsItIs(path)) {
        logMessage(LOG_LEVEL_WARN, "The folder of the library database [%s] may not be written: the library is read as it is.",
                   path.c_str());
        connectString += " immutable=1";
    }
    size_t readOnly = 0;
    try {
        for (auto& entry : s.pool.entries) {
            soci::session& session = *entry.session;
            session.open(vornsoci::backendFactory(), connectString);
            session << "PRAGMA cache_size=4000";
            session << "PRAGMA count_changes=OFF";
            std::string journalMode;
            auto* backend = static_cast<vornsoci::sqlite3_session_backend*>(session.get_backend());
            try {
                session << "PRAGMA journal_mode=WAL", soci::into(journalMode);
            } catch (const soci::soci_error&) {
                // A library in the rollback journal mode that may not be written here (the file,
                // or its folder where the log's files would go) cannot be switched over: it is
                // read in its own mode, with its locks, rather than refused at every start.
                if ((sqlite3_extended_errcode(backend->conn_) & 0xff) != SQLITE_READONLY) throw;
            }
            backend->writeAheadLog = journalMode == "wal";
            sqlite3_wal_hook(backend->conn_, commitWritten, nullptr);
            // Replaces the plain busy timeout set while connecting: polling every 10 ms waits less
            // than SQLite's own back-off.
            sqlite3_busy_handler(backend->conn_, busyHandler, nullptr);
            readOnly += sqlite3_db_readonly(backend->conn_, "main") == 1;
        }
        // SQLite opens a library read-only when its read-write open fails for any reason, a
        // descriptor shortage of a moment among them. A pool of which only some sessions came out
        // read-only met such a moment: kept, those would fail every write they are given for as
        // long as the server runs, so the set-up fails and the next one opens them again. A
        // library that every session opened read-only is one this process may not write (its
        // permissions, a read-only mount, an append-only file): it is worked read-only.
        if (readOnly > 0 && readOnly < std::size(s.pool.entries))
            throw soci::soci_error("Cannot establish connection to the database. Some of its sessions were opened read-only.");
    } catch (...) {
        // Left open, the sessions done so far would make every later set-up fail on them (a
        // session opens once) long after the file was put right.
        for (auto& entry : s.pool.entries) entry.session->close();
        throw;
    }

    s.tableChanges.forget();
    s.setupDone = true;
}

// The SQLite side of a pooled session. A shutdown that could not wait for every session closes
// those still leased, and a thread that was waiting for one may be handed a closed one: using it
// fails as any statement on it does.
vornsoci::sqlite3_session_backend* connectedBackend(soci::session& session) {
    auto* backend = static_cast<vornsoci::sqlite3_session_backend*>(session.get_backend());
    if (!backend) throw soci::soci_error("Session is not connected.");
    return backend;
}

}  // namespace

// ---- Database ----

Database::Database(Mode mode) : mode_(mode) {
    // A handle nested in one that holds this thread's session needs no set-up, and must not wait
    // for the set-up lock: a shutdown holds it while it waits for that very session to come back.
    if (!t_boundSession) setUpOnce();
    acquireSession();
}

Database::~Database() {
    releaseSession();
    callbacks_.clear();
}

uint64_t Database::changeGeneration() {
    auto* backend = connectedBackend(session());
    // Without the log a reader can miss a commit that is under way; inside a transaction it may
    // read writes that never commit. Part way through a statement the connection reads an older
    // library than the newest commit: what it read then (the change counters too) must not be
    // taken for the newest.
    if (!backend->writeAheadLog || !sqlite3_get_autocommit(backend->conn_) || backend->midRead()) return 0;
    const int64_t version = backend->readDataVersion();
    if (version < 0) return 0;
    if (version != backend->seenDataVersion) {
        backend->seenDataVersion = version;
        g_changeGeneration.fetch_add(1);
    }
    return g_changeGeneration.load();
}

uint64_t Database::changeGenerationOf(const std::string& sql) {
    const uint64_t generation = changeGeneration();
    auto* backend = connectedBackend(session());
    return state().tableChanges.generationOf(backend->conn_, generation, sql);
}

Database::ChangeGenerations Database::changeGenerationsOf(const std::string& sql) {
    const uint64_t generation = changeGeneration();
    auto* backend = connectedBackend(session());
    const tablechanges::Generations generations = state().tableChanges.generationsOf(backend->conn_, generation, sql);
    return {generations.all, generations.unlogged};
}

int64_t Database::itemChangePosition() {
    auto* backend = connectedBackend(session());
    if (!sqlite3_get_autocommit(backend->conn_)) return -1;
    return tablechanges::lastItemChange(backend->conn_);
}

bool Database::itemChangesSince(int64_t position, std::size_t most, std::vector<int>& items, int64_t& reached) {
    auto* backend = connectedBackend(session());
    if (!sqlite3_get_autocommit(backend->conn_)) return false;
    return tablechanges::itemChangesSince(backend->conn_, position, most, items, reached);
}

soci::session& Database::session() {
    if (!session_) throw std::logic_error("Database used without a session");
    return *session_;
}

void Database::acquireSession() {
    if (session_) return;
    if (t_boundSession) {
        session_ = t_boundSession;
        return;
    }
    SessionPool& pool = state().pool;
    poolIndex_ = pool.lease();
    session_ = pool.entries[poolIndex_].session.get();
    leased_ = true;
    if (mode_ == ThreadBound) t_boundSession = session_;
}

void Database::releaseSession() {
    if (!session_) return;
    if (leased_) {
        state().pool.giveBack(poolIndex_);
        if (mode_ == ThreadBound) t_boundSession = nullptr;
    }
    session_ = nullptr;
    poolIndex_ = -1;
    leased_ = false;
}

bool Database::beginTransaction(const char* file, int line) {
    DatabaseState& s = state();
    const int64_t cpuStart = databasetiming::processCpuNanos();
    s.transactionMutex.lock();
    ++s.transactionDepth;

    bool opened = false;
    if (!s.inside) {
        for (int attempt = 1;; ++attempt) {
            try {
                session().begin();
                break;
            } catch (const soci::soci_error& e) {
                logMessage(LOG_LEVEL_ERROR, "Failed to begin transaction (%s:%d) (tries=%d): %s", file, line, attempt, e.what());
                if (attempt == kTransactionAttempts) {
                    --s.transactionDepth;
                    s.transactionMutex.unlock();
                    throw;
                }
                databasetiming::sleepMicros(kTransactionRetryPauseMicros);
            } catch (...) {
                // Not a database error, so no retry; the lock level must not outlive us.
                --s.transactionDepth;
                s.transactionMutex.unlock();
                throw;
            }
        }
        s.inside = true;
        s.owner = this;
        s.ownerThread = std::this_thread::get_id();
        opened = true;
    }

    const double seconds = secondsSince(cpuStart);
    if (seconds > kSlowTransactionSeconds) {
        logMessage(LOG_LEVEL_WARN, "Took too long (%f seconds) to start a transaction on %s:%d", seconds, file, line);
        logMessage(LOG_LEVEL_WARN, "Transaction that was running was started on %s:%d", s.lastBeginFile.c_str(), s.lastBeginLine);
    }
    s.lastBeginFile = file;
    s.lastBeginLine = line;
    return opened;
}

void Database::commitTransaction(const char* file, int line, int64_t cpuStartNs, bool opened) {
    const double seconds = secondsSince(cpuStartNs);
    if (seconds > kSlowTransactionSeconds)
        logMessage(LOG_LEVEL_WARN, "Held transaction for too long (%s:%d): %f seconds", file, line, seconds);

    if (opened) {
        for (int attempt = 1;; ++attempt) {
            try {
                session().commit();
                break;
            } catch (const soci::soci_error& e) {
                logMessage(LOG_LEVEL_ERROR, "Failed to commit transaction (%s:%d) (tries=%d): %s", file, line, attempt, e.what());
                if (attempt == kTransactionAttempts) throw;
                databasetiming::sleepMicros(kTransactionRetryPauseMicros);
            }
        }
        // By index: a callback may queue more work after this commit, which runs in its turn.
        for (std::size_t i = 0; i < callbacks_.size(); ++i) {
            const std::shared_ptr<DatabaseCallback> callback = callbacks_[i];
            callback->run();
        }
    }
    endTransaction(opened);
}

void Database::rollbackTransaction(const char* file, int line) {
    try {
        session().rollback();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Failed to roll back transaction (%s:%d): %s", file, line, e.what());
    }
}

void Database::endTransaction(bool opened) {
    DatabaseState& s = state();
    if (opened) {
        s.inside = false;
        s.owner = nullptr;
        s.ownerThread = std::thread::id();
        callbacks_.clear();
    }
    --s.transactionDepth;
    s.transactionMutex.unlock();
}

void Database::addCallback(std::shared_ptr<DatabaseCallback> callback) { callbacks_.push_back(std::move(callback)); }

bool Database::isTransactionOwner() const { return state().owner == this; }

bool Database::insideTransaction() { return state().inside; }

namespace {

class WorkAfterCommit : public DatabaseCallback {
public:
    explicit WorkAfterCommit(std::function<void()> work) : work_(std::move(work)) {}
    void run() override { work_(); }

private:
    std::function<void()> work_;
};

}  // namespace

void Database::afterCommit(std::function<void()> work) {
    DatabaseState& s = state();
    // Another thread's transaction is not ours to wait for; ours cannot end while we are here.
    if (s.ownerThread == std::this_thread::get_id()) {
        if (Database* owner = s.owner) {
            owner->addCallback(std::make_shared<WorkAfterCommit>(std::move(work)));
            return;
        }
    }
    work();
}

void Database::configureSQLite() {
    DatabaseState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.setupMutex);
    if (s.configured) return;
    int rc = sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    if (rc != SQLITE_OK) logMessage(LOG_LEVEL_ERROR, "Error setting multithreaded mode for SQLite3 (%d)", rc);
    rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (rc != SQLITE_OK) logMessage(LOG_LEVEL_ERROR, "Error disabling memory status mode for SQLite3 (%d)", rc);
    sqlite3_config(SQLITE_CONFIG_LOG, sqliteLogCallback, static_cast<void*>(nullptr));
    s.configured = true;
}

int Database::lastInsertId() {
    int id = 0;
    session() << "select last_insert_rowid()", soci::into(id);
    return id;
}

int Database::keepOwnRowBelowSyncedRows(const std::string& table) {
    // Read whole: the blocks of the later slots lie past what an int holds.
    long long id = 0;
    session() << "select last_insert_rowid()", soci::into(id);
    // Once synced rows stand above the own ids, the table's own sequence stands among them, so the
    // highest own id given is kept beside it: a row deleted from the top of the own ids (a play
    // queue the client replaced) would otherwise hand its id to the next row, and whoever still
    // names the old row would reach the new one. It is kept from the first own row on: the page
    // that first brings synced rows moves the sequence that knew it.
    const std::string mark = table + " below synced rows";
    int own = static_cast<int>(id);
    if (id >= kFirstSyncedRowId) {
        int given = 0;
        soci::indicator known = soci::i_null;
        session() << "select max(seq) from sqlite_sequence where name=?", soci::use(mark), soci::into(given, known);
        const int limit = kFirstSyncedRowId;
        int highest = 0;
        soci::indicator present = soci::i_null;
        session() << "select max(id) from " + table + " where id<?", soci::use(limit), soci::into(highest, present);
        own = std::max(present == soci::i_ok ? highest : 0, known == soci::i_ok ? given : 0) + 1;
        session() << "update " + table + " set id=? where id=?", soci::use(own), soci::use(id);
    }
    // Raised, never lowered, in one statement: an own row below the synced ones reads no mark.
    soci::statement raise =
        (session().prepare << "update sqlite_sequence set seq=max(seq, ?) where name=?", soci::use(own), soci::use(mark));
    raise.execute(true);
    if (raise.get_affected_rows() == 0)
        session() << "insert into sqlite_sequence (name, seq) values (?, ?)", soci::use(mark), soci::use(own);
    return own;
}

void Database::transaction(const char* file, int beginLine, int endLine, const std::function<void()>& body) {
    TransactionBlock block(*this, file, beginLine);
    try {
        body();
        block.commit(endLine);
    } catch (const std::exception& e) {
        block.fail(endLine, &e);
        throw;
    } catch (...) {
        block.fail(endLine, nullptr);
        throw;
    }
}

std::vector<std::shared_ptr<Database>> Database::captureAllSessions() {
    std::vector<std::shared_ptr<Database>> captured;
    for (int i = 0; i < kSessions; ++i) {
        captured.push_back(std::make_shared<Database>(Unbound));
        logMessage(LOG_LEVEL_DEBUG, "Captured session %d.", i);
    }
    return captured;
}

void Database::releaseAllSessions(std::vector<std::shared_ptr<Database>>& sessions) {
    for (const auto& db : sessions) {
        try {
            db->session() << "select * from metadata_items limit 1";
        } catch (...) {
        }
    }
    sessions.clear();
}

void Database::optimize() {
    std::lock_guard<std::mutex> lock(state().optimizeMutex);
    logMessage(LOG_LEVEL_DEBUG, "Database optimization: Optimizing database. Starting by capturing all sessions.");
    auto captured = captureAllSessions();
    logMessage(LOG_LEVEL_DEBUG, "Database optimization: starting.");
    try {
        soci::session& session = captured.front()->session();
        session << "analyze";
        session << "vacuum";
        captured.front()->writeBackVacuum();
    } catch (...) {
        releaseAllSessions(captured);
        throw;
    }
    logMessage(LOG_LEVEL_DEBUG, "Database optimization: complete.");
    releaseAllSessions(captured);
}

// In the log, the vacuumed library only replaces the old one at a checkpoint, which the commit
// hook takes after many more pages: until then the file keeps its old size and the log holds a
// second copy. The caller holds every session, so nothing reads an older state.
void Database::writeBackVacuum() {
    const int written =
        sqlite3_wal_checkpoint_v2(connectedBackend(session())->conn_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (written != SQLITE_OK)
        logMessage(LOG_LEVEL_WARN, "Database: the vacuumed library could not be written back from its log (%d).", written);
}

void Database::shutdown(std::chrono::milliseconds grace) {
    logMessage(LOG_LEVEL_DEBUG, "Database: Shutting down.");
    DatabaseState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.setupMutex);
    // A session still in use finishes its transaction first: a stop never loses a commit.
    if (!s.pool.waitForAllReturned(grace)) logMessage(LOG_LEVEL_WARN, "Database: Shutting down with sessions in use.");
    for (auto& entry : s.pool.entries) entry.session->close();
    // The next handle opens the sessions again, on the data root of that time.
    s.setupDone = false;
}

// ---- TransactionBlock ----

TransactionBlock::TransactionBlock(Database& db, const char* file, int beginLine) : db_(db), file_(file), cpuStartNs_(0), opened_(false) {
    opened_ = db_.beginTransaction(file, beginLine);
    cpuStartNs_ = databasetiming::processCpuNanos();
}

TransactionBlock::~TransactionBlock() {
    if (!finished_) fail(0, nullptr);
}

void TransactionBlock::commit(int endLine) {
    db_.commitTransaction(file_, endLine, cpuStartNs_, opened_);
    finished_ = true;
}

void TransactionBlock::fail(int endLine, const std::exception* error) {
    finished_ = true;
    if (error)
        logMessage(LOG_LEVEL_ERROR, "Exception inside transaction (inside=%d) (%s:%d): %s\n", Database::insideTransaction() ? 1 : 0, file_,
                   endLine, error->what());
    if (opened_) db_.rollbackTransaction(file_, endLine);
    db_.endTransaction(opened_);
}

// ---- test support ----

namespace databasetesting {

void resetDatabase() {
    DatabaseState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.setupMutex);
    for (auto& entry : s.pool.entries) {
        entry.session->close();
        entry.free = true;
    }
    s.setupDone = false;
    s.inside = false;
    s.owner = nullptr;
    s.ownerThread = std::thread::id();
    t_boundSession = nullptr;
}

int transactionLockDepth() { return state().transactionDepth; }

int threadsWaitingForSession() {
    std::lock_guard<std::mutex> lock(state().pool.mutex);
    return state().pool.waiting;
}

int sessionsLeased() {
    std::lock_guard<std::mutex> lock(state().pool.mutex);
    int leased = 0;
    for (const auto& entry : state().pool.entries) leased += entry.free ? 0 : 1;
    return leased;
}

}  // namespace databasetesting

}  // namespace vorn::server
