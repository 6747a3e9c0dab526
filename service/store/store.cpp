#include "store/store.h"

#include "log.h"
#include "store/migrations.h"
#include "store/server_functions.h"

#include <chrono>

namespace vomlar::store {
namespace {

std::string order_for(const Board& board)
{
    return board.tie_break == TieBreak::LongerTime ? "b.score DESC, b.time DESC, b.at ASC, b.address ASC"
                                                   : "b.score DESC, b.at ASC, b.address ASC";
}

// The rank of the best row `b` on its board: one more than the rows ahead of it in the
// board's order, counted in two index ranges (higher score; same score, better tie-break).
std::string rank_of_b(const Board& board)
{
    std::string tie = board.tie_break == TieBreak::LongerTime
        ? "(x.time > b.time OR (x.time = b.time AND x.at < b.at) OR (x.time = b.time AND x.at = b.at AND x.address < "
          "b.address))"
        : "(x.at < b.at OR (x.at = b.at AND x.address < b.address))";
    return "1 + (SELECT COUNT(*) FROM best_scores x WHERE x.game = b.game AND x.score > b.score) + "
           "(SELECT COUNT(*) FROM best_scores x WHERE x.game = b.game AND x.score = b.score AND "
        + tie + ")";
}

// A player's best row on a board, with its rank; $1 is the game, $2 the player.
std::string best_of_sql(const Board& board)
{
    return "SELECT b.address, i.name, b.score, b.kills, b.time, b.amt, b.place, b.games, " + rank_of_b(board)
        + " FROM best_scores b LEFT JOIN identities i ON i.address = b.address WHERE b.game = $1 AND b.address = $2";
}

// Whether the incoming result (excluded.*) beats the stored best (best_scores.*).
std::string beats(const Board& board)
{
    if (board.tie_break == TieBreak::LongerTime)
        return "(excluded.score > best_scores.score OR (excluded.score = best_scores.score AND excluded.time > "
               "best_scores.time))";
    return "(excluded.score > best_scores.score)";
}

Presence presence_from(const Row& row, size_t first)
{
    Presence p;
    p.app = row.text(first);
    p.game = row.text(first + 1);
    p.room = row.text(first + 2);
    p.state = row.text(first + 3);
    p.mode = row.text(first + 4);
    p.map = row.text(first + 5);
    p.joinable = row.integer(first + 6) != 0;
    p.code = row.text(first + 7);
    p.at = row.integer(first + 8);
    return p;
}

const char* kContactColumns = "i.name, p.app, p.game, p.room, p.state, p.mode, p.map, p.joinable, p.code, p.at";

Contact contact_from(const Row& row)
{
    Contact c;
    c.address = row.text(0);
    c.chosen_name = row.optional_text(1);
    if (!row.is_null(2))
        c.presence = presence_from(row, 2);
    return c;
}

} // namespace

Store::Store(const std::string& database, size_t pool_size, std::chrono::seconds idle_close, Statements statements)
{
    const bool automatic_pool = pool_size == 0;
    ConnectionFactory factory;
    if (database.rfind("postgres://", 0) == 0 || database.rfind("postgresql://", 0) == 0) {
        m_dialect = Dialect::Postgres;
        factory = [database, statements] { return open_postgres(database, statements); };
    } else {
        m_dialect = Dialect::Sqlite;
        std::string path = database.rfind("sqlite:", 0) == 0 ? database.substr(7) : database;
        m_sqlite_path = path;
        factory = [path] { return open_sqlite(path); };
    }
    auto first = factory();
    migrate(*first);
    // A player's own rank is read on nearly every board request, and no cache may answer it.
    if (m_dialect == Dialect::Postgres) {
        for (const auto& board : kBoards) {
            auto& call = m_best_of_call[static_cast<size_t>(board.tie_break)];
            if (call.empty())
                call = install_read_function(*first,
                    { "vomlar_best_of", best_of_sql(board), 2,
                        "r_address text, r_name text, r_score double precision, r_kills double precision, "
                        "r_time double precision, r_amt double precision, r_place double precision, "
                        "r_games bigint, r_rank bigint" });
        }
    }
    first.reset();
    // SQLite connections are cheap and readers never block each other, so every request
    // thread may hold one; PostgreSQL connections are server processes, so fewer.
    if (automatic_pool)
        pool_size = m_dialect == Dialect::Sqlite ? 64 : 16;
    m_pool = std::make_unique<ConnectionPool>(std::move(factory), pool_size, idle_close);
}

Store::~Store() = default;

template <class F> auto Store::with_connection(F&& work)
{
    auto lease = m_pool->acquire();
    try {
        return work(*lease);
    } catch (const DatabaseError&) {
        // A broken connection (server restart, lost socket) is replaced on the next request.
        lease.discard();
        throw;
    }
}

template <class F> auto Store::writing(Commit commit, F&& work)
{
    return with_connection([&](Connection& c) {
        push::Hints hints;
        decltype(work(c, hints)) outcome {};
        if (commit == Commit::Transaction)
            in_transaction(c, [&] { outcome = work(c, hints); });
        else
            outcome = work(c, hints);
        if (m_outlet && !hints.empty()) {
            // The write stands; a hint that cannot be sent is lost, as hints may be (the
            // page's own timer still catches up), and the request is not failed for it.
            try {
                m_outlet->committed(c, hints);
            } catch (const DatabaseError& e) {
                log_event("warning", "hints not sent", { { "detail", e.what() } });
            }
        }
        return outcome;
    });
}

bool Store::answers(std::chrono::milliseconds wait)
{
    auto lease = m_pool->try_acquire(wait);
    if (!lease)
        return false;
    try {
        return (*lease)->query("SELECT 1").size() == 1;
    } catch (const DatabaseError&) {
        lease->discard();
        return false;
    }
}

bool Store::take_rate_token(const std::string& key, double per_second, double burst, std::int64_t now)
{
    // One statement, so two instances taking from one bucket at once cannot both spend the
    // same token: the row lock orders them. A clock behind the stored one refills nothing.
    static const std::string refilled
        = "(CASE WHEN rate_buckets.tokens + (CASE WHEN $3 > rate_buckets.at THEN $3 - rate_buckets.at ELSE 0 END) "
          "* CAST($4 AS DOUBLE PRECISION) > $5 THEN $5 ELSE rate_buckets.tokens + (CASE WHEN $3 > rate_buckets.at "
          "THEN $3 - rate_buckets.at ELSE 0 END) * CAST($4 AS DOUBLE PRECISION) END)";
    static const std::string sql = "INSERT INTO rate_buckets (key, tokens, at) VALUES ($1, $2, $3) "
                                   "ON CONFLICT (key) DO UPDATE SET tokens = "
        + refilled + " - 1, at = CASE WHEN $3 > rate_buckets.at THEN $3 ELSE rate_buckets.at END WHERE " + refilled
        + " >= 1 RETURNING tokens";
    const double per_ms = per_second / 1000.0;
    return with_connection([&](Connection& c) {
        // Full buckets say nothing; one instance now and then drops them so the table stays small.
        if (m_next_bucket_sweep.load() <= now) {
            m_next_bucket_sweep = now + 60000;
            const auto full_after_ms = static_cast<std::int64_t>(burst / per_ms) + 1000;
            c.execute("DELETE FROM rate_buckets WHERE at < $1", { now - full_after_ms });
        }
        return !c.query(sql, { key, burst - 1, now, per_ms, burst }).empty();
    });
}

bool Store::record_signature(const std::string& id, const std::string& address, std::int64_t now)
{
    return with_connection([&](Connection& c) {
        bool recorded = false;
        in_transaction(c, [&] {
            c.execute("INSERT INTO players (address, career, created_at) VALUES ($1, $1, $2) "
                      "ON CONFLICT (address) DO NOTHING",
                { address, now });
            auto career = c.query("SELECT career FROM players WHERE address = $1", { address });
            recorded = c.execute("INSERT INTO handoffs (id, address, career, signed_at) VALUES ($1, $2, $3, $4) "
                                 "ON CONFLICT (id) DO NOTHING",
                           { id, address, career.at(0).text(0), now })
                == 1;
            // Hand-offs are only useful for minutes; keep the table small.
            c.execute("DELETE FROM handoffs WHERE signed_at < $1", { now - 24LL * 3600 * 1000 });
        });
        return recorded;
    });
}

Claim Store::claim(const std::string& id, std::int64_t now, std::int64_t ttl_ms)
{
    return with_connection([&](Connection& c) {
        // The conditional update is the whole claim, so two claims at once cannot both win.
        auto won = c.query("UPDATE handoffs SET claimed_at = $2 WHERE id = $1 AND claimed_at IS NULL "
                           "AND signed_at >= $3 RETURNING address, career",
            { id, now, now - ttl_ms });
        if (!won.empty())
            return Claim { ClaimStatus::Claimed, won[0].text(0), won[0].text(1) };
        auto rows = c.query("SELECT claimed_at FROM handoffs WHERE id = $1", { id });
        if (rows.empty())
            return Claim { ClaimStatus::Pending, {}, {} };
        if (!rows[0].is_null(0))
            return Claim { ClaimStatus::AlreadyClaimed, {}, {} };
        return Claim { ClaimStatus::Expired, {}, {} };
    });
}

std::string Store::career_of(const std::string& address)
{
    return with_connection([&](Connection& c) {
        auto rows = c.query("SELECT career FROM players WHERE address = $1", { address });
        return rows.empty() ? address : rows[0].text(0);
    });
}

std::optional<Identity> Store::chosen_name(const std::string& address)
{
    return with_connection([&](Connection& c) -> std::optional<Identity> {
        auto rows = c.query("SELECT kind, name FROM identities WHERE address = $1", { address });
        if (rows.empty())
            return std::nullopt;
        return Identity { rows[0].text(0), rows[0].text(1) };
    });
}

void Store::choose_name(const std::string& address, const Identity& identity, std::int64_t now)
{
    std::string lower = identity.name;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // The chooser has just shown that the wallet holds the name, so whoever chose it
        // before no longer does.
        c.execute("DELETE FROM identities WHERE kind = $1 AND name_lower = $2 AND address <> $3",
            { identity.kind, lower, address });
        c.execute("INSERT INTO identities (address, kind, name, name_lower, updated_at) VALUES ($1, $2, $3, $4, $5) "
                  "ON CONFLICT (address) DO UPDATE SET kind = excluded.kind, name = excluded.name, "
                  "name_lower = excluded.name_lower, updated_at = excluded.updated_at",
            { address, identity.kind, identity.name, lower, now });
        hints.push_back(push::own_hint(push::HintKind::Name, address));
        hints.push_back(push::boards_hint());
        return 0;
    });
    ++m_generation;
}

