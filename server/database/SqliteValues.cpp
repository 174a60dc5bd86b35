/*
 * Carries values between the caller's variables and SQLite. On the way in, binding fixes a
 * parameter position, and pre_use then copies the variable into that cell of the statement's
 * useData_, from which bindAndExecute() binds. On the way out, single into elements read the row
 * the statement rests on, and vector ones read the rows loadRS() left in dataCache_. In both, a
 * stored real bound for a double or 64-bit target is taken as a number, and the remaining plain
 * types are parsed from text. Blob contents are held in memory as a whole.
 */
#include "server/database/SqliteBackend.h"

#include <soci/blob.h>
#include <soci/rowid.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/Text.h"

namespace vorn::server {

namespace vornsoci {

using namespace soci::details;

namespace {

// The text an element is written as, together with its typed value in the cell.
std::vector<char> formatUse(void* data, exchange_type type, sqlite3_column& cell, const char* errorText) {
    // In each case buf ends in a NUL, which the callers rely on when they measure the text. For
    // numbers the typed field set in the cell is what gets bound; the text only goes with it.
    std::vector<char> buf;
    auto print = [&buf](std::size_t size, const char* format, auto... values) {
        buf.assign(size, '\0');
        snprintf(buf.data(), size, format, values...);
    };
    switch (type) {
        // A NUL character becomes an empty text.
        case x_char: buf = {*static_cast<char*>(data), '\0'}; break;
        case x_stdstring: {
            const std::string& text = *static_cast<std::string*>(data);
            // Up to the first NUL, as a C string would carry it.
            const std::size_t len = strnlen(text.c_str(), text.size());
            buf.assign(text.c_str(), text.c_str() + len);
            buf.push_back('\0');
            break;
        }
        case x_short:
            cell.int32 = *static_cast<short*>(data);
            // Sizes are the longest value plus the NUL: "-32768" takes 7 bytes, "-2147483648"
            // takes 12, and the twenty characters of a 64-bit number take 21.
            print(7, "%d", cell.int32);
            break;
        case x_integer:
            cell.int32 = *static_cast<int*>(data);
            print(12, "%d", cell.int32);
            break;
        case x_unsigned_long_long: {
            const unsigned long long value = *static_cast<unsigned long long*>(data);
            // SQLite integers are signed, so a value above the signed maximum wraps:
            // 18446744073709551615 is stored as -1. Reading casts it back to the same number.
            cell.int64 = static_cast<int64_t>(value);
            print(21, "%llu", value);
            break;
        }
        case x_long_long:
            cell.int64 = *static_cast<long long*>(data);
            print(21, "%lld", static_cast<long long>(cell.int64));
            break;
        case x_double:
            cell.real = *static_cast<double*>(data);
            buf.clear();
            for (char c : formatString("%.20g", cell.real)) buf.push_back(c);
            buf.push_back('\0');
            break;
        case x_stdtm: {
            // tm_year counts from 1900 and tm_mon from 0: 114, 2, 5 is written "2014-03-05". This
            // is the form parseStdTm reads, and its zero padding makes text order equal time order
            // for four-digit years.
            const std::tm& t = *static_cast<std::tm*>(data);
            // Twenty bytes hold every four-digit year; wider years would be cut, so size for them.
            print(64, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            break;
        }
        default: throw soci::soci_error(errorText);
    }
    return buf;
}

template <class T>
std::vector<T>& vectorOf(void* data) {
    // Nothing checks the cast: the type tag SOCI passes with the pointer must name the real
    // element type.
    return *static_cast<std::vector<T>*>(data);
}

// Applies fn to the user's vector, whatever element type it has.
template <class Fn>
auto withVector(void* data, exchange_type type, const char* errorText, Fn fn) {
    // fn is compiled for each element type, and all its versions must return the same type.
    switch (type) {
        case x_char: return fn(vectorOf<char>(data));
        case x_stdstring: return fn(vectorOf<std::string>(data));
        case x_short: return fn(vectorOf<short>(data));
        case x_integer: return fn(vectorOf<int>(data));
        case x_unsigned_long_long: return fn(vectorOf<unsigned long long>(data));
        case x_long_long: return fn(vectorOf<long long>(data));
        case x_double: return fn(vectorOf<double>(data));
        case x_stdtm: return fn(vectorOf<std::tm>(data));
        default: throw soci::soci_error(errorText);
    }
}

// Column text into one element of the given type (numbers that do not parse become 0).
void convertInto(const char* text, void* target, exchange_type type) {
    // Parsing stops at the first character that does not fit: "12.7" gives 12 as an integer. A
    // string target gets the text up to its first NUL.
    switch (type) {
        case x_char: *static_cast<char*>(target) = text[0]; break;
        case x_stdstring: *static_cast<std::string*>(target) = text; break;
        case x_short: *static_cast<short*>(target) = static_cast<short>(std::strtol(text, nullptr, 10)); break;
        case x_integer: *static_cast<int*>(target) = static_cast<int>(std::strtol(text, nullptr, 10)); break;
        // Read as signed and then cast, so a stored -1 comes back as the 18446744073709551615 it
        // was bound from.
        case x_unsigned_long_long:
            *static_cast<unsigned long long*>(target) = static_cast<unsigned long long>(std::strtoll(text, nullptr, 10));
            break;
        case x_long_long: *static_cast<long long*>(target) = std::strtoll(text, nullptr, 10); break;
        case x_double: *static_cast<double*>(target) = parseDoubleC(text); break;
        case x_stdtm: parseStdTm(text, *static_cast<std::tm*>(target)); break;
        default: throw soci::soci_error("Into element used with non-supported type.");
    }
}

// A real stored in the file, read as the number it is: SQLite writes a real as text with fifteen
// significant digits only, and in exponent form from 1e15 on, which a 64-bit read stops at.
// False for every other target, which takes the text.
bool convertReal(double real, int64_t asInteger, void* target, exchange_type type) {
    // A real of 1e15 has the text "1.0e+15", from which strtoll would read 1. Shorter integers
    // stay with the text.
    switch (type) {
        case x_double: *static_cast<double*>(target) = real; return true;
        case x_long_long: *static_cast<long long*>(target) = asInteger; return true;
        case x_unsigned_long_long: *static_cast<unsigned long long*>(target) = static_cast<unsigned long long>(asInteger); return true;
        default: return false;
    }
}

long readNumber(const char*& cursor) {
    // Moves the cursor past the number it reads. strtol also takes leading blanks and a sign, so
    // the caller must step over a "-" separator first, or "-03" would be read as minus three.
    char* end = nullptr;
    const long value = std::strtol(cursor, &end, 10);
    if (end == cursor) throw soci::soci_error("Cannot convert data to std::tm.");
    cursor = end;
    return value;
}

void startBinding(sqlite3_statement_backend& statement, bool byName) {
    // One statement uses one style: the first element bound sets its flag, and an element of the
    // other style is refused.
    if (byName ? statement.boundByPos_ : statement.boundByName_)
        throw soci::soci_error("Binding for use elements must be either by position or by name.");
}

// Position of ":name" in the statement, 0 when it has none.
int namedPosition(sqlite3_statement_backend& statement, const std::string& name) {
    // A statement that has run to its end is rewound and marked ready again. Without a compiled
    // statement the answer is 0, which the callers turn into an error.
    if (statement.stmt_ && !statement.databaseReady_) {
        if (sqlite3_reset(statement.stmt_) == SQLITE_OK) statement.databaseReady_ = true;
    }
    return statement.stmt_ ? sqlite3_bind_parameter_index(statement.stmt_, name.c_str()) : 0;
}

}  // namespace

// "2014-03-05 10:20:30" fills all six fields, and a date alone leaves the time at midnight.
// Separators may be any single character. Once something follows the day, hour, minute and second
// must all be there: "2014-03-05 10:20" throws. What follows the seconds, such as a fraction, is
// ignored.
void parseStdTm(const char* text, std::tm& out) {
    const char* cursor = text;
    long fields[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        fields[i] = readNumber(cursor);
        // The character after the day is left in place; it is what tells a date with a time from a
        // date alone.
        if (i < 2 && *cursor) ++cursor;
    }
    if (*cursor) {
        ++cursor;
        for (int i = 3; i < 6; ++i) {
            fields[i] = readNumber(cursor);
            if (*cursor) ++cursor;
        }
    }
    // Normalising through mktime costs a stat of the zone file per call when TZ is unset, and
    // rows repeat the same few times, so the last normalisations of this thread are kept; the
    // zone the process names is part of the key.
    struct Normalised {
        long fields[6];
        std::string zone;
        std::tm value;
        bool used = false;
    };
    thread_local std::array<Normalised, 16> recent;
    thread_local std::size_t nextSlot = 0;
    const char* zoneVariable = std::getenv("TZ");
    // The "=" in front keeps a TZ that is set but empty apart from one that is not set.
    const std::string zone = zoneVariable ? std::string("=") + zoneVariable : std::string();
    for (const Normalised& entry : recent) {
        // The fields are compared as read, before normalising: "2014-02-30" is found under those
        // numbers and yields 2 March.
        if (entry.used && std::equal(std::begin(fields), std::end(fields), std::begin(entry.fields)) && entry.zone == zone) {
            out = entry.value;
            return;
        }
    }
    std::tm t{};
    // Minus one lets mktime find out whether summer time applies; with 0 a summer time would come
    // out an hour later.
    t.tm_isdst = -1;
    t.tm_year = static_cast<int>(fields[0] - 1900);
    t.tm_mon = static_cast<int>(fields[1] - 1);
    t.tm_mday = static_cast<int>(fields[2]);
    t.tm_hour = static_cast<int>(fields[3]);
    t.tm_min = static_cast<int>(fields[4]);
    t.tm_sec = static_cast<int>(fields[5]);
    mktime(&t);
    // Slots are overwritten in turn, so the seventeenth different time replaces the first. The
    // cache belongs to one thread and needs no lock.
    Normalised& slot = recent[nextSlot];
    nextSlot = (nextSlot + 1) % recent.size();
    std::copy(std::begin(fields), std::end(fields), std::begin(slot.fields));
    slot.zone = zone;
    slot.value = t;
    slot.used = true;
    out = t;
}

// ---- single into ----

void sqlite3_standard_into_type_backend::define_by_pos(int& position, void* data, exchange_type type) {
    data_ = data;
    type_ = type;
    // Positions count from 1; the increment hands the next element the next column.
    position_ = position++;
}

void sqlite3_standard_into_type_backend::post_fetch(bool gotData, bool, soci::indicator* ind) {
    // Without a row, the variable and its indicator keep what they held.
    if (!gotData) return;

    sqlite3_stmt* stmt = statement_.stmt_;
    const int column = position_ - 1;
    // Tested before any text is asked for, since a conversion would leave the column type
    // undefined. On a NULL the variable itself is not touched; without an indicator the caller
    // could not tell, so that is an error.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        if (!ind) throw soci::soci_error("Null value fetched and no indicator defined.");
        *ind = soci::i_null;
        return;
    }
    if (ind) *ind = soci::i_ok;

