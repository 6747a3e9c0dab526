#include "store/store_access.h"

namespace vomlar::store {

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

} // namespace vomlar::store
