#pragma once
// A thin SQL layer shared by the SQLite and PostgreSQL backends, so every query of the
// store is written once. Statements use $1, $2 … placeholders on both engines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vomlar::store {

struct Null { };
using Value = std::variant<Null, std::int64_t, double, std::string>;

class Row {
public:
    explicit Row(std::vector<Value> values)
        : m_values(std::move(values))
    {
    }
    bool is_null(size_t i) const { return std::holds_alternative<Null>(m_values.at(i)); }
    std::int64_t integer(size_t i) const;
    double real(size_t i) const;
    std::string text(size_t i) const;
    std::optional<std::string> optional_text(size_t i) const;
    size_t size() const { return m_values.size(); }
    const Value& value(size_t i) const { return m_values.at(i); }

private:
    std::vector<Value> m_values;
};

using Rows = std::vector<Row>;

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Dialect { Sqlite, Postgres };

// One open connection; not thread-safe, borrowed from a pool for one request.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Rows query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
    // Runs a statement that returns no rows; answers the number of rows changed.
    virtual std::int64_t execute(const std::string& sql, const std::vector<Value>& params = {}) = 0;
    // Runs several plain statements (migrations), no parameters.
    virtual void execute_script(const std::string& sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual Dialect dialect() const = 0;
};

// Runs `work` inside a transaction, rolling back when it throws.
void in_transaction(Connection& connection, const std::function<void()>& work);

using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

// How many connections a pool holds and how many requests wait for one.
struct PoolStats {
    size_t size = 0, open = 0, in_use = 0, waiting = 0;
};

// Up to `size` connections shared by the request threads, opened when needed. A connection
// left idle for `idle_close` is closed, so that quiet instances do not hold server
// connections (or a pooler's slots) for good.
class ConnectionPool {
public:
    ConnectionPool(ConnectionFactory factory, size_t size, std::chrono::seconds idle_close);
    ~ConnectionPool();

    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection);
        Lease(Lease&&) = default;
        ~Lease();
        Connection& operator*() { return *m_connection; }
        Connection* operator->() { return m_connection.get(); }
        // A connection that failed mid-request is dropped rather than returned.
        void discard() { m_discard = true; }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<Connection> m_connection;
        bool m_discard = false;
    };

    Lease acquire();
    // Nothing when no connection frees up within `wait`.
    std::optional<Lease> try_acquire(std::chrono::milliseconds wait);
    PoolStats stats() const;

private:
    Lease open_one(std::unique_lock<std::mutex>& lock);
    void release(std::unique_ptr<Connection> connection, bool discard);
    void close_idle_ones();

    struct State;
    std::unique_ptr<State> m_state;
};

std::unique_ptr<Connection> open_sqlite(const std::string& path);
// Unnamed statements work through any pooler; named ones are planned once per connection but
// need the same server connection for the whole session (direct, or session pooling).
enum class Statements { Unnamed, Named };
std::unique_ptr<Connection> open_postgres(const std::string& url, Statements statements);

} // namespace vomlar::store
