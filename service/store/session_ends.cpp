/*
 * Keeps the recorded session ends in memory, so that ended answers from two maps without a query.
 * start loads them page by page and then launches a thread that polls for new rows, while end
 * writes to the store and learns its own row at once. Each path goes through learn, which updates
 * the maps under m_mutex and then reports what was new to m_heard. m_reading lets one read_new run
 * at a time and is taken before m_mutex.
 */
#include "store/session_ends.h"

#include "log.h"

#include <algorithm>
#include <limits>

namespace vomlar::store {
namespace {

constexpr int kPage = 10000;
// A row may commit after a later row was read (PostgreSQL hands out ids before commit), so
// rows recorded this recently are read again, whatever their id.
constexpr std::int64_t kLateCommitMs = 10000;
constexpr std::int64_t kSweepEveryMs = 60000;

std::int64_t wall_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

SessionEnds::SessionEnds(Store& store)
    : m_store(store)
{
}

SessionEnds::~SessionEnds() { stop(); }

void SessionEnds::start()
{
    m_last_read_began = steady_ms();
    const auto now = wall_ms();
    for (;;) {
        // learn moves m_last_row forward, so each round continues after the previous page, and a
        // short page is the last: 25000 rows come as 10000, 10000 and 5000.
        auto page = m_store.session_ends(m_last_row, std::numeric_limits<std::int64_t>::max(), now, kPage);
        learn(page, now);
        if (page.size() < static_cast<size_t>(kPage))
            break;
    }
    m_reader = std::thread([this] { keep_reading(); });
}

void SessionEnds::stop()
{
    {
        // Set under the mutex, so the reader cannot test the flag, miss the change and then sleep
        // through the notify.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

bool SessionEnds::current() const { return steady_ms() - m_last_read_began < kStaleAfter.count(); }

bool SessionEnds::ended_now(const std::string& address, const std::string& token_id, std::int64_t issued_at)
{
    // When the reader has fallen behind, the calling thread reads for itself; passing the present
    // moment accepts only a read begun from now on.
    if (!current()) {
        try {
            read_new(steady_ms());
        } catch (const std::exception&) {
            // The reader logs it; meanwhile what is known here still refuses.
        }
    }
    return ended(address, token_id, issued_at);
}

bool SessionEnds::ended(const std::string& address, const std::string& token_id, std::int64_t issued_at) const
{
    // Marks the instance as in use, which keeps keep_reading polling.
    m_last_used = steady_ms();
    std::lock_guard lock(m_mutex);
    if (m_tokens.count(token_id))
        return true;
    auto found = m_players.find(address);
    // The bound is strict: with before at 1000, a token issued at 999 is refused and one issued at
    // 1000 is not.
    return found != m_players.end() && issued_at < found->second.before;
}

void SessionEnds::end(const SessionEnd& end, std::int64_t now)
{
    m_store.end_session(end, now);
    learn({ end }, now);
}

void SessionEnds::learn(const std::vector<SessionEnd>& ends, std::int64_t now)
{
    std::vector<const SessionEnd*> news;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& end : ends) {
            m_last_row = std::max(m_last_row, end.row);
            if (end.expires_at <= now)
                continue;
            if (!end.token_id.empty()) {
                // A row that is read twice fails to emplace and is announced only once.
                if (m_tokens.emplace(end.token_id, end.expires_at).second)
                    news.push_back(&end);
                continue;
            }
            auto& player = m_players[end.address];
            if (end.ended_before > player.before) {
                player.before = end.ended_before;
                news.push_back(&end);
            }
            player.until = std::max(player.until, end.expires_at);
        }
        if (now >= m_next_sweep) {
            m_next_sweep = now + kSweepEveryMs;
            std::erase_if(m_tokens, [now](const auto& entry) { return entry.second <= now; });
            std::erase_if(m_players, [now](const auto& entry) { return entry.second.until <= now; });
        }
    }
    // Runs after the mutex is released, so the callback may call ended without deadlock.
    if (m_heard)
        for (const auto* end : news)
            m_heard(*end);
}

void SessionEnds::read_new(std::int64_t asked_at)
{
    std::lock_guard reading(m_reading);
    // A thread that waited for another's read returns here if that read began late enough for it.
    if (m_last_read_began >= asked_at)
        return;
    const auto began = steady_ms();
    const auto now = wall_ms();
    std::int64_t after;
    {
        std::lock_guard lock(m_mutex);
        after = m_last_row;
    }
    learn(m_store.session_ends(after, now - kLateCommitMs, now, kPage), now);
    // Counted from the start of the read, since rows committed during the query may be absent from
    // its answer. A read that throws leaves the old time in place.
    m_last_read_began = began;
}

void SessionEnds::keep_reading()
{
    bool failing = false;
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, kReadEvery, [this] { return m_stopping; })) {
        // A quiet instance reads nothing, so its database connections can close.
        if (steady_ms() - m_last_used >= std::chrono::milliseconds(kReadWhileUsedFor).count())
            continue;
        // read_new and learn lock m_mutex themselves, and ended should not wait for a query.
        lock.unlock();
        try {
            // Skips the query if ended_now already began a read within the last half period.
            read_new(steady_ms() - kReadEvery.count() / 2);
            if (failing)
                log_event("info", "reading ended sessions again");
            failing = false;
        } catch (const std::exception& e) {
            // Ends recorded meanwhile are read once the database answers again.
            if (!failing)
                log_event("warning", "cannot read ended sessions", { { "detail", e.what() } });
            failing = true;
        }
        lock.lock();
    }
}

} // namespace vomlar::store