bool Store::release_name(const std::string& address, const Identity& identity)
{
    auto released = writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        auto dropped = c.execute("DELETE FROM identities WHERE address = $1 AND kind = $2 AND name = $3",
            { address, identity.kind, identity.name });
        if (dropped > 0) {
            hints.push_back(push::own_hint(push::HintKind::Name, address));
            hints.push_back(push::boards_hint());
        }
        return dropped;
    });
    if (released > 0)
        ++m_generation;
    return released > 0;
}

std::vector<std::string> Store::players_named(const std::string& lower_name)
{
    return with_connection([&](Connection& c) {
        std::vector<std::string> out;
        for (const auto& row :
            c.query("SELECT address FROM identities WHERE name_lower = $1 ORDER BY updated_at", { lower_name }))
            out.push_back(row.text(0));
        return out;
    });
}

FriendLists Store::friend_lists(const std::string& address, std::int64_t fresh_since)
{
    return with_connection([&](Connection& c) {
        FriendLists lists;
        const std::string joins = " LEFT JOIN identities i ON i.address = x.other"
                                  " LEFT JOIN presence p ON p.address = x.other AND p.at >= $2";
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT friend AS other, since AS at FROM friendships WHERE address = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since }))
            lists.friends.push_back(contact_from(row));
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT sender AS other, at FROM friend_requests WHERE recipient = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since })) {
            auto contact = contact_from(row);
            contact.presence.reset();
            lists.incoming.push_back(contact);
        }
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT recipient AS other, at FROM friend_requests WHERE sender = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since })) {
            auto contact = contact_from(row);
            contact.presence.reset();
            lists.outgoing.push_back(contact);
        }
        return lists;
    });
}

