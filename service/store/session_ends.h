#pragma once
// The sessions ended before their expiry, as every instance must know them: the database owns
// them (table ended_sessions); each instance keeps them in memory, so that checking a session
// costs a hash lookup, and reads new ones every 250 ms while sessions are being checked, so that
// a sign-out on any instance is heard by all within a second. A quiet instance stops reading
// (its database connections can close); the first check that may wait reads before it decides.

#include "store/store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vomlar::store {

class SessionEnds {
public:
    static constexpr std::chrono::milliseconds kReadEvery { 250 };
    // A check that may wait reads first when the last read began longer ago than this.
    static constexpr std::chrono::milliseconds kStaleAfter { 500 };
    // Reading goes on this long after the last check.
    static constexpr std::chrono::seconds kReadWhileUsedFor { 5 };

    explicit SessionEnds(Store& store);
    ~SessionEnds();

    // Called for each end learned (from this instance or read from the database), on the
    // thread that learned it. Set before start().
    void on_end(std::function<void(const SessionEnd&)> heard) { m_heard = std::move(heard); }
    // Loads every end still in force, then keeps reading new ones until stop().
    void start();
    void stop();

    // From memory only, for the event loops; current() says whether that is recent enough.
    bool ended(const std::string& address, const std::string& token_id, std::int64_t issued_at) const;
    bool current() const;
    // For threads that may wait on the database: reads new ends first when memory is stale.
    bool ended_now(const std::string& address, const std::string& token_id, std::int64_t issued_at);
    // Records the end in the database (which throws DatabaseError when it cannot), then here.
    void end(const SessionEnd& end, std::int64_t now);

private:
    void learn(const std::vector<SessionEnd>& ends, std::int64_t now);
    // Reads what was recorded since the last read, unless a read began after `asked_at`.
    void read_new(std::int64_t asked_at);
    void keep_reading();

    Store& m_store;
    std::function<void(const SessionEnd&)> m_heard;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_tokens; // token id -> until
    struct PlayerEnd {
        std::int64_t before = 0, until = 0;
    };
    std::unordered_map<std::string, PlayerEnd> m_players;
    std::int64_t m_last_row = 0;
    std::int64_t m_next_sweep = 0;
    bool m_stopping = false;
    std::mutex m_reading; // one read at a time
    std::atomic<std::int64_t> m_last_read_began { 0 }; // steady clock, ms
    mutable std::atomic<std::int64_t> m_last_used { 0 }; // steady clock, ms
    std::condition_variable m_wake;
    std::thread m_reader;
};

} // namespace vomlar::store
