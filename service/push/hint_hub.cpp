/*
 * Keeps each player's open streams in a map behind one mutex and passes hints on to them. Sinks
 * are gathered under the lock and called after it is released, with shared pointers keeping them
 * alive in between. Closing takes two steps: the entry is marked and its sink told to close, and
 * the entry leaves the map when unsubscribe is called for it. A committed write's hints go
 * straight to the local streams on SQLite, and out as NOTIFY payloads on PostgreSQL.
 */
#include "push/hint_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vomlar::push {

HintHub::HintHub(store::Dialect dialect)
    : m_dialect(dialect)
{
}

size_t HintHub::subscribe(
    const std::string& address, std::shared_ptr<HintSink> sink, StreamSession session, size_t most_per_player)
{
    // Closed only after the lock is gone: a sink that unsubscribed from inside close() would
    // otherwise lock m_mutex twice on one thread.
    std::vector<std::shared_ptr<HintSink>> closing;
    {
        std::lock_guard lock(m_mutex);
        auto& subscriptions = m_sinks[address];
        subscriptions.push_back({ std::move(sink), std::move(session), false });
        // Streams already told to close stay listed until they unsubscribe, so they are left out
        // of the count. With a limit of 2, A closing, B and C open and D just added, open is 3: A
        // is skipped, B is closed, and the answer is 1.
        size_t open
            = std::count_if(subscriptions.begin(), subscriptions.end(), [](const auto& s) { return !s.closing; });
        for (auto& s : subscriptions) {
            // Even a limit of 0 leaves one stream open, and as the list runs oldest first, that is
            // the one just added.
            if (open <= std::max<size_t>(1, most_per_player))
                break;
            if (s.closing)
                continue;
            s.closing = true;
            closing.push_back(s.sink);
            --open;
        }
    }
    for (const auto& sink : closing)
        sink->close();
    return closing.size();
}

size_t HintHub::close_ended(const std::string& address, const std::string& token_id, std::int64_t ended_before)
{
    std::vector<std::shared_ptr<HintSink>> closing;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sinks.find(address);
        if (found == m_sinks.end())
            return 0;
        for (auto& s : found->second) {
            // The time test is strict: with ended_before at 1000, a token issued at 999 is ended
            // and one issued at 1000 stays.
            const bool ended = token_id.empty() ? s.session.issued_at < ended_before : s.session.token_id == token_id;
            if (ended && !s.closing) {
                s.closing = true;
                closing.push_back(s.sink);
            }
        }
    }
    for (const auto& sink : closing)
        sink->close();
    return closing.size();
}

void HintHub::unsubscribe(const std::string& address, const HintSink* sink)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sinks.find(address);
    if (found == m_sinks.end())
        return;
    auto& sinks = found->second;
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(), [sink](const auto& s) { return s.sink.get() == sink; }),
        sinks.end());
    // Drops the player's entry with the last stream, so the map does not grow with everyone who
    // ever connected.
    if (sinks.empty())
        m_sinks.erase(found);
}

void HintHub::committed(store::Connection& connection, const Hints& hints)
{
    // A full pass before any delivery, so kept board answers are dropped before a page hears a
    // hint and asks again.
    for (const auto& hint : hints)
        if (auto game = changed_board(hint); game && m_on_boards)
            m_on_boards(*game);
    if (m_dialect == store::Dialect::Sqlite) {
        // Boards hints have no recipient, and the callback above has already dealt with them.
        for (const auto& hint : hints)
            if (!hint.to.empty())
                deliver_here(hint.to, hint.body);
        return;
    }
    // Each in its own statement after the write's commit, not inside the write's transaction:
    // PostgreSQL serialises the commits of all transactions that notify (one lock for the whole
    // server, held through the commit's WAL flush), so a notifying write could no longer share
    // a flush with others. A transaction that only notifies changes no data, so its commit
    // does not wait for a flush. Sent through the pool like any statement; only listening
    // needs a connection of its own.
    for (const auto& hint : hints)
        connection.query("SELECT pg_notify($1, $2)", { std::string(kHintChannel), payload(hint) });
}

void HintHub::deliver_here(const std::string& address, const std::string& hint)
{
    std::vector<std::shared_ptr<HintSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sinks.find(address);
        if (found == m_sinks.end())
            return;
        for (const auto& s : found->second)
            sinks.push_back(s.sink);
    }
    for (const auto& sink : sinks)
        sink->deliver(hint);
}

void HintHub::deliver_to_all_here(const std::string& hint)
{
    std::vector<std::shared_ptr<HintSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [address, some] : m_sinks)
            for (const auto& s : some)
                sinks.push_back(s.sink);
    }
    for (const auto& sink : sinks)
        sink->deliver(hint);
}

std::string HintHub::payload(const Hint& hint)
{
    // The body is parsed so that it nests as an object, not as a quoted string: an empty `to` with
    // {"kind":"boards"} gives {"hint":{"kind":"boards"},"to":""}. A body that is not JSON throws
    // here.
    return nlohmann::json { { "to", hint.to }, { "hint", nlohmann::json::parse(hint.body) } }.dump();
}

bool HintHub::read_payload(const std::string& payload, Hint& hint)
{
    auto value = nlohmann::json::parse(payload, nullptr, false);
    // Everything is checked before `hint` is touched, so a refused payload leaves it as it was. An
    // empty `to` passes, as boards hints need.
    if (!value.is_object() || !value.contains("to") || !value["to"].is_string() || !value.contains("hint")
        || !value["hint"].is_object())
        return false;
    hint.to = value["to"].get<std::string>();
    hint.body = value["hint"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return true;
}

} // namespace vomlar::push