RequestOutcome Store::request_friend(const std::string& from, const std::string& to, std::int64_t now)
{
    return writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // Two players asking each other at once must meet: without this, each transaction
        // misses the other's uncommitted request and both stay pending. SQLite writers are
        // already one at a time; PostgreSQL takes a lock on the pair until commit.
        if (c.dialect() == Dialect::Postgres) {
            const auto pair = from < to ? from + ":" + to : to + ":" + from;
            c.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 7))", { pair });
        }
        if (!c.query("SELECT 1 FROM friendships WHERE address = $1 AND friend = $2", { from, to }).empty())
            return RequestOutcome::AlreadyFriends;
        // Asking someone who already asked you is the same as accepting.
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { to, from }) > 0) {
            c.execute("INSERT INTO friendships (address, friend, since) VALUES ($1, $2, $3), ($2, $1, $3) "
                      "ON CONFLICT DO NOTHING",
                { from, to, now });
            hints.push_back(push::hint_from(push::HintKind::Friends, to, from));
            return RequestOutcome::BecameFriends;
        }
        auto inserted = c.execute("INSERT INTO friend_requests (sender, recipient, at) VALUES ($1, $2, $3) "
                                  "ON CONFLICT DO NOTHING",
            { from, to, now });
        if (inserted != 1)
            return RequestOutcome::AlreadySent;
        hints.push_back(push::hint_from(push::HintKind::Request, to, from));
        return RequestOutcome::Sent;
    });
}

