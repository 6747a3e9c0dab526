#include "store/database.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vomlar::store {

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

std::optional<std::string> Row::optional_text(size_t i) const
{
    if (is_null(i))
        return std::nullopt;
    return text(i);
}

void in_transaction(Connection& connection, const std::function<void()>& work)
{
    connection.begin();
    try {
        work();
        connection.commit();
    } catch (...) {
        try {
            connection.rollback();
        } catch (...) {
        }
        throw;
    }
}

struct ConnectionPool::State {
    ConnectionFactory factory;
    size_t size;
    size_t open = 0;
    std::deque<std::unique_ptr<Connection>> idle;
    std::mutex mutex;
    std::condition_variable available;
};

ConnectionPool::ConnectionPool(ConnectionFactory factory, size_t size)
    : m_state(std::make_unique<State>())
{
    m_state->factory = std::move(factory);
    m_state->size = size == 0 ? 1 : size;
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::acquire()
{
    std::unique_lock lock(m_state->mutex);
    m_state->available.wait(lock, [&] { return !m_state->idle.empty() || m_state->open < m_state->size; });
    if (!m_state->idle.empty()) {
        auto connection = std::move(m_state->idle.back());
        m_state->idle.pop_back();
        return Lease(*this, std::move(connection));
    }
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

void ConnectionPool::release(std::unique_ptr<Connection> connection, bool discard)
{
    std::lock_guard lock(m_state->mutex);
    if (discard || !connection)
        --m_state->open;
    else
        m_state->idle.push_back(std::move(connection));
    m_state->available.notify_one();
}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
    : m_pool(&pool)
    , m_connection(std::move(connection))
{
}

ConnectionPool::Lease::~Lease()
{
    if (m_pool && m_connection)
        m_pool->release(std::move(m_connection), m_discard);
}

} // namespace vomlar::store
