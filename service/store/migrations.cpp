#include "store/migrations.h"

#include "store/board_rank.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vomlar::store {
namespace {

// Each entry is one schema version. Never edit a released entry; append a new one.
// {ID} becomes the engine's auto-numbered key column.
const std::vector<std::string> kMigrations = {
    R"SQL(
CREATE TABLE players (
    address TEXT PRIMARY KEY,
    career TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE TABLE handoffs (
    id TEXT PRIMARY KEY,
    address TEXT NOT NULL,
    career TEXT NOT NULL,
    signed_at BIGINT NOT NULL,
    claimed_at BIGINT
);
CREATE INDEX handoffs_signed_at ON handoffs (signed_at);
CREATE TABLE identities (
    address TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    name_lower TEXT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX identities_name_lower ON identities (name_lower);
CREATE TABLE friendships (
    address TEXT NOT NULL,
    friend TEXT NOT NULL,
    since BIGINT NOT NULL,
    PRIMARY KEY (address, friend)
);
CREATE TABLE friend_requests (
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    at BIGINT NOT NULL,
    PRIMARY KEY (sender, recipient)
);
CREATE INDEX friend_requests_recipient ON friend_requests (recipient);
CREATE TABLE presence (
    address TEXT PRIMARY KEY,
    app TEXT NOT NULL,
    game TEXT NOT NULL,
    room TEXT NOT NULL,
    state TEXT NOT NULL,
    mode TEXT NOT NULL,
    map TEXT NOT NULL,
    joinable INTEGER NOT NULL,
    code TEXT NOT NULL,
    at BIGINT NOT NULL
);
CREATE TABLE messages (
    id {ID},
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    text TEXT NOT NULL,
    at BIGINT NOT NULL,
    read_at BIGINT
);
CREATE INDEX messages_pair ON messages (recipient, sender, id);
CREATE INDEX messages_unread ON messages (recipient, read_at);
CREATE TABLE scores (
    id {ID},
    address TEXT NOT NULL,
    game TEXT NOT NULL,
    score DOUBLE PRECISION NOT NULL,
    kills DOUBLE PRECISION NOT NULL,
    time DOUBLE PRECISION NOT NULL,
    amt DOUBLE PRECISION NOT NULL,
    place DOUBLE PRECISION NOT NULL,
    at BIGINT NOT NULL
);
CREATE INDEX scores_player ON scores (address, game);
CREATE TABLE best_scores (
    game TEXT NOT NULL,
    address TEXT NOT NULL,
    score DOUBLE PRECISION NOT NULL,
    kills DOUBLE PRECISION NOT NULL,
    time DOUBLE PRECISION NOT NULL,
    amt DOUBLE PRECISION NOT NULL,
    place DOUBLE PRECISION NOT NULL,
    games BIGINT NOT NULL,
    at BIGINT NOT NULL,
    PRIMARY KEY (game, address)
);
-- One index per board order, so the top rows are read in order instead of sorted.
CREATE INDEX best_scores_by_score_time ON best_scores (game, score DESC, time DESC, at, address);
CREATE INDEX best_scores_by_score ON best_scores (game, score DESC, at, address);
CREATE TABLE playtime (
    address TEXT NOT NULL,
    game TEXT NOT NULL,
    played_ms BIGINT NOT NULL,
    last_beat BIGINT NOT NULL,
    PRIMARY KEY (address, game)
);
CREATE INDEX playtime_game ON playtime (game);
CREATE TABLE lastfm_links (
    career TEXT PRIMARY KEY,
    username TEXT NOT NULL,
    session_key TEXT NOT NULL,
    linked_at BIGINT NOT NULL
);
)SQL",
    // Results sent again (a retry after a lost answer, the same result through two instances)
    // carry the id the launcher gave them and are stored once per player. Results without an id
    // have NULL here, which never clashes. Rate-limit buckets are shared by every instance; on
    // PostgreSQL they skip the write-ahead log, since losing them in a crash costs nothing.
    R"SQL(
ALTER TABLE scores ADD COLUMN result_id TEXT;
CREATE UNIQUE INDEX scores_result_id ON scores (address, result_id);
CREATE {UNLOGGED} TABLE rate_buckets (
    key TEXT PRIMARY KEY,
    tokens DOUBLE PRECISION NOT NULL,
    at BIGINT NOT NULL
);
CREATE INDEX rate_buckets_at ON rate_buckets (at);
)SQL",
    // Sessions ended before their expiry: one token (token_id), or every token of a player
    // issued before ended_before. Kept until the last token they end would have expired.
    // Instances read new rows by id (and, for rows that commit out of id order, by ended_at).
    R"SQL(
CREATE TABLE ended_sessions (
    id {ID},
    address TEXT NOT NULL,
    token_id TEXT,
    ended_before BIGINT,
    ended_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX ended_sessions_ended_at ON ended_sessions (ended_at);
CREATE INDEX ended_sessions_expires_at ON ended_sessions (expires_at);
)SQL",
    // Sign-in nonces the service issued, each for one hand-off and one address, with the exact
    // message the wallet is to sign. Kept until they expire: a signature over an expired or
    // unknown nonce is refused, so nothing older is needed to refuse a replay.
    R"SQL(
CREATE TABLE signin_nonces (
    nonce TEXT PRIMARY KEY,
    handoff_id TEXT NOT NULL,
    address TEXT NOT NULL,
    message TEXT NOT NULL,
    issued_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL,
    used_at BIGINT
);
CREATE INDEX signin_nonces_expires_at ON signin_nonces (expires_at);
)SQL",
    // What requests show is kept by the writes that change it, so that no read counts a table:
    // each best row's score bucket and the tree of counts over them (ranks, filled in after this
    // script), what the last beat credited (so a beat knows what it changed) and per-game playtime
    // totals spread over stripes, so that beats of one game do not queue on one row. Unread
    // messages get an index of their own, so that counting them and marking a conversation read
    // cost what is unread, not the history.
    R"SQL(
ALTER TABLE best_scores ADD COLUMN bucket BIGINT NOT NULL DEFAULT 0;
CREATE INDEX best_scores_bucket ON best_scores (game, bucket, score, time, at, address);
CREATE TABLE board_tree (
    game TEXT NOT NULL,
    node BIGINT NOT NULL,
    n BIGINT NOT NULL,
    PRIMARY KEY (game, node)
);
ALTER TABLE playtime ADD COLUMN credited_ms BIGINT NOT NULL DEFAULT 0;
CREATE TABLE playtime_totals (
    game TEXT NOT NULL,
    stripe INTEGER NOT NULL,
    seconds BIGINT NOT NULL,
    players BIGINT NOT NULL,
    PRIMARY KEY (game, stripe)
);
INSERT INTO playtime_totals (game, stripe, seconds, players)
    SELECT game, 0, SUM(played_ms / 1000), COUNT(*) FROM playtime WHERE played_ms >= 1000 GROUP BY game;
CREATE INDEX messages_unread_from ON messages (recipient, sender) WHERE read_at IS NULL;
DROP INDEX messages_unread;
)SQL",
};

