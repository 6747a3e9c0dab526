/*
 * Copies the tables of a SQLite file into PostgreSQL and reports the row counts of both sides. The
 * checks on the source come first, then the target schema is migrated, and only then are rows read
 * in pages and written as multi-row inserts, with each table's sequences set right after its rows.
 * Counting waits until all tables are copied, and a difference is thrown from inside the schema
 * lock's callback like any other failure.
 */
#include "operations/move_to_postgres.h"

#include "operations/sqlite_file.h"
#include "store/database.h"
#include "store/migrations.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace vomlar::operations {
namespace {

using store::Connection;
using store::Value;

// PostgreSQL takes at most 65535 parameters in one statement.
constexpr size_t kMostParameters = 60000;
// Rows held in memory at a time; one page may be split over several inserts.
constexpr size_t kRowsPerRead = 5000;

std::vector<std::string> source_columns(Connection& source, const std::string& table)
{
    std::vector<std::string> columns;
    for (const auto& row : source.query("SELECT name FROM pragma_table_info($1) ORDER BY cid", { table }))
        columns.push_back(row.text(0));
    return columns;
}

// The order is left open because callers only look names up in the list or test it for being
// empty. An empty list means the current schema has no such table.
std::vector<std::string> target_columns(Connection& target, const std::string& table)
{
    std::vector<std::string> columns;
    for (const auto& row : target.query("SELECT column_name FROM information_schema.columns "
                                        "WHERE table_schema = current_schema() AND table_name = $1",
             { table }))
        columns.push_back(row.text(0));
    return columns;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + quoted_identifier(name);
    return out;
}

std::int64_t copy_table(Connection& source, Connection& target, const std::string& table)
{
    // This one list builds both the SELECT and the INSERT, so values meet their columns by name
    // even where PostgreSQL orders them differently. A column missing there stops the move instead
    // of losing its data.
    const auto columns = source_columns(source, table);
    const auto present = target_columns(target, table);
    if (present.empty())
        throw std::runtime_error("Table " + table + " is not in the PostgreSQL schema.");
    for (const auto& column : columns)
        if (std::find(present.begin(), present.end(), column) == present.end())
            throw std::runtime_error("Column " + table + "." + column + " is not in the PostgreSQL schema.");

    // Read in rowid order, a page at a time, so a large table is never held whole in memory.
    const std::string read = "SELECT rowid, " + joined(columns) + " FROM " + quoted_identifier(table)
        + " WHERE rowid > $1 ORDER BY rowid LIMIT " + std::to_string(kRowsPerRead);
    // OVERRIDING SYSTEM VALUE lets the copied keys keep their values; without it PostgreSQL
    // refuses explicit values for a GENERATED ALWAYS identity column.
    const std::string insert_head
        = "INSERT INTO " + quoted_identifier(table) + " (" + joined(columns) + ") OVERRIDING SYSTEM VALUE VALUES ";
    // With 20 columns this gives 3000 rows, so a page of 5000 goes out as 3000 and 2000; with 8
    // columns it gives 7500 and the page fits in one insert.
    const size_t rows_per_insert = std::max<size_t>(1, kMostParameters / columns.size());
    std::int64_t copied = 0;
    // SQLite hands out positive rowids, but one may have been set by hand.
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        // A table of 12000 rows is read as 5000, 5000 and 2000, and the empty fourth page ends the
        // loop.
        const auto rows = source.query(read, { after });
        if (rows.empty())
            break;
        for (size_t first = 0; first < rows.size(); first += rows_per_insert) {
            const size_t last = std::min(rows.size(), first + rows_per_insert);
            std::string sql = insert_head;
            std::vector<Value> params;
            params.reserve((last - first) * columns.size());
            for (size_t r = first; r < last; ++r) {
                sql += r == first ? "(" : ", (";
                for (size_t c = 0; c < columns.size(); ++c) {
                    // Column 0 of the page is the rowid used for paging, so the table's own
                    // columns start at 1.
                    params.push_back(rows[r].value(c + 1));
                    // Numbered after the push, so placeholders run on across rows: the second row
                    // of a three-column table gets ($4, $5, $6).
                    sql += (c ? ", $" : "$") + std::to_string(params.size());
                }
                sql += ")";
            }
            copied += target.execute(sql, params);
        }
        after = rows.back().integer(0);
    }
    return copied;
}

