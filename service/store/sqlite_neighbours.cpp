#include "store/sqlite_neighbours.h"

#include "log.h"

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace vomlar::store {
namespace {

constexpr std::int64_t kRecheckMs = 100;

flock first_byte(short type)
{
    flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SqliteNeighbours::SqliteNeighbours(const std::string& database_path)
{
    // Not the database file itself: SQLite takes POSIX locks on it, and closing any descriptor
    // of a file drops all of a process's POSIX locks on that file.
    const std::string path = database_path + ".instances";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock shared = first_byte(F_RDLCK);
    if (m_fd < 0 || ::fcntl(m_fd, F_SETLK, &shared) != 0) {
        log_event("warning", "cannot tell whether another process serves from this database",
            { { "file", path } });
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
}

SqliteNeighbours::~SqliteNeighbours()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SqliteNeighbours::alone()
{
    if (m_fd < 0)
        return false;
    const auto now = steady_ms();
    auto checked = m_checked_at_ms.load();
    if (checked >= 0 && now - checked < kRecheckMs)
        return m_alone.load();
    // One caller looks again; the others answer from the last look meanwhile.
    if (!m_checked_at_ms.compare_exchange_strong(checked, now))
        return m_alone.load();
    flock probe = first_byte(F_WRLCK);
    const bool alone = ::fcntl(m_fd, F_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    m_alone = alone;
    return alone;
}

} // namespace vomlar::store
