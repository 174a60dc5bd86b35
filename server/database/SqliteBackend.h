#pragma once
// Our SQLite backend under SOCI core. It lives in its own namespace so that it can never
// collide with a stock backend that happens to be installed on the machine. Only the
// database layer's own .cpp files and its tests include this header: it pulls in SOCI's
// backend interface and sqlite3.h.
#include <soci/soci-backend.h>
#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace vorn::server {

namespace vornsoci {

using soci::details::exchange_type;

struct sqlite3_statement_backend;

struct sqlite3_session_backend : soci::details::session_backend {
    explicit sqlite3_session_backend(const std::string& connectString);
    ~sqlite3_session_backend() override;

    bool is_connected() override { return conn_ != nullptr; }

    void begin() override;
    void commit() override;
    void rollback() override;

    bool get_last_insert_id(soci::session&, const std::string&, long long& value) override;
    std::string get_dummy_from_table() const override { return std::string(); }
    std::string get_backend_name() const override { return "sqlite3"; }

    soci::details::statement_backend* make_statement_backend() override;
    soci::details::rowid_backend* make_rowid_backend() override;
    soci::details::blob_backend* make_blob_backend() override;

    void clean_up();

    // SQLite's data version of this connection: it moves when another connection has
    // committed since it was last read. -1 when it cannot be read.
    int64_t readDataVersion();
    // True while a statement of this connection is part way through its rows: the connection
    // then reads the library as it stood when that statement began, whatever has been committed
    // since.
    bool midRead() const;

    ::sqlite3* conn_ = nullptr;
    // Between a begin that succeeded and the commit or rollback that ends it. SQLite rolls the
    // whole transaction back by itself on some errors (a full disk): a statement run after that
    // must fail, not commit alone while the caller goes on as if inside the transaction.
    bool transactionOpen = false;
    // What the server's change generation last saw of this connection (see Database).
    int64_t seenDataVersion = -1;
    bool writeAheadLog = false;

private:
    sqlite3_stmt* dataVersion_ = nullptr;
};

struct sqlite3_backend_factory : soci::backend_factory {
    sqlite3_session_backend* make_session(const soci::connection_parameters& parameters) const override;
};

// The one factory every session of the server is opened with.
const sqlite3_backend_factory& backendFactory();

// What a connection string names: the file and the busy timeout in seconds.
struct ConnectionSettings {
    std::string fileName;
    int timeoutSeconds = 0;
    // Opened read-only as a file nothing changes: no lock, journal or write-ahead log is looked
    // for or made beside it.
    bool immutable = false;
};
ConnectionSettings parseConnectionString(const std::string& connectString);

// One column of one row, or one value to bind.
struct sqlite3_column {
    exchange_type type = soci::details::x_integer;
    int int32 = 0;
    int64_t int64 = 0;
    double real = 0;
    std::string data;
    bool isNull = true;
    const char* blobBuf = nullptr;
    std::size_t blobSize = 0;
};
using sqlite3_row = std::vector<sqlite3_column>;
using sqlite3_recordset = std::vector<sqlite3_row>;

struct sqlite3_statement_backend : soci::details::statement_backend {
    explicit sqlite3_statement_backend(sqlite3_session_backend& session);
    ~sqlite3_statement_backend() override;

    void alloc() override {}
    void clean_up() override;
    void prepare(const std::string& query, soci::details::statement_type eType) override;

    exec_fetch_result execute(int number) override;
    exec_fetch_result fetch(int number) override;

    long long get_affected_rows() override;
    int get_number_of_rows() override { return static_cast<int>(dataCache_.size()); }
    std::string get_parameter_name(int index) const override;

    std::string rewrite_for_procedure_call(const std::string& query) override { return query; }

    int prepare_for_describe() override;
    void describe_column(int colNum, soci::data_type& dtype, std::string& columnName) override;

    soci::details::standard_into_type_backend* make_into_type_backend() override;
    soci::details::standard_use_type_backend* make_use_type_backend() override;
    soci::details::vector_into_type_backend* make_vector_into_type_backend() override;
    soci::details::vector_use_type_backend* make_vector_use_type_backend() override;