// What a migration needs beyond its script, by version.
void after_script(Connection& connection, std::int64_t version)
{
    if (version == 5)
        board_rank::backfill(connection);
}

void replace_all(std::string& sql, const std::string& placeholder, const std::string& value)
{
    for (size_t at; (at = sql.find(placeholder)) != std::string::npos;)
        sql.replace(at, placeholder.size(), value);
}

std::string for_dialect(std::string sql, Dialect dialect)
{
    const bool sqlite = dialect == Dialect::Sqlite;
    replace_all(sql, "{ID}", sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY");
    replace_all(sql, "{UNLOGGED}", sqlite ? "" : "UNLOGGED");
    return sql;
}

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void with_schema_lock(Connection& connection, const std::function<void()>& work)
{
    // The lock belongs to the transaction, so it is taken and released on the same server
    // connection even through a transaction pooler. SQLite's BEGIN IMMEDIATE already admits one
    // writer.
    in_transaction(connection, [&] {
        if (connection.dialect() == Dialect::Postgres)
            connection.query("SELECT pg_advisory_xact_lock(741105)");
        work();
    });
}

void migrate(Connection& connection)
{
    // One instance migrates at a time; the others wait and then find nothing to do.
    auto locked = [&](const std::function<void()>& work) { with_schema_lock(connection, work); };
    locked([&] {
        connection.execute_script(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    });
    for (size_t i = 0; i < kMigrations.size(); ++i) {
        const auto version = static_cast<std::int64_t>(i + 1);
        locked([&] {
            if (!connection.query("SELECT version FROM schema_migrations WHERE version = $1", { version }).empty())
                return;
            connection.execute_script(for_dialect(kMigrations[i], connection.dialect()));
            after_script(connection, version);
            connection.execute(
                "INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)", { version, now_ms() });
        });
    }
}

std::int64_t known_schema_version() { return static_cast<std::int64_t>(kMigrations.size()); }

} // namespace vomlar::store