    if (sqlite3_column_type(stmt, column) == SQLITE_FLOAT &&
        convertReal(sqlite3_column_double(stmt, column), sqlite3_column_int64(stmt, column), data_, type_))
        return;

    const unsigned char* raw = sqlite3_column_text(stmt, column);
    const char* text = raw ? reinterpret_cast<const char*>(raw) : "";

    switch (type_) {
        case x_stdstring:
            // Texts may hold NULs; keep every byte SQLite has.
            static_cast<std::string*>(data_)->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
            break;
        case x_rowid: {
            auto* rowid = static_cast<soci::rowid*>(data_);
            static_cast<sqlite3_rowid_backend*>(rowid->get_backend())->value_ = static_cast<uint64_t>(std::strtoll(text, nullptr, 10));
            break;
        }
        case x_blob: {
            auto* blob = static_cast<soci::blob*>(data_);
            auto* backend = static_cast<sqlite3_blob_backend*>(blob->get_backend());
            // SQLite gives a null pointer for a zero-length blob. The length is then 0 and
            // set_data copies nothing, so the pointer is not read.
            const void* bytes = sqlite3_column_blob(stmt, column);
            const int length = sqlite3_column_bytes(stmt, column);
            backend->set_data(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
            break;
        }
        default: convertInto(text, data_, type_); break;
    }
}

// ---- vector into ----

void sqlite3_vector_into_type_backend::define_by_pos(int& position, void* data, exchange_type type) {
    data_ = data;
    type_ = type;
    position_ = position++;
}

void sqlite3_vector_into_type_backend::post_fetch(bool gotData, soci::indicator* ind) {
    if (!gotData) return;

    const auto& rows = statement_.dataCache_;
    // The caller's vector must already have an element for each cached row, as v[i] is not
    // checked.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const sqlite3_column& cell = rows[i][static_cast<std::size_t>(position_ - 1)];
        if (cell.isNull) {
            if (!ind) throw soci::soci_error("Null value fetched and no indicator defined.");
            // Here ind is an array with one entry for each row, unlike the single indicator of a
            // standard element.
            ind[i] = soci::i_null;
        } else if (ind) {
            ind[i] = soci::i_ok;
        }
        // Relies on the order of SOCI's enumeration: the types after x_stdtm, rowid and blob among
        // them, have no vector form here.
        if (type_ > x_stdtm) throw soci::soci_error("Into element used with non-supported type.");
        // A NULL cell converts its empty text, as the rows before it do.
        if (cell.isNull && type_ == x_stdtm) continue;
        // The text of a NULL cell is empty, which gives 0 or an empty string. For a date it would
        // make parseStdTm throw, so such an element is passed over and keeps its old value.
        withVector(data_, type_, "Into vector element used with non-supported type.", [&](auto& v) {
            if (!cell.isNull && cell.type == x_double && convertReal(cell.real, cell.int64, &v[i], type_)) return;
            convertInto(cell.data.c_str(), &v[i], type_);
        });
    }
}

void sqlite3_vector_into_type_backend::resize(std::size_t sz) {
    withVector(data_, type_, "Into vector element used with non-supported type.", [sz](auto& v) { v.resize(sz); });
}

std::size_t sqlite3_vector_into_type_backend::size() {
    return withVector(data_, type_, "Into vector element used with non-supported type.", [](auto& v) { return v.size(); });
}

// ---- single use ----

void sqlite3_standard_use_type_backend::bind_by_pos(int& position, void* data, exchange_type type, bool) {
    startBinding(statement_, false);
    data_ = data;
    type_ = type;
    position_ = position++;
    statement_.boundByPos_ = true;
}

void sqlite3_standard_use_type_backend::bind_by_name(const std::string& name, void* data, exchange_type type, bool) {
    startBinding(statement_, true);
    data_ = data;
    type_ = type;
    name_ = ":" + name;
    // SQLite gives one number to all uses of a name, so a single element fills each ":id" in the
    // statement.
    position_ = namedPosition(statement_, name_);
    if (position_ == 0) {
        // With the statement finalized, a caller that goes on in spite of the error cannot run it
        // with a value missing: execute() throws.
        statement_.clean_up();
        throw soci::soci_error("Cannot bind to (by name) " + name_);
    }
    statement_.boundByName_ = true;
}

void sqlite3_standard_use_type_backend::pre_use(const soci::indicator* ind) {
    auto& useData = statement_.useData_;
    // Single elements share one row of values. Each grows it to its own position and fills just
    // its own cell, so the order of the elements does not matter; a cell that none fills stays
    // NULL.
    useData.resize(1);
    sqlite3_row& row = useData.front();
    if (row.size() < static_cast<std::size_t>(position_)) row.resize(static_cast<std::size_t>(position_));
    sqlite3_column& cell = row[static_cast<std::size_t>(position_ - 1)];
    // The cell is used again at each execution, so the numbers of the previous run are cleared
    // first.
    cell.int32 = 0;
    cell.int64 = 0;
    cell.real = 0;
    cell.type = type_;

    if (ind && *ind == soci::i_null) {
        cell.isNull = true;
        cell.data.clear();
        // Must be cleared on each path without a blob, because bindAndExecute() looks at the
        // buffer before the type.
        cell.blobBuf = nullptr;
        cell.blobSize = 0;
        return;
    }

    if (type_ == x_blob) {
        auto* blob = static_cast<soci::blob*>(data_);
        auto* backend = static_cast<sqlite3_blob_backend*>(blob->get_backend());
        // The cell points into buf_, and SQLite is given that pointer without copying. buf_ must
        // therefore stay unchanged from here until post_use(), after the statement has run. A null
        // pointer would be bound as NULL, hence the literal for an empty blob.
        buf_.assign(backend->data_.begin(), backend->data_.end());
        hasBuf_ = true;
        cell.isNull = false;
        cell.data.clear();
        // A zero-length blob is still a blob, not a NULL or a text.
        cell.blobBuf = buf_.empty() ? "" : buf_.data();
        cell.blobSize = buf_.size();
        return;
    }
    if (type_ == x_rowid) {
        auto* rowid = static_cast<soci::rowid*>(data_);
        const uint64_t value = static_cast<sqlite3_rowid_backend*>(rowid->get_backend())->value_;
        // Twenty digits and the NUL. A rowid is bound as this text, for bindAndExecute() has no
        // number case for it.
        buf_.assign(21, '\0');
        snprintf(buf_.data(), buf_.size(), "%llu", static_cast<unsigned long long>(value));
    } else {
        buf_ = formatUse(data_, type_, cell, "Use element used with non-supported type.");
    }
    hasBuf_ = true;
    cell.isNull = false;
    cell.blobBuf = nullptr;
    cell.blobSize = 0;
    // A string drops its closing NUL. The others are measured, because their buffers are padded
    // with zeros: the integer 5 sits in twelve bytes but is one character long.
    cell.data.assign(buf_.data(), type_ == x_stdstring ? buf_.size() - 1 : strlen(buf_.data()));
}

void sqlite3_standard_use_type_backend::post_use(bool, soci::indicator*) { clean_up(); }

void sqlite3_standard_use_type_backend::clean_up() {
    buf_.clear();
    // clear() alone would keep the memory of a large blob until the statement goes.
    buf_.shrink_to_fit();
    hasBuf_ = false;
}

// ---- vector use ----

void sqlite3_vector_use_type_backend::bind_by_pos(int& position, void* data, exchange_type type) {
    startBinding(statement_, false);
    data_ = data;
    type_ = type;
    position_ = position++;
    statement_.boundByPos_ = true;
}

void sqlite3_vector_use_type_backend::bind_by_name(const std::string& name, void* data, exchange_type type) {
    startBinding(statement_, true);
    data_ = data;
    type_ = type;
    name_ = ":" + name;
    position_ = namedPosition(statement_, name_);
    if (position_ == 0) throw soci::soci_error("Cannot bind (by name) to " + name_);
    statement_.boundByName_ = true;
}

std::size_t sqlite3_vector_use_type_backend::size() {
    return withVector(data_, type_, "Use vector element used with non-supported type.", [](auto& v) { return v.size(); });
}

void sqlite3_vector_use_type_backend::pre_use(const soci::indicator* ind) {
    const std::size_t n = size();
    auto& useData = statement_.useData_;
    // One row of useData_ is one execution: two vectors of three elements make three rows of two
    // cells. The vectors of a statement must be equally long, as each one resizes useData_ to its
    // own length.
    useData.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        sqlite3_row& row = useData[i];
        if (row.size() < static_cast<std::size_t>(position_)) row.resize(static_cast<std::size_t>(position_));
        sqlite3_column& cell = row[static_cast<std::size_t>(position_ - 1)];
        cell.int32 = 0;
        cell.int64 = 0;
        cell.real = 0;
        cell.type = type_;
        cell.blobBuf = nullptr;
        cell.blobSize = 0;
        if (ind && ind[i] == soci::i_null) {
            cell.isNull = true;
            cell.data.clear();
            continue;
        }
        if (type_ > x_stdtm) throw soci::soci_error("Use vector element used with non-supported type.");
        // This buffer ends with the iteration, so the text is copied into the cell, which lasts
        // until the statement has run.
        std::vector<char> buf = withVector(data_, type_, "Use vector element used with non-supported type.",
                                           [&](auto& v) { return formatUse(&v[i], type_, cell, ""); });
        cell.isNull = false;
        cell.data.assign(buf.data(), type_ == x_stdstring ? buf.size() - 1 : strlen(buf.data()));
    }
}

// ---- blob and rowid ----

std::size_t sqlite3_blob_backend::read(std::size_t offset, char* buf, std::size_t toRead) {
    // Also keeps the subtraction below from wrapping round, as both sizes are unsigned.
    if (offset >= data_.size()) return 0;
    const std::size_t count = std::min(toRead, data_.size() - offset);
    std::memcpy(buf, data_.data() + offset, count);
    return count;
}

std::size_t sqlite3_blob_backend::write(std::size_t offset, const char* buf, std::size_t toWrite) {
    // A write inside the blob keeps what lies behind it, and one beyond the end fills the gap with
    // zeros: two bytes at offset 5 of a three-byte blob give seven bytes, the fourth and fifth
    // zero. The result is the new total length, not the count written.
    const std::size_t newLength = std::max(data_.size(), offset + toWrite);
    std::vector<char> grown(newLength, '\0');
    std::copy(data_.begin(), data_.end(), grown.begin());
    // With nothing to write, buf may be null, which memcpy does not allow.
    if (toWrite) std::memcpy(grown.data() + offset, buf, toWrite);
    data_.swap(grown);
    return data_.size();
}

std::size_t sqlite3_blob_backend::append(const char* buf, std::size_t toWrite) {
    data_.insert(data_.end(), buf, buf + toWrite);
    return data_.size();
}

// A length above the present one extends the blob with zeros.
void sqlite3_blob_backend::trim(std::size_t newLen) { data_.resize(newLen); }

std::size_t sqlite3_blob_backend::set_data(const char* buf, std::size_t toWrite) {
    // Emptied first, because write() would keep the tail of a longer old value.
    data_.clear();
    return write(0, buf, toWrite);
}

}  // namespace vornsoci

}  // namespace vorn::server
