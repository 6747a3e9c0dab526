/*
 * Opens a SQLite file on a connection of its own and puts a few fixed questions to it, turning
 * SQLite's error codes into DatabaseError. The schema version, row counts and integrity check all
 * go through single_text, which runs a statement for one value and hands it back as text to be
 * parsed. The service check at the end stands apart: it leaves the database alone and asks the
 * kernel about a lock on a file beside it.
 */
#include "operations/sqlite_file.h"

#include "store/database.h"

#include <fcntl.h>
#include <unistd.h>

namespace vomlar::operations {

SqliteFile::SqliteFile(const std::string& path, OpenMode mode)
    : m_path(path)
{
    // Create opens an existing file without emptying it, which lets a restore copy over the
    // database in place. ReadWrite on a missing path fails instead of making an empty database.
    int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == OpenMode::Create)
        flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which carries the message and has to be
        // closed; it is null only when there was no memory for it. The text is copied before the
        // close frees it, and the close happens here because a constructor that throws gets no
        // destructor call.
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw store::DatabaseError("Cannot open " + path + ": " + message);
    }
    // A running service may be writing; wait for its commit rather than fail.
    sqlite3_busy_timeout(m_db, 10000);
}

SqliteFile::~SqliteFile() { sqlite3_close(m_db); }

void SqliteFile::fail(const std::string& what)
{
    throw store::DatabaseError(m_path + ": " + what + ": " + sqlite3_errmsg(m_db));
}

void SqliteFile::execute(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw store::DatabaseError(m_path + ": " + message);
    }
}

std::optional<std::string> SqliteFile::single_text(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    // A statement that fails to prepare stays null, so there is nothing to finalize before
    // throwing.
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        fail("cannot read");
    std::optional<std::string> value;
    int rc = sqlite3_step(stmt);
    // The text belongs to the statement, so it is copied before the finalize below.
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail("cannot read");
    return value;
}

std::vector<std::string> SqliteFile::data_tables()
{
    sqlite3_stmt* stmt = nullptr;
    // Compared with substr because `_` is a wildcard in LIKE: 'sqlite_%' would also hide a table
    // called "sqlitexdata".
    const char* sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' "
                      "AND name <> 'schema_migrations' ORDER BY name";
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail("cannot list tables");
    std::vector<std::string> tables;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return tables;
}

std::optional<std::int64_t> SqliteFile::schema_version()
{
    // Asked first, since selecting from a missing table would throw. An existing but empty log
    // gives 0, not nothing.
    if (!single_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'"))
        return std::nullopt;
    return std::stoll(single_text("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").value_or("0"));
}

std::int64_t SqliteFile::row_count(const std::string& table)
{
    return std::stoll(single_text("SELECT COUNT(*) FROM " + quoted_identifier(table)).value_or("0"));
}

std::string SqliteFile::integrity()
{
    // quick_check reads every page and checks its structure without comparing each index
    // with its table row by row, so a large file is checked in seconds.
    return single_text("PRAGMA quick_check").value_or("no answer");
}

std::string quoted_identifier(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<TableCount> count_rows(SqliteFile& file)
{
    std::vector<TableCount> counts;
    for (const auto& table : file.data_tables())
        counts.push_back({ table, file.row_count(table) });
    return counts;
}

bool service_running_on(const std::string& database_path)
{
    const std::string path = database_path + ".instances";
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    flock probe {};
    // A write lock conflicts with shared locks too, where a read lock would not. F_GETLK takes no
    // lock: it sets l_type to F_UNLCK when this one could be placed, and otherwise describes a
    // lock in the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace vomlar::operations
