#pragma once
// Everything the service keeps, written once over the SQL layer for both engines.

#include "games.h"
#include "push/hint.h"
#include "store/database.h"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vomlar::store {

struct Identity {
    std::string kind;
    std::string name;
};

struct Presence {
    std::string app, game, room, state, mode, map, code;
    bool joinable = false;
    std::int64_t at = 0;
};

struct Contact {
    std::string address;
    std::optional<std::string> chosen_name;
    std::optional<Presence> presence;
};

struct FriendLists {
    std::vector<Contact> friends, incoming, outgoing;
};

enum class RequestOutcome { Sent, AlreadySent, AlreadyFriends, BecameFriends };
// Who took a friend request back: its sender (cancel) or its recipient (decline).
enum class DroppedBy { Sender, Recipient };

struct Message {
    std::int64_t id;
    std::string from, to, text;
    std::int64_t at;
};

struct Result {
    double score = 0, kills = 0, time = 0, amt = 0, place = 0;
};

struct BoardRow {
    std::int64_t rank;
    std::string address;
    std::optional<std::string> chosen_name;
    Result result;
    std::int64_t games;
};

struct GameTime {
    std::int64_t all = 0, players = 0;
    std::optional<std::int64_t> mine;
};

enum class ClaimStatus { Pending, Claimed, AlreadyClaimed, Expired };
struct Claim {
    ClaimStatus status;
    std::string address, career;
};

struct LastfmLink {
    std::string user, session_key;
};

// A sign-in nonce as the service issued it, with the message to be signed.
struct IssuedNonce {
    std::string nonce, handoff_id, address, message;
    std::int64_t issued_at = 0, expires_at = 0;
    bool used = false;
};

// One sign-out: a single token (`token_id`), or every token of `address` issued before
// `ended_before` (empty token id).
struct SessionEnd {
    std::int64_t row = 0;
    std::string address;
    std::string token_id;
    std::int64_t ended_before = 0;
    std::int64_t expires_at = 0;
};

class Store {
public:
    // `database` is "sqlite:<path>" or a postgres:// / postgresql:// address; a pool size of 0
    // picks one that suits the engine. Connections idle for `idle_close` are closed (0: kept).
    Store(const std::string& database, size_t pool_size, std::chrono::seconds idle_close,
        Statements statements = Statements::Unnamed);
    ~Store();
    Dialect dialect() const { return m_dialect; }
    // The database file on SQLite; empty on PostgreSQL.
    const std::string& sqlite_path() const { return m_sqlite_path; }
    // Writes that change something for a player raise hints there; none without an outlet.
    // Set once, before serving.
    void send_hints_to(push::HintOutlet* outlet) { m_outlet = outlet; }
    PoolStats pool_stats() const { return m_pool->stats(); }
    // Whether the database answers a trivial query; false when no connection is free within `wait`.
    bool answers(std::chrono::milliseconds wait);

    // Takes one request from the bucket `key` shared by every instance: `per_second` refill, at
    // most `burst` saved up. False when the bucket is empty.
    bool take_rate_token(const std::string& key, double per_second, double burst, std::int64_t now);

    // Sign-in hand-off.
    bool record_signature(const std::string& id, const std::string& address, std::int64_t now);
    Claim claim(const std::string& id, std::int64_t now, std::int64_t ttl_ms);
    std::string career_of(const std::string& address);
    void issue_nonce(const IssuedNonce& issued);
    std::optional<IssuedNonce> issued_nonce(const std::string& nonce);
    // Marks the nonce used, unless it was already or has expired at `now`; true when this call did.
    bool use_nonce(const std::string& nonce, std::int64_t now);

    // Ended sessions, kept until `end.expires_at`.
    void end_session(const SessionEnd& end, std::int64_t now);
    // Ends still in force at `now`: those after row `after` (at most `limit`, in row order),
    // then those up to that row recorded at `recorded_since` or later, which may have
    // committed after a later row was read.
    std::vector<SessionEnd> session_ends(std::int64_t after, std::int64_t recorded_since, std::int64_t now, int limit);

    // Names.
    std::optional<Identity> chosen_name(const std::string& address);
    void choose_name(const std::string& address, const Identity& identity, std::int64_t now);
    // Drops the chosen name when it is still this one; true when it was.
    bool release_name(const std::string& address, const Identity& identity);
    std::vector<std::string> players_named(const std::string& lower_name);

    // Friends and presence.
    FriendLists friend_lists(const std::string& address, std::int64_t fresh_since);
    RequestOutcome request_friend(const std::string& from, const std::string& to, std::int64_t now);
    bool accept_friend(const std::string& me, const std::string& sender, std::int64_t now);
    bool drop_request(const std::string& sender, const std::string& recipient, DroppedBy by);
    bool remove_friend(const std::string& me, const std::string& other);
    bool are_friends(const std::string& a, const std::string& b);
    // Friends hear of it only when what they see changes: the player comes online (no presence
    // fresher than `fresh_since` before), or moves to another app, game, room, state, mode, map,
    // join code, or joinability.
    void set_presence(const std::string& address, const Presence& presence, std::int64_t fresh_since);

    // Direct messages.
    Message send_message(const std::string& from, const std::string& to, const std::string& text, std::int64_t now);
    std::map<std::string, std::int64_t> unread(const std::string& me);
    std::vector<Message> conversation(const std::string& me, const std::string& other, std::int64_t now, int limit);

    // Leaderboards.
    // Stores the result; one with an id that this player already sent is not stored again.
    // True when it was stored now.
    bool add_result(const std::string& address, const Board& board, const Result& result,
        const std::optional<std::string>& id, std::int64_t now);
    std::vector<BoardRow> top(const Board& board, int limit);
    // Another instance has changed a board: the top rows kept here are dropped.
    void boards_changed() { ++m_generation; }
    std::optional<BoardRow> best_of(const std::string& address, const Board& board);

    // Playtime.
    void beat(const std::string& address, const std::string& game, std::int64_t now, std::int64_t longest_gap_ms);
    std::map<std::string, GameTime> playtime(const std::optional<std::string>& address);

    // Last.fm.
    std::optional<LastfmLink> lastfm_link(const std::string& career);
    void save_lastfm_link(const std::string& career, const LastfmLink& link, std::int64_t now);
    void drop_lastfm_link(const std::string& career);

private:
    void install_board_functions(Connection& connection);
    template <class F> auto with_connection(F&& work);
    // A write that may raise hints: `work` adds those its outcome raises, and they are sent
    // once it has committed. One statement commits by itself; several run in a transaction.
    enum class Commit { Statement, Transaction };
    template <class F> auto writing(Commit commit, F&& work);

    push::HintOutlet* m_outlet = nullptr;

    Dialect m_dialect;
    std::string m_sqlite_path;
    // On PostgreSQL, the statements that call the server-side form of best_of(), by tie-break.
    std::array<std::string, 2> m_best_of_call;
    std::unique_ptr<ConnectionPool> m_pool;

    struct TopRows {
        std::vector<BoardRow> rows;
        std::chrono::steady_clock::time_point at;
        std::uint64_t generation;
    };
    static constexpr std::chrono::milliseconds kTopFreshFor { 250 };
    std::atomic<std::uint64_t> m_generation { 0 };
    std::atomic<std::int64_t> m_next_bucket_sweep { 0 };
    std::mutex m_top_mutex;
    std::map<std::string, TopRows> m_top;
};

} // namespace vomlar::store
