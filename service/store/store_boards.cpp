#include "store/board_rank.h"
#include "store/server_functions.h"
#include "store/store_access.h"

#include <chrono>

namespace vomlar::store {

namespace {

std::string order_for(const Board& board)
{
    return board.tie_break == TieBreak::LongerTime ? "b.score DESC, b.time DESC, b.at ASC, b.address ASC"
                                                   : "b.score DESC, b.at ASC, b.address ASC";
}

// The rank of the best row `b` on its board: one more than the rows ahead of it in the
// board's order. Rows in higher buckets are summed from the tree; those of b's own bucket are
// counted in its index range from b's score up.
std::string rank_of_b(const Board& board)
{
    std::string tie = board.tie_break == TieBreak::LongerTime
        ? "(x.time > b.time OR (x.time = b.time AND x.at < b.at) OR (x.time = b.time AND x.at = b.at AND x.address < "
          "b.address))"
        : "(x.at < b.at OR (x.at = b.at AND x.address < b.address))";
    return "CAST(1 + " + board_rank::rows_in_higher_buckets()
        + " + (SELECT COUNT(*) FROM best_scores x WHERE x.game = b.game AND x.bucket = b.bucket AND x.score >= b.score "
          "AND (x.score > b.score OR "
        + tie + ")) AS BIGINT)";
}

// A player's best row on a board, with its rank; $1 is the game, $2 the player.
std::string best_of_sql(const Board& board)
{
    return "SELECT b.address, i.name, b.score, b.kills, b.time, b.amt, b.place, b.games, " + rank_of_b(board)
        + " FROM best_scores b LEFT JOIN identities i ON i.address = b.address WHERE b.game = $1 AND b.address = $2";
}

// Whether a result takes the place of the player's best.
bool beats(const Board& board, const Result& incoming, double best_score, double best_time)
{
    if (incoming.score != best_score)
        return incoming.score > best_score;
    return board.tie_break == TieBreak::LongerTime && incoming.time > best_time;
}

} // namespace

// A player's own rank is read on nearly every board request, and no cache may answer it, so on
// PostgreSQL its statement runs as a server-side function, planned once per connection.
void Store::install_board_functions(Connection& connection)
{
    for (const auto& board : kBoards) {
        auto& call = m_best_of_call[static_cast<size_t>(board.tie_break)];
        if (call.empty())
            call = install_read_function(connection,
                { "vomlar_best_of", best_of_sql(board), 2,
                    "r_address text, r_name text, r_score double precision, r_kills double precision, "
                    "r_time double precision, r_amt double precision, r_place double precision, "
                    "r_games bigint, r_rank bigint" });
    }
}

bool Store::add_result(const std::string& address, const Board& board, const Result& r,
    const std::optional<std::string>& id, std::int64_t now)
{
    const std::string game(board.game);
    const Value result_id = id ? Value(*id) : Value(Null {});
    const std::int64_t bucket = board_rank::bucket_of(r.score);
    const bool stored = writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // A copy of this id arriving at the same moment waits here for the first to commit,
        // then inserts nothing, and the best row is not counted twice.
        const bool inserted
            = c.execute("INSERT INTO scores (address, game, score, kills, time, amt, place, at, result_id) "
                        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                        "ON CONFLICT (address, result_id) DO NOTHING",
                  { address, game, r.score, r.kills, r.time, r.amt, r.place, now, result_id })
            == 1;
        if (!inserted)
            return false;
        // The player's first result on the board; a first one racing it waits here for it.
        const bool first = c.execute("INSERT INTO best_scores (game, address, score, kills, time, amt, place, games, "
                                     "at, bucket) VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8, $9) "
                                     "ON CONFLICT (game, address) DO NOTHING",
                               { game, address, r.score, r.kills, r.time, r.amt, r.place, now, bucket })
            == 1;
        if (first) {
            board_rank::apply(c, game, board_rank::move(std::nullopt, bucket));
        } else {
            // Locked, so the tree moves the row from the bucket it really leaves.
            const auto best = c.query(std::string("SELECT score, time, bucket FROM best_scores WHERE game = $1 AND "
                                                  "address = $2")
                    + (c.dialect() == Dialect::Postgres ? " FOR UPDATE" : ""),
                { game, address });
            const auto& row = best.at(0);
            if (beats(board, r, row.real(0), row.real(1))) {
                c.execute("UPDATE best_scores SET score = $3, kills = $4, time = $5, amt = $6, place = $7, at = $8, "
                          "bucket = $9, games = games + 1 WHERE game = $1 AND address = $2",
                    { game, address, r.score, r.kills, r.time, r.amt, r.place, now, bucket });
                board_rank::apply(c, game, board_rank::move(row.integer(2), bucket));
            } else {
                c.execute(
                    "UPDATE best_scores SET games = games + 1 WHERE game = $1 AND address = $2", { game, address });
            }
        }
        hints.push_back(push::own_hint(push::HintKind::Results, address));
        hints.push_back(push::boards_hint(board.game));
        return true;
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

} // namespace vomlar::store