bool Store::accept_friend(const std::string& me, const std::string& sender, std::int64_t now)
{
    return writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { sender, me }) == 0)
            return false;
        c.execute("INSERT INTO friendships (address, friend, since) VALUES ($1, $2, $3), ($2, $1, $3) "
                  "ON CONFLICT DO NOTHING",
            { me, sender, now });
        hints.push_back(push::hint_from(push::HintKind::Friends, sender, me));
        return true;
    });
}

bool Store::drop_request(const std::string& sender, const std::string& recipient, DroppedBy by)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { sender, recipient }) == 0)
            return false;
        if (by == DroppedBy::Sender)
            hints.push_back(push::hint_from(push::HintKind::Friends, recipient, sender));
        else
            hints.push_back(push::hint_from(push::HintKind::Friends, sender, recipient));
        return true;
    });
}

bool Store::remove_friend(const std::string& me, const std::string& other)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        if (c.execute("DELETE FROM friendships WHERE (address = $1 AND friend = $2) OR (address = $2 AND friend = $1)",
                { me, other })
            == 0)
            return false;
        hints.push_back(push::hint_from(push::HintKind::Friends, other, me));
        return true;
    });
}

bool Store::are_friends(const std::string& a, const std::string& b)
{
    return with_connection([&](Connection& c) {
        return !c.query("SELECT 1 FROM friendships WHERE address = $1 AND friend = $2", { a, b }).empty();
    });
}

void Store::set_presence(const std::string& address, const Presence& p, std::int64_t fresh_since)
{
    static const std::string columns = "app, game, room, state, mode, map, joinable, code, at";
    static const std::string upsert
        = "INSERT INTO presence (address, " + columns
        + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (address) DO UPDATE SET "
          "app = excluded.app, game = excluded.game, room = excluded.room, state = excluded.state, "
          "mode = excluded.mode, map = excluded.map, joinable = excluded.joinable, code = excluded.code, "
          "at = excluded.at";
    // Beats are frequent, so on PostgreSQL the previous presence is read by the statement that
    // replaces it (its snapshot is from before the change). SQLite reads it first, in the same
    // transaction. Two beats at the same moment may both see the change: one hint too many.
    static const std::string read_and_replace = "WITH previous AS (SELECT " + columns
        + " FROM presence WHERE address = $1), stored AS (" + upsert + " RETURNING 1) SELECT * FROM previous";
    const std::vector<Value> values
        = { address, p.app, p.game, p.room, p.state, p.mode, p.map, std::int64_t(p.joinable ? 1 : 0), p.code, p.at };
    const bool postgres = m_dialect == Dialect::Postgres;
    writing(postgres ? Commit::Statement : Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        Rows previous;
        if (postgres) {
            previous = c.query(read_and_replace, values);
        } else {
            previous = c.query("SELECT " + columns + " FROM presence WHERE address = $1", { address });
            c.execute(upsert, values);
        }
        bool changed = previous.empty();
        if (!changed) {
            const auto old = presence_from(previous[0], 0);
            changed = old.at < fresh_since || old.app != p.app || old.game != p.game || old.room != p.room
                || old.state != p.state || old.mode != p.mode || old.map != p.map || old.joinable != p.joinable
                || old.code != p.code;
        }
        // Only friends see presence, so only they hear of it.
        if (changed)
            for (const auto& row : c.query("SELECT friend FROM friendships WHERE address = $1", { address }))
                hints.push_back(push::hint_from(push::HintKind::Presence, row.text(0), address));
        return 0;
    });
}

