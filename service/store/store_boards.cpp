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

} // namespace vomlar::store
