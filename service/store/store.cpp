/*
 * Chooses the engine from the database address, prepares the database on a single connection, and
 * only then builds the pool that serves requests. The same factory makes that first connection and
 * the pool's own. answers() borrows from the pool to probe the database.
 */
#include "store/store.h"

#include "store/migrations.h"
#include "store/store_access.h"

namespace vomlar::store {

Store::Store(const std::string& database, size_t pool_size, std::chrono::seconds idle_close, Statements statements)
{
    const bool automatic_pool = pool_size == 0;
    ConnectionFactory factory;
    if (database.rfind("postgres://", 0) == 0 || database.rfind("postgresql://", 0) == 0) {
        m_dialect = Dialect::Postgres;
        factory = [database, statements] { return open_postgres(database, statements); };
    } else {
        m_dialect = Dialect::Sqlite;
        // "sqlite:" is 7 characters, so "sqlite:data.db" gives "data.db"; text without a known
        // prefix is taken whole as a path.
        std::string path = database.rfind("sqlite:", 0) == 0 ? database.substr(7) : database;
        m_sqlite_path = path;
        factory = [path] { return open_sqlite(path); };
    }
    auto first = factory();
    migrate(*first);
    // On SQLite m_best_of_call stays empty, and best_of() then sends its full SQL.
    if (m_dialect == Dialect::Postgres)
        install_board_functions(*first);
    first.reset();
    // SQLite connections are cheap and readers never block each other, so every request
    // thread may hold one; PostgreSQL connections are server processes, so fewer.
    if (automatic_pool)
        pool_size = m_dialect == Dialect::Sqlite ? 64 : 16;
    m_pool = std::make_unique<ConnectionPool>(std::move(factory), pool_size, idle_close);
}

Store::~Store() = default;

bool Store::answers(std::chrono::milliseconds wait)
{
    auto lease = m_pool->try_acquire(wait);
    if (!lease)
        return false;
    try {
        return (*lease)->query("SELECT 1").size() == 1;
    } catch (const DatabaseError&) {
        // Discarded, as in with_connection(), so a broken connection is not lent out again.
        lease->discard();
        return false;
    }
}

} // namespace vomlar::store