Message Store::send_message(const std::string& from, const std::string& to, const std::string& text, std::int64_t now)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        auto rows = c.query("INSERT INTO messages (sender, recipient, text, at) VALUES ($1, $2, $3, $4) RETURNING id",
            { from, to, text, now });
        hints.push_back(push::message_hint(to, from, text));
        return Message { rows.at(0).integer(0), from, to, text, now };
    });
}

std::map<std::string, std::int64_t> Store::unread(const std::string& me)
{
    return with_connection([&](Connection& c) {
        std::map<std::string, std::int64_t> counts;
        for (const auto& row :
            c.query("SELECT sender, COUNT(*) FROM messages WHERE recipient = $1 AND read_at IS NULL GROUP BY sender",
                { me }))
            counts[row.text(0)] = row.integer(1);
        return counts;
    });
}

std::vector<Message> Store::conversation(const std::string& me, const std::string& other, std::int64_t now, int limit)
{
    return with_connection([&](Connection& c) {
        std::vector<Message> out;
        auto rows = c.query("SELECT id, sender, recipient, text, at FROM messages WHERE "
                            "(sender = $1 AND recipient = $2) OR (sender = $2 AND recipient = $1) "
                            "ORDER BY id DESC LIMIT $3",
            { me, other, std::int64_t(limit) });
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            out.push_back(Message { it->integer(0), it->text(1), it->text(2), it->text(3), it->integer(4) });
        c.execute("UPDATE messages SET read_at = $3 WHERE recipient = $1 AND sender = $2 AND read_at IS NULL",
            { me, other, now });
        return out;
    });
}

bool Store::add_result(const std::string& address, const Board& board, const Result& r,
    const std::optional<std::string>& id, std::int64_t now)
{
    const std::string better = beats(board);
    auto pick = [&](const char* column) {
        return std::string(column) + " = CASE WHEN " + better + " THEN excluded." + column + " ELSE best_scores."
            + column + " END";
    };
    const std::string upsert = "INSERT INTO best_scores (game, address, score, kills, time, amt, place, games, at) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8) ON CONFLICT (game, address) DO UPDATE SET "
        + pick("kills") + ", " + pick("amt") + ", " + pick("place") + ", " + pick("at") + ", " + pick("time") + ", "
        + pick("score") + ", games = best_scores.games + 1";
    const std::string game(board.game);
    const Value result_id = id ? Value(*id) : Value(Null {});
    const bool stored = writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // A copy of this id arriving at the same moment waits here for the first to commit,
        // then inserts nothing, and the best row is not counted twice.
        const bool inserted
            = c.execute("INSERT INTO scores (address, game, score, kills, time, amt, place, at, result_id) "
                        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                        "ON CONFLICT (address, result_id) DO NOTHING",
                  { address, game, r.score, r.kills, r.time, r.amt, r.place, now, result_id })
            == 1;
        if (inserted) {
            c.execute(upsert, { game, address, r.score, r.kills, r.time, r.amt, r.place, now });
            hints.push_back(push::own_hint(push::HintKind::Results, address));
            hints.push_back(push::boards_hint());
        }
        return inserted;
    });
    if (stored)
        ++m_generation;
    return stored;
}

std::vector<BoardRow> Store::top(const Board& board, int limit)
{
    // Boards are read far more often than written: the top rows are kept for a moment and
    // dropped at once when this instance writes a result or a name, or hears that another has.
    const auto now = std::chrono::steady_clock::now();
    const std::string key = std::string(board.game) + ":" + std::to_string(limit);
    const auto generation = m_generation.load();
    {
        std::lock_guard lock(m_top_mutex);
        auto found = m_top.find(key);
        if (found != m_top.end() && found->second.generation == generation && now - found->second.at < kTopFreshFor)
            return found->second.rows;
    }
    const std::string sql = "SELECT b.address, i.name, b.score, b.kills, b.time, b.amt, b.place, b.games "
                            "FROM best_scores b LEFT JOIN identities i ON i.address = b.address WHERE b.game = $1 "
                            "ORDER BY "
        + order_for(board) + " LIMIT $2";
    auto rows = with_connection([&](Connection& c) {
        std::vector<BoardRow> out;
        std::int64_t rank = 0;
        for (const auto& row : c.query(sql, { std::string(board.game), std::int64_t(limit) })) {
            BoardRow b;
            b.rank = ++rank;
            b.address = row.text(0);
            b.chosen_name = row.optional_text(1);
            b.result = Result { row.real(2), row.real(3), row.real(4), row.real(5), row.real(6) };
            b.games = row.integer(7);
            out.push_back(std::move(b));
        }
        return out;
    });
    std::lock_guard lock(m_top_mutex);
    m_top[key] = TopRows { rows, now, generation };
    return rows;
}

