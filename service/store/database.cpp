/*
 * Converts database values on reading, wraps work in a transaction and shares a limited set of
 * connections between threads. A caller gets a Lease from acquire or try_acquire; its destructor
 * hands the connection back through release, which wakes a waiter. One mutex guards the pool's
 * counts and idle list, and is let go while a connection is opened or closed. A background thread
 * closes those left idle too long. Leases must be gone before the pool is.
 */
#include "store/database.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vomlar::store {

// NULL reads as 0, a double loses its fraction (2.9 gives 2) and a text is parsed, which throws
// when it doesn't start with a number. An index past the end throws too.
std::int64_t Row::integer(size_t i) const
{
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<std::int64_t>(&v))
        return *p;
    if (auto p = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<std::string>(&v))
        return std::stoll(*p);
    return 0;
}

double Row::real(size_t i) const
{
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<double>(&v))
        return *p;
    if (auto p = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*p);
    if (auto p = std::get_if<std::string>(&v))
        return std::stod(*p);
    return 0;
}

std::string Row::text(size_t i) const
{
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<std::string>(&v))
        return *p;
    if (auto p = std::get_if<std::int64_t>(&v))
        return std::to_string(*p);
    if (auto p = std::get_if<double>(&v))
        return std::to_string(*p);
    return {};
}

// Keeps NULL apart from an empty text; text() gives an empty one for both.
std::optional<std::string> Row::optional_text(size_t i) const
{
    if (is_null(i))
        return std::nullopt;
    return text(i);
}

void in_transaction(Connection& connection, const std::function<void()>& work)
{
    // Outside the try: if begin fails there is no transaction to roll back. A failing commit does
    // get the rollback.
    connection.begin();
    try {
        work();
        connection.commit();
    } catch (...) {
        // An error from the rollback is dropped, so that the caller gets the first one.
        try {
            connection.rollback();
        } catch (...) {
        }
        throw;
    }
}

struct ConnectionPool::State {
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };
    ConnectionFactory factory;
    size_t size;
    std::chrono::seconds idle_close;
    // Idle ones, leased ones and slots reserved for one being opened; stays at or below `size`.
    size_t open = 0;
    size_t waiting = 0;
    std::deque<Idle> idle; // the most recently used at the back
    mutable std::mutex mutex;
    std::condition_variable available;
    // Separate from `available`, whose notify_one could otherwise wake the closer thread and leave
    // a request asleep.
    std::condition_variable stopping;
    bool stopped = false;
    std::thread closer;
};

ConnectionPool::ConnectionPool(ConnectionFactory factory, size_t size, std::chrono::seconds idle_close)
    : m_state(std::make_unique<State>())
{
    m_state->factory = std::move(factory);
    m_state->size = size == 0 ? 1 : size;
    m_state->idle_close = idle_close;
    if (idle_close.count() > 0)
        m_state->closer = std::thread([this] { close_idle_ones(); });
}

ConnectionPool::~ConnectionPool()
{
    {
        // Set under the lock, so that the closer can't miss it between testing the flag and going
        // to sleep.
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    m_state->stopping.notify_all();
    if (m_state->closer.joinable())
        m_state->closer.join();
}

void ConnectionPool::close_idle_ones()
{
    std::unique_lock lock(m_state->mutex);
    // The division is in whole seconds: 60 gives a look every 15 seconds, while 3 gives 0 and the
    // 200 ms floor applies.
    const auto period = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(200), m_state->idle_close / 4);
    while (!m_state->stopping.wait_for(lock, period, [&] { return m_state->stopped; })) {
        // The front ones have waited longest; closing happens outside the lock.
        std::vector<std::unique_ptr<Connection>> expired;
        const auto now = std::chrono::steady_clock::now();
        while (!m_state->idle.empty() && now - m_state->idle.front().since >= m_state->idle_close) {
            expired.push_back(std::move(m_state->idle.front().connection));
            m_state->idle.pop_front();
            --m_state->open;
        }
        if (expired.empty())
            continue;
        m_state->available.notify_all();
        lock.unlock();
        expired.clear();
        lock.lock();
    }
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    std::unique_lock lock(m_state->mutex);
    ++m_state->waiting;
    m_state->available.wait(lock, [&] { return !m_state->idle.empty() || m_state->open < m_state->size; });
    --m_state->waiting;
    return open_one(lock);
}

// `wait` limits only the time spent waiting for a slot; opening a new connection after that can
// take longer.
std::optional<ConnectionPool::Lease> ConnectionPool::try_acquire(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_state->mutex);
    ++m_state->waiting;
    bool ready = m_state->available.wait_for(
        lock, wait, [&] { return !m_state->idle.empty() || m_state->open < m_state->size; });
    --m_state->waiting;
    if (!ready)
        return std::nullopt;
    return open_one(lock);
}

// Needs the lock held and an idle connection or a free slot, which both callers wait for. Taking
// from the back lets the front ones age out.
ConnectionPool::Lease ConnectionPool::open_one(std::unique_lock<std::mutex>& lock)
{
    if (!m_state->idle.empty()) {
        auto connection = std::move(m_state->idle.back().connection);
        m_state->idle.pop_back();
        return Lease(*this, std::move(connection));
    }
    // Counted before unlocking: with size 4 and 3 open this makes 4, so no other thread claims the
    // slot while the factory runs. A failure gives it back.
    ++m_state->open;
    lock.unlock();
    try {
        return Lease(*this, m_state->factory());
    } catch (...) {
        std::lock_guard relock(m_state->mutex);
        --m_state->open;
        m_state->available.notify_one();
        throw;
    }
}

PoolStats ConnectionPool::stats() const
{
    std::lock_guard lock(m_state->mutex);
    return { m_state->size, m_state->open, m_state->open - m_state->idle.size(), m_state->waiting };
}

void ConnectionPool::release(std::unique_ptr<Connection> connection, bool discard)
{
    std::lock_guard lock(m_state->mutex);
    if (discard || !connection)
        --m_state->open;
    else
        m_state->idle.push_back({ std::move(connection), std::chrono::steady_clock::now() });
    m_state->available.notify_one();
}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection))
{
}

ConnectionPool::Lease::~Lease()
{
    // A default move leaves `m_pool` set but empties `m_connection`, so a moved-from lease gives
    // nothing back.
    if (m_pool && m_connection)
        m_pool->release(std::move(m_connection), m_discard);
}

} // namespace vomlar::store