    exec_fetch_result loadRS(int totalRows);
    exec_fetch_result loadOne();
    exec_fetch_result bindAndExecute(int number);

    // Runs one compile or step call again while SQLite answers BUSY, LOCKED or SCHEMA.
    template <class Call>
    int retrying(Call call);

    sqlite3_session_backend& session_;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3_recordset dataCache_;
    sqlite3_recordset useData_;
    bool databaseReady_ = false;
    bool boundByName_ = false;
    bool boundByPos_ = false;
    bool hasVectorIntoElements_ = false;
    std::string query_;
};

struct sqlite3_standard_into_type_backend : soci::details::standard_into_type_backend {
    explicit sqlite3_standard_into_type_backend(sqlite3_statement_backend& st) : statement_(st) {}

    void define_by_pos(int& position, void* data, exchange_type type) override;
    void pre_fetch() override {}
    void post_fetch(bool gotData, bool calledFromFetch, soci::indicator* ind) override;
    void clean_up() override {}

    sqlite3_statement_backend& statement_;
    void* data_ = nullptr;
    exchange_type type_ = soci::details::x_integer;
    int position_ = -1;
};

struct sqlite3_vector_into_type_backend : soci::details::vector_into_type_backend {
    explicit sqlite3_vector_into_type_backend(sqlite3_statement_backend& st) : statement_(st) {}

    void define_by_pos(int& position, void* data, exchange_type type) override;
    void pre_fetch() override {}
    void post_fetch(bool gotData, soci::indicator* ind) override;
    void resize(std::size_t sz) override;
    std::size_t size() override;
    void clean_up() override {}

    sqlite3_statement_backend& statement_;
    void* data_ = nullptr;
    exchange_type type_ = soci::details::x_integer;
    int position_ = -1;
};

struct sqlite3_standard_use_type_backend : soci::details::standard_use_type_backend {
    explicit sqlite3_standard_use_type_backend(sqlite3_statement_backend& st) : statement_(st) {}

    void bind_by_pos(int& position, void* data, exchange_type type, bool readOnly) override;
    void bind_by_name(const std::string& name, void* data, exchange_type type, bool readOnly) override;
    void pre_use(const soci::indicator* ind) override;
    void post_use(bool gotData, soci::indicator* ind) override;
    void clean_up() override;

    sqlite3_statement_backend& statement_;
    void* data_ = nullptr;
    exchange_type type_ = soci::details::x_integer;
    int position_ = -1;
    std::string name_;
    std::vector<char> buf_;
    bool hasBuf_ = false;
};

struct sqlite3_vector_use_type_backend : soci::details::vector_use_type_backend {
    explicit sqlite3_vector_use_type_backend(sqlite3_statement_backend& st) : statement_(st) {}

    void bind_by_pos(int& position, void* data, exchange_type type) override;
    void bind_by_name(const std::string& name, void* data, exchange_type type) override;
    void pre_use(const soci::indicator* ind) override;
    std::size_t size() override;
    void clean_up() override {}

    sqlite3_statement_backend& statement_;
    void* data_ = nullptr;
    exchange_type type_ = soci::details::x_integer;
    int position_ = -1;
    std::string name_;
};

struct sqlite3_rowid_backend : soci::details::rowid_backend {
    uint64_t value_ = 0;
};

struct sqlite3_blob_backend : soci::details::blob_backend {
    explicit sqlite3_blob_backend(sqlite3_session_backend& session) : session_(session) {}

    std::size_t get_len() override { return data_.size(); }
    std::size_t read(std::size_t offset, char* buf, std::size_t toRead) override;
    std::size_t write(std::size_t offset, const char* buf, std::size_t toWrite) override;
    std::size_t append(const char* buf, std::size_t toWrite) override;
    void trim(std::size_t newLen) override;

    // Replaces the whole contents, as an into element does with a fetched column.
    std::size_t set_data(const char* buf, std::size_t toWrite);

    sqlite3_session_backend& session_;
    std::vector<char> data_;
};

// Column text to broken-down local time: "2014-03-05 10:20:30" or a date alone.
void parseStdTm(const char* text, std::tm& out);

}  // namespace vornsoci

}  // namespace vorn::server
