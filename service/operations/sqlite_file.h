#pragma once
// A SQLite database file as the operator's commands see it: opened on its own, outside the
// service's pool, with the few questions they ask of it.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vomlar::operations {

enum class OpenMode { ReadOnly, ReadWrite, Create };

class SqliteFile {
public:
    SqliteFile(const std::string& path, OpenMode mode);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    sqlite3* handle() const { return m_db; }
    const std::string& path() const { return m_path; }
    void execute(const std::string& sql);
    // The first column of the first row, as text; nothing when there is no row or it is NULL.
    std::optional<std::string> single_text(const std::string& sql);
    // Tables that hold the service's data: every table but SQLite's own and the migration log.
    std::vector<std::string> data_tables();
    // The highest migration applied; nothing when the file has no migration log at all.
    std::optional<std::int64_t> schema_version();
    std::int64_t row_count(const std::string& table);
    // "ok", or what SQLite found wrong.
    std::string integrity();

private:
    [[noreturn]] void fail(const std::string& what);

    std::string m_path;
    sqlite3* m_db = nullptr;
};

// A table or column name as an SQL identifier, whatever it holds.
std::string quoted_identifier(const std::string& name);

struct TableCount {
    std::string table;
    std::int64_t rows;
};
std::vector<TableCount> count_rows(SqliteFile& file);

// Whether a vomlar-service process serves from this database file now (each holds a shared
// lock beside it for its whole life).
bool service_running_on(const std::string& database_path);

} // namespace vomlar::operations