// Each sequence behind a column (serial or identity) continues after the largest copied key.
void set_sequences(Connection& target, const std::string& table)
{
    // pg_get_serial_sequence parses its first argument as an identifier and needs the quoted name,
    // while information_schema holds the plain one. It answers null for a column without a
    // sequence.
    for (const auto& row : target.query("SELECT column_name, pg_get_serial_sequence($1, column_name) "
                                        "FROM information_schema.columns WHERE table_schema = current_schema() "
                                        "AND table_name = $2",
             { quoted_identifier(table), table })) {
        if (row.is_null(1))
            continue;
        const auto column = quoted_identifier(row.text(0));
        auto largest = target.query("SELECT MAX(" + column + ") FROM " + quoted_identifier(table));
        // MAX over an empty table is null; its sequence then stays where it is.
        if (largest.at(0).is_null(0))
            continue;
        // The third argument marks the value as already used: after a largest key of 41, a
        // sequence stepping by one hands out 42.
        target.query("SELECT setval($1, $2, true)", { row.text(1), largest.at(0).integer(0) });
    }
}

std::int64_t target_count(Connection& target, const std::string& table)
{
    return target.query("SELECT COUNT(*) FROM " + quoted_identifier(table)).at(0).integer(0);
}

} // namespace

void move_to_postgres(const std::string& sqlite_path, const std::string& postgres_url, std::ostream& report)
{
    if (!std::filesystem::exists(sqlite_path))
        throw std::runtime_error("There is no database at " + sqlite_path + ".");
    if (service_running_on(sqlite_path))
        throw std::runtime_error("A vomlar-service is serving from " + sqlite_path
            + ". Stop it (or move a backup of it) so that no write comes after the copy.");
    std::vector<std::string> tables;
    {
        SqliteFile file(sqlite_path, OpenMode::ReadOnly);
        // A file without a schema version counts as version 0 and is compared like any other.
        const auto version = file.schema_version().value_or(0);
        if (version != store::known_schema_version())
            throw std::runtime_error(sqlite_path + " has schema version " + std::to_string(version)
                + "; this vomlar-service moves version " + std::to_string(store::known_schema_version())
                + ". Start the service of this release on it once (it migrates at start), then move it.");
        tables = file.data_tables();
    }

    auto source = store::open_sqlite(sqlite_path);
    auto target = store::open_postgres(postgres_url, store::Statements::Unnamed);
    // Must come before the copy: it brings in the tables and columns that copy_table looks for.
    store::migrate(*target);

    // One read transaction on the source, so every table is read as of the same moment.
    source->execute_script("BEGIN");
    struct Counted {
        std::string table;
        std::int64_t source_rows, target_rows;
    };
    // Declared outside the try so that the catch block can still report the counts when they
    // differ.
    std::vector<Counted> counted;
    bool all_equal = true;
    try {
        store::with_schema_lock(*target, [&] {
            for (const auto& table : tables) {
                // All tables are checked before the first row is written. One missing from the
                // schema is passed over here, since counting it would fail; copy_table names it in
                // its own error.
                auto present = target_columns(*target, table);
                if (!present.empty() && target_count(*target, table) > 0)
                    throw std::runtime_error("The PostgreSQL database already holds " + table
                        + ". Move only into an empty database (a new one made with CREATE DATABASE).");
            }
            for (const auto& table : tables) {
                copy_table(*source, *target, table);
                set_sequences(*target, table);
            }
            for (const auto& table : tables) {
                const auto from = source->query("SELECT COUNT(*) FROM " + quoted_identifier(table)).at(0).integer(0);
                const auto to = target_count(*target, table);
                counted.push_back({ table, from, to });
                all_equal = all_equal && from == to;
            }
            if (!all_equal)
                throw std::runtime_error("Row counts differ between the two databases; nothing was moved.");
        });
    } catch (...) {
        // Prints nothing if the failure came before counting began.
        for (const auto& c : counted)
            report << "  " << c.table << " sqlite " << c.source_rows << " postgres " << c.target_rows << "\n";
        source->execute_script("ROLLBACK");
        throw;
    }
    source->execute_script("COMMIT");
    report << "moved " << sqlite_path << " to PostgreSQL (schema version " << store::known_schema_version() << ")\n";
    for (const auto& c : counted)
        report << "  " << c.table << " sqlite " << c.source_rows << " postgres " << c.target_rows << "\n";
}

} // namespace vomlar::operations