std::optional<BoardRow> Store::best_of(const std::string& address, const Board& board)
{
    const auto& call = m_best_of_call[static_cast<size_t>(board.tie_break)];
    const std::string sql = call.empty() ? best_of_sql(board) : call;
    return with_connection([&](Connection& c) -> std::optional<BoardRow> {
        auto rows = c.query(sql, { std::string(board.game), address });
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows[0];
        BoardRow b;
        b.address = row.text(0);
        b.chosen_name = row.optional_text(1);
        b.result = Result { row.real(2), row.real(3), row.real(4), row.real(5), row.real(6) };
        b.games = row.integer(7);
        b.rank = row.integer(8);
        return b;
    });
}

void Store::beat(const std::string& address, const std::string& game, std::int64_t now, std::int64_t longest_gap_ms)
{
    // The gap since the last beat counts only when it is short enough to mean the game
    // stayed open; a longer one (missed final beat, sleeping laptop) starts a new stretch.
    writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        c.execute("INSERT INTO playtime (address, game, played_ms, last_beat) VALUES ($1, $2, 0, $3) "
                  "ON CONFLICT (address, game) DO UPDATE SET played_ms = playtime.played_ms + CASE "
                  "WHEN excluded.last_beat > playtime.last_beat AND excluded.last_beat - playtime.last_beat <= $4 "
                  "THEN excluded.last_beat - playtime.last_beat ELSE 0 END, "
                  "last_beat = CASE WHEN excluded.last_beat > playtime.last_beat THEN excluded.last_beat "
                  "ELSE playtime.last_beat END",
            { address, game, now, longest_gap_ms });
        hints.push_back(push::own_hint(push::HintKind::Results, address));
        return 0;
    });
}

std::map<std::string, GameTime> Store::playtime(const std::optional<std::string>& address)
{
    return with_connection([&](Connection& c) {
        std::map<std::string, GameTime> out;
        for (const auto& row : c.query("SELECT game, SUM(played_ms / 1000), COUNT(*) FROM playtime "
                                       "WHERE played_ms >= 1000 GROUP BY game"))
            out[row.text(0)] = GameTime { row.integer(1), row.integer(2), std::nullopt };
        if (address) {
            for (auto key : kGameKeys)
                out[std::string(key)].mine = 0;
            for (const auto& row :
                c.query("SELECT game, played_ms / 1000 FROM playtime WHERE address = $1", { *address }))
                out[row.text(0)].mine = row.integer(1);
        }
        return out;
    });
}

std::optional<LastfmLink> Store::lastfm_link(const std::string& career)
{
    return with_connection([&](Connection& c) -> std::optional<LastfmLink> {
        auto rows = c.query("SELECT username, session_key FROM lastfm_links WHERE career = $1", { career });
        if (rows.empty())
            return std::nullopt;
        return LastfmLink { rows[0].text(0), rows[0].text(1) };
    });
}

void Store::save_lastfm_link(const std::string& career, const LastfmLink& link, std::int64_t now)
{
    with_connection([&](Connection& c) {
        c.execute("INSERT INTO lastfm_links (career, username, session_key, linked_at) VALUES ($1, $2, $3, $4) "
                  "ON CONFLICT (career) DO UPDATE SET username = excluded.username, "
                  "session_key = excluded.session_key, linked_at = excluded.linked_at",
            { career, link.user, link.session_key, now });
        return 0;
    });
}

void Store::drop_lastfm_link(const std::string& career)
{
    with_connection([&](Connection& c) {
        c.execute("DELETE FROM lastfm_links WHERE career = $1", { career });
        return 0;
    });
}

} // namespace vomlar::store
