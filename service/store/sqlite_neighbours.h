#pragma once
// Whether another process serves from the same SQLite file. Every such process holds a shared
// POSIX lock on a file beside the database for its whole life; asking whether an exclusive
// lock could be taken (F_GETLK) reports another process's lock and never this process's own.
// A process alone on its file sees every write that can change a board, its own.

#include <atomic>
#include <cstdint>
#include <string>

namespace vomlar::store {

class SqliteNeighbours {
public:
    explicit SqliteNeighbours(const std::string& database_path);
    ~SqliteNeighbours();
    SqliteNeighbours(const SqliteNeighbours&) = delete;
    SqliteNeighbours& operator=(const SqliteNeighbours&) = delete;

    // No other process holds the file now, as last seen at most 100 ms ago; false when the
    // lock file could not be held. Any thread.
    bool alone();

private:
    int m_fd = -1;
    std::atomic<bool> m_alone { false };
    std::atomic<std::int64_t> m_checked_at_ms { -1 };
};

} // namespace vomlar::store
