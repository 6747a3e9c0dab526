#pragma once

#include "games.h"
#include "http/message.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vomlar::http {

// Boards are read far more often than they change: a board answer is reused for a moment by
// the event loop itself, per board and per session (the answer ranks the player), and dropped
// at once when a write that can change that board commits here (a result on it, or any name,
// which every board may show). Other instances' writes show within the moment. Where the
// instance hears of each of them as it commits (PostgreSQL's notifications), or makes them all
// itself (the only process on its SQLite file), it drops its answers when it hears of one, and
// the moment becomes a longer bound, never longer than the market's cache: the bound only covers
// what no write announces, a name its wallet no longer holds, which the market's answers show no
// sooner. Friends, presence and messages never drop them. An answer still asked for late in its
// moment is computed again in the background while the old one is served, so a board read
// steadily never waits for the database, and no answer is older than the moment.
class BoardAnswers {
public:
    static bool cacheable(const Request& request) { return request.method == "GET" && request.path == "/api/scores"; }
    static std::string key(const Request& request)
    {
        return request.target + '\n' + request.get_header_value("Authorization");
    }
    // The board a request reads, as an index of kBoards; kBoards.size() for none of them.
    static size_t board_of(const Request& request) { return board_index(request.get_param_value("game")); }

    // Moves on whenever an answer of that board may have changed.
    std::uint64_t epoch(size_t board) const { return m_every_board.load() + m_board.at(board).load(); }
    // The board of `game`, or every board for "" (a name) or a game without one.
    void invalidate(const std::string& game)
    {
        const size_t board = board_index(game);
        if (game.empty() || board == kBoards.size())
            ++m_every_board;
        else
            ++m_board[board];
    }

    // Answers not heard to be changed are kept for this moment.
    static constexpr std::chrono::milliseconds kFreshFor { 250 };
    // The longest moment while every other instance's board writes are heard.
    static constexpr std::chrono::milliseconds kHeardFreshFor { 10000 };

    // `refresh` is set for the one caller that should compute the answer again.
    std::optional<Response> find(
        const std::string& key, size_t board, std::chrono::milliseconds fresh_for, bool& refresh)
    {
        refresh = false;
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(key);
        if (found == m_entries.end() || found->second.epoch != epoch(board))
            return std::nullopt;
        Entry& entry = found->second;
        const auto age = std::chrono::steady_clock::now() - entry.at;
        if (age > fresh_for)
            return std::nullopt;
        if (age >= fresh_for - kRefreshAhead && !entry.refreshing)
            refresh = entry.refreshing = true;
        return entry.response;
    }

    void keep(const std::string& key, const Response& response, std::uint64_t epoch)
    {
        if (response.status != 200)
            return;
        std::lock_guard lock(m_mutex);
        // An answer computed before a write never replaces one computed after it.
        auto found = m_entries.find(key);
        if (found != m_entries.end() && found->second.epoch > epoch)
            return;
        if (m_entries.size() >= kMostEntries)
            m_entries.clear();
        m_entries[key] = Entry { response, std::chrono::steady_clock::now(), epoch };
    }

private:
    static constexpr std::chrono::milliseconds kRefreshAhead { 100 };
    static constexpr size_t kMostEntries = 20000;
    struct Entry {
        Response response;
        std::chrono::steady_clock::time_point at;
        std::uint64_t epoch;
        bool refreshing = false;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    static size_t board_index(std::string_view game)
    {
        for (size_t i = 0; i < kBoards.size(); ++i)
            if (kBoards[i].game == game)
                return i;
        return kBoards.size();
    }
    std::atomic<std::uint64_t> m_every_board { 0 };
    // One more than there are boards: requests that name none (answered with an error, never kept).
    std::array<std::atomic<std::uint64_t>, kBoards.size() + 1> m_board {};
};

} // namespace vomlar::http
