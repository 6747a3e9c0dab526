#include "store/store_access.h"

namespace vomlar::store {

namespace {

// Beats of one game spread their totals over this many rows, chosen by the player's address, so
// that concurrent beats of a popular game do not wait on one row's lock; a read sums them.
constexpr std::uint32_t kTotalStripes = 32;

std::int64_t stripe_of(const std::string& address)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char ch : address)
        hash = (hash ^ ch) * 16777619u;
    return hash % kTotalStripes;
}

} // namespace

void Store::beat(const std::string& address, const std::string& game, std::int64_t now, std::int64_t longest_gap_ms)
{
    // The gap since the last beat counts only when it is short enough to mean the game
    // stayed open; a longer one (missed final beat, sleeping laptop) starts a new stretch.
    writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        const auto played = c.query(
            "INSERT INTO playtime (address, game, played_ms, last_beat, credited_ms) VALUES ($1, $2, 0, $3, 0) "
            "ON CONFLICT (address, game) DO UPDATE SET credited_ms = CASE "
            "WHEN excluded.last_beat > playtime.last_beat AND excluded.last_beat - playtime.last_beat <= $4 "
            "THEN excluded.last_beat - playtime.last_beat ELSE 0 END, "
            "played_ms = playtime.played_ms + CASE "
            "WHEN excluded.last_beat > playtime.last_beat AND excluded.last_beat - playtime.last_beat <= $4 "
            "THEN excluded.last_beat - playtime.last_beat ELSE 0 END, "
            "last_beat = CASE WHEN excluded.last_beat > playtime.last_beat THEN excluded.last_beat "
            "ELSE playtime.last_beat END "
            "RETURNING played_ms, credited_ms",
            { address, game, now, longest_gap_ms });
        // The totals count whole seconds per player, as reading every row would.
        const std::int64_t after = played.at(0).integer(0);
        const std::int64_t before = after - played.at(0).integer(1);
        const std::int64_t seconds = after / 1000 - before / 1000;
        const std::int64_t players = (after >= 1000 ? 1 : 0) - (before >= 1000 ? 1 : 0);
        if (seconds != 0 || players != 0)
            c.execute("INSERT INTO playtime_totals (game, stripe, seconds, players) VALUES ($1, $2, $3, $4) "
                      "ON CONFLICT (game, stripe) DO UPDATE SET seconds = playtime_totals.seconds + excluded.seconds, "
                      "players = playtime_totals.players + excluded.players",
                { game, stripe_of(address), seconds, players });
        hints.push_back(push::own_hint(push::HintKind::Results, address));
        return 0;
    });
}

std::map<std::string, GameTime> Store::playtime(const std::optional<std::string>& address)
{
    return with_connection([&](Connection& c) {
        std::map<std::string, GameTime> out;
        for (const auto& row : c.query("SELECT game, CAST(SUM(seconds) AS BIGINT), CAST(SUM(players) AS BIGINT) "
                                       "FROM playtime_totals GROUP BY game"))
            if (row.integer(2) > 0)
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

} // namespace vomlar::store
