/*
 * Runs SQL on one SQLite handle and returns rows as Value lists, behind the Connection that
 * open_sqlite() hands out. query() and execute() get a cached, bound statement from prepare(),
 * then hold the result of write_lock() while they step it. begin() takes the same per-path mutex
 * for a whole transaction and finish() gives it back, so statements in between must not lock it
 * again. The handle is opened without SQLite's own mutexes, so only one thread at a time may use a
 * connection.
 */
#include "store/database.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vomlar::store {
namespace {

// SQLite takes one writer at a time and makes the others poll with growing sleeps (up to
// 100 ms). Queuing this process's writers on a mutex instead keeps write latency short.
std::shared_ptr<std::mutex> writer_lock_for(const std::string& path)
{
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    // Guards the map only, not the databases. The key is the path as spelled, and entries stay for
    // the life of the process.
    std::lock_guard lock(guard);
    auto& slot = locks[path];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string& path)
        : m_writer_lock(writer_lock_for(path))
    {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            // A failed open can still leave a handle, which holds the message. Copy that before
            // closing; the destructor does not run when the constructor throws.
            std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw DatabaseError("Cannot open SQLite database: " + message);
        }
        // Writers queue behind each other instead of failing at once.
        sqlite3_busy_timeout(m_db, 10000);
        // WAL lets readers run beside the one writer. synchronous=NORMAL keeps every
        // committed transaction through a crash of this process (the WAL is in the OS
        // cache); only a power cut can lose the last commits.
        execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA mmap_size=268435456;");
    }

    ~SqliteConnection() override
    {
        // sqlite3_close() refuses to close a handle that still has unfinalized statements.
        for (auto& [sql, stmt] : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    Rows query(const std::string& sql, const std::vector<Value>& params) override
    {
        sqlite3_stmt* stmt = prepare(sql, params);
        // A query may write too, for example INSERT ... RETURNING. The lock lasts until the rows
        // are read and the statement is reset.
        auto writing = write_lock(stmt);
        Rows rows;
        int columns = sqlite3_column_count(stmt);
        while (true) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                // The statement stays in the cache, so it must be reset even on failure; the reset
                // keeps the step's error for fail() to report.
                sqlite3_reset(stmt);
                fail("query");
            }
            std::vector<Value> values;
            values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    values.emplace_back(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_NULL:
                    values.emplace_back(Null {});
                    break;
                default: {
                    // Text and blobs both end here. Ask for the text first, since that may convert
                    // the value, and the byte count then fits the converted form.
                    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    values.emplace_back(std::string(text ? text : "", sqlite3_column_bytes(stmt, c)));
                }
                }
            }
            rows.emplace_back(std::move(values));
        }
        sqlite3_reset(stmt);
        return rows;
    }

    std::int64_t execute(const std::string& sql, const std::vector<Value>& params) override
    {
        sqlite3_stmt* stmt = prepare(sql, params);
        auto writing = write_lock(stmt);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) { }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            fail("statement");
        // Read while the writer lock is still held. An INSERT that meets ON CONFLICT DO NOTHING
        // gives 0, which is how add_result() recognises a repeated result.
        return sqlite3_changes(m_db);
    }

    void execute_script(const std::string& sql) override
    {
        // Takes no writer lock: begin() and finish() call this while holding the mutex, which is
        // not recursive.
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw DatabaseError("SQLite: " + message);
        }
    }

    // IMMEDIATE takes the write lock up front, so two read-then-write transactions
    // never deadlock on the upgrade.
    void begin() override
    {
        m_transaction = std::unique_lock(*m_writer_lock);
        try {
            execute_script("BEGIN IMMEDIATE");
        } catch (...) {
            // No transaction was opened, so no commit or rollback will follow to release the
            // mutex.
            m_transaction = {};
            throw;
        }
    }
    void commit() override { finish("COMMIT"); }
    void rollback() override { finish("ROLLBACK"); }
    Dialect dialect() const override { return Dialect::Sqlite; }

private:
    void finish(const char* statement)
    {
        // Moved to a local so the mutex is released after the statement has run, and also when it
        // throws.
        std::unique_lock held = std::move(m_transaction);
        execute_script(statement);
    }

    // Statements that write take the writer lock unless the open transaction holds it.
    std::unique_lock<std::mutex> write_lock(sqlite3_stmt* stmt)
    {
        if (m_transaction.owns_lock() || sqlite3_stmt_readonly(stmt))
            return {};
        return std::unique_lock(*m_writer_lock);
    }

    sqlite3_stmt* prepare(const std::string& sql, const std::vector<Value>& params)
    {
        sqlite3_stmt* stmt;
        auto found = m_statements.find(sql);
        if (found != m_statements.end()) {
            stmt = found->second;
            // Bindings survive a reset; without this, a parameter not supplied now would keep the
            // previous call's value instead of NULL.
            sqlite3_clear_bindings(stmt);
        } else {
            if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
                fail("prepare");
            // Each distinct SQL text keeps its statement until the connection closes, so changing
            // values belong in params, not in the text.
            m_statements.emplace(sql, stmt);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            // Placeholders are named $1, $2 …; look each up so their order in the text does not matter.
            std::string name = "$" + std::to_string(i + 1);
            // SQLite numbers named placeholders by first appearance: in "a = $2 AND b = $1", $2
            // has index 1, so params[0] is bound at index 2. Index 0 means the text does not use
            // that parameter.
            int index = sqlite3_bind_parameter_index(stmt, name.c_str());
            if (index == 0)
                continue;
            const Value& v = params[i];
            if (std::holds_alternative<Null>(v))
                sqlite3_bind_null(stmt, index);
            else if (auto p = std::get_if<std::int64_t>(&v))
                sqlite3_bind_int64(stmt, index, *p);
            else if (auto p = std::get_if<double>(&v))
                sqlite3_bind_double(stmt, index, *p);
            else {
                const auto& s = std::get<std::string>(v);
                // SQLite copies the bytes, because the binding stays on the cached statement after
                // the caller's string is gone.
                sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            }
        }
        return stmt;
    }

    [[noreturn]] void fail(const char* what)
    {
        throw DatabaseError(std::string("SQLite ") + what + ": " + sqlite3_errmsg(m_db));
    }

    std::shared_ptr<std::mutex> m_writer_lock;
    // Owned from begin() to finish(), and so also the sign of an open transaction. Declared after
    // m_writer_lock so that it unlocks before the mutex can be destroyed.
    std::unique_lock<std::mutex> m_transaction;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

} // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

} // namespace vomlar::store
